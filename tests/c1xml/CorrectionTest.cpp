// C1_ProcessCorrectionCheck.
#include <gtest/gtest.h>

#include "tests/c1xml/C1TestSupport.h"

namespace {

using c1test::Harness;
using c1test::has;
using c1test::intMember;
using c1test::pythonBase64;
using namespace lumo::trexch;

// Builds the JSON member without a leading comma or closing brace. Base64 keeps the quotes inside
// the XML from ending the JSON string.
std::string package(const std::string& xml)
{
    return R"("CheckCorrectionPackage":")" + pythonBase64(xml) + "\"";
}

TEST(Correction, FixturePackageReachesTheRegister)
{
    Harness h;
    h.open();
    h.reg->fillCorrection = [](C1CorrectionRecord& r) {
        r.CheckNumber = 9;
        r.SessionNumber = 3;
        r.FiscalSign = "1234567890";
    };
    // Compares the raw text, which also fixes the order of the members and shows that an output
    // left unset is answered as an empty string, not left out.
    EXPECT_EQ(h.call(R"({"command":"C1_ProcessCorrectionCheck","sessionKey":")" + h.sessionKey +
                     R"(",)" + package(c1test::fixture("correction.xml")) + "}"),
              R"({"result":0,"CheckNumber":9,"SessionNumber":3,"FiscalSign":"1234567890","AddressSiteInspections":""})");
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"ResetCheck", "c1_ProcessCorrectionCheck"}));
    // The copy was taken before fillCorrection ran, so every value below comes from the package or
    // the session.
    const C1CorrectionRecord& r = *h.reg->correction;
    EXPECT_EQ(r.PaymentType, 1);
    EXPECT_EQ(r.TaxVariant, 2);
    EXPECT_EQ(r.CorrectionType, 1);
    EXPECT_EQ(r.CorrectionBaseName, "Предписание");          // Cyrillic form alone
    EXPECT_EQ(r.CorrectionBaseDate, "2026-12-01T00:00:00");  // Latin form wins
    EXPECT_EQ(r.CorrectionBaseNumber, "15");
    EXPECT_EQ(r.Sum, 10050);
    EXPECT_EQ(r.SumTAX18, 100);
    EXPECT_EQ(r.SumTAX10, 200);
    EXPECT_EQ(r.SumTAX20, 1250);
    // A sum that is not a number becomes 0 and the package still goes through, whereas such a
    // PaymentType refuses it, as RefusedCorrection shows.
    EXPECT_EQ(r.SumTAXNone, 0);  // letters
    EXPECT_EQ(r.SumTAX110, 300);
    EXPECT_EQ(r.SumTAX118, 400);
    EXPECT_EQ(r.SumTAX120, 500);
    EXPECT_EQ(r.AdditionalAttribute, " доп ");  // nothing is trimmed here
    EXPECT_EQ(r.Cash, 10050);
    EXPECT_EQ(r.ElectronicPayment, 1);
    EXPECT_EQ(r.CashierName, "Петров");
    // The identifier the fake service layer gave out in OpenSession, not the session key the
    // client sends.
    EXPECT_EQ(r.sessionId, c1test::kDeviceSessionId);
}

// Attributes missing from the package must reach the register as zeros and empty strings, not as
// an error.
TEST(Correction, OnlyPaymentTypeGivesInitialValues)
{
    Harness h;
    h.open();
    const json::Value a = h.command(
        "C1_ProcessCorrectionCheck",
        R"("Electronically":true,)" +
            package(R"(<CheckCorrectionPackage><Parameters PaymentType="2"/></CheckCorrectionPackage>)"));
    EXPECT_EQ(intMember(a, "result"), 0);
    const C1CorrectionRecord& r = *h.reg->correction;
    EXPECT_EQ(r.PaymentType, 2);
    EXPECT_EQ(r.TaxVariant, 0);
    EXPECT_EQ(r.CorrectionType, 0);
    EXPECT_EQ(r.Sum, 0);
    EXPECT_EQ(r.CorrectionBaseName, "");
}

// The parameter is the raw text of the extra members, so a case can also leave the package out or
// spoil its encoding.
class RefusedCorrection : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedCorrection, Answers612AfterTheReset)
{
    Harness h;
    h.open();
    const json::Value a = h.command("C1_ProcessCorrectionCheck", GetParam());
    EXPECT_EQ(intMember(a, "result"), 612);
    // The exact list shows that the reset had already run and that the correction itself never
    // reached the register.
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"ResetCheck"});
    // The same log line is expected in every case, even where the base64 decodes and only the XML
    // is refused.
    EXPECT_NE(h.logText().find("cmd1cProcessCorrectionCheck() Exception on decode64 with param = "),
              std::string::npos);
}

// In order: no package at all, a wrong root element, a PaymentType that is not a number, a
// negative sum, and text that is not base64. package() runs here with no Harness alive, which
// works because runFilter obtains the temporary folder itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCorrection,
    ::testing::Values(std::string(),
                      package(R"(<CheckPackage><Parameters PaymentType="1"/></CheckPackage>)"),
                      package(R"(<CheckCorrectionPackage><Parameters PaymentType="x"/></CheckCorrectionPackage>)"),
                      package(R"(<CheckCorrectionPackage><Parameters PaymentType="1" Sum="-1"/></CheckCorrectionPackage>)"),
                      std::string(R"("CheckCorrectionPackage":"%%%%")")));

// A nonzero code from the register is passed on unchanged with its text, and the receipt members
// seen on success are absent from the answer.
TEST(Correction, VcomRefusalIsTheAnswer)
{
    Harness h;
    h.open();
    h.reg->codes["c1_ProcessCorrectionCheck"] = -507;
    h.reg->texts["c1_ProcessCorrectionCheck"] = "Команда не реализована в данной ККТ";
    EXPECT_EQ(h.call(R"({"command":"C1_ProcessCorrectionCheck","sessionKey":")" + h.sessionKey +
                     R"(",)" +
                     package(R"(<CheckCorrectionPackage><Parameters PaymentType="1"/></CheckCorrectionPackage>)") +
                     "}"),
              R"({"result":-507,"description":"Команда не реализована в данной ККТ"})");
}

} // namespace
