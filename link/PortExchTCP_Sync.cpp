/*
 * Runs a TCP client on one I/O thread that connects, reads, writes and reconnects, while other
 * threads only hand it work. WriteFunc waits for a connection, puts a frame into a mutex-guarded
 * queue and wakes the thread. Each pass of doit_thread starts a connection if one is due, starts
 * at most one write and then runs at most one completion. Received bytes go from the read
 * completion through deliver to the callback, after which the next read starts. The atomic state_
 * carries the connection's condition from the I/O thread to the callers.
 */
#include "link/PortExchTCP_Sync.h"

#include "common/Logger.h"
#include "link/OwnedThread.h"
#include "link/PortExchSyncParts.h"
#include "link/VcomFrame.h"

#include <asio.hpp>

#include <array>
#include <deque>
#include <thread>

namespace lumo::trexch {

namespace {

using port_sync::Clock;
using port_sync::from_ns;
using port_sync::to_ns;

}  // namespace

// Everything the I/O thread owns. Completions capture the port as a raw
// pointer: they only ever run inside the I/O thread's polls, while that
// thread holds the port, and unrun ones are destroyed with the context.
struct PortExchTCP_Sync::Io {
    // Declared before the socket so that it is destroyed after it: members go in reverse order,
    // and an asio socket must not outlive its context.
    asio::io_context ctx;
    std::unique_ptr<asio::ip::tcp::socket> sock;
    std::array<std::uint8_t, 1024> buf{};
    std::uint64_t generation = 0;  // completions of a replaced socket are ignored
    std::atomic<bool> open{false};

    // Guards only the queue. The other plain members are touched by the I/O thread alone, and open
    // is atomic because TestPort reads it from the caller's thread.
    std::mutex queue_mutex;
    std::deque<ByteChunk> queue;  // frames posted by WriteFunc
    // Keeps a single async_write in flight, since asio may interleave the bytes of two overlapping
    // ones on the same socket.
    bool writing = false;
    Clock::time_point write_deadline{};

    int failures = 0;  // connection attempts failed in a row
    Clock::time_point next_attempt{};
    bool log_attempt = true;
    Clock::time_point last_log{};
    std::uint32_t suppressed = 0;
};

std::shared_ptr<PortExchTCP_Sync> PortExchTCP_Sync::create(std::uint16_t port, const std::string& address,
                                                           VcomTimeScale scale)
{
    LogLine(LogTimestamp(), "PortExchTCP_Sync::create() Create PortExchTCP_Sync class with params ip =", address, ":",
            port);
    return std::make_shared<PortExchTCP_Sync>(port, address, scale);
}

// No connection is attempted until the I/O thread runs. The last write time starts at the present
// moment, so the first frame keeps the spacing too.
PortExchTCP_Sync::PortExchTCP_Sync(std::uint16_t port, const std::string& address, VcomTimeScale scale)
    : last_write_(to_ns(Clock::now())), address_(address), port_(port), io_(std::make_unique<Io>()), scale_(scale)
{
    LogLine(LogTimestamp(), "PortExchTCP_Sync::PortExchTCP_Sync() Create with params ip =", address_, ":", port_);
}

PortExchTCP_Sync::~PortExchTCP_Sync() { LogLine(LogTimestamp(), "PortExchTCP_Sync::~PortExchTCP_Sync()"); }

void PortExchTCP_Sync::set_last_write_time(TimePoint t) { last_write_.store(to_ns(t)); }

// An empty callback detaches the receiver: later bytes are logged and dropped. A delivery already
// under way may still run the old callback, because deliver_read calls a copy.
void PortExchTCP_Sync::set_readcb(ReadCb cb)
{
    LogLine(LogTimestamp(), "PortExchTCP_Sync::set_readcb()");
    port_sync::replace_readcb(cb_mutex_, readcb_, std::move(cb));
}

void PortExchTCP_Sync::start()
{
    const OwnedThreadStartTexts texts{
        .trying = "PortExchTCP_Sync::start() Try start doit_thread...",
        .refused = "PortExchTCP_Sync::start() Try start thread... err = thread already work! exit"};
    start_owned_thread(*this, &PortExchTCP_Sync::work_, &PortExchTCP_Sync::doit_thread, texts);
}

void PortExchTCP_Sync::stop()
{
    LogLine(LogTimestamp(), "PortExchTCP_Sync::stop() Say stop doit_thread");
    // doit_thread tests this flag once per pass, so it takes effect when the current wait or
    // callback has ended.
    stop_.store(true);
    // The I/O thread cancels and closes the socket on its way out, so the
    // socket is only ever touched by that thread.
    LogLine(LogTimestamp(), "PortExchTCP_Sync::stop() port cancel+closed!");
    const OwnedThreadStopTexts texts{.not_running = "PortExchTCP_Sync::stop() thread stopped, return",
                                     .waiting = "PortExchTCP_Sync::stop() wait stop",
                                     .ended = "PortExchTCP_Sync::stop() work.load() return FALSE, break",
                                     .result = "PortExchTCP_Sync::stop() EXIT result ="};
    wait_owned_thread_end(work_, scale_(VcomTimes::kThreadStopWait), texts);
}

// The caller cannot tell a sent frame from a dropped one: a frame that finds no connection by the
// deadline is discarded here, and a queued one is discarded when close_socket clears the queue.
void PortExchTCP_Sync::WriteFunc(ByteChunk chunk)
{
    const auto deadline = Clock::now() + scale_(VcomTimes::kTcpConnectWaitOnWrite);
    while (state_.load() != STATE::CONNECTED) {
        if (Clock::now() >= deadline)
            return;  // not connected: the pipes' waits and repeats recover
        std::this_thread::sleep_for(VcomTimes::kPollPeriod);
    }
    LogLine(LogTimestamp(), "PortExchTCP_Sync::WriteFunc() Post message to doit_thread, message_size =", chunk.len);
    {
        std::lock_guard<std::mutex> lock(io_->queue_mutex);
        io_->queue.push_back(std::move(chunk));
    }
    asio::post(io_->ctx, [] {});  // wakes the I/O thread's wait
}

// Reports the last known state and sends nothing, so a peer that vanished silently still gives 0
// until a failed read or the write deadline reveals it. While a connection is being made the
// result is -1.
int PortExchTCP_Sync::TestPort()
{
    LogLine(LogTimestamp(), "PortExchTCP_Sync::TestPort() ENTER thread_id =", std::this_thread::get_id());
    LogLine(LogTimestamp(), "PortExchTCP_Sync::TestPort():: tcp_sock.is_open =", io_->open.load() ? "TRUE" : "FALSE");
    if (state_.load() == STATE::CONNECTED) {
        LogLine(LogTimestamp(), "PortExchTCP_Sync::TestPort():: RETURN SUCCESS = 0");
        return 0;
    }
    LogLine(LogTimestamp(), "PortExchTCP_Sync::TestPort():: tcp_sock.is_open = FALSE");
    return -1;
}

void PortExchTCP_Sync::deliver(std::size_t n)
{
    // The callback runs on the I/O thread, so a slow one holds up writes and reconnects. The next
    // read starts only after it returns, which keeps buf unchanged while the bytes are copied out.
    port_sync::deliver_read(cb_mutex_, readcb_, "PortExchTCP_Sync", io_->buf.data(), n);
}

void PortExchTCP_Sync::doit_thread()
{
    Io& io = *io_;
    LogLine(LogTimestamp(), "PortExchTCP_Sync::doit_thread() ENTER run thread");
    // During a back-off no operation is pending. Without this guard the context would then count
    // as finished, and run_one_for would return at once instead of waiting.
    auto guard = asio::make_work_guard(io.ctx);

    // Lines of failing attempts: the first of a run, then one per period.
    auto allow_log = [&]() {
        const auto now = Clock::now();
        // failures is zero on the first attempt after a success, so that line passes whatever the
        // time; later ones are counted in suppressed until the period is over.
        if (io.failures == 0 || now - io.last_log >= VcomTimes::kTcpLogPeriod) {
            if (io.suppressed != 0)
                LogLine(LogTimestamp(), "PortExchTCP_Sync::connect_handler() repeated lines suppressed =",
                        io.suppressed);
            io.suppressed = 0;
            io.last_log = now;
            return true;
        }
        ++io.suppressed;
        return false;
    };
    auto backoff = [&]() {
        // Must be called after failures was incremented, or the shift would be negative. One
        // failure gives a factor of 1, two give 2, four give 8; the cap of 10 keeps the shift in
        // range, and the outer minimum limits the delay itself.
        const int shift = std::min(io.failures - 1, 10);
        return scale_(std::min<Millis>(VcomTimes::kTcpReconnectFirst * (1 << shift), VcomTimes::kTcpReconnectMax));
    };
    // Also works without an open socket, and uses the error_code forms so that a dead connection
    // cannot throw. The cancelled operations still complete later, so each caller also raises the
    // generation to have them ignored.
    auto close_socket = [&]() {
        if (io.sock && io.sock->is_open()) {
            asio::error_code ec;
            io.sock->cancel(ec);
            io.sock->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            io.sock->close(ec);
        }
        io.open.store(false);
        io.writing = false;
        std::lock_guard<std::mutex> lock(io.queue_mutex);
        io.queue.clear();  // frames of a lost connection are not replayed on the next one
    };

    std::function<void(std::uint64_t)> start_read = [&](std::uint64_t gen) {
        io.sock->async_read_some(asio::buffer(io.buf), [&, gen](const asio::error_code& ec, std::size_t n) {
            // Must come before anything else: by now sock and buf may already serve a newer
            // connection.
            if (gen != io.generation)
                return;
            // An orderly close by the peer arrives here too, as an end-of-file error. The socket
            // is left as it is; the next step_connect sees IDLE and closes it.
            if (ec) {
                LogLine(LogTimestamp(), "PortExchTCP_Sync::read_handler() ERROR er =", ec.message());
                state_.store(STATE::IDLE);
                LogLine(LogTimestamp(), "PortExchTCP_Sync::read_handler() STATE::IDLE");
                io.next_attempt = Clock::now();  // a lost connection is retried at once
                return;
            }
            deliver(n);
            LogLine(LogTimestamp(), "PortExchTCP_Sync::read_handler() start new async_read");
            start_read(gen);
        });
    };

    auto step_connect = [&]() {
        // async_connect opens the socket at once, so a pending attempt is not started twice. If
        // the attempt threw earlier, the state stays CONNECTING with an unopened socket, and the
        // is_open test is what lets it be retried.
        const bool need = state_.load() == STATE::IDLE || !io.sock || !io.sock->is_open();
        if (!need || Clock::now() < io.next_attempt)
            return;
        state_.store(STATE::CONNECTING);
        attempts_.fetch_add(1);
        io.log_attempt = allow_log();
        if (io.log_attempt)
            LogLine(LogTimestamp(), "PortExchTCP_Sync::connect_handler() STATE::CONNECTING");
        close_socket();
        const std::uint64_t gen = ++io.generation;
        io.sock = std::make_unique<asio::ip::tcp::socket>(io.ctx);
        asio::ip::tcp::endpoint ep;
        try {
            ep = asio::ip::tcp::endpoint(asio::ip::make_address(address_), port_);
        } catch (...) {
            // An address that does not parse counts as a failed attempt, so it is retried at the
            // back-off's pace instead of on each pass. The main loop catches the exception.
            ++io.failures;
            io.next_attempt = Clock::now() + backoff();
            throw;
        }
        io.sock->async_connect(ep, [&, gen](const asio::error_code& ec) {
            if (gen != io.generation)
                return;
            if (ec) {
                if (io.log_attempt)
                    LogLine(LogTimestamp(), "PortExchTCP_Sync()::connect_handler() ERROR : connect err =", ec.message());
                ++io.failures;
                io.next_attempt = Clock::now() + backoff();
                state_.store(STATE::IDLE);
                return;
            }
            LogLine(LogTimestamp(), "PortExchTCP_Sync()::connect_handler() : Client connected");
            io.failures = 0;
            io.open.store(true);
            asio::error_code ignored;
            io.sock->set_option(asio::ip::tcp::no_delay(true), ignored);
            connections_.fetch_add(1);
            // Set after the socket option, because this store releases the threads waiting in
            // WriteFunc.
            state_.store(STATE::CONNECTED);
            LogLine(LogTimestamp(), "PortExchTCP_Sync::connect_handler() STATE::CONNECTED");
            LogLine(LogTimestamp(), "PortExchTCP_Sync::connect_handler() start new async_read");
            start_read(gen);
        });
    };

    auto step_write = [&]() {
        const auto now = Clock::now();
        if (io.writing) {
            if (now < io.write_deadline)
                return;
            LogLine(LogTimestamp(), "PortExchTCP_Sync::write_post() write deadline passed, connection dropped");
            // Makes the completions of the stuck write and the pending read stale before the
            // socket is closed, so they cannot disturb the state set here.
            ++io.generation;
            close_socket();
            state_.store(STATE::IDLE);
            io.next_attempt = now;
            return;
        }
        if (state_.load() != STATE::CONNECTED)
            return;
        // The frame stays queued until the spacing is over. With 10 ms, a frame posted 4 ms after
        // the last write began is taken on a pass at least 6 ms later.
        if (now < from_ns(last_write_.load()) + scale_(VcomTimes::kWriteSpacing))
            return;
        ByteChunk chunk;
        {
            std::lock_guard<std::mutex> lock(io.queue_mutex);
            if (io.queue.empty())
                return;
            chunk = std::move(io.queue.front());
            io.queue.pop_front();
        }
        last_write_.store(to_ns(now));
        const std::uint32_t len = chunk.is_null() ? 0 : chunk.len;
        LogLine(LogTimestamp(), "PortExchTCP_Sync::write_post() : data_leng =", len);
        vcom_trace_frame("PortExchTCP_Sync::write_post() : data =", chunk.bytes(), len);
        io.writing = true;
        io.write_deadline = now + scale_(VcomTimes::kTcpWriteDeadline);
        const std::uint64_t gen = io.generation;
        // asio does not copy the buffer, so the bytes must stay valid until the write completes;
        // the completion carries the chunk for that time.
        asio::async_write(*io.sock, asio::buffer(chunk.bytes(), len),
                          [&, gen, chunk](const asio::error_code& ec, std::size_t) {
                              if (gen != io.generation)
                                  return;
                              io.writing = false;
                              if (ec)  // the pending read finds the broken connection
                                  LogLine(LogTimestamp(), "PortExchTCP_Sync::doit_thread() Exception=", ec.message());
                          });
    };

    while (!stop_.load()) {
        try {
            // Connecting comes first so that a lost connection's queue and writing flag are
            // cleared before step_write looks at them.
            step_connect();
            step_write();
            // Waits at most one polling period, but wakes for every completion
            // and for every frame WriteFunc posts, so nothing waits a full tick.
            io.ctx.run_one_for(VcomTimes::kPollPeriod);
        } catch (const std::exception& e) {
            if (io.log_attempt)
                LogLine(LogTimestamp(), "PortExchTCP_Sync::doit_thread() Exception=", e.what());
            // Keeps an error that repeats on each pass from turning the loop into a busy spin.
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
        } catch (...) {
            LogLine(LogTimestamp(), "PortExchTCP_Sync::doit_thread() Exception= unknown");
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
        }
    }
    try {
        // The first poll runs completions that are ready. Once the guard is gone the context may
        // have stopped for lack of work, and a stopped context runs nothing until restart, hence
        // the restart before the second poll.
        ++io.generation;  // aborted completions below only need to run, not act
        close_socket();
        io.ctx.poll();
        guard.reset();
        io.ctx.restart();
        io.ctx.poll();
    } catch (...) {
        LogLine(LogTimestamp(), "PortExchTCP_Sync::stop() exception unknown");
    }
    state_.store(STATE::IDLE);
    LogLine(LogTimestamp(), "PortExchTCP_Sync::doit_thread() EXIT thread");
    // Cleared last: whoever sees running() return false finds the socket closed and the state
    // IDLE.
    work_.store(false);
}

}  // namespace lumo::trexch
