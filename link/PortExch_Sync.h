#pragma once
// Byte-stream port of the Vcom family. A port owns its thread, delivers every
// received chunk through the read callback, writes what it is given at least
// the write spacing after the previous write, and tells whether the link is
// still there. Its only reader and writer is the frame cutter (PortRW_FIFO).

#include "link/ByteChunk.h"

#include <chrono>
#include <functional>

namespace lumo::trexch {

class PortExch_Sync {
public:
    using ReadCb = std::function<void(ByteChunk)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~PortExch_Sync() = default;

    // The next write waits until the write spacing after this time.
    virtual void set_last_write_time(TimePoint t) = 0;
    virtual void set_readcb(ReadCb cb) = 0;
    virtual void start() = 0;
    // Ends the port's thread, waiting a bounded time for it.
    virtual void stop() = 0;
    virtual void WriteFunc(ByteChunk chunk) = 0;
    // 0 while the link is usable, -1 when not.
    virtual int TestPort() = 0;
};

}  // namespace lumo::trexch
