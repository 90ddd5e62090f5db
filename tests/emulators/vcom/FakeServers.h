#pragma once
// Fake outside servers on loopback for the relay tests: the OFD and OISM
// servers (messages with a 30-byte header whose u16 at offset 24 is the body
// length) and the programming server (a 9-byte header whose u16 at offset 3
// is the body length). Each takes requests framed by its header, answers as
// its script says (in pieces, with pauses, too long, not at all, or by
// closing) and records what it saw.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/emulators/vcom/EmuIo.h"
#include "tests/emulators/vcom/VcomEmulator.h"

namespace vcomemu {

enum class ServerFraming { Header30, Header9 };

// What the server does with one request.
struct ServerReply {
    std::vector<Bytes> pieces;   // written one after the other
    Millis gap{0};               // pause before each piece after the first
    bool closeAfter = false;     // close the connection after the answer
    static ServerReply whole(Bytes b) { return ServerReply{{std::move(b)}, Millis{0}, false}; }
    static ServerReply silent() { return ServerReply{}; }
    static ServerReply hangUp() { return ServerReply{{}, Millis{0}, true}; }
};

// request, its number since the server started (0-based)
using Responder = std::function<ServerReply(const Bytes& request, unsigned index)>;

class FakeServer {
public:
    FakeServer(ServerFraming framing, Responder responder);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    unsigned connections() const { return connections_.load(); }  // accepted so far
    unsigned openClients() const { return open_.load(); }
    std::vector<Bytes> requests() const;
    bool waitRequests(std::size_t n, Millis timeout) const;
    // Closes every open client connection from the server's side.
    void dropClients();
    // A misbehaving server: once it has answered on a connection it keeps
    // writing bytes nobody asked for on it, as fast as the client's side
    // takes them, until the client goes.
    void streamAfterAnswers(bool on) { stream_ = on; }
    std::uint64_t streamedBytes() const { return streamed_.load(); }

private:
    void run();

    ServerFraming framing_;
    Responder responder_;
    std::uint16_t port_ = 0;
    io::Fd listener_;
    io::Fd wake_ = io::makeWakeFd();
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::atomic<bool> stream_{false};
    std::atomic<std::uint64_t> streamed_{0};
    std::atomic<unsigned> connections_{0};
    std::atomic<unsigned> open_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

// A message with a 30-byte header: the u16 at 24 is `bodyLen`, which may
// differ from the body actually attached (`attach`, default bodyLen).
Bytes header30Message(std::uint16_t bodyLen, std::uint8_t seed, std::optional<std::size_t> attach = std::nullopt);
// A programming-server packet: DataSize at 3, type at 5, for type 500 the
// position at 13; DataSize + 9 bytes in all.
Bytes header9Packet(std::uint16_t dataSize, std::uint16_t type, std::uint32_t position = 0, std::uint8_t seed = 1);
// Pieces of `b` cut at the given sizes (the rest goes last).
std::vector<Bytes> splitAt(const Bytes& b, std::vector<std::size_t> sizes);
// A loopback port on which nothing listens (connections are refused).
std::uint16_t refusedPort();

}  // namespace vcomemu
