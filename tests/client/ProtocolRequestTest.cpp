// Exact request bytes of every command of the protocol object. Python's json
// module reads each request and writes it again in the command's form; the
// bytes must be the same, so the text is valid JSON, its members stand in the
// right order, and the form (compact raw UTF-8 or indented) is the right one.
#include <gtest/gtest.h>

#include <string>

#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "tests/client/PyOracle.h"
#include "tests/client/ProtocolFixtures.h"

namespace {

using clienttest::JsonForm;
using clienttest::keyOnly;
using clienttest::RequestCase;
using morlettlib::KktProtocol;

// Gives the shared request test a suite name in this file, to which the table of commands below is
// attached.
class ClientRequest : public clienttest::RequestTest {};

// The request shapes that no one case shows.
class ClientRequestShape : public clienttest::ProtocolOnFakeService {};

// The work is in the shared fixture: it runs the case's send function against a fresh fake
// service, demands a return of 0 and exactly one request, and compares text and framing with the
// expected JSON.
TEST_P(ClientRequest, HasExactBytes)
{
    expectExactBytes();
}

// A registration with the optional parts filled in, used by the full RegisterKKT case and, after
// two fields are cleared, by a ReregisterKKT case. The expected texts of both repeat these values,
// so a change here must be made there too.
KktProtocol::NEW_REGINFO fullRegistration()
{
    KktProtocol::NEW_REGINFO r;
    r.dateTime = "2026-12-17T10:00:00";
    r.regNum = "0000000001012345";
    r.encryptData = true;
    r.forInternet = true;
    r.autoMode = true;
    // The flag and the number go together: "automatNum" is written into "mode" only when this flag
    // is set, as the bare case shows.
    r.automat = true;
    r.automatNum = "A-7";
    r.ofdUrl = "ofd.example";
    r.ofdPort = 7777;
    r.ofdName = "ОФД \"Тест\"";
    r.ofdInn = "7700000000";
    // Two entries make the order in the array visible. An empty list is still sent, as
    // "taxSystem":[], unlike an empty agent list, whose member is left out.
    r.taxSystem = {0, 5};
    r.ownerName = "ООО Ромашка";
    r.address = "г. Москва";
    r.location = "Магазин №1";
    r.ownerInn = "7711111111";
    // Set here although RegisterKKT does not send it: the full case expects no "reason", while the
    // ReregisterKKT case expects 4.
    r.reason = 4;
    r.agent = {1, 64};
    // The name decides whether "cashierInfo" is written at all; the INN alone does not bring it
    // in.
    r.cashierName = "Иванов";
    r.cashierINN = "123456789012";
    r.senderEmail = "kkt@example.ru";
    r.siteFNS = "www.nalog.gov.ru";
    return r;
}

// Used by the CloseSession and GetStatus cases, whose expected texts spell the same 32 characters
// out again.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// Each row pairs a call with the compact JSON it must amount to and the form it must be sent in.
// Python rewrites that JSON in the form given, so the expectation is written compactly even for
// indented commands, but its members must stand in the order of the request. Row names become test
// names and therefore have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Commands, ClientRequest,
    ::testing::Values(
        RequestCase{"OpenSessionBare",
                    [](KktProtocol& p) {
                        // With a fresh record the empty model and serial number are left out,
                        // while the empty port name and the default baud rate of 115200 are sent.
                        // "sessionKey" is there as null because no session exists yet.
                        KktProtocol::SESSION_OPEN_INFO s;
                        return p.OpenSession("cp", "lg", "pw", s);
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":null,"command":"OpenSession","connectionPassword":"cp","login":"lg",)"
                    R"("password":"pw","portName":"","baudRate":115200})"},
        RequestCase{"OpenSessionFull",
                    [](KktProtocol& p) {
                        // All optional fields are set, which fixes their places: the model comes
                        // before the port name and the serial number after the baud rate.
                        KktProtocol::SESSION_OPEN_INFO s;
                        s.model = "245K";
                        // The C++ literal stands for \\.\COM3, three backslashes in all, and JSON
                        // doubles each of them, so the raw expected text shows six.
                        s.portName = "\\\\.\\COM3";
                        s.baudRate = 9600;
                        s.serialNumber = "0012345678";
                        // An empty connection password is still sent. The quote and the line break
                        // in the password must leave as \" and \n, or the request would not be
                        // valid JSON.
                        return p.OpenSession("", "Кассир", "пароль\"\n", s);
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":null,"command":"OpenSession","connectionPassword":"","login":"Кассир",)"
                    R"("password":"пароль\"\n","model":"245K","portName":"\\\\.\\COM3","baudRate":9600,)"
                    R"("serialNumber":"0012345678"})"},
        RequestCase{"CloseSession",
                    keyOnly(&KktProtocol::CloseSession, kKey),
                    JsonForm::Indented,
                    R"({"sessionKey":"0123456789abcdef0123456789abcdef","command":"CloseSession"})"},
        RequestCase{"GetStatus",
                    keyOnly(&KktProtocol::GetStatus, kKey),
                    JsonForm::Indented,
                    R"({"sessionKey":"0123456789abcdef0123456789abcdef","command":"GetStatus"})"},
        RequestCase{"GetCommonInfo",
                    keyOnly(&KktProtocol::GetCommonInfo, ""),
                    JsonForm::Indented, R"({"sessionKey":"","command":"GetCommonInfo"})"},
        RequestCase{"RegisterKKTFull",
                    [](KktProtocol& p) {
                        // Shows the longest request in full. The flat record is spread over the
                        // nested "owner", "kkt", "ofd" and "cashierInfo" objects, so the order of
                        // members follows the request and not the order in which the fields were
                        // set.
                        KktProtocol::RESULT_INFO r;
                        return p.RegisterKKT(r, fullRegistration(), "k");
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"RegisterKKT","dateTime":"2026-12-17T10:00:00",)"
                    R"("owner":{"name":"ООО Ромашка","inn":"7711111111"},)"
                    R"("kkt":{"regNum":"0000000001012345","address":"г. Москва","location":"Магазин №1",)"
                    R"("mode":{"encryptData":true,"offline":false,"forService":false,"ASBSO":false,)"
                    R"("forInternet":true,"forExcisableGoods":false,"autoMode":true,"forGambling":false,)"
                    R"("forLottery":false,"automat":true,"automatNum":"A-7"}},)"
                    R"("ofd":{"name":"ОФД \"Тест\"","inn":"7700000000","url":"ofd.example","port":7777},)"
                    R"("taxSystem":[0,5],"agent":[1,64],)"
                    R"("cashierInfo":{"cashierName":"Иванов","cashierINN":"123456789012"},)"
                    R"("senderEmail":"kkt@example.ru","siteFNS":"www.nalog.gov.ru"})"},
        RequestCase{"RegisterKKTBare",
                    [](KktProtocol& p) {
                        KktProtocol::RESULT_INFO r;
                        // A nearly empty record shows which members are always part of
                        // RegisterKKT: the nested objects with empty texts, the port 0 and the
                        // empty tax list. The agents, the cashier, the e-mail and "siteFNS"
                        // disappear.
                        KktProtocol::NEW_REGINFO reg;
                        // This text and the next are there to be dropped. Each depends on another
                        // field that is not set, and if either reached the request the comparison
                        // would fail.
                        reg.automatNum = "never sent without automat";
                        reg.cashierINN = "never sent without a cashier name";
                        return p.RegisterKKT(r, reg, "k");
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"RegisterKKT","dateTime":"",)"
                    R"("owner":{"name":"","inn":""},"kkt":{"regNum":"","address":"","location":"",)"
                    R"("mode":{"encryptData":false,"offline":false,"forService":false,"ASBSO":false,)"
                    R"("forInternet":false,"forExcisableGoods":false,"autoMode":false,"forGambling":false,)"
                    R"("forLottery":false,"automat":false}},"ofd":{"name":"","inn":"","url":"","port":0},)"
                    R"("taxSystem":[]})"},
        RequestCase{"ReregisterKKTBare",
                    [](KktProtocol& p) {
                        KktProtocol::RESULT_INFO r;
                        KktProtocol::NEW_REGINFO reg;
                        // The second registration command adds the reason after the lists. It also
                        // sends "siteFNS" when it is empty, where RegisterKKT leaves the member
                        // out, so the two commands cannot share one rule for it.
                        reg.reason = 2;
                        return p.ReregisterKKT(r, reg, "k");
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"ReregisterKKT","dateTime":"",)"
                    R"("owner":{"name":"","inn":""},"kkt":{"regNum":"","address":"","location":"",)"
                    R"("mode":{"encryptData":false,"offline":false,"forService":false,"ASBSO":false,)"
                    R"("forInternet":false,"forExcisableGoods":false,"autoMode":false,"forGambling":false,)"
                    R"("forLottery":false,"automat":false}},"ofd":{"name":"","inn":"","url":"","port":0},)"
                    R"("taxSystem":[],"reason":2,"siteFNS":""})"},
        RequestCase{"ReregisterKKTWithAgents",
                    [](KktProtocol& p) {
                        KktProtocol::RESULT_INFO r;
                        // A copy, so clearing fields below does not touch other cases.
                        auto reg = fullRegistration();
                        // The cashier's INN stays set, and still no "cashierInfo" may appear: an
                        // empty name drops the whole object.
                        reg.cashierName.clear();
                        // With the address cleared, "senderEmail" must be missing from the request
                        // and "siteFNS" follows directly after "reason".
                        reg.senderEmail.clear();
                        return p.ReregisterKKT(r, reg, "k");
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"ReregisterKKT","dateTime":"2026-12-17T10:00:00",)"
                    R"("owner":{"name":"ООО Ромашка","inn":"7711111111"},)"
                    R"("kkt":{"regNum":"0000000001012345","address":"г. Москва","location":"Магазин №1",)"
                    R"("mode":{"encryptData":true,"offline":false,"forService":false,"ASBSO":false,)"
                    R"("forInternet":true,"forExcisableGoods":false,"autoMode":true,"forGambling":false,)"
                    R"("forLottery":false,"automat":true,"automatNum":"A-7"}},)"
                    R"("ofd":{"name":"ОФД \"Тест\"","inn":"7700000000","url":"ofd.example","port":7777},)"
                    R"("taxSystem":[0,5],"agent":[1,64],"reason":4,"siteFNS":"www.nalog.gov.ru"})"},
        RequestCase{"C1_DeviceTest",
                    keyOnly(&KktProtocol::C1_DeviceTest, "k"),
                    JsonForm::Indented, R"({"sessionKey":"k","command":"C1_DeviceTest"})"},
        RequestCase{"C1_GetDataKKT",
                    keyOnly(&KktProtocol::C1_GetDataKKT, "k"),
                    JsonForm::Indented, R"({"sessionKey":"k","command":"C1_GetDataKKT"})"},
        RequestCase{"C1_PrintTextDocument",
                    [](KktProtocol& p) {
                        KktProtocol::C1_TEXT_DOC_INFO r;
                        // The package is plain text to the protocol object and must arrive
                        // character for character, with its closing equals sign.
                        r.documentPackage = "PERvY3VtZW50Lz4=";
                        return p.C1_PrintTextDocument(r, "k");
                    },
                    JsonForm::Indented,
                    R"({"sessionKey":"k","command":"C1_PrintTextDocument","DocumentPackage":"PERvY3VtZW50Lz4="})"},
        RequestCase{"C1_OpenShift",
                    [](KktProtocol& p) {
                        KktProtocol::C1_SHIFT_INFO r;
                        // Only the input parameters are sent; the record's output fields, which
                        // the answer fills, are not part of the request. The CloseShift case that
                        // follows shows that an empty input is sent as "" and not left out.
                        r.inputParameters = "SU4=";
                        return p.C1_OpenShift(r, "k");
                    },
                    JsonForm::Compact, R"({"sessionKey":"k","command":"C1_OpenShift","InputParameters":"SU4="})"},
        RequestCase{"C1_CloseShiftEmptyInput",
                    keyOnly(&KktProtocol::C1_CloseShift, "k"),
                    JsonForm::Compact, R"({"sessionKey":"k","command":"C1_CloseShift","InputParameters":""})"},
        RequestCase{"C1_GetCurrentStatus",
                    keyOnly(&KktProtocol::C1_GetCurrentStatus, "k"),
                    JsonForm::Indented, R"({"sessionKey":"k","command":"C1_GetCurrentStatus"})"},
        RequestCase{"C1_ProcessCheck",
                    [](KktProtocol& p) {
                        KktProtocol::C1_CHECK_INFO r;
                        // Sent as a JSON true, not as 1 or as text. The paper case below leaves
                        // the field at its default and expects an explicit false, so the service
                        // is always told which kind of receipt is meant.
                        r.electronically = true;
                        r.checkPackage = "Q1A=";
                        return p.C1_ProcessCheck(r, "k");
                    },
                    JsonForm::Indented,
                    R"({"sessionKey":"k","command":"C1_ProcessCheck","Electronically":true,"CheckPackage":"Q1A="})"},
        RequestCase{"C1_ProcessCheckPaper",
                    keyOnly(&KktProtocol::C1_ProcessCheck, ""),
                    JsonForm::Indented,
                    R"({"sessionKey":"","command":"C1_ProcessCheck","Electronically":false,"CheckPackage":""})"},
        RequestCase{"C1_GetLineLength",
                    keyOnly(&KktProtocol::C1_GetLineLength, "k"),
                    JsonForm::Indented, R"({"sessionKey":"k","command":"C1_GetLineLength"})"},
        RequestCase{"C1_PrintXReport",
                    [](KktProtocol& p) {
                        KktProtocol::C1_X_REPORT_INFO r;
                        // The reports take the same "InputParameters" member as the shift commands
                        // and, like them, go out in the compact form.
                        r.inputParameters = "WA==";
                        return p.C1_PrintXReport(r, "k");
                    },
                    JsonForm::Compact, R"({"sessionKey":"k","command":"C1_PrintXReport","InputParameters":"WA=="})"},
        RequestCase{"C1_ReportCurrentStatusOfSettlements",
                    [](KktProtocol& p) {
                        KktProtocol::C1_SETTLEMENTS_INFO r;
                        // Although this record also has output parameters, the request carries the
                        // input ones alone.
                        r.inputParameters = "UA==";
                        return p.C1_ReportCurrentStatusOfSettlements(r, "k");
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"C1_ReportCurrentStatusOfSettlements","InputParameters":"UA=="})"},
        RequestCase{"C1_OperationFN",
                    [](KktProtocol& p) {
                        KktProtocol::C1_OPERATION_FN_INFO r;
                        // The operation type is sent as a number, ahead of the parameters, and
                        // this command uses the indented form.
                        r.operationType = 2;
                        r.parametersFiscal = "Rg==";
                        return p.C1_OperationFN(r, "k");
                    },
                    JsonForm::Indented,
                    R"({"sessionKey":"k","command":"C1_OperationFN","OperationType":2,"ParametersFiscal":"Rg=="})"},
        RequestCase{"C1_ProcessCorrectionCheck",
                    [](KktProtocol& p) {
                        KktProtocol::C1_CORRECTION_CHECK_INFO r;
                        // The correction receipt has its own member name,
                        // "CheckCorrectionPackage", and no "Electronically" flag, in contrast to
                        // C1_ProcessCheck.
                        r.checkCorrectionPackage = "Qw==";
                        return p.C1_ProcessCorrectionCheck(r, "k");
                    },
                    JsonForm::Indented,
                    R"({"sessionKey":"k","command":"C1_ProcessCorrectionCheck","CheckCorrectionPackage":"Qw=="})"},
        RequestCase{"C1_OpenCashDrawer",
                    keyOnly(&KktProtocol::C1_OpenCashDrawer, "k"),
                    JsonForm::Indented, R"({"sessionKey":"k","command":"C1_OpenCashDrawer"})"},
        RequestCase{"C1_CashInOutcomeNegative",
                    [](KktProtocol& p) {
                        KktProtocol::C1_CASH_INFO r;
                        r.inputParameters = "SQ==";
                        // A negative amount keeps its sign and goes out as a plain integer, with
                        // no decimal point. The zero case after it shows that an amount of 0 is
                        // sent as well, not treated as missing.
                        r.amount = -1250075;
                        return p.C1_CashInOutcome(r, "k");
                    },
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"C1_CashInOutcome","InputParameters":"SQ==","Amount":-1250075})"},
        RequestCase{"C1_CashInOutcomeZero",
                    keyOnly(&KktProtocol::C1_CashInOutcome, "k"),
                    JsonForm::Compact,
                    R"({"sessionKey":"k","command":"C1_CashInOutcome","InputParameters":"","Amount":0})"},
        RequestCase{"Shutdown",
                    [](KktProtocol& p) {
                        // Shutdown takes no session key, and the request has no "sessionKey"
                        // member at all, neither empty nor null.
                        KktProtocol::RESULT_INFO r;
                        return p.Shutdown(r);
                    },
                    JsonForm::Indented, R"({"command":"Shutdown"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the raw frame without Python in between, so a mistake shared by the JSON comparison and
// the sender would still show.
TEST_F(ClientRequestShape, ShutdownFrameIs35Bytes)
{
    auto p = proto();
    KktProtocol::RESULT_INFO r;
    ASSERT_EQ(p.Shutdown(r), 0);
    const auto got = svc.received();
    ASSERT_EQ(got.size(), 1u);
    // The text has 30 characters and the closing NUL makes 31, which is the 0x1F in the four-byte
    // length; 4 + 31 gives 35. The length must be passed to the string explicitly, because a
    // literal with zero bytes would otherwise end at the first one.
    EXPECT_EQ(got[0].frame, std::string("\x00\x00\x00\x1F{\n    \"command\" : \"Shutdown\"\n}\x00", 35));
}

// Sends one command of each form through the same protocol object and compares them side by side.
// The return codes are not looked at, since just the layout matters here.
TEST_F(ClientRequestShape, IndentedRequestsEndWithTheBraceAndCompactOnesHaveNoLineBreak)
{
    auto p = proto();
    KktProtocol::C1_LINE_LENGTH_INFO line;
    p.C1_GetLineLength(line, "k");
    KktProtocol::C1_SHIFT_INFO shift;
    shift.inputParameters = "x";
    p.C1_OpenShift(shift, "k");
    const auto got = svc.received();
    ASSERT_EQ(got.size(), 2u);
    // Four spaces of indent, a space on both sides of the colon, and nothing after the closing
    // brace: the NUL belongs to the frame and is not part of the text.
    EXPECT_EQ(got[0].text, "{\n    \"sessionKey\" : \"k\",\n    \"command\" : \"C1_GetLineLength\"\n}");
    EXPECT_EQ(got[1].text.find('\n'), std::string::npos);
}

// With the client log on, OpenSession also asks the service to log, through "debug" and "logPath".
// Both stand between the baud rate and the serial number, and the serial number is set so that
// this place is fixed from both sides.
TEST_F(ClientRequestShape, OpenSessionWithTheLogOnAsksForTheServiceLog)
{
    auto p = proto();
    // Read before the log file is set, so that the expected path does not depend on what that call
    // may change.
    const std::string base = morlettlib::ClientLog::instance().baseFolder();
    morlettlib::SetLogFile("/nonexistent-folder/never-written.log");  // on, lines dropped
    KktProtocol::SESSION_OPEN_INFO s;
    s.serialNumber = "77";
    p.OpenSession("a", "b", "c", s);
    // The log setting is shared by the whole program, so it is put back before the first check: a
    // failed ASSERT leaves the test at once and would otherwise skip this line.
    morlettlib::SetLogFile("");
    const auto got = svc.received();
    ASSERT_EQ(got.size(), 1u);
    // The service's log folder lies under the client's base folder, or is the bare relative name
    // when there is no base folder.
    const std::string logPath = base.empty() ? "srv_logs" : base + "/srv_logs";
    json::Value expected = json::Value::object();
    const std::string compact =
        R"({"sessionKey":null,"command":"OpenSession","connectionPassword":"a","login":"b","password":"c",)"
        R"("portName":"","baudRate":115200,"debug":true,"logPath":")" + logPath + R"(","serialNumber":"77"})";
    EXPECT_EQ(got[0].text, clienttest::pythonJson(compact, JsonForm::Compact));
}

// The connect time-out is derived from the reply time-out, not set on its own, so a change to one
// of them moves the other.
TEST_F(ClientRequestShape, ConnectTimeOutFollowsTheReplyTimeOut)
{
    struct Case {
        std::int32_t timeout;
        std::int32_t connect;
    };
    // The results fit one rule: take the upper 16 bits of the time-out, read as unsigned, times
    // 256, and use 3000 when those bits are zero. 100000 has 1 there and gives 256, and 196608 is
    // 3 * 65536 and gives 768. So 65535 still gets 3000 while 65536 drops to 256, and -1 has
    // 0xFFFF there, giving 0xFFFF00.
    const Case cases[] = {{0, 3000},      {5000, 3000},   {30000, 3000},   {65535, 3000},
                          {65536, 256},   {100000, 256},  {131071, 256},   {131072, 512},
                          {196608, 768},  {-1, 0xFFFF00}, {0x7FFFFFFF, 0x7FFF00}};
    for (const auto& c : cases)
        EXPECT_EQ(KktProtocol::connectTimeoutFor(c.timeout), c.connect) << c.timeout;
    // The same value through the constructor: the object keeps the reply time-out as given and has
    // the derived connect time-out ready, without sending a request.
    auto p = proto(100000);
    EXPECT_EQ(p.timeout(), 100000);
    EXPECT_EQ(p.connectTimeout(), 256);
}

} // namespace
