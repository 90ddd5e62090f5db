// The date-time texts of the service and the C API's date-time record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/morlett/DateTimeText.h"

namespace {

using namespace morlettlib;

// Checks the conversions between date-time texts, broken-down times and the morlett_datetime
// record. A table of texts drives the parser test, which compares the whole record after each
// call, so a refused text must leave it as it was. The other tests call the formatters, which give
// an empty optional for an impossible date or time, and the plain copy from std::tm.
struct ParseCase {
    const char* text;
    bool ok;
    morlett_datetime dt;  // second, minute, hour, day, month, year
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class MorlettParseDateTime : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MorlettParseDateTime, ReadsOrLeavesTheRecord)
{
    // No row expects all nines, so a missing write and a partial write before a refusal both show.
    morlett_datetime dt{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(capi::parseDateTime(GetParam().text, dt), GetParam().ok) << GetParam().text;
    const morlett_datetime want = GetParam().ok ? GetParam().dt : morlett_datetime{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(std::memcmp(&dt, &want, sizeof dt), 0) << GetParam().text;
}

// A fraction of a second is accepted and dropped. Refused rows leave dt empty because the test
// ignores it.
INSTANTIATE_TEST_SUITE_P(
    Texts, MorlettParseDateTime,
    ::testing::Values(ParseCase{"2021-02-26T14:46:31", true, {31, 46, 14, 26, 2, 2021}},
                      ParseCase{"2000-01-01T00:00:00", true, {0, 0, 0, 1, 1, 2000}},
                      ParseCase{"2024-02-29T23:59:59.123", true, {59, 59, 23, 29, 2, 2024}},
                      ParseCase{"2023-02-29T00:00:00", false, {}},
                      ParseCase{"2021-04-31T00:00:00", false, {}},
                      ParseCase{"2021-13-01T00:00:00", false, {}},
                      ParseCase{"2021-01-01T24:00:00", false, {}},
                      ParseCase{"2021-01-01 10:00:00", false, {}},
                      ParseCase{"2021-01-01T10:00:00Z", false, {}},
                      ParseCase{"2021-1-01T10:00:00", false, {}},
                      ParseCase{"", false, {}},
                      ParseCase{"garbage", false, {}}));

TEST(MorlettDateTimeText, FormatsValidRecordsOnly)
{
    // The fields run from second to year, the reverse of the text.
    EXPECT_EQ(capi::dateTimeText({5, 4, 3, 2, 1, 2021}).value_or("none"), "2021-01-02T03:04:05");
    EXPECT_EQ(capi::dateTimeText({0, 0, 0, 31, 4, 2021}).value_or("none"), "none");
    EXPECT_EQ(capi::dateTimeText({0, 0, 24, 1, 1, 2021}).value_or("none"), "none");
    EXPECT_EQ(capi::dateTimeText({0, 0, 0, 1, 0, 2021}).value_or("none"), "none");
    EXPECT_EQ(capi::dateText(2021, 2, 26).value_or("none"), "2021-02-26");
    EXPECT_EQ(capi::dateText(2021, 2, 30).value_or("none"), "none");
    // The date changes daily, so only the length of YYYY-MM-DD is checked.
    EXPECT_EQ(capi::todayUtcText().size(), 10u);
}

TEST(MorlettDateTimeText, TmToDateTimeCopiesWithoutChecks)
{
    std::tm tm{};
    tm.tm_sec = 31;
    tm.tm_min = 46;
    tm.tm_hour = 14;
    tm.tm_mday = 26;
    // std::tm counts months from 0 and years from 1900, so 1 and 121 become 2 and 2021.
    tm.tm_mon = 1;
    tm.tm_year = 121;
    morlett_datetime dt{};
    TmToDateTime(tm, &dt);
    const morlett_datetime want{31, 46, 14, 26, 2, 2021};
    EXPECT_EQ(std::memcmp(&dt, &want, sizeof dt), 0);
    tm.tm_mon = 12;  // no correction
    TmToDateTime(tm, &dt);
    EXPECT_EQ(dt.month, 13);
}

} // namespace
