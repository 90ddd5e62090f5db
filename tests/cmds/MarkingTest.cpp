// Marking-code commands against a recording register.
#include <gtest/gtest.h>

#include "tests/cmds/CmdsTestSupport.h"

namespace {

using namespace cmdtest;

// Checks how marking-code commands turn JSON members into the record given to the register, and
// how the record's outputs become the JSON answer. Each test builds its own Harness and opens a
// session, so nothing carries over between tests. Where the register has to answer something
// special, the test scripts it through fill, codes and texts before sending the command. Answers
// are mostly compared as whole strings, so member order and left-out members count too. k612 is
// the complete answer to a value that cannot be decoded or does not fit its field.
const std::string k612 = R"({"result":612,"description":"Неверный формат поля в пакете"})";

TEST(CheckMarkingCode, FillsTheRecord)
{
    Harness h;
    h.open();
    const std::string code = "0104606068000032215ABC";  // 22 bytes: "==" padding
    // The encoder is independent of the service's decoder. 22 bytes are seven groups of three plus
    // one, which gives the two padding signs asserted next.
    const std::string encoded = pythonBase64(code);
    ASSERT_EQ(encoded.substr(encoded.size() - 2), "==");
    // qty is sent twice, first as a string and then as an integer; the record must hold 10000, so
    // the string is passed over.
    EXPECT_EQ(h.command("CheckMarkingCode",
                        R"("mc":")" + encoded + R"(","plannedStatus":2,"qty":"5","qty":10000,"measureUnit":0,)"
                        R"("processingMode":1,"timeout":3000,"part":{"numerator":1,"denominator":2})"),
              R"({"result":0,"isOfflineMode":false})");
    const auto& r = h.reg->seen<NiboMarkingCodeRecord>("CheckMarkingCode");
    EXPECT_EQ(r.mc, code);
    EXPECT_EQ(r.plannedStatus, 2u);
    EXPECT_EQ(r.qty, 10000u);
    EXPECT_EQ(r.processingMode, 1u);
    EXPECT_EQ(r.timeout, 3000);
    EXPECT_EQ(r.numerator, 1u);
    EXPECT_EQ(r.denominator, 2u);
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
}

// A member of the wrong kind counts as absent and is no error: the string qty leaves 0 and the
// fractional timeout leaves -1. Compare the integers that are out of range, which answer 612.
TEST(CheckMarkingCode, DefaultsAndIgnoredKinds)
{
    Harness h;
    h.open();
    h.command("CheckMarkingCode", R"("qty":"5","timeout":1.5)");
    const auto& r = h.reg->seen<NiboMarkingCodeRecord>("CheckMarkingCode");
    EXPECT_EQ(r.mc, "");
    EXPECT_EQ(r.qty, 0u);
    EXPECT_EQ(r.timeout, -1);
}

TEST(CheckMarkingCode, UndecodableCodeAnswers612WithoutTouchingTheSession)
{
    Harness h;
    h.open();
    // The key is wrong as well, yet the answer is 612 and not 618, so the code is decoded before
    // the session is looked up.
    EXPECT_EQ(h.call(R"({"command":"CheckMarkingCode","sessionKey":"wrong","mc":"AB CD"})"), k612);
    EXPECT_EQ(h.command("CheckMarkingCode", R"("mc":"AB CD")"), k612);
    EXPECT_TRUE(h.reg->calls.empty());
    EXPECT_NE(h.logText().find("cmdCheckMarkingCode() Exception is "), std::string::npos);
}

TEST(CheckMarkingCode, NumbersThatDoNotFitAnswer612)
{
    Harness h;
    h.open();
    // Each value lies just outside its field: 4294967296 is 2^32, 2147483648 is 2^31, and -1 is
    // below an unsigned numerator. The register must not be reached.
    EXPECT_EQ(h.command("CheckMarkingCode", R"("qty":4294967296)"), k612);
    EXPECT_EQ(h.command("CheckMarkingCode", R"("timeout":2147483648)"), k612);
    EXPECT_EQ(h.command("CheckMarkingCode", R"("part":{"numerator":-1})"), k612);
    EXPECT_TRUE(h.reg->calls.empty());
}

// One row: the local check outcome set in the record and the fnCheck object expected for it.
struct FnCheckCase {
    std::uint32_t res;
    bool hasVal;
    std::uint32_t val;
    const char* fnCheck;
    friend void PrintTo(const FnCheckCase& c, std::ostream* os)
    {
        *os << "res" << c.res << (c.hasVal ? "val" : "none");
    }
};

class FnCheckTable : public ::testing::TestWithParam<FnCheckCase> {};

TEST_P(FnCheckTable, Answer)
{
    Harness h;
    h.open();
    const FnCheckCase c = GetParam();
    // The lambda captures the row by value because the register stores it and runs it later,
    // during the command.
    h.reg->fill<NiboMarkingCodeRecord>("CheckMarkingCode", [c](NiboMarkingCodeRecord& r) {
        r.hasCheckLocal = true;
        r.FNCheckRes = c.res;
        r.hasFNCheckVal = c.hasVal;
        r.FNCheckVal = c.val;
        r.MarkCodeType = 5;
        r.isOfflineMode = true;
    });
    EXPECT_EQ(h.command("CheckMarkingCode"), std::string(R"({"result":0,"isOfflineMode":true,"fnCheck":)") +
                                                 c.fnCheck + R"(,"mcInfo":{"mcType":5}})");
}

// Outcome 0 passes the value on if there is one. Outcomes 1 and 3 give checkResult 0 with isValid
// false or true, and 1 ignores its value 9. Outcome 2 answers 4, not the 7 in the record, and only
// when a value is present.
INSTANTIATE_TEST_SUITE_P(
    Cases, FnCheckTable,
    ::testing::Values(FnCheckCase{0, true, 15, R"({"checkResult":15})"},
                      FnCheckCase{0, false, 15, "{}"},
                      FnCheckCase{1, true, 9, R"({"checkResult":0,"isValid":false})"},
                      FnCheckCase{1, false, 9, R"({"checkResult":0,"isValid":false})"},
                      FnCheckCase{3, false, 0, R"({"checkResult":0,"isValid":true})"},
                      FnCheckCase{2, true, 7, R"({"checkResult":4})"},
                      FnCheckCase{2, false, 7, "{}"}));

TEST(CheckMarkingCode, GoodsIdentifierFollowsTheType)
{
    Harness h;
    h.open();
    h.reg->fill<NiboMarkingCodeRecord>("CheckMarkingCode", [](NiboMarkingCodeRecord& r) {
        r.hasCheckLocal = true;
        r.MarkCodeType = 2;
        r.MarkCode = "0104606068000032";
    });
    EXPECT_EQ(h.command("CheckMarkingCode"),
              R"({"result":0,"isOfflineMode":false,"fnCheck":{},"mcInfo":{"mcType":2,"mcGoodsID":"0104606068000032"}})");
    // The fill is still installed, so the record again holds a type and an identifier; the nonzero
    // code must keep them out of the answer.
    h.reg->codes["CheckMarkingCode"] = 3008;
    h.reg->texts["CheckMarkingCode"] = "Нет активного запроса КМ";
    EXPECT_EQ(h.command("CheckMarkingCode"), R"({"result":3008,"description":"Нет активного запроса КМ"})");
}

TEST(GetMarkingCodeCheckResult, RunningCompletedAndFailed)
{
    Harness h;
    h.open();
    // With no fill the record keeps its defaults, which read as a check still running.
    EXPECT_EQ(h.command("GetMarkingCodeCheckResult"), R"({"result":0,"isCompleted":false})");
    h.reg->fill<NiboMarkingResultRecord>("GetMarkingCodeCheckResult", [](NiboMarkingResultRecord& r) {
        r.isCompleted = true;
        r.MarkReqCode = 0;
        r.StatusOISMAnswer = 1;
        r.MarkCheckRes = 15;
        r.MarkReqRes = 2;
    });
    EXPECT_EQ(h.command("GetMarkingCodeCheckResult"),
              R"({"result":0,"isCompleted":true,"onlineCheck":{"result":0,"processingResult":0,)"
              R"("plannedStatusCheckResult":1,"mcCheckResultRaw":15,"mcCheckResult":true}})");
    // Replaces the earlier fill, as fills are keyed by operation name. A nonzero onlineResult
    // reduces onlineCheck to result and description, while the outer result stays 0 because the
    // command itself succeeded.
    h.reg->fill<NiboMarkingResultRecord>("GetMarkingCodeCheckResult", [](NiboMarkingResultRecord& r) {
        r.isCompleted = true;
        r.onlineResult = -217;
        r.onlineDescription = "Канал: нет ответа";
        r.MarkReqRes = 2;
    });
    EXPECT_EQ(h.command("GetMarkingCodeCheckResult"),
              R"({"result":0,"isCompleted":true,"onlineCheck":{"result":-217,"description":"Канал: нет ответа"}})");
}

TEST(MarkingCommands, AcceptAbortRejectClear)
{
    Harness h;
    h.open();
    h.reg->fill<NiboMarkingAcceptRecord>("AcceptMarkingCode",
                                         [](NiboMarkingAcceptRecord& r) { r.MarkCheckRes = 15; });
    EXPECT_EQ(h.command("AcceptMarkingCode"), R"({"result":0,"mcCheckResultRaw":15})");
    EXPECT_EQ(h.command("AbortMarkingCodeChecking"), R"({"result":0})");
    EXPECT_EQ(h.command("RejectMarkingCode"), R"({"result":0})");
    EXPECT_EQ(h.command("ClearMarkingCodeValidationTable"), R"({"result":0})");
    // seen() uses any_cast, which throws on a different type, so this also checks that these
    // operations receive a plain NiboResult.
    for (const char* op : {"AbortMarkingCodeChecking", "RejectMarkingCode",
                           "ClearMarkingCodeValidationTable"})
        EXPECT_EQ(h.reg->seen<NiboResult>(op).sessionId, kDeviceSessionId) << op;
    // The fill above still sets MarkCheckRes, but a failed command must answer without
    // mcCheckResultRaw.
    h.reg->codes["AcceptMarkingCode"] = -507;
    h.reg->texts["AcceptMarkingCode"] = "Команда не реализована в данной ККТ";
    EXPECT_EQ(h.command("AcceptMarkingCode"),
              R"({"result":-507,"description":"Команда не реализована в данной ККТ"})");
}

} // namespace
