// The forwarders of method set 4.4 against the fake driver: what each method
// passes (in UTF-8), what it hands back, and the methods that do more than
// forward.

#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tv::addin {
namespace {

using host::HostedComponent;
using host::Params;

class AddInSet44Test : public ::testing::Test {
protected:
    AddInSet44Test()
    {
        test::installAt(host::fakeInstallFolder("set44-full"));
        component_ = std::make_unique<HostedComponent>(module_);
    }
    ~AddInSet44Test() override
    {
        component_.reset();
        test::uninstall();
    }

    std::vector<std::string> calls() const { return test::callLines(fake_); }

    host::AddInModule module_{TV_ADDIN_SET44};
    host::FakeDriver fake_{host::fakeLibraryPath("set44-full", test::kSet44Library)};
    std::unique_ptr<HostedComponent> component_;
    tVariant result_ = host::emptyVariant();
};

struct ForwardCase {
    const char* method;
    std::size_t count;
    std::function<void(Params&)> build;
    const char* exportName;
    std::string call; // the fake's record of the call
    std::vector<std::pair<int, std::string>> outs;        // export argument -> text handed out
    std::vector<std::pair<std::size_t, std::u16string>> written; // parameter -> text on success
};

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

TEST_F(AddInSet44Test, EveryForwarderPassesUtf8AndHandsBackTexts)
{
    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        for (const bool succeed : {true, false}) {
            fake_.reset();
            fake_.setResult(c.exportName, succeed ? 1 : 0);
            for (const auto& [argument, text] : c.outs)
                fake_.setOut(c.exportName, argument, text);
            Params params(c.count);
            c.build(params);
            std::vector<std::uint16_t> tagsBefore;
            for (std::size_t i = 0; i < c.count; ++i)
                tagsBefore.push_back(params[i].vt);
            result_ = host::emptyVariant();
            ASSERT_TRUE(component_->call(host::utf16Of(c.method), result_, params));
            EXPECT_EQ(calls(), std::vector<std::string>{c.call});
            EXPECT_EQ(result_.vt, VTYPE_BOOL);
            EXPECT_EQ(result_.bVal, succeed);
            for (const auto& [index, text] : c.written) {
                if (succeed)
                    EXPECT_EQ(host::textOf(params[index]), text);
                else
                    EXPECT_EQ(params[index].vt, tagsBefore[index]) << "written although the export failed";
            }
        }
    }
}

TEST_F(AddInSet44Test, WrongCountsAndTagsCallNothing)
{
    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        fake_.reset();
        Params tooMany(c.count + 1);
        c.build(tooMany);
        EXPECT_FALSE(component_->call(host::utf16Of(c.method), result_, tooMany));
        EXPECT_FALSE((*component_)->CallAsFunc((*component_)->FindMethod(host::utf16Of(c.method).c_str()), &result_,
                                            nullptr, static_cast<long>(c.count)));
        EXPECT_TRUE(fake_.calls().empty());
    }
    // ConnectEquipment checks P1 and P2 only.
    Params connect(3);
    connect.text(0, u"x").i4(1, 3).text(2, u"y");
    EXPECT_FALSE(component_->call(u"ConnectEquipment", result_, connect));
    Params status(3);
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

TEST_F(AddInSet44Test, NullHostStringReachesTheDriverEmpty)
{
    Params params(1);
    params.nullText(0);
    ASSERT_TRUE(component_->call(u"OpenCashDrawer", result_, params));
    EXPECT_EQ(calls(), std::vector<std::string>{"native3_OpenCashDrawer()"});
}

TEST_F(AddInSet44Test, IllFormedDriverTextIsCutBeforeTheBadByte)
{
    fake_.setOut("native3_GetAdditionalActions", 0, "ok\xC0\x80tail");
    Params params(1);
    ASSERT_TRUE(component_->call(u"GetAdditionalActions", result_, params));
    EXPECT_EQ(host::textOf(params[0]), u"ok");
}

TEST_F(AddInSet44Test, NullOutTextIsEmpty)
{
    Params params(2);
    params.text(0, u"ККТ");
    ASSERT_TRUE(component_->call(u"EquipmentParameters", result_, params));
    EXPECT_EQ(host::textOf(params[1]), u"");
}

TEST_F(AddInSet44Test, GetInterfaceRevision)
{
    Params none;
    ASSERT_TRUE(component_->call(u"GetInterfaceRevision", result_, none));
    EXPECT_EQ(result_.vt, VTYPE_UI4);
    EXPECT_EQ(result_.ulVal, 4006u);
    Params one(1);
    EXPECT_FALSE(component_->call(u"GetInterfaceRevision", result_, one));
}

TEST_F(AddInSet44Test, GetLastErrorForwardsCodeAndText)
{
    fake_.setResult("native3_GetLastError", 3004);
    fake_.setOut("native3_GetLastError", 0, "Смена превысила 24 часа");
    Params params(1);
    ASSERT_TRUE(component_->call(u"GetLastError", result_, params));
    EXPECT_EQ(result_.vt, VTYPE_UI4);
    EXPECT_EQ(result_.ulVal, 3004u);
    EXPECT_EQ(host::textOf(params[0]), u"Смена превысила 24 часа");
}

struct DescriptionCase {
    const char* name;
    std::string driverText;
    bool result;
    std::u16string expected;
};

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
        fake_.reset();
        fake_.setResult("native44_GetDescription", c.result ? 1 : 0);
        fake_.setOut("native44_GetDescription", 0, c.driverText);
        Params params(1);
        ASSERT_TRUE(component_->call(u"GetDescription", result_, params));
        EXPECT_EQ(result_.vt, VTYPE_BOOL);
        EXPECT_EQ(result_.bVal, c.result);
        EXPECT_EQ(host::utf8Of(host::textOf(params[0])), host::utf8Of(c.expected));
    }
}

TEST_F(AddInSet44Test, CashInOutcomeAmounts)
{
    struct Case {
        std::function<void(Params&)> amount;
        const char* passed;
    };
    const Case cases[] = {
        {[](Params& p) { p.i4(2, 25); }, "2500"},
        {[](Params& p) { p.i4(2, 30000000); }, "3000000000"},
        {[](Params& p) { p.i4(2, -3); }, "-300"},
        {[](Params& p) { p.r8(2, 12.345); }, "1235"},
        {[](Params& p) { p.r8(2, 1.005); }, "100"},
        {[](Params& p) { p.empty(2); }, "0"},
        {[](Params& p) { p.text(2, u"5"); }, "0"},
    };
    for (const auto& c : cases) {
        fake_.reset();
        Params params(3);
        params.text(0, u"ид").text(1, u"<Вход/>");
        c.amount(params);
        ASSERT_TRUE(component_->call(u"CashInOutcome", result_, params));
        EXPECT_EQ(calls(), std::vector<std::string>{std::string("native3_CashInOutcome(ид, <Вход/>, ") + c.passed + ")"});
    }
}

// An amount with no 64-bit form fails the call before the driver sees it.
TEST_F(AddInSet44Test, CashInOutcomeRefusesUnrepresentableAmounts)
{
    for (double amount : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e17}) {
        Params params(3);
        params.text(0, u"ид").text(1, u"<Вход/>").r8(2, amount);
        result_ = host::emptyVariant();
        EXPECT_FALSE(component_->call(u"CashInOutcome", result_, params)) << amount;
        EXPECT_EQ(result_.vt, VTYPE_EMPTY);
    }
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AddInSet44Test, GetLineLength)
{
    struct Case {
        long long result;
        const char* length; // what the fake writes, or null
        bool expectedResult;
        std::int32_t expectedLength;
    };
    const Case cases[] = {{1, "48", true, 48}, {1, nullptr, true, 32}, {0, "40", false, 40}, {0, nullptr, false, 32}};
    for (const auto& c : cases) {
        fake_.reset();
        fake_.setResult("native3_GetLineLength", c.result);
        if (c.length != nullptr)
            fake_.setOut("native3_GetLineLength", 1, c.length);
        Params params(2);
        params.text(0, u"ид");
        ASSERT_TRUE(component_->call(u"GetLineLength", result_, params));
        EXPECT_EQ(calls(), std::vector<std::string>{"native3_GetLineLength(ид, <in 32>)"});
        EXPECT_EQ(result_.bVal, c.expectedResult);
        EXPECT_EQ(params[1].vt, VTYPE_I4);
        EXPECT_EQ(params[1].lVal, c.expectedLength);
    }
}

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
    EXPECT_EQ(calls(), (std::vector<std::string>{"native3_SetParameter(Порт, -5)", "native3_SetParameter(Лог, true)",
                                                 "native3_SetParameter(Лог, false)"}));

    fake_.reset();
    Params real(2);
    real.text(0, u"Порт").r8(1, 1.5);
    ASSERT_TRUE(component_->call(u"SetParameter", result_, real));
    EXPECT_EQ(result_.vt, VTYPE_BOOL);
    EXPECT_FALSE(result_.bVal);
    EXPECT_TRUE(fake_.calls().empty());
}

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

    fake_.reset();
    Params ok(4);
    ok.text(0, u"ККТ").text(1, u"<Параметры/>");
    ASSERT_TRUE(component_->call(u"EquipmentTest", result_, ok));
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(ok[2].vt, VTYPE_EMPTY) << "no description was set";
    EXPECT_EQ(host::textOf(ok[3]), u"");
}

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
    fake_.setOut("native3_OpenShift", 2, "<Выход/>");
    component_->memory().failAllocations(true);
    Params params(3);
    params.text(0, u"ид").text(1, u"<Вход/>");
    ASSERT_TRUE(component_->call(u"OpenShift", result_, params));
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(params[2].vt, VTYPE_EMPTY);
    EXPECT_EQ(calls().size(), 1u);
}

// Without a driver library: fixed answers, no writes.
class AddInSet44UnboundTest : public ::testing::Test {
protected:
    AddInSet44UnboundTest() { test::uninstall(); }
    host::AddInModule module_{TV_ADDIN_SET44};
    HostedComponent component_{module_};
    tVariant result_ = host::emptyVariant();
};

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
    EXPECT_EQ(line[1].lVal, 32);

    Params shift(3);
    shift.text(0, u"ид").text(1, u"<Вход/>");
    ASSERT_TRUE(component_.call(u"OpenShift", result_, shift));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(shift[2].vt, VTYPE_EMPTY);
}

TEST_F(AddInSet44UnboundTest, BuiltInDescription)
{
    Params params(1);
    ASSERT_TRUE(component_.call(u"GetDescription", result_, params));
    EXPECT_EQ(result_.vt, VTYPE_BOOL);
    EXPECT_TRUE(result_.bVal);
    const std::string name = "Травон:ККТ с передачей данных в ОФД (54-ФЗ) 4.х";
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> \t<DriverDescription"
                                 "       Name=\"" + name + "\""
                                 "       Description=\"" + name + "\""
                                 "       EquipmentType=\"ККТ\""
                                 "       IntegrationComponent=\"true\""
                                 "       MainDriverInstalled=\"false\""
                                 "       DriverVersion=\"\""
                                 "       IntegrationComponentVersion=\"4.6.3\""
                                 "       DownloadURL=\"https://www.travon.ru/support/tilvard\""
                                 "       LogIsEnabled=\"false\""
                                 "       LogPath=\"\"/>";
    EXPECT_EQ(host::utf8Of(host::textOf(params[0])), expected);
}

} // namespace
} // namespace tv::addin
