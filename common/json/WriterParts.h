#pragma once
// The token writers behind writeCompact, shared with the masked echo of a
// text (MaskedText.cpp) so that both lay out strings and numbers alike.

#include <cstdint>
#include <string>
#include <string_view>

namespace json::detail {

void writeString(std::string_view s, std::string& out);
void writeInteger(std::int64_t n, std::string& out);
void writeInteger(std::uint64_t n, std::string& out);
void writeReal(double d, std::string& out);

} // namespace json::detail
