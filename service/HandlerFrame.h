#pragma once
// The frame every session command handler follows.
//
//   bool cmdGetStatus(CommandServer& server, const json::Value& request, std::string& out)
//   {
//       json::Value answer = json::Value::object();
//       auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
//       if (!target)
//           return writeAnswer(answer, out);          // 618 or 3001 already filled
//       NiboStatusRecord rec;
//       rec.sessionId = target->deviceSessionId;      // the register's own key
//       const int rc = target->holder->GetStatus(rec);
//       fillOutcome(answer, *target, rc, rec);        // "result", "description"
//       if (answerSucceeded(answer)) { answer.push("...", ...); }
//       return writeAnswer(answer, out);
//   }
//
// Exceptions are not caught here: the dispatcher answers 614 for them.

#include <memory>
#include <optional>
#include <string>

#include "common/json/Value.h"
#include "devices/fr/Holder.h"
#include "service/Answer.h"

namespace tilvard {

class CommandServer;

enum class FrameVariant {
    Device,   // checks Holder::PortIsValid (3001 when the port is unusable)
    Service,  // skips the port check
};

// What the frame found for a request's session.
struct SessionTarget {
    std::string holderKey;
    std::shared_ptr<lumo::trexch::Holder> holder;
    // The key the client sent, and the session identifier the register's
    // service layer made for it; records sent to the register carry the
    // latter in their sessionId.
    std::string sessionKey;
    std::string deviceSessionId;
};

// Steps 1 to 4: reads "sessionKey" (the last string member), checks the
// session (sweeping expired ones and extending the found one), finds its
// holder and, for the device variant, checks its port. On failure fills
// `answer` with 618 "Неверный ключ сессии" or 3001 "Ошибка доступа к порту"
// and returns nothing.
std::optional<SessionTarget> openSessionFrame(CommandServer& server, const json::Value& request,
                                              json::Value& answer, FrameVariant variant);

// The code and text an operation ends with. The record's own pair counts;
// an operation that returned a non-zero code while leaving its record at 0
// is a failure all the same, with the service layer's text for the code.
struct Outcome {
    int code = 0;
    std::string text;
};
Outcome operationOutcome(const lumo::trexch::Holder& holder, int returned, int recordResult,
                         const std::string& recordDescription);

// fillResult with the outcome of an operation on the target's holder.
template <class Record>
void fillOutcome(json::Value& answer, const SessionTarget& target, int returned,
                 const Record& rec)
{
    const Outcome o = operationOutcome(*target.holder, returned, rec.result, rec.description);
    fillResult(answer, o.code, o.text);
}

// True when the answer's "result" is 0.
bool answerSucceeded(const json::Value& answer);

} // namespace tilvard
