// A small scripted peer on the master side of a real pseudo-terminal: the
// port under test opens the slave path; the test reads what the port wrote
// and plays the register's bytes, with pauses where a case needs them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace frlinktest {

using Bytes = std::vector<uint8_t>;

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slave_; }

    // Reads what arrives within `wait` (stops early once `atLeast` bytes are in).
    Bytes read(std::chrono::milliseconds wait, size_t atLeast = SIZE_MAX);
    void write(const Bytes& bytes);
    // Plays chunks on a thread of its own: each step first waits until
    // `await` more bytes from the port have arrived (they are kept for
    // received()), then pauses, then writes.
    struct Step {
        size_t await = 0;
        std::chrono::milliseconds pause{0};
        Bytes bytes;
    };
    void play(std::vector<Step> steps);
    // Waits for a running play to end.
    void join();
    void closeMaster();
    // What the player read from the port (valid after join()).
    const Bytes& received() const { return received_; }

private:
    int master_ = -1;
    std::string slave_;
    std::thread player_;
    Bytes received_;
};

// A whole frame as the register sends it, built independently of the driver
// (CRC-16/CCITT-FALSE written out bit by bit here).
uint16_t referenceCrc(const uint8_t* data, size_t len);
Bytes frame(uint8_t command, const Bytes& payload);
// An answer frame: flags, code, status, data.
Bytes answerFrame(uint8_t command, const Bytes& data, uint16_t code = 0, uint16_t flags = 0,
                  uint8_t status = 0);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace frlinktest
