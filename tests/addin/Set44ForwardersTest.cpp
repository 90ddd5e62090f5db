// The forwarders of method set 4.4 against the fake driver: what each method
// passes (in UTF-8), what it hands back, and the methods that do more than
// forward.

#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv::addin {
namespace {

using host::HostedComponent;
using host::Params;

// Passes the base class the add-in, the fake install folder and the driver library name. The
// component, the fake and the result variant used by the tests come from that base.
class AddInSet44Test : public test::InstalledAddInTest {
protected:
    AddInSet44Test() : InstalledAddInTest(TV_ADDIN_SET44, "set44-full", test::kSet44Library) {}
};

using test::ForwardCase;

// Inputs carry Cyrillic so that the UTF-8 conversion shows in the record.
const ForwardCase kForwardCases[] = {
    {"EquipmentParameters", 2, [](Params& p) { p.text(0, u"ККТ"); }, "native44_EquipmentParameters",
     "native44_EquipmentParameters(ККТ, <out null>)", {{1, "<Settings/>"}}, {{1, u"<Settings/>"}}},
    {"ConnectEquipment", 3, [](Params& p) { p.i4(0, 1).text(1, u"ККТ").text(2, u"<Параметры/>"); },
     "native44_ConnectEquipment", "native44_ConnectEquipment(<out null>, ККТ, <Параметры/>)",
     {{0, "устройство-1"}}, {{0, u"устройство-1"}}},
    {"DisconnectEquipment", 1, [](Params& p) { p.text(0, u"ид"); }, "native44_DisconnectEquipment",
     "native44_DisconnectEquipment(ид)", {}, {}},
    {"EquipmentAutoSetup", 5,
     [](Params& p) { p.text(1, u"COM1").boolean(3, true).i4(4, -7); }, "native44_EquipmentAutoSetup",
     "native44_EquipmentAutoSetup(<out null>, COM1, <out null>, true, -7)", {{0, "ККТ"}, {2, "найдено"}},
     {{0, u"ККТ"}, {2, u"найдено"}}},
    {"SetApplicationInformation", 1, [](Params& p) { p.text(0, u"<Приложение/>"); },
     "native44_SetApplicationInformation", "native44_SetApplicationInformation(<Приложение/>)", {}, {}},
    {"GetAdditionalActions", 1, [](Params&) {}, "native3_GetAdditionalActions",
     "native3_GetAdditionalActions(<out null>)", {{0, "<Actions/>"}}, {{0, u"<Actions/>"}}},
    {"DoAdditionalAction", 1, [](Params& p) { p.text(0, u"Закрыть"); }, "native3_DoAdditionalAction",
     "native3_DoAdditionalAction(Закрыть)", {}, {}},
    {"GetDataKKT", 2, [](Params& p) { p.text(0, u"ид"); }, "native3_GetDataKKT",
     "native3_GetDataKKT(ид, <out null>)", {{1, "<Таблица/>"}}, {{1, u"<Таблица/>"}}},
    {"OperationFN", 3, [](Params& p) { p.text(0, u"ид").i4(1, 2).text(2, u"<ФН/>"); }, "native3_OperationFN",
     "native3_OperationFN(ид, 2, <ФН/>)", {}, {}},
    {"OpenShift", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_OpenShift",
     "native3_OpenShift(ид, <Вход/>, <out null>)", {{2, "<Выход/>"}}, {{2, u"<Выход/>"}}},
    {"CloseShift", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_CloseShift",
     "native3_CloseShift(ид, <Вход/>, <out null>)", {{2, "<Итог/>"}}, {{2, u"<Итог/>"}}},
    {"ProcessCheck", 4, [](Params& p) { p.text(0, u"ид").boolean(1, true).text(2, u"<Чек/>"); },
     "native3_ProcessCheck", "native3_ProcessCheck(ид, true, <Чек/>, <out null>)", {{3, "<Ответ/>"}},
     {{3, u"<Ответ/>"}}},
    {"ProcessCorrectionCheck", 4, [](Params& p) { p.text(0, u"ид").boolean(1, false).text(2, u"<Коррекция/>"); },
     "native44_ProcessCorrectionCheck", "native44_ProcessCorrectionCheck(ид, false, <Коррекция/>, <out null>)",
     {{3, "<Ответ/>"}}, {{3, u"<Ответ/>"}}},
    {"PrintTextDocument", 2, [](Params& p) { p.text(0, u"ид").text(1, u"<Документ/>"); },
     "native3_PrintTextDocument", "native3_PrintTextDocument(ид, <Документ/>)", {}, {}},
    {"GetCurrentStatus", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_GetCurrentStatus",
     "native3_GetCurrentStatus(ид, <Вход/>, <out null>)", {{2, "<Статус/>"}}, {{2, u"<Статус/>"}}},
    {"ReportCurrentStatusOfSettlements", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); },
     "native3_ReportCurrentStatusOfSettlements", "native3_ReportCurrentStatusOfSettlements(ид, <Вход/>, <out null>)",
     {{2, "<Отчёт/>"}}, {{2, u"<Отчёт/>"}}},
    {"OpenCashDrawer", 1, [](Params& p) { p.text(0, u"ид"); }, "native3_OpenCashDrawer",
     "native3_OpenCashDrawer(ид)", {}, {}},
    {"PrintXReport", 2, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_PrintXReport",
     "native3_PrintXReport(ид, <Вход/>)", {}, {}},
    {"PrintCheckCopy", 2, [](Params& p) { p.text(0, u"ид").text(1, u"17"); }, "native3_PrintCheckCopy",
     "native3_PrintCheckCopy(ид, 17)", {}, {}},
    {"OpenSessionRegistrationKM", 1, [](Params& p) { p.text(0, u"ид"); }, "native3_OpenSessionRegistrationKM",
     "native3_OpenSessionRegistrationKM(ид)", {}, {}},
    {"CloseSessionRegistrationKM", 1, [](Params& p) { p.text(0, u"ид"); }, "native3_CloseSessionRegistrationKM",
     "native3_CloseSessionRegistrationKM(ид)", {}, {}},
    {"RequestKM", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<КМ/>"); }, "native3_RequestKM",
     "native3_RequestKM(ид, <КМ/>, <out null>)", {{2, "<Результат/>"}}, {{2, u"<Результат/>"}}},
    {"ConfirmKM", 3, [](Params& p) { p.text(0, u"ид").text(1, u"guid-1").i4(2, 1); }, "native3_ConfirmKM",
     "native3_ConfirmKM(ид, guid-1, 1)", {}, {}},
    {"SetParameter", 2, [](Params& p) { p.text(0, u"Адрес").text(1, u"хост"); }, "native3_SetParameter",
     "native3_SetParameter(Адрес, хост)", {}, {}},
};

// Each row gives the method, its parameter count, a filler for the inputs, the driver function,
// the call as the fake records it, the texts the driver returns by argument index, and the texts
// expected at the same indexes. OpenShift, for example, fills 0 and 1, is recorded with <out null>
// as its third argument, and must bring <Выход/> back at index 2.
TEST_F(AddInSet44Test, EveryForwarderPassesUtf8AndHandsBackTexts)
{
    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        // A fatal failure inside the helper would only leave the helper; this wrapper also stops
        // the loop at the broken row.
        ASSERT_NO_FATAL_FAILURE(test::checkForwarding(*component_, fake_, c, result_));
    }
}

// A refused call returns false, leaves the result empty and does not reach the driver. The table
// covers the counts; the calls after the loop have the right count but a wrong tag in one place.
TEST_F(AddInSet44Test, WrongCountsAndTagsCallNothing)
{
    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        test::checkWrongCounts(*component_, fake_, c, result_);
    }
    // ConnectEquipment checks P1 and P2 only.
    Params connect(3);
    // Only index 1 is wrong here, a number where the identifier text belongs. Index 0 is the
    // output place and may hold a number on entry, as the table row for this method shows with
    // i4(0, 1).
    connect.text(0, u"x").i4(1, 3).text(2, u"y");
    EXPECT_FALSE(component_->call(u"ConnectEquipment", result_, connect));
    Params status(3);
    // Index 1 takes the input text, so a number there is refused. The output at index 2 is left
    // empty, as in the table row.
    status.text(0, u"ид").i4(1, 1);
    EXPECT_FALSE(component_->call(u"GetCurrentStatus", result_, status));
    Params shift(3);
    shift.text(0, u"ид").i4(1, 1);
    EXPECT_FALSE(component_->call(u"OpenShift", result_, shift));
    Params request(3);
    request.text(0, u"ид").r8(1, 1.5);
    EXPECT_FALSE(component_->call(u"RequestKM", result_, request));
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(result_.vt, VTYPE_EMPTY);
}

// A null text pointer counts as an empty text, not as a wrong tag: the call goes through and the
// driver records an empty argument.
TEST_F(AddInSet44Test, NullHostStringReachesTheDriverEmpty)
{
    Params params(1);
    params.nullText(0);
    ASSERT_TRUE(component_->call(u"OpenCashDrawer", result_, params));
    EXPECT_EQ(calls(), std::vector<std::string>{"native3_OpenCashDrawer()"});
}

TEST_F(AddInSet44Test, IllFormedDriverTextIsCutBeforeTheBadByte)
{
    // C0 80 is an overlong form that UTF-8 forbids. Conversion stops there, so the valid "tail"
    // behind it is lost too, yet the call succeeds. The t also ends the \x80 escape; a hex digit
    // in its place would be read as part of it.
    fake_.setOut("native3_GetAdditionalActions", 0, "ok\xC0\x80tail");
    Params params(1);
    ASSERT_TRUE(component_->call(u"GetAdditionalActions", result_, params));
    EXPECT_EQ(host::textOf(params[0]), u"ok");
}

// No text is prepared for the output, so the driver returns none. The call must still succeed, and
// the host reads an empty text instead of meeting a null pointer.
TEST_F(AddInSet44Test, NullOutTextIsEmpty)
{
    Params params(2);
    params.text(0, u"ККТ");
    ASSERT_TRUE(component_->call(u"EquipmentParameters", result_, params));
    EXPECT_EQ(host::textOf(params[1]), u"");
}

TEST_F(AddInSet44Test, GetInterfaceRevision)
{
    test::checkInterfaceRevision(*component_, result_, 4006u);
}

// Here the return value is the driver's error code as a number, not the true or false that the
// forwarders give.
TEST_F(AddInSet44Test, GetLastErrorForwardsCodeAndText)
{
    test::checkLastError(*component_, fake_, result_, "native3_GetLastError", 3004, u"Смена превысила 24 часа");
}

// One driver answer and what the host must see. The field result serves twice: it sets what the
// fake returns and is the boolean expected from the method.
struct DescriptionCase {
    const char* name;
    std::string driverText;
    bool result;
    std::u16string expected;
};

// An existing version attribute is replaced (1.0 becomes 4.6.3) and a missing one is added after
// the others. Parsed XML comes back with a declaration line and with its escapes kept, so &amp;
// stays &amp;. Text that is not XML passes unchanged, and after a failed call the output is empty
// even though the driver supplied a text.
TEST_F(AddInSet44Test, GetDescriptionRewritesTheComponentVersion)
{
    const DescriptionCase cases[] = {
        {"version replaced", R"(<DriverDescription Name="Драйвер" IntegrationComponentVersion="1.0"/>)", true,
         u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         u"<DriverDescription Name=\"Драйвер\" IntegrationComponentVersion=\"4.6.3\"/>"},
        {"version added", R"(<DriverDescription Name="a&amp;b"/>)", true,
         u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         u"<DriverDescription Name=\"a&amp;b\" IntegrationComponentVersion=\"4.6.3\"/>"},
        {"not XML", "no <xml", true, u"no <xml"},
        {"failed call", R"(<DriverDescription/>)", false, u""},
        {"empty text", "", true, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the answers of the previous case, which would otherwise carry over into this one.
        fake_.reset();
        fake_.setResult("native44_GetDescription", c.result ? 1 : 0);
        fake_.setOut("native44_GetDescription", 0, c.driverText);
        Params params(1);
        // The call itself succeeds in every case, including the failed one; the driver's failure
        // shows only in result_.bVal.
        ASSERT_TRUE(component_->call(u"GetDescription", result_, params));
        EXPECT_EQ(result_.vt, VTYPE_BOOL);
        EXPECT_EQ(result_.bVal, c.result);
        EXPECT_EQ(host::utf8Of(host::textOf(params[0])), host::utf8Of(c.expected));
    }
}

// The driver gets the amount multiplied by 100 and rounded to a whole number. 12.345 gives 1235,
// while 1.005 gives 100: the nearest double lies just below 1.005, so the product stays under
// 100.5. 30000000 gives 3000000000, which needs more than 32 bits. An empty or text amount is not
// refused but sent as 0.
TEST_F(AddInSet44Test, CashInOutcomeAmounts)
{
    test::checkCashAmounts(*component_, fake_, result_,
                           {
                               {[](Params& p) { p.i4(2, 25); }, "2500"},
                               {[](Params& p) { p.i4(2, 30000000); }, "3000000000"},
                               {[](Params& p) { p.i4(2, -3); }, "-300"},
                               {[](Params& p) { p.r8(2, 12.345); }, "1235"},
                               {[](Params& p) { p.r8(2, 1.005); }, "100"},
                               {[](Params& p) { p.empty(2); }, "0"},
                               {[](Params& p) { p.text(2, u"5"); }, "0"},
                           });
}

// An amount with no 64-bit form fails the call before the driver sees it.
TEST_F(AddInSet44Test, CashInOutcomeRefusesUnrepresentableAmounts)
{
    // 1e17 itself fits a 64-bit integer, but times 100 it is 1e19, above the limit of about
    // 9.22e18. The range therefore has to be judged on the scaled amount, not on the one the host
    // passes.
    for (double amount : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e17}) {
        Params params(3);
        params.text(0, u"ид").text(1, u"<Вход/>").r8(2, amount);
        // Emptied for each amount, so the check below speaks of this call alone.
        result_ = host::emptyVariant();
        EXPECT_FALSE(component_->call(u"CashInOutcome", result_, params)) << amount;
        EXPECT_EQ(result_.vt, VTYPE_EMPTY);
    }
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AddInSet44Test, GetLineLength)
{
    test::checkLineLength(*component_, fake_, result_);
}

// The name must be a text, but the value may also be an integer or a boolean, which the driver
// receives as decimal digits or as true and false.
TEST_F(AddInSet44Test, SetParameterValueTexts)
{
    Params numericName(2);
    numericName.i4(0, 1).text(1, u"x");
    EXPECT_FALSE(component_->call(u"SetParameter", result_, numericName));

    Params negative(2);
    negative.text(0, u"Порт").i4(1, -5);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, negative));
    Params yes(2);
    yes.text(0, u"Лог").boolean(1, true);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, yes));
    Params no(2);
    no.text(0, u"Лог").boolean(1, false);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, no));
    // Three entries for four calls: the one with the numeric name was refused before the driver.
    EXPECT_EQ(calls(), (std::vector<std::string>{"native3_SetParameter(Порт, -5)", "native3_SetParameter(Лог, true)",
                                                 "native3_SetParameter(Лог, false)"}));

    // The reset drops the three recorded calls, so the empty record at the end speaks of the real
    // value alone. Unlike a wrong name, a real value lets the call succeed and answers false,
    // still without calling the driver.
    fake_.reset();
    Params real(2);
    real.text(0, u"Порт").r8(1, 1.5);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, real));
    EXPECT_EQ(result_.vt, VTYPE_BOOL);
    EXPECT_FALSE(result_.bVal);
    EXPECT_TRUE(fake_.calls().empty());
}

// The two outputs follow different rules. The description at index 2 is written whenever the
// driver sets it, also on failure. The text at index 3 is written only on success: the first call
// drops the prepared one, and the second writes an empty text although none was prepared.
TEST_F(AddInSet44Test, EquipmentTestDescriptionComesEvenOnFailure)
{
    fake_.setResult("native44_EquipmentTest", 0);
    fake_.setOut("native44_EquipmentTest", 2, "Нет связи");
    fake_.setOut("native44_EquipmentTest", 3, "демо");
    Params params(4);
    params.text(0, u"ККТ").text(1, u"<Параметры/>");
    ASSERT_TRUE(component_->call(u"EquipmentTest", result_, params));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(host::textOf(params[2]), u"Нет связи");
    EXPECT_EQ(params[3].vt, VTYPE_EMPTY);

    // After a reset the fake answers with success and has no texts, so nothing needs preparing for
    // the second call.
    fake_.reset();
    Params ok(4);
    ok.text(0, u"ККТ").text(1, u"<Параметры/>");
    ASSERT_TRUE(component_->call(u"EquipmentTest", result_, ok));
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(ok[2].vt, VTYPE_EMPTY) << "no description was set";
    EXPECT_EQ(host::textOf(ok[3]), u"");
}

// The status goes to the driver by address and enters as 0, hence <in 0> in the record. The fake
// takes its new value as the text "3", and the host must get it tagged as unsigned.
TEST_F(AddInSet44Test, GetProcessingKMResultWritesAnUnsignedStatus)
{
    fake_.setOut("native3_GetProcessingKMResult", 1, "<Обработка/>");
    fake_.setOut("native3_GetProcessingKMResult", 2, "3");
    Params params(3);
    params.text(0, u"ид");
    ASSERT_TRUE(component_->call(u"GetProcessingKMResult", result_, params));
    EXPECT_EQ(calls(), std::vector<std::string>{"native3_GetProcessingKMResult(ид, <out null>, <in 0>)"});
    EXPECT_EQ(host::textOf(params[1]), u"<Обработка/>");
    EXPECT_EQ(params[2].vt, VTYPE_UI4);
    EXPECT_EQ(params[2].ulVal, 3u);
}

TEST_F(AddInSet44Test, NoMemoryForOutputsStillCallsTheDriver)
{
    test::checkNoMemoryForOutputs(*component_, fake_, result_);
}

// Without a driver library: fixed answers, no writes.
class AddInSet44UnboundTest : public ::testing::Test {
protected:
    AddInSet44UnboundTest() { test::uninstall(); }
    host::AddInModule module_{TV_ADDIN_SET44};
    // Built from module_, so it must be declared after it; members are destroyed in reverse order,
    // which ends the component before its module.
    HostedComponent component_{module_};
    tVariant result_ = host::emptyVariant();
};

// Without a driver the calls still return true, and the lack of one shows in the values:
// GetLastError gives 2012 with a text, and the forwarders give false. The interface revision is
// the same 4006 as with a driver.
TEST_F(AddInSet44UnboundTest, AnswersWithoutADriver)
{
    Params none;
    ASSERT_TRUE(component_.call(u"GetInterfaceRevision", result_, none));
    EXPECT_EQ(result_.ulVal, 4006u);

    Params error(1);
    ASSERT_TRUE(component_.call(u"GetLastError", result_, error));
    EXPECT_EQ(result_.ulVal, 2012u);
    EXPECT_EQ(host::textOf(error[0]), u"Не установлен основной драйвер поставщика");

    Params drawer(1);
    drawer.text(0, u"ид");
    ASSERT_TRUE(component_.call(u"OpenCashDrawer", result_, drawer));
    EXPECT_EQ(result_.vt, VTYPE_BOOL);
    EXPECT_FALSE(result_.bVal);

    Params line(2);
    line.text(0, u"ид");
    ASSERT_TRUE(component_.call(u"GetLineLength", result_, line));
    EXPECT_FALSE(result_.bVal);
    // The line length is written even though the method answers false, whereas the output of
    // OpenShift below stays empty.
    EXPECT_EQ(line[1].lVal, 32);

    Params shift(3);
    shift.text(0, u"ид").text(1, u"<Вход/>");
    ASSERT_TRUE(component_.call(u"OpenShift", result_, shift));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(shift[2].vt, VTYPE_EMPTY);
}

// With no driver to ask, the description comes from the add-in itself. It carries 4.6.3, the same
// version that GetDescription writes into a driver's own XML, so the two tests must change
// together.
TEST_F(AddInSet44UnboundTest, BuiltInDescription)
{
    test::checkBuiltInDescription(component_, result_, "Травон:ККТ с передачей данных в ОФД (54-ФЗ) 4.х", "", "4.6.3",
                                  "https://www.travon.ru/support/tilvard");
}

} // namespace
} // namespace tv::addin
