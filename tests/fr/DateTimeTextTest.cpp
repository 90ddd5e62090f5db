// Date texts to seconds and back, whatever the computer's time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

#include "devices/fr/DateTimeText.h"

using namespace lumo::trexch;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (an oracle independent
// of the C library).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and `doe` is 135080, so
    // 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The day count is 64 bits wide, so dates after 2038 do not overflow.
std::int64_t utcSeconds(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0)
{
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// Sets TZ for the duration of a test and restores the previous zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The text is copied because setenv may invalidate the pointer from getenv. An unset TZ
        // leaves `old_` empty, which is not the same as a TZ set to an empty text.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone at once.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

} // namespace

// Runs each test once per zone. TZ belongs to the whole process, so these tests must not run in
// parallel threads.
class DateTimeTextInZone : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { zone_.emplace(GetParam()); }
    void TearDown() override { zone_.reset(); }

private:
    std::optional<ScopedTimeZone> zone_;
};

// For this date the expected value is 18690 days, or 1614816000 seconds, in all zones.
TEST_P(DateTimeTextInZone, DateOnlyIsMidnightCountedAsUtc)
{
    EXPECT_EQ(parse_date_time("2021-03-04"), utcSeconds(2021, 3, 4));
}

TEST_P(DateTimeTextInZone, DateAndTimeCountedAsUtc)
{
    EXPECT_EQ(parse_date_time("2021-03-04T10:20:30"), utcSeconds(2021, 3, 4, 10, 20, 30));
}

// Taking noon as local time would be 14400 seconds off in New York, which is four hours behind UTC
// in July.
TEST_P(DateTimeTextInZone, SummerTimeIsNotShifted)
{
    // Daylight saving is in force on this day in the zones that have it.
    EXPECT_EQ(parse_date_time("2021-07-15T12:00:00"), utcSeconds(2021, 7, 15, 12));
}

TEST_P(DateTimeTextInZone, WallClockTimesThatLocalTimeSkipsOrRepeatsStillCount)
{
    // 02:30 does not exist on the spring change day in New York, and happens
    // twice on the autumn change day in Berlin; counted as UTC both are plain.
    EXPECT_EQ(parse_date_time("2021-03-14T02:30:00"), utcSeconds(2021, 3, 14, 2, 30));
    EXPECT_EQ(parse_date_time("2021-10-31T02:30:00"), utcSeconds(2021, 10, 31, 2, 30));
}

TEST_P(DateTimeTextInZone, RoundTripsComeBackUnchanged)
{
    // The last two texts are 2^31, just past a signed 32-bit count, and 2^32 - 1, the largest
    // value the formatter's argument can hold.
    for (const char* text : {"2021-03-04T10:20:30", "2021-07-15T23:59:59", "2000-02-29T00:00:00",
                             "1970-01-01T00:00:00", "2021-03-28T02:30:00", "2021-10-31T01:30:00",
                             "2038-01-19T03:14:08", "2106-02-07T06:28:15"}) {
        const std::int64_t seconds = parse_date_time(text);
        // Must stop here on failure: -1 cast to 32 bits is 4294967295, which is the correct value
        // for the last text and would hide the error.
        ASSERT_GE(seconds, 0) << text;
        EXPECT_EQ(format_date_time(static_cast<std::uint32_t>(seconds)), text);
        std::ostringstream out;
        format_date_time(out, static_cast<std::uint32_t>(seconds));
        EXPECT_EQ(out.str(), text);
    }
}

TEST_P(DateTimeTextInZone, BrokenDownTimeIsFilled)
{
    std::tm tm{};
    ASSERT_EQ(parse_date_time("2021-07-15T12:34:56", &tm), utcSeconds(2021, 7, 15, 12, 34, 56));
    // std::tm counts years from 1900 and months from 0, so 2021 is 121 and July is 6.
    EXPECT_EQ(tm.tm_year, 121);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 12);
    EXPECT_EQ(tm.tm_min, 34);
    EXPECT_EQ(tm.tm_sec, 56);
    EXPECT_EQ(tm.tm_wday, 4); // a Thursday
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTimeTextInZone,
                         ::testing::Values("UTC", "Europe/Moscow", "America/New_York",
                                           "Europe/Berlin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // Europe/Moscow becomes Europe_Moscow.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/')
                                     c = '_';
                             return name;
                         });

TEST(DateTimeTextParse, FailuresGiveMinusOne)
{
    ScopedTimeZone zone("Europe/Moscow");
    // A date may stand without a time, but a time that has begun must be complete: "T10:20"
    // without seconds fails.
    for (const char* text : {"", "04.03.2021", "2021/03/04", "2021-13-01", "2021-03-04T25:00:00",
                             "T", "abc", "2021-03-04T10", "2021-03-04T10:20", "2021-03-"}) {
        std::tm tm{};
        // 77 is a marker that no text in the list would produce, so any write to `tm` shows.
        tm.tm_year = 77;
        EXPECT_EQ(parse_date_time(text, &tm), -1) << text;
        EXPECT_EQ(tm.tm_year, 77) << text; // untouched on failure
    }
}

// In New York local time, second 0 would read 19:00 on 31 December 1969, so a slip into local time
// is visible.
TEST(DateTimeTextFormat, WritesUtcWhateverTheZone)
{
    ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(format_date_time(0), "1970-01-01T00:00:00");
    EXPECT_EQ(format_date_time(static_cast<std::uint32_t>(utcSeconds(2021, 7, 15, 12))),
              "2021-07-15T12:00:00");
}
