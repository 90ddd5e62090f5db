// Printing, cash-drawer and fiscal-document copy commands, and the
// challenge and DK message commands, against a recording register.
#include <gtest/gtest.h>

#include "tests/cmds/CmdsTestSupport.h"

namespace {

using namespace cmdtest;

// Checks what the printing, drawer, challenge and DK message commands hand to the register, and
// how they treat absent, mistyped, repeated and out-of-range members. The parameterised suites
// cover the member rules of Print, PrintText and PrintBarCode; the plain tests take the other
// commands one at a time. A test opens a session, sends the command and then reads the stored
// record through seen(), which holds the latest one for that operation. The rules differ between
// commands, so a default seen in one must not be assumed for another.
const std::string k612 = R"({"result":612,"description":"Неверный формат поля в пакете"})";

// Shared by the Print and PrintText suites: the members sent, then the text and the forcePrint
// number expected in the record.
struct PrintCase {
    const char* members;
    const char* text;
    int force;
    friend void PrintTo(const PrintCase& c, std::ostream* os) { *os << caseLabel(c.members); }
};

class PrintMembers : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintMembers, Record)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("Print", GetParam().members), R"({"result":0})");
    const auto& r = h.reg->seen<NiboPrintElement>("Print");
    EXPECT_EQ(r.text, GetParam().text);
    EXPECT_EQ(r.forcePrint, GetParam().force);
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
}

// An absent, empty or non-string text becomes one space. forcePrint is 0 for false and 3 for true,
// and 1 when it is absent or not a boolean.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintMembers,
    ::testing::Values(PrintCase{"", " ", 1}, PrintCase{R"("string":"")", " ", 1},
                      PrintCase{R"("string":"Строка","forcePrint":false)", "Строка", 0},
                      PrintCase{R"("string":"a","forcePrint":true)", "a", 3},
                      PrintCase{R"("string":5,"forcePrint":1)", " ", 1}));

class PrintTextMembers : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintTextMembers, Record)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("PrintText", GetParam().members), R"({"result":0})");
    const auto& r = h.reg->seen<NiboTextRecord>("PrintText");
    EXPECT_EQ(r.text, GetParam().text);
    EXPECT_EQ(r.forcePrint, GetParam().force);
}

// Unlike Print, an absent text stays empty here, and an absent or non-boolean forcePrint gives 3,
// the same number that true gives for Print.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintTextMembers,
    ::testing::Values(PrintCase{"", "", 3}, PrintCase{R"("text":"x","forcePrint":false)", "x", 0},
                      PrintCase{R"("text":"x","forcePrint":1)", "x", 3}));

struct BarcodeCase {
    const char* members;
    int type;
    friend void PrintTo(const BarcodeCase& c, std::ostream* os) { *os << caseLabel(c.members); }
};

class BarcodeTypes : public ::testing::TestWithParam<BarcodeCase> {};

TEST_P(BarcodeTypes, Mapping)
{
    Harness h;
    h.open();
    // The members come first and a comma follows, so a row must not be empty; that is why the case
    // without a type sends a dummy "x".
    h.command("PrintBarCode", std::string(GetParam().members) + R"(,"value":"4601234567893")");
    const auto& r = h.reg->seen<NiboBarcodeRecord>("PrintBarCode");
    EXPECT_EQ(r.bcType, GetParam().type);
    EXPECT_EQ(r.value, "4601234567893");
}

// Types 1, 3 and 4 pass through; 2, 5, an absent type and a string become 0. With 3 and then 9 the
// first one counts. 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits, so 0 shows
// that it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarcodeTypes,
    ::testing::Values(BarcodeCase{R"("bcType":1)", 1}, BarcodeCase{R"("bcType":2)", 0},
                      BarcodeCase{R"("bcType":3)", 3}, BarcodeCase{R"("bcType":4)", 4},
                      BarcodeCase{R"("bcType":5)", 0}, BarcodeCase{R"("x":0)", 0},
                      BarcodeCase{R"("bcType":"3")", 0}, BarcodeCase{R"("bcType":3,"bcType":9)", 3},
                      BarcodeCase{R"("bcType":4294967297)", 0}));

// The number member has no effect on the four bytes, and the record carries no session identifier
// although the command runs on an open session.
TEST(OpenBox, FixedDrawerPulseAndNoSession)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("OpenBox", R"("number":3)"), R"({"result":0})");
    const auto& r = h.reg->seen<NiboDeviceRecord>("OpenBox");
    EXPECT_EQ(r.bytes, (std::array<std::uint8_t, 4>{0, 50, 1, 1}));
    EXPECT_EQ(r.sessionId, "");
}

TEST(PrintEgaisSlip, Record)
{
    Harness h;
    h.open();
    h.command("PrintEgaisSlip",
              R"("shiftNum":3,"checkNum":4,"inn":"77","kpp":"01","url":"https://egais","sign":"s","scale":2,"dateTime":"x")");
    const auto& r = h.reg->seen<NiboEgaisSlipRecord>("PrintEgaisSlip");
    EXPECT_EQ(r.shiftNum, 3u);
    EXPECT_EQ(r.checkNum, 4u);
    EXPECT_EQ(r.inn, "77");
    EXPECT_EQ(r.kpp, "01");
    EXPECT_EQ(r.url, "https://egais");
    EXPECT_EQ(r.sign, "s");
    // dateTime is sent as "x", yet the record's field must stay empty.
    EXPECT_EQ(r.dateTime, "");
    // The first slip is already in the call list; without clearing it the emptiness check below
    // would fail. 4294967296 is 2^32, one too many for the unsigned shift number.
    h.reg->calls.clear();
    EXPECT_EQ(h.command("PrintEgaisSlip", R"("shiftNum":4294967296)"), k612);
    EXPECT_TRUE(h.reg->calls.empty());
}

TEST(PrintReport, CodeAndFormat)
{
    Harness h;
    h.open();
    h.command("PrintReport");
    EXPECT_EQ(h.reg->seen<NiboReportRecord>("PrintReport").reportCode, 1);
    // The fake register starts this field at 0xFFFF, so 0 proves that the command really passed a
    // format.
    EXPECT_EQ(h.reg->reportFormat, 0);
    // The last of two report codes counts, the opposite of bcType in PrintBarCode.
    h.command("PrintReport", R"("reportCode":2,"reportCode":3)");
    EXPECT_EQ(h.reg->seen<NiboReportRecord>("PrintReport").reportCode, 3);
    h.command("PrintReport", R"("reportCode":"2")");
    EXPECT_EQ(h.reg->seen<NiboReportRecord>("PrintReport").reportCode, 1);
    // One below the smallest 32-bit signed integer. A number that does not fit is refused, whereas
    // the string above falls back to 1.
    EXPECT_EQ(h.command("PrintReport", R"("reportCode":-2147483649)"), k612);
}

TEST(PrintFDCopy, BothNamesGiveTheSameAnswer)
{
    Harness h;
    h.open();
    // The code and text are scripted for PrintFDCopy only, so equal answers show that
    // PrintDocFromFN ends in the same register operation.
    h.reg->codes["PrintFDCopy"] = 2;
    h.reg->texts["PrintFDCopy"] = "Документ не найден";
    const std::string a = h.command("PrintFDCopy", R"("fiscalDocNum":12)");
    EXPECT_EQ(h.reg->seen<NiboFdCopyRecord>("PrintFDCopy").fiscalDocNum, 12u);
    const std::string b = h.command("PrintDocFromFN", R"("fiscalDocNum":12)");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, R"({"result":2,"description":"Документ не найден"})");
    // Null, a string and an absent member give document number 0 and still reach the register; a
    // negative number is refused below. The 12 stored earlier makes sure that 0 comes from a new
    // record.
    for (const char* members : {R"("fiscalDocNum":null)", R"("fiscalDocNum":"12")", ""}) {
        h.command("PrintFDCopy", members);
        EXPECT_EQ(h.reg->seen<NiboFdCopyRecord>("PrintFDCopy").fiscalDocNum, 0u) << members;
    }
    EXPECT_EQ(h.command("PrintFDCopy", R"("fiscalDocNum":-1)"), k612);
}

// The record carries no session identifier, but the key in the request is still checked: a wrong
// one answers 618.
TEST(RepeatPrint, LeavesTheSessionOut)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("RepeatPrint"), R"({"result":0})");
    EXPECT_EQ(h.reg->seen<NiboResult>("RepeatPrint").sessionId, "");
    EXPECT_EQ(h.call(R"({"command":"RepeatPrint","sessionKey":"x"})"),
              R"({"result":618,"description":"Неверный ключ сессии"})");
}

TEST(Challenge, ValuesPassByteForByte)
{
    Harness h;
    h.open();
    // The value holds Cyrillic letters and a quote: the letters must come out unescaped, the quote
    // with a backslash.
    h.reg->fill<NiboChallengeRecord>("TSPIOTSetChallenge",
                                     [](NiboChallengeRecord& r) { r.valueReceived = "ЗНАЧ\"1"; });
    EXPECT_EQ(h.command("TSPIOTSetChallenge", R"("rsp_get_chlg_val":"Вызов")"),
              R"({"result":0,"req_chk_chlg_val":"ЗНАЧ\"1"})");
    EXPECT_EQ(h.reg->seen<NiboChallengeRecord>("TSPIOTSetChallenge").valueSent, "Вызов");
    EXPECT_EQ(h.reg->seen<NiboChallengeRecord>("TSPIOTSetChallenge").sessionId, kDeviceSessionId);
    h.command("TSPIOTSetChallenge", R"("rsp_get_chlg_val":12)");
    EXPECT_EQ(h.reg->seen<NiboChallengeRecord>("TSPIOTSetChallenge").valueSent, "");

    // The last duplicate counts, and an output the register left empty still appears in the answer
    // as an empty string.
    EXPECT_EQ(h.command("TSPIOTCheckChallenge", R"("rsp_chk_chlg_val":"a","rsp_chk_chlg_val":"b")"),
              R"({"result":0,"x_fn_sid":""})");
    EXPECT_EQ(h.reg->seen<NiboChallengeRecord>("TSPIOTCheckChallenge").valueSent, "b");

    // The record's fields are positional and their meaning depends on the command. Here dk_msg1
    // goes in as first and hash as third, and fourth comes back as dk_ctrl.
    h.reg->fill<NiboDkMsgRecord>("TSPIOTSetDKMsg", [](NiboDkMsgRecord& r) { r.fourth = "ctrl"; });
    EXPECT_EQ(h.command("TSPIOTSetDKMsg", R"("dk_msg1":"m","hash":"h")"),
              R"({"result":0,"dk_ctrl":"ctrl"})");
    EXPECT_EQ(h.reg->seen<NiboDkMsgRecord>("TSPIOTSetDKMsg").first, "m");
    EXPECT_EQ(h.reg->seen<NiboDkMsgRecord>("TSPIOTSetDKMsg").third, "h");

    // In this direction dk_ctrl goes in as first, while second returns as dk_msg1 and fourth as
    // hash.
    h.reg->fill<NiboDkMsgRecord>("TSPIOTGetDKMsg", [](NiboDkMsgRecord& r) {
        r.second = "m1";
        r.fourth = "h";
    });
    EXPECT_EQ(h.command("TSPIOTGetDKMsg", R"("dk_ctrl":"c")"),
              R"({"result":0,"dk_msg1":"m1","rand_ar":"","hash":"h"})");
    EXPECT_EQ(h.reg->seen<NiboDkMsgRecord>("TSPIOTGetDKMsg").first, "c");
    // No text is scripted for this code, so the description is built from the number itself.
    h.reg->codes["TSPIOTGetDKMsg"] = -507;
    EXPECT_EQ(h.command("TSPIOTGetDKMsg"), R"({"result":-507,"description":"Ошибка -507"})");
}

} // namespace
