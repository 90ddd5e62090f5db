/*
 * Computes two checksums a byte at a time, each step using one lookup in a 256-entry table built
 * at compile time. The CRC-16 works from the top bit down and the CRC-32 from the low bit up, so
 * their shifts and table indexes mirror each other.
 */
#include "common/Crc.h"

#include <array>

namespace {

// Both tables are the published ones, generated at compile time from their
// polynomials so that no hand-copied entry can be wrong.
constexpr std::array<std::uint16_t, 256> makeCrc16Table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte starts in the high half because bits leave at the top: entry 1 shifts 0x0100 up
        // to 0x8000, and the eighth step yields 0x1021.
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> makeCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = makeCrc16Table();
constexpr auto kCrc32Table = makeCrc32Table();

static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[2] == 0x2042);
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[2] == 0xEE0E612Cu);

}  // namespace

std::uint16_t Crc16Ccitt(const void* data, std::size_t len)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ p[i]) & 0xFF]);
    // Empty input returns the start value 0xFFFF.
    return crc;
}

std::uint32_t Crc32(const void* data, std::size_t len)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < len; ++i)
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[i]) & 0xFF];
    // For empty input the final XOR cancels the start value and gives 0.
    return crc ^ 0xFFFFFFFFu;
}
