#pragma once
// The client library's transport to the service: one request and one answer
// per TCP connection, both framed by a 4-byte big-endian length (Frame.h).
// It has no thread of its own; every call drives its socket on the caller's
// thread against steady-clock deadlines, with an I/O context of its own, so
// calls on different threads through the library's one shared instance
// never wait for each other.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace morlettlib {

class Clients : public std::enable_shared_from_this<Clients> {
public:
    // Also fixes the library's log folders below the roaming application-data
    // folder ("trv/w211" and its "logs"), creating them.
    Clients();
    virtual ~Clients();
    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    // Sends `frame` to ip:port on a new connection and waits for the whole
    // answer. 0: `answer`/`answerLen` are set (the length may be 0); 2003:
    // `timeoutMs` passed first (counted from the start of the connect); 2004:
    // refused, not connected within `connectTimeoutMs`, broken, an answer
    // longer than the bound, or `ip` not an address literal.
    int write(const std::string& ip, std::uint16_t port, const std::shared_ptr<std::uint8_t[]>& frame,
              std::uint32_t frameLen, int timeoutMs, std::shared_ptr<std::uint8_t[]>& answer,
              std::uint64_t& answerLen, int connectTimeoutMs);

    // True when `text` is an IPv6 or an IPv4 address literal.
    static bool is_ip_address(const std::string& text);

    // The first address of `host` as text, or 2007 (`ip` then unchanged).
    int resolve(const std::string& host, std::uint16_t port, std::string& ip);

    // HTTP/1.0 GET of `path` from port 80 of `host`; the whole response
    // (status line and headers included) with a NUL after it, its length
    // counting the NUL. 0 or 2004.
    int http_get(const std::string& host, const std::string& path, std::shared_ptr<std::uint8_t[]>& out,
                 std::uint64_t& outLen);
    // The same on another port and with another deadline (tests).
    int http_get(const std::string& host, const std::string& path, std::shared_ptr<std::uint8_t[]>& out,
                 std::uint64_t& outLen, std::uint16_t port, std::chrono::milliseconds deadline);
};

} // namespace morlettlib
