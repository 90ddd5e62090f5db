// Method set 3 for Linux through our host: its names and table, the
// marking-code methods, the driver-folder loader with its working-directory
// handling, the locale call, the fourth export and the 32-bit build. The 24
// methods it shares with method set 2 are tested against both sets in the
// method set 2 tests.

#include "addin/methodset3/CAddInKKT_v3.h"
#include "addin/methodset3/LinuxLoader.h"
#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

namespace tv::addin {
namespace {

using host::Params;

// Combined with a variant name, this gives the path of that variant's fake driver, for the 64-bit
// and the 32-bit builds alike.
constexpr const char* kLibrary = "libtilvard.so";

// The Bin level matters to RelativeFolderBindsNothing, which makes the install folder current and
// then names this directory as just "Bin".
std::string fakeDriverFolder(const std::string& variant)
{
    return host::fakeInstallFolder(variant) + "/Bin";
}

// Replaces an earlier value. The tests call it before they create a component, because the folder
// has to be set by the time the loader looks for it; set3::driverFolder() reads the variable
// afresh on each call, so one test can switch folders.
void useDriverFolder(const std::string& folder)
{
    setenv("TILVARD_DRIVER_DIR", folder.c_str(), 1);
}

// An absolute path that does not exist. Unsetting the variable would not do: driverFolder() would
// then fall back to /opt/trv/tilvard, where a machine may have a real driver.
void noDriver()
{
    useDriverFolder("/nonexistent/tilvard");
}

std::string workingDirectory()
{
    return std::filesystem::current_path().string();
}

using test::Hosted;

// A set, so the comparison ignores symbol order and fails on an extra export as well as on a
// lacking one.
const std::set<std::string> kExports = {"DestroyObject", "GetClassNames", "GetClassObject",
                                        "SetPlatformCapabilities"};

// Starts each test without a driver; a test that wants one sets the folder itself before it
// creates a component. Components made in a test body are destroyed before module_, which has to
// outlive them.
class AddInSet3Test : public ::testing::Test {
protected:
    // This body runs before the constructor body of a derived fixture, so the folder chosen there
    // replaces this one.
    AddInSet3Test() { noDriver(); }
    // Keeps the folder of one test from reaching the next one in the same process.
    ~AddInSet3Test() override { unsetenv("TILVARD_DRIVER_DIR"); }
    host::AddInModule module_{TV_ADDIN_SET3};
    tVariant result_ = host::emptyVariant();
};

// The long list holds the parameter count of each method by index: entry 5 is 1 for Open, entry 28
// is 3 for ConfirmKM. It has 29 entries, so 29 is the first index past the end.
TEST_F(AddInSet3Test, NamesAndCounts)
{
    Hosted component(module_);
    ASSERT_NO_FATAL_FAILURE(test::checkNamesAndCounts(
        module_, component, result_, u"CAddIntvelm_v3", u"TRAVON_KKT_V3",
        {0, 1, 1, 1, 2, 1, 1, 2, 1, 1, 2, 3, 3, 3, 4, 3, 2, 3, 3, 3, 1, 2, 2, 2, 1, 1, 3, 3, 3}, {29L, 33L, -1L}));
    // The type is preset to VTYPE_I4 so that the VTYPE_EMPTY expected below can only come from the
    // call, which clears the value even though it returns false.
    tVariant value = host::emptyVariant();
    value.vt = VTYPE_I4;
    EXPECT_FALSE(component->GetParamDefValue(3, 0, &value));
    EXPECT_EQ(value.vt, VTYPE_EMPTY);
}

TEST_F(AddInSet3Test, MethodNames)
{
    Hosted component(module_);
    struct Case {
        const char16_t* name;
        long index;
    };
    // Both languages lead to the same index, and the match is case-sensitive: "Open" gives 5,
    // "open" gives -1.
    const Case cases[] = {
        {u"Open", 5},       {u"Подключить", 5},      {u"open", -1},         {u"ConfirmKM", 28},
        {u"ПодтвердитьКМ", 28}, {u"ЗапросКМ", 26},     {u"RequestKM", 26},    {u"ConnectEquipment", -1},
        {u"GetLocalizationPattern", -1}, {u"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(component->FindMethod(c.name), c.index) << host::utf8Of(c.name);

    // Alias 0 is the English name and 1 the Russian one. Any alias or method index outside the
    // table gives a null pointer, as 2 and 29 show.
    EXPECT_EQ(std::u16string(component->GetMethodName(5, 1)), u"Подключить");
    EXPECT_EQ(std::u16string(component->GetMethodName(5, 0)), u"Open");
    EXPECT_EQ(component->GetMethodName(5, 2), nullptr);
    EXPECT_EQ(component->GetMethodName(29, 0), nullptr);
    // The round trip also proves the names unique: if two methods shared a name, FindMethod would
    // return one index for both and one of them would fail here.
    for (long i = 0; i < 29; ++i)
        for (long alias : {0L, 1L})
            EXPECT_EQ(component->FindMethod(component->GetMethodName(i, alias)), i);
}

TEST_F(AddInSet3Test, ExportsExactlyTheFourEntryPoints)
{
    EXPECT_EQ(test::dynamicExports(TV_ADDIN_SET3), kExports);
    void* handle = dlopen(TV_ADDIN_SET3, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    const auto capabilities = reinterpret_cast<int (*)(int)>(dlsym(handle, "SetPlatformCapabilities"));
    ASSERT_NE(capabilities, nullptr);
    // The answer is 1 whatever level the host reports, zero and negative ones included.
    for (int level : {1, 2, 3, 0, -1})
        EXPECT_EQ(capabilities(level), 1);
    dlclose(handle);
}

TEST_F(AddInSet3Test, ObjectLifecycle)
{
    IComponentBase* component = nullptr;
    // The return value is the object's address as a number, so zero can serve as the failure
    // result.
    const long created = module_.getClassObject(&component);
    ASSERT_NE(created, 0);
    EXPECT_EQ(created, reinterpret_cast<long>(component));
    IComponentBase* kept = component;
    // A pointer that is already set is refused and left alone; overwriting it would lose the first
    // object.
    EXPECT_EQ(module_.getClassObject(&component), 0);
    EXPECT_EQ(component, kept);
    EXPECT_TRUE(component->Init(host::hostConnection()));
    EXPECT_FALSE(component->Init(nullptr));
    // Destroying also nulls the caller's pointer, which is why the second call finds nothing to
    // destroy and returns -1.
    EXPECT_EQ(module_.destroyObject(&component), 0);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(module_.destroyObject(&component), -1);
}

TEST_F(AddInSet3Test, BuiltInDescription)
{
    Hosted component(module_);
    test::checkBuiltInDescription(component, result_, "Травон: Драйвер ККТ", "3.0", "3.0",
                                  "https://www.travon.ru/support/tilvard");
}

// ---------------------------------------------------------------------------
// The marking-code methods against the fake driver.

class AddInSet3DriverTest : public AddInSet3Test {
protected:
    AddInSet3DriverTest()
    {
        // Has to precede the creation of the component. That is also why component_ is a pointer:
        // a plain member would be built before this body runs, with the base fixture's nonexistent
        // folder still set.
        useDriverFolder(fakeDriverFolder("set3-full"));
        component_ = std::make_unique<Hosted>(module_);
    }
    // Destroys the component first, while fake_ and the base fixture's module_ still exist.
    ~AddInSet3DriverTest() override { component_.reset(); }

    std::vector<std::string> calls() const { return test::callLines(fake_); }

    // Opened for the same variant the component binds, so results set here reach the component's
    // calls and those calls can be read back.
    host::FakeDriver fake_{host::fakeLibraryPath("set3-full", kLibrary)};
    std::unique_ptr<Hosted> component_;
};

// Each row gives the method, its parameter count, the inputs, the native function, the call line
// expected from the fake, the outputs the fake is told to return and the texts the host should
// then find. The status "3" of GetProcessingKMResult is absent from the last list because it comes
// back as a number, not a text.
const test::ForwardCase kKmCases[] = {
    {"OpenSessionRegistrationKM", 1, [](Params& p) { p.text(0, u"ККТ-1"); }, "native3_OpenSessionRegistrationKM",
     "native3_OpenSessionRegistrationKM(ККТ-1)", {}, {}},
    {"CloseSessionRegistrationKM", 1, [](Params& p) { p.text(0, u"ККТ-1"); }, "native3_CloseSessionRegistrationKM",
     "native3_CloseSessionRegistrationKM(ККТ-1)", {}, {}},
    {"RequestKM", 3, [](Params& p) { p.text(0, u"ид").text(1, u"<КМ/>"); }, "native3_RequestKM",
     "native3_RequestKM(ид, <КМ/>, <out null>)", {{2, "<Результат/>"}}, {{2, u"<Результат/>"}}},
    {"GetProcessingKMResult", 3, [](Params& p) { p.text(0, u"ид"); }, "native3_GetProcessingKMResult",
     "native3_GetProcessingKMResult(ид, <out null>, <in 0>)", {{1, "<Обработка/>"}, {2, "3"}},
     {{1, u"<Обработка/>"}}},
    {"ConfirmKM", 3, [](Params& p) { p.text(0, u"ид").text(1, u"guid-1").i4(2, -1); }, "native3_ConfirmKM",
     "native3_ConfirmKM(ид, guid-1, -1)", {}, {}},
};

TEST_F(AddInSet3DriverTest, MarkingCodeMethodsForward)
{
    for (const auto& c : kKmCases) {
        SCOPED_TRACE(c.method);
        ASSERT_NO_FATAL_FAILURE(test::checkForwarding(*component_, fake_, c, result_));
    }
}

TEST_F(AddInSet3DriverTest, ProcessingResultStatusIsUnsigned)
{
    // 4000000000 is above 2147483647, the largest signed 32-bit value; read as signed it would
    // turn into -294967296.
    fake_.setOut("native3_GetProcessingKMResult", 2, "4000000000");
    Params params(3);
    params.text(0, u"ид");
    ASSERT_TRUE(component_->call(u"GetProcessingKMResult", result_, params));
    EXPECT_EQ(host::textOf(params[1]), u"");
    EXPECT_EQ(params[2].vt, VTYPE_UI4);
    EXPECT_EQ(params[2].ulVal, 4000000000u);

    // A native result of 0 means the driver failed, yet the call itself still succeeds. The
    // outputs then stay empty, although a status was set above; fresh parameters make sure no
    // earlier value is mistaken for a result.
    fake_.setResult("native3_GetProcessingKMResult", 0);
    Params failed(3);
    failed.text(0, u"ид");
    ASSERT_TRUE(component_->call(u"GetProcessingKMResult", result_, failed));
    EXPECT_EQ(failed[1].vt, VTYPE_EMPTY);
    EXPECT_EQ(failed[2].vt, VTYPE_EMPTY);
}

TEST_F(AddInSet3DriverTest, MarkingCodeMethodsCheckTheirParameters)
{
    // The rows cover a wrong count and a wrong type. There is no conversion between types: even
    // 1.0, a whole number, is refused where ConfirmKM wants an integer.
    const test::RefusedCase cases[] = {
        {"OpenSessionRegistrationKM", 1, [](Params& p) { p.i4(0, 1); }},
        {"OpenSessionRegistrationKM", 2, [](Params& p) { p.text(0, u"ид"); }},
        {"CloseSessionRegistrationKM", 1, [](Params&) {}},
        {"RequestKM", 3, [](Params& p) { p.text(0, u"ид").r8(1, 1.5); }},
        {"RequestKM", 2, [](Params& p) { p.text(0, u"ид").text(1, u"x"); }},
        {"GetProcessingKMResult", 3, [](Params& p) { p.i4(0, 1); }},
        {"ConfirmKM", 3, [](Params& p) { p.text(0, u"ид").text(1, u"g").r8(2, 1.0); }},
        {"ConfirmKM", 3, [](Params& p) { p.text(0, u"ид").i4(1, 1).i4(2, 1); }},
    };
    for (const auto& c : cases)
        test::expectRefused(*component_, c, result_);
    // Refusal comes before the native call, so the fake has recorded nothing.
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(result_.vt, VTYPE_EMPTY);
}

// Without a driver a well-formed call is still accepted and answers with a boolean false, so the
// host sees a failed operation rather than a failed call.
TEST_F(AddInSet3Test, MarkingCodeMethodsWithoutADriver)
{
    Hosted component(module_);
    for (const auto& c : kKmCases) {
        SCOPED_TRACE(c.method);
        Params params(c.count);
        c.build(params);
        // Cleared for each row, so that the boolean checked below cannot be left over from the
        // previous one.
        result_ = host::emptyVariant();
        ASSERT_TRUE(component.call(host::utf16Of(c.method), result_, params));
        EXPECT_EQ(result_.vt, VTYPE_BOOL);
        EXPECT_FALSE(result_.bVal);
        for (const auto& [index, text] : c.written)
            EXPECT_EQ(params[index].vt, VTYPE_EMPTY);
    }
}

// ---------------------------------------------------------------------------
// The driver folder and the working directory.

TEST(AddInSet3Loader, DriverFolderSetting)
{
    // A plain TEST has no fixture to clear the variable, so this test does it at both ends.
    unsetenv("TILVARD_DRIVER_DIR");
    EXPECT_EQ(set3::driverFolder(), "/opt/trv/tilvard");
    // An empty setting counts as unset and gives the default folder.
    useDriverFolder("");
    EXPECT_EQ(set3::driverFolder(), "/opt/trv/tilvard");
    useDriverFolder("/srv/driver/");
    EXPECT_EQ(set3::driverFolder(), "/srv/driver");
    useDriverFolder("driver");
    // A relative setting gives an empty folder, not the default, so a mistaken setting never loads
    // a driver from elsewhere.
    EXPECT_EQ(set3::driverFolder(), "");
    useDriverFolder("./driver");
    EXPECT_EQ(set3::driverFolder(), "");
    unsetenv("TILVARD_DRIVER_DIR");
}

TEST_F(AddInSet3Test, BindsFromTheDriverFolderAndRestoresTheWorkingDirectory)
{
    const std::string before = workingDirectory();
    useDriverFolder(fakeDriverFolder("set3-full"));
    Hosted component(module_);
    EXPECT_TRUE(component.bound());
    EXPECT_EQ(workingDirectory(), before);

    // The trailing slash must make no difference. The first component is still alive here, so this
    // also shows two of them bound at once.
    useDriverFolder(fakeDriverFolder("set3-full") + "/");
    Hosted again(module_);
    EXPECT_TRUE(again.bound());
}

TEST_F(AddInSet3Test, MissingFolderOrLibraryBindsNothing)
{
    const std::string before = workingDirectory();
    // The first folder cannot be entered; the second stands for a folder without the library
    // directly in it.
    for (const std::string& folder : {std::string("/nonexistent/tilvard"), std::string(TV_ADDIN_FAKES_DIR)}) {
        useDriverFolder(folder);
        Hosted component(module_);
        EXPECT_FALSE(component.bound()) << folder;
        EXPECT_EQ(workingDirectory(), before);
    }
}

// The library is loaded while the driver folder is the working directory,
// and the working directory is restored afterwards, also when nothing binds.
TEST_F(AddInSet3Test, LoadsWithTheDriverFolderAsWorkingDirectory)
{
    // Cleared first, so that a value from an earlier load cannot pass for this one.
    unsetenv("TV_TEST_DRIVER_LOADED_IN");
    const std::string before = workingDirectory();
    useDriverFolder(TV_ADDIN_CWD_RECORDER_DIR);
    {
        Hosted component(module_);
        EXPECT_FALSE(component.bound()) << "the recorder has none of the exports";
    }
    // The recorder's constructor runs only when the library is really mapped, not when an open
    // copy is opened again. This test and LongWorkingDirectory both rely on it, so in one process
    // the loader has to close a library that fails to bind.
    const char* loadedIn = std::getenv("TV_TEST_DRIVER_LOADED_IN");
    ASSERT_NE(loadedIn, nullptr) << "the library was not loaded";
    // Both sides are resolved because getcwd returns a path without symbolic links, while the
    // configured one may contain them.
    EXPECT_EQ(std::filesystem::canonical(loadedIn), std::filesystem::canonical(TV_ADDIN_CWD_RECORDER_DIR));
    EXPECT_EQ(workingDirectory(), before);
    unsetenv("TV_TEST_DRIVER_LOADED_IN");
}

// A relative folder would resolve against the host's working directory; it
// is refused even when a loadable library sits there.
TEST_F(AddInSet3Test, RelativeFolderBindsNothing)
{
    const std::string before = workingDirectory();
    // From here "Bin" does lead to a complete driver, so only the refusal of relative folders can
    // keep the component unbound.
    std::filesystem::current_path(host::fakeInstallFolder("set3-full"));
    useDriverFolder("Bin");
    {
        Hosted component(module_);
        EXPECT_FALSE(component.bound());
    }
    std::filesystem::current_path(before);
}

TEST_F(AddInSet3Test, EveryLackingExportLeavesItUnbound)
{
    // Each variant lacks the one export it is named after. Binding is all or nothing: a single
    // absent function leaves the whole driver unbound.
    for (const auto& name : set3::kExportNames) {
        useDriverFolder(fakeDriverFolder(std::string("set3-no-") + name));
        Hosted component(module_);
        EXPECT_FALSE(component.bound()) << name;
    }
}

// A working directory too long for the saved copy is neither changed nor
// restored, and the library still loads by its absolute path.
TEST_F(AddInSet3Test, LongWorkingDirectory)
{
    const std::string before = workingDirectory();
    // The process id keeps test runs that go on at the same time out of each other's directories.
    std::filesystem::path deep = std::filesystem::temp_directory_path() /
                                 ("tv-addin-set3-" + std::to_string(getpid()));
    // Kept because deep grows below, and the clean-up has to remove the tree from its top.
    const std::filesystem::path root = deep;
    // Each step adds 41 characters with the separator. From "/tmp/tv-addin-set3-1234", 23
    // characters, six steps give 269 and the seventh 310, which ends the loop. Short names keep
    // each directory within the file name limit, so the length comes from depth alone.
    while (deep.string().size() < 300)
        deep /= std::string(40, 'd');
    std::filesystem::create_directories(deep);
    ASSERT_GE(deep.string().size(), 300u);
    std::filesystem::current_path(deep);

    useDriverFolder(fakeDriverFolder("set3-full"));
    {
        Hosted component(module_);
        EXPECT_TRUE(component.bound());
        EXPECT_EQ(workingDirectory(), deep.string());
    }
    // The directory was not changed for the load either.
    unsetenv("TV_TEST_DRIVER_LOADED_IN");
    useDriverFolder(TV_ADDIN_CWD_RECORDER_DIR);
    {
        Hosted component(module_);
        EXPECT_FALSE(component.bound());
    }
    ASSERT_NE(std::getenv("TV_TEST_DRIVER_LOADED_IN"), nullptr);
    // The recorder saw the long directory and not its own folder, which proves that the loader
    // stayed where it was.
    EXPECT_EQ(std::string(std::getenv("TV_TEST_DRIVER_LOADED_IN")), deep.string());
    EXPECT_EQ(workingDirectory(), deep.string());
    unsetenv("TV_TEST_DRIVER_LOADED_IN");
    // Leave the tree before it is removed, or the process would be left in a deleted directory and
    // later tests could not read their working directory.
    std::filesystem::current_path(before);
    std::filesystem::remove_all(root);
}

// ---------------------------------------------------------------------------
// The locale call.

TEST_F(AddInSet3Test, SetLocaleSetsEveryCategory)
{
    // Copied into a string because setlocale returns storage that a later call may overwrite.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    Hosted component(module_);
    component->SetLocale(u"C.utf8");
    // With a null name setlocale only queries. For LC_ALL it gives a plain name like this one only
    // when all categories agree.
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C.utf8");
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C.utf8");
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C.utf8");
    // An unknown name leaves the locale as it is; so do names that have no
    // form in the current locale and a null name.
    component->SetLocale(u"xx_XX.nowhere");
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C.utf8");
    // The "C" locale has no form for Cyrillic letters, so the next name cannot be converted.
    std::setlocale(LC_ALL, "C");
    component->SetLocale(u"ру_RU");
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
    component->SetLocale(nullptr);
    component->SetLocale(u"");
    std::setlocale(LC_ALL, before.c_str());
}

// ---------------------------------------------------------------------------
// The 32-bit build: an i386 ELF shared object with the same four exports.

TEST(AddInSet3X86, ElfClassAndExports)
{
#ifndef TV_ADDIN_SET3_X86
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    // A 64-bit process cannot load this library, so it is examined as a file here and driven
    // through a separate 32-bit probe in the tests below.
    ASSERT_NO_FATAL_FAILURE(test::expectI386SharedObject(TV_ADDIN_SET3_X86));
    EXPECT_EQ(test::dynamicExports(TV_ADDIN_SET3_X86), kExports);
#endif
}

// The 32-bit build driven by a 32-bit host against a 32-bit fake: texts,
// one-byte booleans, 64-bit amounts, 32-bit numbers and their addresses
// cross the i386 calling convention intact.
TEST(AddInSet3X86, DrivesA32BitDriver)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    // The folder is passed as a quoted assignment for the probe's own environment, since the probe
    // is a separate process; this process's setting is left alone.
    const std::string environment = "TILVARD_DRIVER_DIR='" + fakeDriverFolder("set3-x86") + "'";
    const std::string driver = host::fakeLibraryPath("set3-x86", kLibrary);
    // The component's answers come first, then the calls the fake recorded. The amount 30000000
    // reaches the driver as 3000000000 hundredths, too large for a signed 32-bit number, so a
    // truncated argument would show. GetLineLength passes 32 in and gets 48 back through the same
    // address, and ProcessCheck, which fails, leaves its output empty.
    const std::vector<std::string> expected = {
        "classes CAddIntvelm_v3",
        "capabilities 1",
        "created address",
        "init 1",
        "methods 29",
        "GetInterfaceRevision ok -> ui4 3005",
        "GetLastError ok -> ui4 3004 | text Ошибка",
        "Open ok -> bool true | text ККТ-1",
        "CashInOutcome ok -> bool true | text ККТ-1 | text <Вход/> | i4 30000000",
        "CashInOutcome ok -> bool true | text ККТ-1 | text <Вход/> | r8",
        "ProcessCheck ok -> bool false | text ККТ-1 | bool true | text <Чек/> | empty",
        "OperationFN ok -> bool true | text ККТ-1 | i4 -2 | text <ФН/>",
        "GetLineLength ok -> bool true | text ККТ-1 | i4 48",
        "GetProcessingKMResult ok -> bool true | text ККТ-1 | text <Итог/> | ui4 4000000000",
        "ConfirmKM ok -> bool true | text ККТ-1 | text guid-1 | i4 -1",
        "driver native3_GetLastError(<out null>)",
        "driver native3_Open(<out null>)",
        "driver native3_CashInOutcome(ККТ-1, <Вход/>, 3000000000)",
        "driver native3_CashInOutcome(ККТ-1, <Вход/>, -1235)",
        "driver native3_ProcessCheck(ККТ-1, true, <Чек/>, <out null>)",
        "driver native3_OperationFN(ККТ-1, -2, <ФН/>)",
        "driver native3_GetLineLength(ККТ-1, <in 32>)",
        "driver native3_GetProcessingKMResult(ККТ-1, <out null>, <in 0>)",
        "driver native3_ConfirmKM(ККТ-1, guid-1, -1)",
        "destroyed 0",
    };
    EXPECT_EQ(test::runProbe(environment, TV_ADDIN_SET3_X86, driver, "3", test::native3ProbeScript(true)),
              expected);
#endif
}

// The money rounding in the 32-bit build: the whole table, and
// CashInOutcome of every two-decimal row (0.015 among them) in hundredths.
TEST(AddInSet3X86, MoneyTable)
{
#ifndef TV_ADDIN_X86_PROBE
    GTEST_SKIP() << "the compiler cannot build for 32-bit x86 here";
#else
    std::vector<std::string> expected = {"classes CAddIntvelm_v3", "capabilities 1", "created address", "init 1", "methods 29"};
    // The script is built before the closing line is added, so the lines moneyScript adds to
    // expected fall between the start-up lines and "destroyed 0", the order in which the probe
    // prints them.
    const test::ProbeScript script = test::moneyScript("native3_CashInOutcome", expected);
    expected.push_back("destroyed 0");
    EXPECT_EQ(test::runProbe("TILVARD_DRIVER_DIR='" + fakeDriverFolder("set3-x86") + "'", TV_ADDIN_SET3_X86, host::fakeLibraryPath("set3-x86", kLibrary), "3", script), expected);
#endif
}

} // namespace
} // namespace tv::addin
