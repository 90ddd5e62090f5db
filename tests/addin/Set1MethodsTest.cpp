// Method set 1 against the fake libtilvard64: every method's arguments in
// UTF-8, its outputs (texts and separate numbers), the fixed methods, and
// the answers without a driver.

#include "addin/methodset1/CAddIntrvnibo.h"
#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace tv::addin {
namespace {

using host::HostedComponent;
using host::Params;

// Tests of this fixture share one component and one fake driver from the set1-full folder. The
// fake records each export call as a line of text, and the tests compare those lines with the
// expected ones.
class AddInSet1Test : public test::InstalledAddInTest {
protected:
    AddInSet1Test() : InstalledAddInTest(TV_ADDIN_SET1, "set1-full", test::kSet1Library) {}
};

// Texts and numbers the methods write back, in parameters of their own.
using MethodCase = test::ForwardCaseOf<test::Written>;

// The columns are method name, parameter count, a builder for the inputs, export name, the call as
// the fake records it, the texts the fake hands out by argument number, and the values expected in
// the parameters. In a record, <out null> is a text output passed as null and <in N> is a number
// passed with the starting value N. GetCurrentStatus starts its third number at 1, not 0.
// CloseShift gets no text from the fake and must still write an empty one. Both the 64-bit test
// and the 32-bit probe test run these rows.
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

// The method table: index, English and Russian names, parameter count.
struct MethodRow {
    // Expected from GetMethodName with alias 0.
    const char* english;
    // Expected from GetMethodName with alias 1; FindMethod must lead from either name to the same
    // number.
    const char* russian;
    // Expected from GetNParams.
    long params;
};
// A row's position is its method number, so moving or inserting a row changes the numbers the
// tests expect of every row after it.
const MethodRow kMethodRows[] = {
    {"GetVersion", "ПолучитьНомерВерсии", 0},
    {"GetDescription", "ПолучитьОписание", 7},
    {"GetLastError", "ПолучитьОшибку", 1},
    {"GetParameters", "ПолучитьПараметры", 1},
    {"SetParameter", "УстановитьПараметр", 2},
    {"Open", "Подключить", 1},
    {"Close", "Отключить", 1},
    {"DeviceTest", "ТестУстройства", 2},
    {"GetAdditionalActions", "ПолучитьДополнительныеДействия", 1},
    {"DoAdditionalAction", "ВыполнитьДополнительноеДействие", 1},
    {"GetDataKKT", "ПолучитьПараметрыККТ", 2},
    {"OperationFN", "ОперацияФН", 3},
    {"OpenShift", "ОткрытьСмену", 5},
    {"CloseShift", "ЗакрытьСмену", 5},
    {"ProcessCheck", "СформироватьЧек", 7},
    {"ProcessCorrectionCheck", "СформироватьЧекКоррекции", 6},
    {"PrintTextDocument", "НапечататьТекстовыйДокумент", 2},
    {"CashInOutcome", "НапечататьЧекВнесенияВыемки", 3},
    {"GetCurrentStatus", "ПолучитьТекущееСостояние", 5},
    {"ReportCurrentStatusOfSettlements", "ОтчетОТекущемСостоянииРасчетов", 3},
    {"OpenCashDrawer", "ОткрытьДенежныйЯщик", 1},
    {"GetLineLength", "ПолучитьШиринуСтроки", 2},
    {"PrintXReport", "НапечататьОтчетБезГашения", 2},
};
// This is 23 here. It bounds the table loops and the range the 32-bit probe is asked to print, so
// a new row widens all of them together.
constexpr long kMethodCount = static_cast<long>(std::size(kMethodRows));

// The table as the probe prints it for indices -1 to 23: the rows, each name
// found again at its index, and nothing outside.
std::vector<std::string> methodTableLines()
{
    std::vector<std::string> lines;
    // The range runs one step past each end on purpose, to cover the answers for a number below
    // the first method and above the last.
    for (long i = -1; i <= kMethodCount; ++i) {
        if (i < 0 || i == kMethodCount) {
            // Outside the table the component must report no parameters, no return value and no
            // name; the two dashes stand for the two aliases.
            lines.push_back("method " + std::to_string(i) + " params 0 none - -");
            continue;
        }
        const MethodRow& row = kMethodRows[i];
        const std::string at = "@" + std::to_string(i);
        // Row 6 gives "method 6 params 1 function Close@6 Отключить@6". The number after @ is what
        // FindMethod returns for that name, so a name that leads to another row shows up as a
        // difference.
        lines.push_back("method " + std::to_string(i) + " params " + std::to_string(row.params) + " function " +
                        row.english + at + " " + row.russian + at);
    }
    return lines;
}

TEST_F(AddInSet1Test, MethodTable)
{
    EXPECT_EQ((*component_)->GetNMethods(), kMethodCount);
    std::vector<std::string> lines;
    for (long i = -1; i <= kMethodCount; ++i) {
        std::string names;
        // Alias 0 asks for the English name and alias 1 for the Russian one, in the order
        // methodTableLines writes them.
        for (long alias : {0L, 1L}) {
            // A null name becomes a dash and is not passed on to FindMethod.
            const HostChar* name = (*component_)->GetMethodName(i, alias);
            names += " " + (name == nullptr ? std::string("-")
                                            : host::utf8Of(name) + "@" +
                                                  std::to_string((*component_)->FindMethod(name)));
        }
        lines.push_back("method " + std::to_string(i) + " params " + std::to_string((*component_)->GetNParams(i)) +
                        ((*component_)->HasRetVal(i) ? " function" : " none") + names);
    }
    EXPECT_EQ(lines, methodTableLines());
    // Names are matched with their case: ProcessCheck is in the table, processcheck is not.
    EXPECT_EQ((*component_)->FindMethod(u"processcheck"), -1);
}

// Each row of kCases is run through the shared forwarding check. The trace names the method in a
// failure message, and the first fatal failure ends the loop, so later rows are then not reported.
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
        // Every row has at least one parameter, so the count less one cannot go below zero.
        Params tooFew(c.count - 1);
        EXPECT_FALSE(component_->call(host::utf16Of(c.method), result_, tooFew));
    }
    // From here on the counts are right and one tag is wrong: a number where a text is needed, an
    // integer for a boolean, a double for an integer, and a number as the parameter name.
    Params action(1);
    action.i4(0, 1);
    EXPECT_FALSE(component_->call(u"DoAdditionalAction", result_, action));
    Params check(7);
    check.text(0, u"ид").i4(1, 1).text(2, u"<Чек/>");
    EXPECT_FALSE(component_->call(u"ProcessCheck", result_, check));
    Params operation(3);
    // The double holds a whole value, 1, and is refused all the same: the tag decides, not whether
    // the number would fit.
    operation.text(0, u"ид").r8(1, 1).text(2, u"<ФН/>");
    EXPECT_FALSE(component_->call(u"OperationFN", result_, operation));
    Params setting(2);
    setting.i4(0, 1).text(1, u"x");
    EXPECT_FALSE(component_->call(u"SetParameter", result_, setting));
    // The record has not been cleared since the test began, so an empty one covers every refused
    // call above. The result must also be left as it was, still empty.
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(result_.vt, VTYPE_EMPTY);
}

TEST_F(AddInSet1Test, GetVersion)
{
    Params none;
    ASSERT_TRUE(component_->call(u"GetVersion", result_, none));
    EXPECT_EQ(host::textOf(result_), u"1.0");
    // The length counts characters without the terminator: "1.0" is 3.
    EXPECT_EQ(result_.wstrLen, 3u);
    Params one(1);
    EXPECT_FALSE(component_->call(u"GetVersion", result_, one));
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AddInSet1Test, GetDescriptionIsBuiltInAndAsksNoDriver)
{
    // All seven parameters are outputs, so the call needs exactly seven, and six are refused
    // before anything is written.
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
    // This flag tells whether the driver library is bound. It is true here because the fixture
    // installs the fake; AddInSet1UnboundTest sees false in the same place.
    EXPECT_TRUE(params[5].bVal);
    const std::u16string url = host::textOf(params[6]);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. Just the scheme and the end of the path are checked here; the 32-bit test
    // compares the whole text.
    EXPECT_EQ(url.rfind(u"https://", 0), 0u);
    EXPECT_TRUE(url.ends_with(u"/files/soft/trv/tilvard_setup.zip"));
    EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AddInSet1Test, GetLastErrorForwardsCodeAndText)
{
    // Unlike the forwarders, this method returns the export's number itself as its result, and the
    // text goes to the parameter.
    test::checkLastError(*component_, fake_, result_, "native2_GetLastError", 2013, u"Устройство не найдено");
}

TEST_F(AddInSet1Test, GetLineLength)
{
    fake_.setOut("native2_GetLineLength", 1, "42");
    Params params(2);
    params.text(0, u"ид");
    ASSERT_TRUE(component_->call(u"GetLineLength", result_, params));
    // The export receives 32 as the starting value of its in/out number and replaces it with 42.
    EXPECT_EQ(calls(), std::vector<std::string>{"native2_GetLineLength(ид, <in 32>)"});
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(params[1].lVal, 42);

    // After the reset no length is scripted, so the export leaves the 32 it was given. The number
    // is written to the parameter although the export failed, which the text-forwarding methods do
    // not do with their outputs.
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
    // The value may be an integer, sent in decimal, or a boolean, sent as true or false. A double
    // is not refused like a wrong tag: the call completes with a false result and the export is
    // not called, which is why the record below holds two lines for three calls.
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
    // 30000000 in whole units is 3000000000 in hundredths, more than a signed 32-bit integer can
    // hold, so the amount must be scaled and passed in 64 bits.
    Params whole(3);
    whole.text(0, u"ид").text(1, u"<Вход/>").i4(2, 30000000);
    ASSERT_TRUE(component_->call(u"CashInOutcome", result_, whole));
    // An amount left empty counts as 0 and still reaches the driver.
    Params none(3);
    none.text(0, u"ид").text(1, u"<Вход/>");
    ASSERT_TRUE(component_->call(u"CashInOutcome", result_, none));
    // A value that is not a number has no amount to send: the whole call is refused and adds
    // nothing to the record.
    Params nan(3);
    nan.text(0, u"ид").text(1, u"<Вход/>").r8(2, std::nan(""));
    EXPECT_FALSE(component_->call(u"CashInOutcome", result_, nan));
    EXPECT_EQ(calls(), (std::vector<std::string>{"native2_CashInOutcome(ид, <Вход/>, 3000000000)",
                                                 "native2_CashInOutcome(ид, <Вход/>, 0)"}));
}

// Set 1 with no driver to find. The component still has to answer every call, from its built-in
// texts and default values.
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
    // This code and its text come from the component itself. With a driver bound, GetLastError
    // hands over the export's answer instead.
    EXPECT_EQ(result_.ulVal, 2012u);
    EXPECT_EQ(host::textOf(error[0]), u"Не установлен основной драйвер поставщика");

    Params description(7);
    ASSERT_TRUE(component_.call(u"GetDescription", result_, description));
    // The description succeeds without a driver; only the flag in parameter 5 tells the caller
    // that the library is missing.
    EXPECT_TRUE(result_.bVal);
    EXPECT_FALSE(description[5].bVal);
    EXPECT_EQ(host::textOf(description[2]), u"ККТ");

    Params line(2);
    line.text(0, u"ид");
    ASSERT_TRUE(component_.call(u"GetLineLength", result_, line));
    EXPECT_FALSE(result_.bVal);
    // The default of 32 is written even though the result is false, so the caller has a usable
    // width in any case.
    EXPECT_EQ(line[1].lVal, 32);

    Params status(5);
    status.text(0, u"ид");
    ASSERT_TRUE(component_.call(u"GetCurrentStatus", result_, status));
    EXPECT_FALSE(result_.bVal);
    // Parameter 0 holds the input text, so the outputs start at 1. None may be touched when there
    // is no export to fill them.
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(status[i].vt, VTYPE_EMPTY);

    Params test(2);
    ASSERT_TRUE(component_.call(u"DeviceTest", result_, test));
    EXPECT_FALSE(result_.bVal);

    Params none;
    ASSERT_TRUE(component_.call(u"GetVersion", result_, none));
    EXPECT_EQ(host::textOf(result_), u"1.0");
}

// ---------------------------------------------------------------------------
// The 32-bit build, velm211kWin32_1_0: an i386 shared object with the three
// Native API exports, driven by the 32-bit probe host against a 32-bit fake
// libtilvard found as "Bin\libtilvard.dll" below the registry's folder.

#ifdef TV_ADDIN_X86_PROBE
const std::vector<std::string> kX86Header = {"classes CAddIntvelm211k", "created 1", "init 1", "methods 23"};

// Both paths must name the same variant, set1-x86: one leads the add-in to its driver folder, the
// other names the fake library in that folder. With different variants the answers would be
// scripted in a library the add-in never calls.
std::vector<std::string> runX86(const test::ProbeScript& script)
{
    return test::runProbe("TILVARD_INSTALL_LOCATION='" + host::fakeInstallFolder("set1-x86") + "'",
                          TV_ADDIN_SET1_X86, host::fakeLibraryPath("set1-x86", "libtilvard.so"), "1", script);
}

// The lines are taken by value, so the caller's list stays as it was. The four header lines go in
// front and the result of destroying the object comes last, which is the order the probe prints
// them in.
std::vector<std::string> withFrame(std::vector<std::string> lines)
{
    lines.insert(lines.begin(), kX86Header.begin(), kX86Header.end());
    lines.push_back("destroyed 0");
    return lines;
}

// Written values of this set are texts or 32-bit integers. If the variant held anything else,
// std::get would throw, so a new kind of output needs a branch here.
std::string describeWritten(const test::Written& value)
{
    if (const auto* text = std::get_if<std::u16string>(&value))
        return "text " + host::utf8Of(*text);
    return "i4 " + std::to_string(std::get<std::int32_t>(value));
}
#endif

// This test only examines the built file and starts no probe, so it depends on the add-in having
// been built and not on TV_ADDIN_X86_PROBE.
TEST(AddInSet1X86, ElfClassAndExports)
{
#ifndef TV_ADDIN_SET1_X86
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    ASSERT_NO_FATAL_FAILURE(test::expectI386SharedObject(TV_ADDIN_SET1_X86));
    EXPECT_EQ(test::dynamicExports(TV_ADDIN_SET1_X86),
              (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}));
#endif
}

TEST(AddInSet1X86, MethodTable)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    test::ProbeScript script;
    // The bounds must be those methodTableLines uses, -1 to 23, or the two lists differ in length.
    script.line({"table", "-1", std::to_string(kMethodCount)});
    EXPECT_EQ(runX86(script), withFrame(methodTableLines()));
#endif
}

// Every forwarding method with its export succeeding and failing: the same
// record in the fake, the export's result, outputs written on success only.
TEST(AddInSet1X86, EveryMethodForwards)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    test::ProbeScript script;
    std::vector<std::string> expected;
    // The script and the expected output grow in step. Each of the 19 methods runs twice and each
    // run prints two lines, the answer and the driver's record, so 76 lines are compared between
    // header and footer.
    for (const auto& c : kCases) {
        for (const bool succeed : {true, false}) {
            // Without the reset, results, texts and recorded calls of the previous run would carry
            // over into this one.
            script.line({"reset"}).line({"result", c.exportName, succeed ? "1" : "0"});
            for (const auto& [argument, text] : c.outs)
                script.line({"out", c.exportName, std::to_string(argument), text});
            // These parameters are never passed to a component here. They are built only to be
            // translated into the probe's input words and into the text it prints for each
            // parameter.
            Params params(c.count);
            c.build(params);
            std::vector<std::string> specs;
            std::vector<std::string> described;
            for (std::size_t i = 0; i < c.count; ++i) {
                specs.push_back(test::probeParam(params[i]));
                described.push_back(test::probeDescription(params[i]));
            }
            // When the export succeeds, the written values replace the inputs in the expected
            // line. When it fails, the inputs stand, so any output written on failure shows as a
            // difference.
            if (succeed)
                for (const auto& [index, value] : c.written)
                    described[index] = describeWritten(value);
            script.call(c.method, specs).line({"driver"});
            // A failing export still gives "ok": the call itself went through, and only its
            // boolean result is false.
            std::string line = std::string(c.method) + " ok -> bool " + (succeed ? "true" : "false");
            for (const std::string& d : described)
                line += " | " + d;
            expected.push_back(line);
            // The record is the same for both outcomes, since the arguments are passed before the
            // export's result is known.
            expected.push_back("driver " + c.call);
        }
    }
    EXPECT_EQ(runX86(script), withFrame(expected));
#endif
}

// The methods with answers of their own: the version, the built-in
// description (the driver found), the last error, the line length with and
// without the export's answer, and a refused count.
TEST(AddInSet1X86, FixedMethodsAndRefusals)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    test::ProbeScript script;
    // The steps run in the order written. The export's result for GetLineLength is changed to 0
    // between its two calls, so the first call sees success with 42 and the second sees failure
    // with 40.
    script.line({"reset"})
        .line({"result", "native2_GetLastError", "2013"})
        .line({"out", "native2_GetLastError", "0", "Устройство не найдено"})
        .line({"out", "native2_GetLineLength", "1", "42"})
        .call("GetVersion", {})
        .call("GetVersion", {"empty"})
        .call("GetDescription", std::vector<std::string>(7, "empty"))
        .call("GetLastError", {"empty"})
        .call("GetLineLength", {"text=ид", "empty"})
        .line({"result", "native2_GetLineLength", "0"})
        .line({"out", "native2_GetLineLength", "1", "40"})
        .call("GetLineLength", {"text=ид", "empty"})
        .call("ProcessCheck", {"text=ид", "i4=1", "text=<Чек/>", "empty", "empty", "empty", "empty"})
        .line({"driver"});
    // The second GetLineLength returns false and still hands over the 40 the export wrote. The
    // driver's record holds three calls: both uses of GetVersion, the description and the refused
    // ProcessCheck never reached the library.
    const std::vector<std::string> expected = {
        "GetVersion ok -> text 1.0",
        "GetVersion failed -> empty | empty",
        "GetDescription ok -> bool true | text Травон: ККТ с передачей данных в ОФД (54-ФЗ)"
        " | text Травон: ККТ Драйвер. Для онлайн ККТ Вельмар-211К | text ККТ | i4 2005 | bool true | bool true"
        " | text https://download.travon.ru/files/soft/trv/tilvard_setup.zip",
        "GetLastError ok -> ui4 2013 | text Устройство не найдено",
        "GetLineLength ok -> bool true | text ид | i4 42",
        "GetLineLength ok -> bool false | text ид | i4 40",
        "ProcessCheck failed -> empty | text ид | i4 1 | text <Чек/> | empty | empty | empty | empty",
        "driver native2_GetLastError(<out null>)",
        "driver native2_GetLineLength(ид, <in 32>)",
        "driver native2_GetLineLength(ид, <in 32>)",
    };
    EXPECT_EQ(runX86(script), withFrame(expected));
#endif
}

TEST(AddInSet1X86, MoneyTable)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    std::vector<std::string> expected;
    // The call fills the expected lines while it builds the script, so it must run before
    // withFrame copies them.
    const test::ProbeScript script = test::moneyScript("native2_CashInOutcome", expected);
    EXPECT_EQ(runX86(script), withFrame(expected));
#endif
}

// The loader values of both widths.
TEST(AddInSet1Loader, ValuesOfEachWidth)
{
    // The argument is the pointer size in bytes. Being constexpr, these lines also require that
    // the values can be worked out at compile time.
    constexpr LoaderValues narrow = set1::loaderValuesFor(4);
    EXPECT_EQ(narrow.accessMask, 0x20019u);
    EXPECT_EQ(narrow.libraryFile, "Bin\\libtilvard.dll");
    constexpr LoaderValues wide = set1::loaderValuesFor(8);
    // This is the narrow mask plus 0x200, the Windows flag KEY_WOW64_32KEY. The 64-bit add-in
    // therefore reads the 32-bit registry view, where the 32-bit one looks without any flag.
    EXPECT_EQ(wide.accessMask, 0x20219u);
    EXPECT_EQ(wide.libraryFile, "Bin\\libtilvard64.dll");
    EXPECT_EQ(narrow.key, "SOFTWARE\\TRV\\tilvard");
    EXPECT_EQ(narrow.valueName, "InstallLocation");
}

} // namespace
} // namespace tv::addin
