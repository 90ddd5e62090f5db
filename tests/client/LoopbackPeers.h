#pragma once
// Small loopback peers for the transport tests: a port with no listener, a
// listener whose accept queue is full (connects to it hang), and a one-shot
// HTTP server.

#include <cstdint>
#include <string>
#include <thread>

namespace clienttest {

// A TCP listener on 127.0.0.1 with an ephemeral port, written to `port`;
// throws when it cannot listen.
int listenLoopback(int backlog, std::uint16_t& port);

// Ends a peer that serves from a thread of its own: one byte into its stop
// pipe, the thread joined, then the listener and the pipe closed.
void stopServing(int listenFd, const int (&stopPipe)[2], std::thread& thread);

// A loopback port that refuses connections (bound, then closed).
std::uint16_t closedPort();

// A listener with a backlog of 0 whose one queue slot is taken: a further
// connect gets no answer to its SYN and hangs.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    std::uint16_t port() const { return port_; }

private:
    int listenFd_ = -1;
    int filler_[4] = {-1, -1, -1, -1};
    std::uint16_t port_ = 0;
};

// Serves one HTTP request: records the request head, sends `response` and
// closes (or holds the connection open when `hold` is set).
class OneShotHttpServer {
public:
    OneShotHttpServer(std::string response, bool hold = false);
    ~OneShotHttpServer();
    std::uint16_t port() const { return port_; }
    std::string request();  // after the exchange

private:
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::string response_;
    bool hold_;
    std::string request_;
    std::thread thread_;
};

} // namespace clienttest
