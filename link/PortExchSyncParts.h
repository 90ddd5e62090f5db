#pragma once
// Pieces the serial and the TCP byte-stream ports share: the last-write
// time as an atomic count of steady-clock nanoseconds, and the read-callback
// slot, which the frame cutter sets from its thread while the port's own
// thread reads it.

#include "common/Logger.h"
#include "link/PortExch_Sync.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace lumo::trexch::port_sync {

using Clock = std::chrono::steady_clock;

// A time point as a plain integer, so that it fits a lock-free atomic.
inline std::int64_t to_ns(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline Clock::time_point from_ns(std::int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

// Puts `cb` into the slot. The replaced callback is destroyed only after the
// lock is released: it may own objects whose destructors reach the port.
inline void replace_readcb(std::mutex& mutex, PortExch_Sync::ReadCb& slot, PortExch_Sync::ReadCb cb)
{
    PortExch_Sync::ReadCb old;
    std::lock_guard<std::mutex> lock(mutex);
    old.swap(slot);
    slot = std::move(cb);
}

// Hands `n` received bytes to the callback in the slot, if any. The callback
// runs on a copy taken under the lock, outside it, so that it may replace
// itself. `port` is the class name the log lines carry.
inline void deliver_read(std::mutex& mutex, const PortExch_Sync::ReadCb& slot, const char* port,
                         const std::uint8_t* data, std::size_t n)
{
    const std::string prefix = std::string(port) + "::read_handler() ";
    LogLine(LogTimestamp(), prefix + "bytes_transferred =", n);
    PortExch_Sync::ReadCb cb;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cb = slot;
    }
    if (!cb)
        return;
    LogLine(LogTimestamp(), prefix + "invoke readcb");
    cb(ByteChunk::copy_of(data, static_cast<std::uint32_t>(n)));
}

}  // namespace lumo::trexch::port_sync
