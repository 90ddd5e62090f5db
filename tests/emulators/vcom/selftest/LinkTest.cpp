// The emulator's register side of the link, driven by a raw host over loopback
// TCP and over a pseudo-terminal.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/emulators/vcom/selftest/RawHost.h"
#include "tests/support/ThreadCount.h"

namespace vcomemu {
namespace {

using test::pattern;
using test::RawHost;
using tvtest::threadCount;
using namespace std::chrono_literals;

// Drives a running VcomEmulator from a RawHost that sends hand-made frames, and checks the
// replies, the stores, the counters and the journal. Most tests run twice, over TCP and over a
// pseudo-terminal, through a fixture that starts the emulator first and then connects the host. A
// transfer in either direction is a row of blocks of at most 490 bytes, each acknowledged by
// position, then an end frame with total size and CRC, answered by AckEnd or a Status. Silence is
// checked by waiting a short time for a frame that must not come. Faults and timings are set on
// the emulator before the exchange they are to affect.
enum class Wire { Tcp, Pty };

// gtest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages.
void PrintTo(Wire w, std::ostream* os) { *os << (w == Wire::Tcp ? "tcp" : "pty"); }

// One emulator and one raw host joined over the chosen wire.
class VcomEmuLink : public ::testing::TestWithParam<Wire> {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use host without
    // checking it.
    void SetUp() override {
        if (GetParam() == Wire::Tcp) {
            ASSERT_TRUE(emu.startTcp());
            host = RawHost::tcp(emu.tcpPort());
        } else {
            ASSERT_TRUE(emu.startPty());
            host = RawHost::pty(emu.devicePath());
        }
        ASSERT_TRUE(host);
        // Several tests let the register speak first, so the emulator must have noticed the
        // connection before the body starts.
        ASSERT_TRUE(emu.waitConnected(5s));
    }

    // Declared before host, so the host is destroyed first and the emulator outlives it.
    VcomEmulator emu;
    std::unique_ptr<RawHost> host;
};

// The suffix is built from the parameter, so a failure names the wire it happened on.
INSTANTIATE_TEST_SUITE_P(Wires, VcomEmuLink, ::testing::Values(Wire::Tcp, Wire::Pty),
                         [](const auto& info) { return info.param == Wire::Tcp ? "Tcp" : "Pty"; });

// ---- start-up and status requests ------------------------------------------------

TEST_P(VcomEmuLink, HostStartupIsAnsweredReady) {
    host->send(Frame::startup(pipe::kBroadcast));
    auto f = host->expect(VcomId::Status, pipe::kBroadcast);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, 0);
    EXPECT_EQ(emu.state().hostStartups, 1u);
}

// The register answers for both kinds of pipe: result 0 for one it has, 1 for one it has not. The
// request is not dropped, since both types are known ones.
TEST_P(VcomEmuLink, ReqStatusTellsWhichPipesTheRegisterHas) {
    struct Case {
        std::uint16_t pipe;
        std::uint8_t result;
    };
    for (Case c : {Case{pipe::kFileCfg, 0}, Case{pipe::kCommon, 0}, Case{pipe::kOfdSrv, 1}, Case{pipe::kFiskReg, 1}}) {
        host->send(Frame::reqStatus(c.pipe));
        auto f = host->expect(VcomId::Status, c.pipe);
        ASSERT_TRUE(f) << c.pipe;
        EXPECT_EQ(f->result, c.result) << c.pipe;
    }
}

// Type 2 is not among the known pipe types. The frame gets no reply, and the journal note is the
// only trace that it arrived.
TEST_P(VcomEmuLink, FramesOfUnknownTypesAreDropped) {
    host->send(Frame::reqStatus(2));
    EXPECT_FALSE(host->next(150ms));
    EXPECT_EQ(emu.journal().count([](const JournalEntry& e) { return e.note == "unknown pipe"; }), 1u);
}

// ---- host -> register ----------------------------------------------------------

TEST_P(VcomEmuLink, ConfigurationWrittenInBlocksIsStored) {
    // The lengths sit on both sides of the block limit: 490 fits in one block, 491 needs two, and
    // 5000 needs eleven.
    for (std::size_t n : {1u, 490u, 491u, 980u, 5000u}) {
        const Bytes image = pattern(n, static_cast<std::uint8_t>(n));
        // Sends all blocks and the end frame, and gives back the register's closing frame, which
        // is an AckEnd or a Status.
        auto last = host->sendTransfer(pipe::kFileCfg, cmd::kConfig, image);
        ASSERT_TRUE(last) << n;
        EXPECT_TRUE(last->is(VcomId::AckEnd)) << n;
        EXPECT_EQ(last->cmd, cmd::kConfig);
        EXPECT_EQ(emu.store(cmd::kConfig), image) << n;
        // One ACK per block, each with the block's command and position.
        const auto acks = emu.journal().frames(Direction::Sent, VcomId::Ack, pipe::kFileCfg);
        // Rounds up: for 491 bytes, (491 + 489) / 490 = 2.
        ASSERT_EQ(acks.size(), (n + 489) / 490) << n;
        for (std::size_t i = 0; i < acks.size(); ++i) {
            EXPECT_EQ(acks[i].position, i * 490);
            EXPECT_EQ(acks[i].cmd, cmd::kConfig);
        }
        // Without this the acknowledgements of the previous length would be counted again in the
        // next round.
        emu.journal().clear();
    }
}

// Both blocks, of 490 and 110 bytes, are acknowledged as usual, because the joined CRC can only be
// judged at the end frame. The refusal leaves the store empty.
TEST_P(VcomEmuLink, TransferWithWrongCrcIsRefusedWithRepeat) {
    const Bytes image = pattern(600);
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 0, Bytes(image.begin(), image.begin() + 490)));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 490, Bytes(image.begin() + 490, image.end())));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    // The size is right and one bit of the CRC is wrong, so the CRC alone causes the refusal.
    host->send(Frame::blockEnd(pipe::kFileCfg, cmd::kConfig, 600, crc32(image) ^ 1));
    auto f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, status::kRepeat);
    EXPECT_TRUE(emu.store(cmd::kConfig).empty());
    EXPECT_EQ(emu.counters().badTransfers, 1u);
}

TEST_P(VcomEmuLink, TransferWithWrongSizeOrAGapIsRefused) {
    const Bytes image = pattern(980);
    // Size field disagrees.
    host->send(Frame::block(pipe::kFileCfg, cmd::kGoods, 0, Bytes(image.begin(), image.begin() + 490)));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    const Bytes first(image.begin(), image.begin() + 490);
    // The CRC matches the 490 bytes sent; only the size, one too high, is wrong.
    host->send(Frame::blockEnd(pipe::kFileCfg, cmd::kGoods, 491, crc32(first)));
    auto f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, status::kRepeat);
    // Second block missing: the joined bytes have a gap.
    host->send(Frame::block(pipe::kFileCfg, cmd::kGoods, 490, Bytes(image.begin() + 490, image.end())));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    // Size and CRC both agree with the one block that was sent, so the only thing left to refuse
    // is that nothing covers positions 0 to 489.
    host->send(Frame::blockEnd(pipe::kFileCfg, cmd::kGoods, 490, crc32(Bytes(image.begin() + 490, image.end()))));
    f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, status::kRepeat);
    EXPECT_EQ(emu.counters().badTransfers, 2u);
}

// The stale transfer has delivered 980 bytes but no end frame. The 700-byte image that follows
// must not be joined with what is left of it, or the size and CRC would disagree.
TEST_P(VcomEmuLink, ABlockAtPositionZeroStartsTheTransferOver) {
    const Bytes stale = pattern(980, 9), image = pattern(700, 3);
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 0, Bytes(stale.begin(), stale.begin() + 490)));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 490, Bytes(stale.begin() + 490, stale.end())));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    auto last = host->sendTransfer(pipe::kFileCfg, cmd::kConfig, image);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->is(VcomId::AckEnd));
    EXPECT_EQ(emu.store(cmd::kConfig), image);
}

TEST_P(VcomEmuLink, BlockForATypeWithoutPipeIsRefusedWithoutAck) {
    host->send(Frame::block(pipe::kFiskReg, 1, 0, Bytes(10, 1)));
    // Takes the next frame whatever it is, so an acknowledgement sent ahead of the refusal would
    // fail the test.
    auto f = host->next();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->is(VcomId::Status));
    EXPECT_EQ(f->pipe, pipe::kFiskReg);
    EXPECT_EQ(f->result, status::kNoRegister);
    EXPECT_EQ(emu.journal().count(Direction::Sent, VcomId::Ack), 0u);
}

// The same image goes through command one and then command two. After that, command two with
// different bytes is refused with kAborted, and this refusal comes at the end of the transfer, as
// the closing frame.
TEST_P(VcomEmuLink, FirmwareGoesThroughCommandOneThenTwo) {
    const Bytes image = pattern(1500, 7);
    auto a = host->sendTransfer(pipe::kFirmware, cmd::kFirmware1, image);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->is(VcomId::AckEnd));
    auto b = host->sendTransfer(pipe::kFirmware, cmd::kFirmware2, image);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->is(VcomId::AckEnd));
    // A copy of the state taken after both replies, so the checks below look at one moment.
    const auto st = emu.state();
    ASSERT_EQ(st.firmwareCmd1.size(), 1u);
    ASSERT_EQ(st.firmwareCmd2.size(), 1u);
    EXPECT_EQ(st.firmwareCmd2[0], image);
    // A second pass with another image is refused.
    auto c = host->sendTransfer(pipe::kFirmware, cmd::kFirmware2, pattern(100));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is(VcomId::Status));
    EXPECT_EQ(c->result, status::kAborted);
}

// ---- register -> host ----------------------------------------------------------

TEST_P(VcomEmuLink, StoresAreReadInBlocksOfAtMost490) {
    for (std::size_t n : {1u, 490u, 491u, 980u, 5000u}) {
        // The seed differs from that of the write test and changes with each length, so data left
        // from an earlier round would not match.
        const Bytes image = pattern(n, static_cast<std::uint8_t>(n + 1));
        emu.setStore(cmd::kGoods, image);
        std::vector<Frame> blocks;
        // The fourth argument collects the frames as received, with the end frame last.
        auto got = host->read(pipe::kFileCfg, cmd::kGoods, nullptr, &blocks);
        ASSERT_TRUE(got) << n;
        EXPECT_EQ(*got, image);
        // The extra one is the end frame: 491 bytes give two blocks and three entries.
        ASSERT_EQ(blocks.size(), (n + 489) / 490 + 1);
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].position, i * 490);
            EXPECT_LE(blocks[i].payload.size(), 490u);
            EXPECT_EQ(blocks[i].cmd, cmd::kGoods);
        }
        // The end frame states the size of the whole image and not that of the last block.
        EXPECT_EQ(blocks.back().size, n);
        // The host has its data before the register has necessarily handled the final
        // acknowledgement. Waiting here starts the next round with no transfer open.
        EXPECT_TRUE(emu.waitIdle(5s));
    }
}

// Nothing has written this store, so the read is answered with a Status in place of a first block.
// The read then returns nothing and hands that frame over through refusal.
TEST_P(VcomEmuLink, ReadOfAnEmptyStoreIsAnsweredNoData) {
    std::optional<Frame> refusal;
    EXPECT_FALSE(host->read(pipe::kFileCfg, cmd::kSales, &refusal));
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->is(VcomId::Status));
    EXPECT_EQ(refusal->result, status::kNoData);
}

// What a host transfer stores under a command is what a later read of the same command returns.
TEST_P(VcomEmuLink, DateTimeStoreIsWrittenAndReadBack) {
    const Bytes image = pattern(40, 5);
    auto last = host->sendTransfer(pipe::kFileCfg, cmd::kDateTime, image);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->is(VcomId::AckEnd));
    auto got = host->read(pipe::kFileCfg, cmd::kDateTime);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, image);
}

TEST_P(VcomEmuLink, VersionAnswerComesOnTheCommonPipe) {
    VersionInfo v;
    v.fwBuild = 777;
    emu.setVersion(v);
    auto got = host->read(pipe::kCommon, cmd::kGetEcrVer);
    ASSERT_TRUE(got);
    // Compares with the emulator's own encoder, so this shows that the set version is sent
    // unchanged; whether the encoding itself is right is checked against protoc in the codec
    // tests.
    EXPECT_EQ(*got, encodeVersionAnswer(v));
}

TEST_P(VcomEmuLink, ReadOfACommandTheCommonPipeDoesNotKnowIsNoData) {
    std::optional<Frame> refusal;
    EXPECT_FALSE(host->read(pipe::kCommon, 9, &refusal));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->result, status::kNoData);
}

// Both transfers are queued before the host acknowledges anything. The first takes two blocks, and
// the second must not mix its block in between.
TEST_P(VcomEmuLink, QueuedTransfersGoOutOneAfterAnother) {
    emu.queueTransfer(pipe::kFr2Answ, 5, pattern(600, 1));
    emu.queueTransfer(pipe::kFr2Answ, 6, pattern(100, 2));
    auto a = host->receiveTransfer(pipe::kFr2Answ);
    auto b = host->receiveTransfer(pipe::kFr2Answ);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, pattern(600, 1));
    EXPECT_EQ(*b, pattern(100, 2));
    EXPECT_TRUE(emu.waitIdle(5s));
}

TEST_P(VcomEmuLink, NextBlockWaitsForTheHostsAck) {
    emu.queueTransfer(pipe::kFr3Answ, 3, pattern(1000));
    auto first = host->expect(VcomId::CmdSend, pipe::kFr3Answ);
    ASSERT_TRUE(first);
    EXPECT_FALSE(host->next(150ms));  // nothing more until the ACK
    // The acknowledgement names the position of the block it confirms, here 0, and not the
    // position expected next.
    host->send(Frame::ack(pipe::kFr3Answ, 3, 0));
    auto second = host->expect(VcomId::CmdSend, pipe::kFr3Answ);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->position, 490u);
}

// 490 is the position of the block still to come. The register counts such an acknowledgement,
// keeps waiting, and goes on when the right one arrives.
TEST_P(VcomEmuLink, AckWithTheWrongPositionDoesNotAdvance) {
    emu.queueTransfer(pipe::kFr3Answ, 3, pattern(1000));
    ASSERT_TRUE(host->expect(VcomId::CmdSend, pipe::kFr3Answ));
    host->send(Frame::ack(pipe::kFr3Answ, 3, 490));
    EXPECT_FALSE(host->next(150ms));
    EXPECT_EQ(emu.counters().unexpectedAcks, 1u);
    host->send(Frame::ack(pipe::kFr3Answ, 3, 0));
    EXPECT_TRUE(host->expect(VcomId::CmdSend, pipe::kFr3Answ));
}

TEST_P(VcomEmuLink, HostWithoutThePipeMakesTheRegisterGiveUp) {
    emu.queueTransfer(pipe::kFr2Answ, 1, pattern(700));
    ASSERT_TRUE(host->expect(VcomId::CmdSend, pipe::kFr2Answ));
    // Sent where an acknowledgement was due. The register drops the rest of the 700 bytes, and so
    // becomes idle with one transfer counted as abandoned.
    host->send(Frame::statusOf(pipe::kFr2Answ, status::kNoRegister));
    EXPECT_TRUE(emu.waitIdle(5s));
    EXPECT_EQ(emu.counters().abandonedTransfers, 1u);
}

// ---- message-layer shape: a request on one TYPE answered on another -------------

TEST_P(VcomEmuLink, HandlerAnswerFollowsTheAckEnd) {
    // The handler gets the complete joined request and starts a transfer on another pipe through
    // the link.
    emu.functions(pipe::kFr3Cmd)->onTransferOf(105, [](RegisterLink& link, const Bytes& req) {
        Bytes answer = req;
        answer.push_back(0xEE);
        link.sendTransfer(pipe::kFr3Answ, 105, answer);
        // An empty result adds no status of its own, so the request is closed with AckEnd. The
        // answer queued above reaches the host after that.
        return std::optional<std::uint8_t>{};
    });
    const Bytes req = pattern(30);
    auto end = host->sendTransfer(pipe::kFr3Cmd, 105, req);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->is(VcomId::AckEnd));
    auto answer = host->receiveTransfer(pipe::kFr3Answ);
    ASSERT_TRUE(answer);
    Bytes expected = req;
    expected.push_back(0xEE);
    EXPECT_EQ(*answer, expected);
}

TEST_P(VcomEmuLink, RegisterAsksTheHostForData) {
    // Only sends the request; the data comes back later as an ordinary host transfer on the same
    // pipe.
    emu.sendRead(pipe::kOfdSrv, 1);
    auto f = host->expect(VcomId::CmdRead, pipe::kOfdSrv);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->cmd, 1);
    // The host's transfer in answer reaches the pipe's handler, which runs
    // on the emulator's thread: the bytes come over through a promise.
    std::promise<Bytes> seen;
    // Installed before the host sends its data, so the handler is in place when the transfer ends.
    // It holds seen by reference, and a promise takes one value only, so this test must send a
    // single transfer for command 1.
    emu.functions(pipe::kOfdSrv)->onTransferOf(1, [&seen](RegisterLink&, const Bytes& b) {
        seen.set_value(b);
        return std::optional<std::uint8_t>{};
    });
    auto end = host->sendTransfer(pipe::kOfdSrv, 1, pattern(50));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->is(VcomId::AckEnd));
    auto seenBytes = seen.get_future();
    // The bounded wait turns a handler that is never called into a failure instead of a hang.
    ASSERT_EQ(seenBytes.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(seenBytes.get(), pattern(50));
}

// ---- register restart -------------------------------------------------------------

TEST_P(VcomEmuLink, RegisterRestartSendsStartupAndDropsItsTransfers) {
    // 1000 bytes need three blocks, so the restart falls in the middle of the transfer, while the
    // first block is unacknowledged.
    emu.queueTransfer(pipe::kFr2Answ, 1, pattern(1000));
    ASSERT_TRUE(host->expect(VcomId::CmdSend, pipe::kFr2Answ));
    emu.sendStartup();
    auto f = host->expect(VcomId::Startup, pipe::kBroadcast);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->version, 100);
    EXPECT_EQ(f->verApl, 100);
    EXPECT_EQ(f->pktSize, 512);
    EXPECT_EQ(f->timeOut, 1000u);
    // Idle without any acknowledgement from the host, which shows that the open transfer was
    // dropped with the restart.
    EXPECT_TRUE(emu.waitIdle(5s));
    host->send(Frame::statusOf(pipe::kBroadcast, 0));
    EXPECT_TRUE(emu.journal().waitFor(Direction::Received, VcomId::Status, pipe::kBroadcast, 1, 5s));
    // An ACK for the dropped transfer advances nothing.
    host->send(Frame::ack(pipe::kFr2Answ, 1, 0));
    EXPECT_FALSE(host->next(150ms));
}

// ---- fault switches ------------------------------------------------------------------

TEST_P(VcomEmuLink, InjectedStatusReplacesAckEndKTimes) {
    // Two uses, bound to the end of a transfer: the blocks are still acknowledged, and only the
    // closing frame is replaced. A refused image is not stored, so the store fills on the third
    // attempt.
    emu.injectStatus(pipe::kFileCfg, status::kRepeat, 2, Trigger::TransferEnd);
    const Bytes image = pattern(500);
    for (int i = 0; i < 2; ++i) {
        auto f = host->sendTransfer(pipe::kFileCfg, cmd::kConfig, image);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->is(VcomId::Status));
        EXPECT_EQ(f->result, status::kRepeat);
        EXPECT_TRUE(emu.store(cmd::kConfig).empty());
    }
    auto f = host->sendTransfer(pipe::kFileCfg, cmd::kConfig, image);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->is(VcomId::AckEnd));
    EXPECT_EQ(emu.store(cmd::kConfig), image);
}

TEST_P(VcomEmuLink, EveryInjectableResultAnswersARead) {
    emu.setStore(cmd::kConfig, pattern(20));
    for (std::uint8_t r = 1; r <= 7; ++r) {
        // Each injection is good for one answer. The plain read after the loop succeeds only
        // because all seven were used up.
        emu.injectStatus(pipe::kFileCfg, r, 1, Trigger::Read);
        std::optional<Frame> refusal;
        EXPECT_FALSE(host->read(pipe::kFileCfg, cmd::kConfig, &refusal));
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->result, r);
    }
    EXPECT_TRUE(host->read(pipe::kFileCfg, cmd::kConfig));
}

TEST_P(VcomEmuLink, InjectedStatusAnswersStartupAndReqStatus) {
    // An injection is tied to a pipe and a trigger, so these two wait side by side without
    // disturbing each other.
    emu.injectStatus(pipe::kBroadcast, status::kAborted, 1, Trigger::Startup);
    emu.injectStatus(pipe::kFileCfg, status::kNoReady, 1, Trigger::ReqStatus);
    host->send(Frame::startup(pipe::kBroadcast));
    auto a = host->expect(VcomId::Status, pipe::kBroadcast);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result, status::kAborted);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    auto b = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->result, status::kNoReady);
    // The injected answer was spent on the first startup, so this one gets the normal 0.
    host->send(Frame::startup(pipe::kBroadcast));
    a = host->expect(VcomId::Status, pipe::kBroadcast);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result, 0);
}

// 1200 bytes are cut into blocks at 0, 490 and 980. Leaving out block index 1 lets the host see
// positions 0 and 980 and then the end frame, three entries in all.
TEST_P(VcomEmuLink, DroppedBlockSpoilsTheJoinedCrc) {
    const Bytes image = pattern(1200);
    emu.setStore(cmd::kConfig, image);
    emu.injectBlockFault(BlockFault::Drop, 1, pipe::kFileCfg);
    std::vector<Frame> blocks;
    EXPECT_FALSE(host->read(pipe::kFileCfg, cmd::kConfig, nullptr, &blocks));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].position, 0u);
    EXPECT_EQ(blocks[1].position, 980u);
    EXPECT_TRUE(blocks[2].is(VcomId::CmdEnd));
    // The end frame still describes the full image, which is how the host can tell that a block is
    // missing.
    EXPECT_EQ(blocks[2].size, 1200u);
    EXPECT_EQ(blocks[2].crc, crc32(image));
    // The fault is used up: the next read is whole.
    auto again = host->read(pipe::kFileCfg, cmd::kConfig);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, image);
}

// Blocks carry their position, so the host can join them in any order and lay a repeated one over
// itself. Three blocks and an end frame make 4 entries, or 5 with the duplicate; the swap puts
// position 490 ahead of 0.
TEST_P(VcomEmuLink, DuplicateAndSwappedBlocksStillJoin) {
    const Bytes image = pattern(1200);
    emu.setStore(cmd::kConfig, image);
    for (BlockFault fault : {BlockFault::Duplicate, BlockFault::Swap}) {
        emu.injectBlockFault(fault, 0);
        std::vector<Frame> blocks;
        auto got = host->read(pipe::kFileCfg, cmd::kConfig, nullptr, &blocks);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, image);
        ASSERT_EQ(blocks.size(), fault == BlockFault::Duplicate ? 5u : 4u);
        if (fault == BlockFault::Duplicate) {
            EXPECT_EQ(blocks[0].position, 0u);
            EXPECT_EQ(blocks[1].position, 0u);
        } else {
            EXPECT_EQ(blocks[0].position, 490u);
            EXPECT_EQ(blocks[1].position, 0u);
        }
    }
}

// The host's cutter reports the damaged Status as noise with badCrc set, so next finds no frame.
// The corruption covers one Status, and the second request is answered normally.
TEST_P(VcomEmuLink, CorruptedTrailerNeverReachesTheHostAsAFrame) {
    emu.corruptCrc(1, VcomId::Status);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    EXPECT_FALSE(host->next(200ms));
    host->send(Frame::reqStatus(pipe::kFileCfg));
    auto f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    bool sawBad = false;
    for (const auto& p : host->noise()) sawBad = sawBad || p.badCrc;
    EXPECT_TRUE(sawBad);
    EXPECT_EQ(emu.journal().count([](const JournalEntry& e) { return e.note == "bad-crc"; }), 1u);
}

TEST_P(VcomEmuLink, SilentRegisterAnswersNothing) {
    emu.setSilent(true);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    EXPECT_FALSE(host->next(200ms));
    // Silence stops the answers, not the reading: the request is still received and journalled.
    EXPECT_EQ(emu.journal().count(Direction::Received, VcomId::ReqStatus), 1u);
    emu.setSilent(false);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    EXPECT_TRUE(host->expect(VcomId::Status, pipe::kFileCfg));
}

TEST_P(VcomEmuLink, IgnoredFramesAreOnlyJournalled) {
    // Counts received frames, so the first request is swallowed and an identical second one is
    // answered.
    emu.ignoreNext(1);
    host->send(Frame::reqStatus(pipe::kCommon));
    EXPECT_FALSE(host->next(150ms));
    host->send(Frame::reqStatus(pipe::kCommon));
    EXPECT_TRUE(host->expect(VcomId::Status, pipe::kCommon));
}

TEST_P(VcomEmuLink, NoiseBetweenFramesReachesTheHostAndDoesNotHideFrames) {
    // Holds a magic pair followed by FF bytes, which looks like the start of a frame, so the host
    // must find the real one again and not just skip leading junk.
    const Bytes noise{0x00, 0x71, 0x51, 0xFF, 0xFF, 0x13};
    emu.setNoiseBetweenFrames(noise);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    host->send(Frame::reqStatus(pipe::kCommon));
    EXPECT_TRUE(host->expect(VcomId::Status, pipe::kFileCfg));
    EXPECT_TRUE(host->expect(VcomId::Status, pipe::kCommon));
    EXPECT_FALSE(host->noise().empty());
    // Two answers were sent, and each brought one noise entry into the journal.
    EXPECT_EQ(emu.journal().count([](const JournalEntry& e) {
        return e.direction == Direction::Sent && e.note == "noise";
    }), 2u);
}

TEST_P(VcomEmuLink, NoiseFromTheHostIsDiscardedAndCounted) {
    // One stray byte, then a false header whose size field F0 FF claims 65520 bytes, then another
    // stray byte.
    Bytes junk{0x42, 0x71, 0x51, 0x00, 0x00, 0x01, 0x00, 0xF0, 0xFF, 0x99};
    Bytes bad = encode(Frame::reqStatus(pipe::kCommon));
    // Hits the second byte from the end, inside the CRC trailer.
    bad[bad.size() - 2] ^= 0x10;
    junk.insert(junk.end(), bad.begin(), bad.end());
    host->sendBytes(junk);
    host->send(Frame::reqStatus(pipe::kFileCfg));
    // Bytes are handled in order, so once this answer is here the junk ahead of it has been
    // counted.
    auto f = host->expect(VcomId::Status, pipe::kFileCfg);
    ASSERT_TRUE(f);
    const auto c = emu.counters();
    // The frame with the bad CRC counts as noise too: 10 junk bytes and 14 frame bytes make 24.
    EXPECT_EQ(c.noiseBytes, junk.size());
    EXPECT_EQ(c.badCrcFrames, 1u);
}

TEST_P(VcomEmuLink, RawBytesGoOutAsTheyAre) {
    // The frame is encoded by the test and sent unasked; the emulator adds nothing the host would
    // trip over.
    emu.sendRaw(encode(Frame::statusOf(pipe::kFr2Answ, 4)));
    auto f = host->expect(VcomId::Status, pipe::kFr2Answ);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result, 4);
}

TEST_P(VcomEmuLink, DroppedConnectionEndsTheHostsReads) {
    emu.dropConnection();
    EXPECT_FALSE(host->next(1s));
    // next also returns nothing on a timeout, so this check is what proves that the connection
    // ended.
    EXPECT_TRUE(host->closed());
    EXPECT_EQ(emu.journal().count([](const JournalEntry& e) { return e.note == "dropped"; }), 1u);
}

// One resend is allowed, so the single block appears twice with the same position. When the second
// wait of 60 ms also runs out, the transfer counts as abandoned and nothing more is sent.
TEST_P(VcomEmuLink, UnansweredBlockIsSentAgainThenGivenUp) {
    Timing t;
    t.ackTimeout = 60ms;
    t.ackResends = 1;
    emu.setTiming(t);
    emu.queueTransfer(pipe::kFr2Answ, 2, pattern(100));
    auto a = host->expect(VcomId::CmdSend, pipe::kFr2Answ);
    auto b = host->expect(VcomId::CmdSend, pipe::kFr2Answ);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->position, b->position);
    EXPECT_TRUE(emu.waitIdle(5s));
    EXPECT_EQ(emu.counters().abandonedTransfers, 1u);
    EXPECT_FALSE(host->next(150ms));
}

// ---- journal ---------------------------------------------------------------------------

TEST_P(VcomEmuLink, JournalTimesShowTheRegistersPacing) {
    Timing t;
    t.writeSpacing = 15ms;
    t.ackDelay = 25ms;
    emu.setTiming(t);
    const auto before = Clock::now();
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 0, Bytes(10, 1)));
    ASSERT_TRUE(host->expect(VcomId::Ack, pipe::kFileCfg));
    for (int i = 0; i < 3; ++i) emu.sendStatus(pipe::kFileCfg, 0);
    // All three have to arrive before the journal is read, or the entries below might be
    // incomplete.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host->expect(VcomId::Status, pipe::kFileCfg));
    const auto rx = emu.journal().select(Journal::match(Direction::Received, VcomId::CmdSend));
    const auto sent = emu.journal().select(Journal::match(Direction::Sent));
    ASSERT_EQ(rx.size(), 1u);
    // The acknowledgement and the three statuses.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_GE(rx[0].at, before);
    EXPECT_GE(sent[0].at - rx[0].at, 25ms);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].at - sent[i - 1].at, 15ms);
}

// ---- reconnection and life cycle ------------------------------------------------------------

TEST(VcomEmuLinkTcp, ANewConnectionAfterADropIsServed) {
    VcomEmulator emu;
    ASSERT_TRUE(emu.startTcp());
    auto host = RawHost::tcp(emu.tcpPort());
    ASSERT_TRUE(host);
    ASSERT_TRUE(emu.waitConnected(5s));
    // Ends this connection only. The listening port stays open, so the same port number serves the
    // second host.
    emu.dropConnection();
    EXPECT_FALSE(host->next(1s));
    auto again = RawHost::tcp(emu.tcpPort());
    ASSERT_TRUE(again);
    again->send(Frame::reqStatus(pipe::kCommon));
    EXPECT_TRUE(again->expect(VcomId::Status, pipe::kCommon));
}

TEST(VcomEmuLinkPty, DropClosesTheDevice) {
    VcomEmulator emu;
    ASSERT_TRUE(emu.startPty());
    // Copied before the drop, while the device is known to exist.
    const std::string path = emu.devicePath();
    auto host = RawHost::pty(path);
    ASSERT_TRUE(host);
    emu.dropConnection();
    EXPECT_FALSE(host->next(1s));
    EXPECT_TRUE(host->closed());
}

// A joined thread leaves /proc/self/task a moment after join returns (the
// kernel wakes the joiner before it releases the task), so the count is
// polled for a short while.
bool threadsSettleAt(std::size_t n) {
    // Up to 500 tries with 2 ms between them, so at least a second passes before it gives up.
    for (int i = 0; i < 500; ++i) {
        if (threadCount() == n) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

TEST(VcomEmuLifeCycle, StopLeavesNoThreadAndIsIdempotent) {
    // The baseline is taken before the emulator exists, so threads already running in the test
    // process do not matter.
    const std::size_t before = threadCount();
    {
        VcomEmulator emu;
        ASSERT_TRUE(emu.startTcp());
        ASSERT_TRUE(emu.startPty());
        auto host = RawHost::tcp(emu.tcpPort());
        ASSERT_TRUE(host);
        host->send(Frame::reqStatus(pipe::kCommon));
        EXPECT_TRUE(host->expect(VcomId::Status, pipe::kCommon));
        // TCP and the pseudo-terminal are both started, yet only one thread is added; the raw host
        // adds none.
        EXPECT_EQ(threadCount(), before + 1);
        emu.stop();
        // The second call must neither hang nor fail, and the destructor at the end of this scope
        // comes after both.
        emu.stop();
        EXPECT_TRUE(threadsSettleAt(before));
    }
    EXPECT_TRUE(threadsSettleAt(before));
}

TEST(VcomEmuLifeCycle, HandlerThatThrowsDoesNotStopTheRegister) {
    VcomEmulator emu;
    ASSERT_TRUE(emu.startTcp());
    // The explicit return type is needed because a lambda that only throws would otherwise be
    // deduced as returning void.
    emu.functions(pipe::kFr2Cmd)->onReadOf(1, [](RegisterLink&) -> ReadAnswer { throw std::runtime_error("x"); });
    auto host = RawHost::tcp(emu.tcpPort());
    ASSERT_TRUE(host);
    std::optional<Frame> refusal;
    EXPECT_FALSE(host->read(pipe::kFr2Cmd, 1, &refusal));
    // The exception is turned into a refusal for the host and a journal note. The request on
    // another pipe below shows that the emulator's thread survived it.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(emu.journal().count([](const JournalEntry& e) { return e.note == "handler failed"; }), 1u);
    host->send(Frame::reqStatus(pipe::kCommon));
    EXPECT_TRUE(host->expect(VcomId::Status, pipe::kCommon));
}

}  // namespace
}  // namespace vcomemu

namespace vcomemu {
namespace {

// The delay is measured from the acknowledgement of one block to the sending of the next frame,
// using the journal's times.
TEST(VcomEmuLinkTcp, SlowBlocksArePacedByBlockDelay) {
    VcomEmulator emu;
    Timing t;
    t.blockDelay = 30ms;
    emu.setTiming(t);
    ASSERT_TRUE(emu.startTcp());
    auto host = RawHost::tcp(emu.tcpPort());
    ASSERT_TRUE(host);
    emu.setStore(cmd::kGoods, pattern(1000));
    auto got = host->read(pipe::kFileCfg, cmd::kGoods);
    ASSERT_TRUE(got);
    const auto blocks = emu.journal().select([](const JournalEntry& e) {
        // An entry may have no frame, as with noise, so that is tested before the frame is used.
        return e.direction == Direction::Sent && e.frame && (e.frame->is(VcomId::CmdSend) || e.frame->is(VcomId::CmdEnd));
    });
    const auto acks = emu.journal().select(Journal::match(Direction::Received, VcomId::Ack));
    // 1000 bytes make blocks of 490, 490 and 20 and an end frame, which gives 4 frames sent. The
    // host acknowledges the 3 blocks with Ack.
    ASSERT_EQ(blocks.size(), 4u);
    ASSERT_EQ(acks.size(), 3u);
    // Entry i + 1 is the frame released by acknowledgement i; the last pair covers the end frame.
    for (std::size_t i = 0; i < acks.size(); ++i) EXPECT_GE(blocks[i + 1].at - acks[i].at, 30ms);
}

}  // namespace
}  // namespace vcomemu

namespace vcomemu {
namespace {

// TCP alone is enough for these tests. It does not wait for the connection to be noticed, as the
// host sends first in each of them and its frame waits in the socket.
class VcomEmuTcpLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emu.startTcp());
        host = RawHost::tcp(emu.tcpPort());
        ASSERT_TRUE(host);
    }
    VcomEmulator emu;
    std::unique_ptr<RawHost> host;
};

TEST_F(VcomEmuTcpLink, WrongAckEchoCarriesTheNextPosition) {
    // Spoils one acknowledgement: the block at 490 is echoed as 491, and the repeat of the same
    // block gets the right 490. A block that does not start at 0 is acknowledged all the same, as
    // gaps are judged at the end frame.
    emu.wrongAckEcho(1);
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 490, Bytes(5, 1)));
    auto a = host->expect(VcomId::Ack, pipe::kFileCfg);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->position, 491u);
    host->send(Frame::block(pipe::kFileCfg, cmd::kConfig, 490, Bytes(5, 1)));
    a = host->expect(VcomId::Ack, pipe::kFileCfg);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->position, 490u);
}

TEST_F(VcomEmuTcpLink, ARepeatedReadReplacesTheTransferStillOnItsWay) {
    const Bytes image = pattern(1500);
    emu.setStore(cmd::kConfig, image);
    host->send(Frame::cmdRead(pipe::kFileCfg, cmd::kConfig));
    ASSERT_TRUE(host->expect(VcomId::CmdSend, pipe::kFileCfg));  // never acknowledged
    // The second read starts again from the beginning while block 0 of the first is still open.
    // The first transfer is counted as abandoned, and the host receives one whole image with no
    // blocks mixed in.
    auto got = host->read(pipe::kFileCfg, cmd::kConfig);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, image);
    EXPECT_EQ(emu.counters().abandonedTransfers, 1u);
    EXPECT_TRUE(emu.waitIdle(5s));
}

}  // namespace
}  // namespace vcomemu
