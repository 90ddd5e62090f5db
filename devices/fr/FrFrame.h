// The FR frame, both directions. Everything that knows an offset of the
// frame or of the answer header lives here.
//
//   [0] STX  [1..2] L  [3] command  [4..L] payload  [L+1..L+2] CRC
//
// L counts the length field, the command byte and the payload (L = 3 +
// payload). The CRC is CRC-16/CCITT-FALSE over the L bytes from offset 1,
// stored low byte first. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumo::trexch {

struct FrFrameLayout {
    static constexpr size_t stx = 0;
    static constexpr size_t length = 1;
    static constexpr size_t command = 3;
    static constexpr size_t payload = 4;
    static constexpr size_t lengthOverhead = 3;  // L = lengthOverhead + payload bytes
    static constexpr size_t frameOverhead = 6;   // STX, L, command, CRC
    static constexpr size_t crcSize = 2;
    // A whole frame is L + 3 bytes.
    static constexpr size_t frameSize(size_t l) { return l + 3; }
};

// The answer payload: flags word, result code, status byte, then the data.
struct FrAnswerLayout {
    static constexpr size_t flags = 0;
    static constexpr size_t code = 2;
    static constexpr size_t status = 4;
    static constexpr size_t data = 5;
    // Smallest L of an answer: the header of five bytes.
    static constexpr size_t minLength = FrFrameLayout::lengthOverhead + data;  // 8
    // Smallest answer frame counted by the engine: STX, L, command, header.
    static constexpr size_t minFrame = FrFrameLayout::payload + data;  // 9
};

// Single bytes outside frames.
struct FrControl {
    static constexpr uint8_t stx = 0x02;
    static constexpr uint8_t ack = 0x06;          // the register is still working
    static constexpr uint8_t enq = 0x05;          // the register asks; its status byte follows
    static constexpr uint8_t enqContinue = 0x04;  // host reply: go on
    static constexpr uint8_t enqStop = 0x01;      // host reply: stop
    // ENQ status bits that make the host answer "stop".
    static constexpr uint8_t enqStopBits = 0x08 | 0x20;
};

// Limits of what one frame may carry. The TLV payload head is the operation
// code and the total size (4 bytes); a data block's head is kind and length.
struct FrLimits {
    static constexpr size_t maxTlvBytes = 19493;
    static constexpr size_t maxDataBlock = 19492;
    // The largest frame these limits allow: a TLV list of maxTlvBytes.
    static constexpr size_t maxFrame =
        FrFrameLayout::frameOverhead + 4 + maxTlvBytes;  // 19503
};

inline uint16_t getU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t getU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Builds one command frame in a caller's buffer. Every put checks the room
// left; a frame that does not fit is reported by finish() as 0.
class FrFrameWriter {
public:
    FrFrameWriter(std::span<uint8_t> buffer, uint8_t command);

    FrFrameWriter& u8(uint8_t v);
    FrFrameWriter& u16(uint16_t v);
    FrFrameWriter& u32(uint32_t v);
    FrFrameWriter& bytes(const uint8_t* data, size_t count);

    // Writes L and the CRC; returns the frame length, or 0 when it overflowed.
    uint32_t finish();

private:
    bool room(size_t n);

    std::span<uint8_t> buf_;
    size_t pos_ = FrFrameLayout::payload;
    bool overflow_ = false;
};

// Where a checked answer frame sits in received bytes.
struct FrFrameSpan {
    size_t offset = 0;  // of the STX
    size_t size = 0;    // L + 3
};

enum class FrFrameCheck { Ok, NoStx, Truncated, BadCrc };

// Looks for the first STX in `data` and checks the frame that starts there:
// enough bytes for its length field and for L + 3, and a matching CRC. No
// later STX is tried after a bad first candidate.
FrFrameCheck checkFrame(std::span<const uint8_t> data, FrFrameSpan& frame);

}  // namespace lumo::trexch
