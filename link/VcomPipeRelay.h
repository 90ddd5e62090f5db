#pragma once
// Relay pipes: a Vcom-family register reaches its outside servers through
// the service. It sends command 0 with the server's endpoint record
// (ConnectSettings), command 1 with a packet for the server and command 2
// when it is done; the pipe's relay thread carries each packet to the
// server, reads the answer and posts it as the action result, which the
// register fetches with read requests (status 2 while the packet is on its
// way, the answer once it came, status 7 when there is nothing (more) to
// fetch). A new packet drops an answer the register has not fetched, so
// that it is never read as the new packet's answer.
//
//   VcomPipeOfd   TYPE 30   short record (263 bytes), 10 s per exchange
//   VcomPipeOism  TYPE 100  long record (272 bytes), the record's time-out
//   VcomPipeKktServ (VcomPipeKktServ.h) TYPE 50, keeps its connection
//
// OFD and OISM open a fresh connection for every packet. Packets that
// arrive while earlier ones wait are queued in order; name lookups run on a
// copy of the record, outside the settings lock; a packet that cannot be
// delivered (no usable endpoint, lookup or connect failure) ends with an
// empty, not-in-progress result, so the register reads status 7 instead of
// "busy" for ever.

#include "link/ConnectSettings.h"
#include "link/VcomPipe.h"
#include "link/VcomRelayConnection.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace lumo::trexch {

// The names a relay writes in its log lines.
struct RelayNames {
    const char* cls;       // "VcomPipeOfd"
    const char* server;    // "OFD", in the command names and the dump label
    const char* lower;     // "ofd", in "ofd uri" and "ofdpack"
    const char* exchange;  // "send_to_ofd"
    const char* sender;    // "ofd_sender", in start_ofd_sender and stop_ofd_sender
};

class VcomRelayPipe : public VcomPipe {
public:
    enum Cmd : std::uint16_t { kCreateConnect = 0, kPushData = 1, kCloseConnect = 2 };

    ~VcomRelayPipe() override;

    // Commands of the register, on the link's frame-analyzer thread.
    void push_data(ByteChunk data, std::uint16_t cmd) override;

    // Asks the relay thread to end and waits for it; true when it is not
    // running or ended in time.
    bool wait_stop(std::uint32_t timeout_ms);
    bool running() const { return thread_work_.load(); }

    // Packets not yet taken by the relay thread (tests).
    std::size_t queued() const;
    // A server's answer waits for the register to fetch it (tests).
    bool answer_waiting();
    // The stored endpoint (tests).
    ConnectSettings settings() const;

protected:
    VcomRelayPipe(std::uint16_t type, LinkCallbacks callbacks, VcomTimeScale scale, RelayNames names);

    void start_sender();
    void stop_sender();

    // Record sizes the pipe takes with command 0.
    virtual bool accepts(std::size_t size) const = 0;
    // A new record arrived (already stored) / command 2 arrived.
    virtual void on_settings_changed() {}
    virtual void on_close_connect() {}
    // One pass of the relay thread.
    virtual void relay_pass() = 0;

    bool pop_packet(ByteChunk& packet);
    // Posts an answer (empty after a failure); production stays "in
    // progress" while more packets wait.
    void post_answer(ByteChunk answer);
    // The stored record, copied under the settings lock.
    ConnectSettings settings_copy() const;
    void update_settings(const std::function<void(ConnectSettings&)>& change);
    // The address to connect to, from a copy of the record: its dotted
    // address, or the host name looked up (the name wins when both are set).
    bool check_uri_filled(const ConnectSettings& s, std::string& address) const;
    // One pass of a relay that opens a fresh connection for every packet
    // (OFD, OISM): takes the next packet and hands it to `exchange` with the
    // address to use, then posts what came back; without a usable endpoint
    // it posts an empty answer so that the register stops waiting.
    using PacketExchange = std::function<void(const std::string& address, const ConnectSettings& s,
                                              const ByteChunk& packet, ByteChunk& answer)>;
    void relay_next_packet(const PacketExchange& exchange);
    std::string name(const char* text) const { return std::string(names_.cls) + "::" + text; }

    const RelayNames names_;

private:
    void thread_func();
    void store_record(const ConnectSettings& record);

    mutable std::mutex settings_mutex_;
    ConnectSettings settings_;
    mutable std::mutex queue_mutex_;
    std::deque<ByteChunk> queue_;
    std::atomic<bool> stop_thread_{false};
    std::atomic<bool> thread_work_{false};
};

// Relay to the fiscal data operator: one connection per packet, 10 s each.
class VcomPipeOfd : public VcomRelayPipe {
public:
    static std::shared_ptr<VcomPipeOfd> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeOfd(LinkCallbacks callbacks, VcomTimeScale scale);

    void start_ofd_sender() { start_sender(); }
    void stop_ofd_sender() { stop_sender(); }

    // One exchange with the server; true with a complete answer.
    bool send_to_ofd(const std::string& address, std::uint16_t port, const ByteChunk& packet, ByteChunk& answer);

protected:
    bool accepts(std::size_t size) const override { return size == ConnectSettings::kShortSize; }
    void relay_pass() override;
};

// Relay to the marking-code system: as the OFD relay, with the long record
// and its time-out.
class VcomPipeOism : public VcomRelayPipe {
public:
    static std::shared_ptr<VcomPipeOism> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeOism(LinkCallbacks callbacks, VcomTimeScale scale);

    void start_oism_sender() { start_sender(); }
    void stop_oism_sender() { stop_sender(); }

    bool send_to_oism(const std::string& address, std::uint16_t port, std::uint16_t timeout_ms, const ByteChunk& packet,
                      ByteChunk& answer);

protected:
    bool accepts(std::size_t size) const override { return size == ConnectSettings::kLongSize; }
    void relay_pass() override;
};

}  // namespace lumo::trexch
