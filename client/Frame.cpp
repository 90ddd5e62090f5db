/*
 * Builds the byte frame of a request and finds the text inside an answer's body. A request is a
 * length prefix, the text and a closing NUL, copied into one shared buffer that the transport can
 * keep. Both functions work on memory alone and keep no state.
 */
#include "client/Frame.h"

#include <cstring>
#include <limits>

namespace morlettlib::frame {

bool buildRequest(std::string_view text, std::uint32_t& frameLen, std::shared_ptr<std::uint8_t[]>& frame)
{
    constexpr std::size_t kOverhead = kLengthBytes + kRequestTrailer;
    // Subtracting on the constant side avoids an overflow in the sum and keeps both casts below
    // exact.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - kOverhead)
        return false;
    // The prefix counts the text and its trailer but not its own bytes.
    const auto bodyLen = static_cast<std::uint32_t>(text.size() + kRequestTrailer);
    const auto total = static_cast<std::uint32_t>(text.size() + kOverhead);
    std::shared_ptr<std::uint8_t[]> buf(new std::uint8_t[total]);
    const auto prefix = encodeLength(bodyLen);
    std::memcpy(buf.get(), prefix.data(), kLengthBytes);
    if (!text.empty())
        std::memcpy(buf.get() + kLengthBytes, text.data(), text.size());
    buf[total - 1] = 0;
    frame = std::move(buf);
    frameLen = total;
    return true;
}

std::string_view answerText(const std::uint8_t* body, std::uint64_t length)
{
    if (body == nullptr || length == 0)
        return {};
    const auto* chars = reinterpret_cast<const char*>(body);
    // The text ends at the first NUL, or at `length` if there is none: "ok" plus a NUL has length
    // 3 and gives 2 characters. The view points into `body` and is valid only as long as that
    // buffer.
    const void* nul = std::memchr(chars, 0, static_cast<std::size_t>(length));
    const std::size_t n = nul ? static_cast<const char*>(nul) - chars : static_cast<std::size_t>(length);
    return {chars, n};
}

} // namespace morlettlib::frame
