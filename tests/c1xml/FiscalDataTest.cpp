// C1_GetDataKKT and C1_OperationFN.
#include <gtest/gtest.h>

#include "tests/c1xml/C1TestSupport.h"

namespace {

using c1test::Harness;
using c1test::has;
using c1test::intMember;
using c1test::member;
using c1test::pythonBase64;
using namespace lumo::trexch;

// Expected documents begin with exactly this text, line break included, because the tests compare
// the XML as a string and not as a parsed tree.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The answer is compared as one string, so attribute order, the false flags that the callback
// leaves alone, and the base64 form all count. Reordering attributes breaks this test even though
// an XML parser would see the same data.
TEST(GetDataKkt, WritesAll29AttributesInOrderTrimmedAndWithTheFfdSpelling)
{
    Harness h;
    h.open();
    // Several values carry blanks on purpose, at the front (FNSerialNumber), at the end
    // (KKTNumber) or on both sides (OFDOrganizationName), and AddressSettle ends in a tab. The
    // expected XML shows them all trimmed, with AutomaticNumber as the exception.
    h.reg->fillDataKkt = [](C1DataKktRecord& r) {
        r.KKTSerialNumber = "0123456789   ";
        r.Fiscal = true;
        // "1.05" is written as "1.0.5", while the "1.1" on the next line passes through unchanged.
        r.FFDVersionKKT = "1.05";
        r.FFDVersionFN = "1.1";
        r.FNSerialNumber = " 9999078900001234";
        r.KKTNumber = "0000000001012345 ";
        r.VATIN = "7707083893  ";
        r.DateTime = "2026-01-15T10:20:30";
        r.OFDVATIN = "7704211201";
        // Outer blanks go, but the quotes inside the name must stay and be escaped as &quot;,
        // because the attribute value is itself enclosed in quotes.
        r.OFDOrganizationName = " ООО \"ОФД\" ";
        r.OrganizationName = "ООО Ромашка";
        r.AddressSettle = "Москва\t";
        r.PlaceSettle = "Магазин";
        r.DataEncryption = true;
        r.AutomaticMode = true;
        // These blanks survive into the XML, so a change that trims every text alike would fail
        // here.
        r.AutomaticNumber = " A1 ";
        r.DocumentNumber = "1";
        r.SignOfAgent = "1,2";
        r.FNSWebSite = "www.nalog.gov.ru ";
        r.SenderEmail = " a@b.ru";
        r.TaxVariant = "0,3";
    };
    const std::string xml =
        kDecl +
        "<Parameters KKTSerialNumber=\"0123456789\" Fiscal=\"true\" FFDVersionKKT=\"1.0.5\" "
        "FFDVersionFN=\"1.1\" FNSerialNumber=\"9999078900001234\" KKTNumber=\"0000000001012345\" "
        "VATIN=\"7707083893\" DateTime=\"2026-01-15T10:20:30\" OFDVATIN=\"7704211201\" "
        "OFDOrganizationName=\"ООО &quot;ОФД&quot;\" OrganizationName=\"ООО Ромашка\" "
        "AddressSettle=\"Москва\" PlaceSettle=\"Магазин\" DataEncryption=\"true\" "
        "OfflineMode=\"false\" ServiceSign=\"false\" SaleExcisableGoods=\"false\" "
        "SignOfGambling=\"false\" SignOfLottery=\"false\" BSOSing=\"false\" "
        "AutomaticMode=\"true\" CalcOnlineSign=\"false\" AutomaticNumber=\" A1 \" "
        "PrinterAutomatic=\"false\" DocumentNumber=\"1\" SignOfAgent=\"1,2\" "
        "FNSWebSite=\"www.nalog.gov.ru\" SenderEmail=\"a@b.ru\" TaxVariant=\"0,3\"/>";
    // The table is the only member besides result. Base64 contains no quotes or backslashes, so it
    // can be joined into the JSON text without escaping.
    EXPECT_EQ(h.call(R"({"command":"C1_GetDataKKT","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":0,"TableParametersKKT":")" + pythonBase64(xml) + "\"}");
    // The comparison above would also accept an expectation that is not well formed, so an
    // independent parser checks the same text.
    EXPECT_TRUE(c1test::xmllintAccepts(xml));
    // The log holds the readable XML rather than the base64 of the answer. The two blanks after
    // the equals sign belong to the searched text.
    EXPECT_NE(h.logText().find("cmd1cGetDataKKT() TableParametersKKT =  " + xml), std::string::npos)
        << h.logText();
    // One register call and nothing after it: reading the data does not trigger the
    // RefreshDeviceInfo that follows a successful C1_OperationFN.
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"c1_GetDataKKT"});
}

// Texts nobody filled in become empty attributes and flags become "false". The receiver can thus
// rely on finding every attribute, whatever the state of the register.
TEST(GetDataKkt, UnregisteredRegisterStillWritesEveryAttribute)
{
    Harness h;
    h.open();
    // The two versions show that the rewrite needs an exact match. " 1.05" keeps its leading blank
    // and its spelling, while "1.05" in FFDVersionFN becomes "1.0.5".
    h.reg->fillDataKkt = [](C1DataKktRecord& r) {
        r.FFDVersionKKT = " 1.05";  // not trimmed, so not rewritten
        r.FFDVersionFN = "1.05";
        r.FNSerialNumber = "9999078900001234";
    };
    // Decoding the answer, instead of encoding the expectation, lets a mismatch show up as
    // readable XML.
    const std::string xml = c1test::pythonBase64Decode(member(h.command("C1_GetDataKKT"), "TableParametersKKT"));
    EXPECT_EQ(xml,
              kDecl +
                  "<Parameters KKTSerialNumber=\"\" Fiscal=\"false\" FFDVersionKKT=\" 1.05\" "
                  "FFDVersionFN=\"1.0.5\" FNSerialNumber=\"9999078900001234\" KKTNumber=\"\" "
                  "VATIN=\"\" DateTime=\"\" OFDVATIN=\"\" OFDOrganizationName=\"\" "
                  "OrganizationName=\"\" AddressSettle=\"\" PlaceSettle=\"\" DataEncryption=\"false\" "
                  "OfflineMode=\"false\" ServiceSign=\"false\" SaleExcisableGoods=\"false\" "
                  "SignOfGambling=\"false\" SignOfLottery=\"false\" BSOSing=\"false\" "
                  "AutomaticMode=\"false\" CalcOnlineSign=\"false\" AutomaticNumber=\"\" "
                  "PrinterAutomatic=\"false\" DocumentNumber=\"\" SignOfAgent=\"\" FNSWebSite=\"\" "
                  "SenderEmail=\"\" TaxVariant=\"\"/>");
}

// The code and text set for the register method come back as result and description, and
// TableParametersKKT has to be absent rather than empty.
TEST(GetDataKkt, FailureAnswersNoTable)
{
    Harness h;
    h.open();
    h.reg->codes["c1_GetDataKKT"] = 2;
    h.reg->texts["c1_GetDataKKT"] = "Неверное состояние ФН";
    EXPECT_EQ(h.call(R"({"command":"C1_GetDataKKT","sessionKey":")" + h.sessionKey + R"("})"),
              R"({"result":2,"description":"Неверное состояние ФН"})");
}

// Builds a bare JSON member, without braces or commas, so each caller has to place the separators
// around it.
std::string fiscalMember(const std::string& xml)
{
    return R"("ParametersFiscal":")" + pythonBase64(xml) + "\"";
}

// OperationType travels as a JSON number beside the encoded XML, and both sources end up in the
// same record. The fixture supplies the rest of the values checked here.
TEST(OperationFn, ReadsTheFixtureAndRefreshesTheHolder)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.call(R"({"command":"C1_OperationFN","sessionKey":")" + h.sessionKey +
                     R"(","OperationType":2,)" + fiscalMember(c1test::fixture("parameters_fiscal.xml")) +
                     "}"),
              R"({"result":0})");
    // The next line dereferences the stored record, so the test has to stop here if the register
    // was never called.
    ASSERT_TRUE(h.reg->operationFn);
    const C1OperationFnRecord& r = *h.reg->operationFn;
    EXPECT_EQ(r.OperationType, 2);
    EXPECT_EQ(r.KKTNumber, "0000000001012345");
    EXPECT_EQ(r.OrganizationName, "ООО Ромашка");
    EXPECT_EQ(r.VATIN, "7707083893");
    EXPECT_EQ(r.AddressSettle, "Москва");
    EXPECT_EQ(r.PlaceSettle, "Магазин");
    EXPECT_EQ(r.TaxVariant, "0,3");
    // The flag values noted beside these checks give the rule: surrounding blanks are ignored, and
    // "true" or "1" switches a flag on. The match is case sensitive, and other text such as
    // "TRUE", "yes", "2" or nothing reads as false instead of refusing the command.
    EXPECT_TRUE(r.DataEncryption);      // " true "
    EXPECT_TRUE(r.OfflineMode);         // "1"
    EXPECT_FALSE(r.ServiceSign);        // "TRUE"
    EXPECT_FALSE(r.SaleExcisableGoods); // "yes"
    EXPECT_FALSE(r.SignOfGambling);
    EXPECT_FALSE(r.SignOfLottery);
    EXPECT_FALSE(r.BSOSing);            // "2"
    EXPECT_FALSE(r.CalcOnlineSign);     // ""
    EXPECT_TRUE(r.PrinterAutomatic);
    EXPECT_TRUE(r.AutomaticMode);
    EXPECT_EQ(r.AutomaticNumber, "A-17");
    EXPECT_EQ(r.OFDOrganizationName, "ООО ОФД");
    EXPECT_EQ(r.OFDVATIN, "7704211201");
    // The reason code is signed, so a negative value must arrive unchanged.
    EXPECT_EQ(r.ReasonCode, -3);
    EXPECT_EQ(r.SignOfAgent, "1,2");
    EXPECT_EQ(r.SenderEmail, "a@b.ru");
    EXPECT_EQ(r.FNSWebSite, "www.nalog.gov.ru");
    EXPECT_EQ(r.CashierName, "");
    EXPECT_EQ(r.sessionId, c1test::kDeviceSessionId);
    // The order matters: the refresh comes after the operation, so it can pick up what the
    // operation changed. Swapping the two would leave the holder with the earlier data.
    EXPECT_EQ(h.reg->calls, (std::vector<std::string>{"c1_OperationFN", "RefreshDeviceInfo"}));
}

// KKTNumber must be present but may be empty. The same document without the attribute is refused
// with 612, as the BadParametersFiscal cases show.
TEST(OperationFn, EmptyKktNumberAloneRunsWithInitialValues)
{
    Harness h;
    h.open();
    const json::Value a = h.command("C1_OperationFN", R"("OperationType":1,)" +
                                                          fiscalMember(R"(<Parameters KKTNumber=""/>)"));
    EXPECT_EQ(intMember(a, "result"), 0);
    const C1OperationFnRecord& r = *h.reg->operationFn;
    EXPECT_EQ(r.KKTNumber, "");
    // 99 is what ReasonCode holds when the XML does not give one, so a missing reason can be told
    // apart from a given 0.
    EXPECT_EQ(r.ReasonCode, 99);
    EXPECT_FALSE(r.DataEncryption);
    EXPECT_EQ(r.TaxVariant, "");
}

// "abc" is no number, and 3000000000 is above 2147483647, the largest signed 32-bit value. Both
// leave the initial 99 in place, and the large one must not wrap into a negative code.
TEST(OperationFn, UnreadableReasonCodeStays99)
{
    Harness h;
    h.open();
    h.command("C1_OperationFN", R"("OperationType":2,)" +
                                    fiscalMember(R"(<Parameters KKTNumber="1" ReasonCode="abc"/>)"));
    EXPECT_EQ(h.reg->operationFn->ReasonCode, 99);
    h.command("C1_OperationFN", R"("OperationType":2,)" +
                                    fiscalMember(R"(<Parameters KKTNumber="1" ReasonCode="3000000000"/>)"));
    EXPECT_EQ(h.reg->operationFn->ReasonCode, 99);
}

// The parameter is the plain XML text; fiscalMember encodes it before sending.
class BadParametersFiscal : public ::testing::TestWithParam<const char*> {};

TEST_P(BadParametersFiscal, Answers612WithTheUnknownExceptionLine)
{
    Harness h;
    h.open();
    // OperationType 1 is valid, so the refusal can only come from the XML.
    const json::Value a = h.command("C1_OperationFN", R"("OperationType":1,)" + fiscalMember(GetParam()));
    EXPECT_EQ(intMember(a, "result"), 612);
    // The XML is checked before the first register call, so a bad document cannot leave an
    // operation half done.
    EXPECT_TRUE(h.reg->calls.empty());
    EXPECT_NE(h.logText().find("cmd1cOperationFN() Exception is  Unknown exception"), std::string::npos)
        << h.logText();
    // This command logs the decoded XML, whereas C1_ProcessCheck logs the base64 as it was
    // received. For the empty case the search covers only the fixed part of the line.
    EXPECT_NE(h.logText().find(std::string("cmd1cOperationFN() Exception on decode64 with param =  ") +
                               GetParam()),
              std::string::npos)
        << h.logText();
}

// A root without KKTNumber, a wrong root element that does have it, and an empty document.
INSTANTIATE_TEST_SUITE_P(Cases, BadParametersFiscal,
                         ::testing::Values(R"(<Parameters VATIN="1"/>)",
                                           R"(<Other KKTNumber="1"/>)", ""));

// The parameter is a whole JSON member and not just its value, so that "" can stand for a request
// without OperationType.
class OperationTypeMember : public ::testing::TestWithParam<const char*> {};

// Without a clear 1, 2 or 3 the command must not register by default.
TEST_P(OperationTypeMember, OutsideOneToThreeIsRefused)
{
    Harness h;
    h.open();
    const std::string m = GetParam();
    // The comma is added only when there is a member before it. Otherwise the absent case would
    // send broken JSON and never reach the check of the type.
    const json::Value a = h.command("C1_OperationFN", (m.empty() ? "" : m + ",") +
                                                          fiscalMember(R"(<Parameters KKTNumber="1"/>)"));
    EXPECT_EQ(intMember(a, "result"), 612);
    EXPECT_EQ(member(a, "description"), "Неверный формат поля в пакете");
    EXPECT_TRUE(h.reg->calls.empty());
}

// 0 and 4 lie just outside the range, and a string or a fraction does not count as a number here.
// 4294967298 is 2^32 + 2, so cutting it to 32 bits would give 2 and start an operation nobody
// asked for.
INSTANTIATE_TEST_SUITE_P(Cases, OperationTypeMember,
                         ::testing::Values("", R"("OperationType":"2")", R"("OperationType":2.5)",
                                           R"("OperationType":0)", R"("OperationType":4)",
                                           R"("OperationType":-1)", R"("OperationType":4294967298)",
                                           R"("OperationType":null)"));

TEST(OperationFn, EachOfTheThreeTypesPassesThrough)
{
    for (int type : {1, 2, 3}) {
        // A new harness for each type keeps a record of the previous round from satisfying the
        // checks.
        Harness h;
        h.open();
        h.command("C1_OperationFN", R"("OperationType":)" + std::to_string(type) + "," +
                                        fiscalMember(R"(<Parameters KKTNumber="1"/>)"));
        ASSERT_TRUE(h.reg->operationFn);
        EXPECT_EQ(h.reg->operationFn->OperationType, type);
    }
}

// The negative code and its text reach the caller unchanged. After a failed operation there is
// nothing new to read, so the holder keeps what it has.
TEST(OperationFn, FailureDoesNotRefresh)
{
    Harness h;
    h.open();
    h.reg->codes["c1_OperationFN"] = -213;
    h.reg->texts["c1_OperationFN"] = "Неверное значение причины перерегистрации";
    EXPECT_EQ(h.call(R"({"command":"C1_OperationFN","sessionKey":")" + h.sessionKey +
                     R"(","OperationType":2,)" + fiscalMember(R"(<Parameters KKTNumber="1"/>)") + "}"),
              R"({"result":-213,"description":"Неверное значение причины перерегистрации"})");
    EXPECT_EQ(h.reg->refreshCount, 0);
}

} // namespace
