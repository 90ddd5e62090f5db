/*
 * Pads or cuts the fraction in the text itself, removes the separator and parses what is left as
 * one integer, so no floating-point rounding can enter.
 */
#include "common/Decimal.h"

#include <stdexcept>

std::uint64_t decimalToU64(const std::string& text, char separator, unsigned fractionDigits)
{
    std::string work = text;
    const std::size_t p = work.rfind(separator);
    if (p == std::string::npos) {
        // A whole number gets a full fraction of zeros: "12" with 2 digits becomes "1200".
        work.append(fractionDigits, '0');
    } else {
        const std::size_t f = work.size() - p - 1;
        // "7.5" with 3 digits becomes "7.500", then 7500.
        if (f < fractionDigits)
            work.append(fractionDigits - f, '0');
        else if (f > fractionDigits)
            work.resize(p + 1 + fractionDigits);  // cut, never round
        work.erase(p, 1);
    }
    // The callers log the exception text, which is the same on every build.
    try {
        return std::stoull(work, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoull argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoull argument out of range");
    }
}
