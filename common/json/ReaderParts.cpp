#include "common/json/ReaderParts.h"

#include <charconv>
#include <system_error>

namespace json::detail {

std::string finishText(std::string& parts, std::string_view last)
{
    if (parts.empty())
        return std::string(last);
    parts.append(last);
    std::string whole = std::move(parts);
    parts.clear();
    return whole;
}

double exactReal(double parsed, std::string& parts, std::string_view last)
{
    // Boost.JSON 1.81 may be one unit in the last place off; the literal is
    // read again with the correctly rounded from_chars so that reals survive
    // a read/write round trip exactly.
    parts.append(last);
    double exact = 0;
    const char* first = parts.data();
    const char* end = first + parts.size();
    auto [ptr, ec] = std::from_chars(first, end, exact);
    parts.clear();
    return ec == std::errc() && ptr == end ? exact : parsed;
}

} // namespace json::detail
