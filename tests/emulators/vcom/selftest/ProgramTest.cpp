// The standalone program: it prints where it listens, serves a host there and
// ends when its standard input closes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/emulators/vcom/selftest/RawHost.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace vcomemu {
namespace {

using namespace std::chrono_literals;

// Runs the emulator executable as a child process and judges it from outside, by its output, its
// exit status and the frames it answers. A serving test launches a Child, reads its first line to
// learn the port or terminal, and only then connects a RawHost there. Fiscal requests go through
// openSession or roundTrip, which send one whole transfer and collect the answer transfer from
// another pipe. Tests close with finish(), which ends the child by closing its stdin. A test that
// stops early at an assertion leaves that work to the destructor.
struct Child {
    pid_t pid = -1;
    int in = -1;    // the child's stdin
    FILE* out = nullptr;

    // Cleans up after a test that left before finish(), or whose child did not end in time. A
    // successful finish() has set `pid` and `in` to -1, so nothing is closed, killed or waited for
    // twice. The wait after SIGKILL reaps the process.
    ~Child() {
        if (in >= 0) ::close(in);
        if (out) std::fclose(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Blocks until a line arrives, with no time-out. The line end is kept, so a blank line comes
    // back as "\n" and an empty string means end of output. A line over 255 characters is returned
    // in pieces by successive calls.
    std::string line() {
        char buf[256] = {};
        return std::fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
    }

    // Exit status after stdin is closed, or -1 if it does not end in time.
    int finish() {
        ::close(in);
        in = -1;
        // 300 polls with 10 ms between them give the child about three seconds.
        for (int i = 0; i < 300; ++i) {
            int st = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, so a hanging program
            // fails the test instead of blocking it.
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                // The process is reaped and its number may be reused, so the destructor must not
                // signal it any more.
                pid = -1;
                // A child ended by a signal gives 128, which differs from the 0 and 2 that the
                // tests expect.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            ::usleep(10000);
        }
        // `pid` stays set here, so the destructor still kills the child.
        return -1;
    }
};

// Returns null when a pipe cannot be made. An executable that cannot be started shows up later
// instead: line() is empty and finish() gives 127.
std::unique_ptr<Child> launch(std::vector<std::string> args) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return nullptr;
    const pid_t pid = ::fork();
    // The child must close its copy of the write end of its own stdin. If it kept that end open,
    // closing `in` in the parent would never give it an end of file, and finish() would run out of
    // time.
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // execv wants writable pointers and a null at the end. The pointers lead into `args`,
        // which is this function's own copy and lives until the exec.
        std::vector<char*> argv{const_cast<char*>(TV_VCOM_EMULATOR_EXE)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent has closed the ends the child uses, so reading `out` reaches end of file once the
    // child is gone.
    auto c = std::make_unique<Child>();
    c->pid = pid;
    c->in = toChild[1];
    // The stream takes over the descriptor, which is why the destructor calls fclose and no
    // separate close.
    c->out = ::fdopen(fromChild[0], "r");
    return c;
}

TEST(VcomEmuProgram, ServesOnTheTcpPortItPrints) {
    auto child = launch({"--tcp"});
    ASSERT_TRUE(child);
    const std::string l = child->line();
    // rfind with start position 0 can match only at the beginning, so this is a starts-with check.
    ASSERT_EQ(l.rfind("tcp 127.0.0.1:", 0), 0u) << l;
    // The prefix has 14 characters, so the digits start at index 14; stoul stops at the line end.
    const auto port = static_cast<std::uint16_t>(std::stoul(l.substr(14)));
    auto host = test::RawHost::tcp(port);
    ASSERT_TRUE(host);
    host->send(Frame::startup(pipe::kBroadcast));
    auto f = host->expect(VcomId::Status, pipe::kBroadcast);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, 0);
    // The host is still connected at this point, so the program has to end on a closed stdin even
    // while it serves someone.
    EXPECT_EQ(child->finish(), 0);
}

TEST(VcomEmuProgram, ServesOnThePseudoTerminalItPrints) {
    auto child = launch({"--pty"});
    ASSERT_TRUE(child);
    std::string l = child->line();
    ASSERT_EQ(l.rfind("pty /dev/", 0), 0u) << l;
    // The path goes to open() as it is, so the line end that line() keeps has to go.
    l.pop_back();  // line end
    // Skips the four characters of "pty ", leaving a path that starts with /dev/.
    auto host = test::RawHost::pty(l.substr(4));
    ASSERT_TRUE(host);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    auto f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, 0);
    EXPECT_EQ(child->finish(), 0);
}

// Covers an unknown option, an option given alone and values of the wrong form. Status 2 also
// tells a refusal from a failed start, which would give 127.
TEST(VcomEmuProgram, RefusesUnknownArguments) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--bogus"}, {"--generation", "fr9"}, {"--ver-proto", "x"}, {"--cfg-ver"},
          {"--fw-date", "2024-03-01 12:00"}, {"--clock", "07.06.2025"}, {"--status", "1,2"},
          {"--block-fault", "lose,1"}, {"--noise", "0g"}, {"--ignore", "-1"}, {"--freeze-after", "x"}}) {
        auto child = launch(args);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->finish(), 2) << args[0];
    }
}

TEST(VcomEmuProgram, HelpNamesEveryOption) {
    auto child = launch({"--help"});
    ASSERT_TRUE(child);
    std::string help;
    // Blank lines inside the help do not stop the loop, because they arrive as "\n"; only the end
    // of output does.
    for (std::string l = child->line(); !l.empty(); l = child->line()) help += l;
    for (const char* option : {"--tcp", "--pty", "--generation", "--ver-proto", "--cfg-ver", "--password", "--silent",
                               "--bad-crc", "--journal", "--help", "--fw-date", "--clock", "--status",
                               "--block-fault", "--ignore", "--noise", "--wrong-ack-echo", "--freeze-after",
                               "\"drop\""})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(child->finish(), 0);
}

// Uses EXPECT because ASSERT needs a function that returns void. A line without a port gives 0
// rather than letting stoul throw on an empty text, and the caller's check of the connection then
// ends the test.
std::uint16_t tcpPortOf(Child& child) {
    const std::string l = child.line();
    EXPECT_EQ(l.rfind("tcp 127.0.0.1:", 0), 0u) << l;
    return l.size() > 14 ? static_cast<std::uint16_t>(std::stoul(l.substr(14))) : 0;
}

// A register that freezes mid-transfer: two blocks acknowledged, the third
// and everything after it unanswered.
TEST(VcomEmuProgram, FreezesAfterTheAcknowledgementsItIsTold) {
    auto child = launch({"--tcp", "--freeze-after", "2"});
    ASSERT_TRUE(child);
    auto host = test::RawHost::tcp(tcpPortOf(*child));
    ASSERT_TRUE(host);
    // Positions are byte offsets: two blocks of four bytes start at 0 and 4, so the third one
    // below starts at 8.
    for (std::uint32_t position : {0u, 4u}) {
        host->send(Frame::block(pipe::kFileCfg, 7, position, Bytes{1, 2, 3, 4}));
        auto ack = host->expect(VcomId::Ack, pipe::kFileCfg);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->position, position);
    }
    host->send(Frame::block(pipe::kFileCfg, 7, 8, Bytes{5, 6}));
    // Silence is the expected result, so this wait is spent in full on a good run; hence 300 ms
    // instead of the default five seconds.
    EXPECT_FALSE(host->next(std::chrono::milliseconds(300)));
    // A status request shows that the silence covers more than block frames.
    host->send(Frame::reqStatus(pipe::kFileCfg));
    EXPECT_FALSE(host->next(std::chrono::milliseconds(300)));
    EXPECT_EQ(child->finish(), 0);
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
    // The register starts the answer transfer by itself once the request is complete, so it is
    // received without sending a CMD_READ.
    auto end = host.sendTransfer(pipe, cmd, bytesOf(request));
    // After a refusal or a time-out no answer is awaited, which saves another five seconds of
    // waiting.
    if (!end || !end->is(VcomId::AckEnd)) return std::nullopt;
    auto bytes = host.receiveTransfer(answerPipe);
    Answer answer;
    if (!bytes || !answer.ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) return std::nullopt;
    return answer;
}

// Holds what the tests need from either generation's answer, since the two generated message types
// are unrelated.
struct Opened {
    std::uint32_t requestId = 0;
    // Starts at -1 so that an unfilled value is not taken for the success code 0.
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
    // Protobuf reads an absent `err` as code 0, so a session id that is not empty is the stronger
    // sign of success.
    return Opened{answer->requestid(), answer->err().code(), answer->sessionid()};
}

// Starts the link and reads the version answer that follows on the common pipe.
void startAndReadVersion(test::RawHost& host, PrAnswGetEcrVer_T& ver) {
    // The STATUS has to be consumed before the version is read, because receiveTransfer takes a
    // STATUS for a refusal. The assertions here only leave this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    host.send(Frame::startup(pipe::kBroadcast));
    ASSERT_TRUE(host.expect(VcomId::Status, pipe::kBroadcast));
    auto version = host.read(pipe::kCommon, 1);
    ASSERT_TRUE(version);
    ASSERT_TRUE(ver.ParseFromArray(version->data(), static_cast<int>(version->size())));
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
    // The two generations differ in the reported protocol version and in whether a configuration
    // version is present at all. Each case gets a fresh child.
    for (const Case& c : {Case{"fr2", 0x20003, true}, Case{"fr3", 0xA0001, false}}) {
        SCOPED_TRACE(c.generation);
        auto child = launch({"--tcp", "--generation", c.generation, "--password", "7"});
        ASSERT_TRUE(child);
        auto host = test::RawHost::tcp(tcpPortOf(*child));
        ASSERT_TRUE(host);
        PrAnswGetEcrVer_T ver;
        ASSERT_NO_FATAL_FAILURE(startAndReadVersion(*host, ver));
        EXPECT_EQ(ver.verproto(), c.verProto);
        EXPECT_EQ(ver.has_cfgver(), c.cfgVer);

        // Both request forms are sent to both generations: 41 goes out as fr2 and 42 as fr3.
        // Distinct ids expose an answer that belongs to the other request.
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

// The date-time section of a one-section store (512-byte header, 64-byte
// descriptor, message).
std::optional<PrCfgDateTime_T> storedTime(const std::optional<Bytes>& store) {
    // The fixed parts take 512 + 64 bytes before the message and 2 after it, 578 in all; a store
    // of 590 bytes thus holds a 12-byte message. The first descriptor byte must be 3.
    PrCfgDateTime_T t;
    if (!store || store->size() < 578 || (*store)[512] != 3 ||
        !t.ParseFromArray(store->data() + 576, static_cast<int>(store->size() - 578)))
        return std::nullopt;
    return t;
}

// Seconds are left out because the clock keeps running between the reads.
std::string dateText(const PrCfgDateTime_T& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u:%02u", t.date().day(), t.date().month(), t.date().year(),
                  t.time().hour(), t.time().min());
    return buf;
}

// The firmware date in the form the service reads, and a clock that runs
// from the time it is given and takes a written date-time store.
TEST(VcomEmuProgram, FirmwareDateAndClock) {
    ::setenv("TZ", "UTC", 1);
    // TZ is set before the launch because the child inherits the environment. Starting at ten
    // seconds past the minute leaves 50 seconds before the compared text would change.
    auto child = launch({"--tcp", "--fw-date", "15.04.2023", "--clock", "2025-06-07T08:09:10"});
    ASSERT_TRUE(child);
    auto host = test::RawHost::tcp(tcpPortOf(*child));
    ASSERT_TRUE(host);
    PrAnswGetEcrVer_T ver;
    ASSERT_NO_FATAL_FAILURE(startAndReadVersion(*host, ver));
    EXPECT_EQ(ver.ecrfwbuilddatetimestr(), "15.04.2023");

    auto first = storedTime(host->read(pipe::kFileCfg, 5));
    ASSERT_TRUE(first);
    EXPECT_EQ(dateText(*first).substr(0, 16), "07.06.2025 08:09");

    // Set through a written store, as the service's SetDateTime does.
    auto written = host->read(pipe::kFileCfg, 5);
    ASSERT_TRUE(written);
    // Only year and hour are changed, so the last check can tell the written values from the
    // original ones.
    PrCfgDateTime_T later = *first;
    later.mutable_date()->set_year(2026);
    later.mutable_time()->set_hour(3);
    const std::string message = later.SerializeAsString();
    // Keeps the header and descriptor just read and replaces only the message. The size is written
    // as a single byte at 548, which is 36 bytes into the descriptor, so the message must stay
    // below 256 bytes.
    written->resize(576);
    (*written)[548] = static_cast<std::uint8_t>(message.size());  // Size
    written->insert(written->end(), message.begin(), message.end());
    // These are the two closing bytes that storedTime counts in its 578.
    written->insert(written->end(), {0, 0});
    auto end = host->sendTransfer(pipe::kFileCfg, 5, *written);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->is(VcomId::AckEnd));
    auto after = storedTime(host->read(pipe::kFileCfg, 5));
    ASSERT_TRUE(after);
    EXPECT_EQ(dateText(*after).substr(0, 16), "07.06.2026 03:09");
    EXPECT_EQ(child->finish(), 0);
}

// fr3: the table of parameters is filled and a marking code check carries
// the fiscal drive's own verdict.
TEST(VcomEmuProgram, Fr3TableOfParametersAndLocalMarkingCheck) {
    namespace fr3 = lumo::trexch::fr3;
    auto child = launch({"--tcp", "--generation", "fr3", "--fw-date", "15.04.2023"});
    ASSERT_TRUE(child);
    auto host = test::RawHost::tcp(tcpPortOf(*child));
    ASSERT_TRUE(host);
    host->send(Frame::startup(pipe::kBroadcast));
    ASSERT_TRUE(host->expect(VcomId::Status, pipe::kBroadcast));
    // No --password was given at launch, so "30" has to match the program's default.
    const auto opened = openSession<fr3::PrCmdSessionOpen, fr3::PrAnswSessionOpen>(*host, pipe::kFr3Cmd,
                                                                                   pipe::kFr3Answ, 7, "30");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->err, 0);

    fr3::PrCmdCommonSession common;
    common.set_requestid(8);
    common.set_sessionid(opened->sessionId);
    // The session id from the opening answer must accompany later requests, here and in the
    // marking check.
    const auto table = roundTrip<fr3::PrAnswGetTableParamKKT>(*host, pipe::kFr3Cmd, pipe::kFr3Answ, 109, common);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->err().code(), 0);
    EXPECT_FALSE(table->kktserialnumber().empty());
    EXPECT_FALSE(table->model().empty());
    EXPECT_EQ(table->firmwaredate().date().year(), 2023u);
    EXPECT_EQ(table->firmwaredate().date().month(), 4u);
    EXPECT_GT(table->cpl_size(), 0);
    EXPECT_EQ(table->ffdversionkkt(), 4u);
    ASSERT_TRUE(table->has_regparams());
    EXPECT_EQ(table->regparams().ffdversiontotal(), 4u);

    fr3::PrCmdCheckMarkingCode check;
    check.mutable_queryparams()->set_requestid(9);
    check.mutable_queryparams()->set_sessionid(opened->sessionId);
    // The literal is split because a hex escape takes every hex digit that follows: "\x1d91EE06"
    // would be read as one oversized character.
    check.set_markfull("010460043993125621JgXJ5.T\x1d" "91EE06\x1d" "92abc");
    check.set_statusplanned(1);
    check.set_count(1);
    check.set_measure(0);
    check.set_processingmode(0);
    const auto checked = roundTrip<fr3::PrAnswCheckMarkingCode>(*host, pipe::kFr3Cmd, pipe::kFr3Answ, 118, check);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->err().code(), 0);
    ASSERT_TRUE(checked->has_checklocal());
    // The mark code is the text before the first 0x1d. The product code is the 14 digits after its
    // leading "01".
    EXPECT_EQ(checked->checklocal().markcode(), "010460043993125621JgXJ5.T");
    EXPECT_EQ(checked->checklocal().prodcode(), "04600439931256");
    EXPECT_EQ(checked->checklocal().fncheckres(), 3u);
    EXPECT_EQ(child->finish(), 0);
}

}  // namespace
}  // namespace vcomemu
