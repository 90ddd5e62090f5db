#include "link/VcomRelayConnection.h"

#include "common/Logger.h"
#include "link/VcomMessageTimes.h"

#include <asio.hpp>

#include <thread>
#include <vector>

namespace lumo::trexch {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// State of the connection that its connect handler writes.
struct LinkState {
    bool connected = false;
    bool connect_error = false;
    int pending = 0;  // handlers not yet run
};

// State of one exchange. Handlers hold it by shared pointer, so a handler
// that runs late (cancelled at close) touches only its own exchange.
struct ExchangeState {
    std::vector<std::uint8_t> buf;
    std::size_t total = 0;
    std::size_t expected = 0;
    bool read_started = false, read_done = false, read_error = false;
    bool write_started = false, write_done = false, write_error = false;
};

// Bytes asked for while the answer's size is still unknown.
constexpr std::size_t kUnknownSizeChunk = 1024;

}  // namespace

std::size_t relay_answer_size(const RelayFraming& framing, const std::uint8_t* bytes, std::size_t have)
{
    if (have < framing.length_offset + 2)
        return 0;
    const std::size_t length =
        static_cast<std::size_t>(bytes[framing.length_offset] | (bytes[framing.length_offset + 1] << 8));
    if (length == 0 && !framing.zero_length_is_answer)
        return 0;
    return length + framing.overhead;
}

int relay_resolve_host(const std::string& host, std::uint16_t port, std::string& address, std::string& error)
{
    try {
        asio::io_context io;
        tcp::resolver resolver(io);
        asio::error_code ec;
        auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::address_configured, ec);
        if (ec || results.empty()) {
            error = ec ? ec.message() : "no address";
            return -1;
        }
        address = results.begin()->endpoint().address().to_string();
        return 0;
    } catch (const std::exception& e) {
        error = e.what();
        return -1;
    }
}

struct RelayConnection::Impl {
    Impl(std::string o, std::string x) : owner(std::move(o)), xname(std::move(x)) {}

    std::string prefix(const char* what) const { return owner + "::" + xname + "()::" + what; }

    void poll()
    {
        io.restart();
        io.poll();
    }

    void start_read(const std::shared_ptr<ExchangeState>& x, const RelayFraming& framing);
    void start_write(const std::shared_ptr<ExchangeState>& x, const ByteChunk& packet);

    std::string owner;
    std::string xname;
    asio::io_context io;
    std::unique_ptr<tcp::socket> socket;
    std::shared_ptr<LinkState> link = std::make_shared<LinkState>();
};

void RelayConnection::Impl::start_read(const std::shared_ptr<ExchangeState>& x, const RelayFraming& framing)
{
    // Ask for no more than the answer still lacks, so that nothing of a
    // later answer on a kept connection is taken by this exchange.
    std::size_t want = 0;
    if (x->expected != 0)
        want = x->expected - x->total;
    else if (x->total < framing.length_offset + 2)
        want = framing.length_offset + 2 - x->total;
    else
        want = kUnknownSizeChunk;  // a length that never completes: read on to the
                                   // bound
    x->buf.resize(x->total + want);
    x->read_started = true;
    ++link->pending;
    auto ls = link;
    socket->async_read_some(asio::buffer(x->buf.data() + x->total, want), [this, x, ls,
                                                                           framing](const asio::error_code& ec,
                                                                                    std::size_t n) {
        --ls->pending;
        if (ec) {
            if (ec != asio::error::operation_aborted)
                LogLine(LogTimestamp(), prefix("handle_read() ERROR : read error ="), ec.message());
            x->read_error = true;
            return;
        }
        x->total += n;
        LogLine(LogTimestamp(), prefix("handle_read() : Readed data from client, size ="), n, "readed_sum =", x->total);
        if (x->expected == 0)
            x->expected = relay_answer_size(framing, x->buf.data(), x->total);
        if (x->expected > kRelayAnswerLimit || x->total > kRelayAnswerLimit) {
            LogLine(LogTimestamp(), prefix("handle_read() ERROR : answer too long ="),
                    x->expected ? x->expected : x->total);
            x->read_error = true;
            return;
        }
        if (x->expected != 0 && x->total >= x->expected) {
            LogLine(LogTimestamp(), prefix("completion_condition() all data get_it!"));
            x->read_done = true;
            return;
        }
        start_read(x, framing);
    });
}

void RelayConnection::Impl::start_write(const std::shared_ptr<ExchangeState>& x, const ByteChunk& packet)
{
    x->write_started = true;
    ++link->pending;
    auto ls = link;
    const std::size_t len = packet.len;
    // The chunk rides along with the handler: its bytes stay alive until
    // the write has ended, whatever the exchange does meanwhile.
    asio::async_write(*socket, asio::buffer(packet.bytes(), len),
                      [this, x, ls, packet, len](const asio::error_code& ec, std::size_t n) {
                          --ls->pending;
                          if (ec) {
                              if (ec != asio::error::operation_aborted)
                                  LogLine(LogTimestamp(), prefix("handle_write() ERROR : Write error ="), ec.message());
                              x->write_error = true;
                          } else if (n < len) {
                              LogLine(LogTimestamp(), prefix("handle_write() ERROR : Not all data writed!!!"));
                              x->write_error = true;
                          } else {
                              LogLine(LogTimestamp(), prefix("handle_write() : All data writed!!!"));
                              x->write_done = true;
                          }
                      });
}

RelayConnection::RelayConnection(std::string owner, std::string exchange)
    : impl_(std::make_unique<Impl>(std::move(owner), std::move(exchange)))
{
}

RelayConnection::~RelayConnection()
{
    try {
        close();
    } catch (...) {
    }
}

bool RelayConnection::open(const std::string& address, std::uint16_t port)
{
    close();
    asio::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        LogLine(LogTimestamp(), impl_->owner + "::open_socket() bad address :", address);
        return false;
    }
    impl_->socket = std::make_unique<tcp::socket>(impl_->io);
    impl_->link = std::make_shared<LinkState>();
    auto ls = impl_->link;
    ++ls->pending;
    Impl* impl = impl_.get();
    impl_->socket->async_connect(tcp::endpoint(ip, port), [impl, ls](const asio::error_code& e) {
        --ls->pending;
        if (e) {
            if (e != asio::error::operation_aborted)
                LogLine(LogTimestamp(), impl->prefix("handle_connect() ERROR : connect err = "), e.message());
            ls->connect_error = true;
            return;
        }
        LogLine(LogTimestamp(), impl->prefix("handle_connect() : Client connected"));
        ls->connected = true;
    });
    return true;
}

bool RelayConnection::is_open() const
{
    return impl_->socket != nullptr;
}

bool RelayConnection::broken()
{
    if (!impl_->socket)
        return true;
    impl_->poll();
    if (impl_->link->connect_error)
        return true;
    if (!impl_->link->connected)
        return false;  // still connecting: the exchange waits for it
    // An idle connection has nothing to read; end of stream or an error
    // means the server let it go. Bytes nobody asked for belong to no
    // exchange and leave the stream's framing in doubt: the connection is
    // given up, whatever the server keeps sending, and one look is enough
    // to say so (a server that streams would otherwise keep this thread
    // reading for as long as it likes).
    asio::error_code ec;
    impl_->socket->non_blocking(true, ec);
    std::uint8_t stray[256];
    const std::size_t n = impl_->socket->read_some(asio::buffer(stray), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return false;
    if (!ec)
        LogLine(LogTimestamp(), impl_->owner + "::" + impl_->xname + "() stray bytes on an idle connection =", n,
                "dropping the connection");
    return true;
}

void RelayConnection::close()
{
    if (!impl_->socket)
        return;
    asio::error_code ec;
    impl_->socket->cancel(ec);
    if (impl_->link->connected)
        impl_->socket->shutdown(tcp::socket::shutdown_both, ec);
    impl_->socket->close(ec);
    // Cancelled handlers are ready at once; run them so none outlives us.
    while (impl_->link->pending > 0) {
        impl_->io.restart();
        if (impl_->io.run_one() == 0)
            break;
    }
    impl_->socket.reset();
    impl_->link = std::make_shared<LinkState>();
}

bool RelayConnection::exchange(const ByteChunk& packet, ByteChunk& answer, Millis timeout, const RelayFraming& framing)
{
    answer.reset();
    if (!impl_->socket)
        return false;
    auto x = std::make_shared<ExchangeState>();
    const auto deadline = Clock::now() + timeout;
    bool result = false;
    try {
        for (;;) {
            impl_->poll();
            if (x->read_done && x->write_done) {
                result = true;
                break;
            }
            if (Clock::now() >= deadline)
                break;
            if (impl_->link->connect_error || x->read_error || x->write_error) {
                LogLine(LogTimestamp(), impl_->prefix("loop() : Break, \"error_....\" set!"));
                break;
            }
            if (impl_->link->connected && !x->read_started) {
                LogLine(LogTimestamp(), impl_->prefix("loop() : Start read"));
                impl_->start_read(x, framing);
            }
            if (x->read_started && !x->write_started) {
                LogLine(LogTimestamp(), impl_->prefix("loop() : Write"), packet.len, "bytes...");
                impl_->start_write(x, packet);
            }
            std::this_thread::sleep_for(VcomMessageTimes::kRelayPoll);
        }
    } catch (const std::system_error&) {
        LogLine(LogTimestamp(), impl_->owner + "::" + impl_->xname + "() : BoostException");
        result = false;
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), impl_->owner + "::" + impl_->xname + "() : Exception =", e.what());
        result = false;
    }
    if (!result)
        return false;
    LogLine(LogTimestamp(), impl_->prefix("loop() : Prepare answer recv_buffer_size ="), x->total);
    answer = ByteChunk::copy_of(x->buf.data(), static_cast<std::uint32_t>(x->total));
    return true;
}

}  // namespace lumo::trexch
