#include "devices/fr/DateTimeText.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <ostream>
#include <sstream>

namespace lumo::trexch {

namespace {

constexpr const char* kDateTimeFormat = "%Y-%m-%dT%H:%M:%S";
constexpr const char* kDateFormat = "%Y-%m-%d";

} // namespace

std::int64_t parse_date_time(const std::string& text, std::tm* out)
{
    const char* format = text.find('T') != std::string::npos ? kDateTimeFormat : kDateFormat;
    // strptime, unlike the stream parser of the C++ library, refuses a text
    // that ends before the format does ("2021-03-04T10" is not 10:00:00).
    std::tm tm{};
    if (strptime(text.c_str(), format, &tm) == nullptr)
        return -1;
    // The written wall-clock time is counted as UTC directly. Going through
    // the local time and removing only the standard zone bias would be an
    // hour off whenever daylight saving is in force.
    tm.tm_isdst = 0;
    const std::time_t seconds = timegm(&tm);
    if (seconds == static_cast<std::time_t>(-1))
        return -1;
    if (out != nullptr)
        *out = tm;
    return static_cast<std::int64_t>(seconds);
}

void format_date_time(std::ostream& out, std::uint32_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr)
        return;
    out << std::put_time(&tm, kDateTimeFormat);
}

std::string format_date_time(std::uint32_t seconds)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    format_date_time(out, seconds);
    return out.str();
}

} // namespace lumo::trexch
