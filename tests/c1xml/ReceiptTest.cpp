// C1_ProcessCheck: the package into the receipt record, the text strings
// after the receipt, and the answer.
#include <gtest/gtest.h>

#include "tests/c1xml/C1TestSupport.h"

namespace {

using c1test::Harness;
using c1test::has;
using c1test::intMember;
using c1test::member;
using c1test::pythonBase64;
using namespace lumo::trexch;

// Gives a bare JSON member with the encoded package; the caller adds commas and braces.
std::string package(const std::string& xml)
{
    return R"("CheckPackage":")" + pythonBase64(xml) + "\"";
}

// parameters and payments are attribute text, while positions is a run of child elements. The
// Positions element is written even when it has no content, because a package without it is
// refused.
std::string simplePackage(const std::string& parameters, const std::string& positions = "",
                          const std::string& payments = "")
{
    return "<CheckPackage><Parameters " + parameters + "/><Positions>" + positions +
           "</Positions><Payments " + payments + "/></CheckPackage>";
}

// Plays the register's part by writing the numbers a registered receipt would have. The tests then
// look for these values in the answer.
void fillReceipt(C1CheckPackageRecord& r)
{
    r.CheckNumber = 4;
    r.SessionNumber = 2;
    r.FiscalSign = "3522746184";
}

TEST(ProcessCheck, FixturePackageReachesTheRegisterAndTextFollows)
{
    Harness h;
    h.open();
    h.reg->fillCheck = fillReceipt;
    const std::string answer = h.call(R"({"command":"C1_ProcessCheck","sessionKey":")" +
                                      h.sessionKey + R"(","Electronically":true,)" +
                                      package(c1test::fixture("check_basic.xml")) + "}");
    // AddressSiteInspections is not filled in, yet it is part of the answer as an empty text.
    EXPECT_EQ(answer,
              R"({"result":0,"CheckNumber":4,"SessionNumber":2,"FiscalSign":"3522746184","AddressSiteInspections":""})");
    // The reset comes before the receipt, and the text strings go out as a document of their own
    // once the receipt is done.
    EXPECT_EQ(h.reg->calls,
              (std::vector<std::string>{"ResetCheck", "c1_ProcessCheck", "c1_PrintTextDocument"}));

    ASSERT_TRUE(h.reg->check);
    const C1CheckPackageRecord& r = *h.reg->check;
    EXPECT_TRUE(r.Electronically);
    EXPECT_EQ(r.sessionId, c1test::kDeviceSessionId);
    EXPECT_EQ(r.PaymentType, 1);
    EXPECT_EQ(r.TaxVariant, 0);
    EXPECT_EQ(r.CashierName, "Иванов И.И.");
    EXPECT_EQ(r.CashierVATIN, "500100732259");
    EXPECT_EQ(r.CustomerEmail, " buyer@example.ru ");  // not trimmed
    EXPECT_EQ(r.CustomerPhone, "+79001234567");
    EXPECT_EQ(r.SenderEmail, "shop@example.ru");
    EXPECT_EQ(r.AdditionalAttribute, "доп");
    EXPECT_EQ(r.CustomerInfo, "ООО Покупатель");
    EXPECT_EQ(r.CustomerINN, "7707083893");
    EXPECT_EQ(r.AddressSettle, "г. Москва, ул. Тверская, 1");
    EXPECT_EQ(r.PlaceSettle, "Магазин №1");
    EXPECT_EQ(r.PayingAgentOperation, "Оплата");
    EXPECT_EQ(r.ReceivePaymentsOperatorPhone, "+79000000002");
    EXPECT_EQ(r.MoneyTransferOperatorVATIN, "7700000000");
    EXPECT_EQ(r.PurveyorName, "Поставщик");
    EXPECT_EQ(r.PurveyorVATIN, "7800000000");
    EXPECT_EQ(r.AgentSign, 1);  // agent rule: all six texts and a supplier phone
    EXPECT_EQ(r.Name, "Бонус");  // the first UserAttribute only
    EXPECT_EQ(r.Value, "100");
    // The amounts agree with each other: 1.5 units at 10.00 make 15.00, held as 1500, and the two
    // payments of 750 add up to it.
    EXPECT_EQ(r.Cash, 750);
    EXPECT_EQ(r.ElectronicPayment, 750);
    EXPECT_EQ(r.AdvancePayment, 0);

    // Stops the test before the first element is accessed if the list is empty.
    ASSERT_EQ(r.Positions.size(), 1u);
    const C1FiscalString& p = r.Positions[0];
    EXPECT_EQ(p.Name, "Молоко \"Весёлое\"");
    EXPECT_EQ(p.Quantity, 1500);
    EXPECT_EQ(p.PriceWithDiscount, 1000);
    EXPECT_EQ(p.SumWithDiscount, 1500);
    EXPECT_EQ(p.DiscountSum, 99);
    EXPECT_EQ(p.Department, 2);
    EXPECT_EQ(p.Tax, "20");
    EXPECT_EQ(p.ExciseAmount, 123);
    EXPECT_EQ(p.CountryOfOrigin, "643");
    EXPECT_EQ(p.GTIN, "04606068000032");
    EXPECT_EQ(p.SerialNumber, "ABC123     ");
    EXPECT_EQ(p.MarkingCode, "0104606068000032215ABC123");
    // The package's agent fields are not the position's.
    EXPECT_EQ(p.PayingAgentOperation, "");

    ASSERT_TRUE(h.reg->textDocument);
    const auto& lines = h.reg->textDocument->lines;
    ASSERT_EQ(lines.size(), 2u);  // the Barcode is printed nowhere
    EXPECT_EQ(lines[0].kind, 0);
    EXPECT_EQ(lines[0].Text, "Добро пожаловать");
    EXPECT_EQ(lines[1].Text, "Спасибо за покупку");
    EXPECT_EQ(h.reg->textDocument->sessionId, c1test::kDeviceSessionId);
}

// An error code from the receipt does not stop the text document. The answer carries the 31 of the
// receipt, not the 8 of the text document that failed after it.
TEST(ProcessCheck, TextIsPrintedAfterAFailedReceiptAndTheAnswerCarriesTheReceiptsError)
{
    Harness h;
    h.open();
    h.reg->codes["c1_ProcessCheck"] = 31;
    h.reg->texts["c1_ProcessCheck"] = "Смена не открыта";
    h.reg->codes["c1_PrintTextDocument"] = 8;  // its failure changes nothing
    const std::string answer = h.call(
        R"({"command":"C1_ProcessCheck","sessionKey":")" + h.sessionKey + R"(",)" +
        package(simplePackage(R"(PaymentType="1" TaxVariant="0")",
                              R"(<TextString Text="a"/><FiscalString Name="x" Quantity="1" PriceWithDiscount="1" SumWithDiscount="1" Tax="none"/><TextString Text="b"/>)")) +
        "}");
    EXPECT_EQ(answer, R"({"result":31,"description":"Смена не открыта"})");
    EXPECT_EQ(h.reg->calls,
              (std::vector<std::string>{"ResetCheck", "c1_ProcessCheck", "c1_PrintTextDocument"}));
    // The strings before and after the FiscalString are gathered into one document, so their place
    // around the position is not kept in print.
    EXPECT_EQ(h.reg->textDocument->lines.size(), 2u);
}

// A registered receipt stays the answer whatever the text document after it
// does: 1C would repeat a receipt it was told had failed.
struct TextFailure {
    const char* name;
    // Chooses how the text document fails: by an exception, or by a returned code with no
    // exception.
    bool throws;
    int code;
};

class TextDocumentAfterReceipt : public ::testing::TestWithParam<TextFailure> {};

TEST_P(TextDocumentAfterReceipt, FailureIsLoggedAndTheReceiptsNumbersComeBack)
{
    Harness h;
    h.open();
    h.reg->fillCheck = fillReceipt;
    if (GetParam().throws)
        h.reg->throwIn = "c1_PrintTextDocument";
    h.reg->codes["c1_PrintTextDocument"] = GetParam().code;
    // Cleared after open(), so the line found below must come from this command.
    h.clearLog();
    const std::string answer = h.call(
        R"({"command":"C1_ProcessCheck","sessionKey":")" + h.sessionKey + R"(",)" +
        package(simplePackage(R"(PaymentType="1" TaxVariant="0")",
                              R"(<FiscalString Name="x" Quantity="1" PriceWithDiscount="1" SumWithDiscount="1" Tax="none"/><TextString Text="b"/>)")) +
        "}");
    EXPECT_EQ(answer,
              R"({"result":0,"CheckNumber":4,"SessionNumber":2,"FiscalSign":"3522746184","AddressSiteInspections":""})");
    EXPECT_EQ(h.reg->calls,
              (std::vector<std::string>{"ResetCheck", "c1_ProcessCheck", "c1_PrintTextDocument"}));
    // The answer reports success, so the log is the only place where the failed text document
    // shows.
    EXPECT_NE(h.logText().find("cmd1cProcessCheck() text document"), std::string::npos) << h.logText();
}

// The last argument turns the case name into part of the test name, which googletest limits to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, TextDocumentAfterReceipt,
                         ::testing::Values(TextFailure{"Exception", true, 0},
                                           TextFailure{"RegisterError", false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// No TextString means no text document at all, rather than an empty one. A package without
// positions is still handed to the register.
TEST(ProcessCheck, EmptyPositionsStillRegistersAndPrintsNoText)
{
    Harness h;
    h.open();
    const json::Value a = h.command("C1_ProcessCheck", package(simplePackage(R"(PaymentType="2" TaxVariant="1")")));
    EXPECT_EQ(intMember(a, "result"), 0);
    EXPECT_FALSE(has(a, "description"));
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"ResetCheck", "c1_ProcessCheck"}));
    EXPECT_TRUE(h.reg->check->Positions.empty());
    EXPECT_EQ(h.reg->check->PaymentType, 2);
    // Electronically is missing from this request, and a missing member counts as false.
    EXPECT_FALSE(h.reg->check->Electronically);
}

// member is the finished JSON member, or an empty text for a request that has none.
struct BadPackage {
    const char* name;
    std::string member;
};

class RefusedPackage : public ::testing::TestWithParam<BadPackage> {};

TEST_P(RefusedPackage, Answers612AfterTheResetWithoutAReceipt)
{
    Harness h;
    h.open();
    const json::Value a = h.command("C1_ProcessCheck", GetParam().member);
    EXPECT_EQ(intMember(a, "result"), 612);
    EXPECT_EQ(member(a, "description"), "Неверный формат поля в пакете");
    // ResetCheck runs before the package is read, so it is the one call that a bad package still
    // causes. C1_OperationFN differs: its refused input leaves the call list empty.
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"ResetCheck"});
    EXPECT_NE(h.logText().find("cmd1cProcessCheck() Exception is "), std::string::npos);
}

// A position that is valid by itself, so the negativeCash case can fail only on its payment.
const std::string kPosition =
    R"(<FiscalString Name="x" Quantity="1" PriceWithDiscount="1" SumWithDiscount="1" Tax="none"/>)";

// One unusable part refuses the whole package, even a TextString that would be printed only after
// the receipt, so nothing is registered in part. The correction package has Parameters and
// Positions but the wrong root, and this command does not accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPackage,
    ::testing::Values(
        BadPackage{"absent", ""},
        BadPackage{"empty", R"("CheckPackage":"")"},
        BadPackage{"notBase64", R"("CheckPackage":"***")"},
        BadPackage{"noPositions", package(R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0"/></CheckPackage>)")},
        BadPackage{"paymentTypeLetters", package(simplePackage(R"(PaymentType="abc" TaxVariant="0")"))},
        BadPackage{"noTaxVariant", package(simplePackage(R"(PaymentType="1")"))},
        BadPackage{"textWithoutText", package(simplePackage(R"(PaymentType="1" TaxVariant="0")", "<TextString/>"))},
        BadPackage{"noSum", package(simplePackage(R"(PaymentType="1" TaxVariant="0")",
                                                  R"(<FiscalString Name="x" Quantity="1" PriceWithDiscount="1" Tax="none"/>)"))},
        // Negative money never wraps into a huge count.
        BadPackage{"negativeCash", package(simplePackage(R"(PaymentType="1" TaxVariant="0")", kPosition, R"(Cash="-10")"))},
        BadPackage{"negativeQuantity",
                   package(simplePackage(R"(PaymentType="1" TaxVariant="0")",
                                         R"(<FiscalString Name="x" Quantity="-1" PriceWithDiscount="1" SumWithDiscount="1" Tax="none"/>)"))},
        BadPackage{"correctionRoot", package(R"(<CheckCorrectionPackage><Parameters PaymentType="1" TaxVariant="0"/><Positions/></CheckCorrectionPackage>)")}),
    [](const ::testing::TestParamInfo<BadPackage>& info) { return info.param.name; });

TEST(ProcessCheck, LogsTheBase64AsReceived)
{
    Harness h;
    h.open();
    // The element is well formed but has no Parameters, so decoding works and reading fails
    // afterwards. The log still shows the base64 text and not the decoded XML.
    const std::string b64 = pythonBase64("<CheckPackage/>");
    h.command("C1_ProcessCheck", R"("CheckPackage":")" + b64 + "\"");
    EXPECT_NE(h.logText().find("cmd1cProcessCheck() Exception on decode64 with param =  " + b64),
              std::string::npos)
        << h.logText();
}

// The receipt goes through with Cash at 0 and AgentSign at -1, while the readable Credit of 3
// becomes 300. The blanks around the required PaymentType do no harm either.
TEST(ProcessCheck, UnreadableOptionalValuesKeepTheirDefaults)
{
    Harness h;
    h.open();
    h.command("C1_ProcessCheck",
              package(simplePackage(R"(PaymentType=" 1 " TaxVariant="0" AgentSign="x")", "", R"(Cash="abc" Credit="3")")));
    ASSERT_TRUE(h.reg->check);
    EXPECT_EQ(h.reg->check->Cash, 0);
    EXPECT_EQ(h.reg->check->Credit, 300);
    EXPECT_EQ(h.reg->check->AgentSign, -1);
}

// The text "true" is not converted and does not cause a refusal; the receipt is simply registered
// with the flag off.
TEST(ProcessCheck, ElectronicallyCountsOnlyAsAJsonBoolean)
{
    Harness h;
    h.open();
    h.command("C1_ProcessCheck",
              R"("Electronically":"true",)" + package(simplePackage(R"(PaymentType="1" TaxVariant="0")")));
    EXPECT_FALSE(h.reg->check->Electronically);
}

// An exception ends the command before the text document, whereas an error code from the receipt
// still lets the text be printed.
TEST(ProcessCheck, ExceptionOfTheReceiptAnswers612AndPrintsNoText)
{
    Harness h;
    h.open();
    h.reg->throwIn = "c1_ProcessCheck";
    const json::Value a = h.command(
        "C1_ProcessCheck", package(simplePackage(R"(PaymentType="1" TaxVariant="0")", R"(<TextString Text="a"/>)")));
    EXPECT_EQ(intMember(a, "result"), 612);
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"ResetCheck", "c1_ProcessCheck"}));
}

// allSix says whether all six agent texts that the rule asks for are present, and purveyorPhone
// whether the supplier's phone is. expected is the sign that must reach the register.
struct AgentCase {
    const char* name;
    std::string agentSign;   // attribute text or "" for none
    bool allSix;
    bool purveyorPhone;
    int expected;
};

class AgentRule : public ::testing::TestWithParam<AgentCase> {};

TEST_P(AgentRule, DecidesTheAgentSign)
{
    const AgentCase& c = GetParam();
    std::string agent = R"(<AgentData PayingAgentOperation="op" PayingAgentPhone="1" )"
                        R"(MoneyTransferOperatorName="n" MoneyTransferOperatorVATIN="v" )"
                        R"(MoneyTransferOperatorAddress="a" )";
    // Without allSix another agent field takes the place of the sixth. The package then still has
    // six agent attributes, so the rule must look at which ones are given and not count them.
    agent += c.allSix ? R"(MoneyTransferOperatorPhone="p"/>)" : R"(ReceivePaymentsOperatorPhone="r"/>)";
    const std::string purveyor = c.purveyorPhone ? R"(<PurveyorData PurveyorPhone="+7"/>)" : "";
    const std::string sign = c.agentSign.empty() ? "" : " AgentSign=\"" + c.agentSign + "\"";
    // Agent and purveyor data are children of Parameters, so simplePackage, which closes that
    // element at once, cannot build this text. There is no Payments element, and the receipt is
    // registered all the same.
    const std::string xml = R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0")" + sign + ">" +
                            agent + purveyor + "</Parameters><Positions/></CheckPackage>";
    Harness h;
    h.open();
    h.command("C1_ProcessCheck", package(xml));
    ASSERT_TRUE(h.reg->check);
    EXPECT_EQ(h.reg->check->AgentSign, c.expected);
}

// A given sign of 4 wins with or without agent data. A given -1 counts as no sign, so the data
// decides and yields 1 when all six texts and the supplier phone are there. If one of them is
// missing, the sign stays at -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRule,
    ::testing::Values(AgentCase{"allGiven", "", true, true, 1},
                      AgentCase{"noPurveyorPhone", "", true, false, -1},
                      AgentCase{"oneOfSixMissing", "", false, true, -1},
                      AgentCase{"givenAsMinusOne", "-1", true, true, 1},
                      AgentCase{"givenAsFour", "4", true, true, 4},
                      AgentCase{"givenAsFourNoData", "4", false, false, 4}),
    [](const ::testing::TestParamInfo<AgentCase>& info) { return info.param.name; });

} // namespace
