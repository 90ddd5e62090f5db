// Clock, cash and shift commands, and the report, printing, settlement and
// receipt-status commands.
#include "client/AnswerWalk.h"
#include "client/KktProtocol.h"
#include "client/protocol/AnswerValues.h"

namespace morlettlib {

// Each command starts from a request object that request() makes for a command name, adds its own
// members, and goes out through command(), whose return code is handed back unchanged. Where an
// answer carries values, an AnswerWalk first ties member names to fields of the caller's record,
// so it has to be complete before command() runs. Commands that differ only in name share
// cashCommand, shiftCommand or printLine. Those that return a fiscal sign add two steps: bind
// before command() and finish after it.
int KktProtocol::GetDateTime(DATETIME_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.text("dateTime", info.dateTime);
    return command(request(sessionKey, "GetDateTime"), Form::Indented, info, walk);
}

int KktProtocol::SetDateTime(RESULT_INFO& info, const std::string& dateTime, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "SetDateTime");
    // The text goes out as given, so its format is the caller's to keep.
    req.push("dateTime", dateTime);
    return command(req, Form::Indented, info);
}

// The amount is unsigned and carries no direction: whether cash goes in or out lies in the command
// name alone.
int KktProtocol::cashCommand(std::string_view name, RESULT_INFO& info, std::uint32_t cash,
                             const std::string& sessionKey)
{
    json::Value req = request(sessionKey, name);
    req.push("cash", cash);
    return command(req, Form::Indented, info);
}

int KktProtocol::BringMoney(RESULT_INFO& info, std::uint32_t cash, const std::string& sessionKey)
{
    return cashCommand("BringMoney", info, cash, sessionKey);
}

int KktProtocol::WithdrawMoney(RESULT_INFO& info, std::uint32_t cash, const std::string& sessionKey)
{
    return cashCommand("WithdrawMoney", info, cash, sessionKey);
}

int KktProtocol::shiftCommand(std::string_view name, SHIFT_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, name);
    // The record works both ways: the cashier's name and INN are read from it here, while the
    // shift and document numbers are written to it from the answer.
    pushCashier(req, info.cashierName, info.cashierINN);
    AnswerWalk walk;
    walk.integer("shiftNum", info.shiftNum).integer("fiscalDocNum", info.fiscalDocNum);
    // Must live until command() returns, because the walk is tied to it by bind.
    FiscalSignMember sign(info.fiscalSign);
    sign.bind(walk);
    const int rc = command(req, Form::Compact, info, walk);
    // Runs whatever the return code is, which is why the code is held in a local first.
    sign.finish();
    return rc;
}

int KktProtocol::OpenShift(SHIFT_INFO& info, const std::string& sessionKey)
{
    return shiftCommand("OpenShift", info, sessionKey);
}

int KktProtocol::CloseShift(SHIFT_INFO& info, const std::string& sessionKey)
{
    return shiftCommand("CloseShift", info, sessionKey);
}

int KktProtocol::PrintEgaisSlip(RESULT_INFO& info, std::uint32_t shiftNum, std::uint32_t checkNum,
                                const std::string& kpp, const std::string& url, const std::string& sign,
                                std::int8_t scale, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "PrintEgaisSlip");
    req.push("shiftNum", shiftNum);
    req.push("checkNum", checkNum);
    req.push("kpp", kpp);
    req.push("url", url);
    req.push("sign", sign);
    // The cast picks a plain 32-bit integer instead of a character-sized type; value and sign
    // stay, so 3 goes out as 3.
    req.push("scale", static_cast<std::int32_t>(scale));
    return command(req, Form::Compact, info);
}

int KktProtocol::PrintReport(RESULT_INFO& info, std::int32_t reportCode, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "PrintReport");
    req.push("reportCode", reportCode);
    return command(req, Form::Indented, info);
}

int KktProtocol::printLine(std::string_view name, RESULT_INFO& info, const std::string& text,
                           std::uint8_t forcePrint, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, name);
    req.push("string", text);
    // Goes out as a boolean, so every non-zero byte means the same: 1 and 2 both give true, 0
    // gives false.
    req.push("forcePrint", forcePrint != 0);
    return command(req, Form::Compact, info);
}

int KktProtocol::Print(RESULT_INFO& info, const std::string& line, std::uint8_t forcePrint,
                       const std::string& sessionKey)
{
    return printLine("Print", info, line, forcePrint, sessionKey);
}

int KktProtocol::Beep(RESULT_INFO& info, std::int32_t playingTime, std::int32_t silenceTime,
                      std::int32_t repeatCount, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "Beep");
    req.push("playingTime", playingTime);
    req.push("silenceTime", silenceTime);
    req.push("repeatCount", repeatCount);
    return command(req, Form::Indented, info);
}

int KktProtocol::ReportStatusOfSettlements(SETTLEMENTS_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.text("fnNum", info.fnNum).integer("fiscalDocNum", info.fiscalDocNum);
    FiscalSignMember sign(info.fiscalSign);
    sign.bind(walk);
    const int rc = command(request(sessionKey, "ReportStatusOfSettlements"), Form::Indented, info, walk);
    sign.finish();
    return rc;
}

int KktProtocol::GetCheckStatus(CHECK_STATUS_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "GetCheckStatus");
    // These two fields are input and must be set before the call; the others used below are filled
    // from the answer.
    req.push("checkID", info.checkID);
    req.push("checkCount", info.checkCount);

    // The receipt's values count only inside "checkInfo". The two sums are
    // taken whole: a sum above 2^31 kopecks is a real receipt, not a wrap.
    AnswerWalk check;
    check.integer("shiftNum", info.shiftNum)
        .integer("checkNum", info.checkNum)
        .integer("fiscalDocNum", info.fiscalDocNum)
        .text("dateTime", info.dateTime)
        .text("checkUrl", info.checkUrl)
        .integer("checkSum", info.checkSum)
        .integer("changeSum", info.changeSum);
    FiscalSignMember sign(info.fiscalSign);
    // Bound to the inner walk, so the sign is taken from "checkInfo" like the receipt's other
    // values, and not from the top level.
    sign.bind(check);

    AnswerWalk walk;
    // "statusCode" stands beside "checkInfo", not inside it. The inner walk is captured by
    // reference and runs during command(), so both walks have to stay in this scope until it
    // returns.
    walk.integer("statusCode", info.statusCode)
        .onObject("checkInfo", [&check](const json::Value& v) { check.walk(v); });
    const int rc = command(req, Form::Indented, info, walk);
    sign.finish();
    return rc;
}

int KktProtocol::PrintQRCode(RESULT_INFO& info, const std::string& text, std::int8_t scale,
                             const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "PrintQRCode");
    req.push("text", text);
    req.push("scale", static_cast<std::int32_t>(scale));
    return command(req, Form::Compact, info);
}

int KktProtocol::PrintString(RESULT_INFO& info, const std::string& text, std::uint8_t forcePrint,
                             const std::string& sessionKey)
{
    return printLine("PrintString", info, text, forcePrint, sessionKey);
}

int KktProtocol::OpenBox(RESULT_INFO& info, const std::string& sessionKey)
{
    return command(request(sessionKey, "OpenBox"), Form::Indented, info);
}

} // namespace morlettlib
