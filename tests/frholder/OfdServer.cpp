/*
 * Runs a scripted TCP peer on loopback. start() binds a port the system picks and launches a
 * thread that accepts connections one by one; serve() reads a message, records it and plays the
 * reply standing at the same index in the script. A pipe carries the stop request: each poll
 * watches it beside the socket, so stop() can interrupt an accept, a read or a drain and then
 * join. The messages and the connection count are shared with the test thread under one mutex.
 */
#include "tests/frholder/OfdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace frholder_test {

namespace {

constexpr std::size_t kHeader = 30;
constexpr std::size_t kLengthAt = 24;
constexpr int kPieceGapMs = 20;
constexpr int kReadWaitMs = 3000;

// Reads exactly n bytes unless the peer closes, the wake pipe fires or the
// wait passes.
bool readExactly(int fd, int wake, uint8_t* out, std::size_t n)
{
    std::size_t got = 0;
    // With n == 0 the loop is skipped and the result is true, so a header announcing an empty body
    // makes a whole message.
    while (got < n) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // The wait starts anew with each poll: 3000 ms bounds one gap between chunks, not the
        // whole read.
        if (::poll(fds, 2, kReadWaitMs) <= 0 || (fds[1].revents & POLLIN))
            return false;
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Waits until the peer closes (or the server stops).
void drainUntilClosed(int fd, int wake)
{
    uint8_t buf[256];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        if (::read(fd, buf, sizeof buf) <= 0)
            return;
    }
}

} // namespace

Bytes ofdHeader(std::size_t bodyLength)
{
    Bytes h(kHeader, 0);
    const uint8_t signature[] = {0x2A, 0x08, 0x41, 0x0A};
    std::memcpy(h.data(), signature, sizeof signature);
    // Low byte first: 300 (0x012C) gives 0x2C at offset 24 and 0x01 at 25. Only 16 bits are
    // stored, so the length must not exceed 65535.
    h[kLengthAt] = static_cast<uint8_t>(bodyLength & 0xFF);
    h[kLengthAt + 1] = static_cast<uint8_t>((bodyLength >> 8) & 0xFF);
    return h;
}

Bytes ofdPacket(std::size_t bodyLength, uint8_t fill)
{
    Bytes p = ofdHeader(bodyLength);
    for (std::size_t i = 0; i < bodyLength; ++i)
        p.push_back(static_cast<uint8_t>(fill + i));
    return p;
}

uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Binding to port 0 let the system choose; getsockname tells which port it was, and close then
    // gives it up without listen() ever being called.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

OfdServer::~OfdServer()
{
    stop();
}

bool OfdServer::start(std::vector<Reply> script)
{
    script_ = std::move(script);
    if (::pipe(wake_) != 0)
        return false;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0)
        return false;
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last: run() reads script_ and listenFd_ without a lock, so both must be set by now.
    thread_ = std::thread([this] { run(); });
    return true;
}

void OfdServer::stop()
{
    if (thread_.joinable()) {
        // Nobody reads this byte out of the pipe, so it stays readable and ends each later poll of
        // the thread too.
        const char b = 1;
        (void)!::write(wake_[1], &b, 1);
        thread_.join();
    }
    // Closed only after the join, since the thread polls these descriptors. Setting them to -1
    // lets the destructor call stop() again.
    for (int* fd : {&listenFd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void OfdServer::run()
{
    for (std::size_t n = 0;; ++n) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Reply reply;
        reply.closeAtOnce = true;
        if (n < script_.size())
            reply = script_[n];
        serve(fd, reply);
        ::close(fd);
    }
}

void OfdServer::serve(int fd, const Reply& reply)
{
    Bytes message(kHeader);
    bool whole = readExactly(fd, wake_[0], message.data(), kHeader);
    if (whole) {
        const std::size_t body = message[kLengthAt] | (message[kLengthAt + 1] << 8);
        message.resize(kHeader + body);
        whole = readExactly(fd, wake_[0], message.data() + kHeader, body);
    }
    {
        std::lock_guard lock(mu_);
        ++connections_;
        if (whole)
            received_.push_back(message);
    }
    changed_.notify_all();
    // Checked after the read, so a connection closed at once is still counted and its message
    // kept.
    if (reply.closeAtOnce)
        return;
    if (!reply.silent) {
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kPieceGapMs));
            const Bytes& p = reply.pieces[i];
            if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size()))
                return;
        }
    }
    drainUntilClosed(fd, wake_[0]);
}

std::vector<Bytes> OfdServer::received() const
{
    std::lock_guard lock(mu_);
    return received_;
}

int OfdServer::connections() const
{
    std::lock_guard lock(mu_);
    return connections_;
}

bool OfdServer::waitConnections(int n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

} // namespace frholder_test
