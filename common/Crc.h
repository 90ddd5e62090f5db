#pragma once
// Whole-buffer checksums: no state is kept between calls.

#include <cstddef>
#include <cstdint>

// CRC-16/CCITT-FALSE: poly 0x1021, init 0xFFFF, not reflected, no final XOR.
std::uint16_t Crc16Ccitt(const void* data, std::size_t len);

// CRC-32 as zlib computes it: reflected poly 0xEDB88320, init and final XOR
// 0xFFFFFFFF.
std::uint32_t Crc32(const void* data, std::size_t len);
