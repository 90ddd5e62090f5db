// Shift, cash, fiscal-drive and clock commands: "OpenShift", "CloseShift",
// "BringMoney", "WithdrawMoney", "CloseFN", "ReportStatusOfSettlements",
// "GetDateTime", "SetDateTime" and "ResetCheck".
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

bool refuseFormat(std::string& out)
{
    json::Value answer = json::Value::object();
    fillResult(answer, kWrongFieldFormat, kTextWrongFieldFormat);
    return writeAnswer(answer, out);
}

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
    const FieldReader r;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        readDocumentMember(name, v, rec, r);
    });
}

// "cash" and the cashier's name of a cash-in or cash-out. A drawer
// operation without a name still needs one on the register: a blank.
void readCash(const json::Value& request, NiboCashRecord& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "cash")
            r.int64(v, rec.cash);
        else if (name == "cashierInfo")
            readCashier(v, &rec.cashierName, nullptr, r);
    });
    if (rec.cashierName.empty())
        rec.cashierName = " ";
}

void appendShiftOutput(json::Value& answer, const NiboShiftRecord& rec)
{
    answer.push("shiftNum", rec.shiftNum);
    answer.push("fiscalDocNum", rec.fiscalDocNum);
    answer.push("fiscalSign", rec.fiscalSign);
    if (!rec.dateTime.empty())
        answer.push("dateTime", rec.dateTime);
}

template <class Op>
bool shiftCommand(CommandServer& server, const json::Value& request, std::string& out, Op op)
{
    json::Value answer = json::Value::object();
    NiboShiftRecord rec;
    readDocument(request, rec);
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    rec.sessionId = target->deviceSessionId;
    const int rc = op(*target->holder, rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer))
        appendShiftOutput(answer, rec);
    return writeAnswer(answer, out);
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
    NiboCashRecord rec;
    FieldReader reader;
    readCash(request, rec, reader);
    if (reader.outOfRange())
        return refuseFormat(out);
    json::Value answer = json::Value::object();
    // The frame's 618 and 3001 carry both members already.
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    rec.sessionId = target->deviceSessionId;
    const int rc = op(*target->holder, rec);
    const Outcome o = operationOutcome(*target->holder, rc, rec.result, rec.description);
    answer.push("result", o.code);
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

bool cmdCloseFN(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    NiboFnReportRecord rec;
    const FieldReader r;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "cashierInfo")
            readCashier(v, &rec.cashierName, &rec.cashierINN, r);
    });
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    const int rc = target->holder->CloseFN(rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer)) {
        answer.push("fnNum", rec.fnNum);
        answer.push("fiscalDocNum", rec.fiscalDocNum);
        answer.push("fiscalSign", rec.fiscalSign);
    }
    return writeAnswer(answer, out);
}

bool cmdReportStatusOfSettlements(CommandServer& server, const json::Value& request,
                                  std::string& out)
{
    json::Value answer = json::Value::object();
    NiboFnReportRecord rec;
    readDocument(request, rec);
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->ReportStatusOfSettlements(rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer)) {
        if (rec.fiscalDocNum != 0)
            answer.push("fiscalDocNum", rec.fiscalDocNum);
        if (!rec.fiscalSign.empty())
            answer.push("fiscalSign", rec.fiscalSign);
        if (!rec.dateTime.empty())
            answer.push("dateTime", rec.dateTime);
    }
    return writeAnswer(answer, out);
}

// The service-layer operations answer -501 while the holder has no layer.
bool noServiceLayer(json::Value& answer, const SessionTarget& target, std::string& out)
{
    if (target.holder->serviceLayer())
        return false;
    fillResult(answer, -501, std::string());
    return writeAnswer(answer, out);
}

bool cmdGetDateTime(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    if (noServiceLayer(answer, *target, out))
        return true;
    ResetCheckResult rec;
    rec.sessionId = target->deviceSessionId;
    std::string dateTime;
    const int rc = target->holder->serviceLayer()->GetDateTime(rec, dateTime);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer) && !dateTime.empty())
        answer.push("dateTime", dateTime);
    return writeAnswer(answer, out);
}

bool cmdSetDateTime(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    std::string dateTime;
    readString(request, "dateTime", dateTime);
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    if (noServiceLayer(answer, *target, out))
        return true;
    ResetCheckResult rec;
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->serviceLayer()->SetDateTime(rec, dateTime);
    fillOutcome(answer, *target, rc, rec);
    return writeAnswer(answer, out);
}

bool cmdResetCheck(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    if (noServiceLayer(answer, *target, out))
        return true;
    ResetCheckResult rec;
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->serviceLayer()->ResetCheck(rec);
    fillOutcome(answer, *target, rc, rec);
    return writeAnswer(answer, out);
}

} // namespace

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
