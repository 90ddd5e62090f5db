#pragma once
// One TCP connection of a relay pipe to an outside server (OFD, OISM,
// programming server), driven by the relay's own thread. The connection
// owns its I/O context; its handlers run only inside the exchanges and
// closes that thread makes, so its state needs no lock. asio stays in the
// source file.

#include "link/ByteChunk.h"
#include "link/VcomTimes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumo::trexch {

// How a server's answer tells its size: a u16 (little-endian) body length at
// `length_offset`; the whole answer is that length plus `overhead` bytes.
struct RelayFraming {
    std::size_t length_offset;
    std::size_t overhead;
    bool zero_length_is_answer;  // false: a length of 0 never completes
};
inline constexpr RelayFraming kServerAnswerFraming{24, 30, false};  // OFD and OISM: 30-byte header
inline constexpr RelayFraming kKktServAnswerFraming{3, 9, true};    // programming server

// The whole size of an answer of which `have` bytes arrived, or 0 while it
// is not known (length field not complete, or a length that never completes).
std::size_t relay_answer_size(const RelayFraming& framing, const std::uint8_t* bytes, std::size_t have);

// Looks a host name up synchronously; the first address, as text, goes to
// `address`. 0 on success, -1 with the resolver's message in `error`.
int relay_resolve_host(const std::string& host, std::uint16_t port, std::string& address, std::string& error);

class RelayConnection {
public:
    // `owner` and `exchange` name the pipe and its exchange in the log
    // ("VcomPipeOfd", "send_to_ofd").
    RelayConnection(std::string owner, std::string exchange);
    ~RelayConnection();
    RelayConnection(const RelayConnection&) = delete;
    RelayConnection& operator=(const RelayConnection&) = delete;

    // Starts connecting to `address` (IPv4 or IPv6 text); the connect ends
    // during the next exchange. false when the text is no address.
    bool open(const std::string& address, std::uint16_t port);
    bool is_open() const;
    // An idle connection that can no longer carry an exchange: the connect
    // failed, the server closed it, or it sent bytes no exchange asked for.
    bool broken();
    // Cancels what is outstanding, shuts down, closes; returns once no
    // handler of this connection is left.
    void close();

    // Writes `packet` and reads one answer framed by `framing`, within
    // `timeout`. true with the whole answer; false (answer empty) on a
    // connect, write or read failure, an answer over kRelayAnswerLimit, or
    // the deadline. A failed connection is left for the caller to close.
    bool exchange(const ByteChunk& packet, ByteChunk& answer, Millis timeout, const RelayFraming& framing);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumo::trexch
