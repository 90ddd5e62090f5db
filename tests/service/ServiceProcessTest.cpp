// The tilvard program under a test service manager: a notify socket of the
// test's own, the readiness protocol, a framed request, SIGTERM, exit codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/ServiceTestSupport.h"
#include "tests/support/FramedExchange.h"
#include "tests/support/TilvardProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using svctest::FramedClient;
using svctest::takePort;

// The program under a readiness socket of the test's own, with a temporary
// application-data folder whose settings name a free command port.
class ServiceProcess : public ::testing::Test {
protected:
    // Without withNotify the program runs with no readiness socket. pid_ is filled only here, so a
    // test has to call this before it sends a signal.
    void start(bool withNotify = true, const std::string& appData = std::string())
    {
        ASSERT_TRUE(svc_.start({withNotify, appData}));
        pid_ = svc_.pid();
    }

    // Gives nullopt when the time runs out, so a test can also check that the program stays
    // silent.
    std::optional<std::string> datagram(std::chrono::milliseconds timeout = 10s)
    {
        return svc_.datagram(timeout);
    }

    // Datagrams until (and including) "STATUS=stopped...".
    std::vector<std::string> datagramsUntilStopped()
    {
        std::vector<std::string> seen;
        // The loop also ends when no datagram arrives in time, so the last entry need not be a
        // stop; callers check it. The prefix comparison also accepts "STATUS=stopped" followed by
        // an exit status line.
        while (auto d = datagram()) {
            seen.push_back(*d);
            if (d->rfind("STATUS=stopped", 0) == 0)
                break;
        }
        return seen;
    }

    int waitExit() { return svc_.waitExit(10s); }

    // Has to stay ahead of root_ and port_, which are initialised from it; members are initialised
    // in the order of declaration.
    tvtest::TilvardProcess svc_;
    const fs::path& root_ = svc_.folder();
    const std::uint16_t port_ = svc_.commandPort();
    pid_t pid_ = -1;
};

TEST_F(ServiceProcess, ReportsItsStatesAnswersAndStopsOnSigterm)
{
    start();
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");

    std::optional<std::string> answer;
    // Readiness is reported without waiting for the port, so the first connections may be refused.
    // Each try needs a new client, and the loop ends with the first one that connects; what it
    // read is judged below.
    ASSERT_TRUE(svctest::eventually([&] {
        FramedClient client(port_);
        if (!client.connected())
            return false;
        client.sendFramed(std::string(R"({"sessionKey":null,"command":"GetDriverInfo"})") + '\0');
        answer = client.readFramed();
        return true;
    }));
    EXPECT_EQ(answer, R"({"result":0,"driverVer":"1.14.0.720","protocolVer":"3.14","driverBaseVer":"0.6.1","salesVer":"0.1.0"})");
    EXPECT_TRUE(fs::is_directory(root_ / "travon" / "tilvard" / "sales"));

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto seen = datagramsUntilStopped();
    ASSERT_GE(seen.size(), 2u);
    // The stopping notice may be sent more than once, so its number is left open. Everything
    // before the last datagram must be that notice, and the last one must be the stop.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], "STOPPING=1\nSTATUS=stopping");
    EXPECT_EQ(seen.back(), "STATUS=stopped");
    EXPECT_EQ(waitExit(), 0);
    // The port is released.
    FramedClient late(port_);
    EXPECT_FALSE(late.connected());
}

TEST_F(ServiceProcess, SigintIsAStopAndOtherSignalsAreIgnored)
{
    start();
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");
    // By default either of these two signals would end the process. The silence that follows, and
    // the orderly stop on SIGINT after it, show that both were ignored.
    ASSERT_EQ(::kill(pid_, SIGHUP), 0);
    ASSERT_EQ(::kill(pid_, SIGPIPE), 0);
    EXPECT_EQ(datagram(300ms), std::nullopt);
    ASSERT_EQ(::kill(pid_, SIGINT), 0);
    const auto seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STATUS=stopped");
    EXPECT_EQ(waitExit(), 0);
}

TEST_F(ServiceProcess, WithoutTheServiceManagerExitsWith255)
{
    start(false);
    // The refused start has an exit code of its own, different from the 0 of an ordinary stop.
    EXPECT_EQ(waitExit(), 255);
    EXPECT_EQ(datagram(100ms), std::nullopt);
}

TEST_F(ServiceProcess, StopIsHonouredWhileThePortCannotBeBound)
{
    // Taken before the program starts, so its very first bind already fails.
    const int busy = svctest::takePort(port_);
    ASSERT_GE(busy, 0);
    start();
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    // Readiness does not depend on the command port: the service reports that it runs while the
    // bind still fails.
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");
    std::this_thread::sleep_for(250ms);  // a few bind retries
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STATUS=stopped");
    EXPECT_EQ(waitExit(), 0);
    ::close(busy);
}

// The status line of GET / on the web port, empty when nothing answers.
std::string pageStatusLine(std::uint16_t port)
{
    const int fd = tvtest::connectLoopback(port);
    if (fd < 0)
        return std::string();
    std::string reply;
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; the SIGPIPE raised
    // otherwise would end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            reply.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Cuts at the first line end. With no line end find gives npos and substr keeps all there is,
    // so an empty reply stays empty.
    return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServiceProcess, TakenPortsAreReportedAtOnceAndServedWhenTheyFree)
{
    const std::uint16_t webPort = svc_.webPort();
    const int command = takePort(port_);
    const int web = takePort(webPort);
    ASSERT_GE(command, 0);
    ASSERT_GE(web, 0);
    start();
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");
    // The text in brackets is the system's message for an address in use. Both lines name the
    // port, so the two reports cannot be mistaken for each other.
    const std::string commandLine = "tilvard: the command port " + std::to_string(port_) +
                                    " cannot be bound (Address already in use); retrying until it is free";
    const std::string webLine = "tilvard: the web port " + std::to_string(webPort) +
                                " cannot be bound (Address already in use); retrying until it is free";
    // Polled because the readiness datagram can arrive before the program has written these lines.
    // The output is printed again on failure to show what did arrive.
    EXPECT_TRUE(svctest::eventually([&] {
        const std::string out = svc_.output();
        return out.find(commandLine) != std::string::npos && out.find(webLine) != std::string::npos;
    })) << svc_.output();

    ::close(web);
    ::close(command);
    EXPECT_TRUE(svctest::eventually([&] { return pageStatusLine(webPort) == "HTTP/1.1 200 OK"; }));
    std::optional<std::string> answer;
    // Stricter than merely connecting: a try counts only if an answer came back, otherwise the
    // next one opens a new connection.
    EXPECT_TRUE(svctest::eventually([&] {
        FramedClient client(port_);
        if (!client.connected())
            return false;
        client.sendFramed(std::string(R"({"sessionKey":null,"command":"GetDriverInfo"})") + '\0');
        answer = client.readFramed();
        return answer.has_value();
    }));
    const std::string out = svc_.output();
    EXPECT_NE(out.find("tilvard: the web port " + std::to_string(webPort) + " is bound now"),
              std::string::npos) << out;
    EXPECT_NE(out.find("tilvard: the command port " + std::to_string(port_) + " is bound now"),
              std::string::npos) << out;
    // Reported once, however often it was retried.
    EXPECT_EQ(out.find(webLine), out.rfind(webLine));

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(waitExit(), 0);
}

TEST_F(ServiceProcess, StartThatCannotCompleteStopsWithAnExitCode)
{
    // The application-data folder is a plain file: no settings, no sales folder.
    const fs::path blocker = root_ / "not-a-folder";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program starts. No folder can be created beneath a plain file.
    std::ofstream(blocker) << "x";
    start(true, blocker.string());
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    // The running state is reported before the failure shows, so the service manager first sees a
    // start and then a stop with an error.
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");
    const auto seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty());
    // Two different codes are expected: the datagram carries the service's own exit code 1, while
    // the process ends with 254.
    EXPECT_EQ(seen.back(), "STATUS=stopped\nEXIT_STATUS=1");
    EXPECT_EQ(waitExit(), 254);
}

} // namespace
