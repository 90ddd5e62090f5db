// The frame cutter: frames found in byte runs with noise, false starts and
// bad trailers; the ring's bounds; and the framer's thread end to end.
// Frames are made with the emulator's own codec.

#include "link/PortRW_FIFO.h"
#include "link/VcomFrameCutter.h"
#include "link/spsc_ringbuffer.h"
#include "tests/emulators/vcom/VcomFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace lumo::trexch;
using vcomemu::Bytes;
using vcomemu::Frame;

namespace {

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes reqStatus(std::uint16_t pipe) { return vcomemu::encode(Frame::reqStatus(pipe)); }
Bytes statusOf(std::uint16_t pipe, std::uint8_t r) { return vcomemu::encode(Frame::statusOf(pipe, r)); }
Bytes block(std::size_t n, std::uint8_t fill)
{
    return vcomemu::encode(Frame::block(90, 105, 0, Bytes(n, fill)));
}
// Flipping all bits of the last byte guarantees a trailer that differs from the right one while
// the length stays the same. The frame must not be empty, since back() is used unchecked.
Bytes badCrc(Bytes f)
{
    f.back() ^= 0xFF;
    return f;
}
// A magic pair announcing a frame of `dataSize` bytes that never comes.
Bytes falseStart(std::uint16_t dataSize)
{
    // The size goes low byte first: 600 is 0x0258 and is sent as 0x58, 0x02. A complete frame is
    // 12 bytes longer than this number, 8 of them being the header built here.
    return {0x71, 0x51, 0, 0, 1, 0, static_cast<std::uint8_t>(dataSize), static_cast<std::uint8_t>(dataSize >> 8)};
}

struct CutCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;  // expected, in order
    // Bytes the caller may drop from the front of the stream: delivered frames and rejected noise.
    // What lies beyond must be offered again together with later bytes.
    std::size_t consumed;
};

}  // namespace

TEST(VcomFrameCutter, Table)
{
    const Bytes rs = reqStatus(1);
    const Bytes st = statusOf(10, 6);
    const Bytes big = block(300, 0x71);  // payload full of first magic bytes
    Bytes magicInside = vcomemu::encode(Frame::block(90, 105, 0, Bytes{0x71, 0x51, 0xFF, 0xFF, 0x00}));
    // An encoded reqStatus is 14 bytes, so three noise bytes before it give 17 consumed. A start
    // announcing 0xFFF0 bytes exceeds the 10239 limit and is given up at once. One announcing 600
    // could still complete, yet the good frame behind it is delivered without waiting: 8 + 14
    // consumed. One announcing 20 spans 32 bytes that are all present, fails its check, and the
    // search resumes inside it, finding the hidden frame. With nothing good behind it, an
    // incomplete start stays: only the two noise bytes go.
    const CutCase cases[] = {
        {"13 bytes of a frame wait", Bytes(rs.begin(), rs.begin() + 13), {}, 0},
        {"frame after three noise bytes", cat({{1, 2, 3}, rs}), {rs}, 17},
        {"three frames in one chunk", cat({rs, st, rs}), {rs, st, rs}, rs.size() * 2 + st.size()},
        {"bad trailer between good frames", cat({rs, badCrc(st), rs}), {rs, rs}, rs.size() * 2 + st.size()},
        {"magic inside a payload", magicInside, {magicInside}, magicInside.size()},
        {"payload of 0x71 bytes", big, {big}, big.size()},
        {"pure noise is consumed", Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5}, {}, 15},
        {"a trailing 0x71 is kept", Bytes{1, 2, 3, 0x71}, {}, 3},
        {"false start that cannot fit", cat({falseStart(0xFFF0), rs}), {rs}, 8 + rs.size()},
        {"false start with a good frame behind", cat({falseStart(600), rs}), {rs}, 8 + rs.size()},
        {"real frame hidden in a bad one", cat({falseStart(20), rs, Bytes(20, 0)}), {rs}, 8 + rs.size() + 20},
        {"incomplete start waits", cat({Bytes{5, 5}, falseStart(600), Bytes(10, 0)}), {}, 2},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> got;
        const auto res = VcomFrameCutter::cut(
            c.stream.data(), c.stream.size(), 10239,
            [&](const std::uint8_t* f, std::size_t n) { got.emplace_back(f, f + n); });
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(res.consumed, c.consumed) << c.name;
    }
}

TEST(VcomRing, ChunkThatWouldFillTheRingIsRefusedWhole)
{
    spsc_ringbuffer ring;
    Bytes chunk(10000, 1);
    ASSERT_TRUE(ring.push(chunk.data(), 10000));
    Bytes more(240, 2);
    // 10000 + 240 would make 10240, one more than the ring accepts. The unchanged count shows that
    // no part of the chunk was stored, and 239 bytes then fit exactly.
    EXPECT_FALSE(ring.push(more.data(), 240));
    EXPECT_EQ(ring.count(), 10000u);
    EXPECT_TRUE(ring.push(more.data(), 239));
    EXPECT_EQ(ring.count(), 10239u);
}

TEST(VcomRing, FrameAcrossTheEndIsContiguousInTheSnapshot)
{
    spsc_ringbuffer ring;
    Bytes filler(10200, 0);
    ASSERT_TRUE(ring.push(filler.data(), filler.size()));
    // Emptying the ring leaves its positions at 10200, so the next frame, longer than its 100-byte
    // payload, runs past the end of the storage and continues at its beginning.
    ring.consume(10200);
    const Bytes f = block(100, 0xAB);
    ASSERT_TRUE(ring.push(f.data(), f.size()));
    std::vector<std::uint8_t> snap;
    ASSERT_EQ(ring.snapshot(snap), f.size());
    EXPECT_EQ(Bytes(snap.begin(), snap.end()), f);
}

namespace {

// A port without a thread: the test plays the port's reader.
class PushPort : public PortExch_Sync {
public:
    void set_last_write_time(TimePoint) override {}
    void set_readcb(ReadCb cb) override
    {
        std::lock_guard<std::mutex> lock(m);
        readcb = std::move(cb);
    }
    void start() override {}
    void stop() override {}
    void WriteFunc(ByteChunk) override {}
    int TestPort() override { return 0; }
    // Runs the callback on the caller's thread, with a copy taken under the lock and called after
    // its release, so a callback that calls set_readcb does not deadlock on the mutex. With no
    // callback set, the bytes are dropped.
    void feed(const Bytes& b)
    {
        ReadCb cb;
        {
            std::lock_guard<std::mutex> lock(m);
            cb = readcb;
        }
        if (cb)
            cb(ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size())));
    }
    std::mutex m;
    ReadCb readcb;
};

struct Collector {
    std::mutex m;
    std::vector<Bytes> frames;
    void add(ByteChunk c)
    {
        std::lock_guard<std::mutex> lock(m);
        frames.emplace_back(c.bytes(), c.bytes() + c.len);
    }
    // Polls for about two seconds and accepts more than n frames, so a test that needs an exact
    // number must check the size itself.
    bool wait(std::size_t n)
    {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (frames.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Waits for exactly n bytes, because the framer takes them in on its own thread some time after
// feed returns.
bool eventually_buffered(const PortRW_FIFO& fifo, std::uint32_t n)
{
    for (int i = 0; i < 2000; ++i) {
        if (fifo.buffered() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(VcomFifo, SplitFrameIsDeliveredOnceAfterTheSecondHalf)
{
    auto port = std::make_shared<PushPort>();
    auto fifo = PortRW_FIFO::create(port);
    Collector col;
    fifo->set_pack_cb([&](ByteChunk c) { col.add(c); });
    fifo->start();
    const Bytes f = block(200, 0x55);
    port->feed(Bytes(f.begin(), f.begin() + 100));
    // Gives the framer time to look at the incomplete half by itself. The second pause, after
    // delivery, lets a duplicate show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port->feed(Bytes(f.begin() + 100, f.end()));
    ASSERT_TRUE(col.wait(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(col.frames.size(), 1u);
    EXPECT_EQ(col.frames[0], f);
    // The callback refers to col, which is destroyed before fifo, so the fifo is stopped while col
    // still exists.
    fifo->stop();
}

TEST(VcomFifo, NoiseNeverJamsTheLink)
{
    auto port = std::make_shared<PushPort>();
    auto fifo = PortRW_FIFO::create(port);
    Collector col;
    fifo->set_pack_cb([&](ByteChunk c) { col.add(c); });
    fifo->start();
    // Far more noise than the ring holds, in chunks, then a real frame.
    Bytes noise(1000);
    // The pattern runs through all byte values; at i = 48 it gives 625, whose low byte is 0x71.
    // Replacing that value keeps any frame start out of the noise.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 13 + 1) == 0x71 ? 0x70 : static_cast<std::uint8_t>(i * 13 + 1);
    for (int i = 0; i < 30; ++i) {
        port->feed(noise);
        // The pause lets the framer drain the ring between chunks; 30 chunks are 30000 bytes, far
        // above its 10239.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    port->feed(falseStart(9000));  // a start that would take most of the ring
    port->feed(reqStatus(1));
    ASSERT_TRUE(col.wait(1));
    EXPECT_EQ(col.frames[0], reqStatus(1));
    fifo->stop();
}

TEST(VcomFifo, ARefusedChunkReleasesAFrameStartThatCanNeverComplete)
{
    auto port = std::make_shared<PushPort>();
    auto fifo = PortRW_FIFO::create(port);
    Collector col;
    fifo->set_pack_cb([&](ByteChunk c) { col.add(c); });
    fifo->start();
    // A false start announcing the longest frame the ring can hold, then
    // noise until only 9 bytes are missing: no real frame fits any more.
    port->feed(falseStart(10239 - 12));
    // Counts the 8 header bytes already fed. The loop adds 10222 zeros, and the total stays below
    // the ring's limit, so no chunk is refused on the way.
    std::size_t held = 8;
    while (held < 10230) {
        const std::size_t n = std::min<std::size_t>(1000, 10230 - held);
        port->feed(Bytes(n, 0));
        held += n;
    }
    EXPECT_TRUE(eventually_buffered(*fifo, 10230));
    port->feed(reqStatus(1));  // refused whole
    // 10230 + 14 exceeds 10239, so the request is lost, but its refusal makes the framer give up
    // the held start and empty the ring. Only the request sent afterwards can arrive.
    ASSERT_TRUE(eventually_buffered(*fifo, 0));
    port->feed(reqStatus(1));
    ASSERT_TRUE(col.wait(1));
    EXPECT_EQ(col.frames[0], reqStatus(1));
    fifo->stop();
}
