/*
 * Builds and takes apart the register's frames. Outgoing answers pass through encodeAnswerPayload
 * and encodeFrame, which adds the length and CRC. Incoming bytes collect in the receiver's buffer
 * through feed(), in chunks of whatever size, and next() removes one event per call, so a caller
 * repeats it until it returns nullopt. The little-endian helpers serve both directions.
 */
#include "tests/emulators/fr/FrWire.h"

namespace tv::fremu {

uint16_t crc16(std::span<const uint8_t> data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        // The byte enters at the top because the CRC shifts left and tests the highest bit first.
        crc ^= static_cast<uint16_t>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

void putU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putU64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t getVln(std::span<const uint8_t> bytes) {
    uint64_t v = 0;
    // Bytes past the eighth are ignored; shifting a 64-bit value by 64 or more would be undefined.
    const size_t n = bytes.size() < 8 ? bytes.size() : 8;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return v;
}

Bytes encodeFrame(uint8_t command, std::span<const uint8_t> payload) {
    Bytes frame;
    frame.reserve(payload.size() + FrameLayout::frameOverhead);
    frame.push_back(kStx);
    // A 5-byte payload gives L = 8 and a frame of 11 bytes.
    putU16(frame, static_cast<uint16_t>(payload.size() + FrameLayout::lengthOverhead));
    frame.push_back(command);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Computed before the CRC is appended and without the STX, so it covers exactly bytes 1..L.
    const uint16_t crc = crc16(std::span(frame).subspan(FrameLayout::length));
    putU16(frame, crc);
    return frame;
}

Bytes encodeAnswerPayload(const Answer& answer) {
    Bytes payload;
    payload.reserve(AnswerLayout::data + answer.data.size());
    putU16(payload, answer.flags);
    putU16(payload, answer.code);
    payload.push_back(answer.status);
    payload.insert(payload.end(), answer.data.begin(), answer.data.end());
    return payload;
}

Bytes encodeAnswer(const Answer& answer) {
    return encodeFrame(answer.command, encodeAnswerPayload(answer));
}

void FrameReceiver::feed(std::span<const uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Looks at the front byte only, so stray bytes ahead of an STX make this false until next() has
// taken them.
bool FrameReceiver::midFrame() const { return !buffer_.empty() && buffer_.front() == kStx; }

void FrameReceiver::reset() { buffer_.clear(); }

std::optional<FrameReceiver::Event> FrameReceiver::next() {
    if (buffer_.empty()) return std::nullopt;
    if (buffer_.front() != kStx) {
        Event ev;
        ev.kind = Event::Stray;
        ev.stray = buffer_.front();
        buffer_.erase(buffer_.begin());
        return ev;
    }
    // The command offset, 3, equals the size of STX plus the length field, so from here on L can
    // be read.
    if (buffer_.size() < FrameLayout::command) return std::nullopt;
    const size_t length = getU16(&buffer_[FrameLayout::length]);
    if (length < FrameLayout::lengthOverhead) {
        // Not a frame we could have been sent: the STX was noise.
        Event ev;
        ev.kind = Event::Stray;
        ev.stray = buffer_.front();
        buffer_.erase(buffer_.begin());
        return ev;
    }
    // The 1 is the STX, which L leaves out: L = 8 gives 8 + 1 + 2 = 11 bytes.
    const size_t total = length + 1 + FrameLayout::crcSize;
    if (buffer_.size() < total) return std::nullopt;

    Event ev;
    ev.kind = Event::Frame;
    ReceivedFrame& f = ev.frame;
    f.raw.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    f.command = f.raw[FrameLayout::command];
    // With L = 8 the payload is bytes 4 to 8, and the CRC follows at 9 and 10.
    f.payload.assign(f.raw.begin() + FrameLayout::payload, f.raw.begin() + static_cast<std::ptrdiff_t>(length + 1));
    const uint16_t expected = crc16(std::span(f.raw).subspan(FrameLayout::length, length));
    // A CRC mismatch does not drop the frame; it is delivered with crcOk false, and the caller
    // decides how to react.
    f.crcOk = getU16(&f.raw[length + 1]) == expected;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    return ev;
}

}  // namespace tv::fremu
