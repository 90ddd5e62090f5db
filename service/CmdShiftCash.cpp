// Shift, cash, fiscal-drive and clock commands: "OpenShift", "CloseShift",
// "BringMoney", "WithdrawMoney", "CloseFN", "ReportStatusOfSettlements",
// "GetDateTime", "SetDateTime" and "ResetCheck".
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/CmdSession.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// A null `name` or `inn` means the caller does not take that member, and its pair is then passed
// over. Values of another kind leave the target unchanged.
void readCashier(const json::Value& group, std::string* name, std::string* inn,
                 const FieldReader& r)
{
    forEachPair(group, [&](const std::string& key, const json::Value& v) {
        if (key == "cashierName" && name)
            r.text(v, *name);
        else if (key == "cashierINN" && inn)
            r.text(v, *inn);
    });
}

// The members shift documents and the settlement report share.
template <class Record>
bool readDocumentMember(const std::string& name, const json::Value& v, Record& rec,
                        const FieldReader& r)
{
    // Works on any record type with these fields; here the shift record and the settlement report
    // use it. The result tells whether the name was one of the shared members, not whether its
    // value was accepted: "printDoc" with a text gives true and changes nothing.
    if (name == "cashierInfo")
        readCashier(v, &rec.cashierName, &rec.cashierINN, r);
    else if (name == "address")
        r.text(v, rec.address);
    else if (name == "location")
        r.text(v, rec.location);
    else if (name == "addAttrName")
        r.text(v, rec.addAttrName);
    else if (name == "addAttrVal")
        r.text(v, rec.addAttrVal);
    else if (name == "printDoc")
        r.flag(v, rec.printDoc);
    else
        return false;
    return true;
}

template <class Record>
void readDocument(const json::Value& request, Record& rec)
{
    // The reader can be const because these members are texts and a flag. No number is read, so
    // there is no range error to report and the callers have no 612 check.
    const FieldReader r;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        readDocumentMember(name, v, rec, r);
    });
}

// "cash" and the cashier's name of a cash-in or cash-out. A drawer
// operation without a name still needs one on the register: a blank.
void readCash(const json::Value& request, NiboCashRecord& rec, FieldReader& r)
{
    // Passes a null INN, so "cashierINN" in the request is ignored for cash operations. "cash" is
    // a signed 64-bit number, and one above that range marks the reader for cashCommand to refuse.
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "cash")
            r.int64(v, rec.cash);
        else if (name == "cashierInfo")
            readCashier(v, &rec.cashierName, nullptr, r);
    });
    // Done after the walk, so that a missing name and an empty one both become the blank.
    if (rec.cashierName.empty())
        rec.cashierName.push_back(' ');
}

// Called for a success only. The numbers and the sign are answered even when zero or empty, while
// the time is left out when the register gave none.
void appendShiftOutput(json::Value& answer, const NiboShiftRecord& rec)
{
    answer.push("shiftNum", rec.shiftNum);
    answer.push("fiscalDocNum", rec.fiscalDocNum);
    answer.push("fiscalSign", rec.fiscalSign);
    if (!rec.dateTime.empty())
        answer.push("dateTime", rec.dateTime);
}

// Opening and closing differ only in `op`. The record is read before the session is checked, and
// runSessionOperation then fills in the session id and calls `op`.
template <class Op>
bool shiftCommand(CommandServer& server, const json::Value& request, std::string& out, Op op)
{
    NiboShiftRecord rec;
    readDocument(request, rec);
    return runSessionOperation(server, request, out, rec, op, appendShiftOutput);
}

bool cmdOpenShift(CommandServer& server, const json::Value& request, std::string& out)
{
    return shiftCommand(server, request, out,
                        [](Holder& h, NiboShiftRecord& rec) { return h.OpenShift(rec, false); });
}

bool cmdCloseShift(CommandServer& server, const json::Value& request, std::string& out)
{
    return shiftCommand(server, request, out,
                        [](Holder& h, NiboShiftRecord& rec) { return h.CloseShift(rec); });
}

// Cash-in and cash-out answer "description" also on success: clients show
// the register's text.
template <class Op>
bool cashCommand(CommandServer& server, const json::Value& request, std::string& out, Op op)
{
    // Follows the steps of runSessionOperation but writes the outcome itself, because that
    // helper's append step runs on success only and "description" is needed in both cases.
    NiboCashRecord rec;
    FieldReader reader;
    readCash(request, rec, reader);
    // Refusing here, ahead of the session frame, keeps an amount that did not fit from reaching
    // the drawer operation as the record's untouched initial value.
    if (reader.outOfRange())
        return refuseFormat(out);
    json::Value answer = json::Value::object();
    // The frame's 618 and 3001 carry both members already.
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    rec.sessionId = target->deviceSessionId;
    const int rc = op(*target->holder, rec);
    // Merges the return code of the call with the result in the record into one code and text for
    // the client.
    const Outcome o = operationOutcome(*target->holder, rc, rec.result, rec.description);
    answer.push("result", o.code);
    // The register's own text belongs to rec.result, so it is used only when that is the code
    // being answered. Were rec.result 0 and the outcome -1, the register's text would describe the
    // wrong result, and the outcome's text is sent instead.
    answer.push("description", o.code == rec.result ? rec.description : o.text);
    return writeAnswer(answer, out);
}

bool cmdBringMoney(CommandServer& server, const json::Value& request, std::string& out)
{
    return cashCommand(server, request, out,
                       [](Holder& h, NiboCashRecord& rec) { return h.BringMoney(rec, true); });
}

bool cmdWithdrawMoney(CommandServer& server, const json::Value& request, std::string& out)
{
    return cashCommand(server, request, out,
                       [](Holder& h, NiboCashRecord& rec) { return h.WithdrawMoney(rec); });
}

// Takes only the cashier from the request; the address, location and other document members that
// the settlement report reads into the same record type are ignored here.
bool cmdCloseFN(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboFnReportRecord rec;
    const FieldReader r;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "cashierInfo")
            readCashier(v, &rec.cashierName, &rec.cashierINN, r);
    });
    // The closing record goes without the register's session id.
    return runSessionOperation(
        server, request, out, rec, [](Holder& h, NiboFnReportRecord& r) { return h.CloseFN(r); },
        [](json::Value& answer, const NiboFnReportRecord& r) {
            answer.push("fnNum", r.fnNum);
            answer.push("fiscalDocNum", r.fiscalDocNum);
            answer.push("fiscalSign", r.fiscalSign);
        },
        false);
}

// Shares the record type with cmdCloseFN but reads the full set of document members and sends the
// session id.
bool cmdReportStatusOfSettlements(CommandServer& server, const json::Value& request,
                                  std::string& out)
{
    NiboFnReportRecord rec;
    readDocument(request, rec);
    return runSessionOperation(
        server, request, out, rec,
        [](Holder& h, NiboFnReportRecord& r) { return h.ReportStatusOfSettlements(r); },
        [](json::Value& answer, const NiboFnReportRecord& r) {
            // Zero and empty mean there is nothing to tell, so the member is left out. A success
            // can therefore carry none of the three, and clients must not count on them.
            if (r.fiscalDocNum != 0)
                answer.push("fiscalDocNum", r.fiscalDocNum);
            if (!r.fiscalSign.empty())
                answer.push("fiscalSign", r.fiscalSign);
            if (!r.dateTime.empty())
                answer.push("dateTime", r.dateTime);
        });
}

// The service-layer operations answer -501 while the holder has no layer;
// `op(layer, rec)` runs on it otherwise and `append(answer)` adds the
// members of a success.
template <class Op, class Append>
bool serviceLayerCommand(CommandServer& server, const json::Value& request, std::string& out,
                         Op op, Append append)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    // Checked after the session, so a request with a bad session gets the session error even when
    // there is no layer, and before the layer is dereferenced below.
    if (!target->holder->serviceLayer()) {
        fillResult(answer, -501, std::string());
        return writeAnswer(answer, out);
    }
    // The same small record serves all three commands: it carries the session id in and the result
    // out. Any other data, such as the clock's time, travels through variables the lambdas
    // capture.
    ResetCheckResult rec;
    rec.sessionId = target->deviceSessionId;
    const int rc = op(*target->holder->serviceLayer(), rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer))
        append(answer);
    return writeAnswer(answer, out);
}

bool cmdGetDateTime(CommandServer& server, const json::Value& request, std::string& out)
{
    // Shared by the two lambdas: the operation fills it and the append step reads it. Both run
    // before serviceLayerCommand returns, so capturing the local by reference holds.
    std::string dateTime;
    return serviceLayerCommand(
        server, request, out,
        [&](ServiceLayer& layer, ResetCheckResult& rec) { return layer.GetDateTime(rec, dateTime); },
        [&](json::Value& answer) {
            if (!dateTime.empty())
                answer.push("dateTime", dateTime);
        });
}

bool cmdSetDateTime(CommandServer& server, const json::Value& request, std::string& out)
{
    std::string dateTime;
    readString(request, "dateTime", dateTime);
    // The text is already read when the session is opened. Success adds no members beyond the
    // outcome, hence the empty append step.
    return serviceLayerCommand(
        server, request, out,
        [&](ServiceLayer& layer, ResetCheckResult& rec) { return layer.SetDateTime(rec, dateTime); },
        [](json::Value&) {});
}

// Reads nothing from the request beyond what the session frame needs.
bool cmdResetCheck(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceLayerCommand(
        server, request, out,
        [](ServiceLayer& layer, ResetCheckResult& rec) { return layer.ResetCheck(rec); },
        [](json::Value&) {});
}

} // namespace

// The names are the command names clients send, so changing one here changes the protocol.
void registerShiftCashCommands(CommandTable& table)
{
    table.bind("OpenShift", cmdOpenShift);
    table.bind("CloseShift", cmdCloseShift);
    table.bind("BringMoney", cmdBringMoney);
    table.bind("WithdrawMoney", cmdWithdrawMoney);
    table.bind("CloseFN", cmdCloseFN);
    table.bind("ReportStatusOfSettlements", cmdReportStatusOfSettlements);
    table.bind("GetDateTime", cmdGetDateTime);
    table.bind("SetDateTime", cmdSetDateTime);
    table.bind("ResetCheck", cmdResetCheck);
}

} // namespace tilvard
