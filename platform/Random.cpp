/*
 * Fills buffers from the kernel's random source and builds hex tokens on top of that.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

bool randomBytes(void* buffer, std::size_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered bytes, so the same offset is tried
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short read the next call fills only the remainder.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string randomToken128()
{
    std::uint8_t bytes[16];
    if (!randomBytes(bytes, sizeof bytes))
        throw std::system_error(errno, std::generic_category(), "getrandom");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (std::uint8_t b : bytes) {
        // High half first: 0x3A becomes "3a".
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0F]);
    }
    return token;
}

} // namespace platform
