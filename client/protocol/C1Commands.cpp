// The fourteen 1C commands. Their XML documents travel as base64 texts that
// these methods pass unchanged; requests with free texts are compact, the
// others indented, as the service has always received them.
#include "client/AnswerWalk.h"
#include "client/KktProtocol.h"

namespace morlettlib {

namespace {

// Binds the four receipt values shared by the ordinary and the correction check. The walk is
// filled in before any answer exists, so it refers to the caller's variables, and these must
// outlive the command that uses it.
AnswerWalk receiptAnswer(std::int32_t& checkNumber, std::int32_t& sessionNumber, std::string& fiscalSign,
                         std::string& address)
{
    AnswerWalk walk;
    // "FiscalSign" is bound as text here, with a capital F; the integer form of "fiscalSign"
    // handled in AnswerValues.h is a different member.
    walk.integer("CheckNumber", checkNumber)
        .integer("SessionNumber", sessionNumber)
        .text("FiscalSign", fiscalSign)
        .text("AddressSiteInspections", address);
    return walk;
}

// The walk is returned by value but still refers to the fields of info, not to anything local to
// this function.
AnswerWalk shiftAnswer(KktRecords::C1_SHIFT_INFO& info)
{
    AnswerWalk walk;
    walk.text("OutputParameters", info.outputParameters)
        .integer("SessionNumber", info.sessionNumber)
        .integer("DocumentNumber", info.documentNumber);
    return walk;
}

} // namespace

// Shows the pattern of the commands here: build the request from the session key and command name,
// bind the answer members to fields of info, then let command() do the exchange and return its
// result code. Binding has to come first, since command() receives the finished walk.
int KktProtocol::C1_DeviceTest(C1_DEVICE_TEST_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.text("DeviceDescription", info.deviceDescription).text("DemoModeIsActivated", info.demoModeIsActivated);
    return command(request(sessionKey, "C1_DeviceTest"), Form::Indented, info, walk);
}

int KktProtocol::C1_GetDataKKT(C1_DATA_KKT_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.text("TableParametersKKT", info.tableParametersKKT);
    return command(request(sessionKey, "C1_GetDataKKT"), Form::Indented, info, walk);
}

// No walk is passed, because this command expects no answer values of its own; the caller learns
// the outcome from the result code and info.
int KktProtocol::C1_PrintTextDocument(C1_TEXT_DOC_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_PrintTextDocument");
    req.push("DocumentPackage", info.documentPackage);
    return command(req, Form::Indented, info);
}

// Opening and closing a shift differ only in the command name, so a change to the request or
// answer here affects both. Compact form goes with "InputParameters": each command in these
// methods that sends that member uses it, and the others use the indented form.
int KktProtocol::c1ShiftCommand(std::string_view name, C1_SHIFT_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, name);
    req.push("InputParameters", info.inputParameters);
    // The temporary walk lives until the end of this full expression, which covers the whole
    // command() call.
    return command(req, Form::Compact, info, shiftAnswer(info));
}

int KktProtocol::C1_OpenShift(C1_SHIFT_INFO& info, const std::string& sessionKey)
{
    return c1ShiftCommand("C1_OpenShift", info, sessionKey);
}

int KktProtocol::C1_CloseShift(C1_SHIFT_INFO& info, const std::string& sessionKey)
{
    return c1ShiftCommand("C1_CloseShift", info, sessionKey);
}

// The three numbers and the status text are handed on as received; the session state is not
// interpreted here.
int KktProtocol::C1_GetCurrentStatus(C1_CURRENT_STATUS_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.integer("CheckNumber", info.checkNumber)
        .integer("SessionNumber", info.sessionNumber)
        .integer("SessionState", info.sessionState)
        .text("StatusParameters", info.statusParameters);
    return command(request(sessionKey, "C1_GetCurrentStatus"), Form::Indented, info, walk);
}

// The record serves both directions: the flag and the package are read from it for the request,
// and the receipt values are written back into it.
int KktProtocol::C1_ProcessCheck(C1_CHECK_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_ProcessCheck");
    req.push("Electronically", info.electronically);
    req.push("CheckPackage", info.checkPackage);
    return command(req, Form::Indented, info,
                   receiptAnswer(info.checkNumber, info.sessionNumber, info.fiscalSign, info.addressSiteInspections));
}

int KktProtocol::C1_GetLineLength(C1_LINE_LENGTH_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.integer("LineLength", info.lineLength);
    return command(request(sessionKey, "C1_GetLineLength"), Form::Indented, info, walk);
}

// Sends parameters but binds no answer member, so a successful report shows only in the result.
int KktProtocol::C1_PrintXReport(C1_X_REPORT_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_PrintXReport");
    req.push("InputParameters", info.inputParameters);
    return command(req, Form::Compact, info);
}

// Input and output use separate fields of info, so the answer does not overwrite the parameters
// that were sent.
int KktProtocol::C1_ReportCurrentStatusOfSettlements(C1_SETTLEMENTS_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_ReportCurrentStatusOfSettlements");
    req.push("InputParameters", info.inputParameters);
    AnswerWalk walk;
    walk.text("OutputParameters", info.outputParameters);
    return command(req, Form::Compact, info, walk);
}

// The operation type goes out as the number in the record, with no check of its meaning at this
// level.
int KktProtocol::C1_OperationFN(C1_OPERATION_FN_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_OperationFN");
    req.push("OperationType", info.operationType);
    req.push("ParametersFiscal", info.parametersFiscal);
    return command(req, Form::Indented, info);
}

// Uses the same answer binding as C1_ProcessCheck, but sends no "Electronically" member.
int KktProtocol::C1_ProcessCorrectionCheck(C1_CORRECTION_CHECK_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_ProcessCorrectionCheck");
    req.push("CheckCorrectionPackage", info.checkCorrectionPackage);
    return command(req, Form::Indented, info,
                   receiptAnswer(info.checkNumber, info.sessionNumber, info.fiscalSign, info.addressSiteInspections));
}

// Has neither request members nor answer values of its own, so the plain RESULT_INFO is enough.
int KktProtocol::C1_OpenCashDrawer(RESULT_INFO& info, const std::string& sessionKey)
{
    return command(request(sessionKey, "C1_OpenCashDrawer"), Form::Indented, info);
}

// The amount is sent exactly as the record holds it, without conversion or a sign check.
int KktProtocol::C1_CashInOutcome(C1_CASH_INFO& info, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "C1_CashInOutcome");
    req.push("InputParameters", info.inputParameters);
    req.push("Amount", info.amount);
    return command(req, Form::Compact, info);
}

} // namespace morlettlib
