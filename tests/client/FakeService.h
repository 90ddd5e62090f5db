#pragma once
// A fake command service on loopback: accepts one connection at a time,
// reads one framed request (4-byte big-endian length, body), records it and
// answers as the script says. Answers come from a queue of scripted replies,
// then from a responder function (by default an empty object).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json/Value.h"

namespace clienttest {

struct Reply {
    enum class Kind {
        Json,      // `body` framed with its length
        Raw,       // `body` sent as it is (no length added), then closed
        RawHold,   // `body` sent as it is, then the connection is kept open
        Silence,   // read the request, answer nothing, keep the connection open
        Close,     // read the request and close without answering
        Deaf,      // accept but read nothing and answer nothing
    };
    Kind kind = Kind::Json;
    std::string body;

    static Reply json(std::string text) { return {Kind::Json, std::move(text)}; }
    static Reply raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
    static Reply rawHold(std::string bytes) { return {Kind::RawHold, std::move(bytes)}; }
    static Reply silence() { return {Kind::Silence, {}}; }
    static Reply close() { return {Kind::Close, {}}; }
    static Reply deaf() { return {Kind::Deaf, {}}; }
};

struct Received {
    std::string frame;    // every byte read: length prefix and body
    std::string body;     // the body as announced
    std::string text;     // the body without its trailing NUL
    std::string command;  // "command" of the request, when it parses
    json::Value request;  // the parsed request (null when it does not parse)
};

class FakeService {
public:
    using Responder = std::function<Reply(const Received&)>;

    FakeService();
    ~FakeService();

    std::uint16_t port() const { return port_; }

    void script(Reply reply);
    void setResponder(Responder responder);

    // Requests received so far (copies, taken under the lock).
    std::vector<Received> received() const;
    // Forgets the requests received so far (a long run keeps memory flat).
    void clearReceived();
    std::vector<std::string> commands() const;
    // Waits until `n` requests have arrived (for requests that time out on
    // the client side first); false after a few seconds.
    bool waitFor(std::size_t n) const;

    static std::string frame(const std::string& body);

private:
    void serve();
    void handle(int fd);
    bool readExact(int fd, std::string& out, std::size_t n);
    void holdOpen(int fd);

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    Responder responder_;
    std::vector<Received> received_;
};

// The command of a request text, or empty.
std::string commandOf(const json::Value& request);

} // namespace clienttest
