/*
 * Builds command frames and checks received ones against the same layout. The writer appends
 * payload from offset 4 and leaves the length and CRC to finish(), which must come last and once,
 * since both depend on the final position. Checking changes nothing in the data and fills `frame`
 * only on Ok.
 */
#include "devices/fr/FrFrame.h"

#include <algorithm>
#include <cstring>

#include "common/Crc.h"

namespace lumo::trexch {

FrFrameWriter::FrFrameWriter(std::span<uint8_t> buffer, uint8_t command) : buf_(buffer)
{
    if (buf_.size() < FrFrameLayout::frameOverhead) {
        overflow_ = true;
        return;
    }
    buf_[FrFrameLayout::stx] = FrControl::stx;
    buf_[FrFrameLayout::command] = command;
}

bool FrFrameWriter::room(size_t n)
{
    // Two bytes stay reserved for the CRC. Overflow is sticky, so a smaller put after a failed one
    // cannot leave a frame with a gap; tested first, it also keeps the subtraction from wrapping
    // on a tiny buffer.
    if (overflow_ || buf_.size() - FrFrameLayout::crcSize < pos_ + n)
        overflow_ = true;
    return !overflow_;
}

FrFrameWriter& FrFrameWriter::u8(uint8_t v)
{
    if (room(1))
        buf_[pos_++] = v;
    return *this;
}

FrFrameWriter& FrFrameWriter::u16(uint16_t v)
{
    if (room(2)) {
        buf_[pos_++] = static_cast<uint8_t>(v);
        buf_[pos_++] = static_cast<uint8_t>(v >> 8);
    }
    return *this;
}

FrFrameWriter& FrFrameWriter::u32(uint32_t v)
{
    if (room(4))
        for (int i = 0; i < 4; ++i)
            buf_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
}

FrFrameWriter& FrFrameWriter::bytes(const uint8_t* data, size_t count)
{
    if (count != 0 && room(count)) {
        std::memcpy(buf_.data() + pos_, data, count);
        pos_ += count;
    }
    return *this;
}

uint32_t FrFrameWriter::finish()
{
    // One u16 of payload moves pos_ to 6, so L is 5, the CRC lands at 6 and 7, and the frame is 8
    // bytes.
    const size_t l = pos_ - FrFrameLayout::length;
    if (overflow_ || l > 0xFFFF)
        return 0;
    buf_[FrFrameLayout::length] = static_cast<uint8_t>(l);
    buf_[FrFrameLayout::length + 1] = static_cast<uint8_t>(l >> 8);
    const uint16_t crc = Crc16Ccitt(buf_.data() + FrFrameLayout::length, l);
    buf_[pos_] = static_cast<uint8_t>(crc);
    buf_[pos_ + 1] = static_cast<uint8_t>(crc >> 8);
    return static_cast<uint32_t>(FrFrameLayout::frameSize(l));
}

FrFrameCheck checkFrame(std::span<const uint8_t> data, FrFrameSpan& frame)
{
    const auto stx = std::find(data.begin(), data.end(), FrControl::stx);
    if (stx == data.end())
        return FrFrameCheck::NoStx;
    const size_t i = static_cast<size_t>(stx - data.begin());
    const size_t left = data.size() - i;
    // STX and both length bytes must be present before L can be read.
    if (left < 3)
        return FrFrameCheck::Truncated;
    const size_t l = getU16(data.data() + i + FrFrameLayout::length);
    // Must precede the CRC check, which reads L bytes and two more.
    if (left < FrFrameLayout::frameSize(l))
        return FrFrameCheck::Truncated;
    const uint8_t* covered = data.data() + i + FrFrameLayout::length;
    if (Crc16Ccitt(covered, l) != getU16(covered + l))
        return FrFrameCheck::BadCrc;
    frame.offset = i;
    frame.size = FrFrameLayout::frameSize(l);
    return FrFrameCheck::Ok;
}

}  // namespace lumo::trexch
