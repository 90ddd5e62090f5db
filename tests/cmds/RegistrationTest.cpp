// "RegisterKKT" and "ReregisterKKT" against a recording register.
#include <gtest/gtest.h>

#include "service/CmdDefaults.h"
#include "tests/cmds/CmdsTestSupport.h"

namespace {

using namespace cmdtest;

// The unnamed namespace keeps this constant local to the file, so the same name can be used by the
// other command tests.
const std::string k612 = R"({"result":612,"description":"Неверный формат поля в пакете"})";

// The fragment has no "reason" and no trailing comma, so a test can append further members
// starting with a comma. "taxSystem" is given twice, the first time with elements of the wrong
// kind.
const char* kFullRequest =
    R"("dateTime":"2026-01-01T10:00:00","cashierInfo":{"cashierName":"Иванов","cashierINN":"1"},)"
    R"("owner":{"name":"ООО","inn":"7700"},)"
    R"("kkt":{"regNum":"0000000001","address":"Москва","location":"Магазин",)"
    R"("mode":{"encryptData":true,"offline":false,"forService":true,"ASBSO":true,"forInternet":true,)"
    R"("automat":true,"forExcisableGoods":true,"forGambling":true,"forLottery":true,"autoMode":true,"automatNum":"123"}},)"
    R"("ofd":{"name":"ОФД","inn":"77","url":"ofd.ru","port":7777},)"
    R"("taxSystem":[0,"1",2.5,5],"taxSystem":[3],"agent":[1,6],"senderEmail":"a@b","siteFNS":"site")";

TEST(RegisterKKT, FillsTheRecordAndRefreshesTheHolder)
{
    Harness h;
    h.open();
    // Stands in for the register's reply; both values must come back in the answer.
    h.reg->fill<NiboRegistrationRecord>("RegisterKKT", [](NiboRegistrationRecord& r) {
        r.fiscalDocNum = 1;
        r.fiscalSign = "777";
    });
    EXPECT_EQ(h.command("RegisterKKT", std::string(kFullRequest) + R"(,"reason":2)"),
              R"({"result":0,"fiscalDocNum":1,"fiscalSign":"777"})");
    const auto& r = h.reg->seen<NiboRegistrationRecord>("RegisterKKT");
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
    EXPECT_EQ(r.dateTime, "2026-01-01T10:00:00");
    EXPECT_EQ(r.cashierName, "Иванов");
    EXPECT_EQ(r.ownerName, "ООО");
    EXPECT_EQ(r.ownerInn, "7700");
    EXPECT_EQ(r.regNum, "0000000001");
    EXPECT_EQ(r.location, "Магазин");
    // Nine flags are true in the request and "offline" alone is false, so a flag read from the
    // wrong member name would show up here or in the next check.
    EXPECT_TRUE(r.encryptData && r.forService && r.ASBSO && r.forInternet && r.automat &&
                r.forExcisableGoods && r.forGambling && r.forLottery && r.autoMode);
    EXPECT_FALSE(r.offline);
    EXPECT_EQ(r.automatNum, "123");
    EXPECT_EQ(r.ofdName, "ОФД");
    EXPECT_EQ(r.ofdUrl, "ofd.ru");
    EXPECT_EQ(r.ofdPort, 7777);
    // The text "1" and the real 2.5 are skipped, and the second array is appended: 0 and 5 from
    // the first, then 3.
    EXPECT_EQ(r.taxSystem, (std::vector<int>{0, 5, 3}));
    EXPECT_EQ(r.agent, (std::vector<int>{1, 6}));
    EXPECT_EQ(r.senderEmail, "a@b");
    EXPECT_EQ(r.siteFNS, "site");
    EXPECT_EQ(r.reason, 0);  // a first registration ignores "reason"
    // The comparison pins the order too: the device information is refreshed after the
    // registration, so that it can pick up the new state.
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"RegisterKKT", "RefreshDeviceInfo"}));
}

// Members of the wrong kind count as not sent: the number 1 is no boolean, true is no text, "443"
// is no port number and a bare 3 is no array. An empty "siteFNS" gets the same default as a
// missing one would, and the sender address is simply left out.
TEST(RegisterKKT, DefaultsAndIgnoredKinds)
{
    Harness h;
    h.open();
    h.command("RegisterKKT",
              R"("siteFNS":"","taxSystem":3,"kkt":{"mode":{"encryptData":1,"automatNum":true}},"ofd":{"port":"443"})");
    const auto& r = h.reg->seen<NiboRegistrationRecord>("RegisterKKT");
    EXPECT_EQ(r.siteFNS, tilvard::kDefaultSiteFNS);
    EXPECT_EQ(r.senderEmail, tilvard::kDefaultSenderEmail);
    EXPECT_TRUE(r.taxSystem.empty());
    EXPECT_FALSE(r.encryptData);
    EXPECT_EQ(r.automatNum, "");
    EXPECT_EQ(r.ofdPort, 0);
}

// The failure is set up for "RegisterKKT" alone, yet "ReregisterKKT" fails with it as well,
// because both commands go through the same register call. After a failure the held device
// information has to stay as it was.
TEST(RegisterKKT, FailureAnswersBareAndDoesNotRefresh)
{
    Harness h;
    h.open();
    h.reg->codes["RegisterKKT"] = -507;
    h.reg->texts["RegisterKKT"] = "Команда не реализована в данной ККТ";
    EXPECT_EQ(h.command("RegisterKKT"),
              R"({"result":-507,"description":"Команда не реализована в данной ККТ"})");
    EXPECT_EQ(h.command("ReregisterKKT", R"("reason":1)"),
              R"({"result":-507,"description":"Команда не реализована в данной ККТ"})");
    EXPECT_EQ(h.reg->refreshCount, 0);
}

// Unlike the refusal cases of the receipt tests, this one names the command too, since
// registration and re-registration share a table and one expected answer.
struct RangeCase {
    const char* command;
    const char* members;
    friend void PrintTo(const RangeCase& c, std::ostream* os)
    {
        *os << c.command << caseLabel(c.members);
    }
};

class RegistrationRefusal : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RegistrationRefusal, Answers612AndSendsNothing)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command(GetParam().command, GetParam().members), k612);
    EXPECT_TRUE(h.reg->calls.empty());
}

// Cut to 16 bits, port 65557 would pass as 21 and reason 65537 as 1; 4294967296 would become 0 in
// 32 bits, and -2147483649 is one below the smallest 32-bit value. The reason "2" is text, so it
// counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationRefusal,
    ::testing::Values(RangeCase{"RegisterKKT", R"("ofd":{"port":65557})"},
                      RangeCase{"RegisterKKT", R"("taxSystem":[4294967296])"},
                      RangeCase{"RegisterKKT", R"("agent":[-2147483649])"},
                      // A re-registration without a reason would be a first one.
                      RangeCase{"ReregisterKKT", ""}, RangeCase{"ReregisterKKT", R"("reason":0)"},
                      RangeCase{"ReregisterKKT", R"("reason":"2")"},
                      RangeCase{"ReregisterKKT", R"("reason":65537)"}));

// The record is looked up under "RegisterKKT", the call shared with a first registration; the
// non-zero reason is what sets the two apart. A successful re-registration refreshes the device
// information once.
TEST(ReregisterKKT, SendsTheReason)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("ReregisterKKT", R"("reason":4)"), R"({"result":0,"fiscalDocNum":0,"fiscalSign":""})");
    EXPECT_EQ(h.reg->seen<NiboRegistrationRecord>("RegisterKKT").reason, 4);
    EXPECT_EQ(h.reg->refreshCount, 1);
}

TEST(DeviceCommands, EveryCommandOfTheListIsBound)
{
    // No session is opened, so the key "none" below cannot match one.
    Harness h;
    // The names are written out by hand, so a newly bound command is covered here once it is added
    // to the list.
    for (const char* name :
         {"OpenCheck", "AddGoods", "CloseCheck", "OpenShift", "CloseShift", "BringMoney", "CloseFN",
          "GetDateTime", "GetStatus", "GetCommonInfo", "GetRegistrationInfo", "CheckMarkingCode",
          "GetMarkingCodeCheckResult", "AbortMarkingCodeChecking", "AcceptMarkingCode",
          "ClearMarkingCodeValidationTable", "OpenBox", "Print", "PrintBarCode", "PrintEgaisSlip",
          "TSPIOTSetChallenge", "TSPIOTCheckChallenge", "TSPIOTSetDKMsg", "TSPIOTGetDKMsg",
          "RepeatPrint", "PrintReport", "PrintText", "PrintFDCopy", "PrintDocFromFN",
          "WithdrawMoney", "ResetCheck", "ReportStatusOfSettlements", "SetDateTime",
          "RejectMarkingCode", "RegisterKKT", "ReregisterKKT"}) {
        EXPECT_NE(h.table.find(name), nullptr) << name;
        // With no session every one of them refuses the key or the request,
        // never as an unknown command.
        const std::string answer =
            h.call(std::string(R"({"command":")") + name + R"(","sessionKey":"none","reason":1,"checkType":0,"taxSystem":0})");
        // OpenCheck and ReregisterKKT check their fields before the session. The request therefore
        // carries a valid reason, check type and tax system; without them those two would answer
        // 602 or 612 instead of 618.
        EXPECT_EQ(answer, R"({"result":618,"description":"Неверный ключ сессии"})") << name;
    }
}

} // namespace
