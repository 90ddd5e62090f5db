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
// the moment a message is complete until its answer has been handed over, so
// a long command never loses its answer.
//
// Hostile or broken clients are bounded: a client whose unwritten answers
// pass a count or size is not read further until they drain, a write that
// makes no progress for the keepalive period closes the client, the number
// of clients is capped (the newest is refused), and an accept that fails for
// want of descriptors is retried after a pause instead of at once.
//
// asio stays inside Exchanger.cpp.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "service/Clock.h"

namespace aexch {

inline constexpr std::uint32_t kMaxMessageLength = 15000000;

// Bounds on what clients may hold of the server.
struct ExchangerLimits {
    // Clients served at once; a connection beyond them is closed at once.
    std::size_t maxClients = 512;
    // A client is not read further while this many answers, or this many
    // bytes of answers, wait to be written to it.
    std::size_t maxUnwrittenAnswers = 32;
    std::size_t maxUnwrittenBytes = 1024 * 1024;
};

// What the server does when an answer cannot reach its client (the
// connection was reset, or the client closed it before the answer was
// written). Runs on the command loop's thread, never on the I/O thread.
using AnswerLostNotice = std::function<void()>;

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
    // on the I/O thread; returns at once. `lost`, when given, is handed to the
    // command loop (Exchanger::take_lost_notices) if the answer never reaches
    // the client: the connection failed or was closed, or the client had shut
    // its side before the answer was written (the first write to such a peer
    // still succeeds, so that is looked for before writing).
    void send_answer(const std::string& answer, AnswerLostNotice lost = {});
    // Starts reading the next message without answering the last one.
    void resume();

    // A complete message waits for recv_query.
    bool has_message() const { return ready_.load() && !closed_.load(); }
    int id() const { return cliId_; }
    bool closed() const { return closed_.load(); }

private:
    friend class Exchanger;
    struct Io;
    struct QueuedAnswer {
        std::shared_ptr<std::string> framed;
        AnswerLostNotice lost;
    };

    Client(std::shared_ptr<Exchanger> owner, std::unique_ptr<Io> io, bool holdSock,
           int timeoutMs, ExchangerLimits limits);

    // I/O thread only.
    void start_leng_read();
    void read_body_chunk();
    void on_message_complete();
    void keepalive();
    int tick(tilvard::Clock::time_point now);
    // When the sweep must look at this client again; max() when never.
    tilvard::Clock::time_point next_deadline() const;
    void handle_write_post(QueuedAnswer answer);
    void write_next();
    void on_written(std::size_t n);
    bool queue_full() const;
    bool peer_gone() const;
    // The queued answers are dropped and their notices handed on; the client
    // is removed by the next sweep.
    void fail_writes(const char* why);
    void lose_queued();
    void mark_failed();
    void close();

    std::weak_ptr<Exchanger> owner_;
    std::unique_ptr<Io> io_;
    const int cliId_;
    const ExchangerLimits limits_;
    // I/O thread state.
    int keepalivePeriodMs_;
    tilvard::Clock::time_point deadline_{};
    bool answerPending_ = false;  // message complete, its answer not yet handed over
    bool reading_ = false;        // a message is being read
    bool readPaused_ = false;     // reading waits for the answers to drain
    unsigned char lengthBuffer_[4] = {};
    ClientMessage message_;
    std::uint32_t received_ = 0;
    // Answers in order; the front one is being written. A deque: a client
    // that resets costs nothing per queued answer.
    std::deque<QueuedAnswer> sendList_;
    std::size_t queuedBytes_ = 0;
    std::size_t frontWritten_ = 0;
    tilvard::Clock::time_point writeProgress_{};  // last time a write moved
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
                       std::function<void()> notify = {}, ExchangerLimits limits = {});
    virtual ~Exchanger();
    Exchanger(const Exchanger&) = delete;
    Exchanger& operator=(const Exchanger&) = delete;

    // Starts the I/O thread, which binds the port (retrying every 100 ms
    // until it succeeds; a failure is reported at once on standard error and
    // in the log) and serves clients. timeout_ms is the clients' keepalive
    // period, and the longest a write may go without progress.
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

    // The notices of answers that could not reach their clients, in the
    // order they were found; the command loop runs them.
    std::vector<AnswerLostNotice> take_lost_notices();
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
    void on_accept_error(const std::error_code& ec);
    void refuse_accepted();
    void add_lost(AnswerLostNotice notice);
    void check_keepalive();
    void schedule_sweep();
    void notify() const;
    // I/O thread: whether a client still has an answer to write.
    bool answers_unwritten() const;

    const std::uint16_t port_;
    std::shared_ptr<const tilvard::Clock> clock_;
    std::function<void()> notify_;
    const ExchangerLimits limits_;
    bool holdSock_ = false;
    int timeoutMs_ = 5000;
    std::atomic<bool> running_{false};
    std::atomic<std::uint16_t> boundPort_{0};
    std::unique_ptr<Io> io_;
    std::thread thread_;
    std::vector<std::shared_ptr<Client>> snapshot_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<AnswerLostNotice> lost_;
    mutable std::mutex mutex_;
};

} // namespace aexch
