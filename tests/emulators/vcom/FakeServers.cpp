/*
 * Runs a scripted TCP server on one thread and builds the messages that tests exchange with it.
 * The thread polls a wake descriptor, the listener and its clients, gathers each client's bytes
 * until framedSize finds a whole message, records it and then writes what the responder returns.
 * Other threads steer it through atomic flags and read the recorded requests under the mutex. The
 * builders below place their length fields where framedSize looks for them.
 */
#include "tests/emulators/vcom/FakeServers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace vcomemu {
namespace {

// The whole size of a message of which `have` bytes arrived; 0 while unknown.
std::size_t framedSize(ServerFraming f, const Bytes& b) {
    const std::size_t at = f == ServerFraming::Header30 ? 24 : 3;
    const std::size_t overhead = f == ServerFraming::Header30 ? 30 : 9;
    // Both length bytes must be there first: 26 bytes for Header30, 5 for Header9. With Header30,
    // bytes 0x10 0x01 at offset 24 give 272 + 30 = 302.
    if (b.size() < at + 2) return 0;
    return static_cast<std::size_t>(b[at] | (b[at + 1] << 8)) + overhead;
}

}  // namespace

FakeServer::FakeServer(ServerFraming framing, Responder responder)
    : framing_(framing), responder_(std::move(responder)) {
    // Listening starts before the thread does, so port() is settled once the constructor returns.
    // If it fails, port_ stays 0 and poll ignores the negative descriptor.
    auto l = io::listenLoopback(port_);
    if (l) listener_ = std::move(*l);
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
    // The flag is set before the wake so the woken thread sees it. The join waits out any
    // responder call or pause in progress, and must finish before the members go.
    stop_ = true;
    io::wake(wake_);
    if (thread_.joinable()) thread_.join();
}

std::vector<Bytes> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts from the server's start, so requests that came before the call count too. Returns false
// on timeout.
bool FakeServer::waitRequests(std::size_t n, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Only asks: the client map belongs to run(), which does the closing, so connections may still be
// open on return.
void FakeServer::dropClients() {
    drop_ = true;
    io::wake(wake_);
}

void FakeServer::run() {
    struct Client {
        io::Fd fd;
        Bytes in;
        bool streaming = false;
    };
    const Bytes junk(16 * 1024, 0xA5);
    std::map<int, Client> clients;
    unsigned index = 0;
    while (!stop_) {
        std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        // POLLOUT is asked for only while streaming; an idle socket is nearly always writable and
        // would make poll return at once every time.
        for (auto& [fd, c] : clients)
            fds.push_back({fd, static_cast<short>(POLLIN | (c.streaming ? POLLOUT : 0)), 0});
        ::poll(fds.data(), fds.size(), 50);
        // Drained before the flag is read: a drop request arriving later leaves the descriptor
        // readable for the next turn.
        io::drainWake(wake_);
        if (drop_.exchange(false)) clients.clear();
        open_ = static_cast<unsigned>(clients.size());
        if (fds[1].revents & POLLIN) {
            io::Fd c = io::acceptClient(listener_);
            if (c.valid()) {
                ++connections_;
                // The key is read before the move, which leaves c holding -1.
                const int key = c.get();
                clients[key] = Client{std::move(c), {}};
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // The client may have been dropped since fds was built, so it is looked up again.
            auto it = clients.find(fds[i].fd);
            if (it == clients.end()) continue;
            if ((fds[i].revents & POLLOUT) && it->second.streaming) {
                // Until the connection takes no more: a reader that drains
                // it finds more waiting every time.
                bool gone = false;
                // At most 64 writes of 16 KiB, 1 MiB a turn, so one fast reader cannot keep the
                // loop from the others.
                for (int n = 0; n < 64; ++n) {
                    const ssize_t w = ::send(fds[i].fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (w > 0) {
                        streamed_ += static_cast<std::uint64_t>(w);
                        continue;
                    }
                    gone = w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                    break;
                }
                if (gone) {
                    clients.erase(it);
                    continue;
                }
            }
            // Hang-ups and errors go to the read as well, which reports them as Closed.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            Client& c = it->second;
            std::uint8_t buf[4096];
            std::size_t n = 0;
            const auto r = io::readSome(c.fd, buf, sizeof buf, n);
            if (r == io::ReadResult::Closed) {
                clients.erase(it);
                continue;
            }
            if (r == io::ReadResult::Again) continue;
            c.in.insert(c.in.end(), buf, buf + n);
            bool closeIt = false;
            // TCP keeps no message borders, so one read may complete several requests or none; a
            // remainder stays in c.in for the next turn.
            for (;;) {
                const std::size_t size = framedSize(framing_, c.in);
                if (size == 0 || c.in.size() < size) break;
                Bytes request(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(size));
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(size));
                {
                    // Recorded before the answer is written, so a client holding its answer can
                    // already find the request. The lock ends before the responder runs.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                cv_.notify_all();
                // The index runs across all connections, not per client.
                const ServerReply reply = responder_(request, index++);
                for (std::size_t p = 0; p < reply.pieces.size(); ++p) {
                    // This pause holds up the whole server, other clients included.
                    if (p > 0 && reply.gap.count() > 0) std::this_thread::sleep_for(reply.gap);
                    io::writeAll(c.fd, reply.pieces[p].data(), reply.pieces[p].size(), Millis{2000});
                }
                if (reply.closeAfter) {
                    // Further requests already buffered on this connection are dropped unanswered.
                    closeIt = true;
                    break;
                }
                if (stream_) c.streaming = true;
            }
            // Erased only after the loop, because c refers to this map entry.
            if (closeIt) clients.erase(it);
        }
        open_ = static_cast<unsigned>(clients.size());
    }
}

Bytes header30Message(std::uint16_t bodyLen, std::uint8_t seed, std::optional<std::size_t> attach) {
    const std::size_t body = attach.value_or(bodyLen);
    Bytes b(30 + body);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    // Written after the fill, which covers the header too. A bodyLen of 300 stores 0x2C 0x01; with
    // attach 10 the message has 40 bytes while its header promises 330.
    b[24] = static_cast<std::uint8_t>(bodyLen & 0xFF);
    b[25] = static_cast<std::uint8_t>(bodyLen >> 8);
    return b;
}

Bytes header9Packet(std::uint16_t dataSize, std::uint16_t type, std::uint32_t position, std::uint8_t seed) {
    Bytes b(9 + dataSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 11);
    b[3] = static_cast<std::uint8_t>(dataSize & 0xFF);
    b[4] = static_cast<std::uint8_t>(dataSize >> 8);
    b[5] = static_cast<std::uint8_t>(type & 0xFF);
    b[6] = static_cast<std::uint8_t>(type >> 8);
    // The position takes bytes 13 to 16, so it is written only from a dataSize of 8 upwards,
    // whatever the type.
    if (b.size() >= 17)
        for (int i = 0; i < 4; ++i) b[13 + i] = static_cast<std::uint8_t>(position >> (8 * i));
    return b;
}

std::vector<Bytes> splitAt(const Bytes& b, std::vector<std::size_t> sizes) {
    std::vector<Bytes> out;
    std::size_t pos = 0;
    for (std::size_t s : sizes) {
        // Clamped to what is left: sizes 3 and 100 on ten bytes give pieces of 3 and 7. Sizes past
        // the end give empty pieces.
        const std::size_t n = std::min(s, b.size() - pos);
        out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    }
    if (pos < b.size()) out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end());
    return out;
}

std::uint16_t refusedPort() {
    // Bind an ephemeral port and let it go again: nothing listens there.
    std::uint16_t port = 0;
    auto l = io::listenLoopback(port);
    return port;
}

}  // namespace vcomemu
