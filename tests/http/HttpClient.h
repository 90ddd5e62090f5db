#pragma once
// Loopback HTTP clients for the web server tests: a raw socket client that
// sends exactly the bytes a test writes, and curl run as a separate program.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tvhttp {

struct HttpReply {
    int status = 0;                              // 0: no answer at all
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const;
    bool hasHeader(const std::string& lowerName) const;
};

// Splits a raw response (status line, headers, body); status 0 when empty.
HttpReply parseReply(const std::string& raw);

// A connection that the test drives piece by piece.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Ends the sending side: the server reads the end of the stream after
    // the bytes sent, as from a client that has nothing more to say.
    void shutdownWrite();
    // Everything until the peer closes or the time-out passes.
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True once a read saw the peer close its side.
    bool closedByPeer() const { return closedByPeer_; }
    void close();
    // Closes with a reset: no TIME_WAIT is left behind, so that a client
    // making many connections in a row does not run out of local ports.
    void closeWithReset();

private:
    int fd_ = -1;
    bool closedByPeer_ = false;
};

// One request on a connection of its own ("Connection: close" is added).
HttpReply rawRequest(std::uint16_t port, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& headers = {},
                     const std::string& body = std::string());

// Runs curl with the arguments (shell-quoted by the caller) against
// 127.0.0.1:port; the reply is read from curl's --include output.
HttpReply curl(const std::string& args);

std::string readFile(const std::string& path);

}  // namespace tvhttp
