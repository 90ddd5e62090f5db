/*
 * Carries framed requests and plain HTTP fetches over TCP, one new connection per call. Each call
 * builds its own I/O context, starts asynchronous operations on it and runs their handlers one at
 * a time on the calling thread until a flag or a deadline ends the loop. Handlers only set flags
 * or start the next operation, and they share the request's state through a shared pointer. Every
 * loop ends the same way: the socket is closed, then the context is drained, so no handler
 * outlives its context.
 */
#include "client/Clients.h"

#include <array>
#include <string_view>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "client/ClientCodes.h"
#include "client/ClientTimeouts.h"
#include "client/Frame.h"
#include "client/protocol/ClientLog.h"

namespace morlettlib {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The I/O context of one call: no other call runs its handlers or waits
// for its work.
struct CallContext {
    asio::io_context io;

    // Runs handlers until one ran or `until` passed. The context stops by
    // itself whenever it runs out of work between two steps of a request.
    void runOneUntil(SteadyClock::time_point until)
    {
        // A stopped context returns from run_one_until at once without running anything, so
        // without the restart the loop in write would spin until its deadline.
        if (io.stopped())
            io.restart();
        io.run_one_until(until);
    }

    // Lets the handlers of cancelled operations run before the context goes.
    void drain()
    {
        // run returns only when no work is left and has no time limit, so the socket must be
        // closed first. The restart before it is needed because a stopped context would skip the
        // pending handlers.
        io.restart();
        io.run();
        io.restart();
    }
};

// The state of one request; every completion handler holds it, so it lives
// until the last one has run.
struct AllInfo {
    explicit AllInfo(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    // The flags advance in one direction: connected, then read and write started, then done or
    // error. The loop in write acts on them, so a handler never has to decide the result of the
    // call.
    bool connected = false;
    bool writeStarted = false;
    bool readStarted = false;
    bool done = false;
    bool error = false;
    std::array<std::uint8_t, frame::kLengthBytes> lengthBytes{};
    std::uint32_t length = 0;
    std::shared_ptr<std::uint8_t[]> answer;
};

void drop_sock(tcp::socket& socket)
{
    // Errors are ignored because shutdown fails on a socket that never connected. The close that
    // follows still cancels whatever is pending.
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void on_body_read(const std::shared_ptr<AllInfo>& info, const asio::error_code& ec)
{
    if (ec)
        info->error = true;
    else
        info->done = true;
}

void on_leng_read(const std::shared_ptr<AllInfo>& info, const asio::error_code& ec, std::size_t n)
{
    if (ec || n < frame::kLengthBytes) {
        info->error = true;
        return;
    }
    // The prefix is complete at this point, so it can be decoded and checked before the body is
    // read.
    info->length = frame::decodeLength(info->lengthBytes.data());
    // Refused before allocating: a peer cannot make the library reserve
    // gigabytes by announcing them.
    if (info->length > kMaxAnswerBytes) {
        info->error = true;
        return;
    }
    // An empty answer is a success without a buffer: the caller receives a null pointer and length
    // 0.
    if (info->length == 0) {
        info->done = true;
        return;
    }
    // write hands this buffer to the caller without copying it. The read below completes without
    // error only when all `length` bytes have arrived, so a peer that closes early gives an error,
    // not a short answer.
    info->answer.reset(new std::uint8_t[info->length]);
    asio::async_read(info->socket, asio::buffer(info->answer.get(), info->length),
                     [info](const asio::error_code& e, std::size_t) { on_body_read(info, e); });
}

asio::ip::address parseLiteral(const std::string& text, asio::error_code& ec)
{
    const auto v6 = asio::ip::make_address_v6(text, ec);
    if (!ec)
        return v6;
    // This second attempt overwrites `ec`, so afterwards it is set only if the text is neither
    // form. The empty address returned then has no meaning of its own, and callers must test `ec`.
    const auto v4 = asio::ip::make_address_v4(text, ec);
    if (!ec)
        return v4;
    return {};
}

// What the transport has to say goes to the client log (when it is on),
// never to the standard streams: those belong to the host program.
void note(std::string_view text)
{
    ClientLog::instance().writeLine(kLogBaseTextFallback, "", text);
}

bool hasControlChars(std::string_view s)
{
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, and
    // UTF-8 text would count as control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

Clients::Clients()
{
    ClientLog::instance().setupFolders(kLogBaseAtLoad);
}

Clients::~Clients() = default;

int Clients::write(const std::string& ip, std::uint16_t port, const std::shared_ptr<std::uint8_t[]>& frame,
                   std::uint32_t frameLen, int timeoutMs, std::shared_ptr<std::uint8_t[]>& answer,
                   std::uint64_t& answerLen, int connectTimeoutMs)
{
    try {
        asio::error_code ec;
        // No name lookup happens here; a host name must go through resolve first.
        const auto address = parseLiteral(ip, ec);
        if (ec || !frame)
            return kNetworkError;
        CallContext call;
        auto info = std::make_shared<AllInfo>(call.io);
        info->socket.async_connect(tcp::endpoint(address, port), [info](const asio::error_code& e) {
            if (e)
                info->error = true;
            else
                info->connected = true;
        });
        // Both limits count from the same start. With 30000 and 3000 ms, a connection still open
        // after 3 s gives kNetworkError, while a connected peer that stays silent gives kTimedOut
        // after 30 s.
        const auto start = SteadyClock::now();
        const auto deadline = start + std::chrono::milliseconds(timeoutMs);
        const auto connectDeadline = start + std::chrono::milliseconds(connectTimeoutMs);

        // This result stands when the loop runs out of time, and also when `timeoutMs` is zero or
        // negative and the loop never starts.
        int result = kTimedOut;
        for (auto now = SteadyClock::now(); now < deadline; now = SteadyClock::now()) {
            if (info->error) {
                result = kNetworkError;
                break;
            }
            if (!info->connected && now >= connectDeadline) {
                // The next pass turns the flag into kNetworkError, unless the whole deadline has
                // passed by then, in which case the result stays kTimedOut.
                info->error = true;
                continue;
            }
            if (info->connected && !info->readStarted) {
                // The answer's length is awaited before the request goes out.
                info->readStarted = true;
                asio::async_read(info->socket, asio::buffer(info->lengthBytes),
                                 [info](const asio::error_code& e, std::size_t n) { on_leng_read(info, e, n); });
            }
            if (info->connected && info->readStarted && !info->writeStarted) {
                info->writeStarted = true;
                // The handler captures `frame` because asio's buffer does not own the bytes; they
                // must stay alive until the write has completed.
                asio::async_write(info->socket, asio::buffer(frame.get(), frameLen),
                                  [info, frame](const asio::error_code& e, std::size_t) {
                                      if (e)
                                          info->error = true;
                                  });
            }
            // The error flag is tested earlier in the pass, so an answer is handed out only while
            // no error is recorded.
            if (info->done) {
                answer = info->answer;
                answerLen = info->length;
                result = kOk;
                break;
            }
            // Returns after one handler so that the flags are looked at again. Before the
            // connection is up the wait ends at the connect deadline at the latest, otherwise a
            // silent host would hold the call for the full reply time.
            call.runOneUntil(info->connected ? deadline : std::min(deadline, connectDeadline));
        }
        // Closing must come before draining: with a read still pending, drain would wait for the
        // peer without any limit.
        drop_sock(info->socket);
        call.drain();
        return result;
    } catch (...) {
        // The call's context goes with its pending handlers.
        return kNetworkError;
    }
}

bool Clients::is_ip_address(const std::string& text)
{
    asio::error_code ec;
    asio::ip::make_address_v6(text, ec);
    if (!ec)
        return true;
    asio::ip::make_address_v4(text, ec);
    return !ec;
}

int Clients::resolve(const std::string& host, std::uint16_t port, std::string& ip)
{
    try {
        CallContext call;
        tcp::resolver resolver(call.io);
        asio::error_code ec;
        // The lookup is synchronous and has no deadline of its own. The port is only needed to
        // form the query; the result carries the address alone.
        const auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec || results.empty()) {
            note("resolve " + host + ": " + (ec ? ec.message() : std::string("no address")));
            return kResolveFailed;
        }
        ip = results.begin()->endpoint().address().to_string();
        return kOk;
    } catch (...) {
        return kResolveFailed;
    }
}

int Clients::http_get(const std::string& host, const std::string& path, std::shared_ptr<std::uint8_t[]>& out,
                      std::uint64_t& outLen)
{
    return http_get(host, path, out, outLen, 80, ClientTimeouts::kHttpGet);
}

namespace {

// One GET on its own connection: connect to the first address that accepts,
// send the request, read to the end of the stream within the bound.
struct HttpFetch : std::enable_shared_from_this<HttpFetch> {
    explicit HttpFetch(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string request;
    std::string text;
    std::array<char, 4096> chunk{};
    bool finished = false;
    bool ok = false;
    bool failed = false;  // connect or write failure: nothing is handed out

    void readMore()
    {
        // The handler's copy keeps this object, and with it `chunk`, alive while the read is
        // pending. The next read starts only after the bytes have been appended, so one chunk can
        // be reused.
        auto self = shared_from_this();
        socket.async_read_some(asio::buffer(chunk), [self](const asio::error_code& ec, std::size_t n) {
            self->text.append(self->chunk.data(), n);
            if (self->text.size() > kMaxAnswerBytes) {
                // The text is cut to the bound and `ok` stays false, so the caller gets the first
                // part together with kNetworkError.
                self->text.resize(kMaxAnswerBytes);
                self->finished = true;
            } else if (ec == asio::error::eof) {
                // The closed stream is what marks the response as complete; no length header is
                // looked at.
                self->ok = true;
                self->finished = true;
            } else if (ec) {
                self->finished = true;
            } else {
                self->readMore();
            }
        });
    }
};

} // namespace

int Clients::http_get(const std::string& host, const std::string& path, std::shared_ptr<std::uint8_t[]>& out,
                      std::uint64_t& outLen, std::uint16_t port, std::chrono::milliseconds limit)
{
    try {
        // Line breaks in either text would let a caller add header lines.
        if (hasControlChars(host) || hasControlChars(path)) {
            note("Exception: control character in the host or path");
            return kNetworkError;
        }
        // Taken before the lookup, so the time spent resolving the name counts against the limit.
        const auto deadline = SteadyClock::now() + limit;
        CallContext call;
        tcp::resolver resolver(call.io);
        // This overload throws on failure, which ends in the handler below that logs the reason.
        const auto endpoints = resolver.resolve(host, std::to_string(port));
        auto fetch = std::make_shared<HttpFetch>(call.io);
        // HTTP/1.0 and "Connection: close" make the server end the response by closing the
        // connection, which is the end readMore waits for.
        fetch->request = "GET " + path + " HTTP/1.0\r\nHost: " + host +
                         "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
        asio::async_connect(fetch->socket, endpoints, [fetch](const asio::error_code& ec, const tcp::endpoint&) {
            if (ec) {
                note("Exception: " + ec.message());
                fetch->failed = fetch->finished = true;
                return;
            }
            // The buffer refers to the string inside `fetch`, which the captured pointer keeps in
            // place until the write is over.
            asio::async_write(fetch->socket, asio::buffer(fetch->request),
                              [fetch](const asio::error_code& e, std::size_t) {
                                  if (e) {
                                      note("Exception: " + e.message());
                                      fetch->failed = fetch->finished = true;
                                      return;
                                  }
                                  fetch->readMore();
                              });
        });
        while (!fetch->finished && SteadyClock::now() < deadline)
            call.runOneUntil(deadline);
        drop_sock(fetch->socket);
        call.drain();
        // Only a failed connect or write leaves the outputs untouched. After a timeout or a broken
        // read, the bytes received so far are still handed out, with kNetworkError as the result.
        if (fetch->failed)
            return kNetworkError;
        const std::size_t n = fetch->text.size();
        // One byte more than the text for the NUL, so an empty response still gives a valid buffer
        // and a length of 1.
        std::shared_ptr<std::uint8_t[]> buf(new std::uint8_t[n + 1]);
        std::copy(fetch->text.begin(), fetch->text.end(), buf.get());
        buf[n] = 0;
        out = std::move(buf);
        outLen = n + 1;
        return fetch->ok ? kOk : kNetworkError;
    } catch (const std::exception& e) {
        note(std::string("Exception: ") + e.what());
        return kNetworkError;
    } catch (...) {
        return kNetworkError;
    }
}

} // namespace morlettlib
