#include "tests/client/LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace clienttest {

int listenLoopback(int backlog, std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
        throw std::runtime_error("listen on loopback");
    // The bind asked for port 0, so the number the kernel chose has to be read back from the
    // socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

void stopServing(int listenFd, const int (&stopPipe)[2], std::thread& thread)
{
    // The pollers test for readiness of the pipe, so the value of the byte does not matter.
    const char stop = 1;
    (void)!::write(stopPipe[1], &stop, 1);
    // Join before closing: the thread still polls these descriptors, and a closed number could be
    // reused for something else.
    thread.join();
    ::close(listenFd);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

namespace {

int connectNonBlocking(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The handshake is normally still in progress here; callers must not assume a connected
    // socket.
    return fd;
}

} // namespace

std::uint16_t closedPort()
{
    std::uint16_t port = 0;
    // Nobody listens once fd is closed, so a connect is refused until another socket takes the
    // port.
    const int fd = listenLoopback(1, port);
    ::close(fd);
    return port;
}

FullBacklogListener::FullBacklogListener()
{
    listenFd_ = listenLoopback(0, port_);
    // Fill the accept queue; the extra fillers make sure of it whatever the
    // kernel's exact rule for a backlog of 0.
    for (int& f : filler_) {
        f = connectNonBlocking(port_);
        ::usleep(20000);
    }
}

FullBacklogListener::~FullBacklogListener()
{
    // The fillers stay open for the whole life of the object, which keeps the queue occupied.
    for (int f : filler_)
        if (f >= 0)
            ::close(f);
    ::close(listenFd_);
}

OneShotHttpServer::OneShotHttpServer(std::string response, bool hold)
    : response_(std::move(response)), hold_(hold)
{
    listenFd_ = listenLoopback(4, port_);
    if (::pipe(stopPipe_) != 0)
        throw std::runtime_error("pipe");
    // Started last, because the thread reads the listener and the pipe at once.
    thread_ = std::thread([this] {
        pollfd lf[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(lf, 2, 10000) <= 0 || lf[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string head;
        // The whole text is searched after each read, so a blank line split between two reads is
        // still found.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd f[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(f, 2, 5000) <= 0 || f[1].revents)
                break;
            char buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        request_ = head;
        std::size_t sent = 0;
        while (sent < response_.size()) {
            // MSG_NOSIGNAL turns a client that has gone away into an error return instead of a
            // SIGPIPE that would kill the test process.
            const ssize_t n = ::send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        if (hold_) {
            pollfd f[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            // Input is discarded until the client closes or the stop byte arrives.
            for (;;) {
                if (::poll(f, 2, -1) < 0 || f[1].revents)
                    break;
                char buf[64];
                if (::recv(fd, buf, sizeof buf, 0) <= 0)
                    break;
            }
        }
        ::close(fd);
    });
}

OneShotHttpServer::~OneShotHttpServer()
{
    stopServing(listenFd_, stopPipe_, thread_);
}

std::string OneShotHttpServer::request()
{
    return request_;
}

} // namespace clienttest
