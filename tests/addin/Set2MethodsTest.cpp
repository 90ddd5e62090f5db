// Method set 2 through our host: its names and table, its registry loader,
// and the 24 methods it shares with method set 3, which run here against
// both add-ins and their fake drivers (set 3 keeps them at the same numbers).

#include "addin/common/Binding.h"
#include "addin/methodset2/CAddIntrvnibo_v2.h"
#include "platform/Registry.h"
#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace tv::addin {
namespace {

using host::Params;

constexpr const char* kSet2Library = "libtilvard_v2.so";
constexpr const char* kSet3Library = "libtilvard.so";

const std::vector<std::string>& native3ExportNames()
{
    // The definition file is included with a macro that keeps only each export's name as text. Its
    // order matters: the first 23 names must be those set 2 binds, and BindsAllOrNothing decides
    // by position which missing export should prevent binding.
    static const std::vector<std::string> names = {
#define FAKE_EXPORT(result, name, params, args) #name,
#include "tests/addin-host/FakeNative3.def"
#undef FAKE_EXPORT
    };
    return names;
}

// Points each add-in at a fake driver folder: set 2 through its registry
// value, set 3 through its driver folder setting.
void pointSet2At(const std::string& variant)
{
    test::installAt(host::fakeInstallFolder(variant));
}

void pointSet3At(const std::string& variant)
{
    // This setting names the folder that holds the library itself, so Bin is added here. For set 2
    // the loader adds Bin to the install folder.
    setenv("TILVARD_DRIVER_DIR", (host::fakeInstallFolder(variant) + "/Bin").c_str(), 1);
}

// Both ways of finding a driver are closed together, so a test of one set cannot pick up a
// location left behind by the other.
void pointNowhere()
{
    test::uninstall();
    setenv("TILVARD_DRIVER_DIR", "/nonexistent/tilvard", 1);
}

using test::Hosted;

// ---------------------------------------------------------------------------
// The shared methods against both add-ins.

struct SetUnderTest {
    // Names the instantiated tests, and BindsAllOrNothing uses it to choose the number of bound
    // exports.
    const char* name;
    const char* addin;
    const char* library;
    // Makes the given fake driver folder the one this add-in will find. It acts on the process,
    // not on a component, so it has to be called before the component looks for its driver.
    void (*point)(const std::string& variant);
    // Joined with "-full" or with "-no-" and an export name to choose a fake driver folder.
    const char* variantPrefix;
    // The interface revision the add-in must report, with or without a driver.
    std::uint32_t revision;
};

// GoogleTest finds this function by its name and argument type, and prints the short set name
// where it would otherwise dump the bytes of the structure.
void PrintTo(const SetUnderTest& s, std::ostream* os)
{
    *os << s.name;
}

const SetUnderTest kSets[] = {
    {"set2", TV_ADDIN_SET2, kSet2Library, &pointSet2At, "set2", 3003},
    {"set3", TV_ADDIN_SET3, kSet3Library, &pointSet3At, "set3", 3005},
};

// Runs each test once per add-in, with everything that differs between the two taken from
// SetUnderTest. The fake is opened by the test as well as by the add-in; both use the same path,
// so answers scripted through fake_ reach the component and its calls can be read back.
class AddInNative3Test : public ::testing::TestWithParam<SetUnderTest> {
protected:
    AddInNative3Test()
    {
        // The driver folder must be set before the component exists, because the component looks
        // for its library during initialisation and does not look again until GetDescription is
        // called.
        GetParam().point(std::string(GetParam().variantPrefix) + "-full");
        component_ = std::make_unique<Hosted>(module_);
    }
    ~AddInNative3Test() override
    {
        // The component goes first, while its driver folder is still in place, and only then is
        // the location cleared for the next test.
        component_.reset();
        pointNowhere();
    }

    std::vector<std::string> calls() const { return test::callLines(fake_); }

    host::AddInModule module_{GetParam().addin};
    host::FakeDriver fake_{host::fakeLibraryPath(std::string(GetParam().variantPrefix) + "-full", GetParam().library)};
    // Held by pointer so that a test can drop the bound component early and create one under other
    // conditions.
    std::unique_ptr<Hosted> component_;
    tVariant result_ = host::emptyVariant();
};

using test::ForwardCase;

// Inputs carry Cyrillic so that the UTF-8 conversion shows in the record.
const ForwardCase kForwardCases[] = {
    {"GetParameters", 1, [](Params&) {}, "native3_GetParameters", "native3_GetParameters(<out null>)",
     {{0, "<Настройки/>"}}, {{0, u"<Настройки/>"}}},
    {"Open", 1, [](Params& p) { p.i4(0, 9); }, "native3_Open", "native3_Open(<out null>)", {{0, "ККТ-1"}},
     {{0, u"ККТ-1"}}},
    {"Close", 1, [](Params& p) { p.text(0, u"ККТ-1"); }, "native3_Close", "native3_Close(ККТ-1)", {}, {}},
    {"GetAdditionalActions", 1, [](Params&) {}, "native3_GetAdditionalActions",
     "native3_GetAdditionalActions(<out null>)", {{0, "<Действия/>"}}, {{0, u"<Действия/>"}}},
    {"DoAdditionalAction", 1, [](Params& p) { p.text(0, u"Закрыть"); }, "native3_DoAdditionalAction",
     "native3_DoAdditionalAction(Закрыть)", {}, {}},
    {"GetDataKKT", 2, [](Params& p) { p.text(0, u"ид"); }, "native3_GetDataKKT",
     "native3_GetDataKKT(ид, <out null>)", {{1, "<Таблица/>"}}, {{1, u"<Таблица/>"}}},
    {"OperationFN", 3, [](Params& p) { p.text(0, u"ид").i4(1, -2).text(2, u"<ФН/>"); }, "native3_OperationFN",
     "native3_OperationFN(ид, -2, <ФН/>)", {}, {}},
    {"OpenShift", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_OpenShift",
     "native3_OpenShift(ид, <Вход/>, <out null>)", {{2, "<Выход/>"}}, {{2, u"<Выход/>"}}},
    {"CloseShift", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_CloseShift",
     "native3_CloseShift(ид, <Вход/>, <out null>)", {{2, "<Итог/>"}}, {{2, u"<Итог/>"}}},
    {"ProcessCheck", 4, [](Params& p) { p.text(0, u"ид").boolean(1, true).text(2, u"<Чек/>"); },
     "native3_ProcessCheck", "native3_ProcessCheck(ид, true, <Чек/>, <out null>)", {{3, "<Ответ/>"}},
     {{3, u"<Ответ/>"}}},
    {"ProcessCorrectionCheck", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Коррекция/>"); },
     "native3_ProcessCorrectionCheck", "native3_ProcessCorrectionCheck(ид, <Коррекция/>, <out null>)",
     {{2, "<Ответ/>"}}, {{2, u"<Ответ/>"}}},
    {"PrintTextDocument", 2, [](Params& p) { p.text(0, u"ид").text(1, u"<Документ/>"); },
     "native3_PrintTextDocument", "native3_PrintTextDocument(ид, <Документ/>)", {}, {}},
    {"GetCurrentStatus", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_GetCurrentStatus",
     "native3_GetCurrentStatus(ид, <Вход/>, <out null>)", {{2, "<Статус/>"}}, {{2, u"<Статус/>"}}},
    {"ReportCurrentStatusOfSettlements", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); },
     "native3_ReportCurrentStatusOfSettlements",
     "native3_ReportCurrentStatusOfSettlements(ид, <Вход/>, <out null>)", {{2, "<Отчёт/>"}}, {{2, u"<Отчёт/>"}}},
    {"OpenCashDrawer", 1, [](Params& p) { p.text(0, u"ид"); }, "native3_OpenCashDrawer",
     "native3_OpenCashDrawer(ид)", {}, {}},
    {"PrintXReport", 2, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>"); }, "native3_PrintXReport",
     "native3_PrintXReport(ид, <Вход/>)", {}, {}},
    {"PrintCheckCopy", 2, [](Params& p) { p.text(0, u"ид").text(1, u"№17"); }, "native3_PrintCheckCopy",
     "native3_PrintCheckCopy(ид, №17)", {}, {}},
    {"SetParameter", 2, [](Params& p) { p.text(0, u"Адрес").text(1, u"хост"); }, "native3_SetParameter",
     "native3_SetParameter(Адрес, хост)", {}, {}},
    {"CashInOutcome", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<Вход/>").i4(2, 7); },
     "native3_CashInOutcome", "native3_CashInOutcome(ид, <Вход/>, 700)", {}, {}},
};

TEST_P(AddInNative3Test, EveryForwarderPassesUtf8AndHandsBackTexts)
{
    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        ASSERT_NO_FATAL_FAILURE(test::checkForwarding(*component_, fake_, c, result_));
    }
}

TEST_P(AddInNative3Test, WrongCountsAndTagsCallNothing)
{
    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        test::checkWrongCounts(*component_, fake_, c, result_);
    }
    // Each row has one thing wrong, either the count or the tag of a single parameter. An empty
    // parameter is refused where a text is required, as in the second ProcessCheck row.
    // ProcessCorrectionCheck with 4 parameters checks that one too many is refused as well as one
    // too few.
    const test::RefusedCase cases[] = {
        {"Close", 1, [](Params& p) { p.i4(0, 1); }},
        {"DoAdditionalAction", 1, [](Params& p) { p.i4(0, 1); }},
        {"GetDataKKT", 2, [](Params& p) { p.boolean(0, true); }},
        {"OperationFN", 3, [](Params& p) { p.text(0, u"ид").r8(1, 1.0).text(2, u"x"); }},
        {"OperationFN", 3, [](Params& p) { p.text(0, u"ид").i4(1, 1).i4(2, 1); }},
        {"OpenShift", 3, [](Params& p) { p.text(0, u"ид").i4(1, 1); }},
        {"GetCurrentStatus", 3, [](Params& p) { p.text(0, u"ид").i4(1, 1); }},
        {"ProcessCheck", 4, [](Params& p) { p.text(0, u"ид").i4(1, 1).text(2, u"x"); }},
        {"ProcessCheck", 4, [](Params& p) { p.text(0, u"ид").boolean(1, true); }},
        {"ProcessCorrectionCheck", 3, [](Params& p) { p.text(0, u"ид").boolean(1, true); }},
        {"ProcessCorrectionCheck", 4, [](Params& p) { p.text(0, u"ид").text(1, u"x"); }},
        {"CashInOutcome", 3, [](Params& p) { p.text(0, u"ид").i4(1, 1).i4(2, 1); }},
        {"GetLineLength", 2, [](Params& p) { p.i4(0, 1); }},
        {"PrintCheckCopy", 2, [](Params& p) { p.text(0, u"ид").i4(1, 17); }},
        {"SetParameter", 2, [](Params& p) { p.i4(0, 1).text(1, u"x"); }},
        {"GetInterfaceRevision", 1, [](Params&) {}},
        {"GetDescription", 2, [](Params&) {}},
        {"GetLastError", 0, [](Params&) {}},
        {"DeviceTest", 1, [](Params&) {}},
    };
    // Starts a fresh record, so the check after the loop speaks for this table alone.
    fake_.reset();
    for (const auto& c : cases)
        test::expectRefused(*component_, c, result_);
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(result_.vt, VTYPE_EMPTY);
}

TEST_P(AddInNative3Test, NullHostStringReachesTheDriverEmpty)
{
    Params params(1);
    // The parameter is tagged as text but its pointer is null. It is accepted and passed as an
    // empty text, unlike a parameter with the wrong tag, which is refused.
    params.nullText(0);
    ASSERT_TRUE(component_->call(u"Close", result_, params));
    EXPECT_EQ(calls(), std::vector<std::string>{"native3_Close()"});
}

TEST_P(AddInNative3Test, DriverTextsAreCutWhereStrictConversionStops)
{
    // C0 80 is an overlong form of the zero character, which strict UTF-8 does not allow.
    // Conversion stops there, and the host gets "ok" from a call that still succeeds.
    fake_.setOut("native3_GetParameters", 0, "ok\xC0\x80tail");
    Params params(1);
    ASSERT_TRUE(component_->call(u"GetParameters", result_, params));
    EXPECT_EQ(host::textOf(params[0]), u"ok");

    // A host text with an unpaired surrogate reaches the driver cut before it.
    Params close(1);
    // D800 is the first half of a surrogate pair, and the C after it is not a second half.
    // Everything from that point on is dropped, the C included.
    close.text(0, std::u16string(u"AB") + char16_t(0xD800) + u"C");
    ASSERT_TRUE(component_->call(u"Close", result_, close));
    // Only the last entry is compared, because the record also holds the GetParameters call made
    // above.
    EXPECT_EQ(test::callLines(fake_).back(), "native3_Close(AB)");
}

// Characters beyond the 16-bit range travel whole both ways: a surrogate
// pair from the host reaches the driver as one 4-byte sequence, and one from
// the driver reaches the host as a surrogate pair.
TEST_P(AddInNative3Test, CharactersBeyondSixteenBitsTravelWhole)
{
    // These four bytes are U+1F600. In UTF-16, 1F600 less 10000 is F600: its upper ten bits, 3D,
    // give D83D and its lower ten, 200, give DE00, the pair expected at the end of the test.
    const std::string smile = "\xF0\x9F\x98\x80";
    Params close(1);
    close.text(0, host::utf16Of("id" + smile));
    ASSERT_TRUE(component_->call(u"Close", result_, close));
    EXPECT_EQ(calls(), std::vector<std::string>{"native3_Close(id" + smile + ")"});

    fake_.setOut("native3_Open", 0, smile + "!");
    Params open(1);
    ASSERT_TRUE(component_->call(u"Open", result_, open));
    EXPECT_EQ(host::textOf(open[0]), (std::u16string{0xD83D, 0xDE00, u'!'}));
}

TEST_P(AddInNative3Test, NullOutTextIsEmpty)
{
    // The export succeeds without setting its text. The parameter then becomes an empty text and
    // does not keep its old state.
    Params params(1);
    ASSERT_TRUE(component_->call(u"Open", result_, params));
    EXPECT_EQ(host::textOf(params[0]), u"");
}

TEST_P(AddInNative3Test, GetInterfaceRevision)
{
    test::checkInterfaceRevision(*component_, result_, GetParam().revision);
}

TEST_P(AddInNative3Test, GetLastErrorForwardsCodeAndText)
{
    test::checkLastError(*component_, fake_, result_, "native3_GetLastError", 3004, u"Смена превысила 24 часа");
}

// The driver's description reaches 1C exactly as the driver made it,
// whatever the driver answered.
TEST_P(AddInNative3Test, GetDescriptionHandsTheDriversTextOverUnchanged)
{
    struct Case {
        std::string driverText;
        // False leaves the export's output pointer null, which must reach the host as an empty
        // text.
        bool set;
        bool result;
    };
    // The rows pair texts with both results. The text is handed over even when the driver answers
    // false, unlike the outputs of the ordinary forwarders, and "not <xml" shows that its form is
    // not checked.
    const Case cases[] = {
        {R"(<DriverDescription Name="Драйвер" IntegrationComponentVersion="1.0"/>)", true, true},
        {"not <xml", true, true},
        {R"(<DriverDescription/>)", true, false},
        {"", false, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driverText);
        fake_.reset();
        fake_.setResult("native3_GetDescription", c.result ? 1 : 0);
        if (c.set)
            fake_.setOut("native3_GetDescription", 0, c.driverText);
        Params params(1);
        ASSERT_TRUE(component_->call(u"GetDescription", result_, params));
        EXPECT_EQ(calls(), std::vector<std::string>{"native3_GetDescription(<out null>)"});
        // The boolean is the export's own result, while call gives true for every row.
        EXPECT_EQ(result_.vt, VTYPE_BOOL);
        EXPECT_EQ(result_.bVal, c.result);
        EXPECT_EQ(host::utf8Of(host::textOf(params[0])), c.driverText);
    }
}

TEST_P(AddInNative3Test, DeviceTest)
{
    struct Case {
        long long result;
        const char* description; // handed out, or null
        const char* demo;
        bool writesP0;
        std::u16string p1; // empty with writesP1 false: untouched
        bool writesP1;
    };
    // The two outputs follow different rules. The first is written whenever the driver hands out a
    // description, on failure too. The second is written only on success, and is then an empty
    // text if the driver gave none.
    const Case cases[] = {
        {1, "Связь есть", "демо", true, u"демо", true},
        {1, nullptr, nullptr, false, u"", true},
        {0, "Нет связи", "демо", true, u"", false},
        {0, nullptr, nullptr, false, u"", false},
    };
    for (const auto& c : cases) {
        fake_.reset();
        fake_.setResult("native3_DeviceTest", c.result);
        if (c.description != nullptr)
            fake_.setOut("native3_DeviceTest", 0, c.description);
        if (c.demo != nullptr)
            fake_.setOut("native3_DeviceTest", 1, c.demo);
        Params params(2);
        // Integers are put in so that an untouched parameter can be recognised afterwards by its
        // VTYPE_I4 tag.
        params.i4(0, 5).i4(1, 6); // neither is read
        ASSERT_TRUE(component_->call(u"DeviceTest", result_, params));
        EXPECT_EQ(calls(), std::vector<std::string>{"native3_DeviceTest(<out null>, <out null>)"});
        EXPECT_EQ(result_.bVal, c.result != 0);
        if (c.writesP0)
            EXPECT_EQ(host::utf8Of(host::textOf(params[0])), c.description);
        else
            EXPECT_EQ(params[0].vt, VTYPE_I4);
        if (c.writesP1)
            EXPECT_EQ(host::textOf(params[1]), c.p1);
        else
            EXPECT_EQ(params[1].vt, VTYPE_I4);
    }
}

TEST_P(AddInNative3Test, GetLineLength)
{
    test::checkLineLength(*component_, fake_, result_);
}

TEST_P(AddInNative3Test, SetParameterValueTexts)
{
    struct Case {
        // Fills parameter 1; parameter 0 always holds the name.
        std::function<void(Params&)> value;
        const char* passed; // null: no call, result false
    };
    // Integers go out in decimal up to the largest 32-bit value, booleans as words and texts
    // unchanged. A double or an empty value has no text form here, so the driver is not called.
    const Case cases[] = {
        {[](Params& p) { p.i4(1, -5); }, "-5"},
        {[](Params& p) { p.i4(1, 2147483647); }, "2147483647"},
        {[](Params& p) { p.boolean(1, true); }, "true"},
        {[](Params& p) { p.boolean(1, false); }, "false"},
        {[](Params& p) { p.text(1, u"значение"); }, "значение"},
        {[](Params& p) { p.r8(1, 1.5); }, nullptr},
        {[](Params& p) { p.empty(1); }, nullptr},
    };
    for (const auto& c : cases) {
        fake_.reset();
        Params params(2);
        params.text(0, u"Порт");
        c.value(params);
        // Clears the previous row's answer, so the boolean tag checked below must come from this
        // call.
        result_ = host::emptyVariant();
        ASSERT_TRUE(component_->call(u"SetParameter", result_, params));
        EXPECT_EQ(result_.vt, VTYPE_BOOL);
        // A value of the wrong kind gives a completed call with a false result, whereas a wrong
        // tag on the name refuses the call altogether.
        if (c.passed == nullptr) {
            EXPECT_FALSE(result_.bVal);
            EXPECT_TRUE(fake_.calls().empty());
        } else {
            EXPECT_TRUE(result_.bVal);
            EXPECT_EQ(calls(), std::vector<std::string>{std::string("native3_SetParameter(Порт, ") + c.passed + ")"});
        }
    }
}

TEST_P(AddInNative3Test, CashInOutcomeAmounts)
{
    // The expected amounts are in hundredths. Rounding follows the product as a double: 1.005 *
    // 100 is 100.49999999999999 and gives 100, while -2.675 * 100 is -267.5 and rounds away from
    // zero to -268. An empty parameter, a text and a boolean all count as 0 and are not refused,
    // even the text "5". 30000000 gives a value beyond 32 bits.
    test::checkCashAmounts(*component_, fake_, result_,
                           {
                               {[](Params& p) { p.i4(2, 25); }, "2500"},
                               {[](Params& p) { p.i4(2, 30000000); }, "3000000000"},
                               {[](Params& p) { p.i4(2, -3); }, "-300"},
                               {[](Params& p) { p.r8(2, 12.345); }, "1235"},
                               {[](Params& p) { p.r8(2, 1.005); }, "100"},
                               {[](Params& p) { p.r8(2, -2.675); }, "-268"},
                               {[](Params& p) { p.empty(2); }, "0"},
                               {[](Params& p) { p.text(2, u"5"); }, "0"},
                               {[](Params& p) { p.boolean(2, true); }, "0"},
                           });
}

TEST_P(AddInNative3Test, NoMemoryForOutputsStillCallsTheDriver)
{
    test::checkNoMemoryForOutputs(*component_, fake_, result_);
}

TEST_P(AddInNative3Test, OutTextsAreAllocatedToTheirSize)
{
    fake_.setOut("native3_Open", 0, "ККТ");
    // The component may have asked for memory before this point, so the test counts from here and
    // expects exactly one request for the call.
    const std::size_t before = component_->memory().requests().size();
    Params params(1);
    ASSERT_TRUE(component_->call(u"Open", result_, params));
    ASSERT_EQ(component_->memory().requests().size(), before + 1);
    // The driver's text is six bytes in UTF-8, yet the size must follow the UTF-16 form: three
    // units and a terminator at two bytes each.
    EXPECT_EQ(component_->memory().requests().back(), 8u); // three units and the terminator
    EXPECT_EQ(params[0].wstrLen, 3u);
}

// The shared answers without a driver library.
TEST_P(AddInNative3Test, AnswersWithoutADriver)
{
    // The fixture's component is already bound and would keep its driver. It has to go, and the
    // location has to be cleared, before a new component is created that finds nothing.
    component_.reset();
    pointNowhere();
    Hosted component(module_);
    // The fake is still open in the test itself, so its empty record at the end proves that no
    // call reached it.
    fake_.reset();

    Params none;
    ASSERT_TRUE(component.call(u"GetInterfaceRevision", result_, none));
    EXPECT_EQ(result_.vt, VTYPE_UI4);
    EXPECT_EQ(result_.ulVal, GetParam().revision);

    Params error(1);
    ASSERT_TRUE(component.call(u"GetLastError", result_, error));
    EXPECT_EQ(result_.vt, VTYPE_UI4);
    EXPECT_EQ(result_.ulVal, 2012u);
    EXPECT_EQ(host::textOf(error[0]), u"Не установлен основной драйвер поставщика");

    for (const auto& c : kForwardCases) {
        SCOPED_TRACE(c.method);
        Params params(c.count);
        c.build(params);
        // Some inputs sit in output places: Open, for example, is given an integer in its only
        // parameter. Comparing the tags before and after shows that nothing was written there
        // without a driver.
        std::vector<std::uint16_t> tagsBefore;
        for (std::size_t i = 0; i < c.count; ++i)
            tagsBefore.push_back(params[i].vt);
        result_ = host::emptyVariant();
        ASSERT_TRUE(component.call(host::utf16Of(c.method), result_, params));
        EXPECT_EQ(result_.vt, VTYPE_BOOL);
        EXPECT_FALSE(result_.bVal);
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(params[i].vt, tagsBefore[i]);
    }

    Params device(2);
    ASSERT_TRUE(component.call(u"DeviceTest", result_, device));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(device[0].vt, VTYPE_EMPTY);
    EXPECT_EQ(device[1].vt, VTYPE_EMPTY);

    Params line(2);
    line.text(0, u"ид");
    ASSERT_TRUE(component.call(u"GetLineLength", result_, line));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(line[1].vt, VTYPE_I4);
    // As in set 1, the default width of 32 is written although the result is false.
    EXPECT_EQ(line[1].lVal, 32);

    EXPECT_TRUE(fake_.calls().empty());
}

// Binding is all or nothing: a driver lacking any export the set binds is
// not used at all; exports the set does not bind are not needed.
TEST_P(AddInNative3Test, BindsAllOrNothing)
{
    component_.reset();
    // The number of exports each add-in needs: set 2 binds the first 23 of the list and set 3 the
    // first 28.
    const std::size_t bound = std::string(GetParam().name) == "set2" ? 23 : 28;
    for (std::size_t i = 0; i < native3ExportNames().size(); ++i) {
        const std::string& omitted = native3ExportNames()[i];
        SCOPED_TRACE(omitted);
        // Each variant folder holds a fake that lacks just the one export in its name.
        GetParam().point(std::string(GetParam().variantPrefix) + "-no-" + omitted);
        Hosted component(module_);
        Params error(1);
        ASSERT_TRUE(component.call(u"GetLastError", result_, error));
        // For set 2, leaving out name 22 prevents binding and gives 2012, while leaving out name
        // 23 changes nothing. The 0 is the bound fake's own answer, since no result was set for
        // it.
        EXPECT_EQ(result_.ulVal, i < bound ? 2012u : 0u);
    }
}

// A driver installed after Init is bound by the next GetDescription, and
// only by it.
TEST_P(AddInNative3Test, GetDescriptionRetriesTheLoader)
{
    // The component must start with no driver to find, so the fixture's bound one is dropped and
    // the location cleared before a new one is created.
    component_.reset();
    pointNowhere();
    Hosted component(module_);
    Params error(1);
    ASSERT_TRUE(component.call(u"GetLastError", result_, error));
    EXPECT_EQ(result_.ulVal, 2012u);

    // The location is right from here on, but GetLastError must still answer 2012, because it does
    // not look for the library again.
    GetParam().point(std::string(GetParam().variantPrefix) + "-full");
    ASSERT_TRUE(component.call(u"GetLastError", result_, error));
    EXPECT_EQ(result_.ulVal, 2012u) << "only GetDescription retries the loader";

    fake_.reset();
    fake_.setOut("native3_GetDescription", 0, "<DriverDescription Name=\"Свой\"/>");
    Params description(1);
    // This one call both binds the driver and forwards to it, so the scripted text comes back at
    // once and not only from the next call.
    ASSERT_TRUE(component.call(u"GetDescription", result_, description));
    EXPECT_TRUE(result_.bVal);
    EXPECT_EQ(host::textOf(description[0]), u"<DriverDescription Name=\"Свой\"/>");
    ASSERT_TRUE(component.call(u"GetLastError", result_, error));
    // The 0 comes from the driver: the binding made by GetDescription stays in force for other
    // methods.
    EXPECT_EQ(result_.ulVal, 0u);
}

// After Done the object can still be called and answers as if no driver were installed. The second
// Done finds nothing left to release and must have no effect.
TEST_P(AddInNative3Test, DoneUnbindsAndADoneTwiceDoesNothing)
{
    (*component_)->Done();
    Params error(1);
    ASSERT_TRUE(component_->call(u"GetLastError", result_, error));
    EXPECT_EQ(result_.ulVal, 2012u);
    (*component_)->Done();
}

// The suffix generator makes the tests end in set2 or set3. GoogleTest needs these suffixes to be
// unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Sets, AddInNative3Test, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Method set 2 alone.

class AddInSet2Test : public ::testing::Test {
protected:
    // The location is cleared before each test as well as after it, so a driver present in the
    // environment at the start cannot change the answers.
    AddInSet2Test() { pointNowhere(); }
    ~AddInSet2Test() override { pointNowhere(); }
    host::AddInModule module_{TV_ADDIN_SET2};
    tVariant result_ = host::emptyVariant();
};

TEST_F(AddInSet2Test, NamesAndCounts)
{
    Hosted component(module_);
    // The list gives the parameter count of methods 0 to 23 in order; its only 4, at number 14, is
    // ProcessCheck. The last list holds numbers outside the table: 24 is the first past its end.
    ASSERT_NO_FATAL_FAILURE(test::checkNamesAndCounts(
        module_, component, result_, u"CAddIntvelm_v2", u"TRAVON_KKT_V2",
        {0, 1, 1, 1, 2, 1, 1, 2, 1, 1, 2, 3, 3, 3, 4, 3, 2, 3, 3, 3, 1, 2, 2, 2}, {24L, 29L, -1L}));
}

TEST_F(AddInSet2Test, MethodNames)
{
    Hosted component(module_);
    struct Case {
        const char16_t* name;
        long index;
    };
    // A name has to match exactly: "open" fails for its case and "GetDataKKT " for the trailing
    // space. GetVersion exists in set 1 but not here.
    const Case cases[] = {
        {u"Open", 5},           {u"Подключить", 5},       {u"PrintCheckCopy", 23}, {u"НапечататьКопиюЧека", 23},
        {u"GetParameters", 3},  {u"ТестУстройства", 7},   {u"Close", 6},           {u"open", -1},
        {u"ConnectEquipment", -1}, {u"OpenSessionRegistrationKM", -1}, {u"GetVersion", -1}, {u"", -1},
        {u"GetDataKKT ", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(component->FindMethod(c.name), c.index) << host::utf8Of(c.name);
    // A null name is answered like an unknown one.
    EXPECT_EQ(component->FindMethod(nullptr), -1);

    EXPECT_EQ(std::u16string(component->GetMethodName(5, 0)), u"Open");
    EXPECT_EQ(std::u16string(component->GetMethodName(5, 1)), u"Подключить");
    // Only aliases 0 and 1 exist; any further one gives no name.
    EXPECT_EQ(component->GetMethodName(5, 2), nullptr);
    // Every name round-trips through FindMethod.
    for (long i = 0; i < 24; ++i)
        for (long alias : {0L, 1L})
            EXPECT_EQ(component->FindMethod(component->GetMethodName(i, alias)), i);
}

TEST_F(AddInSet2Test, ExportsExactlyTheThreeEntryPoints)
{
    EXPECT_EQ(test::dynamicExports(TV_ADDIN_SET2),
              (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}));
}

TEST_F(AddInSet2Test, ObjectLifecycle)
{
    IComponentBase* component = nullptr;
    const long created = module_.getClassObject(&component);
    ASSERT_NE(created, 0);
    // On success the return value is the object's address. The comparison relies on long being as
    // wide as a pointer in this test process.
    EXPECT_EQ(created, reinterpret_cast<long>(component));
    IComponentBase* kept = component;
    // A pointer that is already set is left alone and 0 is returned, so the first object is
    // neither replaced nor lost.
    EXPECT_EQ(module_.getClassObject(&component), 0);
    EXPECT_EQ(component, kept);
    EXPECT_FALSE(component->Init(nullptr)) << "the result follows the connection";
    // Destroying gives 0 and clears the caller's pointer. That is what makes the repeated call
    // below harmless: it sees null and answers -1.
    EXPECT_EQ(module_.destroyObject(&component), 0);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(module_.destroyObject(&component), -1);
}

TEST_F(AddInSet2Test, BuiltInDescription)
{
    Hosted component(module_);
    // With no driver installed, the description must come from the component itself, with its own
    // name, versions and download address.
    test::checkBuiltInDescription(component, result_, "Травон: Драйвер ККТ", "2.0", "2.0",
                                  "https://www.travon.ru/files/soft/trv/tilvard_setup.zip");
}

TEST_F(AddInSet2Test, NoMemoryManager)
{
    // The object is driven directly, without Hosted, because this test must leave out the step
    // that gives the component a memory manager.
    IComponentBase* component = nullptr;
    ASSERT_NE(module_.getClassObject(&component), 0);
    component->Init(host::hostConnection());
    HostChar* extension = nullptr;
    // Both the extension name and the method names are texts handed over in memory from the host's
    // manager, so without one there is nothing to return.
    EXPECT_FALSE(component->RegisterExtensionAs(&extension));
    EXPECT_EQ(component->GetMethodName(0, 0), nullptr);
    Params params(1);
    // Method 2 is GetLastError. Its number fits into the result without any allocation, so the
    // call succeeds; the error text cannot be allocated and its parameter stays empty.
    EXPECT_TRUE(component->CallAsFunc(2, &result_, params.data(), 1));
    EXPECT_EQ(result_.ulVal, 2012u);
    EXPECT_EQ(params[0].vt, VTYPE_EMPTY);
    // No wrapper cleans up here, so the test ends the object itself: first Done, then the release
    // through the module.
    component->Done();
    module_.destroyObject(&component);
}

TEST(AddInSet2Loader, LoaderValues)
{
    EXPECT_EQ(set2::kLoaderValues.key, "SOFTWARE\\TRV\\tilvard");
    EXPECT_EQ(set2::kLoaderValues.valueName, "InstallLocation");
    // This is KEY_READ with no flag for a registry view, unlike the 64-bit value in set 1, which
    // adds one.
    EXPECT_EQ(set2::kLoaderValues.accessMask, 0x20019u);
    // The folder is tried without and with a closing backslash. Both must give the same path, with
    // exactly one separator before Bin.
    EXPECT_EQ(libraryPathText("C:\\Drivers\\KKT", set2::kLoaderValues.libraryFile),
              "C:\\Drivers\\KKT\\Bin\\libtilvard_v2.dll");
    EXPECT_EQ(libraryPathText("C:\\Drivers\\KKT\\", set2::kLoaderValues.libraryFile),
              "C:\\Drivers\\KKT\\Bin\\libtilvard_v2.dll");
    // The size is asserted first, because the loop below indexes both lists up to 23.
    ASSERT_EQ(set2::kExportNames.size(), 23u);
    for (std::size_t i = 0; i < 23; ++i)
        EXPECT_EQ(set2::kExportNames[i], native3ExportNames()[i]);
}

// KEY_READ without a view flag reads the process's own view: in this 64-bit
// test process, the 64-bit one.
TEST(AddInSet2Loader, ReadsTheRegistryOnceThroughTheProcessView)
{
    // The registry is a local object installed for the whole process by pointer. It has to be
    // uninstalled before the function ends, or later lookups would use an object that is gone.
    platform::MemoryRegistry registry;
    platform::installRegistry(&registry);
    {
        // The inner block makes the binding end before the registry is taken away.
        DriverBinding binding(set2::kLoaderValues, set2::kExportNames);
        // The value is first set only in the 32-bit view, which this process does not read, so
        // nothing is bound.
        registry.set(platform::MemoryRegistry::View::Bits32, "SOFTWARE\\TRV\\tilvard", "InstallLocation",
                     host::fakeInstallFolder("set2-full"));
        binding.init_library();
        EXPECT_FALSE(binding.bound());
        // The same folder in the 64-bit view is found, here with a closing separator that must not
        // spoil the path.
        registry.set(platform::MemoryRegistry::View::Bits64, "SOFTWARE\\TRV\\tilvard", "InstallLocation",
                     host::fakeInstallFolder("set2-full") + "\\");
        binding.init_library();
        EXPECT_TRUE(binding.bound());
        // Two attempts make two reads: each init_library looks the value up once and tries no
        // second view.
        EXPECT_EQ(registry.reads(), 2);
        binding.unload();
    }
    platform::installRegistry(nullptr);
}

TEST(AddInSet2Loader, RelativeOrEmptyFolderBindsNothing)
{
    platform::MemoryRegistry registry;
    platform::installRegistry(&registry);
    DriverBinding binding(set2::kLoaderValues, set2::kExportNames);
    // None of these folders starts with a slash, so none is an absolute path on the system the
    // tests run on, the drive path included. The one binding is tried with each in turn and must
    // stay unbound.
    for (const char* folder : {"", "set2-full", "C:\\Drivers\\KKT"}) {
        registry.set(platform::MemoryRegistry::View::Bits64, "SOFTWARE\\TRV\\tilvard", "InstallLocation", folder);
        binding.init_library();
        EXPECT_FALSE(binding.bound()) << folder;
    }
    platform::installRegistry(nullptr);
}

// The 32-bit build: an i386 ELF shared object with the same three exports.
TEST(AddInSet2X86, ElfClassAndExports)
{
#ifndef TV_ADDIN_SET2_X86
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    // A file that is not a 32-bit shared object ends the test here, before its exports are read.
    ASSERT_NO_FATAL_FAILURE(test::expectI386SharedObject(TV_ADDIN_SET2_X86));
    EXPECT_EQ(test::dynamicExports(TV_ADDIN_SET2_X86),
              (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}));
#endif
}

// The 32-bit build driven by a 32-bit host against a 32-bit fake: texts,
// one-byte booleans, 64-bit amounts and 32-bit numbers cross the i386
// calling convention intact, and the registry folder finds the driver.
TEST(AddInSet2X86, DrivesA32BitDriver)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    // The folder and the fake's path must both name the set2-x86 variant, so that the driver being
    // scripted is the one the add-in loads.
    const std::string environment = "TILVARD_INSTALL_LOCATION='" + host::fakeInstallFolder("set2-x86") + "'";
    const std::string driver = host::fakeLibraryPath("set2-x86", kSet2Library);
    // The lines come in a fixed order: the object's creation, one answer per call, the driver's
    // record and the destruction. GetInterfaceRevision has no driver line because the component
    // answers it alone. ProcessCheck fails in the fake, so its last parameter stays empty. The
    // amount 30000000 arrives as 3000000000, which shows that all 64 bits cross the call.
    const std::vector<std::string> expected = {
        "classes CAddIntvelm_v2",
        "created address",
        "init 1",
        "methods 24",
        "GetInterfaceRevision ok -> ui4 3003",
        "GetLastError ok -> ui4 3004 | text Ошибка",
        "Open ok -> bool true | text ККТ-1",
        "CashInOutcome ok -> bool true | text ККТ-1 | text <Вход/> | i4 30000000",
        "CashInOutcome ok -> bool true | text ККТ-1 | text <Вход/> | r8",
        "ProcessCheck ok -> bool false | text ККТ-1 | bool true | text <Чек/> | empty",
        "OperationFN ok -> bool true | text ККТ-1 | i4 -2 | text <ФН/>",
        "GetLineLength ok -> bool true | text ККТ-1 | i4 48",
        "driver native3_GetLastError(<out null>)",
        "driver native3_Open(<out null>)",
        "driver native3_CashInOutcome(ККТ-1, <Вход/>, 3000000000)",
        "driver native3_CashInOutcome(ККТ-1, <Вход/>, -1235)",
        "driver native3_ProcessCheck(ККТ-1, true, <Чек/>, <out null>)",
        "driver native3_OperationFN(ККТ-1, -2, <ФН/>)",
        "driver native3_GetLineLength(ККТ-1, <in 32>)",
        "destroyed 0",
    };
    EXPECT_EQ(test::runProbe(environment, TV_ADDIN_SET2_X86, driver, "2", test::native3ProbeScript(false)),
              expected);
#endif
}

// The money rounding in the 32-bit build: the whole table, and
// CashInOutcome of every two-decimal row (0.015 among them) in hundredths.
TEST(AddInSet2X86, MoneyTable)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    // The header has to be in the list first, because moneyScript appends its lines to it and the
    // closing line follows after that.
    std::vector<std::string> expected = {"classes CAddIntvelm_v2", "created address", "init 1", "methods 24"};
    const test::ProbeScript script = test::moneyScript("native3_CashInOutcome", expected);
    expected.push_back("destroyed 0");
    EXPECT_EQ(test::runProbe("TILVARD_INSTALL_LOCATION='" + host::fakeInstallFolder("set2-x86") + "'", TV_ADDIN_SET2_X86, host::fakeLibraryPath("set2-x86", kSet2Library), "2", script), expected);
#endif
}

} // namespace
} // namespace tv::addin
