// C1_OpenShift, C1_CloseShift, C1_CashInOutcome, C1_PrintXReport and
// C1_ReportCurrentStatusOfSettlements.
#include <gtest/gtest.h>

#include "tests/c1xml/C1TestSupport.h"

namespace {

using c1test::Harness;
using c1test::has;
using c1test::intMember;
using c1test::member;
using c1test::pythonBase64;
using namespace lumo::trexch;

// Expected answers are compared after base64 encoding of the whole text, so this prefix must match
// to the byte: the declaration, one line feed, and then the root element with no indentation.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Gives one JSON member without braces or commas, ready to be placed among a request's other
// members. The attributes go into the XML as they are, so a caller writes "&" as "&amp;" itself.
// Base64 text needs no JSON escaping, which is why plain concatenation is enough.
std::string input(const std::string& attributes)
{
    return R"("InputParameters":")" +
           pythonBase64("<InputParameters><Parameters " + attributes + "/></InputParameters>") +
           "\"";
}

// Used for both record types: as the open-shift callback, and for the shift result, whose record
// type is accepted where this reference is expected. The session number 5 and document number 12
// differ, so an answer that swapped the two would fail the comparison.
void fillShift(C1ShiftRecord& r)
{
    r.MemoryOverflowFN = true;
    r.SessionNumber = 5;
    r.DocumentNumber = 12;
}

TEST(OpenShift, EmptyInputOpensWithAnEmptyCashierAfterAReset)
{
    Harness h;
    h.open();
    h.reg->fillOpenShift = fillShift;
    const std::string xml = kDecl +
                            "<OutputParameters><Parameters UrgentReplacementFN=\"false\" "
                            "MemoryOverflowFN=\"true\" ResourcesExhaustionFN=\"false\" "
                            "OFDtimeout=\"false\"/></OutputParameters>";
    // The answer is compared as text, not as parsed JSON, which also fixes the order of its
    // members: result, OutputParameters, SessionNumber, DocumentNumber.
    EXPECT_EQ(h.call(R"({"command":"C1_OpenShift","sessionKey":")" + h.sessionKey +
                     R"(","InputParameters":""})"),
              R"({"result":0,"OutputParameters":")" + pythonBase64(xml) +
                  R"(","SessionNumber":5,"DocumentNumber":12})");
    EXPECT_TRUE(c1test::xmllintAccepts(xml));
    // Comparing the whole list proves the order, the reset check before the operation, and also
    // that neither call is repeated.
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"ResetCheck", "c1_OpenShift"}));
    EXPECT_EQ(h.reg->resetSessionIds, std::vector<std::string>{c1test::kDeviceSessionId});
    // A fatal assertion, because the lines below dereference the record, which is empty if the
    // operation was not reached.
    ASSERT_TRUE(h.reg->openShift);
    EXPECT_EQ(h.reg->openShift->CashierName, "");
    EXPECT_EQ(h.reg->openShift->sessionId, c1test::kDeviceSessionId);
}

TEST(OpenShift, ReadsTheCashierUnchanged)
{
    Harness h;
    h.open();
    // The entity must arrive as a plain "&", while the blanks at both ends of the name must
    // survive: the cashier is not trimmed.
    h.command("C1_OpenShift", input(R"(CashierName=" Иванов &amp; Ко " CashierVATIN="500100732259")"));
    ASSERT_TRUE(h.reg->openShift);
    EXPECT_EQ(h.reg->openShift->CashierName, " Иванов & Ко ");
    EXPECT_EQ(h.reg->openShift->CashierVATIN, "500100732259");
}

TEST(OpenShift, PaddedBase64ReadsAsTheXmlAlone)
{
    Harness h;
    h.open();
    // 61 bytes: the base64 ends in "=", which decodes to a NUL byte.
    const std::string xml = R"(<InputParameters><Parameters CashierName="A"/></InputParameters>)";
    const std::string b64 = pythonBase64(xml);
    ASSERT_NE(b64.back(), 'A');
    ASSERT_EQ(b64.back(), '=');
    EXPECT_EQ(intMember(h.command("C1_OpenShift", R"("InputParameters":")" + b64 + "\""), "result"), 0);
    EXPECT_EQ(h.reg->openShift->CashierName, "A");
}

TEST(OpenShift, BadBase64StillResetsThenAnswers612AndLogsTheRawText)
{
    Harness h;
    h.open();
    const std::string b64 = pythonBase64(R"(<InputParameters><Parameters/></InputParameters>)");
    // In this C++ string the inserted text is a backslash and an "n", a JSON escape. The request
    // therefore stays valid JSON, and the line feed appears only once the member has been read, so
    // it is the base64 decoding that fails. For the same reason the log below is searched for a
    // real line feed.
    const std::string broken = b64.substr(0, 8) + "\\n" + b64.substr(8);
    const std::string answer = h.call(R"({"command":"C1_OpenShift","sessionKey":")" + h.sessionKey +
                                      R"(","InputParameters":")" + broken + "\"}");
    EXPECT_EQ(answer, R"({"result":612,"description":"Неверный формат поля в пакете"})");
    // The reset check runs before the input is decoded, so it is recorded although the operation
    // itself is never called.
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"ResetCheck"});
    const std::string log = h.logText();
    EXPECT_NE(log.find("cmd1cOpenShift() Exception on decode64 with param =  " + b64.substr(0, 8) +
                       "\n" + b64.substr(8)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("cmd1cOpenShift() Exception is "), std::string::npos) << log;
}

TEST(CloseShift, TextThatIsNotXmlAnswers612AndLogsTheDecodedText)
{
    Harness h;
    h.open();
    // Here the base64 is valid and only the XML reading fails. The log line therefore carries the
    // decoded text, where the broken base64 of the open-shift test is logged undecoded.
    const json::Value a = h.command("C1_CloseShift", R"("InputParameters":")" +
                                                         pythonBase64("hello <world") + "\"");
    EXPECT_EQ(intMember(a, "result"), 612);
    EXPECT_EQ(member(a, "description"), "Неверный формат поля в пакете");
    EXPECT_FALSE(has(a, "OutputParameters"));
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"ResetCheck"});
    EXPECT_NE(h.logText().find("cmd1cCloseShift() Exception on decode64 with param =  hello <world"),
              std::string::npos)
        << h.logText();
}

TEST(CloseShift, WithoutTheAttributeTheCashierIsOneBlank)
{
    Harness h;
    h.open();
    // The flags not set here, UrgentReplacementFN and ResourcesExhaustionFN, are expected as false
    // in the answer. The two FN and OFD flags that are true sit at different places in the XML, so
    // mixed-up flags would show.
    h.reg->fillShiftResult = [](C1ShiftResultRecord& r) {
        fillShift(r);
        r.NumberOfChecks = 10;
        r.NumberOfDocuments = 14;
        r.BacklogDocumentsCounter = 1;
        r.BacklogDocumentFirstNumber = 13;
        r.BacklogDocumentFirstDateTime = "2026-12-17T09:00:00";
        r.OFDtimeout = true;
    };
    const std::string xml =
        kDecl +
        "<OutputParameters><Parameters NumberOfChecks=\"10\" NumberOfDocuments=\"14\" "
        "BacklogDocumentsCounter=\"1\" BacklogDocumentFirstNumber=\"13\" "
        "BacklogDocumentFirstDateTime=\"2026-12-17T09:00:00\" UrgentReplacementFN=\"false\" "
        "MemoryOverflowFN=\"true\" ResourcesExhaustionFN=\"false\" OFDtimeout=\"true\"/>"
        "</OutputParameters>";
    EXPECT_EQ(h.call(R"({"command":"C1_CloseShift","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":0,"OutputParameters":")" + pythonBase64(xml) +
                  R"(","SessionNumber":5,"DocumentNumber":12})");
    // A request with no InputParameters at all yields a cashier of one blank, while the VATIN
    // stays empty. The next test gives CashierName="" and gets an empty name, so the blank stands
    // for an absent value and not for an empty one.
    EXPECT_EQ(h.reg->closeShift->CashierName, " ");
    EXPECT_EQ(h.reg->closeShift->CashierVATIN, "");
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"ResetCheck", "c1_CloseShift"}));
}

TEST(CloseShift, AnEmptyAttributeIsAnEmptyCashier)
{
    Harness h;
    h.open();
    h.command("C1_CloseShift", input(R"(CashierName="")"));
    EXPECT_EQ(h.reg->closeShift->CashierName, "");
}

TEST(CloseShift, RegisterFailureAnswersNoMembers)
{
    Harness h;
    h.open();
    // Codes and texts are keyed by the name of the register's method, with a small "c", not by the
    // command's name. The register's code 31 and its text must come back unchanged, with no
    // OutputParameters or numbers beside them.
    h.reg->codes["c1_CloseShift"] = 31;
    h.reg->texts["c1_CloseShift"] = "Смена не открыта";
    EXPECT_EQ(h.call(R"({"command":"C1_CloseShift","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":31,"description":"Смена не открыта"})");
}

struct AmountCase {
    // The complete JSON text of the member, name included, so that a case can hold a wrong type or
    // the same name twice. Empty means the request has no Amount.
    const char* member;
    std::int64_t amount;
};

class CashAmount : public ::testing::TestWithParam<AmountCase> {};

TEST_P(CashAmount, OnlyAJsonIntegerCounts)
{
    Harness h;
    h.open();
    const std::string m = GetParam().member;
    // The comma is added only when there is a member to follow it; otherwise the request would end
    // in a stray comma and no longer be valid JSON.
    const json::Value a = h.command("C1_CashInOutcome",
                                    input(R"(CashierName="К")") + (m.empty() ? "" : "," + m));
    // An Amount of the wrong type is no error: the command succeeds and the register gets 0.
    EXPECT_EQ(intMember(a, "result"), 0);
    ASSERT_TRUE(h.reg->cash);
    EXPECT_EQ(h.reg->cash->Amount, GetParam().amount);
    EXPECT_EQ(h.reg->cash->CashierName, "К");
    // The register's method is spelled with a capital "C" in "Come", unlike the command, and the
    // recorded name must match that spelling.
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"c1_CashInOutCome"});  // no reset
}

// A fraction is not cut to its whole part: 100.5 gives 0, not 100, and the string "100" gives 0 as
// well. Negative amounts pass through, and of two members with the same name the last wins, so 1
// followed by 250 gives 250.
INSTANTIATE_TEST_SUITE_P(Cases, CashAmount,
                         ::testing::Values(AmountCase{R"("Amount":-50000)", -50000},
                                           AmountCase{R"("Amount":0)", 0},
                                           AmountCase{R"("Amount":100.5)", 0},
                                           AmountCase{R"("Amount":"100")", 0},
                                           AmountCase{R"("Amount":null)", 0},
                                           AmountCase{R"("Amount":1,"Amount":250)", 250},
                                           AmountCase{"", 0}));

TEST(CashInOutcome, AnswersResultOnly)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.call(R"({"command":"C1_CashInOutcome","sessionKey":")" + h.sessionKey +
                     R"(","Amount":100})"),
              R"({"result":0})");
}

TEST(XReport, FailureAnswersOnlyResultAndDescription)
{
    Harness h;
    h.open();
    h.reg->codes["c1_PrintXReport"] = 3;
    h.reg->texts["c1_PrintXReport"] = "Ошибка ФН";
    EXPECT_EQ(h.call(R"({"command":"C1_PrintXReport","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":3,"description":"Ошибка ФН"})");
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"c1_PrintXReport"});
}

TEST(Settlements, AnswersOutputParametersAlone)
{
    Harness h;
    h.open();
    // Sets the session and document numbers to 5 and 12, so their absence from the answer below
    // shows that the command leaves them out, not that there was nothing to report.
    h.reg->fillShiftResult = fillShift;
    const json::Value a = h.command("C1_ReportCurrentStatusOfSettlements", input(""));
    EXPECT_EQ(intMember(a, "result"), 0);
    EXPECT_FALSE(has(a, "SessionNumber"));
    EXPECT_FALSE(has(a, "DocumentNumber"));
    const std::string xml = c1test::pythonBase64Decode(member(a, "OutputParameters"));
    // Position 0 means the XML starts with this text. NumberOfChecks is 0 because fillShift does
    // not touch it, and a zero count is still written.
    EXPECT_EQ(xml.find(kDecl + "<OutputParameters><Parameters NumberOfChecks=\"0\""), 0u) << xml;
    EXPECT_TRUE(c1test::xmllintAccepts(xml));
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"c1_ReportCurrentStatusOfSettlements"});
}

TEST(Shift, ExceptionOfTheOperationAnswers612)
{
    Harness h;
    h.open();
    // Makes the register throw instead of returning a code. The command must turn that into the
    // same 612 that unreadable input gets, with the exception's own text in the log.
    h.reg->throwIn = "c1_OpenShift";
    const json::Value a = h.command("C1_OpenShift", input(""));
    EXPECT_EQ(intMember(a, "result"), 612);
    EXPECT_NE(h.logText().find("cmd1cOpenShift() Exception is  register fell over in c1_OpenShift"),
              std::string::npos)
        << h.logText();
}

} // namespace
