#pragma once
// Serial byte-stream port of the Vcom family: raw 8N1 without flow control,
// a reader thread that polls every millisecond and notices a vanished device
// (hang-up or read error, and a check every 50 ms), and synchronous writes
// spaced at least 10 ms apart.

#include "link/PortExch_Sync.h"
#include "link/VcomTimes.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace lumo::trexch {

class PortExchRS_Sync : public PortExch_Sync, public std::enable_shared_from_this<PortExchRS_Sync> {
public:
    // Opens and configures the port. Throws std::system_error when the name
    // is not a serial port name or the device cannot be opened.
    static std::shared_ptr<PortExchRS_Sync> create(const std::string& portname, std::uint32_t baudrate,
                                                   VcomTimeScale scale = {});
    PortExchRS_Sync(const std::string& portname, std::uint32_t baudrate, VcomTimeScale scale = {});
    ~PortExchRS_Sync() override;

    void set_last_write_time(TimePoint t) override;
    void set_readcb(ReadCb cb) override;
    void start() override;
    void stop() override;
    void WriteFunc(ByteChunk chunk) override;
    int TestPort() override;

    // The device a port name opens: "COMn" -> /dev/ttyS<n-1>, an absolute
    // path as it is; empty for anything else.
    static std::string device_path(const std::string& portname);

    // The reader thread runs (it ends on stop, a vanished device or a failed write).
    bool running() const { return work_.load(); }

private:
    void doit_thread();
    void read_handler(std::size_t n);
    void write_post(const ByteChunk& chunk);
    void close_handle();
    // The device is gone when the descriptor reports a hang-up or an error.
    bool device_gone(int& err);

    std::atomic<std::int64_t> last_write_{0};  // steady-clock nanoseconds
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> work_{false};
    ReadCb readcb_;
    std::array<std::uint8_t, 1024> read_buffer_{};
    std::shared_mutex handle_lock_;
    std::mutex write_mutex_;
    std::mutex cb_mutex_;
    VcomTimeScale scale_;
};

}  // namespace lumo::trexch
