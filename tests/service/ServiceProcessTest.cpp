// The tilvard program under a test service manager: a notify socket of the
// test's own, the readiness protocol, a framed request, SIGTERM, exit codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/ServiceTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using svctest::FramedClient;

std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A temporary application-data folder with a settings file naming the
// command port, and a datagram socket playing the service manager.
class ServiceProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tv-svcproc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        port_ = freePort();
        writeSettings(port_);

        notifyPath_ = root_ / "notify.sock";
        notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, notifyPath_.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(notifyFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(notifyFd_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void writeSettings(std::uint16_t port)
    {
        const fs::path folder = root_ / "travon" / "tilvard";
        fs::create_directories(folder);
        std::ofstream(folder / "tilvard.conf")
            << R"({"cors_origins":[],"web_iface_port":)" << freePort()
            << R"(,"cmd_srv_port":)" << port << "}";
    }

    void start(bool withNotify = true, const std::string& appData = std::string())
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("NOTIFY_SOCKET=", 0) != 0 && entry.rfind("TILVARD_APPDATA=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("TILVARD_APPDATA=" + (appData.empty() ? root_.string() : appData));
        if (withNotify)
            env.push_back("NOTIFY_SOCKET=" + notifyPath_.string());
        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TILVARD_EXE), nullptr};
        ASSERT_EQ(::posix_spawn(&pid_, TILVARD_EXE, nullptr, nullptr, argv, envp.data()), 0);
    }

    std::optional<std::string> datagram(std::chrono::milliseconds timeout = 10s)
    {
        pollfd p{notifyFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        char buf[512];
        const ssize_t n = ::recv(notifyFd_, buf, sizeof buf, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // Datagrams until (and including) "STATUS=stopped...".
    std::vector<std::string> datagramsUntilStopped()
    {
        std::vector<std::string> seen;
        while (auto d = datagram()) {
            seen.push_back(*d);
            if (d->rfind("STATUS=stopped", 0) == 0)
                break;
        }
        return seen;
    }

    int waitExit()
    {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    fs::path root_;
    fs::path notifyPath_;
    int notifyFd_ = -1;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(ServiceProcess, ReportsItsStatesAnswersAndStopsOnSigterm)
{
    start();
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");

    std::optional<std::string> answer;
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
    EXPECT_EQ(waitExit(), 255);
    EXPECT_EQ(datagram(100ms), std::nullopt);
}

TEST_F(ServiceProcess, StopIsHonouredWhileThePortCannotBeBound)
{
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    start();
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");
    std::this_thread::sleep_for(250ms);  // a few bind retries
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STATUS=stopped");
    EXPECT_EQ(waitExit(), 0);
    ::close(busy);
}

TEST_F(ServiceProcess, StartThatCannotCompleteStopsWithAnExitCode)
{
    // The application-data folder is a plain file: no settings, no sales folder.
    const fs::path blocker = root_ / "not-a-folder";
    std::ofstream(blocker) << "x";
    start(true, blocker.string());
    EXPECT_EQ(datagram(), "STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(datagram(), "READY=1\nSTATUS=running");
    const auto seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STATUS=stopped\nEXIT_STATUS=1");
    EXPECT_EQ(waitExit(), 254);
}

} // namespace
