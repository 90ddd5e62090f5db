// A bare host for the emulator's self-tests: opens the slave side raw and
// exchanges bytes with deadlines. Deliberately not the driver: it builds its
// frames by hand so the tests check the emulator against the wire itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::fremu::test {

using Bytes = std::vector<uint8_t>;

class HostClient {
public:
    explicit HostClient(const std::string& path);
    ~HostClient();
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send(const Bytes& bytes);
    // Reads whatever arrives until the deadline passes or `enough` bytes are in.
    Bytes readFor(std::chrono::milliseconds window, size_t enough = SIZE_MAX);
    // Reads one whole answer frame (skipping nothing): returns the bytes up to
    // and including the CRC, or what arrived when the deadline passed.
    Bytes readFrame(std::chrono::milliseconds timeout);
    // Sends a command and reads its answer frame.
    Bytes exchange(uint8_t command, const Bytes& payload,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

private:
    int fd_ = -1;
};

// Frame from first principles: STX, u16 L = 3 + payload, command, payload,
// CRC-16/CCITT-FALSE over L's bytes, command and payload, low byte first.
Bytes hostFrame(uint8_t command, const Bytes& payload);
uint16_t referenceCrc(const Bytes& data);

// Decoded answer frame.
struct ParsedAnswer {
    uint8_t command = 0;
    uint16_t flags = 0;
    uint16_t code = 0;
    uint8_t status = 0;
    Bytes data;
};
std::optional<ParsedAnswer> parseAnswer(const Bytes& frame);

}  // namespace tv::fremu::test
