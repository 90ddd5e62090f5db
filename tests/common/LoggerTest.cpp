/*
 * Exercises the process-wide logger through real files: opening and closing, the choice of folder,
 * the line format, hex dumps and writing from several threads. A global environment points the
 * service's data folder at a temporary directory before the first test runs. The fixture closes
 * the shared logger around each test and gives the test a folder of its own, so no state passes
 * from one to the next. Most tests call setupLogging, which opens a file named after the day and
 * writes a version line, and then read that file back.
 */
#include "common/Logger.h"

#include "common/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every test runs with the service's folders below a fresh temporary folder.
class TempAppData : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        char templ[] = "/tmp/cf_logger_XXXXXX";
        root_ = mkdtemp(templ);
        setenv("TILVARD_APPDATA", root_.c_str(), 1);
    }
    void TearDown() override
    {
        // The log file lies below root_, so it is closed before the tree is removed. The
        // error_code overload keeps a failed removal from throwing out of the teardown.
        Logger::Get().Close();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    std::string root_;
};

// The initialiser runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TempAppData);

std::string todaysName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    // Gives "s", the local date as eight digits and ".log", the name under which setupLogging is
    // expected to create its file.
    std::strftime(buf, sizeof buf, "s%Y%m%d.log", &local);
    return buf;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines of a log file, each without its CR LF; a missing final CR LF shows
// up as a last line that the caller can spot.
std::vector<std::string> readLines(const fs::path& path)
{
    const std::string text = readFile(path);
    std::vector<std::string> lines;
    // Splits strictly at CR LF: "a\r\nb" gives "a" and "b<no CR LF>", so a lone line feed or a cut
    // last line makes the comparison fail.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

const std::string kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\])";

class CfLogger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logger outlives the tests, and a file left open would receive this test's lines.
        Logger::Get().Close();
        serviceDir_ = logDirPath();
        ASSERT_FALSE(serviceDir_.empty());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Log files of one day share a name, so the folder named after the test is what keeps
        // their contents apart.
        caseDir_ = serviceDir_ / info->name();
    }
    void TearDown() override { Logger::Get().Close(); }

    fs::path logFile() const { return caseDir_ / todaysName(); }
    void openCaseLog() { setupLogging(true, caseDir_.string()); }

    fs::path serviceDir_;
    fs::path caseDir_;
};

TEST_F(CfLogger, ClosedLoggerDropsEveryLine)
{
    // SetUp has just closed the logger, so no level has a channel. The calls below must neither
    // fail nor create a folder.
    EXPECT_FALSE(Logger::Get().HasChannel(1));
    EXPECT_FALSE(Logger::Get().HasChannel(2));
    LogLine(LogTimestamp(), "X::y()", 1);
    LogHexDump("X::y() ", "ab", 2);
    EXPECT_EQ(Logger::Get().FileName(), "");
    EXPECT_FALSE(fs::exists(caseDir_));
}

TEST_F(CfLogger, SetupLoggingOpensTheDatedFileWithTheVersionLine)
{
    openCaseLog();
    EXPECT_TRUE(Logger::Get().HasChannel(0));
    EXPECT_TRUE(Logger::Get().HasChannel(2));
    EXPECT_EQ(Logger::Get().FileName(), logFile().string());
    EXPECT_TRUE(std::regex_match(logFile().filename().string(), std::regex(R"(s\d{8}\.log)")));
    // The exact comparison of the whole file also shows that the blank after the last argument is
    // kept before CR LF.
    EXPECT_EQ(readFile(logFile()), "VERSION  " + driverVersion() + " \r\n");
    EXPECT_EQ(driverVersion(), "1.14.0.720");
}

TEST_F(CfLogger, SwitchingOnTwiceAppendsToTheSameFile)
{
    openCaseLog();
    LogLine("between");
    openCaseLog();
    const std::string v = "VERSION  " + driverVersion() + " ";
    // The second call neither truncates the file nor skips its version line, so that line stands
    // on both sides of the text.
    EXPECT_EQ(readLines(logFile()), (std::vector<std::string>{v, "between ", v}));
}

TEST_F(CfLogger, SwitchingOffDropsLaterLines)
{
    openCaseLog();
    setupLogging(false, "");
    LogLine("after");
    EXPECT_FALSE(Logger::Get().HasChannel(1));
    EXPECT_EQ(Logger::Get().FileName(), "");
    // The one line is the version line written by openCaseLog.
    EXPECT_EQ(readLines(logFile()).size(), 1u);
}

TEST_F(CfLogger, ClientFolderIsUsedOnlyInsideTheServiceLogFolder)
{
    const fs::path outside = fs::path(std::getenv("TILVARD_APPDATA")) / "outside";
    fs::create_directories(serviceDir_);
    fs::create_directories(outside);
    // The link's own path lies inside the log folder while its target does not, so comparing path
    // texts alone would let it through.
    fs::create_symlink(outside, serviceDir_ / "link_out");
    const struct {
        std::string requested;
        fs::path expected;
    } cases[] = {
        {"", serviceDir_},
        {outside.string(), serviceDir_},
        {"/etc", serviceDir_},
        {"../escape", serviceDir_},
        {(serviceDir_ / "inner/../../escape").string(), serviceDir_},
        {(serviceDir_ / "link_out").string(), serviceDir_},
        {"sub", serviceDir_ / "sub"},
        {(serviceDir_ / "deep/er").string(), serviceDir_ / "deep/er"},
        {(serviceDir_ / "a/./b/").string(), serviceDir_ / "a/b"},
    };
    for (const auto& c : cases) {
        setupLogging(true, c.requested);
        // weakly_canonical resolves links and dots but accepts paths whose last parts do not
        // exist, so both sides are compared in the same form.
        EXPECT_EQ(fs::path(Logger::Get().Folder()), fs::weakly_canonical(c.expected)) << c.requested;
        EXPECT_TRUE(fs::exists(fs::weakly_canonical(c.expected) / todaysName())) << c.requested;
    }
    EXPECT_FALSE(fs::exists(outside / todaysName()));
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("TILVARD_APPDATA")) / "travon/tilvard/escape"));
}

TEST_F(CfLogger, FolderThatCannotBeCreatedThrowsAndLeavesTheLoggerAlone)
{
    openCaseLog();
    const std::string before = Logger::Get().FileName();
    // The temporary stream closes at the end of the statement and leaves a regular file. No
    // directory can be created below a file, which forces the exception.
    std::ofstream(caseDir_ / "blocker") << "x";
    EXPECT_THROW(setupLogging(true, (caseDir_ / "blocker/sub").string()), fs::filesystem_error);
    EXPECT_EQ(Logger::Get().FileName(), before);
    EXPECT_TRUE(Logger::Get().HasChannel(1));
}

TEST_F(CfLogger, LineIsArgumentsEachFollowedByABlank)
{
    openCaseLog();
    LogLine(LogTimestamp(), "Client::on_leng_read() readed =", 4);
    LogLine(LogTimestamp(), "T::f()", std::string("text"), std::int16_t{-5}, std::uint64_t{18446744073709551615ull});
    // The blank at the end of both patterns is the one that follows the last argument. The int16_t
    // must appear as the number -5, and the uint64_t without losing its top bit.
    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + R"( Client::on_leng_read\(\) readed = 4 )"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + R"( T::f\(\) text -5 18446744073709551615 )")))
        << lines[2];
}

TEST_F(CfLogger, LevelTwoIsWrittenAndLevelZeroIsNot)
{
    openCaseLog();
    LogLine2("<< ", std::string("Msg { a: 1 }"));
    {
        // The message is built by separate calls on the shared stream, so the mutex is held across
        // them to keep other writers out.
        std::lock_guard<std::recursive_mutex> lock(Logger::Get().Mutex());
        Logger::Get(0, true) << "zero";
        Logger::Get(0, true).EndLine();
        Logger::Get(1, true);
    }
    const auto lines = readLines(logFile());
    // Only the version line and the level 2 line remain: the level 0 text and its EndLine leave no
    // trace, and asking for level 1 without writing adds nothing. The two blanks after "<<" are
    // the one in the argument and the one added after it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "<<  Msg { a: 1 } ");
}

TEST_F(CfLogger, HexDumpLines)
{
    openCaseLog();
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF, 0x00};
    // Each byte is written as two lower-case hex digits and a blank. A length of 0 still gives a
    // line, with the timestamp and the prefix alone.
    LogHexDump("PortExch::write() ", bytes, sizeof bytes);
    LogHexDump("Empty() ", bytes, 0);
    LogLine(10);  // the stream is decimal again afterwards
    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + R"( PortExch::write\(\) 01 ab ff 00 )"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + R"( Empty\(\) )"))) << lines[2];
    EXPECT_EQ(lines[3], "10 ");
}

TEST_F(CfLogger, StreamManipulators)
{
    openCaseLog();
    {
        std::lock_guard<std::recursive_mutex> lock(Logger::Get().Mutex());
        // setw holds for the next output only, so 7 is padded to 007. std::endl has to end the
        // line with CR LF, or readLines would append its marker.
        Logger::Get(1, true) << std::hex << 255 << std::dec << " " << std::setw(3) << std::setfill('0') << 7
                             << std::endl;
    }
    EXPECT_EQ(readLines(logFile()).at(1), "ff 007");
}

TEST_F(CfLogger, TimestampIsFourteenCharacters)
{
    for (int i = 0; i < 50; ++i) {
        const std::string ts = LogTimestamp();
        ASSERT_EQ(ts.size(), 14u);
        // The seconds may start with 6 because a tm can carry the leap second 60.
        ASSERT_TRUE(std::regex_match(ts, std::regex(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-6]\d\.\d{3}\])"))) << ts;
    }
}

TEST_F(CfLogger, OpenWithAnExplicitNameAndTheSameNameAgain)
{
    fs::create_directories(caseDir_);
    const std::string name = (caseDir_ / "explicit.log").string();
    Logger::Get().Open(name);
    LogLine("one");
    Logger::Get().Open(name);  // same name: the file stays open
    LogLine("two");
    // No version line appears here, since that is written by setupLogging and not by Open.
    EXPECT_EQ(readFile(name), "one \r\ntwo \r\n");
}

TEST_F(CfLogger, FileThatCannotBeOpenedIsSilent)
{
    Logger::Get().Open("/nonexistent-cf-dir/x.log");
    // The channel counts as present although no file could be opened, so HasChannel does not tell
    // whether lines reach the disk.
    EXPECT_TRUE(Logger::Get().HasChannel(1));
    LogLine("lost");
    LogHexDump("lost ", "a", 1);
    EXPECT_FALSE(fs::exists("/nonexistent-cf-dir"));
}

TEST_F(CfLogger, ConcurrentLinesNeverInterleave)
{
    openCaseLog();
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const std::string payload(120, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLines; ++i) {
                // Every seventh call writes a dump, so both ways of writing a line compete for the
                // file.
                if (i % 7 == 0)
                    LogHexDump("Dump() ", payload.data(), 16);
                else
                    LogLine(LogTimestamp(), "Worker::run()", t, i, payload);
            }
        });
    for (auto& th : threads)
        th.join();

    const std::regex line(kStamp + R"( Worker::run\(\) (\d+) (\d+) p{120} )");
    const std::regex dump(kStamp + R"( Dump\(\) (70 ){16})");
    std::map<int, int> nextIndex;
    const auto lines = readLines(logFile());
    // Each of the 8 × 400 calls gives exactly one line, and the version line comes first.
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        // A dump carries neither thread nor index, so it can be checked for its form but not for
        // its order.
        if (std::regex_match(lines[i], dump))
            continue;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        const int t = std::stoi(m[1]);
        // A new entry starts at 0. Indices divisible by 7 were dumps, so the first line expected
        // of a thread is 1, and after 6 comes 8. Threads may mix freely, but each one's own lines
        // must stay in order.
        int& expected = nextIndex[t];
        if (expected % 7 == 0)
            ++expected;  // that index was a dump
        EXPECT_EQ(std::stoi(m[2]), expected) << "thread " << t;
        ++expected;
    }
    EXPECT_EQ(nextIndex.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
