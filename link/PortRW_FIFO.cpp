/*
 * Bytes from the port are pushed into a ring on the port's thread, while the analyze thread takes
 * a snapshot of the ring, cuts frames from it and hands them to the pack callback. Outgoing frames
 * skip the ring and go straight to the port. A chunk the ring refuses raises a flag that lets the
 * next cutting pass give up an incomplete frame. start() connects the two sides; stop() detaches
 * the port first, so later writes do nothing.
 */
#include "link/PortRW_FIFO.h"

#include "common/Logger.h"
#include "link/OwnedThread.h"
#include "link/VcomFrame.h"
#include "link/VcomFrameCutter.h"

namespace lumo::trexch {

// The constructor is private, so make_shared cannot reach it. start() calls shared_from_this(),
// which needs an object already owned by a shared_ptr.
std::shared_ptr<PortRW_FIFO> PortRW_FIFO::create(std::shared_ptr<PortExch_Sync> port, VcomTimeScale scale)
{
    LogLine(LogTimestamp(), "PortRW_FIFO::create() Create fifo class...");
    return std::shared_ptr<PortRW_FIFO>(new PortRW_FIFO(std::move(port), scale));
}

PortRW_FIFO::PortRW_FIFO(std::shared_ptr<PortExch_Sync> port, VcomTimeScale scale)
    : port_(std::move(port)), scale_(scale)
{
}

PortRW_FIFO::~PortRW_FIFO() { LogLine(LogTimestamp(), "PortRW_FIFO::~PortRW_FIFO()"); }

std::shared_ptr<PortExch_Sync> PortRW_FIFO::port_ref()
{
    // The returned copy keeps the port alive for the caller even if stop() swaps the member out
    // meanwhile.
    std::lock_guard<std::mutex> lock(port_mutex_);
    return port_;
}

void PortRW_FIFO::start()
{
    const OwnedThreadStartTexts texts{
        .trying = "PortRW_FIFO::start() Try start analyze_thread...",
        .refused = "PortRW_FIFO::start() Try start analyze_thread... err = thread already work! exit"};
    if (!start_owned_thread(*this, &PortRW_FIFO::work_, &PortRW_FIFO::analyze_tr, texts))
        return;
    if (auto port = port_ref()) {
        // The port holds the framer until stop() releases the port.
        port->set_readcb([self = shared_from_this()](ByteChunk c) { self->read_cb_from_rs(std::move(c)); });
    }
}

void PortRW_FIFO::stop()
{
    LogLine(LogTimestamp(), "PortRW_FIFO::stop() Say stop analyze_thread");
    std::shared_ptr<PortExch_Sync> port;
    {
        std::lock_guard<std::mutex> lock(port_mutex_);
        // Only the swap happens under the lock, so a write() on another thread is not held up
        // while the port stops; it finds null and drops its frame. A second stop() skips the port
        // for the same reason.
        port.swap(port_);
    }
    if (port) {
        port->stop();
        // Break the cycle port -> read callback -> framer.
        port->set_readcb({});
    }
    stop_.store(true);
    wake();
    const OwnedThreadStopTexts texts{.not_running = "PortRW_FIFO::stop() thread stopped, return",
                                     .waiting = "PortRW_FIFO::stop() wait stop",
                                     .ended = "PortRW_FIFO::stop() work.load() return FALSE, break",
                                     .result = "PortRW_FIFO::stop() EXIT result ="};
    wait_owned_thread_end(work_, scale_(VcomTimes::kThreadStopWait), texts);
}

void PortRW_FIFO::wake()
{
    {
        // The flag changes under the mutex so that a wake-up cannot fall between the waiter's
        // check and its sleep. stop() sets stop_ before calling this, which covers that flag too.
        std::lock_guard<std::mutex> lock(wake_mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void PortRW_FIFO::set_pack_cb(PackCb cb)
{
    std::lock_guard<std::mutex> lock(pack_cb_mutex_);
    pack_cb_ = std::move(cb);
}

void PortRW_FIFO::write(ByteChunk frame)
{
    if (auto port = port_ref())
        port->WriteFunc(std::move(frame));
}

void PortRW_FIFO::reset_write_delay()
{
    // Dating the last write back shortens or removes the spacing the next write would wait for.
    if (auto port = port_ref())
        port->set_last_write_time(std::chrono::steady_clock::now() - VcomTimes::kResetWriteDelayBack);
}

void PortRW_FIFO::read_cb_from_rs(ByteChunk chunk)
{
    LogLine(LogTimestamp(), "PortRW_FIFO::read_cb_from_rs() incoming data from RS, push in ringbuffer, data_leng =",
            chunk.len);
    vcom_trace_received("PortRW_FIFO::read_cb_from_rs() incoming data from RS, push in ringbuffer, data =",
                        chunk.bytes(), chunk.len);
    if (chunk.is_null() || chunk.len == 0)
        return;
    if (!ring_.push(chunk.bytes(), chunk.len))  // a chunk that does not fit is lost whole
        overflow_.store(true);
    // A refused chunk wakes the thread too, because only a cutting pass makes room in the ring.
    wake();
}

void PortRW_FIFO::analyze_tr()
{
    LogLine(LogTimestamp(), "PortRW_FIFO::analyze_tr() ENTER run thread");
    while (!stop_.load()) {
        try {
            analyze_queue_with_copy();
        } catch (const std::exception& e) {
            // A frame handler that throws must not take the analyze thread down.
            LogLine(LogTimestamp(), "PortRW_FIFO::analyze_tr() Exception=", e.what());
        } catch (...) {
            LogLine(LogTimestamp(), "PortRW_FIFO::analyze_tr() Exception= unknown");
        }
        std::unique_lock<std::mutex> lock(wake_mutex_);
        wake_.wait_for(lock, VcomTimes::kPollPeriod, [&] { return woken_ || stop_.load(); });
        // Cleared before the next pass, so bytes arriving during that pass set it again and the
        // following wait returns at once.
        woken_ = false;
    }
    LogLine(LogTimestamp(), "PortRW_FIFO::analyze_tr() EXIT thread");
    work_.store(false);
}

void PortRW_FIFO::analyze_queue_with_copy()
{
    if (ring_.count() == 0)
        return;
    // After a refused chunk, a frame start still waiting for bytes can never
    // complete intact; holding on to it would keep the ring full for good.
    const bool abandonIncomplete = overflow_.exchange(false);
    // The overflow flag is taken before the snapshot, so a chunk refused from here on is left for
    // the next pass.
    const std::uint32_t held = ring_.snapshot(scratch_);
    auto onFrame = [&](const std::uint8_t* f, std::size_t len) {
        ByteChunk frame = ByteChunk::copy_of(f, static_cast<std::uint32_t>(len));
        PackCb cb;
        {
            // The callback is copied and then called without the lock, so a handler may itself
            // call set_pack_cb(). A replaced callback can still be finishing its last frame.
            std::lock_guard<std::mutex> lock(pack_cb_mutex_);
            cb = pack_cb_;
        }
        if (!cb)
            return;  // before the link core's init: dropped
        // Catching here lets the cut go on to later frames and reach consume(); otherwise the same
        // bytes would be cut and delivered again.
        try {
            cb(std::move(frame));
        } catch (const std::exception& e) {
            LogLine(LogTimestamp(), "PortRW_FIFO::analyze_queue_with_copy() Exception=", e.what());
        } catch (...) {
            LogLine(LogTimestamp(), "PortRW_FIFO::analyze_queue_with_copy() Exception= unknown");
        }
    };
    auto onCrc = [](std::uint32_t computed, std::uint32_t stored) {
        LogLine(LogTimestamp(), "PortRW_FIFO::analyze_queue_with_copy() CRC compare ERROR cmp crc -", computed,
                "!=", stored);
    };
    const VcomCutResult res = VcomFrameCutter::cut(scratch_.data(), held, ring_.capacity(), onFrame, onCrc,
                                                 abandonIncomplete);
    // Only what the cutter used up leaves the ring. With 100 bytes held and 60 consumed, the other
    // 40 wait for the next pass, along with anything pushed since the snapshot.
    if (res.consumed != 0)
        ring_.consume(static_cast<std::uint32_t>(res.consumed));
}

}  // namespace lumo::trexch
