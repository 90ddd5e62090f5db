/*
 * Splits a buffer into frames in a single forward scan. The position moves one byte past whatever
 * turns out not to be a frame, or a whole frame length after a good one has been handed to
 * onFrame. The scan stops early at a start that may still complete. The caller drops the consumed
 * bytes and presents the rest again, with newer bytes behind them.
 */
#include "link/VcomFrameCutter.h"

#include "common/Crc.h"
#include "link/VcomFrame.h"

namespace lumo::trexch {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The magic 0x5171 is little-endian on the wire, hence 71 before 51.
bool magic_at(const std::uint8_t* d, std::size_t n, std::size_t i)
{
    return i + 1 < n && d[i] == 0x71 && d[i + 1] == 0x51;
}

// Whole frame length from DataSize: 02 00 gives 2 + 12 = 14. The eight header bytes at i must
// already be in the buffer.
std::size_t frame_len(const std::uint8_t* d, std::size_t i)
{
    return static_cast<std::size_t>(d[i + 6] | (d[i + 7] << 8)) + kVcomFrameOverhead;
}

std::uint32_t stored_crc(const std::uint8_t* d, std::size_t end)
{
    const std::uint8_t* t = d + end - kVcomCrcSize;
    return static_cast<std::uint32_t>(t[0]) | (static_cast<std::uint32_t>(t[1]) << 8) |
           (static_cast<std::uint32_t>(t[2]) << 16) | (static_cast<std::uint32_t>(t[3]) << 24);
}

std::uint32_t computed_crc(const std::uint8_t* d, std::size_t i, std::size_t len)
{
    return Crc32(d + i + kVcomHeaderSize, len - kVcomFrameOverhead);
}

// A complete frame with a correct CRC starts somewhere in [from, n).
bool good_frame_after(const std::uint8_t* d, std::size_t n, std::size_t from, std::size_t maxFrame)
{
    // The bound guarantees a full header at j, so frame_len reads only received bytes.
    for (std::size_t j = from; j + kVcomHeaderSize <= n; ++j) {
        if (!magic_at(d, n, j))
            continue;
        const std::size_t len = frame_len(d, j);
        if (len <= maxFrame && j + len <= n && computed_crc(d, j, len) == stored_crc(d, j + len))
            return true;
    }
    return false;
}

}  // namespace

VcomCutResult VcomFrameCutter::cut(const std::uint8_t* d, std::size_t n, std::size_t maxFrame,
                                   const FrameFn& onFrame, const CrcErrorFn& onCrcError, bool abandonIncomplete)
{
    VcomCutResult res;
    std::size_t i = 0;
    std::size_t pending = npos;  // start of a frame that may still complete
    std::size_t lastEnd = 0;     // end of the last good frame
    while (i + 1 < n) {
        if (!magic_at(d, n, i)) {
            ++i;
            continue;
        }
        if (i + kVcomHeaderSize > n) {  // DataSize not all there yet
            if (abandonIncomplete) {
                ++i;
                continue;
            }
            pending = i;
            break;
        }
        const std::size_t len = frame_len(d, i);
        if (len > maxFrame) {  // cannot fit: a false start
            ++i;
            continue;
        }
        if (i + len > n) {
            // Say a start at 0 announces 200 bytes, only 100 are here, and a good frame lies at
            // 30. Waiting would hold that frame back, so the scan moves on and cuts it.
            if (abandonIncomplete || good_frame_after(d, n, i + 1, maxFrame)) {
                ++i;
                continue;
            }
            pending = i;
            break;
        }
        const std::uint32_t computed = computed_crc(d, i, len);
        const std::uint32_t stored = stored_crc(d, i + len);
        if (computed != stored) {
            if (onCrcError)
                onCrcError(computed, stored);
            ++i;
            continue;
        }
        // The callback gets a pointer into the caller's buffer, not a copy.
        onFrame(d + i, len);
        ++res.frames;
        i += len;
        lastEnd = i;
    }
    // A pending start keeps itself and all that follows. Otherwise 20 undecided bytes ending in
    // 0x71 consume 19. The comparison with lastEnd leaves out a 0x71 that closes a good frame, and
    // keeps d[n - 1] from being read when n is 0.
    if (pending != npos)
        res.consumed = pending;
    else if (n > lastEnd && d[n - 1] == 0x71)
        res.consumed = n - 1;  // may be the first half of a magic
    else
        res.consumed = n;
    return res;
}

}  // namespace lumo::trexch
