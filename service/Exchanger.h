#pragma once
// The exchange server: the TCP front end of the JSON command protocol.
//
// Wire format, both directions, per message:
//   offset 0  4 bytes   body length, unsigned 32-bit big-endian
//   offset 4  length    body (the JSON text; a client's trailing NUL counts)
// A received length above kMaxMessageLength closes the connection unanswered.
//
// All socket work runs on the exchanger's I/O thread. The command loop takes
// complete messages (Client::recv_query) and queues answers
// (Client::send_answer) from its own thread. Each client holds at most one
// unanswered message: the next length read starts when the loop has taken
// the message. A client that fails, or stays idle past its keepalive period,
// is closed and removed by the keepalive sweep; the period is suspended from
// the moment a message is complete until its answer has been written, so a
// long command never loses its answer.
//
// asio stays inside Exchanger.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/Clock.h"

namespace aexch {

inline constexpr std::uint32_t kMaxMessageLength = 15000000;

// One complete message body.
struct ClientMessage {
    std::uint32_t length = 0;
    std::string body;
    // When its last byte arrived (the exchanger's clock): a command that
    // waited for its turn is judged by this, not by when it is served.
    tilvard::Clock::time_point arrived{};
};

class Exchanger;

class Client : public std::enable_shared_from_this<Client> {
public:
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when no complete message waits, or when the connection is
    // already closed (its message is then never dispatched). Otherwise swaps
    // the message into `msg` and returns true; the next message is read once
    // the caller has handed back an answer (send_answer) or given up on one
    // (resume).
    bool recv_query(ClientMessage& msg);
    // Queues an answer for writing and starts reading the next message, both
    // on the I/O thread; returns at once.
    void send_answer(const std::string& answer);
    // Starts reading the next message without answering the last one.
    void resume();

    // A complete message waits for recv_query.
    bool has_message() const { return ready_.load() && !closed_.load(); }
    int id() const { return cliId_; }
    bool closed() const { return closed_.load(); }

private:
    friend class Exchanger;
    struct Io;
    Client(std::shared_ptr<Exchanger> owner, std::unique_ptr<Io> io, bool holdSock,
           int timeoutMs);

    // I/O thread only.
    void start_leng_read();
    void read_body_chunk();
    void on_message_complete();
    void keepalive();
    int tick(tilvard::Clock::time_point now);
    void handle_write_post(std::shared_ptr<std::string> framed);
    void write_next();
    void mark_failed();
    void close();

    std::weak_ptr<Exchanger> owner_;
    std::unique_ptr<Io> io_;
    const bool holdSock_;
    const int timeoutMs_;
    const int cliId_;
    // I/O thread state.
    int keepalivePeriodMs_;
    tilvard::Clock::time_point deadline_{};
    bool answerPending_ = false;  // message complete, its answer not yet written
    bool reading_ = false;        // a message is being read
    unsigned char lengthBuffer_[4] = {};
    ClientMessage message_;
    std::uint32_t received_ = 0;
    std::vector<std::shared_ptr<std::string>> sendList_;
    bool writing_ = false;
    // Shared with the command loop.
    std::atomic<bool> ready_{false};
    std::atomic<tilvard::Clock::duration::rep> arrivedTicks_{0};  // of the waiting message
    std::atomic<bool> closed_{false};
};

class Exchanger : public std::enable_shared_from_this<Exchanger> {
public:
    // `notify` runs on the I/O thread when the acceptor is bound and whenever
    // a client's message becomes complete (the command loop wakes on it).
    // Port 0 binds an ephemeral port (bound_port() tells which).
    explicit Exchanger(std::uint16_t port,
                       std::shared_ptr<const tilvard::Clock> clock = tilvard::steadyClock(),
                       std::function<void()> notify = {});
    virtual ~Exchanger();
    Exchanger(const Exchanger&) = delete;
    Exchanger& operator=(const Exchanger&) = delete;

    // Starts the I/O thread, which binds the port (retrying every 100 ms
    // until it succeeds) and serves clients. timeout_ms is the clients'
    // keepalive period.
    void start_server(bool hold_sock, int timeout_ms);
    bool is_running() const { return running_.load(); }
    // Stops the I/O thread and joins it; closes every client. Idempotent.
    void stop();
    // Waits until every answer queued so far has been written (or its write
    // has failed), at most `limit`; true when none is left. Called before
    // stop(), so that the answer of a command finished during a stop still
    // reaches its client.
    bool flush_answers(std::chrono::milliseconds limit);

    // Makes the command loop's snapshot a copy of the client list.
    void take_new_clients();
    const std::vector<std::shared_ptr<Client>>& clients() const { return snapshot_; }

    // The arrival of the oldest message complete and not yet taken by the
    // command loop; `fallback` when none waits.
    tilvard::Clock::time_point oldest_waiting_arrival(tilvard::Clock::time_point fallback) const;

    std::uint16_t bound_port() const { return boundPort_.load(); }
    std::size_t client_count() const;
    // Asks the I/O thread for a keepalive sweep now (after a test moved the
    // clock).
    void sweep_now();

private:
    friend class Client;
    struct Io;

    void try_bind();
    void start_accept();
    void check_keepalive();
    void schedule_sweep();
    void notify() const;
    // I/O thread: whether a client still has an answer to write.
    bool answers_unwritten() const;

    const std::uint16_t port_;
    std::shared_ptr<const tilvard::Clock> clock_;
    std::function<void()> notify_;
    bool holdSock_ = false;
    int timeoutMs_ = 5000;
    std::atomic<bool> running_{false};
    std::atomic<std::uint16_t> boundPort_{0};
    std::unique_ptr<Io> io_;
    std::thread thread_;
    std::vector<std::shared_ptr<Client>> snapshot_;
    std::vector<std::shared_ptr<Client>> clients_;
    mutable std::mutex mutex_;
};

} // namespace aexch
