#include "service/Exchanger.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <future>


#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "common/Logger.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "platform/PeerGone.h"
#include "service/BindReport.h"
#include "service/ServiceTimes.h"

namespace aexch {

using asio::ip::tcp;
using tilvard::Clock;

namespace {

// A body is read in pieces of at most this size, and its buffer grows with
// what has arrived, so a bare length field never allocates 15 MB.
constexpr std::size_t kReadChunk = 64 * 1024;

std::atomic<int> nextClientId{0};

// A log line that a hostile peer could repeat as fast as it likes is written
// at most once per interval, with the count of those left out.
class RateLimitedLog {
public:
    // True when a line may be written now; `skipped` tells how many were left
    // out since the last one.
    bool allow(unsigned& skipped)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) {
            ++skipped_;
            return false;
        }
        next_ = now + tilvard::times::kRepeatedLogInterval;
        skipped = skipped_;
        skipped_ = 0;
        return true;
    }

private:
    std::chrono::steady_clock::time_point next_{};
    unsigned skipped_ = 0;
};

// Accept failures that come from a shortage of the process or the system,
// not from the connection at hand: retrying at once would fail again.
bool isResourceShortage(const std::error_code& ec)
{
    if (ec.category() != asio::system_category())
        return false;
    const int v = ec.value();
    return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

bool loggingOn()
{
    return Logger::Get(1, false).HasChannel(1);
}

// A message or answer as it may appear in the log: the text up to its first
// NUL, with the values of password members masked. It is echoed token by
// token, never read into a tree: a large message logged costs its size once
// more, not a second parse's worth of values. Text that is not JSON cannot be
// masked and is logged by its size only.
std::string loggableText(const std::string& text)
{
    const std::string_view shown(text.data(), std::min(text.find('\0'), text.size()));
    std::string masked;
    if (json::writeCompactMaskedText(shown, masked))
        return masked;
    std::string note = "<";
    note += std::to_string(shown.size());
    note += " bytes, not JSON>";
    return note;
}

std::string remoteText(const tcp::socket& socket)
{
    std::error_code ec;
    const tcp::endpoint ep = socket.remote_endpoint(ec);
    return ec ? std::string("?") : ep.address().to_string();
}

std::uint32_t readBigEndian32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
           (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

void writeBigEndian32(std::uint32_t v, char* p)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

} // namespace

// ---------------------------------------------------------------------------
// I/O members, kept out of the header.

struct Exchanger::Io {
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
    asio::executor_work_guard<asio::io_context::executor_type> work{context->get_executor()};
    std::unique_ptr<tcp::acceptor> acceptor;
    tcp::socket acceptSocket{*context};
    asio::steady_timer bindTimer{*context};
    asio::steady_timer sweepTimer{*context};
    asio::steady_timer acceptTimer{*context};
    RateLimitedLog acceptLog;
    RateLimitedLog refuseLog;
    tilvard::BindReport bindReport{"command port"};
};

struct Client::Io {
    std::shared_ptr<asio::io_context> context;  // declared first: outlives the socket
    std::shared_ptr<const Clock> clock;
    tcp::socket socket;
    std::string remote;

    Io(std::shared_ptr<asio::io_context> ctx, std::shared_ptr<const Clock> c, tcp::socket s)
        : context(std::move(ctx)), clock(std::move(c)), socket(std::move(s))
    {
        remote = remoteText(socket);
    }
};

// ---------------------------------------------------------------------------
// Client

// The socket is held whatever `holdSock` says (the server logs the setting);
// the time-out is the keepalive period.
Client::Client(std::shared_ptr<Exchanger> owner, std::unique_ptr<Io> io, bool /*holdSock*/,
               int timeoutMs, ExchangerLimits limits)
    : owner_(owner), io_(std::move(io)), cliId_(nextClientId++), limits_(limits),
      keepalivePeriodMs_(timeoutMs)
{
    keepalive();
    LogLine(LogTimestamp(), "Client::Client() create cli_id =", cliId_, " remote_ip =",
            io_->remote);
}

Client::~Client()
{
    LogLine(LogTimestamp(), "Client::~Client() cli_id =", cliId_);
    std::error_code ec;
    io_->socket.close(ec);
}

bool Client::recv_query(ClientMessage& msg)
{
    if (!ready_.load() || closed_.load())
        return false;
    LogLine(LogTimestamp(), "Client::recv_query() swap message up, cli_id =", cliId_);
    std::swap(msg, message_);
    ready_.store(false);
    return true;
}

tilvard::Clock::time_point Exchanger::oldest_waiting_arrival(tilvard::Clock::time_point fallback) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    tilvard::Clock::time_point oldest = fallback;
    for (const auto& client : clients_) {
        if (!client->ready_.load() || client->closed_.load())
            continue;
        const tilvard::Clock::time_point arrived{tilvard::Clock::duration(client->arrivedTicks_.load())};
        if (arrived < oldest)
            oldest = arrived;
    }
    return oldest;
}

void Client::resume()
{
    if (closed_.load())
        return;
    // The socket belongs to the I/O thread; the next read starts there.
    asio::post(*io_->context, [self = shared_from_this()] {
        self->answerPending_ = false;
        self->keepalive();
        self->start_leng_read();
    });
}

void Client::send_answer(const std::string& answer, AnswerLostNotice lost)
{
    if (closed_.load()) {
        if (lost)
            if (auto owner = owner_.lock())
                owner->add_lost(std::move(lost));
        return;
    }
    if (loggingOn())
        LogLine(LogTimestamp(), "Client::send_answer() : message to send - ",
                loggableText(answer));
    auto framed = std::make_shared<std::string>();
    framed->resize(4 + answer.size());
    writeBigEndian32(static_cast<std::uint32_t>(answer.size()), framed->data());
    std::copy(answer.begin(), answer.end(), framed->begin() + 4);
    LogLine(LogTimestamp(), "Client::send_answer() write msg post, cli_id =", cliId_);
    // One hand-over to the I/O thread queues the answer and starts reading
    // the client's next message.
    asio::post(*io_->context, [self = shared_from_this(), framed = std::move(framed),
                               lost = std::move(lost)]() mutable {
        self->handle_write_post(QueuedAnswer{std::move(framed), std::move(lost)});
        self->start_leng_read();
    });
}

void Client::start_leng_read()
{
    // One message at a time: a read already under way, or a message still
    // waiting for the loop, starts nothing.
    if (closed_.load() || reading_ || ready_.load())
        return;
    // A client that does not read its answers is not read either: what it
    // sends waits in its connection until the answers have drained.
    if (queue_full()) {
        readPaused_ = true;
        return;
    }
    readPaused_ = false;
    reading_ = true;
    LogLine(LogTimestamp(), "Client::start_leng_read() start leng read = 4 cli_id =", cliId_);
    asio::async_read(io_->socket, asio::buffer(lengthBuffer_),
                     [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                         try {
                             LogLine(LogTimestamp(), "Client::on_leng_read() readed =", n);
                             if (ec) {
                                 LogLine(LogTimestamp(), "Client::on_leng_read() RETURN : ERROR code =",
                                         ec.value(), ",msg =", ec.message(), "cli_id =", self->cliId_);
                                 self->mark_failed();
                                 return;
                             }
                             const std::uint32_t len = readBigEndian32(self->lengthBuffer_);
                             LogLine(LogTimestamp(), "Client::on_leng_read() recv msg len =", len,
                                     "from cli_id=", self->cliId_);
                             if (len > kMaxMessageLength) {
                                 LogLine(LogTimestamp(),
                                         "Client::on_leng_read() RETURN : error small buffer! recvlen =",
                                         len, "maxlen =", kMaxMessageLength);
                                 self->mark_failed();
                                 return;
                             }
                             self->message_.length = len;
                             self->message_.body.clear();
                             self->received_ = 0;
                             self->keepalive();
                             self->read_body_chunk();
                         } catch (...) {
                             self->mark_failed();
                         }
                     });
}

void Client::read_body_chunk()
{
    const std::uint32_t len = message_.length;
    if (received_ == len) {
        on_message_complete();
        return;
    }
    const std::size_t want = std::min<std::size_t>(len - received_, kReadChunk);
    if (message_.body.size() < received_ + want) {
        const std::size_t grown = std::max<std::size_t>(received_ + want, 2 * message_.body.size());
        message_.body.resize(std::min<std::size_t>(grown, len));
    }
    io_->socket.async_read_some(
        asio::buffer(message_.body.data() + received_, message_.body.size() - received_),
        [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
            try {
                if (ec) {
                    LogLine(LogTimestamp(), "Client::on_msg_read() RETURN : ERROR code =",
                            ec.value(), ",msg =", ec.message(), "cli_id =", self->cliId_);
                    self->mark_failed();
                    return;
                }
                self->received_ += static_cast<std::uint32_t>(n);
                self->read_body_chunk();
            } catch (...) {
                self->mark_failed();
            }
        });
}

void Client::on_message_complete()
{
    LogLine(LogTimestamp(), "Client::on_msg_read() readed =", message_.length);
    LogLine(LogTimestamp(), "Client::on_msg_read() get msg from cli_id =", cliId_);
    if (loggingOn())
        LogLine(LogTimestamp(), "Client::on_msg_read() get msg from client str-buffer - ",
                loggableText(message_.body));
    keepalive();
    answerPending_ = true;
    reading_ = false;
    message_.arrived = io_->clock->now();
    arrivedTicks_.store(message_.arrived.time_since_epoch().count());
    ready_.store(true);
    if (auto owner = owner_.lock())
        owner->notify();
}

void Client::keepalive()
{
    deadline_ = io_->clock->now() + std::chrono::milliseconds(keepalivePeriodMs_);
}

int Client::tick(Clock::time_point now)
{
    if (keepalivePeriodMs_ == 0 || closed_.load())
        return 0;
    if (next_deadline() < now) {
        LogLine(LogTimestamp(), "Client::tick() RETURN 0 : say delete cli_id =", cliId_,
                writing_ ? "(its answer is not being read)" : "");
        return 0;
    }
    return 1;
}

Clock::time_point Client::next_deadline() const
{
    const auto period = std::chrono::milliseconds(keepalivePeriodMs_);
    // A write that stands still is a client that does not read: the command
    // it may still have running does not keep it.
    if (writing_)
        return writeProgress_ + period;
    if (answerPending_)
        return Clock::time_point::max();
    return deadline_;
}

bool Client::queue_full() const
{
    return sendList_.size() >= limits_.maxUnwrittenAnswers ||
           queuedBytes_ >= limits_.maxUnwrittenBytes;
}

bool Client::peer_gone() const
{
    return platform::peerGone(io_->socket.native_handle());
}

void Client::handle_write_post(QueuedAnswer answer)
{
    LogLine(LogTimestamp(), "Client::handle_write_post() : get it message to send, cli_id =",
            cliId_);
    answerPending_ = false;
    if (closed_.load() || keepalivePeriodMs_ == 0) {
        sendList_.push_back(std::move(answer));
        lose_queued();
        return;
    }
    queuedBytes_ += answer.framed->size();
    sendList_.push_back(std::move(answer));
    keepalive();
    if (!writing_)
        write_next();
}

void Client::write_next()
{
    if (sendList_.empty()) {
        writing_ = false;
        return;
    }
    QueuedAnswer& front = sendList_.front();
    // The answer of a command whose outcome matters is not written to a
    // client that has gone: a write to a peer that shut its side would still
    // succeed, and the loss would go unnoticed.
    if (frontWritten_ == 0 && front.lost && peer_gone()) {
        fail_writes("the client closed its connection before the answer");
        return;
    }
    if (!writing_) {
        writing_ = true;
        writeProgress_ = io_->clock->now();
        if (auto owner = owner_.lock())
            owner->schedule_sweep();
    }
    // The handler holds the bytes: a close may empty the queue while the
    // write is still under way.
    std::shared_ptr<std::string> framed = front.framed;
    const auto buffer =
        asio::buffer(framed->data() + frontWritten_, framed->size() - frontWritten_);
    io_->socket.async_write_some(
        buffer, [self = shared_from_this(), framed](const std::error_code& ec, std::size_t n) {
            try {
                if (self->sendList_.empty() || self->sendList_.front().framed != framed)
                    return;  // the queue was dropped meanwhile
                if (ec) {
                    LogLine(LogTimestamp(), "Client::handle_write_res() error code =", ec.value(),
                            ",msg =", ec.message(), "cli_id =", self->cliId_);
                    self->fail_writes("the write failed");
                    return;
                }
                self->on_written(n);
            } catch (...) {
                self->mark_failed();
            }
        });
}

void Client::on_written(std::size_t n)
{
    writeProgress_ = io_->clock->now();
    frontWritten_ += n;
    if (frontWritten_ < sendList_.front().framed->size()) {
        write_next();
        return;
    }
    LogLine(LogTimestamp(), "Client::handle_write_res() write buffer OK! cli_id =", cliId_);
    queuedBytes_ -= sendList_.front().framed->size();
    frontWritten_ = 0;
    sendList_.pop_front();
    if (sendList_.empty()) {
        writing_ = false;
        keepalive();
        if (auto owner = owner_.lock())
            owner->schedule_sweep();
    }
    if (readPaused_ && !queue_full())
        start_leng_read();
    write_next();
}

void Client::fail_writes(const char* why)
{
    LogLine(LogTimestamp(), "Client::fail_writes() cli_id =", cliId_, ":", why);
    lose_queued();
    mark_failed();
}

void Client::lose_queued()
{
    auto owner = owner_.lock();
    for (QueuedAnswer& answer : sendList_)
        if (answer.lost && owner)
            owner->add_lost(std::move(answer.lost));
    sendList_.clear();
    queuedBytes_ = 0;
    frontWritten_ = 0;
    writing_ = false;
}

void Client::mark_failed()
{
    keepalivePeriodMs_ = 0;
    if (auto owner = owner_.lock())
        asio::post(*io_->context, [owner] { owner->check_keepalive(); });
}

void Client::close()
{
    closed_.store(true);
    lose_queued();
    std::error_code ec;
    io_->socket.cancel(ec);
    io_->socket.shutdown(tcp::socket::shutdown_both, ec);
    io_->socket.close(ec);
}

// ---------------------------------------------------------------------------
// Exchanger

Exchanger::Exchanger(std::uint16_t port, std::shared_ptr<const Clock> clock,
                     std::function<void()> notify, ExchangerLimits limits)
    : port_(port), clock_(clock ? std::move(clock) : tilvard::steadyClock()),
      notify_(std::move(notify)), limits_(limits), io_(std::make_unique<Io>())
{
}

Exchanger::~Exchanger()
{
    LogLine(LogTimestamp(), "Exchanger::~Exchanger()");
    stop();
}

void Exchanger::start_server(bool hold_sock, int timeout_ms)
{
    holdSock_ = hold_sock;
    timeoutMs_ = timeout_ms;
    LogLine(LogTimestamp(), "Exchanger::start_server() hold_sock =", hold_sock ? "true" : "false",
            "timeout_ms =", timeout_ms);
    if (thread_.joinable())
        return;
    asio::post(*io_->context, [this] { try_bind(); });
    thread_ = std::thread([context = io_->context] {
        for (;;) {
            try {
                context->run();
                return;
            } catch (...) {
                // A handler let an exception out: the server goes on.
            }
        }
    });
}

void Exchanger::stop()
{
    if (!thread_.joinable())
        return;
    io_->context->stop();
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();  // released from its own thread: it ends by itself
        return;
    }
    thread_.join();
    running_.store(false);

    // The thread is gone: close everything here, then run the completions
    // that closing produced, so that no handler keeps a client (and through
    // it the I/O context) alive.
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients.swap(clients_);
    }
    for (const auto& client : clients)
        client->close();
    std::error_code ec;
    if (io_->acceptor)
        io_->acceptor->close(ec);
    io_->acceptSocket.close(ec);
    io_->bindTimer.cancel();
    io_->sweepTimer.cancel();
    io_->acceptTimer.cancel();
    io_->work.reset();
    io_->context->restart();
    while (io_->context->poll() > 0) {
    }
}

bool Exchanger::answers_unwritten() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(clients_.begin(), clients_.end(), [](const std::shared_ptr<Client>& c) {
        return !c->sendList_.empty();
    });
}

bool Exchanger::flush_answers(std::chrono::milliseconds limit)
{
    // How often the I/O thread is asked again while a write is under way.
    constexpr auto kRecheck = std::chrono::milliseconds(5);
    if (!thread_.joinable())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Posted after every answer queued so far, so the check sees them.
        auto check = std::make_shared<std::promise<bool>>();
        std::future<bool> unwritten = check->get_future();
        asio::post(*io_->context, [this, check] { check->set_value(answers_unwritten()); });
        if (unwritten.wait_until(deadline) != std::future_status::ready)
            return false;
        if (!unwritten.get())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kRecheck);
    }
}

void Exchanger::take_new_clients()
{
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = clients_;
}

std::size_t Exchanger::client_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

std::vector<AnswerLostNotice> Exchanger::take_lost_notices()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AnswerLostNotice> taken;
    taken.swap(lost_);
    return taken;
}

void Exchanger::add_lost(AnswerLostNotice notice)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_.push_back(std::move(notice));
    }
    notify();
}

void Exchanger::sweep_now()
{
    asio::post(*io_->context, [this] { check_keepalive(); });
}

void Exchanger::notify() const
{
    if (notify_)
        notify_();
}

void Exchanger::try_bind()
{
    LogLine(LogTimestamp(), "Exchanger::create_acceptor() try port =", port_);
    try {
        auto acceptor = std::make_unique<tcp::acceptor>(*io_->context);
        const tcp::endpoint endpoint(tcp::v4(), port_);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        boundPort_.store(acceptor->local_endpoint().port());
        io_->acceptor = std::move(acceptor);
        start_accept();
        LogLine(LogTimestamp(), "Exchanger::create_acceptor() RETURN TRUE");
        io_->bindReport.bound(port_);
        running_.store(true);
        notify();
    } catch (const std::system_error& e) {
        // Retried every 100 ms; the report says it once per reason.
        io_->bindReport.failed(port_, e.code().message());
        io_->bindTimer.expires_after(tilvard::times::kBindRetry);
        io_->bindTimer.async_wait([this](const std::error_code& ec) {
            if (!ec)
                try_bind();
        });
    } catch (const std::exception& e) {
        io_->bindReport.failed(port_, e.what());
        io_->bindTimer.expires_after(tilvard::times::kBindRetry);
        io_->bindTimer.async_wait([this](const std::error_code& ec) {
            if (!ec)
                try_bind();
        });
    }
}

void Exchanger::start_accept()
{
    LogLine(LogTimestamp(), "Exchanger::start_accept() start async accept");
    io_->acceptor->async_accept(io_->acceptSocket, [this](const std::error_code& ec) {
        if (ec == asio::error::operation_aborted && !io_->acceptor->is_open())
            return;
        if (ec) {
            on_accept_error(ec);
            return;
        }
        bool full = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full = clients_.size() >= limits_.maxClients;
        }
        if (full) {
            refuse_accepted();
            return;
        }
        try {
            LogLine(LogTimestamp(), "Exchanger::handle_accept() accept new client, from_ip =",
                    remoteText(io_->acceptSocket));
            auto io = std::make_unique<Client::Io>(io_->context, clock_,
                                                   std::move(io_->acceptSocket));
            std::shared_ptr<Client> client(new Client(weak_from_this().lock(), std::move(io),
                                                      holdSock_, timeoutMs_, limits_));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clients_.push_back(client);
            }
            client->start_leng_read();
            schedule_sweep();
        } catch (...) {
            // Out of memory or the like: this connection is lost, the server
            // goes on accepting.
        }
        io_->acceptSocket = tcp::socket(*io_->context);
        start_accept();
    });
}

void Exchanger::on_accept_error(const std::error_code& ec)
{
    unsigned skipped = 0;
    if (io_->acceptLog.allow(skipped))
        LogLine(LogTimestamp(), "Exchanger::handle_accept() error code =", ec.value(), ",msg =",
                ec.message(), "drop accept_socket! (repeated", skipped, "times since the last line)");
    std::error_code ignored;
    io_->acceptSocket.close(ignored);
    if (!isResourceShortage(ec)) {
        start_accept();
        return;
    }
    // Out of descriptors: the waiting connection stays in the backlog and
    // every immediate retry would fail the same way. The clients already
    // served go on; accepting resumes when a descriptor may have freed.
    io_->acceptTimer.expires_after(tilvard::times::kAcceptBackoff);
    io_->acceptTimer.async_wait([this](const std::error_code& timerEc) {
        if (!timerEc && io_->acceptor && io_->acceptor->is_open())
            start_accept();
    });
}

void Exchanger::refuse_accepted()
{
    unsigned skipped = 0;
    if (io_->refuseLog.allow(skipped))
        LogLine(LogTimestamp(), "Exchanger::handle_accept() client refused: already",
                limits_.maxClients, "clients (refused", skipped, "more since the last line)");
    std::error_code ignored;
    io_->acceptSocket.close(ignored);
    io_->acceptSocket = tcp::socket(*io_->context);
    start_accept();
}

void Exchanger::check_keepalive()
{
    const Clock::time_point now = clock_->now();
    std::vector<std::shared_ptr<Client>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->tick(now) == 0) {
                dropped.push_back(*it);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& client : dropped) {
        LogLine(LogTimestamp(), "Exchanger::check_keepalive() client tick!");
        client->close();
        LogLine(LogTimestamp(), "Exchanger::check_keepalive() erase from Clients");
    }
    schedule_sweep();
}

void Exchanger::schedule_sweep()
{
    const Clock::time_point now = clock_->now();
    bool any = false;
    Clock::time_point earliest = Clock::time_point::max();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& client : clients_) {
            const Clock::time_point due = client->next_deadline();
            if (due == Clock::time_point::max())
                continue;
            any = true;
            earliest = std::min(earliest, due);
        }
    }
    if (!any) {
        io_->sweepTimer.cancel();
        return;
    }
    // The deadline is on the injected clock, which need not be the real one:
    // wake at least every kSweepCap to look again.
    auto wait = std::chrono::duration_cast<Clock::duration>(tilvard::times::kSweepCap);
    if (earliest - now < wait)
        wait = std::max(Clock::duration::zero(), earliest - now + std::chrono::microseconds(1));
    io_->sweepTimer.expires_after(wait);
    io_->sweepTimer.async_wait([this](const std::error_code& ec) {
        if (!ec)
            check_keepalive();
    });
}

} // namespace aexch
