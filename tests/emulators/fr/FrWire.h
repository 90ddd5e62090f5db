// The FR register's wire, seen from the register: frame layout, CRC and the
// single control bytes. Everything that knows an offset of the frame lives in
// this header and FrWire.cpp, so the emulator's handlers deal in typed records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tv::fremu {

using Bytes = std::vector<uint8_t>;

// Control bytes outside frames.
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEnq = 0x05;
inline constexpr uint8_t kAck = 0x06;
// Host replies to an ENQ.
inline constexpr uint8_t kEnqContinue = 0x04;
inline constexpr uint8_t kEnqStop = 0x01;

// Frame layout (numbers little-endian):
//   [0] STX  [1..2] L  [3] command  [4..L] payload  [L+1..L+2] CRC of bytes 1..L
// L counts the length field itself, the command byte and the payload.
struct FrameLayout {
    static constexpr size_t stx = 0;
    static constexpr size_t length = 1;
    static constexpr size_t command = 3;
    static constexpr size_t payload = 4;
    static constexpr size_t lengthOverhead = 3;  // L = 3 + payload size
    static constexpr size_t frameOverhead = 6;   // STX + L + cmd + CRC
    static constexpr size_t crcSize = 2;
};

// Answer payload: flags word, result code, status byte, then the data.
struct AnswerLayout {
    static constexpr size_t flags = 0;
    static constexpr size_t code = 2;
    static constexpr size_t status = 4;
    static constexpr size_t data = 5;
};

// Any 16-bit length field is accepted: the host may send TLV lists up to its
// own limit, and the emulator must not hide a host that sends more.
inline constexpr size_t kMaxFrame = 0xFFFF + 3;

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection.
uint16_t crc16(std::span<const uint8_t> data);

// A whole frame: STX, L, command, payload, CRC low byte first.
Bytes encodeFrame(uint8_t command, std::span<const uint8_t> payload);

// The register's answer frame: flags, code, status, data.
struct Answer {
    uint8_t command = 0;
    uint16_t flags = 0;
    uint16_t code = 0;
    uint8_t status = 0;
    Bytes data;
};
Bytes encodeAnswerPayload(const Answer& answer);
Bytes encodeAnswer(const Answer& answer);

// One command frame as the register received it.
struct ReceivedFrame {
    uint8_t command = 0;
    Bytes payload;
    Bytes raw;        // the frame from STX to the last CRC byte
    bool crcOk = true;
};

// Incremental receiver of host frames. Bytes before an STX (and lone host
// replies to an ENQ) are handed out as "stray" bytes so the emulator can
// journal them; an STX whose length field is below 3 is stray too, and the
// search for the next STX starts over one byte later.
class FrameReceiver {
public:
    struct Event {
        enum Kind { Frame, Stray } kind = Stray;
        ReceivedFrame frame;
        uint8_t stray = 0;
    };

    void feed(std::span<const uint8_t> bytes);
    // Next complete event, if any.
    std::optional<Event> next();
    // True while part of a frame is buffered.
    bool midFrame() const;
    // Drops a half-received frame (the host gave up on it).
    void reset();

private:
    Bytes buffer_;
};

// Little-endian helpers shared by the handlers and the tests.
void putU16(Bytes& out, uint16_t v);
void putU32(Bytes& out, uint32_t v);
void putU64(Bytes& out, uint64_t v);
uint16_t getU16(const uint8_t* p);
uint32_t getU32(const uint8_t* p);
// Reads up to 8 bytes as a little-endian number (VLN form).
uint64_t getVln(std::span<const uint8_t> bytes);

}  // namespace tv::fremu
