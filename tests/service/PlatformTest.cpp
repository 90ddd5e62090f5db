// The platform layers the service host uses: random session tokens and the
// service-manager datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <regex>
#include <set>

#include "platform/Random.h"
#include "platform/ServiceManager.h"
#include "service/CommandParams.h"
#include "service/ServiceTimes.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

TEST(Random, TokensAre32LowerCaseHexDigitsAndDiffer)
{
    std::set<std::string> seen;
    std::array<int, 16> digitCount{};
    for (int i = 0; i < 2000; ++i) {
        const std::string t = platform::randomToken128();
        // Fatal on purpose: the loop below turns each character into an index from 0 to 15 ('7'
        // gives 7, 'c' gives 12), which holds only for the digits this pattern allows.
        ASSERT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{32}"))) << t;
        EXPECT_TRUE(seen.insert(t).second);
        for (char c : t)
            ++digitCount[static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10)];
    }
    // 64000 digits: every hex digit turns up about 4000 times; a stuck or
    // badly skewed source is far outside these bounds.
    for (int n : digitCount) {
        // The standard deviation of each count is about 61 (the root of 64000 · 1/16 · 15/16), so
        // a margin of 600 is almost ten deviations and a sound source does not fail by chance.
        EXPECT_GT(n, 3400);
        EXPECT_LT(n, 4600);
    }
}

TEST(Random, FillsOddSizes)
{
    // Starts as all zeros so that bytes the call leaves unwritten can be counted.
    unsigned char buf[1000] = {};
    ASSERT_TRUE(platform::randomBytes(buf, sizeof buf));
    int zeros = 0;
    for (unsigned char b : buf)
        zeros += b == 0;
    // About four zeros in 1000 random bytes are normal (1000 / 256). A tail of thirty or more
    // unfilled bytes would reach the limit.
    EXPECT_LT(zeros, 30);
    // A request for no bytes counts as a success.
    EXPECT_TRUE(platform::randomBytes(buf, 0));
}

// waitHint is in milliseconds while the expected datagram speaks of microseconds.
struct NotifyCase {
    const char* name;
    platform::ServiceState state;
    std::uint32_t exitCode;
    std::uint32_t waitHint;
    const char* expected;
};

void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class NotifyMessage : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyMessage, MatchesTheReadinessProtocol)
{
    platform::ServiceStatus s;
    s.currentState = GetParam().state;
    s.win32ExitCode = GetParam().exitCode;
    s.waitHint = GetParam().waitHint;
    EXPECT_EQ(platform::notifyMessage(s), GetParam().expected);
}

// The rows fix which lines appear: a wait hint of 10000 gives EXTEND_TIMEOUT_USEC=10000000 and a
// hint of 0 leaves the line out. EXIT_STATUS appears only for the non-zero exit code. The order of
// the lines is part of the comparison.
INSTANTIATE_TEST_SUITE_P(
    States, NotifyMessage,
    ::testing::Values(
        NotifyCase{"StartPending", platform::ServiceState::StartPending, 0, 10000,
                   "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000"},
        NotifyCase{"Running", platform::ServiceState::Running, 0, 0, "READY=1\nSTATUS=running"},
        NotifyCase{"StopPending", platform::ServiceState::StopPending, 0, 0,
                   "STOPPING=1\nSTATUS=stopping"},
        NotifyCase{"StopPendingWithACommandRunning", platform::ServiceState::StopPending, 0, 240000,
                   "STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=240000000"},
        NotifyCase{"Stopped", platform::ServiceState::Stopped, 0, 0, "STATUS=stopped"},
        NotifyCase{"StoppedWithError", platform::ServiceState::Stopped, 1, 0,
                   "STATUS=stopped\nEXIT_STATUS=1"}),
    [](const auto& info) { return info.param.name; });

// The unit file's stop time-out is the one the code's static checks hold
// against the answer bound and the stop notice's extension.
TEST(ServiceUnit, StopTimeoutIsTheOneTheCodeChecks)
{
    std::ifstream unit(TV_SERVICE_UNIT);
    ASSERT_TRUE(unit) << TV_SERVICE_UNIT;
    // Stays empty when the unit has no such line, which the ASSERT below tells apart from a wrong
    // value.
    std::optional<long> stopSeconds;
    for (std::string line; std::getline(unit, line);) {
        constexpr std::string_view kKey = "TimeoutStopSec=";
        // rfind with position 0 matches only at the start of the line, so a commented-out setting
        // is passed over. stol reads the leading number, so the unit has to give plain seconds; if
        // the key came twice, the last line would count.
        if (line.rfind(kKey, 0) == 0)
            stopSeconds = std::stol(line.substr(kKey.size()));
    }
    ASSERT_TRUE(stopSeconds.has_value());
    EXPECT_EQ(*stopSeconds, tilvard::times::kUnitStopTimeout.count());
    // With a shorter time-out the service manager could kill the process while a command is still
    // within its permitted answer time.
    EXPECT_GE(std::chrono::seconds(*stopSeconds), fiscal_bound::kAnswerBound);
}

TEST(ServiceDispatcher, RefusesWithoutTheServiceManager)
{
    const char* saved = std::getenv("NOTIFY_SOCKET");
    // The text is copied because unsetenv may invalidate the pointer from getenv. The pointer
    // itself is later tested only for null, to tell a variable that was unset from an empty one.
    const std::string keep = saved ? saved : "";
    ::unsetenv("NOTIFY_SOCKET");
    bool ran = false;
    EXPECT_EQ(platform::runServiceDispatcher("TRV_tilvard", [&] { ran = true; }),
              platform::kErrorFailedServiceControllerConnect);
    // The refusal has to come before the service body is entered, not after it has run.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(platform::registerServiceControlHandler("TRV_tilvard", [](std::uint32_t) {}));
    EXPECT_FALSE(platform::reportServiceStatus(platform::ServiceStatus{}));
    // Put back for the tests that run later in the same process.
    if (saved)
        ::setenv("NOTIFY_SOCKET", keep.c_str(), 1);
}

// The request readers take a member only in the expected kind; the last
// usable one counts.
TEST(RequestReaders, KindAndLastMemberRules)
{
    // Repeated members mix the kinds on purpose. For "n" only the first is an integer, so 1 counts
    // although "two" and 3.5 follow; for "s" the 5 is passed over and "b" wins over "a". The value
    // of "big" is the largest unsigned 64-bit number and would not fit a signed one.
    const json::Value r = svctest::parse(
        R"({"n":1,"n":"two","n":3.5,"s":"a","s":5,"s":"b","b":1,"b":true,"big":18446744073709551615,"neg":-2,"z":null,"t":"x"})");
    int n = -1;
    EXPECT_TRUE(tilvard::readInt(r, "n", n));
    EXPECT_EQ(n, 1);
    std::string s;
    EXPECT_TRUE(tilvard::readString(r, "s", s));
    EXPECT_EQ(s, "b");
    bool b = false;
    EXPECT_TRUE(tilvard::readBool(r, "b", b));
    EXPECT_TRUE(b);
    std::uint64_t big = 0;
    EXPECT_TRUE(tilvard::readUInt64(r, "big", big));
    EXPECT_EQ(big, 18446744073709551615ull);
    std::int64_t neg = 0;
    EXPECT_TRUE(tilvard::readInt64(r, "neg", neg));
    EXPECT_EQ(neg, -2);
    // A reader that finds nothing usable returns false and leaves the target alone, so callers can
    // put a default there first. The same variable goes through three failing reads and must still
    // be 42.
    int untouched = 42;
    EXPECT_FALSE(tilvard::readInt(r, "missing", untouched));
    EXPECT_FALSE(tilvard::readInt(r, "t", untouched));
    EXPECT_FALSE(tilvard::readInt(r, "N", untouched)) << "names are case-sensitive";
    EXPECT_EQ(untouched, 42);
    EXPECT_TRUE(tilvard::hasNullMember(r, "z"));
    EXPECT_FALSE(tilvard::hasNullMember(r, "n"));
    // The same rule for the session key: the null after "a" does not erase it, and a key of the
    // wrong kind reads as an empty string.
    EXPECT_EQ(tilvard::requestSessionKey(svctest::parse(R"({"sessionKey":"a","sessionKey":null})")), "a");
    EXPECT_EQ(tilvard::requestSessionKey(svctest::parse(R"({"sessionKey":7})")), "");
}

} // namespace
