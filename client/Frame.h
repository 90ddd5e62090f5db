#pragma once
// The frame of the command protocol, in both directions:
//
//   | bytes | field  | meaning                                          |
//   |-------|--------|--------------------------------------------------|
//   | 0..3  | length | unsigned 32-bit, big-endian: bytes that follow   |
//   | 4..   | body   | request: JSON text + one NUL (length = text + 1) |
//   |       |        | answer: `length` bytes of JSON text              |

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morlettlib::frame {

inline constexpr std::size_t kLengthBytes = 4;
inline constexpr std::size_t kRequestTrailer = 1;  // the NUL after the text

inline std::array<std::uint8_t, kLengthBytes> encodeLength(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

inline std::uint32_t decodeLength(const std::uint8_t* b)
{
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

// A request frame of `text`: length prefix, text, NUL. `frameLen` receives
// text length + 5. False (nothing built) when the text is too long for the
// 32-bit length.
bool buildRequest(std::string_view text, std::uint32_t& frameLen, std::shared_ptr<std::uint8_t[]>& frame);

// The answer text: the body up to its end or up to its first NUL.
std::string_view answerText(const std::uint8_t* body, std::uint64_t length);

} // namespace morlettlib::frame
