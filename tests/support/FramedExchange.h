#pragma once
// The client side of the exchange port as the client library uses it: one
// request on a connection of its own, a 4-byte big-endian length, the JSON
// text and a NUL byte; the answer comes back framed the same way without the
// NUL. Header-only, so that the test programs that use it need no library of
// their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tvtest {

inline bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool recvAll(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A request as it goes on the wire: the length, then the text and its NUL.
inline std::string framedRequest(const std::string& request)
{
    const std::string body = request + std::string(1, '\0');
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&len), 4) + body;
}

// A new connection to 127.0.0.1:`port`, or -1.
inline int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a new connection to 127.0.0.1:`port`; no value when the
// connection, the transfer or the `wait` for the whole answer fails. A length
// over the service's own bound for answers is not allocated.
inline std::optional<std::string> exchange(std::uint16_t port, const std::string& request,
                                           std::chrono::steady_clock::duration wait)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> answer;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    unsigned char head[4];
    if (sendAll(fd, framedRequest(request)) &&
        recvAll(fd, reinterpret_cast<char*>(head), 4, deadline)) {
        const std::uint32_t size = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                   (std::uint32_t(head[2]) << 8) | head[3];
        if (size <= 15'000'000u) {
            std::string text(size, '\0');
            if (recvAll(fd, text.data(), size, deadline))
                answer = std::move(text);
        }
    }
    ::close(fd);
    return answer;
}

} // namespace tvtest
