#pragma once
// The frame cutter of one Vcom connection: stands between a byte-stream port
// and the link core. The port's thread appends received chunks to a ring; the
// analyze thread cuts CRC-checked frames out of it every millisecond and
// hands each to the pack callback (the link core). Outgoing frames pass
// straight through to the port.

#include "link/ByteChunk.h"
#include "link/PortExch_Sync.h"
#include "link/VcomTimes.h"
#include "link/spsc_ringbuffer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace lumo::trexch {

class PortRW_FIFO : public std::enable_shared_from_this<PortRW_FIFO> {
public:
    using PackCb = std::function<void(ByteChunk)>;

    static std::shared_ptr<PortRW_FIFO> create(std::shared_ptr<PortExch_Sync> port,
                                               VcomTimeScale scale = {});
    virtual ~PortRW_FIFO();

    void start();
    void stop();
    void set_pack_cb(PackCb cb);
    void write(ByteChunk frame);
    void reset_write_delay();

    // The port's read callback; runs on the port's thread.
    void read_cb_from_rs(ByteChunk chunk);

    bool running() const { return work_.load(); }
    std::uint32_t buffered() const { return ring_.count(); }

private:
    PortRW_FIFO(std::shared_ptr<PortExch_Sync> port, VcomTimeScale scale);
    void analyze_tr();
    void wake();
    void analyze_queue_with_copy();
    std::shared_ptr<PortExch_Sync> port_ref();

    std::shared_ptr<PortExch_Sync> port_;
    std::mutex port_mutex_;  // guards the port reference against stop()
    PackCb pack_cb_;
    std::mutex pack_cb_mutex_;
    std::atomic<bool> work_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> overflow_{false};  // a chunk was refused since the last pass
    spsc_ringbuffer ring_;
    std::vector<std::uint8_t> scratch_;
    // Wakes the analyze thread when bytes arrive, instead of a full tick later.
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    VcomTimeScale scale_;
};

}  // namespace lumo::trexch
