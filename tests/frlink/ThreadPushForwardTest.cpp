#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "link/ThreadPushForward.h"

namespace {

using namespace std::chrono_literals;
using lumo::trexch::ABORT_BY_ANOTHER_THREAD;
using lumo::trexch::BUSY_BY_ANOTHER_THREAD;
using lumo::trexch::PortExch;
using lumo::trexch::ThreadPushForward;

// A one-shot gate a test opens.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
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
// ones: they refuse with -50 when another thread asks for the port.
class GatedPort : public PortExch {
public:
    GatedPort() : PortExch("GATED") {}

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
        ++writes;
        writeStarted.open();
        if (writeWaitsForRequest) {
            // The write has been taken but has not begun when the main side asks.
            while (!reset_request)
                std::this_thread::yield();
        }
        if (reset_request)
            return ABORT_BY_ANOTHER_THREAD;
        return static_cast<int>(count);
    }
    int TestPort(uint32_t) override { return 0; }
    bool WaitResetOp(uint32_t timeout_ms) override
    {
        const bool r = PortExch::WaitResetOp(timeout_ms);
        if (afterWait)
            afterWait();
        return r;
    }

    std::atomic<int> reads{0}, writes{0};
    bool holdReads = false;
    bool writeWaitsForRequest = false;
    Gate readStarted, readRelease, writeStarted;
    std::function<void()> afterWait;
};

class FrlinkArbiter : public ::testing::Test {
protected:
    std::shared_ptr<GatedPort> port = std::make_shared<GatedPort>();
    ThreadPushForward arbiter{port};
    uint8_t buf[16] = {};
    const uint8_t frame[6] = {0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D};
};

TEST_F(FrlinkArbiter, SubSideIsRefusedWhileTheMainSideRuns)
{
    Gate entered, release;
    auto main = std::async(std::launch::async, [&] {
        return arbiter.RWFuncForward([&] { entered.open(); release.wait(); return 7; }, 1000, true, true);
    });
    ASSERT_TRUE(entered.wait());
    bool subRan = false;
    EXPECT_EQ(arbiter.RWFuncForward([&] { subRan = true; return 1; }, 1000, false, true),
              BUSY_BY_ANOTHER_THREAD);
    EXPECT_EQ(arbiter.ReadFunc(1000, buf, sizeof buf, false), BUSY_BY_ANOTHER_THREAD);
    EXPECT_FALSE(subRan);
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
    EXPECT_EQ(arbiter.ReadFunc(1000, buf, sizeof buf, true), BUSY_BY_ANOTHER_THREAD);
    release.open();
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(arbiter.ReadFunc(1000, buf, sizeof buf, true), 5);
}

TEST_F(FrlinkArbiter, MainSideTakesThePortFromASubWriteThatHasNotBegun)
{
    port->writeWaitsForRequest = true;
    auto sub = std::async(std::launch::async, [&] { return arbiter.WriteFunc(1000, frame, 6, false); });
    ASSERT_TRUE(port->writeStarted.wait());
    // The sub write refuses with -50 while WaitResetOp runs; then the main read goes.
    EXPECT_EQ(arbiter.ReadFunc(5000, buf, sizeof buf, true), 5);
    EXPECT_EQ(sub.get(), ABORT_BY_ANOTHER_THREAD);
    EXPECT_FALSE(port->reset_request);
    EXPECT_FALSE(arbiter.subWorking());
    EXPECT_FALSE(arbiter.mainWorking());
}

TEST_F(FrlinkArbiter, MainSideGivesUpOnASubReadThatOutlastsItsTimeout)
{
    port->holdReads = true;
    auto sub = std::async(std::launch::async, [&] { return arbiter.ReadFunc(1000, buf, sizeof buf, false); });
    ASSERT_TRUE(port->readStarted.wait());
    bool mainRan = false;
    EXPECT_EQ(arbiter.RWFuncForward([&] { mainRan = true; return 0; }, 30, true, true),
              BUSY_BY_ANOTHER_THREAD);
    EXPECT_FALSE(mainRan);
    EXPECT_FALSE(arbiter.PortIsValid(30));  // the port is fine, but taken
    port->readRelease.open();
    EXPECT_EQ(sub.get(), 5);  // the read runs to its own end
    EXPECT_EQ(port->reads, 1);
    EXPECT_TRUE(arbiter.PortIsValid(30));
}

TEST_F(FrlinkArbiter, SubSideCannotSlipInWhileTheMainSideWaits)
{
    port->holdReads = true;
    auto sub = std::async(std::launch::async, [&] { return arbiter.ReadFunc(1000, buf, sizeof buf, false); });
    ASSERT_TRUE(port->readStarted.wait());

    // The moment the running sub operation has let go, before the main side
    // has taken the port, the OFD side tries its next operation.
    std::atomic<int> slipped{0};
    bool slippedRan = false;
    port->afterWait = [&] {
        slipped = std::async(std::launch::async, [&] {
                      return arbiter.RWFuncForward([&] { slippedRan = true; return 9; }, 1000, false, true);
                  }).get();
    };
    auto main = std::async(std::launch::async, [&] {
        return arbiter.RWFuncForward([] { return 3; }, 5000, true, true);
    });
    while (!port->reset_request)  // the main side waits in WaitResetOp
        std::this_thread::yield();
    port->readRelease.open();
    EXPECT_EQ(sub.get(), 5);
    EXPECT_EQ(main.get(), 3);
    EXPECT_EQ(slipped, BUSY_BY_ANOTHER_THREAD);
    EXPECT_FALSE(slippedRan);
}

TEST_F(FrlinkArbiter, FlagsDropWhateverTheOperationDoes)
{
    EXPECT_EQ(arbiter.RWFuncForward([]() -> int { throw std::runtime_error("boom"); }, 100, true, true),
              lumo::trexch::ERR_RECV_PACK);
    EXPECT_FALSE(arbiter.mainWorking());
    EXPECT_EQ(arbiter.RWFuncForward([]() -> int { throw std::runtime_error("boom"); }, 100, false, false),
              lumo::trexch::ERR_RECV_PACK);
    EXPECT_FALSE(arbiter.subWorking());
    EXPECT_EQ(arbiter.WriteFunc(100, frame, 6, false), 6);
    EXPECT_EQ(arbiter.WriteFunc(100, frame, 6, true), 6);
    EXPECT_TRUE(port->trace_enabled);
}

TEST(FrlinkArbiters, TwoRegistersDoNotBlockEachOther)
{
    auto port1 = std::make_shared<GatedPort>();
    auto port2 = std::make_shared<GatedPort>();
    ThreadPushForward first(port1), second(port2);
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
