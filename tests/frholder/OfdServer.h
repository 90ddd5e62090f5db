// A fiscal data operator's server on loopback for the OFD sender's tests: it
// accepts one connection at a time, reads one message (30-byte transport
// header, body length at offset 24), records it and answers as its script
// says for that connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace frholder_test {

using Bytes = std::vector<uint8_t>;

// A message or answer of the OFD transport: header and `body` bytes.
Bytes ofdPacket(std::size_t bodyLength, uint8_t fill);
// A header that announces `bodyLength` bytes, without the body.
Bytes ofdHeader(std::size_t bodyLength);
// A loopback port nobody listens on.
uint16_t closedPort();

class OfdServer {
public:
    struct Reply {
        std::vector<Bytes> pieces;  // written one after another, 20 ms apart
        bool closeAtOnce = false;   // close without answering
        bool silent = false;        // answer nothing, keep the connection
    };

    OfdServer() = default;
    ~OfdServer();
    OfdServer(const OfdServer&) = delete;
    OfdServer& operator=(const OfdServer&) = delete;

    // Replies for the connections in order; connections past the script
    // are closed at once.
    bool start(std::vector<Reply> script);
    void stop();
    uint16_t port() const { return port_; }

    std::vector<Bytes> received() const;
    int connections() const;
    bool waitConnections(int n, std::chrono::milliseconds timeout) const;

private:
    void run();
    void serve(int fd, const Reply& reply);

    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::vector<Reply> script_;
    std::thread thread_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<Bytes> received_;
    int connections_ = 0;
};

} // namespace frholder_test
