#pragma once
// Base64 of the 1C driver XML documents that the 1C commands carry.

#include <string>

namespace morlettlib {

// RFC 4648, standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const std::string& text);
// Every "=" decodes as zero bits; the trailing NUL bytes of the result are
// removed, so a decoded text never ends in NUL. A text that is not base64
// gives the empty text.
std::string Base64Decode(const std::string& text);

} // namespace morlettlib
