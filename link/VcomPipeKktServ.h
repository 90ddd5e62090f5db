#pragma once
// Relay to the programming server (TYPE 50). Unlike the OFD and OISM relays
// it keeps one connection from packet to packet: it opens it when the
// register gives a new endpoint, closes it when the endpoint changes or the
// register sends command 2, and reopens it for the next packet after the
// server closed it or an exchange failed. Both record forms are taken; a
// long record sets the time-out of every exchange.

#include "link/VcomPipeRelay.h"

namespace lumo::trexch {

class VcomPipeKktServ : public VcomRelayPipe {
public:
    static std::shared_ptr<VcomPipeKktServ> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeKktServ(LinkCallbacks callbacks, VcomTimeScale scale);
    ~VcomPipeKktServ() override;

    void start_kktserv_sender() { start_sender(); }
    void stop_kktserv_sender() { stop_sender(); }

    // Connections opened so far (tests).
    unsigned connections_opened() const { return opened_.load(); }

protected:
    bool accepts(std::size_t size) const override
    {
        return size == ConnectSettings::kShortSize || size == ConnectSettings::kLongSize;
    }
    void on_settings_changed() override { settings_changed_.store(true); }
    void on_close_connect() override;
    void relay_pass() override;

private:
    struct Endpoint {
        std::string address;
        std::uint16_t port = 0;
        bool set() const { return !address.empty() && port != 0; }
        bool operator==(const Endpoint&) const = default;
    };

    void follow_settings();
    bool open_socket(const Endpoint& e);
    void close_socket();
    bool send_to_kktserv(const ByteChunk& packet, ByteChunk& answer, Millis timeout);
    Millis exchange_timeout() const;

    std::atomic<bool> settings_changed_{false};
    std::atomic<unsigned> opened_{0};
    // Relay thread only.
    Endpoint current_;
    RelayConnection conn_{"VcomPipeKktServ", "send_to_kktserv"};
};

// The trace of a programming-server packet or answer: its DataSize, its
// type and, for file blocks (type 500), the position; fields beyond the end
// are left out. One line per field.
std::vector<std::string> kktserv_trace(const ByteChunk& packet, const char* direction);

}  // namespace lumo::trexch
