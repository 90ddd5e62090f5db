// The standalone program: it prints where it listens, serves a host there and
// ends when its standard input closes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/emulators/vcom/selftest/RawHost.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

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
    for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"--generation", "fr9"},
                                          {"--ver-proto", "x"}, {"--cfg-ver"}}) {
        auto child = launch(args);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->finish(), 2) << args[0];
    }
}

TEST(VcomEmuProgram, HelpNamesEveryOption) {
    auto child = launch({"--help"});
    ASSERT_TRUE(child);
    std::string help;
    for (std::string l = child->line(); !l.empty(); l = child->line()) help += l;
    for (const char* option : {"--tcp", "--pty", "--generation", "--ver-proto", "--cfg-ver", "--password", "--silent",
                               "--bad-crc", "--journal", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(child->finish(), 0);
}

std::uint16_t tcpPortOf(Child& child) {
    const std::string l = child.line();
    EXPECT_EQ(l.rfind("tcp 127.0.0.1:", 0), 0u) << l;
    return l.size() > 14 ? static_cast<std::uint16_t>(std::stoul(l.substr(14))) : 0;
}

template <class Message>
Bytes bytesOf(const Message& m) {
    const std::string s = m.SerializeAsString();
    return Bytes(s.begin(), s.end());
}

// One request transfer and the register's answer transfer on `answerPipe`.
template <class Answer, class Request>
std::optional<Answer> roundTrip(test::RawHost& host, std::uint16_t pipe, std::uint16_t answerPipe, std::uint16_t cmd,
                                const Request& request) {
    auto end = host.sendTransfer(pipe, cmd, bytesOf(request));
    if (!end || !end->is(VcomId::AckEnd)) return std::nullopt;
    auto bytes = host.receiveTransfer(answerPipe);
    Answer answer;
    if (!bytes || !answer.ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) return std::nullopt;
    return answer;
}

struct Opened {
    std::uint32_t requestId = 0;
    int err = -1;
    std::string sessionId;
};

// "SessionOpen" (101) of one generation, answered on its answer TYPE.
template <class Request, class Answer>
std::optional<Opened> openSession(test::RawHost& host, std::uint16_t pipe, std::uint16_t answerPipe,
                                  std::uint32_t requestId, const std::string& password) {
    Request open;
    open.set_requestid(requestId);
    open.set_usernum(1);
    open.set_userpasswd(password);
    auto answer = roundTrip<Answer>(host, pipe, answerPipe, 101, open);
    if (!answer) return std::nullopt;
    return Opened{answer->requestid(), answer->err().code(), answer->sessionid()};
}

// The program reports the generation it is told and answers fiscal requests
// of both generations under their RequestID: a session opens, as the
// service's "OpenSession" needs.
TEST(VcomEmuProgram, ServesASessionOfTheGenerationItIsTold) {
    struct Case {
        const char* generation;
        std::uint32_t verProto;
        bool cfgVer;
    };
    for (const Case& c : {Case{"fr2", 0x20003, true}, Case{"fr3", 0xA0001, false}}) {
        SCOPED_TRACE(c.generation);
        auto child = launch({"--tcp", "--generation", c.generation, "--password", "7"});
        ASSERT_TRUE(child);
        auto host = test::RawHost::tcp(tcpPortOf(*child));
        ASSERT_TRUE(host);
        host->send(Frame::startup(pipe::kBroadcast));
        ASSERT_TRUE(host->expect(VcomId::Status, pipe::kBroadcast));

        auto version = host->read(pipe::kCommon, 1);
        ASSERT_TRUE(version);
        PrAnswGetEcrVer_T ver;
        ASSERT_TRUE(ver.ParseFromArray(version->data(), static_cast<int>(version->size())));
        EXPECT_EQ(ver.verproto(), c.verProto);
        EXPECT_EQ(ver.has_cfgver(), c.cfgVer);

        for (const std::uint32_t id : {41u, 42u}) {
            const bool fr2 = id == 41;
            const auto answer = fr2 ? openSession<lumo::trexch::fr2::PrCmdSessionOpen,
                                                  lumo::trexch::fr2::PrAnswSessionOpen>(*host, pipe::kFr2Cmd,
                                                                                        pipe::kFr2Answ, id, "7")
                                    : openSession<lumo::trexch::fr3::PrCmdSessionOpen,
                                                  lumo::trexch::fr3::PrAnswSessionOpen>(*host, pipe::kFr3Cmd,
                                                                                        pipe::kFr3Answ, id, "7");
            ASSERT_TRUE(answer) << (fr2 ? "fr2" : "fr3");
            EXPECT_EQ(answer->requestId, id);
            EXPECT_EQ(answer->err, 0);
            EXPECT_FALSE(answer->sessionId.empty());
        }
        EXPECT_EQ(child->finish(), 0);
    }
}

}  // namespace
}  // namespace vcomemu
