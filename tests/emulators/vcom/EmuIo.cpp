/*
 * Wraps Linux sockets, pseudo-terminals and eventfds so that a poll loop can use them without
 * blocking. Setup calls report failure as an empty optional or an invalid Fd, and an Fd closes
 * whatever was opened before an early return. readSome and writeAll turn errno values into a few
 * outcomes, retrying interrupted calls themselves.
 */
#include "tests/emulators/vcom/EmuIo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vcomemu::io {
namespace {

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Closes the held descriptor before storing the new one, so the argument must not be the number
// already held.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::optional<Fd> listenLoopback(std::uint16_t& port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return std::nullopt;
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the choice back. The caller's port
    // changes only on success.
    addr.sin_port = 0;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    if (::listen(s.get(), 4) != 0) return std::nullopt;
    socklen_t len = sizeof addr;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    port = ntohs(addr.sin_port);
    return s;
}

// The flags are passed again because on Linux an accepted socket does not inherit them.
// TCP_NODELAY sends small pieces at once instead of holding them for an acknowledgement.
Fd acceptClient(const Fd& listener) {
    Fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (c.valid()) {
        const int one = 1;
        ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return c;
}

std::optional<Pty> openPty() {
    Pty p;
    p.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The slave side can be opened only after grantpt and unlockpt.
    if (!p.master.valid() || ::grantpt(p.master.get()) != 0 || ::unlockpt(p.master.get()) != 0) return std::nullopt;
    char name[128] = {};
    if (::ptsname_r(p.master.get(), name, sizeof name) != 0) return std::nullopt;
    p.path = name;
    p.slaveGuard.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!p.slaveGuard.valid()) return std::nullopt;
    termios t{};
    if (::tcgetattr(p.slaveGuard.get(), &t) == 0) {
        ::cfmakeraw(&t);
        // CLOCAL ignores modem control lines and CREAD enables receiving.
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(p.slaveGuard.get(), TCSANOW, &t);
    }
    if (!setNonBlocking(p.master.get())) return std::nullopt;
    return p;
}

Fd makeWakeFd() { return Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

// Writes add to the eventfd counter, so several wakes before a drain become one. If the counter is
// full the write fails, but the descriptor is readable already, so the result can be ignored.
void wake(const Fd& fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fd.get(), &one, sizeof one);
}

// One read resets the counter to zero. With nothing posted it fails at once, because the eventfd
// is non-blocking.
void drainWake(const Fd& fd) {
    std::uint64_t v = 0;
    [[maybe_unused]] auto r = ::read(fd.get(), &v, sizeof v);
}

// Sets n only on Data. cap must be above zero, since a zero-byte read would look like Closed.
ReadResult readSome(const Fd& fd, std::uint8_t* buf, std::size_t cap, std::size_t& n) {
    for (;;) {
        const ssize_t r = ::read(fd.get(), buf, cap);
        if (r > 0) {
            n = static_cast<std::size_t>(r);
            return ReadResult::Data;
        }
        if (r == 0) return ReadResult::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Again;
        return ReadResult::Closed;  // EIO on a pty whose other end is gone, resets, ...
    }
}

bool writeAll(const Fd& fd, const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < size) {
        // send comes first because MSG_NOSIGNAL turns a broken connection into an error instead of
        // SIGPIPE; a pty answers ENOTSOCK and takes plain write.
        const ssize_t w = ::send(fd.get(), data + done, size - done, MSG_NOSIGNAL);
        ssize_t r = w;
        if (w < 0 && errno == ENOTSOCK) r = ::write(fd.get(), data + done, size - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Recomputed on each wait, so the timeout covers the whole call: after 1500 of 2000 ms the
        // next poll gets at most 500. On false, part of the data may already be written.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd.get(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace vcomemu::io
