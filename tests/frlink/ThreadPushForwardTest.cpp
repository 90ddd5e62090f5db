/*
 * Checks how ThreadPushForward shares one port between a main side and a sub side. GatedPort
 * stands in for the port and counts the calls that reach it, while Gate objects hold threads at
 * chosen points so that the overlaps are forced rather than left to timing. SubExchange plays a
 * complete sub-side exchange that the tests advance step by step. A test typically starts one
 * side, waits for its gate, tries the other side, and then releases the gates and collects the
 * results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "link/ThreadPushForward.h"
#include "tests/frlink/FakeClock.h"

namespace {

using namespace std::chrono_literals;
using lumo::trexch::ABORT_BY_ANOTHER_THREAD;
using lumo::trexch::BUSY_BY_ANOTHER_THREAD;
using lumo::trexch::PortExch;
using lumo::trexch::ThreadPushForward;

// A one-shot gate a test opens.
class Gate {
public:
    // The gate stays open afterwards, so a thread that arrives later passes at once.
    void open()
    {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns false when the limit runs out, so a thread that never arrives fails the test instead
    // of hanging it. The predicate covers both an early open and a spurious wake-up.
    bool wait(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, limit, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A port whose reads can be held open and whose writes behave like the real
// ones: they refuse with -50 while another thread asks for the port.
class GatedPort : public PortExch {
public:
    explicit GatedPort(std::shared_ptr<const lumo::trexch::PortClock> clock = lumo::trexch::PortClock::system())
        : PortExch("GATED", std::move(clock))
    {
    }

    // Reports 5 bytes without touching the buffer, so tests check the result and not the data. A
    // held read goes on after 5 s even if nobody opens readRelease.
    int ReadFunc(uint32_t, uint8_t*, uint32_t) override
    {
        OperationScope scope(*this);
        ++reads;
        readStarted.open();
        if (holdReads)
            readRelease.wait();
        return 5;
    }
    int WriteFunc(uint32_t, const uint8_t*, uint32_t count) override
    {
        OperationScope scope(*this);
        // Counted before the refusal check, so a count of zero proves that the arbiter turned the
        // call away before it got here.
        ++writes;
        writeStarted.open();
        if (reset_request)
            return ABORT_BY_ANOTHER_THREAD;
        return static_cast<int>(count);
    }
    int TestPort(uint32_t) override { return 0; }

    std::atomic<int> reads{0}, writes{0};
    // A plain bool, so set it before starting the thread that reads.
    bool holdReads = false;
    Gate readStarted, readRelease, writeStarted;
};

class FrlinkArbiter : public ::testing::Test {
protected:
    // Declared before the arbiter, because members are built in this order and the arbiter is
    // constructed from it.
    std::shared_ptr<GatedPort> port = std::make_shared<GatedPort>();
    ThreadPushForward arbiter{port};
    uint8_t buf[16] = {};
    const uint8_t frame[6] = {0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D};
};

TEST_F(FrlinkArbiter, SubSideIsRefusedWhileTheMainSideRuns)
{
    // The gates are declared before the future, so they outlive the lambda that uses them: if an
    // assertion leaves the test early, the future's destructor waits for the thread first.
    Gate entered, release;
    auto main = std::async(std::launch::async, [&] {
        return arbiter.RWFuncForward([&] { entered.open(); release.wait(); return 7; }, 1000, true, true);
    });
    // From here on the main side is known to be inside its operation, so the sub calls below
    // really do overlap it.
    ASSERT_TRUE(entered.wait());
    bool subRan = false;
    EXPECT_EQ(arbiter.RWFuncForward([&] { subRan = true; return 1; }, 1000, false, true),
              BUSY_BY_ANOTHER_THREAD);
    EXPECT_EQ(arbiter.ReadFunc(1000, buf, sizeof buf, false), BUSY_BY_ANOTHER_THREAD);
    EXPECT_FALSE(subRan);
    // The refused ReadFunc did not reach the port, and the main lambda does not use it.
    EXPECT_EQ(port->reads, 0);
    release.open();
    EXPECT_EQ(main.get(), 7);
    EXPECT_FALSE(arbiter.mainWorking());
}

TEST_F(FrlinkArbiter, SecondMainCallIsRefusedWhileTheFirstRuns)
{
    Gate entered, release;
    auto first = std::async(std::launch::async, [&] {
        return arbiter.RWFuncForward([&] { entered.open(); release.wait(); return 1; }, 1000, true, true);
    });
    ASSERT_TRUE(entered.wait());
    // Being the main side gives no precedence over another main call: the second one is refused,
    // not queued.
    EXPECT_EQ(arbiter.ReadFunc(1000, buf, sizeof buf, true), BUSY_BY_ANOTHER_THREAD);
    release.open();
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(arbiter.ReadFunc(1000, buf, sizeof buf, true), 5);
}

// Runs one sub-side exchange on its own thread, step by step as the test
// releases it: take the port, write, read, write an ENQ reply, let go.
class SubExchange {
public:
    explicit SubExchange(ThreadPushForward& arbiter) : arbiter_(arbiter) {}
    // Opens the gates the thread may be waiting at, so a test that stops at a failed assertion can
    // still join it. Destroying a joinable std::thread would end the program.
    ~SubExchange()
    {
        for (Gate* g : {&toWrite, &toRead, &toEnd})
            g->open();
        if (thread_.joinable())
            thread_.join();
    }
    void start()
    {
        thread_ = std::thread([this] {
            // Holds the port until the lambda returns, whichever return is taken; a result of 0
            // means the port was taken.
            ThreadPushForward::Exchange hold(arbiter_, false);
            // Stored before the gate opens, so a test that has passed took.wait() reads the final
            // value.
            taken = hold.result();
            took.open();
            if (taken != 0)
                return;
            toWrite.wait();
            firstWrite = arbiter_.WriteFunc(1000, frame_, 6, false);
            wrote.open();
            // Leaving here destroys hold, which ends the exchange and lets a waiting main call in.
            if (firstWrite < 0)
                return;
            toRead.wait();
            read = arbiter_.ReadFunc(1000, buf_, sizeof buf_, false);
            // GatedPort would answer with ABORT_BY_ANOTHER_THREAD if reset_request were set, so a
            // result of 1 also shows that the waiting main side did not raise it in the middle of
            // the exchange.
            enqReply = arbiter_.WriteFunc(1000, frame_, 1, false);
            toEnd.wait();
        });
    }
    void join() { thread_.join(); }

    Gate took, toWrite, wrote, toRead, toEnd;
    // Atomic because tests poll them while the thread runs; -999 marks a step that has not
    // happened yet.
    std::atomic<int> taken{kUnset}, firstWrite{kUnset}, read{kUnset}, enqReply{kUnset};
    static constexpr int kUnset = -999;

private:
    ThreadPushForward& arbiter_;
    std::thread thread_;
    uint8_t buf_[16] = {};
    const uint8_t frame_[6] = {0x02, 0x03, 0x00, 0xA1, 0, 0};
};

// Polls every millisecond for up to 5 s and returns in either case, so the caller has to check the
// condition afterwards if the test depends on it.
void waitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
}

TEST_F(FrlinkArbiter, SubExchangeThatHasSentNothingGivesWay)
{
    SubExchange sub(arbiter);
    sub.start();
    ASSERT_TRUE(sub.took.wait());
    ASSERT_EQ(sub.taken, 0);
    auto main = std::async(std::launch::async, [&] { return arbiter.ReadFunc(5000, buf, sizeof buf, true); });
    // The order matters: if the sub side wrote before the main call was waiting, its command would
    // go out and return 6 instead of being refused.
    waitUntil([&] { return arbiter.mainWaiting(); });
    sub.toWrite.open();
    ASSERT_TRUE(sub.wrote.wait());
    EXPECT_EQ(sub.firstWrite, ABORT_BY_ANOTHER_THREAD);
    EXPECT_EQ(main.get(), 5);
    sub.join();
    EXPECT_EQ(port->writes, 0) << "the sub command never reached the wire";
    EXPECT_FALSE(arbiter.subWorking());
    EXPECT_FALSE(arbiter.mainWorking());
}

TEST_F(FrlinkArbiter, CommandWaitsForAStartedSubExchangeToEnd)
{
    // Once the sub side has sent its command, its answer and the ENQ rounds
    // belong to it: the main side waits (past its own time-out) and then
    // goes first.
    SubExchange sub(arbiter);
    // The first write goes out before the main call starts, which is what separates this case from
    // the one where the sub side gives way.
    sub.start();
    ASSERT_TRUE(sub.took.wait());
    sub.toWrite.open();
    ASSERT_TRUE(sub.wrote.wait());
    ASSERT_EQ(sub.firstWrite, 6);
    std::atomic<bool> mainRan{false};
    auto main = std::async(std::launch::async, [&] {
        return arbiter.RWFuncForward([&] { mainRan = true; return 3; }, 30, true, true);
    });
    waitUntil([&] { return arbiter.mainWaiting(); });
    ASSERT_TRUE(arbiter.mainWaiting());
    std::this_thread::sleep_for(60ms);  // twice the main call's time-out
    sub.toRead.open();
    // enqReply is stored after read, so once it is set both results can be checked.
    waitUntil([&] { return sub.enqReply != SubExchange::kUnset; });
    EXPECT_EQ(sub.read, 5);
    EXPECT_EQ(sub.enqReply, 1);
    // The sub thread is still held at toEnd, so the exchange is open although its last write is
    // done.
    EXPECT_FALSE(mainRan);
    sub.toEnd.open();
    sub.join();
    EXPECT_EQ(main.get(), 3);
    EXPECT_TRUE(mainRan);
    // The command and the one-byte reply; the main lambda does not touch the port, so both counts
    // belong to the sub side.
    EXPECT_EQ(port->writes, 2);
    EXPECT_EQ(port->reads, 1);
}

TEST_F(FrlinkArbiter, SubSideCannotSlipInWhileTheMainSideWaits)
{
    SubExchange sub(arbiter);
    sub.start();
    ASSERT_TRUE(sub.took.wait());
    sub.toWrite.open();
    ASSERT_TRUE(sub.wrote.wait());
    auto main = std::async(std::launch::async, [&] {
        return arbiter.RWFuncForward([] { return 3; }, 5000, true, true);
    });
    waitUntil([&] { return arbiter.mainWaiting(); });
    // Another sub call while the main side waits: refused at once.
    bool slippedRan = false;
    // Comes from the test's own thread, not the one that holds the exchange, and is expected to be
    // refused rather than queued behind the main call.
    EXPECT_EQ(arbiter.RWFuncForward([&] { slippedRan = true; return 9; }, 1000, false, true),
              BUSY_BY_ANOTHER_THREAD);
    EXPECT_FALSE(slippedRan);
    sub.toRead.open();
    sub.toEnd.open();
    sub.join();
    EXPECT_EQ(main.get(), 3);
}

TEST(FrlinkArbiterClock, CommandGivesUpOnASubExchangeThatNeverEnds)
{
    // On a simulated clock the longest sub exchange passes at once.
    auto clock = std::make_shared<frlinktest::FakeClock>();
    auto port = std::make_shared<GatedPort>(clock);
    ThreadPushForward arbiter(port);
    // Taken without an Exchange object, so the port stays held until EndExchange is called below.
    ASSERT_EQ(arbiter.BeginExchange(false), 0);
    bool mainRan = false;
    // A separate thread, so that the caller is not the one that holds the exchange.
    std::thread main([&] {
        EXPECT_EQ(arbiter.RWFuncForward([&] { mainRan = true; return 0; }, 30, true, true),
                  BUSY_BY_ANOTHER_THREAD);
    });
    main.join();
    EXPECT_FALSE(mainRan);
    // The wait is measured against the longest sub exchange, not the call's own 30 ms.
    EXPECT_GE(clock->elapsed(), lumo::trexch::kPortTimes.subExchangeWait);
    EXPECT_FALSE(arbiter.PortIsValid(30));
    arbiter.EndExchange();
    EXPECT_TRUE(arbiter.PortIsValid(30));
}

TEST_F(FrlinkArbiter, FlagsDropWhateverTheOperationDoes)
{
    // The explicit int is needed: a lambda that only throws would otherwise return void. The
    // exception must come back as an error code, with the working flag lowered again.
    EXPECT_EQ(arbiter.RWFuncForward([]() -> int { throw std::runtime_error("boom"); }, 100, true, true),
              lumo::trexch::ERR_RECV_PACK);
    EXPECT_FALSE(arbiter.mainWorking());
    EXPECT_EQ(arbiter.RWFuncForward([]() -> int { throw std::runtime_error("boom"); }, 100, false, false),
              lumo::trexch::ERR_RECV_PACK);
    EXPECT_FALSE(arbiter.subWorking());
    EXPECT_EQ(arbiter.WriteFunc(100, frame, 6, false), 6);
    EXPECT_EQ(arbiter.WriteFunc(100, frame, 6, true), 6);
    // The second call above passed false as its last argument, yet tracing has to be on again
    // afterwards.
    EXPECT_TRUE(port->trace_enabled);
}

TEST(FrlinkArbiters, TwoRegistersDoNotBlockEachOther)
{
    auto port1 = std::make_shared<GatedPort>();
    auto port2 = std::make_shared<GatedPort>();
    // Each port has its own arbiter, so the read stuck on port1 must leave both sides of the
    // second one free.
    ThreadPushForward first(port1), second(port2);
    // Set before the reading thread starts, since the flag is not atomic.
    port1->holdReads = true;
    uint8_t buf[8];
    auto sub = std::async(std::launch::async, [&] { return first.ReadFunc(1000, buf, sizeof buf, false); });
    ASSERT_TRUE(port1->readStarted.wait());
    uint8_t buf2[8];
    EXPECT_EQ(second.ReadFunc(1000, buf2, sizeof buf2, true), 5);
    EXPECT_EQ(second.ReadFunc(1000, buf2, sizeof buf2, false), 5);
    EXPECT_TRUE(first.subWorking());
    port1->readRelease.open();
    EXPECT_EQ(sub.get(), 5);
}

}  // namespace
