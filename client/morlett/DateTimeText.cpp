/*
 * Converts between morlett_datetime records, C library times and ISO-style texts. Parsing walks
 * the text field by field with a shared position, then checks the calendar before it touches the
 * output record. Formatting applies the same date check first, so both directions accept the same
 * years, 1400 to 9999. Nothing here keeps state between calls.
 */
#include "client/morlett/DateTimeText.h"

#include <charconv>
#include <cstdio>

namespace morlettlib {

// tm counts months from 0 and years from 1900, so tm_mon 0 and tm_year 124 become month 1 and year
// 2024. A null `dt` is ignored.
void TmToDateTime(const std::tm& tm, morlett_datetime* dt)
{
    if (dt == nullptr)
        return;
    dt->second = static_cast<std::uint16_t>(tm.tm_sec);
    dt->minute = static_cast<std::uint16_t>(tm.tm_min);
    dt->hour = static_cast<std::uint16_t>(tm.tm_hour);
    dt->day = static_cast<std::uint16_t>(tm.tm_mday);
    dt->month = static_cast<std::uint16_t>(tm.tm_mon + 1);
    dt->year = static_cast<std::uint16_t>(tm.tm_year + 1900);
}

namespace capi {

namespace {

// The ISO calendar's range that a four-digit year text can name.
constexpr unsigned kFirstYear = 1400;
constexpr unsigned kLastYear = 9999;

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool isLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; validDate tests the month before it calls
// this.
unsigned daysIn(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

bool validDate(unsigned y, unsigned m, unsigned d)
{
    return y >= kFirstYear && y <= kLastYear && m >= 1 && m <= 12 && d >= 1 && d <= daysIn(y, m);
}

// Second 60 is refused, so a leap second does not pass.
bool validTime(unsigned h, unsigned mi, unsigned s)
{
    return h <= 23 && mi <= 59 && s <= 59;
}

// `count` decimal digits (exactly) at `pos`, then `sep` unless it is 0.
bool field(std::string_view text, std::size_t& pos, std::size_t count, char sep, unsigned& out)
{
    if (pos + count > text.size())
        return false;
    // The digits are checked first because from_chars would stop quietly at the first other
    // character and accept "2x" as 2.
    for (std::size_t i = pos; i < pos + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    std::from_chars(text.data() + pos, text.data() + pos + count, out);
    pos += count;
    if (sep == 0)
        return true;
    if (pos >= text.size() || text[pos] != sep)
        return false;
    ++pos;
    return true;
}

// What may follow the seconds: nothing, or a fraction of digits.
bool onlyFraction(std::string_view rest)
{
    if (rest.empty())
        return true;
    // A lone "." is refused; ".5" passes, and a zone suffix such as "Z" does not.
    if (rest.front() != '.' || rest.size() == 1)
        return false;
    for (char c : rest.substr(1))
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string format(const char* pattern, unsigned a, unsigned b, unsigned c, unsigned d = 0, unsigned e = 0,
                   unsigned f = 0)
{
    // The longest text is 19 characters plus the terminator. Date-only patterns leave the last
    // three arguments unused, which printf allows.
    char buf[32];
    std::snprintf(buf, sizeof buf, pattern, a, b, c, d, e, f);
    return buf;
}

} // namespace

bool parseDateTime(std::string_view text, morlett_datetime& dt)
{
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::size_t pos = 0;
    if (!field(text, pos, 4, '-', y) || !field(text, pos, 2, '-', mo) || !field(text, pos, 2, 'T', d) ||
        !field(text, pos, 2, ':', h) || !field(text, pos, 2, ':', mi) || !field(text, pos, 2, 0, s))
        return false;
    if (!onlyFraction(text.substr(pos)) || !validDate(y, mo, d) || !validTime(h, mi, s))
        return false;
    // The record starts with the seconds and ends with the year, so the values are listed in
    // reverse of the text.
    dt = morlett_datetime{static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(mi),
                          static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(d),
                          static_cast<std::uint16_t>(mo), static_cast<std::uint16_t>(y)};
    return true;
}

std::optional<std::string> dateTimeText(const morlett_datetime& dt)
{
    if (!validDate(dt.year, dt.month, dt.day) || !validTime(dt.hour, dt.minute, dt.second))
        return std::nullopt;
    return format("%04u-%02u-%02uT%02u:%02u:%02u", dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
}

std::optional<std::string> dateText(unsigned year, unsigned month, unsigned day)
{
    if (!validDate(year, month, day))
        return std::nullopt;
    return format("%04u-%02u-%02u", year, month, day);
}

std::string todayUtcText()
{
    const std::time_t now = std::time(nullptr);
    // The reentrant form fills a local record, so threads do not share the C library's static one.
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    return format("%04u-%02u-%02u", static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
                  static_cast<unsigned>(utc.tm_mday));
}

morlett_datetime defaultDateTime()
{
    // Same reversed field order: this is 2000-01-01T00:00:00.
    return morlett_datetime{0, 0, 0, 1, 1, 2000};
}

} // namespace capi
} // namespace morlettlib
