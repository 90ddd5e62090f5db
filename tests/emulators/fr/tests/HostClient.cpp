/*
 * Talks to the emulator's slave device with poll-driven reads and writes on a non-blocking
 * descriptor, and builds and checks frames with its own checksum code. An exchange turns a command
 * into a frame, writes it fully, reads three bytes to learn the length and then reads the rest.
 * Parsing is a separate step that rejects damaged frames, so callers can also examine raw bytes.
 * The descriptor is opened once and shared by all transfers, so ok() should be checked before the
 * first one.
 */
#include "tests/emulators/fr/tests/HostClient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tv::fremu::test {

using Clock = std::chrono::steady_clock;

HostClient::HostClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    // Raw mode turns off echo, signals and newline translation, which would otherwise alter binary
    // frames.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &tio);
    tcflush(fd_, TCIOFLUSH);
}

HostClient::~HostClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool HostClient::send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // The device takes no more for now; wait up to a second for room, then write the
        // remainder.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
    }
    return true;
}

Bytes HostClient::readFor(std::chrono::milliseconds window, size_t enough) {
    Bytes out;
    const auto deadline = Clock::now() + window;
    while (out.size() < enough) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buf[4096];
        // Reading no more than asked leaves later bytes in the device for the next call.
        const size_t want = std::min(sizeof buf, enough - out.size());
        const ssize_t n = ::read(fd_, buf, want);
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes HostClient::readFrame(std::chrono::milliseconds timeout) {
    // STX and the length come first. For a length of 92 another 92 bytes follow, 95 in all. Both
    // reads get the full timeout, so the call may take twice as long.
    Bytes out = readFor(timeout, 3);
    if (out.size() < 3) return out;
    const size_t length = out[1] | (out[2] << 8);
    const Bytes rest = readFor(timeout, length);  // L - 2 bytes of command+payload, plus 2 CRC
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes HostClient::exchange(uint8_t command, const Bytes& payload, std::chrono::milliseconds timeout) {
    if (!send(hostFrame(command, payload))) return {};
    return readFrame(timeout);
}

uint16_t referenceCrc(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        for (int i = 7; i >= 0; --i) {
            // The top bit of the CRC is compared with the next data bit, highest first; a
            // difference applies the polynomial after the shift.
            const bool top = ((crc >> 15) & 1) != ((b >> i) & 1);
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc ^= 0x1021;
        }
    }
    return crc;
}

Bytes hostFrame(uint8_t command, const Bytes& payload) {
    const size_t length = payload.size() + 3;
    Bytes body = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), command};
    body.insert(body.end(), payload.begin(), payload.end());
    const uint16_t crc = referenceCrc(body);
    Bytes frame = body;
    frame.insert(frame.begin(), uint8_t{0x02});
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::optional<ParsedAnswer> parseAnswer(const Bytes& frame) {
    // An answer without data has 6 bytes of framing and 5 of header, so its length field is 8.
    if (frame.size() < 11 || frame[0] != 0x02) return std::nullopt;
    const size_t length = frame[1] | (frame[2] << 8);
    if (frame.size() != length + 3 || length < 8) return std::nullopt;
    const Bytes body(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    const uint16_t crc = static_cast<uint16_t>(frame[length + 1] | (frame[length + 2] << 8));
    if (crc != referenceCrc(body)) return std::nullopt;
    ParsedAnswer a;
    a.command = frame[3];
    a.flags = static_cast<uint16_t>(frame[4] | (frame[5] << 8));
    a.code = static_cast<uint16_t>(frame[6] | (frame[7] << 8));
    a.status = frame[8];
    a.data.assign(frame.begin() + 9, frame.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    return a;
}

}  // namespace tv::fremu::test
