#pragma once
// Byte layout of the register's store images (configuration and goods base):
// the 512-byte header and the 64-byte block descriptor. Every field is named
// here once, with its offset and size; the writers and readers go through
// these tables and the put/get helpers below, never through raw offsets.
//
// Integers are little-endian, structures packed. A text field holds
// NUL-terminated text: at most size - 1 bytes are copied and the rest of the
// field is zero.

#include <cstdint>
#include <cstring>
#include <string>

namespace lumo::trexch::store {

struct Field {
    std::uint32_t offset;
    std::uint32_t size;
};

inline constexpr std::uint32_t kHdrSize = 512;
inline constexpr std::uint32_t kDescrSize = 64;
inline constexpr std::uint32_t kBlockCrcSize = 2;
// A block is its descriptor, the message and the message's CRC.
inline constexpr std::uint32_t kBlockOverhead = kDescrSize + kBlockCrcSize;

// Header (`KkmCfg::EcrConfigStoreHdr`).
namespace hdr {
inline constexpr Field IdFileTypeCommon{0, 33};
inline constexpr Field IdFileTypeEcr{33, 17};
inline constexpr Field IdFileTypeData{50, 17};
inline constexpr Field FileVerFormat{67, 4};
inline constexpr Field FileDataType{71, 4};
inline constexpr Field IdEcrModel{75, 4};
inline constexpr Field IdEcrHW{79, 4};
inline constexpr Field CfgDestEcrModelStr{83, 33};
inline constexpr Field CfgDestEcrFwVerStr{116, 33};
inline constexpr Field CfgDestEcrFwBuildStr{149, 33};
inline constexpr Field CfgSourNameStr{182, 33};
inline constexpr Field CfgSourVerStr{215, 33};
inline constexpr Field CfgSourBuildStr{248, 33};
inline constexpr Field CountTypes{281, 4};
inline constexpr Field DescrOffsFirst{296, 4};
inline constexpr Field CodePageStr{304, 33};
inline constexpr Field LabelFileStr{337, 173};
inline constexpr Field Crc{510, 2};
}  // namespace hdr

// Block descriptor (`KkmCfg::EcrConfigStoreDescr`).
namespace descr {
inline constexpr Field Type{0, 4};
inline constexpr Field Flags{4, 4};
inline constexpr Field NumDescr{8, 4};
inline constexpr Field CountDescr{12, 4};
inline constexpr Field FirstItem{16, 4};
inline constexpr Field NumBlock{20, 4};
inline constexpr Field Action{24, 4};
inline constexpr Field Offs{32, 4};
inline constexpr Field Size{36, 4};
inline constexpr Field CountItems{40, 4};
inline constexpr Field CrcData{51, 2};
inline constexpr Field Crc{62, 2};
}  // namespace descr

// The header's and the descriptor's own CRCs cover every byte before them.
static_assert(hdr::Crc.offset + hdr::Crc.size == kHdrSize);
static_assert(descr::Crc.offset + descr::Crc.size == kDescrSize);

inline void putU16(std::uint8_t* base, Field f, std::uint16_t v)
{
    base[f.offset] = static_cast<std::uint8_t>(v);
    base[f.offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putU32(std::uint8_t* base, Field f, std::uint32_t v)
{
    for (std::uint32_t i = 0; i < 4; ++i)
        base[f.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t getU32(const std::uint8_t* base, Field f)
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(base[f.offset + i]) << (8 * i);
    return v;
}

inline std::uint16_t getU16(const std::uint8_t* base, Field f)
{
    return static_cast<std::uint16_t>(base[f.offset] | (base[f.offset + 1] << 8));
}

// Copies at most size - 1 bytes (up to the text's first NUL) and zeroes the
// rest of the field, so the field always ends with a NUL.
inline void putText(std::uint8_t* base, Field f, const std::string& text)
{
    std::uint8_t* dst = base + f.offset;
    std::memset(dst, 0, f.size);
    std::size_t n = std::strlen(text.c_str());
    if (n > f.size - 1)
        n = f.size - 1;
    std::memcpy(dst, text.data(), n);
}

}  // namespace lumo::trexch::store
