#pragma once
// The few operating-system calls the emulator needs: a loopback listener, a
// pseudo-terminal, a wake-up descriptor and whole writes with a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vcomemu::io {

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A non-blocking listener on 127.0.0.1 with an ephemeral port.
std::optional<Fd> listenLoopback(std::uint16_t& port);
// A non-blocking accepted connection, or an invalid Fd.
Fd acceptClient(const Fd& listener);

struct Pty {
    Fd master;      // non-blocking; the register's end
    Fd slaveGuard;  // kept open so the master never reads EIO before the host opens the device
    std::string path;
};
// A raw (no echo, no line editing) pseudo-terminal.
std::optional<Pty> openPty();

// An eventfd that the loop polls to learn about posted work.
Fd makeWakeFd();
void wake(const Fd& fd);
void drainWake(const Fd& fd);

enum class ReadResult { Data, Again, Closed };
// Reads what is there; n receives the count on Data.
ReadResult readSome(const Fd& fd, std::uint8_t* buf, std::size_t cap, std::size_t& n);
// Writes all bytes, waiting for room at most `timeout` in all.
bool writeAll(const Fd& fd, const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);

}  // namespace vcomemu::io
