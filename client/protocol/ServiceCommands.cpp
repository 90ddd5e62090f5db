// Service shutdown, raw request texts and the counter reader of "GetStatus".
#include "client/AnswerWalk.h"
#include "client/ClientCodes.h"
#include "client/KktProtocol.h"
#include "client/protocol/TextMask.h"
#include "common/json/Reader.h"

namespace morlettlib {

int KktProtocol::Shutdown(RESULT_INFO& info)
{
    // Releasing the registers needs no session, so no "sessionKey" member.
    json::Value req = json::Value::object();
    req.push("command", "Shutdown");
    return command(req, Form::Indented, info);
}

int KktProtocol::SendString(SEND_STRING_INFO& info)
{
    // The text is the caller's; only secrets are hidden from the log.
    LogText(">> ", maskSecretsInText(info.request));
    std::shared_ptr<std::uint8_t[]> body;
    std::uint64_t bodyLen = 0;
    // A caller's text may carry a receipt: its answer is waited for as the
    // command it names.
    json::Value parsed;
    const json::Value* name = json::read(info.request, parsed) && parsed.isObject()
                                  ? parsed.findFirst("command", json::Kind::String)
                                  : nullptr;
    if (const int rc = transfer(name ? std::string_view(name->getString()) : std::string_view(), info.request, body,
                                bodyLen);
        rc != kOk)
        return rc;
    if (bodyLen == 0)
        return kNoAnswer;
    info.answer.assign(reinterpret_cast<const char*>(body.get()), static_cast<std::size_t>(bodyLen));
    LogText("<< ", maskSecretsInText(info.answer));
    return kOk;
}

void KktProtocol::ReadCounter(const json::Value& counter, std::int32_t& qty, std::int64_t& sum)
{
    AnswerWalk walk;
    walk.integer("qty", qty).integer("sum", sum);
    walk.walk(counter);
}

} // namespace morlettlib
