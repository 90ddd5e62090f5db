/*
 * Adapts the common base64 codec to whole strings and keeps Base64Error from reaching callers.
 */
#include "client/native2/Base64Text.h"

#include "common/Base64.h"

namespace morlettlib {

std::string Base64Encode(const std::string& text)
{
    return encode64(text);
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    try {
        out = decode64Raw(text);
    } catch (const Base64Error&) {
        return {};
    }
    // Stops at the first other byte, so NULs inside the text stay.
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

} // namespace morlettlib
