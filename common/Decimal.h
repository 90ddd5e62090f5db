#pragma once
// Decimal texts to fixed-point integers (kopecks, thousandths).

#include <cstdint>
#include <string>

// Reads `text` as a number with `fractionDigits` digits after the last
// `separator`; further digits are cut, never rounded ("12.345", '.', 2 gives
// 1234). Throws std::invalid_argument / std::out_of_range as std::stoull.
std::uint64_t decimalToU64(const std::string& text, char separator, unsigned fractionDigits);
