#pragma once
// The steps the device command handlers share around one holder operation.

#include <string>

#include "common/json/Value.h"
#include "service/Answer.h"
#include "service/HandlerFrame.h"

namespace tilvard {

// No extra answer members on success.
struct AppendNothing {
    template <class Record>
    void operator()(json::Value&, const Record&) const
    {
    }
};

// The session frame around `op` on an already read record: the session is
// checked (618 or 3001 answered alone), the record is sent with the
// register's session id unless `withSession` is false, the operation's
// outcome is answered, and `append(answer, rec)` adds the members of a
// success.
template <class Record, class Op, class Append = AppendNothing>
bool runSessionOperation(CommandServer& server, const json::Value& request, std::string& out,
                         Record& rec, Op op, Append append = {}, bool withSession = true)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    if (withSession)
        rec.sessionId = target->deviceSessionId;
    const int rc = op(*target->holder, rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer))
        append(answer, rec);
    return writeAnswer(answer, out);
}

// The same for commands that read only "sessionKey": the record starts
// empty.
template <class Record, class Op, class Append = AppendNothing>
bool sessionOnlyCommand(CommandServer& server, const json::Value& request, std::string& out,
                        Op op, Append append = {})
{
    Record rec;
    return runSessionOperation(server, request, out, rec, op, append);
}

} // namespace tilvard
