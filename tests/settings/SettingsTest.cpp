// The settings file in a temporary TILVARD_APPDATA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/FileWrite.h"
#include "common/Settings.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the file, so the key order and the absence of spaces matter as much
// as the values.
const std::string kDefaultFile =
    R"({"cors_origins":[],"web_iface_port":50010,"cmd_srv_port":50009,"default_user_password":"1"})";

// The settings live in process-wide state that outlasts a single test. SetUp therefore resets the
// memory as well as pointing TILVARD_APPDATA at a new folder.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tv_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The folder is named but not created, so tests can see which calls create it.
        appData_ = root_ / "appdata";
        setenv("TILVARD_APPDATA", appData_.c_str(), 1);
        // Start every test from the state of a fresh process as far as the
        // file goes: the list empty, defaults in memory.
        // Ports at 0 ("not loaded") and the list empty.
        json::Value fresh;
        // The password has to be given here: settings without that key keep the current one, and a
        // value from an earlier test would leak into this one.
        ASSERT_TRUE(json::read(R"({"web_iface_port":0,"cmd_srv_port":0,"default_user_password":"1"})", fresh));
        // With false the values go into memory only and no file is written, so each test starts
        // without one.
        parseSettings(fresh, false);
    }
    void TearDown() override
    {
        unsetenv("TILVARD_APPDATA");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path confPath() const { return appData_ / "travon" / "tilvard" / "tilvard.conf"; }

    void writeConf(const std::string& text) const
    {
        // An ofstream does not create missing folders, so they are made first. Opening it then
        // truncates an earlier file.
        fs::create_directories(confPath().parent_path());
        std::ofstream(confPath(), std::ios::binary) << text;
    }

    std::string readConf() const
    {
        // A file that cannot be opened reads as "", so this result alone does not tell a missing
        // file from an empty one.
        std::ifstream in(confPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path root_;
    fs::path appData_;
};

TEST_F(SettingsFile, PathsLieUnderTheAppDataFolder)
{
    std::string folder = "untouched";
    // The out parameter receives the service folder, replacing what it held, while the return
    // value is the full path of the file.
    const std::string path = settingsPath(&folder);
    EXPECT_EQ(path, confPath().string());
    EXPECT_EQ(folder, (appData_ / "travon" / "tilvard").string());
    EXPECT_TRUE(fs::is_directory(appData_));  // asked with "create"
    EXPECT_FALSE(fs::exists(folder));          // the service folder is not
    EXPECT_EQ(logDirPath(), (appData_ / "travon/tilvard/srv_logs").string());
    EXPECT_EQ(salesDirPath(), (appData_ / "travon/tilvard/sales").string());
    EXPECT_FALSE(fs::exists(logDirPath()));
    EXPECT_FALSE(fs::exists(salesDirPath()));
}

TEST_F(SettingsFile, MissingFileIsWrittenWithTheDefaults)
{
    loadSettings();
    // Loading has a side effect here: with no file to read, it writes one.
    EXPECT_EQ(readConf(), kDefaultFile);
    EXPECT_EQ(webIfacePort(), 50010);
    EXPECT_EQ(cmdSrvPort(), 50009);
    EXPECT_TRUE(corsOrigins().empty());
}

TEST_F(SettingsFile, PortsAreReadAndWrittenBack)
{
    writeConf(R"({"cors_origins":[],"web_iface_port":8080,"cmd_srv_port":9000})");
    loadSettings();
    EXPECT_EQ(webIfacePort(), 8080);
    EXPECT_EQ(cmdSrvPort(), 9000);
    saveSettings();
    // The file had no password, so the default "1" is added when it is written back.
    EXPECT_EQ(readConf(), R"({"cors_origins":[],"web_iface_port":8080,"cmd_srv_port":9000,"default_user_password":"1"})");
}

TEST_F(SettingsFile, OtherOrderExtraKeysAndLayoutReadTheSame)
{
    writeConf("{\n    \"extra\" : {\"x\" : [1, 2]},\n    \"cmd_srv_port\" : 9000,\n"
              "    \"cors_origins\" : [ \"http://localhost\" ],\n"
              "    \"web_iface_port\" : 8080\n}\n");
    loadSettings();
    EXPECT_EQ(webIfacePort(), 8080);
    EXPECT_EQ(cmdSrvPort(), 9000);
    EXPECT_EQ(corsOrigins(), std::vector<std::string>{"http://localhost"});
    saveSettings();
    // Saving writes only the known keys in the fixed order: "extra" is gone, and the origins come
    // first although the file had them after cmd_srv_port.
    EXPECT_EQ(readConf(),
              R"({"cors_origins":["http://localhost"],"web_iface_port":8080,"cmd_srv_port":9000,"default_user_password":"1"})");
}

struct PortCase {
    std::string member;  // the value of both ports in the file
    std::uint16_t web;   // what the getters give
    std::uint16_t cmd;
};

void PrintTo(const PortCase& c, std::ostream* os)
{
    *os << c.member;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SettingsPorts : public SettingsFile, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SettingsPorts, LowSixteenBitsOfIntegersOnly)
{
    const PortCase& c = GetParam();
    writeConf("{\"web_iface_port\":" + c.member + ",\"cmd_srv_port\":" + c.member + "}");
    loadSettings();
    EXPECT_EQ(webIfacePort(), c.web) << c.member;
    EXPECT_EQ(cmdSrvPort(), c.cmd) << c.member;
}

// Integers are cut to 16 bits: 70000 - 65536 = 4464, while -1 and 18446744073709551615 (2^64 - 1)
// both have all low bits set and give 65535. How the number is written decides as well: 8080.0 and
// 8e3 are whole in value but do not count as integers.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsPorts,
                         ::testing::Values(PortCase{"70000", 4464, 4464},
                                           PortCase{"65535", 65535, 65535},
                                           PortCase{"65536", 0, 0},  // 0 read again each time
                                           PortCase{"-1", 65535, 65535},
                                           PortCase{"18446744073709551615", 65535, 65535},
                                           // Not integers: the defaults hold.
                                           PortCase{"\"8080\"", 50010, 50009},
                                           PortCase{"8080.0", 50010, 50009},
                                           PortCase{"8e3", 50010, 50009},
                                           PortCase{"null", 50010, 50009},
                                           PortCase{"true", 50010, 50009},
                                           PortCase{"[8080]", 50010, 50009}));

TEST_F(SettingsFile, CorsOriginsSkipWhatIsNotText)
{
    writeConf(R"({"cors_origins":["a",5,"b",null,["c"]]})");
    loadSettings();
    // The nested ["c"] is skipped as a whole, not flattened into the list.
    EXPECT_EQ(corsOrigins(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(webIfacePort(), 50010);
    EXPECT_EQ(cmdSrvPort(), 50009);
}

TEST_F(SettingsFile, DuplicateKeysAreTakenInOrder)
{
    // Members are handled one after another: both origin lists are appended, while the later port
    // replaces the earlier, giving 2.
    writeConf(R"({"cors_origins":["a"],"web_iface_port":1,"cors_origins":["b"],"web_iface_port":2})");
    loadSettings();
    EXPECT_EQ(corsOrigins(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(webIfacePort(), 2);
}

TEST_F(SettingsFile, SavingWithoutCorsOriginsEmptiesTheList)
{
    writeConf(R"({"cors_origins":["http://a","http://b"]})");
    loadSettings();
    // Makes sure the list was filled first, since otherwise the empty list below would prove
    // nothing.
    ASSERT_EQ(corsOrigins().size(), 2u);
    json::Value page;
    ASSERT_TRUE(json::read(R"({"web_iface_port":8081,"cmd_srv_port":9001})", page));
    // With true the new values are also saved to the file, which the readConf() check below relies
    // on.
    parseSettings(page, true);
    EXPECT_TRUE(corsOrigins().empty());
    EXPECT_EQ(readConf(), R"({"cors_origins":[],"web_iface_port":8081,"cmd_srv_port":9001,"default_user_password":"1"})");
}

TEST_F(SettingsFile, NonAsciiOriginsAreWrittenRaw)
{
    loadSettings();
    json::Value page;
    ASSERT_TRUE(json::read(R"({"cors_origins":["http://касса.рф","a\"b"]})", page));
    parseSettings(page, true);
    EXPECT_EQ(readConf(),
              R"({"cors_origins":["http://касса.рф","a\"b"],"web_iface_port":50010,"cmd_srv_port":50009,"default_user_password":"1"})");
    // Three members, because the password is in the file but not in this object.
    EXPECT_EQ(settingsToJson().getObject().size(), 3u);
}

// The parameter is the entire text of the file.
class SettingsBadFile : public SettingsFile, public ::testing::WithParamInterface<std::string> {};

TEST_P(SettingsBadFile, KeepsTheDefaultsAndTheFile)
{
    writeConf(GetParam());
    ::testing::internal::CaptureStderr();
    loadSettings();
    // Said where the service manager's journal takes it, naming the file.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(confPath().string()), std::string::npos) << said;
    EXPECT_NE(said.find("default settings"), std::string::npos) << said;
    EXPECT_EQ(webIfacePort(), 50010);
    EXPECT_EQ(cmdSrvPort(), 50009);
    EXPECT_TRUE(corsOrigins().empty());
    // Unlike a missing file, an unusable one is not replaced by the defaults; its text stays as it
    // was.
    EXPECT_EQ(readConf(), GetParam());
}

// A save that dies between writing the new settings and putting them in
// place leaves the old file whole; one that gets through leaves the new one.
// The child process is killed for real at that point.
TEST_F(SettingsFile, ASaveKilledBeforeItsRenameLeavesTheOldFile)
{
    const std::string old = R"({"cors_origins":["http://old"],"web_iface_port":1001,"cmd_srv_port":1002})";
    struct Row {
        const char* name;
        bool killed;
    };
    // The second row is the control: it runs the same save without the kill, which shows that the
    // old content in the first row is due to the kill and not to a save that never writes.
    for (const Row row : {Row{"killed", true}, Row{"finished", false}}) {
        SCOPED_TRACE(row.name);
        writeConf(old);
        // The hook and the new settings change only the child's copy of memory, so the parent
        // keeps its state and the second row starts without a hook.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGKILL cannot be caught, so no destructor or handler in the child gets a chance to
            // tidy up or finish the save.
            if (row.killed)
                filewrite::beforeRenameForTests = [] { ::raise(SIGKILL); };
            json::Value next;
            json::read(R"({"cors_origins":["http://new"],"web_iface_port":2001,"cmd_srv_port":2002})", next);
            parseSettings(next, true);
            ::_exit(0);
        }
        int status = 0;
        // Waiting until the child is gone ensures the file is read only after its last possible
        // write.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (row.killed) {
            // Death by a signal shows the hook was reached; had the save skipped it, the child
            // would have gone on to _exit(0).
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(readConf(), old);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(readConf(), R"({"cors_origins":["http://new"],"web_iface_port":2001,"cmd_srv_port":2002,"default_user_password":"1"})");
        }
    }
}

// Besides broken text, the list holds valid JSON whose root is not an object: an array, a number,
// null and a string. These are refused as well, even where the array contains a usable port.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsBadFile,
                         ::testing::Values("", "not json", R"({"web_iface_port":8080)",
                                           R"([{"web_iface_port":8080}])", "8080", "null",
                                           R"("text")"));

TEST_F(SettingsFile, ZeroPortIsReadAgainOnEveryCall)
{
    writeConf(R"({"web_iface_port":0,"cmd_srv_port":0})");
    // SetUp left the port at 0, which means "not loaded", so the getter reads the file. It finds 0
    // again and the state stays "not loaded".
    EXPECT_EQ(webIfacePort(), 0);
    writeConf(R"({"web_iface_port":1234,"cmd_srv_port":0})");
    EXPECT_EQ(webIfacePort(), 1234);
    // The web port is now 1234 and settled, but the command port is still 0, so this call reads
    // the file once more.
    EXPECT_EQ(cmdSrvPort(), 0);
    writeConf(R"({"web_iface_port":1,"cmd_srv_port":4321})");
    // The pending 0 triggers another load, and a load takes in the whole file, so the web port
    // changes from 1234 to 1 along with it.
    EXPECT_EQ(cmdSrvPort(), 4321);
    EXPECT_EQ(webIfacePort(), 1);  // loaded by the previous call
}

TEST_F(SettingsFile, GettersLoadOnceThenKeepTheValues)
{
    // Pretend a fresh process: ports at 0 until the first getter.
    writeConf(R"({"web_iface_port":0,"cmd_srv_port":0})");
    // Loading zeros leaves both ports at 0, so the next getter reads the file again despite this
    // call.
    loadSettings();
    writeConf(R"({"web_iface_port":7001,"cmd_srv_port":7002,"cors_origins":["x"]})");
    // This first getter loads everything at once; the origins and the command port checked below
    // come from the same read.
    EXPECT_EQ(webIfacePort(), 7001);
    EXPECT_EQ(corsOrigins(), std::vector<std::string>{"x"});
    writeConf(R"({"web_iface_port":1,"cmd_srv_port":2})");
    // 7001 is not 0, so the getter answers from memory and the newer file goes unnoticed.
    EXPECT_EQ(webIfacePort(), 7001);
    EXPECT_EQ(cmdSrvPort(), 7002);
}

TEST_F(SettingsFile, MissingFileKeepsTheCurrentOrigins)
{
    json::Value page;
    ASSERT_TRUE(json::read(R"({"cors_origins":["o"]})", page));
    // False keeps "o" in memory only, so the file is still missing when loadSettings runs.
    parseSettings(page, false);
    loadSettings();
    // The file written for a missing one takes the origins from memory, while the ports, which
    // were never given, come out as the defaults.
    EXPECT_EQ(readConf(), R"({"cors_origins":["o"],"web_iface_port":50010,"cmd_srv_port":50009,"default_user_password":"1"})");
}

TEST_F(SettingsFile, FolderThatCannotBeCreatedRaises)
{
    // A file stands where the service folder belongs.
    fs::create_directories(appData_);
    std::ofstream(appData_ / "travon") << "x";
    EXPECT_THROW(saveSettings(), fs::filesystem_error);
    // Loading raises too, because a missing file makes it write the defaults, and that needs the
    // same folder.
    EXPECT_THROW(loadSettings(), fs::filesystem_error);
}

TEST_F(SettingsFile, AppDataFolderThatCannotBeCreatedRaises)
{
    std::ofstream(root_ / "file") << "x";
    // A regular file stands as the parent of "sub", so the folder cannot be created, whatever
    // rights the test runs with.
    setenv("TILVARD_APPDATA", (root_ / "file" / "sub").c_str(), 1);
    // The path functions report the failure as an empty string, whereas saving turns it into an
    // exception.
    EXPECT_EQ(settingsPath(), "");
    EXPECT_EQ(salesDirPath(), "");
    EXPECT_THROW(saveSettings(), fs::filesystem_error);
}

TEST_F(SettingsFile, FileThatCannotBeOpenedIsSilentlySkipped)
{
    fs::create_directories(confPath());  // a folder in the file's place
    // Only folder trouble raises; when the folder exists but the file itself cannot be written,
    // the save returns without an exception and leaves the obstacle in place.
    EXPECT_NO_THROW(saveSettings());
    EXPECT_TRUE(fs::is_directory(confPath()));
}

TEST_F(SettingsFile, SettingsToJsonOrder)
{
    // The object keeps its members in insertion order and is read by index here; the exact file
    // texts in the other tests depend on the same order.
    const json::Value v = settingsToJson();
    ASSERT_EQ(v.getObject().size(), 3u);
    EXPECT_EQ(v.getObject()[0].first, "cors_origins");
    EXPECT_EQ(v.getObject()[1].first, "web_iface_port");
    EXPECT_EQ(v.getObject()[2].first, "cmd_srv_port");
}

// The default user password of "OpenSession" lives in the file; the settings
// page never sees it, and saving the page keeps it.
TEST_F(SettingsFile, DefaultUserPasswordIsOneDigitOfTheFile)
{
    EXPECT_EQ(defaultUserPassword(), "1");  // loads: the missing file is written
    EXPECT_NE(readConf().find(R"("default_user_password":"1")"), std::string::npos);

    // The value must be text that starts with a digit; an unquoted 7 gives the default "1". For
    // "12" the expected "1" is both its first digit and the default, so that row does not tell the
    // two apart.
    const struct {
        const char* member;
        const char* password;
    } cases[] = {{R"("7")", "7"}, {R"("0")", "0"}, {R"("12")", "1"}, {R"("")", "1"},
                 {R"("a")", "1"}, {"7", "1"}, {"null", "1"}};
    for (const auto& c : cases) {
        writeConf(std::string(R"({"default_user_password":)") + c.member + "}");
        // Each round loads explicitly, since the getter would otherwise answer from memory. A bad
        // value falls back to "1" and does not keep the password of the round before.
        loadSettings();
        EXPECT_EQ(defaultUserPassword(), c.password) << c.member;
    }

    writeConf(R"({"default_user_password":"5"})");
    loadSettings();
    // The password is held back from the object made for the page, so a page sent back cannot
    // contain it and the save below has to keep "5" from memory.
    EXPECT_EQ(settingsToJson().findFirst("default_user_password"), nullptr);
    json::Value page;
    ASSERT_TRUE(json::read(R"({"web_iface_port":8081,"cmd_srv_port":9001})", page));
    parseSettings(page, true);
    EXPECT_EQ(defaultUserPassword(), "5");
    EXPECT_EQ(readConf(),
              R"({"cors_origins":[],"web_iface_port":8081,"cmd_srv_port":9001,"default_user_password":"5"})");
    // This object, unlike the one for the page, includes the password, and its compact form is
    // exactly what the file holds.
    EXPECT_EQ(json::writeCompact(settingsFileJson()), readConf());
}

TEST(Settings, DriverVersion)
{
    // The version is pinned as text, so changing it means changing this line too.
    EXPECT_EQ(driverVersion(), "1.14.0.720");
}

} // namespace
