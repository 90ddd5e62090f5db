/*
 * Plays the register's side of a pseudo-terminal and builds the frames it sends. The constructor
 * prepares the master end, play() runs timed steps on a thread that uses the same read() and
 * write() as the test, and join() must come before the received bytes are looked at. The frame
 * helpers nest: answerFrame() prepares a payload for frame(), which adds length and CRC.
 */
#include "tests/frlink/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace frlinktest {

PtyPeer::PtyPeer()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return;
    // The slave side cannot be opened until both calls succeed; on failure the descriptor is
    // closed and ok() turns false.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        closeMaster();
        return;
    }
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        closeMaster();
        return;
    }
    slave_ = name;
}

PtyPeer::~PtyPeer()
{
    // The player still uses master_, and destroying a joinable std::thread would terminate the
    // program.
    join();
    closeMaster();
}

void PtyPeer::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

Bytes PtyPeer::read(std::chrono::milliseconds wait, size_t atLeast)
{
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (out.size() < atLeast) {
        // Recomputed on every pass, so bytes trickling in cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            break;
        // A chunk is kept whole, so the result may exceed `atLeast`; after a time-out or error it
        // may be shorter.
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void PtyPeer::write(const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void PtyPeer::play(std::vector<Step> steps)
{
    // The earlier player must have ended before received_ is cleared, since it appends to it.
    join();
    received_.clear();
    player_ = std::thread([this, steps = std::move(steps)] {
        for (const Step& s : steps) {
            if (s.await > 0) {
                // If the bytes do not come within 5 s, the step still goes on to write.
                const Bytes got = read(std::chrono::seconds(5), s.await);
                received_.insert(received_.end(), got.begin(), got.end());
            }
            std::this_thread::sleep_for(s.pause);
            write(s.bytes);
        }
    });
}

void PtyPeer::join()
{
    if (player_.joinable())
        player_.join();
}

uint16_t referenceCrc(const uint8_t* data, size_t len)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

Bytes frame(uint8_t command, const Bytes& payload)
{
    // Counts the two length bytes and the command: an empty payload gives 3, and 6 bytes in all
    // with STX and CRC.
    const size_t l = payload.size() + 3;
    Bytes f{0x02, static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8), command};
    f.insert(f.end(), payload.begin(), payload.end());
    // The CRC starts after the STX and covers exactly those l bytes.
    const uint16_t crc = referenceCrc(f.data() + 1, l);
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
}

Bytes answerFrame(uint8_t command, const Bytes& data, uint16_t code, uint16_t flags, uint8_t status)
{
    Bytes payload{static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                  static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), status};
    payload.insert(payload.end(), data.begin(), data.end());
    return frame(command, payload);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace frlinktest
