// The exchange server over loopback TCP: framing limits, empty and
// back-to-back messages, large answers and the keepalive rule on a manual
// clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <map>
#include <thread>

#include <fstream>
#include <iterator>

#include "common/Logger.h"
#include "common/Settings.h"
#include "service/CommandLoop.h"
#include "service/Exchanger.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;
using svctest::FramedClient;
using svctest::ManualClock;
using svctest::eventually;

// The period the tests hand to start_server. The fixture runs on a manual clock, so this minute
// passes only when a test advances the clock.
constexpr int kKeepaliveMs = 60000;

// An exchanger on an ephemeral port with a command loop on its own thread.
// The dispatch function answers "len=<n>" unless a test replaces it.
class ExchangeServer {
public:
    // The body returns once the exchanger reports that it runs, so port() can be used right after
    // construction. The check is an EXPECT because the fatal ASSERT form returns from the
    // function, which a constructor does not allow.
    explicit ExchangeServer(tilvard::DispatchFunction dispatch = echoLength)
        : dispatch_(std::move(dispatch))
    {
        // signal_ joins the two halves: the exchanger's callback notifies it, the command loop
        // below is built on it, and stopLoop() sets the stop on it.
        exchanger_ = std::make_shared<aexch::Exchanger>(0, clock_, [this] { signal_.notify(); });
        exchanger_->start_server(true, kKeepaliveMs);
        EXPECT_TRUE(eventually([&] { return exchanger_->is_running(); }));
        loop_ = std::make_unique<tilvard::CommandLoop>(
            *exchanger_, [this](std::string request, std::string& answer) {
                // Counted before the dispatch function is called, so a test that finds zero knows
                // that no request got as far as its handler. The count is raised on the loop's
                // thread and read on the test's, hence the atomic.
                ++dispatched_;
                return dispatch_(std::move(request), answer);
            },
            signal_);
        // Started last in the body: by now every member, including dispatched_ declared after
        // thread_, has been initialised, so the loop cannot see a half-built object.
        thread_ = std::thread([this] { loop_->run(); });
    }
    ~ExchangeServer()
    {
        // The loop works on *exchanger_ and calls back into this object, so its thread has to be
        // joined before the exchanger is stopped and the members are destroyed.
        stopLoop();
        exchanger_->stop();
    }

    // Ends the command loop as the service's stop does; the exchanger runs on.
    void stopLoop()
    {
        // The stop is set first because the join waits for run() to return. The joinable() test
        // lets the function be called twice: a test may stop the loop itself, and the destructor
        // then calls it again.
        signal_.setStop();
        if (thread_.joinable())
            thread_.join();
    }

    // Answers with the size instead of the body, so even a message of the maximum length gets a
    // short answer: "ping" gives "len=4".
    static bool echoLength(std::string request, std::string& answer)
    {
        answer = "len=" + std::to_string(request.size());
        return true;
    }

    std::uint16_t port() const { return exchanger_->bound_port(); }
    aexch::Exchanger& exchanger() { return *exchanger_; }
    ManualClock& clock() { return *clock_; }
    int dispatched() const { return dispatched_.load(); }

    // Moves the clock and lets the I/O thread sweep.
    void passTime(std::chrono::nanoseconds d)
    {
        // The clock moves before the sweep is asked for; the other way round the sweep could still
        // judge the connections by the old time.
        clock_->advance(d);
        exchanger_->sweep_now();
    }

private:
    // Destruction runs upwards from the end of this list: loop_ goes before exchanger_ and
    // signal_, which it was built on. Keep that order when adding members.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    tilvard::DispatchFunction dispatch_;
    tilvard::ServiceSignal signal_;
    std::shared_ptr<aexch::Exchanger> exchanger_;
    std::unique_ptr<tilvard::CommandLoop> loop_;
    std::thread thread_;
    std::atomic<int> dispatched_{0};
};

// Builds the four-byte length prefix in network byte order; 3 becomes 00 00 00 03. The size is
// passed to the string explicitly because the leading zero bytes would otherwise end it at once.
std::string lengthField(std::uint32_t len)
{
    const std::uint32_t be = htonl(len);
    return std::string(reinterpret_cast<const char*>(&be), 4);
}

// The client may read its answer before the server's write completion has
// run (and restarted the keepalive period), so one period is passed until
// the sweep closes the idle connection.
bool idleClientIsClosed(ExchangeServer& server, FramedClient& client)
{
    // Each try moves the clock 60001 ms, one past the period, because a connection exactly at its
    // deadline is still kept. If the write completion restarts the period after the first step,
    // the next step runs past the new deadline too.
    return eventually([&] {
        server.passTime(std::chrono::milliseconds(kKeepaliveMs + 1));
        return client.closedByPeer(20ms);
    });
}

TEST(Exchanger, MaximumLengthIsAccepted)
{
    ExchangeServer server;
    FramedClient client(server.port());
    ASSERT_TRUE(client.connected());
    // The bound is inclusive: a body of exactly kMaxMessageLength, 15000000 bytes as the expected
    // answer shows, still has to be dispatched.
    ASSERT_TRUE(client.sendFramed(std::string(aexch::kMaxMessageLength, 'x')));
    EXPECT_EQ(client.readFramed(), "len=15000000");
}

TEST(Exchanger, OneByteAboveTheMaximumClosesWithoutAnswer)
{
    ExchangeServer server;
    FramedClient client(server.port());
    // Only the prefix is sent, so the server has to refuse on the announced length alone, without
    // waiting for a body. The temporary string lives until the end of the full expression, which
    // keeps data() valid during the send.
    ASSERT_TRUE(client.sendRaw(lengthField(aexch::kMaxMessageLength + 1).data(), 4));
    EXPECT_TRUE(client.closedByPeer());
    // The client can see the close before the server has dropped its own entry, so the count is
    // polled and not read once.
    EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 0; }));
    EXPECT_EQ(server.dispatched(), 0);
}

TEST(Exchanger, HugeLengthFieldDoesNotAllocateItsSize)
{
    // A length within the bound announces 14 MB, only a few bytes follow;
    // the connection stays usable and is dropped cleanly when the peer goes.
    ExchangeServer server;
    {
        FramedClient client(server.port());
        // 14000000 lies below the 15000000 limit, so the length is accepted and the server goes on
        // waiting for a body that never completes.
        ASSERT_TRUE(client.sendRaw(lengthField(14000000).data(), 4));
        ASSERT_TRUE(client.sendRaw("abc", 3));
        EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 1; }));
    }
    // Leaving the inner scope destroyed the client and so hung up in the middle of the body. The
    // connection must go without the three received bytes being dispatched as a message.
    EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 0; }));
    EXPECT_EQ(server.dispatched(), 0);
}

TEST(Exchanger, EmptyMessageIsDispatched)
{
    ExchangeServer server;
    FramedClient client(server.port());
    ASSERT_TRUE(client.sendFramed(""));
    // A zero length is a complete message of its own: "len=0" proves that the handler ran, where a
    // server waiting for body bytes would send nothing.
    EXPECT_EQ(client.readFramed(), "len=0");
}

TEST(Exchanger, TrailingNulIsPartOfTheBody)
{
    // Written on the loop's thread and read here without a lock. That holds because the handler
    // stores it before its answer goes out, and the test looks at it only after reading that
    // answer. It is declared before the server, so it outlives the loop's thread.
    std::string seen;
    ExchangeServer server([&](std::string request, std::string& answer) {
        seen = request;
        answer = "ok";
        return true;
    });
    FramedClient client(server.port());
    // The explicit size 3 keeps the NUL; built from the literal alone the string would end at two
    // characters and the test would prove nothing.
    ASSERT_TRUE(client.sendFramed(std::string("{}\0", 3)));
    EXPECT_EQ(client.readFramed(), "ok");
    EXPECT_EQ(seen, std::string("{}\0", 3));
}

TEST(Exchanger, BackToBackRequestsAreAnsweredInOrder)
{
    ExchangeServer server([](std::string request, std::string& answer) {
        answer = "re:" + request;
        return true;
    });
    FramedClient client(server.port());
    std::string both;
    for (const char* body : {"first", "second", "third"})
        both += lengthField(static_cast<std::uint32_t>(std::strlen(body))) + body;
    // All three frames leave in one send of 28 bytes (9 + 10 + 9), so the server may find several
    // messages in a single read. It must split them by their lengths and keep the rest for later.
    ASSERT_TRUE(client.sendRaw(both.data(), both.size()));
    EXPECT_EQ(client.readFramed(), "re:first");
    EXPECT_EQ(client.readFramed(), "re:second");
    EXPECT_EQ(client.readFramed(), "re:third");
}

TEST(Exchanger, MessageSplitIntoSmallPiecesIsReassembled)
{
    ExchangeServer server([](std::string request, std::string& answer) {
        answer = request;
        return true;
    });
    FramedClient client(server.port());
    std::string body(200000, '\0');
    // Because 7 is odd, the pattern runs through all 256 byte values before it repeats (3, 10, 17
    // and so on). A lost or swapped piece therefore shows up in the comparison, and NUL bytes
    // occur inside the body.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + 3);
    const std::string wire = lengthField(static_cast<std::uint32_t>(body.size())) + body;
    // The wire holds 200004 bytes and goes out as 70001, 70001 and 60002. The first piece carries
    // the length and 69997 body bytes, so the message is complete only with the third. std::min
    // keeps the last piece inside the string.
    for (std::size_t off = 0; off < wire.size(); off += 70001) {
        ASSERT_TRUE(client.sendRaw(wire.data() + off, std::min<std::size_t>(70001, wire.size() - off)));
        // The pause makes it likely that the pieces reach the server in separate reads; the
        // expected result is the same if some of them merge.
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client.readFramed(), body);
}

TEST(Exchanger, MultiMegabyteAnswerArrivesIntact)
{
    // The size, 6291473 bytes, is no round multiple of a buffer. The letters repeat every 23
    // bytes, which divides no power of two, so a buffer-sized block that is lost or sent twice
    // shifts the pattern and is noticed.
    std::string big(6 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    ExchangeServer server([&](std::string request, std::string& answer) {
        answer = request == "big" ? big : "small";
        return true;
    });
    FramedClient client(server.port());
    // Two requests back to back: the big answer goes out whole before the next.
    const std::string wire = lengthField(3) + "big" + lengthField(5) + "other";
    ASSERT_TRUE(client.sendRaw(wire.data(), wire.size()));
    const auto first = client.readFramed(30s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both six-megabyte strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(*first == big);
    EXPECT_EQ(client.readFramed(), "small");
}

TEST(Exchanger, AnswersQueuedBeforeAStopAreWrittenOutFirst)
{
    // An answer too large for the socket buffers is still being written when
    // the service stops: the flush lets it finish before the connections
    // close.
    const std::string big(8 * 1024 * 1024, 'x');
    // Set inside the handler on the loop's thread. It says that the handler has the answer ready,
    // not that the answer has been written.
    std::atomic<bool> answered{false};
    ExchangeServer server([&](std::string, std::string& answer) {
        answer = big;
        answered = true;
        return true;
    });
    FramedClient client(server.port());
    ASSERT_TRUE(client.sendFramed("receipt"));
    ASSERT_TRUE(eventually([&] { return answered.load(); }));
    // The client has to read while the flush is waiting: the answer does not fit the socket
    // buffers, so with nobody draining them the flush could not finish. The future of std::async
    // waits in its destructor, so the task cannot outlive the client it refers to.
    auto received = std::async(std::launch::async, [&] { return client.readFramed(30s); });
    // The order matters. Joining the loop first means that it has finished with the answer and
    // adds no more; then the flush waits for the writes, and only then does stop() close the
    // connections.
    server.stopLoop();
    EXPECT_TRUE(server.exchanger().flush_answers(10s));
    server.exchanger().stop();
    const auto answer = received.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), big.size());
}

TEST(Exchanger, PartialLengthThenIdleIsClosedAtTheDeadline)
{
    ExchangeServer server;
    FramedClient client(server.port());
    ASSERT_TRUE(client.sendRaw("\0\0", 2));
    // The connection must be known to the server before the clock moves. If it were accepted after
    // the step, its period would start at the later time and the exact deadline below would be
    // wrong.
    ASSERT_TRUE(eventually([&] { return server.exchanger().client_count() == 1; }));
    // Nothing has moved the clock since the connection came, so this puts it exactly on the
    // deadline. At 60000 ms the connection stays, and the one millisecond added below closes it.
    server.passTime(std::chrono::milliseconds(kKeepaliveMs));
    EXPECT_FALSE(client.closedByPeer(200ms)) << "the deadline itself is not past";
    server.passTime(1ms);
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 0; }));
}

TEST(Exchanger, ShortRealKeepaliveClosesAnIdleClient)
{
    // The real clock and the sweep timer, with a short period given to
    // start_server.
    tilvard::ServiceSignal signal;
    // No command loop runs here, so a notification only reaches the signal. The callback refers to
    // signal, which is declared first so that it outlives the exchanger.
    auto exchanger = std::make_shared<aexch::Exchanger>(0, tilvard::steadyClock(),
                                                        [&] { signal.notify(); });
    exchanger->start_server(true, 150);
    ASSERT_TRUE(eventually([&] { return exchanger->is_running(); }));
    FramedClient idle(exchanger->bound_port());
    ASSERT_TRUE(idle.connected());
    // The wait is far longer than the 150 ms period, so a slow machine does not fail the test.
    EXPECT_TRUE(idle.closedByPeer(10s));
    EXPECT_TRUE(eventually([&] { return exchanger->client_count() == 0; }));
    exchanger->stop();
}

TEST(Exchanger, PartialLengthThenHangUpIsRemovedAtOnce)
{
    ExchangeServer server;
    {
        FramedClient client(server.port());
        ASSERT_TRUE(client.sendRaw("\0", 1));
        // Seen as connected first; otherwise the later check for zero clients could pass before
        // the server had even accepted the connection. The clock never moves in this test, so the
        // removal has to come from the hang-up and not from a sweep.
        ASSERT_TRUE(eventually([&] { return server.exchanger().client_count() == 1; }));
    }
    EXPECT_TRUE(eventually([&] { return server.exchanger().client_count() == 0; }));
}

TEST(Exchanger, EveryMessageAndAnswerRefreshesTheKeepalive)
{
    ExchangeServer server;
    FramedClient client(server.port());
    for (int i = 0; i < 3; ++i) {
        // Each round stops 1 ms short of the deadline. Without a refresh the second round would
        // stand at 119998 ms, well past 60000, and the connection would be gone.
        server.passTime(std::chrono::milliseconds(kKeepaliveMs - 1));
        ASSERT_TRUE(client.sendFramed("ping"));
        ASSERT_EQ(client.readFramed(), "len=4");
    }
    EXPECT_TRUE(idleClientIsClosed(server, client));
}

TEST(Exchanger, LongCommandKeepsItsAnswer)
{
    // The command runs longer than the keepalive period: the connection is
    // not swept while its answer is pending.
    std::mutex m;
    // The mutex, this condition variable and the two flags are declared before the server because
    // its loop thread uses them until the server's destructor has joined it.
    std::condition_variable cv;
    bool running = false;
    bool release = false;
    ExchangeServer* self = nullptr;
    ExchangeServer server([&](std::string, std::string& answer) {
        std::unique_lock<std::mutex> lock(m);
        running = true;
        cv.notify_all();
        // Keeps the loop's thread inside the command. The wait gives up the mutex, so the test can
        // take it to read running and to set release.
        cv.wait(lock, [&] { return release; });
        answer = "late but here";
        return true;
    });
    self = &server;
    FramedClient client(server.port());
    ASSERT_TRUE(client.sendFramed("fiscal"));
    {
        std::unique_lock<std::mutex> lock(m);
        // The clock may move only once the command is really running, or the sweep would meet an
        // ordinary idle connection. The predicate also covers a notification sent before this wait
        // began.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running; }));
    }
    self->passTime(std::chrono::milliseconds(3 * kKeepaliveMs));
    std::this_thread::sleep_for(50ms);  // let the sweep run
    EXPECT_EQ(server.exchanger().client_count(), 1u);
    {
        std::lock_guard<std::mutex> lock(m);
        // Changed under the mutex so that the handler cannot miss it between testing its predicate
        // and going to sleep.
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(client.readFramed(), "late but here");
    // After the answer the ordinary deadline counts again.
    EXPECT_TRUE(idleClientIsClosed(server, client));
}

TEST(Exchanger, MessagesOfClosedClientsAreNotDispatched)
{
    // Built by hand and not with ExchangeServer, whose loop thread would take the message itself.
    // Here the test decides when a pass is served.
    auto clock = std::make_shared<ManualClock>();
    tilvard::ServiceSignal signal;
    auto exchanger = std::make_shared<aexch::Exchanger>(0, clock, [&] { signal.notify(); });
    exchanger->start_server(true, kKeepaliveMs);
    ASSERT_TRUE(eventually([&] { return exchanger->is_running(); }));
    FramedClient client(exchanger->bound_port());
    ASSERT_TRUE(client.sendFramed("late"));
    int dispatched = 0;
    tilvard::CommandLoop loop(*exchanger, [&](std::string, std::string& answer) {
        ++dispatched;
        answer = "x";
        return true;
    }, signal);
    // The loop goes over clients(), so the connection is brought there before the stop. The pass
    // then meets a client that it knows but that has been closed.
    ASSERT_TRUE(eventually([&] {
        exchanger->take_new_clients();
        return !exchanger->clients().empty();
    }));
    exchanger->stop();  // closes the client before the loop takes its message
    EXPECT_EQ(loop.servePass(), 0);
    EXPECT_EQ(dispatched, 0);
}

// Each message is stamped when its last byte arrives, and the loop hands
// the stamp on with the arrival of the oldest message still waiting: the
// session check judges a command by when it came, not when it was served.
TEST(Exchanger, CommandsCarryTheirArrivalAndTheOldestWaiting)
{
    auto clock = std::make_shared<ManualClock>();
    tilvard::ServiceSignal signal;
    auto exchanger = std::make_shared<aexch::Exchanger>(0, clock, [&] { signal.notify(); });
    exchanger->start_server(true, kKeepaliveMs);
    ASSERT_TRUE(eventually([&] { return exchanger->is_running(); }));
    // Passed to oldest_waiting_arrival as a value no real arrival has, so the comparison with t0
    // below holds only once a message has been stamped.
    const auto none = tilvard::Clock::time_point::max();
    // The later sender is accepted first, so it is served first.
    FramedClient later(exchanger->bound_port());
    // Waiting for the first connection before opening the second fixes the order in which they are
    // accepted, and with it the order of serving.
    ASSERT_TRUE(eventually([&] { return exchanger->client_count() == 1; }));
    FramedClient earlier(exchanger->bound_port());
    ASSERT_TRUE(eventually([&] { return exchanger->client_count() == 2; }));

    const tilvard::Clock::time_point t0 = clock->now();
    ASSERT_TRUE(earlier.sendFramed("earlier"));
    // The first message must be stamped before the clock moves on; otherwise it could be given t0
    // + 10 s and the two arrivals would not differ.
    ASSERT_TRUE(eventually([&] { return exchanger->oldest_waiting_arrival(none) == t0; }));
    clock->advance(10s);
    ASSERT_TRUE(later.sendFramed("later"));
    // Both messages have to be complete before the first pass. If only one had arrived, the pass
    // would find nothing older still waiting and the horizon check would lose its point.
    ASSERT_TRUE(eventually([&] {
        exchanger->take_new_clients();
        int waiting = 0;
        for (const auto& c : exchanger->clients())
            waiting += c->has_message() ? 1 : 0;
        return waiting == 2;
    }));
    // Serving now happens at t0 + 90 s. A loop that read the clock while serving would report that
    // time instead of the arrivals t0 and t0 + 10 s.
    clock->advance(80s);

    std::map<std::string, tilvard::CommandTiming> seen;
    tilvard::CommandLoop loop(*exchanger, [&](std::string request, std::string& answer,
                                              const tilvard::CommandTiming& timing) {
        seen[request] = timing;
        answer = "x";
        return true;
    }, signal);
    int served = 0;
    ASSERT_TRUE(eventually([&] {
        // Passes are added up because a single one need not serve both clients.
        served += loop.servePass();
        return served == 2;
    }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen["earlier"].arrival, t0);
    EXPECT_EQ(seen["later"].arrival, t0 + 10s);
    // The message that came at t0 + 10 s is served first, while the one from t0 still waits, so
    // its horizon is t0. For the message served last the horizon is its own arrival.
    EXPECT_EQ(seen["later"].horizon, t0) << "the earlier message still waited";
    EXPECT_EQ(seen["earlier"].horizon, t0);
    exchanger->stop();
}

TEST(Exchanger, BusyPortIsRetriedAndStopIsStillHonoured)
{
    // Port 0 lets the system choose a free port, and boundPort then tells which one is now
    // occupied.
    const int fd = svctest::takePort(0);
    ASSERT_GE(fd, 0);
    const std::uint16_t busy = svctest::boundPort(fd);

    auto exchanger = std::make_shared<aexch::Exchanger>(busy);
    exchanger->start_server(true, kKeepaliveMs);
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(exchanger->is_running());
    ::close(fd);
    // Closing the blocking socket has to be enough: start_server is not called a second time, so
    // the exchanger must still be retrying the bind by itself.
    EXPECT_TRUE(eventually([&] { return exchanger->is_running(); }));
    EXPECT_EQ(exchanger->bound_port(), busy);
    exchanger->stop();
    EXPECT_FALSE(exchanger->is_running());
}

TEST(Exchanger, PasswordsNeverReachTheLog)
{
    svctest::tempAppData();
    setupLogging(true, logDirPath());
    // The name is fetched while logging is on, because the later setupLogging call passes an empty
    // path.
    const std::string logFile = Logger::Get(1, false).FileName();
    {
        ExchangeServer server([](std::string, std::string& answer) {
            answer = R"({"result":0,"config":{"adminPassword":"answer-secret-77"}})";
            return true;
        });
        FramedClient client(server.port());
        ASSERT_TRUE(client.sendFramed(
            std::string(R"({"command":"OpenSession","userPassword":"request-secret-42"})") + '\0'));
        ASSERT_TRUE(client.readFramed().has_value());
        // This body is no JSON, so a masking that only goes through parsed members would let the
        // password into the log.
        ASSERT_TRUE(client.sendFramed("not json, Password=plain-secret-13"));
        ASSERT_TRUE(client.readFramed().has_value());
    }
    setupLogging(false, std::string());
    std::ifstream in(logFile, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // These two matches prove that request and answer were logged at all. Without them an empty
    // file would satisfy the three checks for missing secrets.
    EXPECT_NE(log.find(R"("userPassword":"***")"), std::string::npos);
    EXPECT_NE(log.find(R"("adminPassword":"***")"), std::string::npos);
    EXPECT_EQ(log.find("request-secret-42"), std::string::npos);
    EXPECT_EQ(log.find("answer-secret-77"), std::string::npos);
    EXPECT_EQ(log.find("plain-secret-13"), std::string::npos);
}

TEST(Exchanger, ManyClientsAreServed)
{
    ExchangeServer server;
    std::vector<std::unique_ptr<FramedClient>> clients;
    // Every request is sent before any answer is read, so twenty connections are open together.
    // The bodies are 0 to 19 bytes long, so an answer delivered to the wrong client shows a wrong
    // number.
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<FramedClient>(server.port()));
        ASSERT_TRUE(clients.back()->sendFramed(std::string(static_cast<std::size_t>(i), 'q')));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(clients[static_cast<std::size_t>(i)]->readFramed(), "len=" + std::to_string(i));
}

} // namespace
