/*
 * Carries the steps that the command handlers share: opening the session, cancelling an open
 * receipt, decoding the XML member and turning exceptions into an answer. A handler opens the
 * frame first and runs the rest as a body inside runGuarded. Both hold the same XmlMember, so a
 * parse() in the body decides which text the catch block logs.
 */
#include "c1xml/C1Frame.h"

#include "common/Base64.h"
#include "common/Encoding.h"
#include "common/Logger.h"
#include "service/Answer.h"
#include "service/CommandParams.h"

namespace tilvard::c1xml {

std::optional<SessionTarget> openC1Frame(CommandServer& server, const json::Value& request,
                                         json::Value& answer)
{
    return openSessionFrame(server, request, answer, FrameVariant::Device);
}

const std::string& registerSessionId(const SessionTarget& target)
{
    // The reference points into the target and must not outlive it.
    return target.deviceSessionId;
}

void resetOpenReceipt(const SessionTarget& target)
{
    const auto& layer = target.holder->serviceLayer();
    if (!layer)
        return;
    lumo::trexch::ResetCheckResult rec;
    rec.sessionId = registerSessionId(target);
    rec.dropHeldReceipt = false;
    layer->ResetCheck(rec);
}

XmlMember::XmlMember(const json::Value& request, const char* name, LogAs how) : logAs(how)
{
    readString(request, name, text);
}

Tree XmlMember::parse()
{
    decoded = decodePackage(text);
    // The text is replaced only after decoding has succeeded. Bad base64 is therefore logged as it
    // came, and badly formed XML in readable form.
    if (logAs == LogAs::Decoded)
        text = decoded;
    return parseXml(decoded);
}

void runGuarded(const char* handler, json::Value& answer, const XmlMember& member,
                const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        // Only std::exception is answered here; anything else thrown by the body passes on to the
        // caller.
        fillResult(answer, kWrongFieldFormat, kTextWrongFieldFormat, true);
        LogLine(LogTimestamp(), std::string(handler) + "() Exception on decode64 with param = ",
                member.text);
        LogLine(LogTimestamp(), std::string(handler) + "() Exception is ",
                cp1251ToUtf8(e.what()));
    }
}

std::string encodeDocument(const Tree& tree)
{
    return encode64(writeXml(tree));
}

} // namespace tilvard::c1xml
