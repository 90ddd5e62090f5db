// Finding and binding the driver library: the registry value, the path text
// built from it, the module layer's mapping, and the all-or-nothing rule
// over fake drivers that each lack one export.

#include "addin/common/Binding.h"
#include "addin/methodset1/CAddIntrvnibo.h"
#include "addin/methodset44/CAddInKKT_v44.h"
#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"
#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tv::addin {
namespace {

using platform::MemoryRegistry;

// The binding tests put the install folder under this key and nowhere else, so the loader values
// of both sets have to name the same key for a binding to succeed.
constexpr const char* kKey = "SOFTWARE\\TRV\\tilvard";

// Installs an in-memory registry for one test.
class BindingTest : public ::testing::Test {
protected:
    // The registry is installed by address and stays owned by the fixture. TearDown has to put
    // nullptr back before the fixture, and registry_ with it, is destroyed; otherwise later code
    // would read through a dangling pointer.
    void SetUp() override { platform::installRegistry(&registry_); }
    void TearDown() override { platform::installRegistry(nullptr); }

    // Defaults to the 32-bit view because that is where the loader looks. A second call in the
    // same test replaces the folder, which lets one binding be tried against several folders.
    void installFolder(const std::string& folder, MemoryRegistry::View view = MemoryRegistry::View::Bits32)
    {
        registry_.set(view, kKey, "InstallLocation", folder);
    }

    // Counts its reads. googletest builds a new fixture for each test, so reads() starts from zero
    // and can be compared with an exact number.
    MemoryRegistry registry_;
};

TEST(AddInLibraryPath, WindowsTextFromTheRegistryValue)
{
    // A folder with and without a closing backslash must give the same text: the separator is
    // added when it is absent and not doubled when it is there.
    EXPECT_EQ(libraryPathText("C:\\Drivers\\KKT", "Bin\\libtilvard64_v3.dll"),
              "C:\\Drivers\\KKT\\Bin\\libtilvard64_v3.dll");
    EXPECT_EQ(libraryPathText("C:\\Drivers\\KKT\\", "Bin\\libtilvard64_v3.dll"),
              "C:\\Drivers\\KKT\\Bin\\libtilvard64_v3.dll");
    EXPECT_EQ(libraryPathText("C:\\Program Files\\TRV\\tilvard", set1::kLoaderValues.libraryFile),
              "C:\\Program Files\\TRV\\tilvard\\Bin\\libtilvard64.dll");
    // An empty folder yields an empty path. Joining it blindly would give "\Bin\libtilvard64.dll",
    // which points at the root of a drive.
    EXPECT_EQ(libraryPathText("", "Bin\\libtilvard64.dll"), "");
}

TEST(AddInLibraryPath, ModuleLayerMapsWindowsNames)
{
    // The registry folder may be a Linux path while the file part keeps its Windows form, so the
    // mapping has to cope with both separators in one string.
    EXPECT_EQ(platform::linuxLibraryPath("/opt/trv/tilvard\\Bin\\libtilvard64.dll"),
              "/opt/trv/tilvard/Bin/libtilvard64.so");
    // The ending is matched without regard to case, and the case of the rest of the name is kept,
    // which matters on a case-sensitive file system.
    EXPECT_EQ(platform::linuxLibraryPath("/opt/x/Bin\\LIB.DLL"), "/opt/x/Bin/LIB.so");
    // Just a ".dll" at the very end is replaced. One inside a folder name stays, and so does a
    // name that is "dll" with no dot.
    EXPECT_EQ(platform::linuxLibraryPath("/opt/x.dll.d/lib.so"), "/opt/x.dll.d/lib.so");
    EXPECT_EQ(platform::linuxLibraryPath("dll"), "dll");
}

TEST(AddInLibraryPath, ModuleLayerRefusesRelativePaths)
{
    // The system loader would find this bare name through its search path, so a null result shows
    // that open() refuses relative names itself and does not rely on the load failing.
    EXPECT_EQ(platform::DynamicLibrary::open("libc.so.6"), nullptr);
    EXPECT_EQ(platform::DynamicLibrary::open(""), nullptr);
    // The counterpart with an absolute path: it loads, a present export resolves, and an absent
    // one comes back as null.
    const auto lib = platform::DynamicLibrary::open(host::fakeLibraryPath("set1-full", test::kSet1Library));
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(lib->symbol("native2_Open"), nullptr);
    EXPECT_EQ(lib->symbol("native2_SendString"), nullptr);
}

TEST(AddInRegistry, SystemLayerAnswersOnlyTheInstallLocation)
{
    // The same object is asked before and after uninstall(), so the answer has to follow the
    // current state and not one remembered from construction.
    const platform::EnvironmentRegistry system;
    test::installAt("/srv/tilvard");
    EXPECT_EQ(system.readString(kKey, "InstallLocation", kAccess64BitBuild), "/srv/tilvard");
    EXPECT_EQ(system.readString(kKey, "Other", kAccess64BitBuild), std::nullopt);
    EXPECT_EQ(system.readString("SOFTWARE\\TRV\\other", "InstallLocation", kAccess64BitBuild), std::nullopt);
    test::uninstall();
    EXPECT_EQ(system.readString(kKey, "InstallLocation", kAccess64BitBuild), std::nullopt);
}

TEST_F(BindingTest, RegistryValueFitsTheBufferOrIsNotRead)
{
    const LoaderValues values = set44::kLoaderValues;
    std::string text;
    // With no value stored, the caller's default lands in text along with the error code. The
    // refused long value below does the same, so text is overwritten on failure too.
    EXPECT_EQ(read_registry_string(registry_, values, text, "dflt"), kRegistryFileNotFound);
    EXPECT_EQ(text, "dflt");

    // 511 characters plus a terminator make 512, the largest value accepted. One character more is
    // refused whole and not cut short, since a truncated folder would name a different place.
    installFolder(std::string(511, 'a'));
    EXPECT_EQ(read_registry_string(registry_, values, text, ""), kRegistrySuccess);
    EXPECT_EQ(text.size(), 511u);

    installFolder(std::string(512, 'a'));
    EXPECT_EQ(read_registry_string(registry_, values, text, "dflt"), kRegistryMoreData);
    EXPECT_EQ(text, "dflt");

    // The explicit length 11 keeps the embedded zero: 6 characters of path, the zero, then 4 of
    // "junk". The result must end at the zero.
    installFolder(std::string("C:\\KKT\0junk", 11));
    EXPECT_EQ(read_registry_string(registry_, values, text, ""), kRegistrySuccess);
    EXPECT_EQ(text, "C:\\KKT");
}

TEST_F(BindingTest, BindsTheFullDriverThroughThe32BitView)
{
    installFolder(host::fakeInstallFolder("set44-full"));
    DriverBinding binding(set44::kLoaderValues, set44::kExportNames);
    binding.init_library();
    EXPECT_TRUE(binding.bound());
    EXPECT_EQ(registry_.reads(), 1);
    // Bound stays bound, without another look at the registry.
    installFolder(host::fakeInstallFolder("set44-no-native3_ConfirmKM"));
    // The folder now holds a driver that could not be bound, so a repeated load would show up as
    // an unbound result or as a second registry read.
    binding.init_library();
    EXPECT_TRUE(binding.bound());
    EXPECT_EQ(registry_.reads(), 1);
    binding.unload();
    EXPECT_FALSE(binding.bound());
    // A second unload of an already released binding must change nothing.
    binding.unload();
    EXPECT_FALSE(binding.bound());
}

TEST_F(BindingTest, TrailingBackslashGivesTheSamePath)
{
    installFolder(host::fakeInstallFolder("set1-full") + "\\");
    DriverBinding binding(set1::kLoaderValues, set1::kNative2ExportNames);
    binding.init_library();
    EXPECT_TRUE(binding.bound());
}

TEST_F(BindingTest, KeyOnlyInThe64BitViewIsNotFound)
{
    // This folder binds in the test of the full driver. The view is the sole difference, so a
    // failure here can come from nothing else.
    installFolder(host::fakeInstallFolder("set44-full"), MemoryRegistry::View::Bits64);
    DriverBinding binding(set44::kLoaderValues, set44::kExportNames);
    binding.init_library();
    EXPECT_FALSE(binding.bound());
}

TEST_F(BindingTest, EmptyOrMissingFolderLoadsNothing)
{
    // One binding goes through three failures in turn: no value, an empty value, and a folder that
    // does not exist. Each must leave it unbound and ready for another try.
    DriverBinding binding(set44::kLoaderValues, set44::kExportNames);
    binding.init_library();
    EXPECT_FALSE(binding.bound());
    installFolder("");
    binding.init_library();
    EXPECT_FALSE(binding.bound());
    installFolder("/nonexistent/folder");
    binding.init_library();
    EXPECT_FALSE(binding.bound());
}

// A relative folder would resolve against the host's working folder; it is
// refused even when a loadable library sits there.
TEST_F(BindingTest, RelativeFolderLeavesTheComponentUnbound)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working folder belongs to the whole process, so it is restored at the end for the tests
    // that follow. The checks in between are EXPECTs, which let the run reach that restore even
    // when they fail.
    ASSERT_EQ(chdir(TV_ADDIN_FAKES_DIR), 0);
    installFolder("set44-full");
    DriverBinding binding(set44::kLoaderValues, set44::kExportNames);
    binding.init_library();
    EXPECT_FALSE(binding.bound());
    // On Linux a drive-letter path does not start with a slash, so it counts as relative and is
    // refused as well.
    installFolder("C:\\Drivers\\KKT");
    binding.init_library();
    EXPECT_FALSE(binding.bound());
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(BindingTest, Set1BindsAllOrNothing)
{
    // A fresh binding for each folder keeps one result from carrying over into the next. The names
    // come from the fakes' own list, which FakeTablesMatchTheBindingOrder compares with the
    // binder's.
    for (const auto& name : test::set1ExportNames()) {
        installFolder(host::fakeInstallFolder("set1-no-" + name));
        DriverBinding binding(set1::kLoaderValues, set1::kNative2ExportNames);
        binding.init_library();
        EXPECT_FALSE(binding.bound()) << "bound although " << name << " is missing";
    }
}

TEST_F(BindingTest, Set44BindsAllOrNothing)
{
    for (const auto& name : test::set44ExportNames()) {
        installFolder(host::fakeInstallFolder("set44-no-" + name));
        DriverBinding binding(set44::kLoaderValues, set44::kExportNames);
        binding.init_library();
        EXPECT_FALSE(binding.bound()) << "bound although " << name << " is missing";
    }
}

TEST(AddInBindingTables, FakeTablesMatchTheBindingOrder)
{
    // Sizes are asserted first because the loop indexes both tables. An export added to the binder
    // but not to the fakes fails here; without this check the all-or-nothing tests would silently
    // skip it.
    ASSERT_EQ(test::set1ExportNames().size(), set1::kNative2ExportNames.size());
    for (std::size_t i = 0; i < set1::kNative2ExportNames.size(); ++i)
        EXPECT_EQ(test::set1ExportNames()[i], set1::kNative2ExportNames[i]);
    ASSERT_EQ(test::set44ExportNames().size(), set44::kExportNames.size());
    for (std::size_t i = 0; i < set44::kExportNames.size(); ++i)
        EXPECT_EQ(test::set44ExportNames()[i], set44::kExportNames[i]);
}

// Through the host: a driver lacking one export leaves the add-in unbound,
// and GetLastError says so with 2012.
struct UnboundCase {
    const char* addin;
    // Start of the fake folder's name; "-full" or "-no-" plus an export name is appended to it.
    const char* set;
    const std::vector<std::string>& (*names)();
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnboundCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const UnboundCase& c, std::ostream* os)
{
    *os << c.set;
}

class AddInUnboundTest : public ::testing::TestWithParam<UnboundCase> {};

TEST_P(AddInUnboundTest, EveryLackingExportAnswers2012)
{
    const auto& c = GetParam();
    host::AddInModule module(c.addin);
    // The empty string stands for the complete driver, so the success case runs through the same
    // loop as the failures.
    std::vector<std::string> variants{""};
    for (const auto& name : c.names())
        variants.push_back(name);
    for (const auto& omitted : variants) {
        // The folder must be in place before the component is created, because the driver is
        // looked for while the component starts up.
        test::installAt(host::fakeInstallFolder(std::string(c.set) + (omitted.empty() ? "-full" : "-no-" + omitted)));
        host::HostedComponent component(module);
        tVariant result = host::emptyVariant();
        host::Params params(1);
        // The code comes back as the result and the message in parameter 0. A bound component
        // reports 0 with empty text.
        ASSERT_TRUE(component.call(u"GetLastError", result, params));
        EXPECT_EQ(result.vt, VTYPE_UI4);
        if (omitted.empty()) {
            EXPECT_EQ(result.ulVal, 0u);
            EXPECT_EQ(host::textOf(params[0]), u"");
        } else {
            EXPECT_EQ(result.ulVal, 2012u) << omitted;
            EXPECT_EQ(host::textOf(params[0]), u"Не установлен основной драйвер поставщика");
        }
    }
    test::uninstall();
}

// The set name becomes the suffix of the test name, so it has to consist of characters googletest
// allows there and differ between the cases.
INSTANTIATE_TEST_SUITE_P(Sets, AddInUnboundTest,
                         ::testing::Values(UnboundCase{TV_ADDIN_SET1, "set1", &test::set1ExportNames},
                                           UnboundCase{TV_ADDIN_SET44, "set44", &test::set44ExportNames}),
                         [](const auto& info) { return std::string(info.param.set); });

// A driver installed after Init is picked up by the next GetDescription.
TEST(AddInLateInstall, GetDescriptionRetriesTheLoader)
{
    host::AddInModule module(TV_ADDIN_SET1);
    test::uninstall();
    host::HostedComponent component(module);
    tVariant result = host::emptyVariant();
    host::Params error(1);
    ASSERT_TRUE(component.call(u"GetLastError", result, error));
    EXPECT_EQ(result.ulVal, 2012u);

    // Installing the driver does not by itself clear the stored error. The component keeps
    // answering 2012 until GetDescription tries the loader again.
    test::installAt(host::fakeInstallFolder("set1-full"));
    ASSERT_TRUE(component.call(u"GetLastError", result, error));
    EXPECT_EQ(result.ulVal, 2012u) << "only GetDescription retries the loader";

    host::Params description(7);
    ASSERT_TRUE(component.call(u"GetDescription", result, description));
    // Parameter 5 is an output and has to turn true within the very call that retried the loader,
    // not in a later one.
    EXPECT_TRUE(description[5].bVal);
    ASSERT_TRUE(component.call(u"GetLastError", result, error));
    EXPECT_EQ(result.ulVal, 0u);
    test::uninstall();
}

} // namespace
} // namespace tv::addin
