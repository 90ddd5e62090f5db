/*
 * Carries one command from request object to filled record. command() serialises the request,
 * transfer() frames it and passes it to the shared Clients object, and the answer is parsed and
 * walked into the caller's fields. A failed step returns its own code at once and leaves the
 * record untouched. The address, port and both time-outs are set at construction, while answered_
 * is reset by each command().
 */
#include "client/KktProtocol.h"

#include "client/AnswerWalk.h"
#include "client/ClientCodes.h"
#include "client/ClientTimeouts.h"
#include "client/Clients.h"
#include "client/Frame.h"
#include "client/protocol/ClientLog.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace morlettlib {

KktProtocol::KktProtocol(const std::string& ip, std::uint16_t port, const std::int32_t& timeout,
                         std::shared_ptr<Clients> clients)
    : clients_(std::move(clients)), ip_(ip), port_(port), timeout_(timeout)
{
    LogText(">> ", "connect " + ip_ + ":" + std::to_string(port_));
    connectTimeout_ = connectTimeoutFor(timeout_);
}

KktProtocol::~KktProtocol() = default;

std::int32_t KktProtocol::connectTimeoutFor(std::int32_t timeout)
{
    // Unsigned arithmetic keeps a negative time-out from sign-extending: -1 gives 0xFFFF00, which
    // still fits the signed result. For 70000 (0x11170) the upper half is 0x10000, so the result
    // is 256 ms; 60000 has no upper bits and takes the default.
    const std::uint32_t t = static_cast<std::uint32_t>(timeout);
    const std::uint32_t ms = (t & 0xFFFF0000u) >> 8;
    return ms == 0 ? ClientTimeouts::kDefaultConnectMs : static_cast<std::int32_t>(ms);
}

void KktProtocol::MakeFrame(const std::string& text, std::uint32_t& frameLen, std::shared_ptr<std::uint8_t[]>& frame)
{
    // A failed build clears both outputs, because transfer() recognises failure by the null frame.
    if (!frame::buildRequest(text, frameLen, frame)) {
        frameLen = 0;
        frame.reset();
    }
}

void KktProtocol::LogJson(const std::string& prefix, const json::Value& object)
{
    auto& log = ClientLog::instance();
    // Checked first so that no JSON is written out while the log is off.
    if (!log.enabled())
        return;
    log.writeLine(kLogBaseJsonFallback, prefix, json::writeCompactMasked(object));
}

void KktProtocol::LogText(const std::string& prefix, const std::string& text)
{
    ClientLog::instance().writeLine(kLogBaseTextFallback, prefix, text);
}

json::Value KktProtocol::request(const std::string* sessionKey, std::string_view command)
{
    json::Value req = json::Value::object();
    req.push("sessionKey", sessionKey ? json::Value(*sessionKey) : json::Value(nullptr));
    req.push("command", json::Value(command));
    return req;
}

int KktProtocol::transfer(std::string_view commandName, const std::string& text,
                          std::shared_ptr<std::uint8_t[]>& answer, std::uint64_t& answerLen)
{
    std::uint32_t frameLen = 0;
    std::shared_ptr<std::uint8_t[]> frameBytes;
    MakeFrame(text, frameLen, frameBytes);
    if (!frameBytes || !clients_)
        return kNetworkError;
    return clients_->write(ip_, port_, frameBytes, frameLen, replyWaitMs(commandName, timeout_), answer, answerLen,
                           connectTimeout_);
}

int KktProtocol::command(const json::Value& req, Form form, RESULT_INFO& head, const AnswerWalk& walk)
{
    return command(req, form, head, walk, ">> ");
}

int KktProtocol::command(const json::Value& req, Form form, RESULT_INFO& head, const AnswerWalk& walk,
                         const std::string& logPrefix)
{
    answered_ = false;
    const std::string text = form == Form::Compact ? json::writeCompact(req) : json::writeIndented(req);
    LogJson(logPrefix, req);

    std::shared_ptr<std::uint8_t[]> body;
    std::uint64_t bodyLen = 0;
    // The name is read back from the request because the reply wait depends on it; without a
    // "command" string it is empty.
    const json::Value* name = req.findFirst("command", json::Kind::String);
    if (const int rc = transfer(name ? std::string_view(name->getString()) : std::string_view(), text, body, bodyLen);
        rc != kOk)
        return rc;
    // Tested before the body pointer is used, as an empty answer may carry no buffer.
    if (bodyLen == 0)
        return kNoAnswer;

    json::Value answer;
    if (!json::read(frame::answerText(body.get(), bodyLen), answer))
        return kBadAnswer;
    if (!answer.isObject())
        return kAnswerNotObject;
    LogJson("<< ", answer);
    answered_ = true;

    AnswerWalk common;
    // A missing or non-integer "result" leaves head.code as the caller set it, and that value is
    // returned.
    common.integer("result", head.code).text("description", head.description);
    common.walk(answer);
    walk.walk(answer);
    return head.code;
}

int KktProtocol::command(const json::Value& req, Form form, RESULT_INFO& head)
{
    return command(req, form, head, AnswerWalk{});
}

} // namespace morlettlib
