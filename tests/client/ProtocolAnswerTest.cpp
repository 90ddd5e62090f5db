// What the protocol object makes of answers: the codes 2000 to 2004, the
// typed walk into the records, the status and common-information groups,
// raw request texts and the counter reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/ClientCodes.h"
#include "client/ClientTimeouts.h"
#include "client/Clients.h"
#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "common/json/Reader.h"
#include "tests/client/FakeService.h"
#include "tests/client/ProtocolFixtures.h"

namespace {

using clienttest::Reply;
using morlettlib::KktProtocol;

// Adds nothing to the shared fixture but a suite name of its own. googletest makes a new fixture
// object for each test, and the fake service is a member of it, so replies scripted in one test
// cannot leak into the next.
class ClientAnswer : public clienttest::ProtocolOnFakeService {};

// One reply of the fake service and what the call must make of it. The same test body runs for
// every row, so a new kind of answer needs just a new row.
struct CodeCase {
    const char* name;
    Reply reply;
    // Either one of the client's own codes, the integer the service sent as "result", or 77, the
    // code the test puts into the record before the call.
    int expected;
    // False demands that the values set before the call survive it. True makes no demand on the
    // fields: the test then checks the return code alone.
    bool recordTouched;
};

// googletest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The base fixture is a plain test without parameters, so the parameter interface is mixed in here
// to make GetParam() available next to the service and proto().
class ClientAnswerCode : public ClientAnswer, public ::testing::WithParamInterface<CodeCase> {};

// A command that makes no document, so that the record's 300 ms time-out is
// the reply wait (a receipt's answer is waited for as long as the service's
// bound).
TEST_P(ClientAnswerCode, IsReturned)
{
    // The reply has to be queued before the call, because the call does not return until it has an
    // answer or gives up waiting.
    svc.script(GetParam().reply);
    auto p = proto(300);
    KktProtocol::C1_CURRENT_STATUS_INFO check;
    // None of these three values is a default or appears in a reply, so a changed field shows up.
    // The 77 has a second use: when the answer has no integer "result", the call returns the code
    // already in the record, and 77 proves where it came from.
    check.code = 77;
    check.description = "before";
    check.checkNumber = 5;
    const int rc = p.C1_GetCurrentStatus(check, "k");
    EXPECT_EQ(rc, GetParam().expected);
    // An answer that is no JSON object must not reach the record at all, not even its code. The
    // failure is told by the return value alone.
    if (!GetParam().recordTouched) {
        EXPECT_EQ(check.code, 77);
        EXPECT_EQ(check.description, "before");
        EXPECT_EQ(check.checkNumber, 5);
    }
}

// The rows go from no text, through text that does not parse, to JSON that is no object, and then
// to objects. 4294967297 is 2^32 + 1, so its low 32 bits give 1. In the last row the JSON takes 12
// characters, the NUL one and the tail seven, hence the explicit length 20; parsing stops at the
// NUL and yields 3. Row names become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientAnswerCode,
    ::testing::Values(
        CodeCase{"EmptyAnswer", Reply::json(""), morlettlib::kNoAnswer, false},
        CodeCase{"NotJson", Reply::json("nope"), morlettlib::kBadAnswer, false},
        CodeCase{"TruncatedJson", Reply::json("{\"result\":"), morlettlib::kBadAnswer, false},
        CodeCase{"Array", Reply::json("[1]"), morlettlib::kAnswerNotObject, false},
        CodeCase{"EmptyArray", Reply::json("[]"), morlettlib::kAnswerNotObject, false},
        CodeCase{"Null", Reply::json("null"), morlettlib::kAnswerNotObject, false},
        CodeCase{"TimedOut", Reply::silence(), morlettlib::kTimedOut, false},
        CodeCase{"Closed", Reply::close(), morlettlib::kNetworkError, false},
        // No integer "result": the record's code as it was.
        CodeCase{"EmptyObjectKeepsTheCode", Reply::json("{}"), 77, true},
        CodeCase{"ResultAsText", Reply::json(R"({"result":"5","description":7})"), 77, true},
        CodeCase{"ResultAsReal", Reply::json(R"({"result":1.0})"), 77, true},
        CodeCase{"ServiceCode", Reply::json(R"({"result":618,"description":"Неверный ключ сессии"})"), 618, true},
        CodeCase{"ResultTwiceLastWins", Reply::json(R"({"result":1,"result":2})"), 2, true},
        CodeCase{"ResultLow32Bits", Reply::json(R"({"result":4294967297})"), 1, true},
        CodeCase{"NegativeResult", Reply::json(R"({"result":-507})"), -507, true},
        CodeCase{"TextBeforeNul", Reply::json(std::string("{\"result\":3}\0garbage", 20)), 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected 0 is not read from the answer, which has no "result": it is the code a fresh record
// starts with, handed back as it was.
TEST_F(ClientAnswer, EmptyObjectLeavesTheRecord)
{
    svc.script(Reply::json("{}"));
    auto p = proto();
    KktProtocol::C1_CHECK_INFO check;
    EXPECT_EQ(p.C1_ProcessCheck(check, "k"), 0);
    EXPECT_EQ(check.checkNumber, 0);
    EXPECT_EQ(check.fiscalSign, "");
}

// Walks through members that repeat, change type or differ in case. "SessionNumber" comes as 3,
// 4.5 and 9: the real number is passed over and the last integer wins. The null after the text
// "FiscalSign" likewise does not wipe the text already stored.
TEST_F(ClientAnswer, ReceiptFieldsAreTakenOnlyWithTheirTypes)
{
    svc.script(Reply::json(R"({"result":0,"CheckNumber":"12","SessionNumber":3,"SessionNumber":4.5,)"
                           R"("SessionNumber":9,"FiscalSign":"1234567890","AddressSiteInspections":"www.nalog.gov.ru",)"
                           R"("FiscalSign":null,"checkNumber":77})"));
    auto p = proto();
    KktProtocol::C1_CHECK_INFO check;
    // A value other than the default tells "left alone" from "reset to 0".
    check.checkNumber = 41;
    EXPECT_EQ(p.C1_ProcessCheck(check, "k"), 0);
    EXPECT_EQ(check.checkNumber, 41);  // a string and a differently cased name are passed over
    EXPECT_EQ(check.sessionNumber, 9);
    EXPECT_EQ(check.fiscalSign, "1234567890");
    EXPECT_EQ(check.addressSiteInspections, "www.nalog.gov.ru");
}

// An error code does not stop the walk through the answer, so a caller can read the description
// and the numbers of the shift next to a refusal such as 3001.
TEST_F(ClientAnswer, NonZeroResultStillStoresTheFields)
{
    svc.script(Reply::json(R"({"result":3001,"description":"Ошибка доступа к порту","OutputParameters":"T1VU",)"
                           R"("SessionNumber":12,"DocumentNumber":34})"));
    auto p = proto();
    KktProtocol::C1_SHIFT_INFO shift;
    EXPECT_EQ(p.C1_CloseShift(shift, "k"), 3001);
    EXPECT_EQ(shift.description, "Ошибка доступа к порту");
    EXPECT_EQ(shift.outputParameters, "T1VU");
    EXPECT_EQ(shift.sessionNumber, 12);
    EXPECT_EQ(shift.documentNumber, 34);
}

// Each call gets a fresh record and the reply scripted just before it, so a value can't come from
// an earlier block. When a record gains a field, its member belongs in the matching reply here, or
// the mapping goes untested.
TEST_F(ClientAnswer, EveryC1AnswerFieldReachesItsRecord)
{
    auto p = proto();
    svc.script(Reply::json(R"({"result":0,"DeviceDescription":"Вельмар","DemoModeIsActivated":"false"})"));
    KktProtocol::C1_DEVICE_TEST_INFO test;
    EXPECT_EQ(p.C1_DeviceTest(test, "k"), 0);
    EXPECT_EQ(test.deviceDescription, "Вельмар");
    // The member is text in the answer and stays text in the record; it is not turned into a bool.
    EXPECT_EQ(test.demoModeIsActivated, "false");

    svc.script(Reply::json(R"({"result":0,"TableParametersKKT":"VA=="})"));
    KktProtocol::C1_DATA_KKT_INFO data;
    EXPECT_EQ(p.C1_GetDataKKT(data, "k"), 0);
    EXPECT_EQ(data.tableParametersKKT, "VA==");

    svc.script(Reply::json(R"({"result":0,"CheckNumber":7,"SessionNumber":8,"SessionState":2,"StatusParameters":"Uw=="})"));
    KktProtocol::C1_CURRENT_STATUS_INFO status;
    EXPECT_EQ(p.C1_GetCurrentStatus(status, "k"), 0);
    EXPECT_EQ(status.checkNumber, 7);
    EXPECT_EQ(status.sessionNumber, 8);
    EXPECT_EQ(status.sessionState, 2);
    EXPECT_EQ(status.statusParameters, "Uw==");

    svc.script(Reply::json(R"({"result":0,"LineLength":48})"));
    KktProtocol::C1_LINE_LENGTH_INFO line;
    EXPECT_EQ(p.C1_GetLineLength(line, "k"), 0);
    EXPECT_EQ(line.lineLength, 48);

    svc.script(Reply::json(R"({"result":0,"OutputParameters":"Tw=="})"));
    KktProtocol::C1_SETTLEMENTS_INFO settlements;
    EXPECT_EQ(p.C1_ReportCurrentStatusOfSettlements(settlements, "k"), 0);
    EXPECT_EQ(settlements.outputParameters, "Tw==");

    svc.script(Reply::json(R"({"result":0,"CheckNumber":2,"SessionNumber":3,"FiscalSign":"99","AddressSiteInspections":"a"})"));
    KktProtocol::C1_CORRECTION_CHECK_INFO correction;
    EXPECT_EQ(p.C1_ProcessCorrectionCheck(correction, "k"), 0);
    EXPECT_EQ(correction.checkNumber, 2);
    EXPECT_EQ(correction.sessionNumber, 3);
    EXPECT_EQ(correction.fiscalSign, "99");
    EXPECT_EQ(correction.addressSiteInspections, "a");

    svc.script(Reply::json(R"({"result":0,"OutputParameters":"QQ==","SessionNumber":5,"DocumentNumber":6})"));
    KktProtocol::C1_SHIFT_INFO shift;
    EXPECT_EQ(p.C1_OpenShift(shift, "k"), 0);
    EXPECT_EQ(shift.outputParameters, "QQ==");
    EXPECT_EQ(shift.sessionNumber, 5);
    EXPECT_EQ(shift.documentNumber, 6);
}

// Three answers on three fresh records: a null key, a numeric key beside an error, and a text key.
// A key of the wrong type is skipped without failing the call, so a return of 0 does not by itself
// mean that a session key arrived.
TEST_F(ClientAnswer, OpenSessionTakesAKeyOnlyAsText)
{
    auto p = proto();
    svc.script(Reply::json(R"({"result":0,"sessionKey":null,"protocolVer":"3.14"})"));
    KktProtocol::SESSION_OPEN_INFO s;
    EXPECT_EQ(p.OpenSession("", "", "", s), 0);
    EXPECT_EQ(s.sessionKey, "");
    EXPECT_EQ(s.protocolVer, "3.14");
    svc.script(Reply::json(R"({"result":616,"description":"busy","sessionKey":5})"));
    KktProtocol::SESSION_OPEN_INFO t;
    EXPECT_EQ(p.OpenSession("", "", "", t), 616);
    EXPECT_EQ(t.sessionKey, "");
    EXPECT_EQ(t.description, "busy");
    svc.script(Reply::json(R"({"result":0,"sessionKey":"abc"})"));
    KktProtocol::SESSION_OPEN_INFO u;
    EXPECT_EQ(p.OpenSession("", "", "", u), 0);
    EXPECT_EQ(u.sessionKey, "abc");
}

// Puts a different number in nearly every place, so that two swapped fields would show. The cash
// of 5000000000 and the sum of 8000000000 do not fit in 32 bits and would come out cut if a field
// on the way were narrower than 64.
TEST_F(ClientAnswer, StatusGroupsFillTheRecord)
{
    svc.script(Reply::json(R"({"result":0,"dateTime":"2026-12-17T09:05:07","paperPresence":false,
        "shiftInfo":{"isOpen":true,"is24Expired":true,"num":12,"lastOpen":"2026-12-17T08:00:00","cash":5000000000,
          "check0":{"qty":3,"sum":15000},"check1":{"qty":1,"sum":2},"check2":{"qty":2,"sum":3},
          "check3":{"qty":3,"sum":4},"check4":{"qty":4,"sum":5},"check5":{"qty":5,"sum":6},
          "bring":{"qty":6,"sum":7},"withdraw":{"qty":7,"sum":8000000000}},
        "checkInfo":{"isOpen":true,"num":44,"goodsQty":2,"sum":12345},
        "fnInfo":{"status":3,"flags":129,"lastDoc":{"num":99,"dateTime":"2026-12-17T09:00:00"},
          "unsignedDocsQty":4,"unsignedDocs":{"qty":5,"firstNum":90,"firstDateTime":"2026-12-16T10:00:00"}}})"));
    auto p = proto();
    KktProtocol::STATUS_INFO s;
    // An ASSERT, since after a failed call the checks below would just add noise.
    ASSERT_EQ(p.GetStatus(s, "k"), 0);
    EXPECT_EQ(s.dateTime, "2026-12-17T09:05:07");
    EXPECT_FALSE(s.paperPresence);
    EXPECT_TRUE(s.shiftIsOpen);
    EXPECT_TRUE(s.is24Expired);
    EXPECT_EQ(s.shiftNumber, 12);
    EXPECT_EQ(s.shiftLastOpen, "2026-12-17T08:00:00");
    EXPECT_EQ(s.shiftCash, 5000000000);
    EXPECT_EQ(s.counters[0].qty, 3);
    EXPECT_EQ(s.counters[0].sum, 15000);
    // Slots 1 to 5 hold "check1" to "check5" and slot 6 holds "bring". The reply gives slot i the
    // quantity i and the sum i + 1, so slot 6 must read 6 and 7. Slots 0 and 7 break the pattern
    // and are checked apart.
    for (int i = 1; i < 7; ++i) {
        EXPECT_EQ(s.counters[i].qty, i);
        EXPECT_EQ(s.counters[i].sum, i + 1);
    }
    EXPECT_EQ(s.counters[7].qty, 7);
    EXPECT_EQ(s.counters[7].sum, 8000000000);
    EXPECT_TRUE(s.receiptIsOpen);
    EXPECT_EQ(s.receiptNumber, 44);
    EXPECT_EQ(s.receiptGoodsQty, 2);
    EXPECT_EQ(s.receiptSum, 12345);
    EXPECT_EQ(s.fnStatus, 3);
    // 129 is 128 + 1, bits 0 and 7. The first four places of the array follow bits 0 to 3, and the
    // fifth follows bit 7, not bit 4.
    const std::array<bool, 5> flags129{true, false, false, false, true};
    EXPECT_EQ(s.fnFlags, flags129);
    EXPECT_EQ(s.lastDocNum, 99);
    EXPECT_EQ(s.lastDocDateTime, "2026-12-17T09:00:00");
    EXPECT_EQ(s.unsignedDocsQty, 5);  // "unsignedDocs"."qty" comes later and wins
    EXPECT_EQ(s.firstUnsentNum, 90);
    EXPECT_EQ(s.firstUnsentDateTime, "2026-12-16T10:00:00");
}

// A group that is a string, a number or an array where an object is expected is passed over, and
// the walk goes on with the members after it. The call still returns the 0 of "result".
TEST_F(ClientAnswer, StatusGroupsOfTheWrongTypeAreSkipped)
{
    svc.script(Reply::json(R"({"result":0,"paperPresence":0,"shiftInfo":"open",
        "fnInfo":{"flags":14,"unsignedDocsQty":4,"unsignedDocs":7,"lastDoc":[1]}})"));
    auto p = proto();
    KktProtocol::STATUS_INFO s;
    s.paperPresence = false;
    // All five start as true so that the test can see flags being cleared. 14 is 2 + 4 + 8, bits 1
    // to 3, so the first and the last must turn false.
    s.fnFlags = {true, true, true, true, true};
    ASSERT_EQ(p.GetStatus(s, "k"), 0);
    EXPECT_TRUE(s.paperPresence);  // set before sending; a number does not count
    EXPECT_EQ(s.counters[0].qty, 0);
    const std::array<bool, 5> flags14{false, true, true, true, false};
    EXPECT_EQ(s.fnFlags, flags14);  // every "flags" sets all five
    // The number 7 in place of the "unsignedDocs" object offers no "qty", so the count from
    // "unsignedDocsQty" stands.
    EXPECT_EQ(s.unsignedDocsQty, 4);
    EXPECT_EQ(s.lastDocNum, 0);
}

// Integers are appended to the list as 16-bit values: 70000 - 65536 gives 4464, and the text "x"
// is dropped without leaving a gap. A second "cpl" in the same answer adds to the first one
// instead of replacing it.
TEST_F(ClientAnswer, CommonInfoAppendsIntegerCodePages)
{
    svc.script(Reply::json(R"({"result":0,"cpl":[1,"x",70000],"cpl":[2],"model":"211K","dpl":5,)"
                           R"("maxGoodsSum":9999999999,"maxCheckSum":8,"maxGoodsQty":9,"kktNum":"N","mac":"M",)"
                           R"("fnNum":"F","ffdKktVer":"1.2","ffdFnVer":"1.1","programVer":"V","programDate":"D",)"
                           R"("protocolVer":"3.14","dateTime":"T","crc":"C"})"));
    // Queued behind the first reply and used by the second GetCommonInfo call below.
    svc.script(Reply::json(R"({"cpl":[3]})"));
    auto p = proto();
    KktProtocol::COMMON_INFO c;
    ASSERT_EQ(p.GetCommonInfo(c, "k"), 0);
    EXPECT_EQ(c.cpl, (std::vector<std::uint16_t>{1, 4464, 2}));
    EXPECT_EQ(c.model, "211K");
    EXPECT_EQ(c.dpl, 5);
    EXPECT_EQ(c.maxGoodsSum, 9999999999);
    EXPECT_EQ(c.maxCheckSum, 8);
    EXPECT_EQ(c.maxGoodsQty, 9);
    // One comparison covers several texts: a missing, swapped or wrong part changes the joined
    // string.
    EXPECT_EQ(c.kktNum + c.mac + c.fnNum + c.ffdKktVer + c.ffdFnVer, "NMF1.21.1");
    EXPECT_EQ(c.programVer + c.programDate + c.protocolVer + c.dateTime + c.crc, "VD3.14TC");
    ASSERT_EQ(p.GetCommonInfo(c, "k"), 0);
    // The list is not emptied between calls, so a reused record grows. A caller who wants just the
    // latest code pages must pass a fresh record.
    EXPECT_EQ(c.cpl, (std::vector<std::uint16_t>{1, 4464, 2, 3}));
}

// Needs no service: the function is static and works on a parsed value.
TEST(ClientReadCounter, TakesIntegersOnly)
{
    struct Case {
        const char* json;
        std::int32_t qty;
        std::int64_t sum;
    };
    // 4294967298 is 2^32 + 2, so the 32-bit quantity becomes 2, and the 1.5 after it is skipped
    // rather than resetting it. The sum 8589934592 is 2^33 and arrives whole because sums have 64
    // bits. An array in place of the object changes nothing.
    const Case cases[] = {
        {R"({"qty":3,"sum":15000})", 3, 15000},
        {R"({"qty":"3"})", -1, -1},
        {R"({})", -1, -1},
        {R"({"sum":8589934592})", -1, 8589934592},
        {R"({"qty":4294967298,"qty":1.5})", 2, -1},
        {R"([1,2])", -1, -1},
    };
    for (const auto& c : cases) {
        json::Value v;
        ASSERT_TRUE(json::read(c.json, v)) << c.json;
        // No row contains -1, so -1 afterwards means that the counter was not written.
        std::int32_t qty = -1;
        std::int64_t sum = -1;
        KktProtocol::ReadCounter(v, qty, sum);
        EXPECT_EQ(qty, c.qty) << c.json;
        EXPECT_EQ(sum, c.sum) << c.json;
    }
}

// Neither direction is parsed: the broken request goes out and the answer that is no JSON comes
// back with code 0. The answer keeps its closing NUL, 15 characters plus one, whereas the typed
// commands stop reading at a NUL.
TEST_F(ClientAnswer, SendStringPassesTextsUnchanged)
{
    svc.script(Reply::json(std::string("not json either\0", 16)));
    auto p = proto();
    KktProtocol::SEND_STRING_INFO raw;
    raw.request = "{\"command\": \"Nothing\" ";  // not JSON: sent as it is
    EXPECT_EQ(p.SendString(raw), 0);
    EXPECT_EQ(raw.answer, std::string("not json either\0", 16));
    EXPECT_EQ(raw.code, 0);
    const auto got = svc.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, raw.request);
}

// An empty request is not refused. The frame is a four-byte length, high byte first, and then the
// body; the body is the single closing NUL, which the length counts, so the length is 1 and the
// frame has 5 bytes.
TEST_F(ClientAnswer, SendStringOfNothingIsALoneNul)
{
    svc.script(Reply::json(R"({"result":614})"));
    auto p = proto();
    KktProtocol::SEND_STRING_INFO raw;
    EXPECT_EQ(p.SendString(raw), 0);  // the service's result is not looked at
    EXPECT_EQ(raw.answer, R"({"result":614})");
    ASSERT_EQ(svc.received().size(), 1u);
    EXPECT_EQ(svc.received()[0].frame, std::string("\x00\x00\x00\x01\x00", 5));
}

// One record goes through an empty answer, a time-out and a closed connection. The old answer
// outlives all three, so a caller must look at the return code before taking the answer for a new
// one.
TEST_F(ClientAnswer, SendStringFailuresKeepTheAnswer)
{
    // The short time-out keeps the silent case from holding up the test run.
    auto p = proto(300);
    KktProtocol::SEND_STRING_INFO raw;
    raw.answer = "kept";
    svc.script(Reply::json(""));
    EXPECT_EQ(p.SendString(raw), morlettlib::kNoAnswer);
    svc.script(Reply::silence());
    EXPECT_EQ(p.SendString(raw), morlettlib::kTimedOut);
    svc.script(Reply::close());
    EXPECT_EQ(p.SendString(raw), morlettlib::kNetworkError);
    EXPECT_EQ(raw.answer, "kept");
}

} // namespace

namespace {

// A command name, the caller's time-out and the wait that must come out of the two.
struct WaitRow {
    const char* command;
    std::int32_t timeoutMs;
    std::int32_t waitMs;
};

// Commands that make a document or move cash are waited for at least as long
// as the service's bound allows them; the caller's longer time-out still
// stands, and every other command keeps the caller's time-out.
TEST(ReplyWait, FiscalCommandsAreNeverGivenUpBeforeTheBound)
{
    // Taken from the client's own constant, so the rows follow when the bound changes. The cast
    // brings the duration's count to the 32-bit type of the rows.
    constexpr std::int32_t kBound = static_cast<std::int32_t>(morlettlib::ClientTimeouts::kFiscalReplyWait.count());
    // The rows cover both sides of the rule. A caller's 1000 is raised to the bound for
    // "OpenShift" but kept for "GetStatus", "OpenCheck" and the empty name, while 0x7FFFFFFF, the
    // largest 32-bit value, already exceeds the bound and is not lowered to it.
    const WaitRow rows[] = {
        {"CloseCheck", 30000, kBound},
        {"closecheck", 30000, kBound},  // the service ignores the letter case
        {"C1_ProcessCheck", 1000, kBound},
        {"C1_ProcessCorrectionCheck", 1000, kBound},
        {"C1_CashInOutcome", 1000, kBound},
        {"OpenShift", 1000, kBound},
        {"C1_ProcessCheck", 0x7FFFFFFF, 0x7FFFFFFF},
        {"GetStatus", 1000, 1000},
        {"OpenCheck", 1000, 1000},
        {"C1_OpenCashDrawer", 1000, 1000},
        {"", 1000, 1000},
    };
    for (const auto& row : rows)
        EXPECT_EQ(morlettlib::replyWaitMs(row.command, row.timeoutMs), row.waitMs) << row.command;
}

} // namespace
