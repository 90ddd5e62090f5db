// The link core over an in-memory port: what it writes for each transfer,
// how it answers the register's frames, and its registry.

#include "MemoryLink.h"

#include "common/Crc.h"
#include "link/VcomPipe.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace lumo::trexch;
using namespace vcomtest;

namespace {

// A pipe that records what the core hands it.
class RecordingPipe : public VcomPipe {
public:
    // The time scale comes from the core, so a test sets it once on MemoryLink and the framer, the
    // core and this pipe share it.
    RecordingPipe(std::uint16_t type, const std::shared_ptr<VcomCore>& core)
        : VcomPipe(type, bind_core(core), core->time_scale()) {}

    // Copies the bytes out of the chunk and stores them with their command, so a test can compare
    // whole transfers after the call that delivered them has returned.
    void push_data(ByteChunk data, std::uint16_t cmd) override
    {
        std::lock_guard<std::mutex> lock(m);
        data_.emplace_back(cmd, Bytes(data.bytes(), data.bytes() + data.len));
    }
    void push_status(int result) override
    {
        std::lock_guard<std::mutex> lock(m);
        statuses.push_back(result);
    }
    // The start-up fields are ignored and the calls counted; the atomic counter does without the
    // mutex.
    void push_startup(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t) override
    {
        ++startups;
    }
    // The value is the number of frames still queued, CMD_END included: a transfer of two blocks
    // reports 2, 1 and 0 as its acknowledgements arrive.
    void push_progress(std::uint32_t left) override
    {
        std::lock_guard<std::mutex> lock(m);
        progress.push_back(left);
    }

    // Guards the three vectors. Tests that call incoming_pack_cb from their own thread read the
    // vectors without it; the stop_async test needs it because a second thread polls statuses.
    std::mutex m;
    std::vector<std::pair<std::uint16_t, Bytes>> data_;
    std::vector<int> statuses;
    std::vector<std::uint32_t> progress;
    std::atomic<int> startups{0};
};

// Encodes with the emulator's codec and skips the port and the framer: the result goes straight
// into incoming_pack_cb, so the core handles it on the test's own thread, before the call returns.
ByteChunk chunk_of(const Frame& f)
{
    const Bytes b = vcomemu::encode(f);
    return ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size()));
}

// The multiplier is odd, so the values repeat only after 256 bytes, and 490 is no multiple of 256:
// byte 0 is 7 while byte 490 is 93. Blocks joined in the wrong order therefore do not compare
// equal.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

ByteChunk as_chunk(const Bytes& b) { return ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size())); }

// Passed to MemoryLink by the tests that receive blocks or answer reads; it reaches both the
// framer and the core.
const VcomTimeScale kFast(1, 20);

}  // namespace

// A payload size and the block sizes it must be cut into. A block carries at most 490 bytes, so
// the entries add up to the payload.
struct BlockCase {
    std::size_t payload;
    std::vector<std::uint16_t> fragments;
};

class VcomCorePushData : public ::testing::TestWithParam<BlockCase> {};

// The test plays the register by hand. No responder is set, so the core moves on only when an
// acknowledgement is passed in. For 491 bytes: 490 bytes at position 0, ACK 0, 1 byte at position
// 490, ACK 490, then CMD_END with size 491.
TEST_P(VcomCorePushData, BlocksThenEndEachReleasedByItsAck)
{
    MemoryLink link;
    auto pipe = std::make_shared<RecordingPipe>(80, link.core);
    ASSERT_TRUE(link.core->pipe_reg(pipe));
    const Bytes payload = pattern(GetParam().payload);
    link.core->push_data(80, 105, as_chunk(payload));

    Bytes joined;
    std::uint32_t expectPos = 0;
    for (std::size_t i = 0; i < GetParam().fragments.size(); ++i) {
        // Read without waiting: the frame must be written before push_data or incoming_pack_cb
        // returns. The count i + 1 also shows that no block goes out ahead of its predecessor's
        // acknowledgement.
        auto blocks = link.port->written(VcomId::CmdSend);
        ASSERT_EQ(blocks.size(), i + 1);
        EXPECT_TRUE(link.port->written(VcomId::CmdEnd).empty()) << "CMD_END only after the last ACK";
        const Frame& b = blocks.back();
        EXPECT_EQ(b.fragmentSize, GetParam().fragments[i]);
        EXPECT_EQ(b.position, expectPos);
        EXPECT_EQ(b.cmd, 105);
        joined.insert(joined.end(), b.payload.begin(), b.payload.end());
        expectPos += b.fragmentSize;
        // The acknowledgement repeats pipe, command and position of the block in flight; with
        // another command or position the core would ignore it and the next round would find no
        // new block.
        link.core->incoming_pack_cb(chunk_of(Frame::ack(80, 105, b.position)));
    }
    // CMD_END describes the whole transfer, not the last block: size and CRC cover the full
    // payload. The expected CRC comes from the emulator's codec, not from the code under test.
    auto ends = link.port->written(VcomId::CmdEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].size, payload.size());
    EXPECT_EQ(ends[0].crc, vcomemu::crc32(payload));
    EXPECT_EQ(joined, payload);
    // ACK_END is what completes the transfer for the pipe, which then gets status 0 exactly once.
    link.core->incoming_pack_cb(chunk_of(Frame::ackEnd(80, 105)));
    EXPECT_EQ(pipe->statuses, std::vector<int>{0});
}

// The sizes sit around the block limit: 490 fills one block, 491 spills one byte into a second,
// 980 must not produce an empty third block, and 5000 is ten full blocks and 100 bytes. The
// payload size makes the test name, so sizes must differ.
INSTANTIATE_TEST_SUITE_P(VcomSizes, VcomCorePushData,
                         ::testing::Values(BlockCase{1, {1}}, BlockCase{490, {490}}, BlockCase{491, {490, 1}},
                                           BlockCase{980, {490, 490}},
                                           BlockCase{5000, {490, 490, 490, 490, 490, 490, 490, 490, 490, 490, 100}}),
                         [](const auto& info) { return "payload" + std::to_string(info.param.payload); });

// A default chunk and an allocated chunk of length 0 are treated alike: neither a block nor a
// CMD_END is written.
TEST(VcomCore, EmptyPayloadSendsNothing)
{
    MemoryLink link;
    auto pipe = std::make_shared<RecordingPipe>(80, link.core);
    link.core->pipe_reg(pipe);
    link.core->push_data(80, 105, ByteChunk{});
    link.core->push_data(80, 105, ByteChunk::allocate(0));
    EXPECT_TRUE(link.port->written().empty());
}

// With 980 bytes the queue holds two blocks and CMD_END. An acknowledgement advances it only if it
// fits the frame in flight, so a late or repeated one can't release a block early.
TEST(VcomCore, AckThatDoesNotMatchTheFrameInFlightIsIgnored)
{
    MemoryLink link;
    auto pipe = std::make_shared<RecordingPipe>(60, link.core);
    link.core->pipe_reg(pipe);
    link.core->push_data(60, 101, as_chunk(pattern(980)));
    link.core->incoming_pack_cb(chunk_of(Frame::ack(60, 101, 490)));  // not yet sent
    link.core->incoming_pack_cb(chunk_of(Frame::ack(60, 999, 0)));    // other command
    EXPECT_EQ(link.port->written(VcomId::CmdSend).size(), 1u);
    link.core->incoming_pack_cb(chunk_of(Frame::ack(60, 101, 0)));
    EXPECT_EQ(link.port->written(VcomId::CmdSend).size(), 2u);
    link.core->incoming_pack_cb(chunk_of(Frame::ack(60, 101, 0)));  // repeated: ignored
    EXPECT_TRUE(link.port->written(VcomId::CmdEnd).empty());
    link.core->incoming_pack_cb(chunk_of(Frame::ack(60, 101, 490)));
    EXPECT_EQ(link.port->written(VcomId::CmdEnd).size(), 1u);
    // An ACK instead of ACK_END for CMD_END empties the queue and writes nothing.
    link.core->incoming_pack_cb(chunk_of(Frame::ack(60, 101, 0)));
    // Three acknowledgements were accepted and each reported what was left; the three ignored ones
    // reported nothing.
    EXPECT_EQ(pipe->progress, (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(link.port->written().size(), 3u);
}

TEST(VcomCore, ProgressOfThreeBlocks)
{
    MemoryLink link;
    auto pipe = std::make_shared<RecordingPipe>(10, link.core);
    link.core->pipe_reg(pipe);
    std::uint8_t percent = 200;
    // 1200 bytes make blocks of 490, 490 and 220, so with CMD_END four frames are queued and each
    // acknowledgement is worth 25 percent.
    link.core->push_data(10, 7, as_chunk(pattern(1200)));
    link.core->async_progress(10, percent);
    EXPECT_EQ(percent, 100) << "untouched at the start, then capped";
    std::vector<int> seen;
    for (std::uint32_t pos : {0u, 490u, 980u}) {
        link.core->incoming_pack_cb(chunk_of(Frame::ack(10, 7, pos)));
        // Reset before each query, because async_progress may leave the variable as it was; a
        // value left over from the previous round would hide that.
        percent = 0;
        link.core->async_progress(10, percent);
        seen.push_back(percent);
    }
    EXPECT_EQ(seen, (std::vector<int>{25, 50, 75}));
    // With the queue empty there is no transfer to measure, so the caller's 33 must survive.
    link.core->incoming_pack_cb(chunk_of(Frame::ackEnd(10, 7)));
    percent = 33;
    link.core->async_progress(10, percent);
    EXPECT_EQ(percent, 33);
    percent = 44;
    link.core->async_progress(11, percent);  // no pipe
    EXPECT_EQ(percent, 44);
    link.core->pipe_unreg(pipe);
}

// The same request gets result 1 while no pipe of its TYPE is registered and result 0 once there
// is one.
TEST(VcomCore, StatusRequestsAnsweredByRegistration)
{
    MemoryLink link;
    link.core->incoming_pack_cb(chunk_of(Frame::reqStatus(30)));
    auto pipe = std::make_shared<RecordingPipe>(30, link.core);
    link.core->pipe_reg(pipe);
    link.core->incoming_pack_cb(chunk_of(Frame::reqStatus(30)));
    auto st = link.port->written(VcomId::Status);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].pipe, 30);
    EXPECT_EQ(st[0].result, 1);
    EXPECT_EQ(st[1].result, 0);
}

// The status with result 1 takes the place of the ACK; an ACK would tell the register that the
// block had been taken.
TEST(VcomCore, BlockForTypeWithoutPipeIsRefusedWithoutAck)
{
    MemoryLink link;
    link.core->incoming_pack_cb(chunk_of(Frame::block(20, 1, 0, pattern(10))));
    EXPECT_TRUE(link.port->written(VcomId::Ack).empty());
    auto st = link.port->written(VcomId::Status);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].pipe, 20);
    EXPECT_EQ(st[0].result, 1);
    // TYPE 20 is known but has no pipe and gets a status; TYPE 2 is unknown and gets no answer, so
    // the total stays at one frame.
    link.core->incoming_pack_cb(chunk_of(Frame::reqStatus(2)));  // TYPE outside the table
    EXPECT_EQ(link.port->written().size(), 1u);
}

struct ReceiveCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, Bytes>> blocks;  // position, bytes, in arrival order
    // When false, the lowest bit of the CRC in the end frame is flipped.
    bool goodCrc;
    Bytes delivered;  // empty: nothing delivered
};

TEST(VcomCore, ReceivedTransfers)
{
    const Bytes a = pattern(490), b = pattern(100), c(490, 0xEE);
    auto join = [](const Bytes& x, const Bytes& y) {
        Bytes r = x;
        r.insert(r.end(), y.begin(), y.end());
        return r;
    };
    // In the third row c reaches position 490 before the transfer begins. As the first block at a
    // position wins, c would displace b if position 0 did not discard what was held.
    const ReceiveCase cases[] = {
        {"two blocks", {{0, a}, {490, b}}, true, join(a, b)},
        {"repeated position keeps the first", {{0, a}, {490, b}, {490, Bytes(100, 0x11)}}, true, join(a, b)},
        {"position 0 drops stale blocks", {{490, c}, {0, a}, {490, b}}, true, join(a, b)},
        {"wrong crc delivers nothing", {{0, a}}, false, {}},
        {"no blocks delivers nothing", {}, true, {}},
    };
    // A new link per row keeps blocks held by one case out of the next.
    for (const auto& cs : cases) {
        MemoryLink link(kFast);
        auto pipe = std::make_shared<RecordingPipe>(90, link.core);
        link.core->pipe_reg(pipe);
        for (const auto& [pos, bytes] : cs.blocks)
            link.core->incoming_pack_cb(chunk_of(Frame::block(90, 105, pos, bytes)));
        // Rows that deliver nothing have no expected bytes, so the CRC of block a stands in. The
        // size is sent as 0 in each row, and the rows with a good CRC still deliver.
        const std::uint32_t crc = vcomemu::crc32(cs.delivered.empty() ? a : cs.delivered) ^ (cs.goodCrc ? 0 : 1);
        link.core->incoming_pack_cb(chunk_of(Frame::blockEnd(90, 105, 0, crc)));
        // Receipt is acknowledged whatever becomes of the data: a repeated block gets its ACK, and
        // the end frame gets ACK_END even when nothing is delivered.
        EXPECT_EQ(link.port->written(VcomId::Ack).size(), cs.blocks.size()) << cs.name;
        EXPECT_EQ(link.port->written(VcomId::AckEnd).size(), 1u) << cs.name;
        if (cs.delivered.empty()) {
            EXPECT_TRUE(pipe->data_.empty()) << cs.name;
        } else {
            ASSERT_EQ(pipe->data_.size(), 1u) << cs.name;
            EXPECT_EQ(pipe->data_[0].first, 105) << cs.name;
            EXPECT_EQ(pipe->data_[0].second, cs.delivered) << cs.name;
        }
    }
}

TEST(VcomCore, RegisterStartupDropsHalfReceivedBlocks)
{
    MemoryLink link(kFast);
    auto pipe = std::make_shared<RecordingPipe>(10, link.core);
    link.core->pipe_reg(pipe);
    const Bytes a = pattern(490), b = pattern(20);
    // This block lies beyond the start of its transfer and is still held when STARTUP arrives. The
    // later CRC covers a alone, so b must not be part of the joined data.
    link.core->incoming_pack_cb(chunk_of(Frame::block(10, 7, 490, b)));
    link.core->incoming_pack_cb(chunk_of(Frame::startup(10)));
    EXPECT_EQ(pipe->startups.load(), 1);
    link.core->incoming_pack_cb(chunk_of(Frame::block(10, 7, 0, a)));
    link.core->incoming_pack_cb(chunk_of(Frame::blockEnd(10, 7, 490, vcomemu::crc32(a))));
    ASSERT_EQ(pipe->data_.size(), 1u);
    EXPECT_EQ(pipe->data_[0].second, a);
}

TEST(VcomCore, ReadRequestAnsweredFromTheActionResult)
{
    MemoryLink link(kFast);
    auto pipe = std::make_shared<RecordingPipe>(30, link.core);
    link.core->pipe_reg(pipe);
    link.core->incoming_pack_cb(chunk_of(Frame::cmdRead(30, 1)));  // nothing at all
    // An empty result with the flag set means the answer is still being prepared; that turns the
    // reply from status 7 into status 2.
    pipe->push_action_result(ByteChunk{}, true);
    link.core->incoming_pack_cb(chunk_of(Frame::cmdRead(30, 1)));  // being prepared
    pipe->push_action_result(as_chunk(pattern(40)), false);
    link.core->incoming_pack_cb(chunk_of(Frame::cmdRead(30, 1)));
    auto st = link.port->written(VcomId::Status);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].result, 7);
    EXPECT_EQ(st[1].result, 2);
    // The third read is answered with data instead of a status, and the block carries the command
    // of the read request.
    auto blocks = link.port->written(VcomId::CmdSend);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].cmd, 1);
    EXPECT_EQ(blocks[0].payload, pattern(40));
}

TEST(VcomCore, StatusAllSkipsTheBroadcastPipe)
{
    MemoryLink link;
    // Pipe 0 is registered like the others, so its empty list shows that it was skipped, not that
    // it was absent.
    auto p0 = std::make_shared<RecordingPipe>(0, link.core);
    auto p1 = std::make_shared<RecordingPipe>(1, link.core);
    auto p90 = std::make_shared<RecordingPipe>(90, link.core);
    for (auto& p : {p0, p1, p90})
        link.core->pipe_reg(p);
    link.core->push_status_all(6);
    EXPECT_TRUE(p0->statuses.empty());
    EXPECT_EQ(p1->statuses, std::vector<int>{6});
    EXPECT_EQ(p90->statuses, std::vector<int>{6});
}

TEST(VcomCore, Registry)
{
    MemoryLink link;
    auto a = std::make_shared<RecordingPipe>(60, link.core);
    auto b = std::make_shared<RecordingPipe>(60, link.core);
    EXPECT_TRUE(link.core->pipe_reg(a));
    EXPECT_FALSE(link.core->pipe_reg(b));
    link.core->pipe_unreg(b);  // removes whatever is registered under 60
    EXPECT_TRUE(link.core->pipe_reg(b));
    // Only TYPE 60 is registered here, so stop_async has no pipe to abort or wait for.
    EXPECT_TRUE(link.core->stop_async()) << "no configuration pipe";
}

TEST(VcomCore, StopAsyncAbortsTheConfigurationPipe)
{
    MemoryLink link;  // stop_async returns as soon as the pipe is gone
    auto cfg = std::make_shared<RecordingPipe>(10, link.core);
    link.core->pipe_reg(cfg);
    // Plays the pipe's owner: it waits for the abort status, then unregisters the pipe. stop_async
    // blocks until that happens, so this has to run on a second thread.
    std::thread owner([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(cfg->m);
                if (!cfg->statuses.empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        link.core->pipe_unreg(cfg);
    });
    EXPECT_TRUE(link.core->stop_async());
    owner.join();
    // Read without the lock because the owner has been joined. The abort arrives as a single
    // status of -4.
    EXPECT_EQ(cfg->statuses, std::vector<int>{-4});
}

TEST(VcomCore, ReceivedTransferIsBoundedInSizeAndBlocks)
{
    struct Case {
        const char* name;
        std::size_t blockBytes;  // each block at the next free position
        std::size_t blocks;
    };
    // Blocks far larger than the register sends, so that few of them pass
    // the byte bound; and empty blocks, which pass no byte bound at all but
    // each cost an entry. Nothing may be kept once a bound is passed.
    const Case cases[] = {
        {"large blocks", 60000, VcomCore::kMaxTransfer / 60000 + 1},
        {"empty blocks", 0, VcomCore::kMaxTransferBlocks + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLink link(kFast);
        auto pipe = std::make_shared<RecordingPipe>(90, link.core);
        link.core->pipe_reg(pipe);
        const Bytes block(c.blockBytes, 0x5A);
        // Empty blocks still advance by 1, so each has a position of its own; with a step of 0
        // they would all be repeats of position 0.
        const std::uint32_t step = static_cast<std::uint32_t>(std::max<std::size_t>(c.blockBytes, 1));
        std::uint32_t pos = 0;
        for (std::size_t i = 0; i < c.blocks; ++i, pos += step) {
            link.core->incoming_pack_cb(chunk_of(Frame::block(90, 105, pos, block)));
            // Checked after each block, so the limit must hold while the transfer grows and not
            // just at its end.
            ASSERT_LE(link.core->in_blocks(90), VcomCore::kMaxTransferBlocks);
            if (c.blockBytes != 0) {  // summing every held block each time would be quadratic
                ASSERT_LE(link.core->in_bytes(90), VcomCore::kMaxTransfer);
            }
        }
        // The CRC-32 of no bytes is 0, so this end frame would match an emptied transfer; even so,
        // nothing may be delivered.
        link.core->incoming_pack_cb(chunk_of(Frame::blockEnd(90, 105, pos, 0)));
        EXPECT_TRUE(pipe->data_.empty());
        // The link is still usable for a transfer of sane size.
        const Bytes small = pattern(100);
        link.core->incoming_pack_cb(chunk_of(Frame::block(90, 105, 0, small)));
        link.core->incoming_pack_cb(chunk_of(Frame::blockEnd(90, 105, 100, vcomemu::crc32(small))));
        ASSERT_EQ(pipe->data_.size(), 1u);
        EXPECT_EQ(pipe->data_[0].second, small);
        link.core->pipe_unreg(pipe);
    }
}
