// Date and time texts of the configuration: "%Y-%m-%dT%H:%M:%S" for the
// register's clock and "%Y-%m-%d" for dates alone (a buyer's date of birth).

#include <cstdio>
#include <ctime>

#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

// One numeric field of a date text: at most `digits` decimal digits, within
// [lo, hi].
struct NumField {
    int digits;
    int lo;
    int hi;
};

constexpr NumField kYear{4, 0, 9999};
constexpr NumField kMonth{2, 1, 12};
constexpr NumField kDay{2, 1, 31};
constexpr NumField kHour{2, 0, 23};
constexpr NumField kMinute{2, 0, 59};
constexpr NumField kSecond{2, 0, 60};

bool readNumber(const std::string& s, std::size_t& pos, NumField f, int& out)
{
    int value = 0;
    int n = 0;
    while (n < f.digits && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    if (n == 0 || value < f.lo || value > f.hi)
        return false;
    out = value;
    return true;
}

bool readSeparator(const std::string& s, std::size_t& pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// Reads the calendar fields of the text; characters after the last field
// are ignored. A text holding a 'T' anywhere carries the time of day too.
bool parseFields(const std::string& s, std::tm& tm)
{
    tm = std::tm{};
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    bool ok = readNumber(s, pos, kYear, y) && readSeparator(s, pos, '-') && readNumber(s, pos, kMonth, mo) &&
              readSeparator(s, pos, '-') && readNumber(s, pos, kDay, d);
    if (ok && s.find('T') != std::string::npos)
        ok = readSeparator(s, pos, 'T') && readNumber(s, pos, kHour, h) && readSeparator(s, pos, ':') &&
             readNumber(s, pos, kMinute, mi) && readSeparator(s, pos, ':') && readNumber(s, pos, kSecond, sec);
    if (!ok)
        return false;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    return true;
}

// The text as a local calendar time, normalised by the platform (a day past
// the end of its month rolls into the next month), daylight saving time
// taken as not in effect.
bool parseLocal(const std::string& text, std::tm& tm)
{
    if (!parseFields(text, tm))
        return false;
    tm.tm_isdst = 0;
    return std::mktime(&tm) != static_cast<std::time_t>(-1);
}

void setDate(const std::tm& tm, PrDate_T& out)
{
    out.set_day(static_cast<std::uint32_t>(tm.tm_mday));
    out.set_month(static_cast<std::uint32_t>(tm.tm_mon + 1));
    out.set_year(static_cast<std::uint32_t>(tm.tm_year + 1900));
}

bool dayMonthValid(const PrDate_T& d)
{
    return d.day() >= 1 && d.day() <= 31 && d.month() >= 1 && d.month() <= 12;
}

bool clockValid(const PrCfgDateTime_T& in)
{
    if (!in.has_date() || !in.has_time())
        return false;
    const PrDate_T& d = in.date();
    const PrTime_T& t = in.time();
    return dayMonthValid(d) && d.year() >= 2015 && d.year() <= 2099 && t.hour() <= 23 && t.min() <= 59 &&
           (!t.has_sec() || t.sec() <= 60);
}

}  // namespace

int KkmCfg::StrToDateTime(const std::string& text, PrCfgDateTime_T& out)
{
    std::tm tm{};
    if (!parseLocal(text, tm))
        return -1;
    setDate(tm, *out.mutable_date());
    PrTime_T* t = out.mutable_time();
    t->set_hour(static_cast<std::uint32_t>(tm.tm_hour));
    t->set_min(static_cast<std::uint32_t>(tm.tm_min));
    t->set_sec(static_cast<std::uint32_t>(tm.tm_sec));
    return 0;
}

int KkmCfg::StrToDate(const std::string& text, PrDate_T& out)
{
    std::tm tm{};
    if (!parseLocal(text, tm))
        return -1;
    setDate(tm, out);
    return 0;
}

int KkmCfg::DateTimeToStr(const PrCfgDateTime_T& in, std::string& out)
{
    if (!clockValid(in))
        return -1;
    const PrDate_T& d = in.date();
    const PrTime_T& t = in.time();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u-%02u-%02uT%02u:%02u:%02u", d.year(), d.month(), d.day(), t.hour(),
                  t.min(), t.has_sec() ? t.sec() : 0u);
    out = buf;
    return 0;
}

int KkmCfg::DateToStr(const PrDate_T& in, std::string& out)
{
    if (!dayMonthValid(in))
        return -1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u-%02u-%02u", in.year(), in.month(), in.day());
    out = buf;
    return 0;
}

}  // namespace lumo::trexch
