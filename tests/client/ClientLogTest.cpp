// The client log: folders below the roaming application-data folder, dated
// file names and stamps from an injected clock, the switches, masking of
// secrets, and lines dropped rather than written to odd places.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "client/Clients.h"
#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "client/protocol/TextMask.h"
#include "tests/client/FakeService.h"
#include "tests/client/TempEnv.h"

namespace {

using clienttest::EnvVar;
using clienttest::FakeService;
using clienttest::Reply;
using clienttest::TempDir;
using clienttest::readFile;
using morlettlib::ClientLog;
using morlettlib::KktProtocol;
namespace fs = std::filesystem;

// 2026-12-17 09:05:07.042 UTC
std::chrono::system_clock::time_point at(std::int64_t epochMs)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(epochMs));
}
constexpr std::int64_t kMorning = 1797498307042;  // 2026-12-17T09:05:07.042Z
// The last millisecond of the day: adding 1 moves the clock to 2026-12-18T00:00:00.000Z.
constexpr std::int64_t kLastMs = 1797551999999;   // 2026-12-17T23:59:59.999Z

class ClientLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The C library caches the time zone. The TZ variable is set when the fixture's members
        // are built, before SetUp, so it has to be read again here for local times to be in UTC.
        tzset();
        ClientLog::instance().resetForTests();
        // The clock reads the member at each call, so a test moves time by assigning to now. The
        // lambda holds this fixture's address while the log is a process-wide singleton, which is
        // why TearDown resets the log before the fixture is destroyed.
        ClientLog::instance().setClock([this] { return at(now); });
    }
    void TearDown() override { ClientLog::instance().resetForTests(); }

    std::string logsOf(const std::string& sub) const { return home.path() + "/" + sub + "/logs"; }

    // Must stay ahead of xdg, whose initialiser reads this folder's path; members are built in the
    // order of their declaration.
    TempDir home;
    EnvVar tz{"TZ", "UTC"};
    EnvVar xdg{"XDG_DATA_HOME", home.path().c_str()};
    std::int64_t now = kMorning;
};

TEST_F(ClientLogTest, LoadSetsTheFoldersBelowTheRoamingFolder)
{
    // Building the object is enough to set the folders and create the logs directory, even though
    // logging has not been switched on.
    morlettlib::Clients clients;
    EXPECT_EQ(ClientLog::instance().baseFolder(), home / "trv/w211");
    EXPECT_EQ(ClientLog::instance().folder(), home / "trv/w211/logs");
    EXPECT_TRUE(fs::is_directory(home / "trv/w211/logs"));
}

TEST_F(ClientLogTest, RoamingFolderFromHomeWhenNoXdg)
{
    TempDir otherHome;
    EnvVar noXdg("XDG_DATA_HOME", nullptr);
    // With XDG_DATA_HOME absent, the roaming folder is ".local/share" below HOME. A second
    // temporary folder is used, so a hit cannot come from the fixture's own.
    EnvVar homeVar("HOME", otherHome.path().c_str());
    ClientLog::instance().setupFolders(morlettlib::kLogBaseAtLoad);
    EXPECT_TRUE(fs::is_directory(otherHome / ".local/share/trv/w211/logs"));
}

TEST_F(ClientLogTest, LineHasTheStampPrefixAndCrLf)
{
    ClientLog::instance().setupFolders(morlettlib::kLogBaseAtLoad);
    morlettlib::SetDebug(true);
    // The first argument is a fallback base folder, which counts only while no folder has been set
    // up. After setupFolders it is ignored, and no folder named "unused" may take the line.
    ClientLog::instance().writeLine("unused", ">> ", "hello");
    EXPECT_EQ(readFile(logsOf("trv/w211") + "/20261217.log"), "[09:5:7.042] >> hello\r\n");
}

TEST_F(ClientLogTest, TwoEmptyTextsGiveTheStampAlone)
{
    ClientLog::instance().setupFolders(morlettlib::kLogBaseAtLoad);
    morlettlib::SetDebug(true);
    ClientLog::instance().writeLine("unused", "", "");
    // The stamp ends in a blank of its own, which stays when nothing follows it.
    EXPECT_EQ(readFile(logsOf("trv/w211") + "/20261217.log"), "[09:5:7.042] \r\n");
}

TEST_F(ClientLogTest, MidnightStartsANewFile)
{
    ClientLog::instance().setupFolders(morlettlib::kLogBaseAtLoad);
    morlettlib::SetDebug(true);
    now = kLastMs;
    ClientLog::instance().writeLine("", "", "a");
    now = kLastMs + 1;
    ClientLog::instance().writeLine("", "", "b");
    // The file name comes from the clock at each line, not from the first write, so lines one
    // millisecond apart land in two files.
    EXPECT_EQ(readFile(logsOf("trv/w211") + "/20261217.log"), "[23:59:59.999] a\r\n");
    EXPECT_EQ(readFile(logsOf("trv/w211") + "/20261218.log"), "[00:0:0.000] b\r\n");
}

TEST_F(ClientLogTest, StampTable)
{
    struct Case {
        int h, m, s, ms;
        const char* stamp;
    };
    // Only the hour is padded to two digits and the milliseconds to three; minutes and seconds are
    // written as they are, so 09:05:07.042 becomes "[09:5:7.042] ".
    const Case cases[] = {{9, 5, 7, 42, "[09:5:7.042] "},
                          {0, 0, 0, 0, "[00:0:0.000] "},
                          {23, 59, 59, 999, "[23:59:59.999] "},
                          {12, 10, 9, 5, "[12:10:9.005] "}};
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_hour = c.h;
        t.tm_min = c.m;
        t.tm_sec = c.s;
        EXPECT_EQ(ClientLog::stamp(t, c.ms), c.stamp);
    }
    std::tm d{};
    // A tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026; month and day
    // are padded in the file name.
    d.tm_year = 126;
    d.tm_mon = 0;
    d.tm_mday = 5;
    EXPECT_EQ(ClientLog::datedFileName(d), "20260105.log");
}

TEST_F(ClientLogTest, SwitchedOffWritesAndCreatesNothing)
{
    // After a reset the log is off. The switch has to be tested before the fallback folder is set
    // up, or the directories would be created for a line that is never written.
    ClientLog::instance().writeLine(morlettlib::kLogBaseTextFallback, ">> ", "x");
    EXPECT_FALSE(fs::exists(home / "trv"));
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(ClientLogTest, LogFileSwitches)
{
    ClientLog::instance().setupFolders(morlettlib::kLogBaseAtLoad);
    const std::string file = home / "mine.log";
    morlettlib::SetDebug(false);
    morlettlib::SetLogFile(file);  // on, even after SetDebug(false)
    ClientLog::instance().writeLine("", "", "1");
    morlettlib::SetDebug(false);  // keeps the path
    ClientLog::instance().writeLine("", "", "dropped");
    morlettlib::SetDebug(true);
    ClientLog::instance().writeLine("", "", "2");
    morlettlib::SetLogFile("");  // off
    ClientLog::instance().writeLine("", "", "dropped");
    morlettlib::SetDebug(true);  // dated file again
    ClientLog::instance().writeLine("", "", "3");
    EXPECT_EQ(readFile(file), "[09:5:7.042] 1\r\n[09:5:7.042] 2\r\n");
    EXPECT_EQ(readFile(logsOf("trv/w211") + "/20261217.log"), "[09:5:7.042] 3\r\n");
}

TEST_F(ClientLogTest, FileInAMissingFolderLosesItsLines)
{
    morlettlib::SetLogFile(home / "missing/x.log");
    ClientLog::instance().writeLine("", "", "lost");
    // The log does not create the folder of an explicitly chosen file, unlike its own logs folder,
    // and the failed write must not raise an exception.
    EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST_F(ClientLogTest, FallbackFoldersOfTheTwoWriters)
{
    FakeService svc;
    svc.script(Reply::json(R"({"result":0})"));
    morlettlib::SetDebug(true);
    const std::int32_t timeout = 5000;
    // The constructor's text line sets up the text writer's fallback.
    KktProtocol proto("127.0.0.1", svc.port(), timeout, nullptr);
    // No Clients object exists here, so no folder has been set up and the first line written
    // decides: text lines fall back to "trv/nibo", JSON lines to "travon".
    EXPECT_EQ(ClientLog::instance().folder(), logsOf("trv/nibo"));
    EXPECT_EQ(readFile(logsOf("trv/nibo") + "/20261217.log"),
              "[09:5:7.042] >> connect 127.0.0.1:" + std::to_string(svc.port()) + "\r\n");

    // The first fallback stays in force once chosen, so without this reset the JSON line would
    // follow the text line into "trv/nibo". Clock and switch are then set again for the fresh
    // state.
    ClientLog::instance().resetForTests();
    ClientLog::instance().setClock([this] { return at(now); });
    morlettlib::SetDebug(true);
    proto.LogJson(">> ", json::Value::object());
    EXPECT_EQ(readFile(logsOf("travon") + "/20261217.log"), "[09:5:7.042] >> {}\r\n");
}

TEST_F(ClientLogTest, NoRoamingFolderAndNoFileDropsTheLine)
{
    EnvVar noXdg("XDG_DATA_HOME", nullptr);
    EnvVar noHome("HOME", nullptr);
    morlettlib::SetDebug(true);
    ClientLog::instance().writeLine(morlettlib::kLogBaseTextFallback, ">> ", "nowhere");
    // With neither variable set there is no base to build on. The folder stays empty, and the
    // dated name must not end up at the file system's root.
    EXPECT_EQ(ClientLog::instance().folder(), "");
    EXPECT_FALSE(fs::exists("/20261217.log"));
}

TEST_F(ClientLogTest, ConversationLinesWithMaskedCredentials)
{
    FakeService svc;
    svc.script(Reply::json(R"({"result":0,"sessionKey":"K","protocolVer":"3.14"})"));
    svc.script(Reply::json(R"({"result":0})"));
    // Sets up the log folder before the first line, so the conversation goes to "trv/w211" and not
    // to the text writer's fallback.
    auto clients = std::make_shared<morlettlib::Clients>();
    morlettlib::SetDebug(true);
    const std::int32_t timeout = 5000;
    KktProtocol proto("127.0.0.1", svc.port(), timeout, clients);
    KktProtocol::SESSION_OPEN_INFO s;
    ASSERT_EQ(proto.OpenSession("devsecret", "user", "topsecret", s), 0);
    KktProtocol::RESULT_INFO closed;
    ASSERT_EQ(proto.CloseSession(closed, s.sessionKey), 0);

    const std::string stamp = "[09:5:7.042] ";
    const std::string port = std::to_string(svc.port());
    // The key "K" from the first reply has to return in the CloseSession request. The conversation
    // ends with a bare stamp, the line that two empty texts produce.
    const std::string expected =
        stamp + ">> connect 127.0.0.1:" + port + "\r\n" + stamp +
        R"(>> {"sessionKey":null,"command":"OpenSession","connectionPassword":"***","login":"user",)"
        R"("password":"***","portName":"","baudRate":115200,"debug":true,"logPath":")" +
        home.path() + R"(/trv/w211/srv_logs"})" + "\r\n" + stamp +
        R"(<< {"result":0,"sessionKey":"K","protocolVer":"3.14"})" + "\r\n" + stamp +
        R"(>> {"sessionKey":"K","command":"CloseSession"})" + "\r\n" + stamp + R"(<< {"result":0})" + "\r\n" +
        stamp + "\r\n";
    EXPECT_EQ(readFile(logsOf("trv/w211") + "/20261217.log"), expected);
    // The service still gets the real credentials.
    EXPECT_NE(svc.received()[0].text.find("topsecret"), std::string::npos);
}

TEST_F(ClientLogTest, RawTextsAreMaskedToo)
{
    FakeService svc;
    svc.script(Reply::json(R"({"result":0,"userPassword":"echoed"})"));
    ClientLog::instance().setupFolders(morlettlib::kLogBaseAtLoad);
    auto clients = std::make_shared<morlettlib::Clients>();
    const std::int32_t timeout = 5000;
    KktProtocol proto("127.0.0.1", svc.port(), timeout, clients);
    // Switched on after the constructor has run, so the expected log has no "connect" line.
    morlettlib::SetDebug(true);
    KktProtocol::SEND_STRING_INFO raw;
    raw.request = R"({"command":"OpenSession","password":"topsecret")";  // broken JSON on purpose
    ASSERT_EQ(proto.SendString(raw), 0);
    const std::string log = readFile(logsOf("trv/w211") + "/20261217.log");
    // The request lacks its closing brace and cannot be parsed as JSON, so the masking has to work
    // on the plain text. The rest of the line stays as it was sent.
    EXPECT_EQ(log, "[09:5:7.042] >> {\"command\":\"OpenSession\",\"password\":\"***\"\r\n"
                   "[09:5:7.042] << {\"result\":0,\"userPassword\":\"***\"}\r\n");
}

TEST(ClientTextMask, HidesSecretValuesOnly)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A key counts when its name contains the word, with a small or capital "P", as in
    // "connectionPassword"; the same word as a value does not. Numbers and null are replaced by
    // the quoted "***" too. An escaped quote does not end a value, so a\"b is hidden whole, and an
    // unterminated string is hidden to the end of the text and given a closing quote.
    const Case cases[] = {
        {R"({"password":"x"})", R"({"password":"***"})"},
        {R"({"connectionPassword" : "a\"b", "login":"u"})", R"({"connectionPassword" : "***", "login":"u"})"},
        {R"({"Passwd":12345,"n":1})", R"({"Passwd":"***","n":1})"},
        {R"({"userPassword":null})", R"({"userPassword":"***"})"},
        {R"({"a":"password","b":"c"})", R"({"a":"password","b":"c"})"},
        {R"({"password":{"x":1}})", R"({"password":{"x":1}})"},
        {R"({"password":"unterminated)", R"({"password":"***")"},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(morlettlib::maskSecretsInText(c.in), c.out) << c.in;
}

} // namespace
