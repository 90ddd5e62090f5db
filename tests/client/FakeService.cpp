/*
 * Runs a scripted command service on one background thread. The thread accepts a connection, reads
 * one framed request, records it, picks a reply and closes the connection before it accepts the
 * next. The test's thread and the service share the reply queue, the responder and the records
 * under one mutex. Each blocking wait also watches the stop pipe, so the destructor can end the
 * thread even while a connection is held open.
 */
#include "tests/client/FakeService.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "common/json/Reader.h"
#include "tests/client/LoopbackPeers.h"

namespace clienttest {

// A "command" that is absent or not a string gives an empty result.
std::string commandOf(const json::Value& request)
{
    const json::Value* c = request.findFirst("command", json::Kind::String);
    return c ? c->getString() : std::string();
}

FakeService::FakeService() : responder_([](const Received&) { return Reply::json("{}"); })
{
    listenFd_ = listenLoopback(16, port_);
    if (::pipe(stopPipe_) != 0)
        throw std::runtime_error("fake service: pipe");
    // Started last, because serve() uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

FakeService::~FakeService()
{
    // The thread uses the mutex, the queue and the records, so it has to end before these members
    // are destroyed.
    stopServing(listenFd_, stopPipe_, thread_);
}

void FakeService::script(Reply reply)
{
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void FakeService::setResponder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<Received> FakeService::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void FakeService::clearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

std::vector<std::string> FakeService::commands() const
{
    std::vector<std::string> out;
    // received() takes the lock and returns a copy, so this loop runs without it. Taking the lock
    // here as well would deadlock, as the mutex is not recursive.
    for (const auto& r : received())
        out.push_back(r.command);
    return out;
}

bool FakeService::waitFor(std::size_t n) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        {
            // Held only for the check and released before the sleep; otherwise handle() could not
            // record the request being waited for.
            std::lock_guard lock(mutex_);
            if (received_.size() >= n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Puts the size in front, high byte first: a body of 258 bytes gets 00 00 01 02. No NUL is added.
std::string FakeService::frame(const std::string& body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out;
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    return out + body;
}

void FakeService::serve()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // handle() returns from many places and leaves the descriptor open, so it is closed here
        // once for all of them.
        handle(fd);
        ::close(fd);
    }
}

// Appends until out holds n bytes in total, so callers pass an empty string. It gives up on a
// hang-up, a stop, or 5 seconds without data.
bool FakeService::readExact(int fd, std::string& out, std::size_t n)
{
    while (out.size() < n) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents)
            return false;
        char buf[65536];
        // Never asks for more than is missing, so reading the prefix cannot swallow part of the
        // body.
        const std::size_t want = std::min(sizeof buf, n - out.size());
        const ssize_t got = ::recv(fd, buf, want, 0);
        if (got <= 0)
            return false;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

// Waits until the client hangs up (or the service stops).
void FakeService::holdOpen(int fd)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        char buf[256];
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

void FakeService::handle(int fd)
{
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // A deaf reply must be known before anything is read, so only this kind is taken from the
        // queue here. The others are taken after the request is in.
        const bool deaf = !script_.empty() && script_.front().kind == Reply::Kind::Deaf;
        if (deaf) {
            script_.pop_front();
            reply = Reply::deaf();
        }
    }
    if (reply.kind == Reply::Kind::Deaf) {
        holdOpen(fd);
        return;
    }

    Received r;
    if (!readExact(fd, r.frame, 4))
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(r.frame.data());
    const std::uint32_t len = (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    std::string body;
    if (!readExact(fd, body, len))
        return;
    r.frame += body;
    r.body = body;
    // "{}" with its closing NUL gives "{}"; without a NUL the whole body is the text.
    r.text = body.substr(0, body.find('\0'));
    if (json::read(r.text, r.request))
        r.command = commandOf(r.request);
    {
        std::lock_guard lock(mutex_);
        if (!script_.empty()) {
            reply = script_.front();
            script_.pop_front();
        } else {
            // The responder runs with the lock held, so it must not call script(), received() or
            // other locking methods of this service.
            reply = responder_(r);
        }
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // received().
        received_.push_back(r);
    }
    switch (reply.kind) {
    case Reply::Kind::Json: {
        // MSG_NOSIGNAL keeps a client that has already hung up from killing the test process with
        // SIGPIPE.
        const std::string out = frame(reply.body);
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        break;
    }
    case Reply::Kind::Raw:
        (void)!::send(fd, reply.body.data(), reply.body.size(), MSG_NOSIGNAL);
        break;
    case Reply::Kind::RawHold:
        (void)!::send(fd, reply.body.data(), reply.body.size(), MSG_NOSIGNAL);
        holdOpen(fd);
        break;
    case Reply::Kind::Silence:
        holdOpen(fd);
        break;
    case Reply::Kind::Close:
    case Reply::Kind::Deaf:
        break;
    }
}

} // namespace clienttest
