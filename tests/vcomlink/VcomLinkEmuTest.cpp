// The whole Vcom link (port, framer, core, pipes) against the register
// emulator, over loopback TCP and over a pseudo-terminal.

#include "link/PortExchRS_Sync.h"
#include "platform/SerialDevice.h"
#include "link/PortExchTCP_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "link/VcomServicePipes.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/support/ThreadCount.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <thread>

using namespace lumo::trexch;
using vcomemu::Bytes;
using vcomemu::Direction;
using vcomemu::VcomId;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Selects how Rig connects to the emulator; the parameterised tests run once with each value.
enum class Transport { Tcp, Pty };

// Threads end a moment after they say so; wait for the count, bounded.
bool wait_thread_count(std::size_t expected)
{
    const auto deadline = Clock::now() + milliseconds(3000);
    while (Clock::now() < deadline) {
        // Fewer threads than expected also pass, since one counted at the start may have ended
        // meanwhile.
        if (tvtest::threadCount() <= expected)
            return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

// Polls every 2 ms, so the predicate runs many times and must be cheap and free of side effects.
// If it reads data shared with another thread, it has to lock by itself.
template <class Pred>
bool eventually(Pred pred, milliseconds timeout = milliseconds(3000))
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return pred();
}

// Different seeds give different data of the same length, so a transfer that returns the wrong
// store is noticed.
Bytes pattern(std::size_t n, unsigned seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 29 + seed);
    return b;
}

ByteChunk as_chunk(const Bytes& b) { return ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size())); }
Bytes as_bytes(const ByteChunk& c) { return Bytes(c.bytes(), c.bytes() + c.len); }

// One link built the way the device family builds it, over the emulator.
struct Rig {
    // The order matters: the emulator starts first because its port number or device path is
    // needed to create the port. The framer needs a port, the core needs the framer, and the
    // broadcast pipe must be registered before the start-up is sent.
    Rig(Transport t, VcomTimeScale scale = {})
    {
        if (t == Transport::Tcp) {
            EXPECT_TRUE(emu.startTcp());
            tcp = PortExchTCP_Sync::create(emu.tcpPort(), "127.0.0.1", scale);
            port = tcp;
        } else {
            EXPECT_TRUE(emu.startPty());
            port = PortExchRS_Sync::create(emu.devicePath(), 115200, scale);
        }
        port->start();
        fifo = PortRW_FIFO::create(port, scale);
        fifo->start();
        core = VcomCore::create(fifo, scale);
        core->init();
        broadcast = VcomPipeBroadcast::create(core);
        core->pipe_reg(broadcast);
        // A TCP connection is made after start has returned, so both ends are awaited before the
        // first frame is sent.
        if (t == Transport::Tcp) {
            EXPECT_TRUE(eventually([&] { return port->TestPort() == 0; }));
            EXPECT_TRUE(emu.waitConnected(milliseconds(3000)));
        }
        // The link is up once the register has answered a start-up; only then
        // does the emulator know its host on a pseudo-terminal too.
        EXPECT_TRUE(broadcast->StartUp(100, 100, 0, 512, 1000));
    }
    // The core is shut down while the emulator still runs, so the host side doesn't see its peer
    // vanish first.
    ~Rig()
    {
        core->deinit();
        emu.stop();
    }

    // Creates and registers a pipe. The core takes one pipe per TYPE, so a second call for the
    // same P fails its check unless the first pipe has been unregistered.
    template <class P>
    std::shared_ptr<P> pipe()
    {
        auto p = P::create(core);
        EXPECT_TRUE(core->pipe_reg(p));
        return p;
    }

    // Declared first and so destroyed last, after the host objects that talk to it.
    vcomemu::VcomEmulator emu;
    std::shared_ptr<PortExch_Sync> port;
    // The same object as port, kept with its concrete type for connections(). It stays null on a
    // pseudo-terminal.
    std::shared_ptr<PortExchTCP_Sync> tcp;
    std::shared_ptr<PortRW_FIFO> fifo;
    std::shared_ptr<VcomCore> core;
    std::shared_ptr<VcomPipeBroadcast> broadcast;
};

class VcomLinkEmu : public ::testing::TestWithParam<Transport> {};

std::string transport_name(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Tcp ? "Tcp" : "Pty";
}

}  // namespace

TEST_P(VcomLinkEmu, StartUpAndVersion)
{
    Rig rig(GetParam());
    // The Rig has already sent one STARTUP; clearing the journal makes the count of 1 below refer
    // to the next one.
    rig.emu.journal().clear();
    EXPECT_TRUE(rig.broadcast->StartUp(100, 100, 0, 512, 1000));
    auto common = rig.pipe<VcomPipeCommon>();
    PrAnswGetEcrVer_T ver;
    ASSERT_EQ(common->GetEcrVer(ver), 0);
    EXPECT_EQ(ver.ecrmodelnamestr(), "245K");
    EXPECT_EQ(ver.err().code(), 0);
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::Startup, 0), 1u);
}

TEST_P(VcomLinkEmu, TransfersBothWays)
{
    Rig rig(GetParam());
    auto cfg = rig.pipe<VcomPipeCfg>();
    // One full block, one byte more, two full blocks, and a longer transfer with a partial last
    // block.
    for (std::size_t n : {490u, 491u, 980u, 5000u}) {
        const Bytes image = pattern(n, static_cast<unsigned>(n));
        ASSERT_EQ(cfg->WriteConfig(as_chunk(image)), 0) << n;
        // Compares what the emulator put together from the blocks, so a lost, doubled or misplaced
        // block fails here even if the host reported success.
        EXPECT_EQ(rig.emu.store(VcomPipeCfg::kConfig), image) << n;

        const Bytes goods = pattern(n, 3);
        // Another seed than the image just written, so reading back the configuration by mistake
        // can't pass.
        rig.emu.setStore(VcomPipeCfg::kGoods, goods);
        ByteChunk got;
        ASSERT_EQ(cfg->ReadGoods(got), 0) << n;
        EXPECT_EQ(as_bytes(got), goods) << n;
    }
    // Nothing to carry: the host sends nothing, the register has no data.
    EXPECT_EQ(cfg->WriteConfig(ByteChunk{}), VcomPipe::kTimeout);
    rig.emu.setStore(VcomPipeCfg::kSales, {});
    ByteChunk none;
    // The register's own status 7, no data, is handed through as the result, unlike the host's
    // time-out above.
    EXPECT_EQ(cfg->ReadSales(none), 7);
    rig.core->pipe_unreg(cfg);
}

TEST_P(VcomLinkEmu, EmptyTransferTimesOut)
{
    Rig rig(GetParam(), VcomTimeScale(1, 200));
    auto cfg = rig.pipe<VcomPipeCfg>();
    rig.emu.journal().clear();
    // An allocated chunk of length 0 sends no frame, so no acknowledgement can come and the call
    // ends by time-out. The journal confirms that no CMD_END was sent either.
    EXPECT_EQ(cfg->WriteGoods(ByteChunk::allocate(0)), VcomPipe::kTimeout);
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::CmdEnd), 0u);
    rig.core->pipe_unreg(cfg);
}

TEST_P(VcomLinkEmu, ProgressOfAnOutgoingTransfer)
{
    Rig rig(GetParam());
    vcomemu::Timing slow;
    // Far longer than the 2 ms polling interval below, so no step of the progress is missed.
    slow.ackDelay = milliseconds(60);
    rig.emu.setTiming(slow);
    auto cfg = rig.pipe<VcomPipeCfg>();
    // The first end of transfer is answered "repeat": the last quarter stays
    // in flight for the retry pause, long enough to be seen.
    rig.emu.injectStatus(10, 6, 1, vcomemu::Trigger::TransferEnd);
    // The writer sets result before done, and result is read only after the join.
    std::atomic<bool> done{false};
    int result = -100;
    std::thread writer([&] {
        result = cfg->WriteConfig(as_chunk(pattern(1200)));
        done = true;
    });
    std::vector<int> seen;
    while (!done) {
        std::uint8_t percent = 0;
        rig.core->async_progress(10, percent);
        // 0 is skipped because async_progress leaves the variable untouched before the first
        // acknowledgement and when nothing is queued. Equal neighbours are merged.
        if (percent != 0 && (seen.empty() || seen.back() != percent))
            seen.push_back(percent);
        std::this_thread::sleep_for(milliseconds(2));
    }
    writer.join();
    EXPECT_EQ(result, 0);
    // Asserted first, because the next check takes an iterator three places in.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 3), (std::vector<int>{25, 50, 75}));
    // 1200 bytes are three blocks and CMD_END, so these are the only values possible. What comes
    // after the first three, during the repeat, is not checked for order.
    for (int p : seen)
        EXPECT_TRUE(p == 25 || p == 50 || p == 75) << p;
    rig.core->pipe_unreg(cfg);
}

TEST_P(VcomLinkEmu, BusyStatusesAreRetriedThenReported)
{
    Rig rig(GetParam(), VcomTimeScale(1, 10));
    auto cfg = rig.pipe<VcomPipeCfg>();
    // Three end frames are answered with status 6 and the fourth is accepted, which gives four
    // CMD_END frames and a result of 0.
    rig.emu.injectStatus(10, 6, 3, vcomemu::Trigger::TransferEnd);
    EXPECT_EQ(cfg->WriteConfig(as_chunk(pattern(600))), 0);
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::CmdEnd, 10), 4u);

    // More busy answers than the host has patience for: it sends the read request ten times and
    // then reports kBusy.
    rig.emu.injectStatus(10, 2, 100, vcomemu::Trigger::Read);
    rig.emu.journal().clear();
    ByteChunk out;
    EXPECT_EQ(cfg->ReadConfig(out), VcomPipe::kBusy);
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::CmdRead, 10), 10u);
    rig.core->pipe_unreg(cfg);
}

TEST_P(VcomLinkEmu, RegisterRequestsAreAnswered)
{
    Rig rig(GetParam());
    rig.emu.sendReqStatus(30);  // no pipe of TYPE 30 on the host
    rig.emu.sendReqStatus(0);
    // Both answers are awaited before the journal is read; frames arrive on other threads, so an
    // immediate look could find one or none.
    ASSERT_TRUE(rig.emu.journal().waitFor(Direction::Received, VcomId::Status, std::nullopt, 2, milliseconds(3000)));
    auto st = rig.emu.journal().frames(Direction::Received, VcomId::Status);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].pipe, 30);
    EXPECT_EQ(st[0].result, 1);
    // Pipe 0 is the broadcast pipe that the Rig registered, hence result 0, while TYPE 30 has no
    // pipe and gets 1.
    EXPECT_EQ(st[1].pipe, 0);
    EXPECT_EQ(st[1].result, 0);

    // A read request on a host pipe that has data ready for the register.
    auto common = rig.pipe<VcomPipeCommon>();
    std::mutex m;
    Bytes received;
    // The handler and the polling below share received, so both take the mutex.
    rig.emu.functions(1)->onTransferOf(9, [&](vcomemu::RegisterLink&, const Bytes& b) {
        std::lock_guard<std::mutex> lock(m);
        received = b;
        return std::optional<std::uint8_t>{};
    });
    rig.emu.sendRead(1, 9);  // nothing ready: status 7
    ASSERT_TRUE(rig.emu.journal().waitFor(Direction::Received, VcomId::Status, 1, 1, milliseconds(3000)));
    EXPECT_EQ(rig.emu.journal().frames(Direction::Received, VcomId::Status, 1)[0].result, 7);
    // The flag is false: the data is ready, not still being prepared. 700 bytes travel as two
    // blocks, 490 and 210, so the answer to a read request is also cut up and acknowledged.
    common->push_action_result(as_chunk(pattern(700)), false);
    rig.emu.sendRead(1, 9);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return received == pattern(700);
    }));
    rig.core->pipe_unreg(common);
}

TEST_P(VcomLinkEmu, FirmwareThroughCommand1ThenCommand2)
{
    Rig rig(GetParam());
    auto fw = rig.pipe<VcomPipeFirmware>();
    const Bytes image = pattern(3000, 9);
    // The image goes out twice, first with command 1 and then with command 2; the emulator records
    // the two separately.
    ASSERT_EQ(fw->SendCmd1(as_chunk(image)), 0);
    ASSERT_EQ(fw->SendCmd2(as_chunk(image)), 0);
    auto state = rig.emu.state();
    // The sizes are asserted before an element is used, and they show that neither image was
    // stored twice.
    ASSERT_EQ(state.firmwareCmd1.size(), 1u);
    ASSERT_EQ(state.firmwareCmd2.size(), 1u);
    EXPECT_EQ(state.firmwareCmd2[0], image);
    rig.core->pipe_unreg(fw);
}

// A register that freezes in the middle of a firmware image: the progress
// counts the blocks it acknowledged, so it stays where the acknowledgements
// stopped, and the stage ends in a time-out rather than a success.
TEST_P(VcomLinkEmu, FirmwareProgressStopsWhereTheAcknowledgementsStop)
{
    Rig rig(GetParam(), VcomTimeScale(1, 20));
    auto fw = rig.pipe<VcomPipeFirmware>();
    // Four blocks are acknowledged; after that the register goes on receiving but stays silent.
    rig.emu.freezeAfterAcks(4);
    std::atomic<bool> done{false};
    int result = 0;
    std::thread sender([&] {
        result = fw->SendCmd1(as_chunk(pattern(10 * 490, 3)));  // 10 blocks and the end: 11 frames
        done = true;
    });
    // The fifth block has reached the register and is never acknowledged.
    EXPECT_TRUE(rig.emu.journal().waitFor(Direction::Received, VcomId::CmdSend, 11, 5, milliseconds(3000)));
    // The division rounds down on the frames that are left: 7 * 100 / 11 is 63, so the progress is
    // 37. Computing 4 * 100 / 11 would give 36, so the form of the expression matters.
    const int stopped = 100 - 7 * 100 / 11;  // 4 of 11 frames acknowledged
    std::vector<int> seen;
    while (!done) {
        std::uint8_t percent = 0;
        rig.core->async_progress(11, percent);
        // Zero is recorded here, unlike in the test of the outgoing transfer: progress that falls
        // back while the host waits must show up. Sampling starts after the fifth block has
        // arrived, so the earlier steps are not seen.
        if (seen.empty() || seen.back() != percent)
            seen.push_back(percent);
        std::this_thread::sleep_for(milliseconds(2));
    }
    sender.join();
    EXPECT_EQ(seen, std::vector<int>{stopped});
    EXPECT_EQ(result, VcomPipe::kTimeout);
    // The unanswered block is not sent again, and no end frame follows it.
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::CmdSend, 11), 5u);
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::CmdEnd, 11), 0u);
    EXPECT_TRUE(rig.emu.state().firmwareCmd1.empty());
    rig.core->pipe_unreg(fw);
}

TEST_P(VcomLinkEmu, RegisterRestartIsSeenByAWaitingPipe)
{
    Rig rig(GetParam());
    auto cfg = rig.pipe<VcomPipeCfg>();
    const Bytes image = pattern(1500);
    rig.emu.setStore(VcomPipeCfg::kConfig, image);
    // The pipe is left waiting for an answer that won't come; the register's STARTUP must make it
    // repeat the request instead of running into its time-out.
    rig.emu.ignoreNext(1);  // the first read request gets no answer
    std::thread restart([&] {
        rig.emu.journal().waitFor(Direction::Received, VcomId::CmdRead, 10, 1, milliseconds(3000));
        // Gives the pipe time to be waiting when the STARTUP arrives.
        std::this_thread::sleep_for(milliseconds(50));
        rig.emu.sendStartup();
    });
    ByteChunk out;
    EXPECT_EQ(cfg->ReadConfig(out), 0);
    restart.join();
    EXPECT_EQ(as_bytes(out), image);
    // One request that was ignored and one that was repeated after the restart.
    EXPECT_EQ(rig.emu.journal().count(Direction::Received, VcomId::CmdRead, 10), 2u);
    // The host answers the register's STARTUP with status 0 on the broadcast pipe, once.
    auto st = rig.emu.journal().frames(Direction::Received, VcomId::Status, 0);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].result, 0);
    rig.core->pipe_unreg(cfg);
}

TEST_P(VcomLinkEmu, WritesAreSpacedByTenMilliseconds)
{
    Rig rig(GetParam());
    rig.emu.journal().clear();
    // Eleven requests give ten gaps. They are issued without a pause, so any spacing seen comes
    // from the link.
    for (int i = 0; i < 11; ++i)
        rig.core->push_req_status(1);
    ASSERT_TRUE(rig.emu.journal().waitFor(Direction::Received, VcomId::ReqStatus, 1, 11, milliseconds(5000)));
    // Journal entries carry the time of arrival, which the spacing check needs.
    auto entries = rig.emu.journal().select(vcomemu::Journal::match(Direction::Received, VcomId::ReqStatus));
    ASSERT_EQ(entries.size(), 11u);
    // Arrival stamps carry the emulator's own reading jitter on top of the
    // spacing, so the gaps are judged together: ten gaps of at least 10 ms,
    // less what one late first arrival can take away.
    EXPECT_GE(entries.back().at - entries.front().at, milliseconds(90));
}

TEST_P(VcomLinkEmu, NoiseBetweenFrames)
{
    Rig rig(GetParam());
    // The noise contains the start bytes 71 51 with no valid frame behind them, and it ends in a
    // lone 71 directly before a real frame. The framer has to give up the false start without
    // losing the frame that follows.
    rig.emu.setNoiseBetweenFrames(Bytes{0x71, 0x00, 0x51, 0x71, 0x51, 0xFF, 0xFF, 0x13, 0x71});
    auto cfg = rig.pipe<VcomPipeCfg>();
    const Bytes image = pattern(5000, 7);
    rig.emu.setStore(VcomPipeCfg::kGoods, image);
    ByteChunk out;
    ASSERT_EQ(cfg->ReadGoods(out), 0);
    EXPECT_EQ(as_bytes(out), image);
    // Writing is tried as well, since the acknowledgements that release each block arrive through
    // the same noise.
    EXPECT_EQ(cfg->WriteConfig(as_chunk(pattern(1000))), 0);
    rig.core->pipe_unreg(cfg);
}

TEST_P(VcomLinkEmu, NoThreadLeftAfterDeinit)
{
    // Counted before the Rig exists; the inner scope destroys the Rig before the count is compared
    // again.
    const std::size_t before = tvtest::threadCount();
    {
        Rig rig(GetParam());
        EXPECT_TRUE(rig.broadcast->StartUp(100, 100, 0, 512, 1000));
        // Shows that the link did start threads, without which the last check would prove nothing.
        EXPECT_GT(tvtest::threadCount(), before);
    }
    EXPECT_TRUE(wait_thread_count(before)) << tvtest::threadCount() << " threads, " << before << " before";
}

INSTANTIATE_TEST_SUITE_P(VcomEmu, VcomLinkEmu, ::testing::Values(Transport::Tcp, Transport::Pty), transport_name);

TEST(VcomLinkEmuPty, MasterClosingEndsTheReaderAndTestPortFails)
{
    Rig rig(Transport::Pty);
    EXPECT_TRUE(rig.broadcast->StartUp(100, 100, 0, 512, 1000));
    EXPECT_EQ(rig.port->TestPort(), 0);
    // running() is reached through the concrete port type.
    auto serial = std::dynamic_pointer_cast<PortExchRS_Sync>(rig.port);
    ASSERT_TRUE(serial);
    EXPECT_TRUE(serial->running());
    rig.emu.dropConnection();
    // Nobody calls stop here: the closed master alone must end the reader, and TestPort then
    // reports -1. A TCP port connects again instead.
    EXPECT_TRUE(eventually([&] { return !serial->running(); })) << "the reader thread ends by itself";
    EXPECT_EQ(rig.port->TestPort(), -1);
}

TEST(VcomLinkEmuTcp, ReconnectsAfterTheRegisterDropsTheConnection)
{
    Rig rig(Transport::Tcp);
    // The first connection has to be counted before it is dropped, so that a count of 2 means a
    // new one.
    ASSERT_TRUE(eventually([&] { return rig.tcp->connections() == 1; }));
    rig.emu.dropConnection();
    // Both conditions are needed, as the port must also be usable again. The version request then
    // works without another start-up.
    ASSERT_TRUE(eventually([&] { return rig.tcp->connections() == 2 && rig.port->TestPort() == 0; }));
    auto common = rig.pipe<VcomPipeCommon>();
    PrAnswGetEcrVer_T ver;
    EXPECT_EQ(common->GetEcrVer(ver), 0);
    rig.core->pipe_unreg(common);
}

TEST(VcomLinkEmuTcp, UnreachableRegisterIsRetriedSpacedOut)
{
    // Port 1 on loopback refuses at once. Attempts follow at 0, 50, 150 and
    // 350 ms (then 750, ...), not once a millisecond.
    auto port = PortExchTCP_Sync::create(1, "127.0.0.1");
    port->start();
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(port->TestPort(), -1);
    // Stopped before the attempts are read, so the count can't change between the two checks. Four
    // attempts fit the schedule; the range of 2 to 6 leaves room for a slow or busy machine.
    port->stop();
    EXPECT_GE(port->attempts(), 2u);
    EXPECT_LE(port->attempts(), 6u);
    EXPECT_FALSE(port->running());
    // A malformed address doesn't make create or start fail; it shows as TestPort returning -1,
    // and stop still works.
    auto bad = PortExchTCP_Sync::create(5000, "not an address");
    bad->start();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(bad->TestPort(), -1);
    bad->stop();
}

TEST(VcomLinkEmuPty, PortNamesThatAreNotSerialPortsAreRefused)
{
    // COM numbers count from 1 and ttyS devices from 0, so COM1 is ttyS0 and com256 is ttyS255.
    // Case doesn't matter. Numbers outside 1 to 256 and other names give an empty path, while a
    // /dev path is kept.
    EXPECT_EQ(PortExchRS_Sync::device_path("COM1"), "/dev/ttyS0");
    EXPECT_EQ(PortExchRS_Sync::device_path("com256"), "/dev/ttyS255");
    EXPECT_EQ(PortExchRS_Sync::device_path("COM0"), "");
    EXPECT_EQ(PortExchRS_Sync::device_path("COM257"), "");
    EXPECT_EQ(PortExchRS_Sync::device_path("USB1"), "");
    EXPECT_EQ(PortExchRS_Sync::device_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
    // create throws instead of returning a port that can't work, for an absolute path as well as
    // for a relative one.
    EXPECT_THROW(PortExchRS_Sync::create("/etc/passwd", 115200), std::system_error);
    EXPECT_THROW(PortExchRS_Sync::create("../ttyS0", 115200), std::system_error);
}

TEST(VcomLinkEmuTcp, PeerThatStopsReadingCostsTheConnectionNotTheThread)
{
    // A listener that never accepts and never reads: the kernel completes the
    // connections, and the receive buffers fill up.
    const int srv = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(srv, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so the system picks a free port; getsockname reads it back for the
    // client.
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing is accepted, so the backlog must have room for the first connection and for those
    // that follow it.
    ASSERT_EQ(::listen(srv, 16), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    auto port = PortExchTCP_Sync::create(ntohs(addr.sin_port), "127.0.0.1", VcomTimeScale(1, 10));
    port->start();
    ASSERT_TRUE(eventually([&] { return port->TestPort() == 0; }));
    // 64 MiB, so the write stalls part of the way through.
    port->WriteFunc(ByteChunk::allocate(64u << 20));  // more than any socket buffer takes
    EXPECT_TRUE(eventually([&] { return port->connections() >= 2; }, milliseconds(5000)))
        << "the stalled write was given up and the port connected again";
    // stop joins the work of a port that has just been stuck in a write; it must return and leave
    // nothing running.
    port->stop();
    EXPECT_FALSE(port->running());
    ::close(srv);
}

namespace {

// The recorder is a plain function and can't capture test variables, so its results and their
// mutex live at namespace scope.
std::mutex modemMutex;
std::vector<unsigned> modemCalls;

void recordModemCall(int, unsigned lines)
{
    std::lock_guard<std::mutex> lock(modemMutex);
    modemCalls.push_back(lines);
}

}  // namespace

// Linux raises DTR and RTS when a device opens; the register must see both
// line controls disabled. A pseudo-terminal has no modem lines, so the call
// itself is what is looked at.
TEST(VcomLinkEmuPty, SerialPortLowersDtrAndRtsWhenItOpens)
{
    vcomemu::VcomEmulator emu;
    ASSERT_TRUE(emu.startPty());
    // The previous call is kept and put back right after create, so other tests get the real one.
    // start isn't called: opening the device in create is enough to lower the lines.
    const auto system = platform::setModemLineCall(&recordModemCall);
    auto port = PortExchRS_Sync::create(emu.devicePath(), 115200);
    platform::setModemLineCall(system);
    {
        std::lock_guard<std::mutex> lock(modemMutex);
        // One call with both bits set, so the two lines are lowered together.
        EXPECT_EQ(modemCalls, std::vector<unsigned>{platform::kModemDtr | platform::kModemRts});
    }
    // The port lets go of the device before the emulator closes its side.
    port.reset();
    emu.stop();
}
