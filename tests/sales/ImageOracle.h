#pragma once
// Helpers of the converter tests: images made by a Python script (struct,
// binascii.crc_hqx for CRC-16/CCITT-FALSE, zlib) come back as ByteImage.

#include <string>
#include <vector>

#include "common/json/Value.h"
#include "common/json/Writer.h"
#include "config/ByteImage.h"
#include "tests/common/PythonOracle.h"

namespace salestest {

using lumo::trexch::ByteImage;

inline ByteImage imageOf(const std::string& bytes)
{
    return ByteImage::copy_of(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

inline std::string bytesOf(const ByteImage& image)
{
    return image.data ? std::string(reinterpret_cast<const char*>(image.bytes()), image.len) : std::string();
}

// Runs `body`, which must leave the bytes to return in the variable `out`.
inline std::string pyBytes(const std::string& prelude, const std::string& body)
{
    const auto lines = cftest::runPython("import struct, binascii, zlib\n" + prelude + "\n" + body +
                                         "\nprint(out.hex())\n");
    return lines.empty() ? std::string() : cftest::fromHex(lines.front());
}

inline std::string compact(const json::Object& o) { return json::writeCompact(json::Value(o)); }

}  // namespace salestest
