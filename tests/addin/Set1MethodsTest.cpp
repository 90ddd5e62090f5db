// Method set 1 against the fake libtilvard64: every method's arguments in
// UTF-8, its outputs (texts and separate numbers), the fixed methods, and
// the answers without a driver.

#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tv::addin {
namespace {

using host::HostedComponent;
using host::Params;

class AddInSet1Test : public test::InstalledAddInTest {
protected:
    AddInSet1Test() : InstalledAddInTest(TV_ADDIN_SET1, "set1-full", test::kSet1Library) {}
};

// Texts and numbers the methods write back, in parameters of their own.
using MethodCase = test::ForwardCaseOf<test::Written>;

const MethodCase kCases[] = {
    {"GetParameters", 1, [](Params&) {}, "native2_GetParameters", "native2_GetParameters(<out null>)",
     {{0, "<Settings/>"}}, {{0, u"<Settings/>"}}},
    {"SetParameter", 2, [](Params& p) { p.text(0, u"Адрес").text(1, u"127.0.0.1"); }, "native2_SetParameter",
     "native2_SetParameter(Адрес, 127.0.0.1)", {}, {}},
    {"Open", 1, [](Params&) {}, "native2_Open", "native2_Open(<out null>)", {{0, "dev-ид"}}, {{0, u"dev-ид"}}},
    {"Close", 1, [](Params& p) { p.text(0, u"dev-ид"); }, "native2_Close", "native2_Close(dev-ид)", {}, {}},
    {"DeviceTest", 2, [](Params& p) { p.i4(0, 1); }, "native2_DeviceTest",
     "native2_DeviceTest(<out null>, <out null>)", {{0, "Вельмар"}, {1, "false"}},
     {{0, u"Вельмар"}, {1, u"false"}}},
    {"GetAdditionalActions", 1, [](Params&) {}, "native2_GetAdditionalActions",
     "native2_GetAdditionalActions(<out null>)", {{0, "<Actions/>"}}, {{0, u"<Actions/>"}}},
    {"DoAdditionalAction", 1, [](Params& p) { p.text(0, u"CloseShift"); }, "native2_DoAdditionalAction",
     "native2_DoAdditionalAction(CloseShift)", {}, {}},
    {"GetDataKKT", 2, [](Params& p) { p.text(0, u"ид"); }, "native2_GetDataKKT",
     "native2_GetDataKKT(ид, <out null>)", {{1, "<Таблица/>"}}, {{1, u"<Таблица/>"}}},
    {"OperationFN", 3, [](Params& p) { p.text(0, u"ид").i4(1, 2).text(2, u"<ФН/>"); }, "native2_OperationFN",
     "native2_OperationFN(ид, 2, <ФН/>)", {}, {}},
    {"OpenShift", 5, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native2_OpenShift",
     "native2_OpenShift(ид, <Вход/>, <out null>, <in 0>, <in 0>)", {{2, "<Выход/>"}, {3, "12"}, {4, "345"}},
     {{2, u"<Выход/>"}, {3, 12}, {4, 345}}},
    {"CloseShift", 5, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native2_CloseShift",
     "native2_CloseShift(ид, <Вход/>, <out null>, <in 0>, <in 0>)", {{3, "12"}, {4, "346"}},
     {{2, u""}, {3, 12}, {4, 346}}},
    {"ProcessCheck", 7, [](Params& p) { p.text(0, u"ид").boolean(1, true).text(2, u"<Чек/>"); },
     "native2_ProcessCheck", "native2_ProcessCheck(ид, true, <Чек/>, <in 0>, <in 0>, <out null>, <out null>)",
     {{3, "7"}, {4, "12"}, {5, "1234567890"}, {6, "Магазин"}},
     {{3, 7}, {4, 12}, {5, u"1234567890"}, {6, u"Магазин"}}},
    {"ProcessCorrectionCheck", 6, [](Params& p) { p.text(0, u"ид").text(1, u"<Коррекция/>"); },
     "native2_ProcessCorrectionCheck",
     "native2_ProcessCorrectionCheck(ид, <Коррекция/>, <in 0>, <in 0>, <out null>, <out null>)",
     {{2, "8"}, {3, "12"}, {4, "987"}, {5, "Склад"}}, {{2, 8}, {3, 12}, {4, u"987"}, {5, u"Склад"}}},
    {"PrintTextDocument", 2, [](Params& p) { p.text(0, u"ид").text(1, u"<Документ/>"); },
     "native2_PrintTextDocument", "native2_PrintTextDocument(ид, <Документ/>)", {}, {}},
    {"CashInOutcome", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>").r8(2, 12.345); },
     "native2_CashInOutcome", "native2_CashInOutcome(ид, <Вход/>, 1235)", {}, {}},
    {"GetCurrentStatus", 5, [](Params& p) { p.text(0, u"ид"); }, "native2_GetCurrentStatus",
     "native2_GetCurrentStatus(ид, <in 0>, <in 0>, <in 1>, <out null>)",
     {{1, "9"}, {2, "12"}, {3, "2"}, {4, "<Статус/>"}}, {{1, 9}, {2, 12}, {3, 2}, {4, u"<Статус/>"}}},
    {"ReportCurrentStatusOfSettlements", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); },
     "native2_ReportCurrentStatusOfSettlements",
     "native2_ReportCurrentStatusOfSettlements(ид, <Вход/>, <out null>)", {{2, "<Отчёт/>"}}, {{2, u"<Отчёт/>"}}},
    {"OpenCashDrawer", 1, [](Params& p) { p.text(0, u"ид"); }, "native2_OpenCashDrawer",
     "native2_OpenCashDrawer(ид)", {}, {}},
    {"PrintXReport", 2, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native2_PrintXReport",
     "native2_PrintXReport(ид, <Вход/>)", {}, {}},
};

TEST_F(AddInSet1Test, EveryMethodForwardsAndWritesItsOutputsOnSuccessOnly)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        ASSERT_NO_FATAL_FAILURE(test::checkForwarding(*component_, fake_, c, result_));
    }
}

TEST_F(AddInSet1Test, WrongCountsAndTagsCallNothing)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        Params tooFew(c.count - 1);
        EXPECT_FALSE(component_->call(host::utf16Of(c.method), result_, tooFew));
    }
    Params action(1);
    action.i4(0, 1);
    EXPECT_FALSE(component_->call(u"DoAdditionalAction", result_, action));
    Params check(7);
    check.text(0, u"ид").i4(1, 1).text(2, u"<Чек/>");
    EXPECT_FALSE(component_->call(u"ProcessCheck", result_, check));
    Params operation(3);
    operation.text(0, u"ид").r8(1, 1).text(2, u"<ФН/>");
    EXPECT_FALSE(component_->call(u"OperationFN", result_, operation));
    Params setting(2);
    setting.i4(0, 1).text(1, u"x");
    EXPECT_FALSE(component_->call(u"SetParameter", result_, setting));
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(result_.vt, VTYPE_EMPTY);
}

TEST_F(AddInSet1Test, GetVersion)
{
    Params none;
    ASSERT_TRUE(component_->call(u"GetVersion", result_, none));
    EXPECT_EQ(host::textOf(result_), u"1.0");
    EXPECT_EQ(result_.wstrLen, 3u);
    Params one(1);
    EXPECT_FALSE(component_->call(u"GetVersion", result_, one));
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AddInSet1Test, GetDescriptionIsBuiltInAndAsksNoDriver)
{
    Params six(6);
    EXPECT_FALSE(component_->call(u"GetDescription", result_, six));
    Params params(7);
    ASSERT_TRUE(component_->call(u"GetDescription", result_, params));
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(host::textOf(params[0]), u"Травон: ККТ с передачей данных в ОФД (54-ФЗ)");
    EXPECT_EQ(host::textOf(params[1]), u"Травон: ККТ Драйвер. Для онлайн ККТ Вельмар-211К");
    EXPECT_EQ(host::textOf(params[2]), u"ККТ");
    EXPECT_EQ(params[3].vt, VTYPE_I4);
    EXPECT_EQ(params[3].lVal, 2005);
    EXPECT_EQ(params[4].vt, VTYPE_BOOL);
    EXPECT_TRUE(params[4].bVal);
    EXPECT_EQ(params[5].vt, VTYPE_BOOL);
    EXPECT_TRUE(params[5].bVal);
    const std::u16string url = host::textOf(params[6]);
    EXPECT_EQ(url.rfind(u"https://", 0), 0u);
    EXPECT_TRUE(url.ends_with(u"/files/soft/trv/tilvard_setup.zip"));
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AddInSet1Test, GetLastErrorForwardsCodeAndText)
{
    test::checkLastError(*component_, fake_, result_, "native2_GetLastError", 2013, u"Устройство не найдено");
}

TEST_F(AddInSet1Test, GetLineLength)
{
    fake_.setOut("native2_GetLineLength", 1, "42");
    Params params(2);
    params.text(0, u"ид");
    ASSERT_TRUE(component_->call(u"GetLineLength", result_, params));
    EXPECT_EQ(calls(), std::vector<std::string>{"native2_GetLineLength(ид, <in 32>)"});
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(params[1].lVal, 42);

    fake_.reset();
    fake_.setResult("native2_GetLineLength", 0);
    Params failed(2);
    failed.text(0, u"ид");
    ASSERT_TRUE(component_->call(u"GetLineLength", result_, failed));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(failed[1].vt, VTYPE_I4);
    EXPECT_EQ(failed[1].lVal, 32);
}

TEST_F(AddInSet1Test, SetParameterValueForms)
{
    Params number(2);
    number.text(0, u"Порт").i4(1, 50009);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, number));
    Params flag(2);
    flag.text(0, u"Debug").boolean(1, true);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, flag));
    Params real(2);
    real.text(0, u"Порт").r8(1, 1.0);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, real));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(calls(), (std::vector<std::string>{"native2_SetParameter(Порт, 50009)",
                                                 "native2_SetParameter(Debug, true)"}));
}

TEST_F(AddInSet1Test, CashInOutcomeAmounts)
{
    Params whole(3);
    whole.text(0, u"ид").text(1, u"<Вход/>").i4(2, 30000000);
    ASSERT_TRUE(component_->call(u"CashInOutcome", result_, whole));
    Params none(3);
    none.text(0, u"ид").text(1, u"<Вход/>");
    ASSERT_TRUE(component_->call(u"CashInOutcome", result_, none));
    Params nan(3);
    nan.text(0, u"ид").text(1, u"<Вход/>").r8(2, std::nan(""));
    EXPECT_FALSE(component_->call(u"CashInOutcome", result_, nan));
    EXPECT_EQ(calls(), (std::vector<std::string>{"native2_CashInOutcome(ид, <Вход/>, 3000000000)",
                                                 "native2_CashInOutcome(ид, <Вход/>, 0)"}));
}

class AddInSet1UnboundTest : public ::testing::Test {
protected:
    AddInSet1UnboundTest() { test::uninstall(); }
    host::AddInModule module_{TV_ADDIN_SET1};
    HostedComponent component_{module_};
    tVariant result_ = host::emptyVariant();
};

TEST_F(AddInSet1UnboundTest, AnswersWithoutADriver)
{
    Params error(1);
    ASSERT_TRUE(component_.call(u"GetLastError", result_, error));
    EXPECT_EQ(result_.vt, VTYPE_UI4);
    EXPECT_EQ(result_.ulVal, 2012u);
    EXPECT_EQ(host::textOf(error[0]), u"Не установлен основной драйвер поставщика");

    Params description(7);
    ASSERT_TRUE(component_.call(u"GetDescription", result_, description));
    EXPECT_TRUE(result_.bVal);
    EXPECT_FALSE(description[5].bVal);
    EXPECT_EQ(host::textOf(description[2]), u"ККТ");

    Params line(2);
    line.text(0, u"ид");
    ASSERT_TRUE(component_.call(u"GetLineLength", result_, line));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(line[1].lVal, 32);

    Params status(5);
    status.text(0, u"ид");
    ASSERT_TRUE(component_.call(u"GetCurrentStatus", result_, status));
    EXPECT_FALSE(result_.bVal);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(status[i].vt, VTYPE_EMPTY);

    Params test(2);
    ASSERT_TRUE(component_.call(u"DeviceTest", result_, test));
    EXPECT_FALSE(result_.bVal);

    Params none;
    ASSERT_TRUE(component_.call(u"GetVersion", result_, none));
    EXPECT_EQ(host::textOf(result_), u"1.0");
}

} // namespace
} // namespace tv::addin
