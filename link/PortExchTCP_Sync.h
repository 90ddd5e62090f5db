#pragma once
// TCP byte-stream port of the Vcom family: a client that connects to the
// register, reconnects whenever the connection is lost (at once, then spaced
// up to 1 s while attempts fail), delivers received bytes through the read
// callback and sends frames on its own I/O thread, spaced at least 10 ms
// apart and each within a deadline, so that a peer that stops reading costs
// the connection rather than the thread. asio stays inside the .cpp.

#include "link/PortExch_Sync.h"
#include "link/VcomTimes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace lumo::trexch {

class PortExchTCP_Sync : public PortExch_Sync, public std::enable_shared_from_this<PortExchTCP_Sync> {
public:
    enum class STATE : int { IDLE = 0, CONNECTING = 1, CONNECTED = 2 };

    static std::shared_ptr<PortExchTCP_Sync> create(std::uint16_t port, const std::string& address,
                                                    VcomTimeScale scale = {});
    PortExchTCP_Sync(std::uint16_t port, const std::string& address, VcomTimeScale scale = {});
    ~PortExchTCP_Sync() override;

    void set_last_write_time(TimePoint t) override;
    void set_readcb(ReadCb cb) override;
    void start() override;
    void stop() override;
    void WriteFunc(ByteChunk chunk) override;
    int TestPort() override;

    STATE state() const { return state_.load(); }
    // Connections made so far (each reconnect counts).
    std::uint32_t connections() const { return connections_.load(); }
    // Connection attempts started so far.
    std::uint32_t attempts() const { return attempts_.load(); }
    bool running() const { return work_.load(); }

private:
    struct Io;

    void doit_thread();
    void deliver(std::size_t n);

    std::atomic<std::int64_t> last_write_{0};
    std::string address_;
    std::uint16_t port_;
    std::atomic<STATE> state_{STATE::IDLE};
    std::atomic<bool> stop_{false};
    std::atomic<bool> work_{false};
    std::atomic<std::uint32_t> connections_{0};
    std::atomic<std::uint32_t> attempts_{0};
    ReadCb readcb_;
    std::mutex cb_mutex_;
    std::unique_ptr<Io> io_;
    VcomTimeScale scale_;
};

}  // namespace lumo::trexch
