// Shift, cash, fiscal-drive and clock commands against a recording register.
#include <gtest/gtest.h>

#include "tests/cmds/CmdsTestSupport.h"

namespace {

using namespace cmdtest;

// Whole answers are compared, so a changed description or member order fails the tests that use
// these constants.
const std::string k612 = R"({"result":612,"description":"Неверный формат поля в пакете"})";
const std::string k618 = R"({"result":618,"description":"Неверный ключ сессии"})";

TEST(OpenShift, FillsTheRecordAndAnswersTheDocument)
{
    Harness h;
    h.open();
    h.reg->fill<NiboShiftRecord>("OpenShift", [](NiboShiftRecord& r) {
        r.shiftNum = 5;
        r.fiscalDocNum = 17;
        r.fiscalSign = "123";
        r.dateTime = "2026-01-01T10:00:00";
    });
    // Member names are case-sensitive: "PrintDoc":true at the end must not override
    // "printDoc":false, and the record is expected to hold false.
    EXPECT_EQ(h.command("OpenShift",
                        R"("cashierInfo":{"cashierName":"Иванов","cashierINN":"77"},"printDoc":false,)"
                        R"("address":"a","location":"l","addAttrName":"n","addAttrVal":"v","PrintDoc":true)"),
              R"({"result":0,"shiftNum":5,"fiscalDocNum":17,"fiscalSign":"123","dateTime":"2026-01-01T10:00:00"})");
    const auto& r = h.reg->seen<NiboShiftRecord>("OpenShift");
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
    EXPECT_FALSE(r.printDoc);
    EXPECT_EQ(r.cashierName, "Иванов");
    EXPECT_EQ(r.cashierINN, "77");
    EXPECT_EQ(r.address, "a");
    EXPECT_EQ(r.location, "l");
    EXPECT_EQ(r.addAttrName, "n");
    EXPECT_EQ(r.addAttrVal, "v");
}

// A member of the wrong kind is passed over without a refusal, and the field keeps its default.
// The number 0 is not taken for false, so `printDoc` stays true; a cashier given as text, or a
// name given as a number, leaves the name empty.
TEST(OpenShift, MembersOfAnotherKindAreIgnored)
{
    Harness h;
    h.open();
    h.command("OpenShift", R"("printDoc":0,"cashierInfo":"Иванов")");
    EXPECT_TRUE(h.reg->seen<NiboShiftRecord>("OpenShift").printDoc);
    EXPECT_EQ(h.reg->seen<NiboShiftRecord>("OpenShift").cashierName, "");
    h.command("OpenShift", R"("cashierInfo":{"cashierName":5})");
    EXPECT_EQ(h.reg->seen<NiboShiftRecord>("OpenShift").cashierName, "");
}

// An empty date is left out of the answer, while the zero numbers and the empty fiscal sign stay
// in. A failure drops these too and carries just the code and its text.
TEST(CloseShift, AnswersWithoutDateTimeWhenNoneAndFailsBare)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("CloseShift"), R"({"result":0,"shiftNum":0,"fiscalDocNum":0,"fiscalSign":""})");
    h.reg->codes["CloseShift"] = -217;
    h.reg->texts["CloseShift"] = "Канал: нет ответа";
    EXPECT_EQ(h.command("CloseShift"), R"({"result":-217,"description":"Канал: нет ответа"})");
}

// `cash` and `cashier` are the values expected in the record, not in the answer.
struct CashCase {
    const char* members;
    std::int64_t cash;
    const char* cashier;
    friend void PrintTo(const CashCase& c, std::ostream* os) { *os << caseLabel(c.members); }
};

class CashMembers : public ::testing::TestWithParam<CashCase> {};

// One table serves both commands, so a difference in how they read the request fails here. The
// harness is built inside the loop to keep calls and records of the first command out of the
// second.
TEST_P(CashMembers, BringAndWithdrawReadTheSame)
{
    for (const char* op : {"BringMoney", "WithdrawMoney"}) {
        Harness h;
        h.open();
        h.command(op, GetParam().members);
        const auto& r = h.reg->seen<NiboCashRecord>(op);
        EXPECT_EQ(r.cash, GetParam().cash) << op;
        EXPECT_EQ(r.cashierName, GetParam().cashier) << op;
        // The expectation is the same for the case that sends "cashierINN":"77": the cash commands
        // do not pass that number on.
        EXPECT_EQ(r.cashierINN, "") << op;
        EXPECT_EQ(r.sessionId, kDeviceSessionId);
    }
}

// The cashier's name falls back to a single blank, not to an empty text, even when "" was sent or
// just the INN. Amounts must be integers: 150.5 and "1050" leave 0 without a refusal, while -3
// goes through as it is. Of a repeated "cash" the last one counts, so 1 followed by 2 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CashMembers,
    ::testing::Values(CashCase{"", 0, " "}, CashCase{R"("cash":15050)", 15050, " "},
                      CashCase{R"("cash":150.5)", 0, " "}, CashCase{R"("cash":"1050")", 0, " "},
                      CashCase{R"("cash":-3)", -3, " "},
                      CashCase{R"("cashierInfo":{"cashierName":""})", 0, " "},
                      CashCase{R"("cashierInfo":{"cashierINN":"77"})", 0, " "},
                      CashCase{R"("cashierInfo":{"cashierName":"Петров"},"cash":1,"cash":2)", 2,
                               "Петров"}));

// Unlike the shift commands, these two answer a description on success as well, even when it is
// empty.
TEST(BringMoney, AnswersDescriptionAlwaysAndRefusesHugeSums)
{
    Harness h;
    h.open();
    h.reg->texts["BringMoney"] = "Успешное выполнение команды";
    EXPECT_EQ(h.command("BringMoney", R"("cash":100)"),
              R"({"result":0,"description":"Успешное выполнение команды"})");
    h.reg->texts.clear();
    EXPECT_EQ(h.command("WithdrawMoney", R"("cash":100)"), R"({"result":0,"description":""})");
    EXPECT_TRUE(h.reg->called("BringMoney"));  // a deposit
    // The earlier calls succeeded and were recorded. They are cleared so that the empty list below
    // speaks for the two refusals alone.
    h.reg->calls.clear();
    EXPECT_EQ(h.command("BringMoney", R"("cash":9223372036854775808)"), k612);
    EXPECT_EQ(h.command("WithdrawMoney", R"("cash":18446744073709551615)"), k612);
    EXPECT_TRUE(h.reg->calls.empty());
    EXPECT_EQ(h.call(R"({"command":"BringMoney","sessionKey":"x"})"), k618);
    EXPECT_EQ(h.call(R"({"command":"WithdrawMoney","sessionKey":"x"})"), k618);
}

TEST(CloseFN, LeavesTheSessionOutAndAnswersTheReport)
{
    Harness h;
    h.open();
    h.reg->fill<NiboFnReportRecord>("CloseFN", [](NiboFnReportRecord& r) {
        r.fnNum = "9999";
        r.fiscalDocNum = 40;
        r.fiscalSign = "77";
    });
    EXPECT_EQ(h.command("CloseFN", R"("cashierInfo":{"cashierName":"И","cashierINN":"1"},"address":"a")"),
              R"({"result":0,"fnNum":"9999","fiscalDocNum":40,"fiscalSign":"77"})");
    const auto& r = h.reg->seen<NiboFnReportRecord>("CloseFN");
    // The other records in these tests carry the device session; this one is expected to go out
    // with the field empty.
    EXPECT_EQ(r.sessionId, "");
    EXPECT_EQ(r.cashierName, "И");
    EXPECT_EQ(r.cashierINN, "1");
    // The request does send an address, but CloseFN does not carry it over into the record.
    EXPECT_EQ(r.address, "");
}

// The fiscal members appear once the report has set them; an untouched record answers the bare
// result. CloseFN uses the same record type, but here the session, the address fields and
// `printDoc` are filled, with printing on when the member is missing.
TEST(ReportStatusOfSettlements, AnswersWhatTheReportGave)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("ReportStatusOfSettlements"), R"({"result":0})");
    EXPECT_TRUE(h.reg->seen<NiboFnReportRecord>("ReportStatusOfSettlements").printDoc);
    h.reg->fill<NiboFnReportRecord>("ReportStatusOfSettlements", [](NiboFnReportRecord& r) {
        r.fiscalDocNum = 8;
        r.fiscalSign = "55";
    });
    EXPECT_EQ(h.command("ReportStatusOfSettlements",
                        R"("printDoc":false,"cashierInfo":{"cashierName":"n","cashierINN":"i"},"address":"a","location":"l","addAttrName":"x","addAttrVal":"y")"),
              R"({"result":0,"fiscalDocNum":8,"fiscalSign":"55"})");
    const auto& r = h.reg->seen<NiboFnReportRecord>("ReportStatusOfSettlements");
    EXPECT_FALSE(r.printDoc);
    EXPECT_EQ(r.cashierINN, "i");
    EXPECT_EQ(r.location, "l");
    EXPECT_EQ(r.addAttrVal, "y");
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
}

// The steps build on each other: the code set for "GetDateTime" stays in force, which is harmless
// because codes are kept by command name and "SetDateTime" has its own entry.
TEST(Clock, GetAndSetDateTime)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("GetDateTime"), R"({"result":0,"dateTime":"2026-03-01T12:00:00"})");
    EXPECT_EQ(h.reg->seen<ResetCheckResult>("GetDateTime").sessionId, kDeviceSessionId);
    // This is the time the register reports, kept as text, and not `h.clock`, which drives the age
    // of sessions. When it is empty, "dateTime" is left out of the answer.
    h.reg->clock.clear();
    EXPECT_EQ(h.command("GetDateTime"), R"({"result":0})");
    h.reg->codes["GetDateTime"] = -202;
    EXPECT_EQ(h.command("GetDateTime"), R"({"result":-202,"description":"Ошибка -202"})");

    EXPECT_EQ(h.command("SetDateTime", R"("dateTime":"2026-03-02T08:00:00")"), R"({"result":0})");
    EXPECT_EQ(h.reg->setDateTime, "2026-03-02T08:00:00");
    // A date that is not text is not refused: the register is called with an empty one. The value
    // left by the previous call makes this visible, since it would still be there if no call had
    // been made.
    h.command("SetDateTime", R"("dateTime":5)");
    EXPECT_EQ(h.reg->setDateTime, "");
    h.reg->codes["SetDateTime"] = -202;
    h.reg->texts["SetDateTime"] = "Ошибка разбора даты/времени";
    EXPECT_EQ(h.command("SetDateTime"), R"({"result":-202,"description":"Ошибка разбора даты/времени"})");
}

TEST(ResetCheck, CancelsThroughTheServiceLayer)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("ResetCheck"), R"({"result":0})");
    // Cancelling a check reports through the same record type as reading the clock, so the session
    // is checked through `ResetCheckResult` here as well.
    EXPECT_EQ(h.reg->seen<ResetCheckResult>("ResetCheck").sessionId, kDeviceSessionId);
    // The opened session stays valid, so the second answer comes from the port check and not from
    // the key.
    h.reg->portValid = false;
    EXPECT_EQ(h.command("ResetCheck"), R"({"result":3001,"description":"Ошибка доступа к порту"})");
}

} // namespace
