// The frame every C1_ command shares, through the four commands without XML
// input: session and port checks, record heads, answer members only on
// success.
#include <gtest/gtest.h>

#include "tests/c1xml/C1TestSupport.h"

namespace {

using c1test::Harness;
using c1test::has;
using c1test::intMember;
using c1test::member;

// This is a character pointer, so uses that join it with a literal wrap it in std::string first;
// adding two pointers would not compile.
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The parameter is a command name. Both tests below run for each name in the list, which holds all
// commands to the same order of checks.
class WrongSession : public ::testing::TestWithParam<const char*> {};

TEST_P(WrongSession, Answers618WithoutTouchingTheRegister)
{
    Harness h;
    // A session is open, so the refusals below are about the key that was sent and not about a
    // missing session.
    h.open();
    const std::string name = GetParam();
    // The keys are raw JSON text with their own quotes where needed, so null and a number can be
    // sent as well as a string.
    for (const std::string key : {"null", "12", "\"00000000000000000000000000000000\""}) {
        const std::string answer =
            h.call(R"({"command":")" + name + R"(","sessionKey":)" + key + "}");
        EXPECT_EQ(answer, R"({"result":618,"description":"Неверный ключ сессии"})") << key;
    }
    // Commands that begin with ResetCheck must not get that far either, so the session check has
    // to come before any register call.
    EXPECT_TRUE(h.reg->calls.empty());
}

// The key is valid here, so the session check passes and the port check decides. Commands that
// need a package are sent without one and still answer 3001, not 612, so the port is checked
// before the input is read.
TEST_P(WrongSession, Answers3001WhenThePortIsGone)
{
    Harness h;
    h.open();
    // The port goes away after open(), as when a device is unplugged during a live session.
    h.reg->portValid = false;
    EXPECT_EQ(h.call(R"({"command":")" + std::string(GetParam()) + R"(","sessionKey":")" +
                     h.sessionKey + R"("})"),
              R"({"result":3001,"description":"Ошибка доступа к порту"})");
    EXPECT_TRUE(h.reg->calls.empty());
}

// A new C1_ command has to be added to this list by hand to get its session and port checks
// tested.
INSTANTIATE_TEST_SUITE_P(
    AllFourteen, WrongSession,
    ::testing::Values("C1_DeviceTest", "C1_GetCurrentStatus", "C1_GetLineLength",
                      "C1_OpenCashDrawer", "C1_OpenShift", "C1_CloseShift", "C1_CashInOutcome",
                      "C1_PrintXReport", "C1_ReportCurrentStatusOfSettlements", "C1_GetDataKKT",
                      "C1_OperationFN", "C1_PrintTextDocument", "C1_ProcessCheck",
                      "C1_ProcessCorrectionCheck"));

TEST(Frame, SessionKeyAsNumberAnswers618EvenWhenItsTextIsALiveKey)
{
    Harness h;
    h.open();
    // A key of digits only cannot come as a number anyway; a string member
    // after a number counts, a number after a string does not replace it.
    const std::string a = h.call(R"({"command":"C1_GetLineLength","sessionKey":")" +
                                 h.sessionKey + R"(","sessionKey":5})");
    // The number 5 after the live key is ignored, so the command runs with the key it already had.
    EXPECT_EQ(c1test::intMember(c1test::parse(a), "result"), 0);
    const std::string b = h.call(R"({"command":"C1_GetLineLength","sessionKey":")" +
                                 h.sessionKey + R"(","sessionKey":"other"})");
    // A second string does replace the first: "other" comes last, counts as the key, and is
    // refused.
    EXPECT_EQ(b, R"({"result":618,"description":"Неверный ключ сессии"})");
}

// The name is sent in lower case, yet the answer member keeps its own spelling, LineLength.
TEST(Frame, CommandNamesMatchWithoutRegardToCase)
{
    Harness h;
    h.open();
    h.reg->fillLineLength = [](lumo::trexch::C1LineLengthRecord& r) { r.LineLength = 48; };
    EXPECT_EQ(h.call(R"({"command":"c1_getlinelength","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":0,"LineLength":48})");
}

// DemoModeIsActivated is sent even though it is empty. A caller can expect both members on every
// success.
TEST(DeviceTest, AnswersTheDescriptionAndAnEmptyDemoFlag)
{
    Harness h;
    h.open();
    h.reg->fillDeviceTest = [](lumo::trexch::C1DeviceTestRecord& r) {
        r.DeviceDescription = "ФР-Тест-Ф 0123456789 307";
    };
    EXPECT_EQ(h.call(R"({"command":"C1_DeviceTest","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":0,"DeviceDescription":"ФР-Тест-Ф 0123456789 307","DemoModeIsActivated":""})");
    // The device test belongs to no session of the register.
    ASSERT_TRUE(h.reg->deviceTest);
    EXPECT_EQ(h.reg->deviceTest->sessionId, "");
    EXPECT_TRUE(h.reg->deviceTest->printDoc);
}

// A length of 48 is prepared along with error 16, and the answer must still leave LineLength out.
TEST(LineLength, FailureAnswersOnlyResultAndDescription)
{
    Harness h;
    h.open();
    h.reg->codes["c1_GetLineLength"] = 16;
    h.reg->texts["c1_GetLineLength"] = "Нет бумаги";
    h.reg->fillLineLength = [](lumo::trexch::C1LineLengthRecord& r) { r.LineLength = 48; };
    EXPECT_EQ(h.call(R"({"command":"C1_GetLineLength","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":16,"description":"Нет бумаги"})");
}

// Without a text from the register the description is built from the code, so 55 gives "Ошибка 55"
// and the caller does not get an empty message.
TEST(LineLength, FailureWithoutTextReadsErrorAndTheCode)
{
    Harness h;
    h.open();
    h.reg->codes["c1_GetLineLength"] = 55;
    EXPECT_EQ(h.call(R"({"command":"C1_GetLineLength","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":55,"description":"Ошибка 55"})");
}

// The three counters are plain JSON numbers, while the data on the backlog travels as base64 XML
// in StatusParameters.
TEST(CurrentStatus, AnswersNumbersAndStatusParameters)
{
    Harness h;
    h.open();
    h.reg->fillStatus = [](lumo::trexch::C1StatusRecord& r) {
        r.CheckNumber = 7;
        r.SessionNumber = 3;
        r.SessionState = 2;
        r.BacklogDocumentsCounter = 2;
        r.BacklogDocumentFirstNumber = 41;
        r.BacklogDocumentFirstDateTime = "2026-12-17T10:11:12";
    };
    const std::string xml = std::string(kDecl) +
                            "<StatusParameters><Parameters BacklogDocumentsCounter=\"2\" "
                            "BacklogDocumentFirstNumber=\"41\" "
                            "BacklogDocumentFirstDateTime=\"2026-12-17T10:11:12\"/>"
                            "</StatusParameters>";
    EXPECT_EQ(h.call(R"({"command":"C1_GetCurrentStatus","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":0,"CheckNumber":7,"SessionNumber":3,"SessionState":2,"StatusParameters":")" +
                  c1test::pythonBase64(xml) + "\"}");
    EXPECT_TRUE(c1test::xmllintAccepts(xml));
    ASSERT_TRUE(h.reg->status);
    // Unlike C1_DeviceTest, this command passes the device session on to the register.
    EXPECT_EQ(h.reg->status->sessionId, c1test::kDeviceSessionId);
}

// No callback is set, so the record keeps its initial values. The numbers appear as "0" and the
// date as an empty attribute; the Parameters element is not dropped.
TEST(CurrentStatus, NoUnsentDocumentsAreZeros)
{
    Harness h;
    h.open();
    const json::Value a = h.command("C1_GetCurrentStatus");
    const std::string xml = c1test::pythonBase64Decode(member(a, "StatusParameters"));
    EXPECT_EQ(xml, std::string(kDecl) +
                       "<StatusParameters><Parameters BacklogDocumentsCounter=\"0\" "
                       "BacklogDocumentFirstNumber=\"0\" BacklogDocumentFirstDateTime=\"\"/>"
                       "</StatusParameters>");
}

// The refusal is passed on after a single call, without a retry.
TEST(CashDrawer, CarriesTheRegistersRefusal)
{
    Harness h;
    h.open();
    h.reg->codes["c1_OpenCashDrawer"] = -507;
    h.reg->texts["c1_OpenCashDrawer"] = "Команда не реализована в данной ККТ";
    EXPECT_EQ(h.call(R"({"command":"C1_OpenCashDrawer","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":-507,"description":"Команда не реализована в данной ККТ"})");
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"c1_OpenCashDrawer"});
}

// A command with no output sends no description on success, so a description appears only together
// with an error.
TEST(CashDrawer, SuccessAnswersResultOnly)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.call(R"({"command":"C1_OpenCashDrawer","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":0})");
}

// The holder answers -501 without touching the record: the record's 0 must
// not turn that into a success.
TEST(Frame, RefusalWithAnUntouchedRecordIsAFailure)
{
    Harness h;
    // The flag is set before open(), so the session already starts in this mode.
    h.reg->noC1Mode = true;
    h.open();
    EXPECT_EQ(h.call(R"({"command":"C1_GetLineLength","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":-501,"description":"Неподдерживаемый тип протокола"})");
    // The package is complete and readable, so the answer cannot be the 612 of a parse error. The
    // -501 has to come from the refusal itself.
    const json::Value a = h.command("C1_ProcessCheck", R"("CheckPackage":")" +
                                                           c1test::pythonBase64(
                                                               R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0"/><Positions><TextString Text="t"/></Positions></CheckPackage>)") +
                                                           "\"");
    EXPECT_EQ(intMember(a, "result"), -501);
    // The record still holds its initial numbers, and these must not be passed off as those of a
    // registered receipt.
    EXPECT_FALSE(has(a, "CheckNumber"));
}

TEST(Frame, ExceptionOfACommandWithoutXmlReachesTheDispatcher)
{
    Harness h;
    h.open();
    // throwIn names the register method that throws, so the exception starts below the command.
    h.reg->throwIn = "c1_GetLineLength";
    const json::Value a = h.command("C1_GetLineLength");
    // 614 is the dispatcher's answer. A throwing c1_ProcessCheck gives 612 instead, because that
    // command handles its exceptions itself.
    EXPECT_EQ(intMember(a, "result"), 614);
    EXPECT_FALSE(has(a, "LineLength"));
}

} // namespace
