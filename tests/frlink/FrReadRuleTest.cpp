#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/PortExchRS.h"
#include "tests/frlink/FakeClock.h"
#include "tests/frlink/PtyPeer.h"

namespace {

using frlinktest::Bytes;
using lumo::trexch::FrReadRule;

// Feeds chunks to the rule as a composed read would and tells after which
// chunk it completed (-1: never) and how many bytes were in by then.
struct Feed {
    int completedAfter = -1;
    size_t bytes = 0;
};

Feed feed(const std::vector<Bytes>& chunks, size_t size = 64)
{
    frlinktest::FakeClock clock;
    std::vector<uint8_t> buf(size);
    FrReadRule rule(buf.data(), size, clock.now(), clock, false);
    EXPECT_EQ(rule.next({}, 0), size);
    size_t n = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        for (uint8_t b : chunks[i])
            if (n < size)
                buf[n++] = b;
        if (rule.next({}, n) == 0 || n == size)
            return {static_cast<int>(i), n};
    }
    return {};
}

struct RuleCase {
    const char* name;
    std::vector<Bytes> chunks;
    int completedAfter;
    size_t bytes;
};

TEST(FrlinkReadRule, CompletesOnWholeFramesAndStopSignals)
{
    const Bytes ok = frlinktest::answerFrame(0x45, {});  // 11 bytes
    const RuleCase cases[] = {
        {"whole frame at once", {ok}, 0, ok.size()},
        {"frame in pieces",
         {Bytes(ok.begin(), ok.begin() + 2), Bytes(ok.begin() + 2, ok.begin() + 7), Bytes(ok.begin() + 7, ok.end())},
         2, ok.size()},
        {"acks before the frame", {{0x06}, {0x06}, ok}, 2, ok.size() + 2},
        {"stx, 05 and five bytes", {{0x02, 0x05, 0x00, 1, 2, 3, 4, 5}}, 0, 8},
        {"enq then its status", {{0x05}, {0x08}}, 1, 2},
        {"enq with status at once", {{0x06, 0x05, 0x00}}, 0, 3},
        {"lone enq waits", {{0x06}, {0x05}}, -1, 0},
        {"frame short of one byte", {Bytes(ok.begin(), ok.end() - 1)}, -1, 0},
        {"noise without stx", {{0x11, 0x13, 0x0D}}, -1, 0},
        {"frame after noise", {{0x33, 0x44}, ok}, 1, ok.size() + 2},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Feed f = feed(c.chunks);
        EXPECT_EQ(f.completedAfter, c.completedAfter);
        if (c.completedAfter >= 0) {
            EXPECT_EQ(f.bytes, c.bytes);
        }
    }
}

TEST(FrlinkReadRule, SmallBufferCompletesWhenFull)
{
    const Feed f = feed({{0x11, 0x22, 0x33, 0x44}}, 3);
    EXPECT_EQ(f.completedAfter, 0);
    EXPECT_EQ(f.bytes, 3u);
}

TEST(FrlinkReadRule, WorkingSignalsAndStxMoveTheDeadline)
{
    using namespace std::chrono_literals;
    frlinktest::FakeClock clock;
    uint8_t buf[32] = {};
    const auto start = clock.now();
    FrReadRule rule(buf, sizeof buf, start + 10s, clock, false);
    rule.next({}, 0);

    buf[0] = 0x06;
    clock.advance(100ms);
    rule.next({}, 1);
    EXPECT_EQ(rule.deadline(), start + 100ms + 300ms);  // replaces the caller's 10 s

    buf[1] = 0x02;
    buf[2] = 0x06;  // an ACK in the STX chunk does not extend
    clock.advance(50ms);
    rule.next({}, 3);
    EXPECT_EQ(rule.deadline(), start + 150ms + 1s);

    buf[3] = 0x06;  // inside the frame: no effect
    clock.advance(50ms);
    rule.next({}, 4);
    EXPECT_EQ(rule.deadline(), start + 150ms + 1s);
}

TEST(FrlinkReadRule, WorkingSignalsStopAtTheGlobalLimit)
{
    // A register that sends 0x06 every 250 ms for ever: the read may wait
    // for it 60 s from its start and not a moment longer.
    using namespace std::chrono_literals;
    frlinktest::FakeClock clock;
    std::vector<uint8_t> buf(512);
    const auto start = clock.now();
    FrReadRule rule(buf.data(), buf.size(), start + 1s, clock, false);
    rule.next({}, 0);
    size_t n = 0;
    while (clock.now() < rule.deadline() && n < buf.size()) {
        clock.advance(250ms);
        buf[n++] = 0x06;
        rule.next({}, n);
        EXPECT_LE(rule.deadline(), start + 60s);
    }
    EXPECT_EQ(rule.deadline(), start + 60s);
    EXPECT_GE(clock.now(), start + 60s);
    EXPECT_LT(n, buf.size());  // cut by the limit, not by a full buffer
}

TEST(FrlinkReadRule, WorkingSignalsAndTheFrameRestStopAtTheHoldersCeiling)
{
    // The holder of the port bounds its exchange: neither the register's
    // 0x06 stream nor the rest of a frame carries the read past it.
    using namespace std::chrono_literals;
    frlinktest::FakeClock clock;
    std::vector<uint8_t> buf(512);
    const auto start = clock.now();
    FrReadRule rule(buf.data(), buf.size(), start + 1s, clock, false, start + 5s);
    rule.next({}, 0);
    size_t n = 0;
    while (clock.now() < rule.deadline() && n < 30) {
        clock.advance(250ms);
        buf[n++] = 0x06;
        rule.next({}, n);
        EXPECT_LE(rule.deadline(), start + 5s);
    }
    EXPECT_EQ(rule.deadline(), start + 5s);

    FrReadRule framed(buf.data(), buf.size(), start + 10s, clock, false, clock.now() + 500ms);
    framed.next({}, 0);
    clock.advance(400ms);
    buf[0] = 0x02;
    framed.next({}, 1);
    EXPECT_EQ(framed.deadline(), clock.now() + 100ms) << "the rest of a frame ends at the ceiling too";
}

TEST(FrlinkReadRule, CallersTimeoutIsBoundByTheGlobalLimit)
{
    using namespace std::chrono_literals;
    frlinktest::FakeClock clock;
    uint8_t buf[8] = {};
    FrReadRule rule(buf, sizeof buf, clock.now() + 600s, clock, false);
    EXPECT_EQ(rule.deadline(), clock.now() + 60s);
}

TEST(FrlinkReadRule, ErrorEndsTheRead)
{
    frlinktest::FakeClock clock;
    uint8_t buf[8] = {};
    FrReadRule rule(buf, sizeof buf, clock.now(), clock, false);
    EXPECT_EQ(rule.next(std::make_error_code(std::errc::io_error), 0), 0u);
}

}  // namespace
