/*
 * Resolves a request's session to its holder before an operation runs, and reduces the operation's
 * codes to one outcome afterwards. The key is traded for a holder key by the session table, and
 * that key then finds both the holder and the session entry. A step that fails fills the answer
 * itself, so the caller writes it out unchanged.
 */
#include "service/HandlerFrame.h"

#include "service/CommandParams.h"
#include "service/CommandServer.h"

namespace tilvard {

std::optional<SessionTarget> openSessionFrame(CommandServer& server, const json::Value& request,
                                              json::Value& answer, FrameVariant variant)
{
    SessionTarget target;
    target.sessionKey = requestSessionKey(request);
    target.holderKey = server.sessions().checkSession(target.sessionKey);
    if (!target.holderKey.empty())
        target.holder = server.holders().find(target.holderKey);
    // A refused session and a session whose holder is no longer filed both end here, with the same
    // answer.
    if (!target.holder) {
        fillResult(answer, kWrongSessionKey, kTextWrongSessionKey);
        return std::nullopt;
    }
    if (variant == FrameVariant::Device && !target.holder->PortIsValid()) {
        fillResult(answer, kPortAccessError, kTextPortAccessError);
        return std::nullopt;
    }
    if (const SessionEntry* entry = server.sessions().find(target.holderKey))
        target.deviceSessionId = entry->deviceSessionId;
    return target;
}

Outcome operationOutcome(const lumo::trexch::Holder& holder, int returned, int recordResult,
                         const std::string& recordDescription)
{
    // The record wins even when both codes are set: returned 5 with recordResult 7 gives 7 and the
    // record's text.
    if (recordResult != 0)
        return {recordResult, recordDescription};
    if (returned == 0)
        return {0, std::string()};
    Outcome o{returned, std::string()};
    if (const auto& layer = holder.serviceLayer())
        o.text = layer->GetErrorText(returned);
    return o;
}

bool answerSucceeded(const json::Value& answer)
{
    // A missing "result", or one of another kind, counts as failure.
    const json::Value* result = answer.findFirst("result", json::Kind::Int);
    return result != nullptr && result->getInt64() == 0;
}

} // namespace tilvard
