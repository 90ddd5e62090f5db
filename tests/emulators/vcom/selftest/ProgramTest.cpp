// The standalone program: it prints where it listens, serves a host there and
// ends when its standard input closes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/emulators/vcom/selftest/RawHost.h"

namespace vcomemu {
namespace {

using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int in = -1;    // the child's stdin
    FILE* out = nullptr;

    ~Child() {
        if (in >= 0) ::close(in);
        if (out) std::fclose(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string line() {
        char buf[256] = {};
        return std::fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
    }

    // Exit status after stdin is closed, or -1 if it does not end in time.
    int finish() {
        ::close(in);
        in = -1;
        for (int i = 0; i < 300; ++i) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            ::usleep(10000);
        }
        return -1;
    }
};

std::unique_ptr<Child> launch(std::vector<std::string> args) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        std::vector<char*> argv{const_cast<char*>(TV_VCOM_EMULATOR_EXE)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto c = std::make_unique<Child>();
    c->pid = pid;
    c->in = toChild[1];
    c->out = ::fdopen(fromChild[0], "r");
    return c;
}

TEST(VcomEmuProgram, ServesOnTheTcpPortItPrints) {
    auto child = launch({"--tcp"});
    ASSERT_TRUE(child);
    const std::string l = child->line();
    ASSERT_EQ(l.rfind("tcp 127.0.0.1:", 0), 0u) << l;
    const auto port = static_cast<std::uint16_t>(std::stoul(l.substr(14)));
    auto host = test::RawHost::tcp(port);
    ASSERT_TRUE(host);
    host->send(Frame::startup(pipe::kBroadcast));
    auto f = host->expect(VcomId::Status, pipe::kBroadcast);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, 0);
    EXPECT_EQ(child->finish(), 0);
}

TEST(VcomEmuProgram, ServesOnThePseudoTerminalItPrints) {
    auto child = launch({"--pty"});
    ASSERT_TRUE(child);
    std::string l = child->line();
    ASSERT_EQ(l.rfind("pty /dev/", 0), 0u) << l;
    l.pop_back();  // line end
    auto host = test::RawHost::pty(l.substr(4));
    ASSERT_TRUE(host);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    auto f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, 0);
    EXPECT_EQ(child->finish(), 0);
}

TEST(VcomEmuProgram, RefusesUnknownArguments) {
    auto child = launch({"--bogus"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->finish(), 2);
}

}  // namespace
}  // namespace vcomemu
