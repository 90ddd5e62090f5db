// The exchange server against clients that do not play along: a client that
// sends without reading its answers, one that resets with answers queued, a
// crowd beyond the client cap, a process out of descriptors, a port that is
// taken; and the notice of an answer that never reached its client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Logger.h"
#include "common/Settings.h"
#include "service/CommandLoop.h"
#include "service/Exchanger.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;
using svctest::eventually;
using svctest::FramedClient;
using svctest::ManualClock;

// One minute is far longer than the waits on the real clock in these tests, so the keepalive
// matters just where a manual clock is moved across it.
constexpr int kKeepaliveMs = 60000;

// An exchanger with the given limits and a command loop on its own thread.
// Each command answers `answerSize` bytes; a command may be held until the
// test releases it, and may leave a notice that counts lost answers.
class LimitedServer {
public:
    // Brings the parts up in dependency order: the exchanger first, then the loop that takes
    // commands from it, and the thread last because it uses loop_ at once. A null clock selects
    // the steady clock.
    explicit LimitedServer(aexch::ExchangerLimits limits, std::size_t answerSize = 16,
                           std::shared_ptr<const tilvard::Clock> clock = nullptr)
        : answerSize_(answerSize)
    {
        // Port 0 lets the system pick a free port, which port() reads back later. The callback
        // wakes the command loop through signal_, the same object the loop is given below.
        exchanger_ = std::make_shared<aexch::Exchanger>(
            0, clock ? clock : tilvard::steadyClock(), [this] { signal_.notify(); }, limits);
        exchanger_->start_server(true, kKeepaliveMs);
        // The server counts as started once is_running() says so, hence the polling; the tests ask
        // for the bound port right after construction.
        EXPECT_TRUE(eventually([&] { return exchanger_->is_running(); }));
        loop_ = std::make_unique<tilvard::CommandLoop>(
            *exchanger_,
            tilvard::NoticedDispatchFunction(
                [this](std::string, std::string& answer, std::function<void()>& lost) {
                    // The request text is ignored: what is answered depends on the settings of
                    // this class alone.
                    return dispatch(answer, lost);
                }),
            signal_);
        thread_ = std::thread([this] { loop_->run(); });
    }
    // The order matters. A command still held would block the loop thread, so it is released
    // first; then the loop is told to stop and joined; the exchanger stops last, when the loop no
    // longer uses it.
    ~LimitedServer()
    {
        release();
        signal_.setStop();
        if (thread_.joinable())
            thread_.join();
        exchanger_->stop();
    }

    // Must be set before the request is sent, or the command may already have passed the wait in
    // dispatch(). Passing false here wakes nobody; release() does that.
    void holdCommands(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
    }
    void withNotice(bool notice) { notice_ = notice; }
    // Waits until a command has entered dispatch(). The flag is never cleared, so this is
    // meaningful for the first command of a server; after 10 s without one it returns false.
    bool waitRunning()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return running_; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = false;
        }
        // Notified after the lock is dropped, so the woken command thread can take the mutex
        // straight away.
        cv_.notify_all();
    }

    std::uint16_t port() const { return exchanger_->bound_port(); }
    aexch::Exchanger& exchanger() { return *exchanger_; }
    // Counts commands as they enter dispatch(), so one that is being held is already included.
    int dispatched() const { return dispatched_.load(); }
    int lost() const { return lost_.load(); }
    bool noticesOnCommandThread() const { return noticeThreadOk_.load(); }

private:
    // Runs on the command thread. It records that thread, counts the command, waits while commands
    // are held, and then fills in the answer and, if asked, the notice.
    bool dispatch(std::string& answer, std::function<void()>& lost)
    {
        commandThread_ = std::this_thread::get_id();
        ++dispatched_;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            running_ = true;
            // The test's waitRunning() and the wait below share one condition variable with
            // different conditions, which is why both sides notify all waiters.
            cv_.notify_all();
            cv_.wait(lock, [&] { return !hold_; });
        }
        answer.assign(answerSize_, 'a');
        // Without a notice the function stays empty, which the exchanger has to accept even when
        // the answer is lost.
        if (notice_)
            lost = [this] {
                // A mismatch is remembered rather than reported here, and the test reads it later
                // through noticesOnCommandThread().
                if (std::this_thread::get_id() != commandThread_)
                    noticeThreadOk_ = false;
                ++lost_;
            };
        return true;
    }

    const std::size_t answerSize_;
    // Declared before exchanger_ and loop_, which refer to it: members are built in this order and
    // destroyed in reverse, so the signal outlives both.
    tilvard::ServiceSignal signal_;
    std::shared_ptr<aexch::Exchanger> exchanger_;
    std::unique_ptr<tilvard::CommandLoop> loop_;
    std::thread thread_;
    std::atomic<int> dispatched_{0};
    std::atomic<int> lost_{0};
    std::atomic<bool> notice_{false};
    std::atomic<bool> noticeThreadOk_{true};
    std::thread::id commandThread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // This flag and the next are guarded by mutex_; the counters above are atomic so that the test
    // thread can read them without it.
    bool hold_ = false;
    bool running_ = false;
};

// A raw client with a small receive buffer, so that answers it does not read
// back up into the server quickly.
class StubbornClient {
public:
    explicit StubbornClient(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), because the receive window offered to the server is settled while
        // the connection is set up.
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            // A failed connection leaves -1, which ok() reports and the destructor skips.
            fd_ = -1;
        }
    }
    ~StubbornClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends `count` small requests back to back.
    bool pipeline(int count)
    {
        std::string all;
        for (int i = 0; i < count; ++i) {
            // A frame is a 4-byte length in network byte order followed by the body, so "{}"
            // travels as 00 00 00 02 7B 7D. A hundred requests are just 600 bytes.
            const std::uint32_t len = htonl(2);
            all.append(reinterpret_cast<const char*>(&len), 4);
            all += "{}";
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A partial send counts as failure.
        return ::send(fd_, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
    }
    // Reads and counts framed answers until `count` have arrived.
    int readAnswers(int count, std::size_t answerSize)
    {
        // The prefixes are not parsed; the count relies on all answers having the same size. For
        // 100 answers of 262144 bytes it waits for 100 * 262148 = 26214800 bytes.
        const std::size_t want = static_cast<std::size_t>(count) * (answerSize + 4);
        std::size_t got = 0;
        std::vector<char> buffer(1 << 16);
        while (got < want) {
            pollfd p{fd_, POLLIN, 0};
            // Ten seconds without data, or an error, ends the reading; the caller then sees a
            // count that is too low instead of a hang.
            if (::poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Integer division counts complete answers, so one that was cut off is left out.
        return static_cast<int>(got / (answerSize + 4));
    }
    void close()
    {
        ::close(fd_);
        fd_ = -1;
    }
    // Ends the connection with a reset instead of an orderly close.
    void reset()
    {
        // Linger switched on with a time of zero makes close() discard unsent data and send a
        // reset.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The dispatch count once it has stopped moving.
int settledCount(const LimitedServer& server)
{
    int last = -1;
    // Two equal samples 50 ms apart count as settled. Starting from -1 means the first sample can
    // never match, and after 100 rounds, about 5 s, the latest value is returned anyway.
    for (int i = 0; i < 100; ++i) {
        const int now = server.dispatched();
        if (now == last)
            return now;
        last = now;
        std::this_thread::sleep_for(50ms);
    }
    return last;
}

// A hundred of these make 25 MiB, far more than the client's small receive buffer takes in, so the
// server is left with answers it cannot write.
constexpr std::size_t kBigAnswer = 256 * 1024;
constexpr int kPipelined = 100;

TEST(ExchangerLimits, ClientThatDoesNotReadIsNotReadFurtherUntilItsAnswersDrain)
{
    aexch::ExchangerLimits limits;
    limits.maxUnwrittenAnswers = 4;
    LimitedServer server(limits, kBigAnswer);
    StubbornClient client(server.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.pipeline(kPipelined));
    // What the connection's buffers hold and the four queued answers, not
    // every request sent.
    const int served = settledCount(server);
    // The exact number depends on the system's socket buffers, so the test asks for fewer than 50
    // of the 100 rather than a fixed figure.
    EXPECT_LT(served, kPipelined / 2);
    // Reading resumes as the client reads: every request is answered.
    EXPECT_EQ(client.readAnswers(kPipelined, kBigAnswer), kPipelined);
    // Equality shows that holding back reads neither lost a request nor ran one twice.
    EXPECT_EQ(server.dispatched(), kPipelined);
}

TEST(ExchangerLimits, PipeliningClientThatResetsIsDroppedAndTheStopIsQuick)
{
    aexch::ExchangerLimits limits;
    limits.maxUnwrittenAnswers = 4;
    // Held by pointer so that the test can destroy the server at a chosen moment and time it.
    auto server = std::make_unique<LimitedServer>(limits, kBigAnswer);
    StubbornClient client(server->port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.pipeline(kPipelined));
    // Waits for the queue to fill, so that the reset finds answers still unwritten.
    settledCount(*server);
    client.reset();
    EXPECT_TRUE(eventually([&] { return server->exchanger().client_count() == 0; }, 5s));
    // The others are served on.
    FramedClient other(server->port());
    ASSERT_TRUE(other.sendFramed("{}"));
    EXPECT_EQ(other.readFramed()->size(), kBigAnswer);
    const auto before = std::chrono::steady_clock::now();
    // This runs the LimitedServer destructor, so the time covers joining the command loop as well
    // as stopping the exchanger. The client.reset() above is a different thing: it resets a
    // connection.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST(ExchangerLimits, WriteWithoutProgressForTheKeepaliveClosesTheClient)
{
    // Shared with the exchanger, whose idea of time stands still until the test moves it; the real
    // seconds spent in settledCount() do not count towards the keepalive.
    auto clock = std::make_shared<ManualClock>();
    aexch::ExchangerLimits limits;
    limits.maxUnwrittenAnswers = 4;
    LimitedServer server(limits, kBigAnswer, clock);
    StubbornClient client(server.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.pipeline(kPipelined));
    settledCount(server);
    // The clock now stands at 59999 ms without progress, one short of the limit. sweep_now() asks
    // for the check directly instead of waiting for a timer.
    clock->advance(std::chrono::milliseconds(kKeepaliveMs - 1));
    server.exchanger().sweep_now();
    // Closing may happen on another thread, so a wrong close gets a moment to show before the
    // count is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.exchanger().client_count(), 1u) << "the keepalive has not passed yet";
    // Brings the total to 60001 ms, past the limit whether or not reaching it exactly would be
    // enough.
    clock->advance(2ms);
    server.exchanger().sweep_now();
    EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 0; }));
}

TEST(ExchangerLimits, ClientsBeyondTheCapAreRefusedAndTheOthersServed)
{
    aexch::ExchangerLimits limits;
    limits.maxClients = 3;
    LimitedServer server(limits);
    std::vector<std::unique_ptr<FramedClient>> admitted;
    for (int i = 0; i < 3; ++i) {
        admitted.push_back(std::make_unique<FramedClient>(server.port()));
        // A full exchange per client proves it was admitted before the next one connects; a
        // successful connect() alone shows just that the kernel completed the handshake.
        ASSERT_TRUE(admitted.back()->sendFramed("{}"));
        ASSERT_TRUE(admitted.back()->readFramed().has_value());
    }
    FramedClient newest(server.port());
    // The connection itself succeeds and is then closed by the server, which is how a refusal
    // looks from the client's side.
    EXPECT_TRUE(newest.closedByPeer());
    for (auto& client : admitted) {
        ASSERT_TRUE(client->sendFramed("{}"));
        EXPECT_TRUE(client->readFramed().has_value());
    }
    admitted.pop_back();
    // The server learns of the departure some time later, so fresh clients are tried until one is
    // answered. Each attempt closes its connection on return and so does not occupy the freed
    // place.
    EXPECT_TRUE(eventually([&] {
        FramedClient late(server.port());
        return late.sendFramed("{}") && late.readFramed(500ms).has_value();
    }));
}

enum class Departure { Stays, ClosesNormally, Resets };

struct NoticeCase {
    const char* name;
    Departure departure;
    bool notice;
    // The number of notices expected for the case.
    int lost;
};

class ExchangerLostAnswer : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(ExchangerLostAnswer, NoticeRunsOnTheCommandThreadOnlyWhenTheAnswerCannotArrive)
{
    const NoticeCase c = GetParam();
    LimitedServer server(aexch::ExchangerLimits{});
    server.withNotice(c.notice);
    // Set before the request goes out, so that the client's departure below falls between the
    // start of the command and its answer.
    server.holdCommands(true);
    StubbornClient client(server.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.pipeline(1));
    // Without this wait the client could leave before its request was taken up, and there would be
    // no answer to lose.
    ASSERT_TRUE(server.waitRunning());
    if (c.departure == Departure::ClosesNormally)
        client.close();  // orderly: the first write to it would still succeed
    if (c.departure == Departure::Resets)
        client.reset();
    // From here the answer is produced, and in the departure cases it finds its client already
    // gone.
    server.release();
    if (c.departure == Departure::Stays) {
        EXPECT_EQ(client.readAnswers(1, 16), 1);
    }
    // Polled only when a notice is due. That none came in the other cases cannot be waited for, so
    // it is checked after the probe below.
    if (c.lost > 0) {
        EXPECT_TRUE(eventually([&] { return server.lost() == c.lost; }));
    }
    if (c.departure != Departure::Stays) {
        EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 0; }));
    }
    // One more command passes through the loop: a late notice would run now.
    FramedClient probe(server.port());
    ASSERT_TRUE(probe.sendFramed("{}"));
    ASSERT_TRUE(probe.readFramed().has_value());
    // An exact count, so a notice that ran twice fails as well. The probe's own command leaves a
    // notice too when the case asks for one, but its answer arrives and adds nothing.
    EXPECT_EQ(server.lost(), c.lost);
    EXPECT_TRUE(server.noticesOnCommandThread());
}

INSTANTIATE_TEST_SUITE_P(
    Departures, ExchangerLostAnswer,
    ::testing::Values(NoticeCase{"AnswerWritten", Departure::Stays, true, 0},
                      NoticeCase{"ClosedBeforeTheAnswer", Departure::ClosesNormally, true, 1},
                      NoticeCase{"ResetBeforeTheAnswer", Departure::Resets, true, 1},
                      NoticeCase{"ResetWithoutNotice", Departure::Resets, false, 0}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

// What the child of the descriptor test reports.
struct ChildReport {
    long cpuMicros = 0;
    // Size of the log file when the parent signals the end.
    long logBytes = 0;
    int served = 0;
};

// The server in a process of its own whose descriptor limit is low; the
// parent fills it with connections for a while.
TEST(ExchangerLimits, OutOfDescriptorsTheAcceptBacksOffAndTheServerGoesOn)
{
    // Two pipes, one for each direction: the child sends its port and later its report, and the
    // parent sends the byte that ends the run.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    // Forked before any server exists, because a child gets just the thread that called fork();
    // the server's threads have to be started on the child's side.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        svctest::tempAppData();
        setupLogging(true, logDirPath());
        // Set in the child, so the parent can still open its 80 connections. The 48 include
        // descriptors that were inherited and those the server needs for itself.
        rlimit low{48, 48};
        ::setrlimit(RLIMIT_NOFILE, &low);
        // The codes 1 to 3 tell the parent which pipe step failed. The inner block ends before
        // _exit(), which runs no destructors, so the server is shut down properly first.
        int code = 0;
        {
            LimitedServer server(aexch::ExchangerLimits{});
            const std::uint16_t port = server.port();
            if (::write(toParent[1], &port, sizeof port) != sizeof port)
                code = 1;
            char go = 0;
            // Blocks this thread until the parent is done, while the server works on its own
            // threads.
            if (::read(toChild[0], &go, 1) != 1)
                code = 2;
            ChildReport report;
            report.served = server.dispatched();
            struct stat st {};
            if (::stat(Logger::Get(1, false).FileName().c_str(), &st) == 0)
                report.logBytes = static_cast<long>(st.st_size);
            // The struct is sent as raw bytes, which works because it holds plain numbers and both
            // ends are the same program.
            if (::write(toParent[1], &report, sizeof report) != sizeof report)
                code = 3;
        }
        ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    std::uint16_t port = 0;
    ASSERT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    // Served before the crowd arrives, so this connection already has its descriptor when they run
    // out.
    FramedClient first(port);
    ASSERT_TRUE(first.sendFramed("{}"));
    ASSERT_TRUE(first.readFramed().has_value());
    std::vector<std::unique_ptr<FramedClient>> crowd;
    // 80 connections cannot all get a descriptor under a limit of 48. The rest can still connect,
    // since the kernel completes handshakes into the listen queue before they are accepted.
    for (int i = 0; i < 80; ++i)
        crowd.push_back(std::make_unique<FramedClient>(port));
    // Long enough for an accept that retried at once to burn a core.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(first.sendFramed("{}"));
    EXPECT_TRUE(first.readFramed().has_value()) << "the clients already served go on";
    // Closes the whole crowd, after which the server can give back their descriptors.
    crowd.clear();
    EXPECT_TRUE(eventually([&] {
        FramedClient late(port);
        return late.sendFramed("{}") && late.readFramed(500ms).has_value();
    })) << "accepting resumes once descriptors are free";

    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    ChildReport report;
    // An EXPECT, so that a short read still goes on to wait for the child below.
    EXPECT_EQ(::read(toParent[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    int status = 0;
    rusage usage{};
    // wait4() collects the exit status and the resource usage of exactly this child in one call.
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Adds user and system time in microseconds: 0 s 150000 us plus 0 s 50000 us gives 200000,
    // well under the limit. A loop spinning through the 3 s would use up to about 3000000.
    const long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                     usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    EXPECT_LT(cpu, 1000000L) << "CPU time over the 3 s out of descriptors, in microseconds";
    EXPECT_LT(report.logBytes, 512L * 1024) << "log bytes";
    // Two requests from the first client and at least one from a late client.
    EXPECT_GE(report.served, 3);
    ::close(toChild[1]);
    ::close(toParent[0]);
}

TEST(ExchangerLimits, PortThatIsTakenIsReportedOnStandardErrorAndRetried)
{
    // The test holds the port itself, so the exchanger's first attempts to bind must fail until
    // the descriptor is closed.
    const int fd = svctest::takePort(0);
    ASSERT_GE(fd, 0);
    const std::uint16_t busy = svctest::boundPort(fd);

    ::testing::internal::CaptureStderr();
    auto exchanger = std::make_shared<aexch::Exchanger>(busy);
    exchanger->start_server(true, kKeepaliveMs);
    std::this_thread::sleep_for(350ms);  // a few retries: still one line
    ::close(fd);
    // With the port free again, a later retry succeeds without start_server() being called a
    // second time.
    EXPECT_TRUE(eventually([&] { return exchanger->is_running(); }));
    exchanger->stop();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string port = std::to_string(busy);
    // Comparing the whole text limits the output to one line for the failure and one for the
    // recovery, however many retries lay between them.
    EXPECT_EQ(err, "tilvard: the command port " + port +
                       " cannot be bound (Address already in use); retrying until it is free\n"
                       "tilvard: the command port " + port + " is bound now\n");
}

} // namespace
