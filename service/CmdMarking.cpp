// Marking-code commands: "CheckMarkingCode", "GetMarkingCodeCheckResult",
// "AbortMarkingCodeChecking", "AcceptMarkingCode", "RejectMarkingCode" and
// "ClearMarkingCodeValidationTable".
#include <exception>

#include "common/Logger.h"
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/CmdSession.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// Turns marking-code requests into records, runs one Holder operation on each and copies the
// record's outputs into a JSON answer. Checking a code has its own handler, because its request
// carries fields that must be read and range-checked before a session frame is opened. The other
// five commands go through sessionOnlyCommand with a lambda that names the operation, and two of
// them also pass a function that adds fields to the answer. Registration ties the protocol names
// to the handlers.
void readPart(const json::Value& part, NiboMarkingCodeRecord& rec, FieldReader& r)
{
    forEachPair(part, [&](const std::string& name, const json::Value& v) {
        if (name == "numerator")
            r.number(v, rec.numerator);
        else if (name == "denominator")
            r.number(v, rec.denominator);
    });
}

// Throws Base64Error for an "mc" that is not base64.
void readCheckMarkingCode(const json::Value& request, NiboMarkingCodeRecord& rec,
                          FieldReader& r)
{
    // A number that does not fit only marks the reader and the walk goes on, so the caller has to
    // ask outOfRange() once afterwards, before it uses the record.
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "mc" && v.isString())
            rec.mc = decodeMarkingCode(v.getString(), 0);
        else if (name == "plannedStatus")
            r.number(v, rec.plannedStatus);
        else if (name == "qty")
            r.number(v, rec.qty);
        else if (name == "measureUnit")
            r.number(v, rec.measureUnit);
        else if (name == "processingMode")
            r.number(v, rec.processingMode);
        else if (name == "timeout")
            r.number(v, rec.timeout);
        else if (name == "part")
            readPart(v, rec, r);
    });
}

// The verdict of the fiscal drive's own check of the code.
json::Value fnCheck(const NiboMarkingCodeRecord& rec)
{
    // Stays an empty object when the drive gave no value and FNCheckRes is neither 1 nor 3; the
    // caller adds "fnCheck" to the answer even then.
    json::Value check = json::Value::object();
    switch (rec.FNCheckRes) {
    case 0:
        if (rec.hasFNCheckVal)
            check.push("checkResult", rec.FNCheckVal);
        break;
    case 1:
    case 3:
        // Here the result is fixed at 0 and FNCheckVal is not consulted. "isValid" tells the two
        // cases apart: 3 gives true, 1 gives false.
        check.push("checkResult", 0);
        check.push("isValid", rec.FNCheckRes == 3);
        break;
    default:
        // Any other FNCheckRes, 2 for instance, reports a fixed 4 in place of the drive's own
        // value, which serves only as the condition for reporting at all.
        if (rec.hasFNCheckVal)
            check.push("checkResult", 4);
        break;
    }
    return check;
}

void appendCheckMarkingCode(json::Value& answer, const NiboMarkingCodeRecord& rec)
{
    // The mode is reported even when there was no local check; "fnCheck" and "mcInfo" depend on
    // hasCheckLocal.
    answer.push("isOfflineMode", rec.isOfflineMode);
    if (!rec.hasCheckLocal)
        return;
    answer.push("fnCheck", fnCheck(rec));
    // push() hands back the stored member, so what is added to `info` lands inside the answer.
    json::Value& info = answer.push("mcInfo", json::Value::object());
    info.push("mcType", rec.MarkCodeType);
    if (!rec.MarkCode.empty())
        info.push("mcGoodsID", rec.MarkCode);
}

bool cmdCheckMarkingCode(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboMarkingCodeRecord rec;
    FieldReader reader;
    try {
        // Decoding "mc" may throw. Catching it here turns bad base64 into a format refusal, and no
        // session has been touched yet.
        readCheckMarkingCode(request, rec, reader);
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "cmdCheckMarkingCode() Exception is ", e.what());
        return refuseFormat(out);
    }
    if (reader.outOfRange())
        return refuseFormat(out);

    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    // Without a target there is no device to call, so the answer that openSessionFrame was given
    // goes out as it stands.
    if (!target)
        return writeAnswer(answer, out);
    // The operation gets its session through the record, so this must be set before the call.
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->CheckMarkingCode(rec);
    // Must come before answerSucceeded(), which judges the answer by the outcome written here.
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer))
        appendCheckMarkingCode(answer, rec);
    return writeAnswer(answer, out);
}

json::Value onlineCheck(const NiboMarkingResultRecord& rec)
{
    json::Value check = json::Value::object();
    // The details below are added only for result 0; with another result the client gets the code
    // and, if there is one, its description.
    check.push("result", rec.onlineResult);
    if (!rec.onlineDescription.empty())
        check.push("description", rec.onlineDescription);
    if (rec.onlineResult == 0) {
        check.push("processingResult", rec.MarkReqCode);
        check.push("plannedStatusCheckResult", rec.StatusOISMAnswer);
        check.push("mcCheckResultRaw", rec.MarkCheckRes);
        // Tests a single bit of MarkReqRes: 2 and 3 give true, 1 and 4 give false. The raw value
        // next to it comes from another field, MarkCheckRes.
        check.push("mcCheckResult", (rec.MarkReqRes & 2u) != 0);
    }
    return check;
}

void appendCheckResult(json::Value& answer, const NiboMarkingResultRecord& rec)
{
    // While the check is still running the client sees just "isCompleted": false, and can tell
    // from it that "onlineCheck" is not there yet.
    answer.push("isCompleted", rec.isCompleted);
    if (rec.isCompleted)
        answer.push("onlineCheck", onlineCheck(rec));
}

void appendAccept(json::Value& answer, const NiboMarkingAcceptRecord& rec)
{
    answer.push("mcCheckResultRaw", rec.MarkCheckRes);
}

bool cmdGetMarkingCodeCheckResult(CommandServer& server, const json::Value& request,
                                  std::string& out)
{
    return sessionOnlyCommand<NiboMarkingResultRecord>(
        server, request, out,
        [](Holder& h, NiboMarkingResultRecord& rec) { return h.GetMarkingCodeCheckResult(rec); },
        appendCheckResult);
}

bool cmdAbortMarkingCodeChecking(CommandServer& server, const json::Value& request,
                                 std::string& out)
{
    // No append function is passed, as a plain NiboResult has no outputs of its own to report.
    return sessionOnlyCommand<NiboResult>(
        server, request, out,
        [](Holder& h, NiboResult& rec) { return h.AbortMarkingCodeChecking(rec); });
}

bool cmdAcceptMarkingCode(CommandServer& server, const json::Value& request, std::string& out)
{
    return sessionOnlyCommand<NiboMarkingAcceptRecord>(
        server, request, out,
        [](Holder& h, NiboMarkingAcceptRecord& rec) { return h.AcceptMarkingCode(rec); },
        appendAccept);
}

bool cmdRejectMarkingCode(CommandServer& server, const json::Value& request, std::string& out)
{
    return sessionOnlyCommand<NiboResult>(
        server, request, out, [](Holder& h, NiboResult& rec) { return h.RejectMarkingCode(rec); });
}

bool cmdClearMarkingCodeValidationTable(CommandServer& server, const json::Value& request,
                                        std::string& out)
{
    return sessionOnlyCommand<NiboResult>(
        server, request, out,
        [](Holder& h, NiboResult& rec) { return h.ClearMarkingCodeValidationTable(rec); });
}

} // namespace

void registerMarkingCommands(CommandTable& table)
{
    table.bind("CheckMarkingCode", cmdCheckMarkingCode);
    table.bind("GetMarkingCodeCheckResult", cmdGetMarkingCodeCheckResult);
    table.bind("AbortMarkingCodeChecking", cmdAbortMarkingCodeChecking);
    table.bind("AcceptMarkingCode", cmdAcceptMarkingCode);
    table.bind("RejectMarkingCode", cmdRejectMarkingCode);
    table.bind("ClearMarkingCodeValidationTable", cmdClearMarkingCodeValidationTable);
}

} // namespace tilvard
