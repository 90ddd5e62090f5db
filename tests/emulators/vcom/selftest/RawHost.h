/*
 * Plays the host's end of the link over one descriptor. Received bytes pass through a FrameCutter,
 * which sorts them into a queue of good frames and a list of noise. The socket is read only inside
 * next(), so noise() and closed() show nothing new until it runs. Transfers in both directions are
 * built on next() and go one frame at a time, each answered before the following one. Nothing is
 * locked, so one thread should use a host at a time.
 */
#pragma once
// A deliberately small host for the emulator's self-tests: plain sockets or a
// raw pseudo-terminal, frames written one by one, and the two transfer
// directions done by hand. It shares nothing with the driver's link code.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <vector>
#include <deque>
#include <optional>
#include <string>

#include "tests/emulators/vcom/VcomFrame.h"

namespace vcomemu::test {

using Millis = std::chrono::milliseconds;

class RawHost {
public:
    ~RawHost() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time. This also rules out moving, so hosts
    // are handed around by unique_ptr.
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    // Connects to the loopback interface only and returns null if nobody listens on the port.
    static std::unique_ptr<RawHost> tcp(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return nullptr;
        }
        // make_unique cannot reach the private constructor.
        return std::unique_ptr<RawHost>(new RawHost(fd));
    }

    static std::unique_ptr<RawHost> pty(const std::string& path) {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // Without raw mode the terminal layer would echo bytes, translate line ends and hold input
        // back until a newline, which ruins binary frames.
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &t);
        return std::unique_ptr<RawHost>(new RawHost(fd));
    }

    // A partial write counts as failure and is not continued. The bytes are not checked, so a test
    // can send broken frames too.
    bool sendBytes(const Bytes& b) { return ::write(fd_, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }
    bool send(const Frame& f) { return sendBytes(encode(f)); }

    // The next good frame, or nothing within the time-out.
    std::optional<Frame> next(Millis timeout = Millis{5000}) {
        // One deadline covers the whole call, so a stream of noise cannot prolong the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The queue comes before the time and closed checks, so frames already received are
            // still handed out after the other side has gone.
            if (!frames_.empty()) {
                Frame f = std::move(frames_.front());
                frames_.pop_front();
                return f;
            }
            const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || closed_) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // Covers both a time-out and an interrupted poll; the loop then works out the
            // remaining time again.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // End of file and read errors are treated alike, and `closed_` is never reset.
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            cutter_.append(buf, static_cast<std::size_t>(n));
            // One read can complete several frames or none. Dereferencing decode() relies on
            // `frame` being set only for pieces that decode.
            for (auto& piece : cutter_.take()) {
                if (piece.frame)
                    frames_.push_back(*decode(piece.raw));
                else
                    noise_.push_back(std::move(piece));
            }
        }
    }

    // The next frame that is not a STARTUP/STATUS of pipe 0 noise from other tests.
    std::optional<Frame> expect(VcomId id, std::uint16_t pipe, Millis timeout = Millis{5000}) {
        // Looks at exactly one frame. One that does not match is consumed and lost, so callers
        // must expect frames in the order they arrive.
        auto f = next(timeout);
        if (!f || !f->is(id) || f->pipe != pipe) return std::nullopt;
        return f;
    }

    // Host -> register: blocks of `block` bytes, each waiting for its ACK,
    // then CMD_END. Returns the register's last answer (ACK_END or STATUS).
    std::optional<Frame> sendTransfer(std::uint16_t pipe, std::uint16_t cmd, const Bytes& payload,
                                      std::size_t block = kMaxBlockSize) {
        // With 10 bytes and `block` 4 the positions are 0, 4 and 8 and the sizes 4, 4 and 2. An
        // empty payload sends only the end frame. `block` must not be zero, or the loop would not
        // advance.
        for (std::size_t pos = 0; pos < payload.size(); pos += block) {
            const std::size_t n = std::min(block, payload.size() - pos);
            send(Frame::block(pipe, cmd, static_cast<std::uint32_t>(pos),
                              Bytes(payload.begin() + pos, payload.begin() + pos + n)));
            auto a = next();
            // A wrong or missing answer stops the transfer and is returned as it is, so callers
            // must check for ACK_END.
            if (!a || !a->is(VcomId::Ack) || a->cmd != cmd || a->position != pos) return a;
        }
        send(Frame::blockEnd(pipe, cmd, static_cast<std::uint32_t>(payload.size()), crc32(payload)));
        return next();
    }

    // Register -> host after a CMD_READ: blocks are acknowledged and joined
    // by position until CMD_END. Returns the joined bytes, or the STATUS seen
    // instead in `refusal`.
    std::optional<Bytes> read(std::uint16_t pipe, std::uint16_t cmd, std::optional<Frame>* refusal = nullptr,
                              std::vector<Frame>* blocks = nullptr) {
        send(Frame::cmdRead(pipe, cmd));
        return receiveTransfer(pipe, refusal, blocks);
    }

    // Serves transfers the register starts unasked as well as those read() requests. Both pointers
    // may be null.
    std::optional<Bytes> receiveTransfer(std::uint16_t pipe, std::optional<Frame>* refusal = nullptr,
                                         std::vector<Frame>* blocks = nullptr) {
        std::map<std::uint32_t, Bytes> parts;
        for (;;) {
            auto f = next();
            if (!f) return std::nullopt;
            if (f->is(VcomId::CmdSend)) {
                if (blocks) blocks->push_back(*f);
                // emplace keeps the first copy of a repeated block, yet the repeat is still
                // acknowledged. The map also puts blocks that arrive out of order in place.
                parts.emplace(f->position, f->payload);
                send(Frame::ack(f->pipe, f->cmd, f->position));
                continue;
            }
            if (f->is(VcomId::CmdEnd)) {
                // Acknowledged before the checks below, so the register sees success even when the
                // caller gets nothing.
                send(Frame::ackEnd(f->pipe, f->cmd));
                Bytes joined;
                for (auto& [pos, b] : parts) joined.insert(joined.end(), b.begin(), b.end());
                if (blocks) blocks->push_back(*f);
                // The size exposes gaps: four-byte blocks at 0 and 8 join to 8 bytes where 12 were
                // announced.
                if (joined.size() != f->size || crc32(joined) != f->crc) return std::nullopt;
                return joined;
            }
            // A time-out leaves `refusal` untouched, which lets the caller tell silence from a
            // refusal.
            if (refusal) *refusal = f;
            return std::nullopt;
        }
    }

    const std::vector<FrameCutter::Piece>& noise() const { return noise_; }
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

private:
    explicit RawHost(int fd) : fd_(fd) {}
    int fd_;
    bool closed_ = false;
    FrameCutter cutter_;
    std::deque<Frame> frames_;
    std::vector<FrameCutter::Piece> noise_;
};

// The same size and seed give the same bytes, and a shorter pattern is the beginning of a longer
// one. Unsigned arithmetic wraps by definition. Bits 16 to 23 are used because the low bits of
// such a generator repeat quickly.
inline Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

}  // namespace vcomemu::test
