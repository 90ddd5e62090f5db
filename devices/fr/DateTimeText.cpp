#include "devices/fr/DateTimeText.h"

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
    std::tm tm{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, format);
    if (in.fail())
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
