#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "link/PortExchRS.h"
#include "tests/frlink/PtyPeer.h"

namespace {

using namespace std::chrono_literals;
using frlinktest::Bytes;
using frlinktest::PtyPeer;
using lumo::trexch::PortClock;
using lumo::trexch::PortExchRS;

// Every span of the port (1 s after STX, 300 ms per 0x06, callers' time-outs)
// runs four times faster.
constexpr unsigned kScale = 4;

class FrlinkRsPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        port = std::make_unique<PortExchRS>(peer.slavePath(), 115200, PortClock::scaled(kScale));
    }

    int read(uint32_t timeoutMs, size_t size = 256)
    {
        buf.assign(size, 0);
        const int r = port->ReadFunc(timeoutMs, buf.data(), static_cast<uint32_t>(size));
        if (r > 0)
            buf.resize(static_cast<size_t>(r));
        return r;
    }

    PtyPeer peer;
    std::unique_ptr<PortExchRS> port;
    Bytes buf;
};

TEST_F(FrlinkRsPort, ReadsOneWholeFrame)
{
    const Bytes answer = frlinktest::answerFrame(0x45, {1, 2, 3});
    peer.write(answer);
    EXPECT_EQ(read(3000), static_cast<int>(answer.size()));
    EXPECT_EQ(buf, answer);
    EXPECT_FALSE(port->in_operation);
}

TEST_F(FrlinkRsPort, FrameOfLengthFiveCompletesAfterEightBytes)
{
    // The frame ends by its length field, whatever follows later.
    peer.play({{0, 0ms, {0x02, 0x05, 0x00, 1, 2}}, {0, 20ms, {3, 4, 5}}, {0, 400ms, {9, 9, 9}}});
    EXPECT_EQ(read(3000), 8);
    EXPECT_EQ(buf, (Bytes{0x02, 0x05, 0x00, 1, 2, 3, 4, 5}));
}

TEST_F(FrlinkRsPort, WorkingSignalsKeepTheReadAlivePastTheTimeout)
{
    // Caller's 40 ms; the register sends 0x06 every 30 ms for three times as
    // long, each well within the 300 ms it buys (production spans here, so
    // that a loaded machine keeps the margin).
    port.reset();
    port = std::make_unique<PortExchRS>(peer.slavePath(), 115200);
    peer.write({0x06});  // already there when the read starts
    std::vector<PtyPeer::Step> steps;
    for (int i = 0; i < 3; ++i)
        steps.push_back({0, 30ms, {0x06}});
    const Bytes answer = frlinktest::answerFrame(0x5C, {7});
    steps.push_back({0, 30ms, answer});
    peer.play(steps);
    EXPECT_EQ(read(40), static_cast<int>(answer.size() + 4));
    EXPECT_EQ(Bytes(buf.begin() + 4, buf.end()), answer);
}

TEST_F(FrlinkRsPort, SilenceAfterWorkingSignalIsATimeout)
{
    peer.play({{0, 0ms, {0x06, 0x06}}});
    EXPECT_EQ(read(40), lumo::trexch::ERR_RECV_PACK_TIMEOT);
}

TEST_F(FrlinkRsPort, RestOfFrameMustFollowTheStxWithinOneSecond)
{
    // 1 s is 250 ms scaled; the caller's 10 s would leave 2.5 s.
    const Bytes answer = frlinktest::answerFrame(0x45, {1, 2, 3});
    peer.play({{0, 0ms, Bytes(answer.begin(), answer.begin() + 4)},
               {0, 700ms, Bytes(answer.begin() + 4, answer.end())}});
    EXPECT_EQ(read(10000), lumo::trexch::ERR_RECV_PACK_TIMEOT);
}

TEST_F(FrlinkRsPort, LoneStopSignalWaitsForItsStatusByte)
{
    peer.play({{0, 0ms, {0x05}}, {0, 40ms, {0x20}}});
    EXPECT_EQ(read(3000), 2);
    EXPECT_EQ(buf, (Bytes{0x05, 0x20}));
}

TEST_F(FrlinkRsPort, SmallBufferReturnsWhenFull)
{
    peer.write({0x41, 0x42, 0x43, 0x44, 0x45});
    EXPECT_EQ(read(3000, 3), 3);
    EXPECT_EQ(buf, (Bytes{0x41, 0x42, 0x43}));
}

TEST_F(FrlinkRsPort, RefusesBadArguments)
{
    uint8_t b[4];
    EXPECT_EQ(port->ReadFunc(100, nullptr, 4), lumo::trexch::ERR_INVALID_ARGS);
    EXPECT_EQ(port->ReadFunc(100, b, 0), lumo::trexch::ERR_INVALID_ARGS);
    EXPECT_FALSE(port->in_operation);
}

TEST_F(FrlinkRsPort, WriteSendsBytesAndDropsStaleInput)
{
    peer.write({0x06, 0x02, 0x99});  // left over from an earlier exchange
    std::this_thread::sleep_for(100ms);
    const Bytes command = frlinktest::frame(0x45, {});
    EXPECT_EQ(port->WriteFunc(3000, command.data(), static_cast<uint32_t>(command.size())),
              static_cast<int>(command.size()));
    EXPECT_EQ(peer.read(2s, command.size()), command);
    const Bytes answer = frlinktest::answerFrame(0x45, {});
    peer.write(answer);
    EXPECT_EQ(read(3000), static_cast<int>(answer.size()));
    EXPECT_EQ(buf, answer);
}

TEST_F(FrlinkRsPort, FrameWrittenInPiecesArrivesWhole)
{
    // A pseudo-terminal takes a big frame in pieces; continuing the write
    // must not drop what an earlier piece left queued.
    Bytes big(60000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto reader = std::async(std::launch::async, [this, n = big.size()] { return peer.read(10s, n); });
    size_t sent = 0;
    int pieces = 0;
    while (sent < big.size()) {
        const int r = port->WriteFunc(3000, big.data() + sent, static_cast<uint32_t>(big.size() - sent));
        ASSERT_GT(r, 0);
        sent += static_cast<size_t>(r);
        ++pieces;
    }
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(reader.get(), big);
}

TEST_F(FrlinkRsPort, WriteRefusesWhileAnotherThreadAsksForThePort)
{
    const Bytes command = frlinktest::frame(0x45, {});
    port->reset_request = true;
    EXPECT_EQ(port->WriteFunc(3000, command.data(), static_cast<uint32_t>(command.size())),
              lumo::trexch::ABORT_BY_ANOTHER_THREAD);
    EXPECT_FALSE(port->in_operation);
    EXPECT_TRUE(peer.read(100ms).empty());
    port->reset_request = false;
    EXPECT_EQ(port->WriteFunc(3000, command.data(), static_cast<uint32_t>(command.size())),
              static_cast<int>(command.size()));
    EXPECT_EQ(peer.read(2s, command.size()), command);
}

TEST_F(FrlinkRsPort, WaitResetOpWaitsForTheRunningOperation)
{
    EXPECT_TRUE(port->WaitResetOp(1000));
    EXPECT_FALSE(port->reset_request);

    // A read that outlasts the wait: false, and the request is withdrawn.
    auto reading = std::async(std::launch::async, [this] { return read(2000); });
    while (!port->in_operation)
        std::this_thread::yield();
    EXPECT_FALSE(port->WaitResetOp(40));
    EXPECT_FALSE(port->reset_request);
    EXPECT_EQ(reading.get(), lumo::trexch::ERR_RECV_PACK_TIMEOT);
    // Once it has ended, the wait succeeds at once.
    EXPECT_TRUE(port->WaitResetOp(40));
}

TEST_F(FrlinkRsPort, TestPortAnswersTheSettingsQuery)
{
    EXPECT_EQ(port->TestPort(0), 0);
    EXPECT_EQ(port->TestPort(500), 0);
    EXPECT_FALSE(port->in_operation);
}

TEST_F(FrlinkRsPort, ReadErrorWhenTheLineGoes)
{
    auto reading = std::async(std::launch::async, [this] { return read(3000); });
    std::this_thread::sleep_for(50ms);
    peer.closeMaster();
    EXPECT_LE(reading.get(), lumo::trexch::ERR_READ_ERROR);
}

TEST(FrlinkRsOpen, FailsCleanlyWithoutADevice)
{
    EXPECT_THROW(PortExchRS("/dev/frlink-no-such-tty", 9600), std::system_error);
    EXPECT_THROW(PortExchRS("/etc/hostname", 9600), std::system_error);
    EXPECT_THROW(PortExchRS("LPT1", 9600), std::system_error);
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    EXPECT_THROW(PortExchRS(peer.slavePath(), 12345), std::system_error);
    // The first port holds the line; a second one cannot take it.
    PortExchRS first(peer.slavePath(), 9600);
    EXPECT_THROW(PortExchRS(peer.slavePath(), 9600), std::system_error);
}

}  // namespace
