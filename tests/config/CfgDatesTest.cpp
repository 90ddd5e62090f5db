// Date and time texts of the configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "config/KkmCfg.h"
#include "tests/config/CfgTestSupport.h"

using namespace lumo::trexch;
using namespace cfgtest;

namespace {

// Pins the process to UTC before each test, so that conversions through the C library's local time
// do not vary with the machine's zone or its clock changes.
class CfgDates : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ value. The setting is not restored afterwards and
        // stays in force for later tests in the same process.
        tzset();
    }
};

}  // namespace

// Days and seconds that overflow are carried: 30 February 2024 becomes 1 March, and 23:59:60 on 31
// December becomes midnight of 1 January 2025. Hour 24, month 13 and day 0 are refused instead. A
// time counts only after a "T" and then needs all three parts; after a blank it is ignored and
// midnight is used.
TEST_F(CfgDates, TextToDateTime)
{
    struct Case {
        std::string text;
        int result;
        std::string expected;  // PrCfgDateTime_T afterwards
    } cases[] = {
        {"2024-03-05", 0, "Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 0 Min: 0 Sec: 0 } TimeZone: 3"},
        {"2024-02-30T10:00:00", 0, "Date { Day: 1 Month: 3 Year: 2024 } Time { Hour: 10 Min: 0 Sec: 0 } TimeZone: 3"},
        {"2024-03-05 10:00", 0, "Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 0 Min: 0 Sec: 0 } TimeZone: 3"},
        {"2024-03-05T09:07:30xyz", 0, "Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 9 Min: 7 Sec: 30 } TimeZone: 3"},
        {"2024-3-5T1:2:3", 0, "Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 1 Min: 2 Sec: 3 } TimeZone: 3"},
        {"2024-12-31T23:59:60", 0, "Date { Day: 1 Month: 1 Year: 2025 } Time { Hour: 0 Min: 0 Sec: 0 } TimeZone: 3"},
        {"2024-03-05T24:00:00", -1, "TimeZone: 3"},
        {"05.03.2024", -1, "TimeZone: 3"},
        {"2024-13-05", -1, "TimeZone: 3"},
        {"2024-03-00", -1, "TimeZone: 3"},
        {"2024-03-05T10:00", -1, "TimeZone: 3"},
        {"", -1, "TimeZone: 3"},
        {"T", -1, "TimeZone: 3"},
    };
    for (const Case& c : cases) {
        // The preset zone must survive both ways: success fills in Date and Time beside it, and
        // failure leaves the message as it was.
        PrCfgDateTime_T dt = pb<PrCfgDateTime_T>("TimeZone: 3");
        EXPECT_EQ(KkmCfg::StrToDateTime(c.text, dt), c.result) << c.text;
        EXPECT_EQ(pbText(dt), c.expected) << c.text;
    }
}

// Uses the same carrying of days, so 29 February 2023, not a leap year, becomes 1 March. A time
// part is accepted and dropped.
TEST_F(CfgDates, TextToDate)
{
    struct Case {
        std::string text;
        int result;
        std::string expected;
    } cases[] = {
        {"1990-03-05", 0, "Day: 5 Month: 3 Year: 1990"},
        {"1990-03-05T23:59:59", 0, "Day: 5 Month: 3 Year: 1990"},
        {"2023-02-29", 0, "Day: 1 Month: 3 Year: 2023"},
        {"", -1, "Day: 9"},
        {"1990/03/05", -1, "Day: 9"},
    };
    for (const Case& c : cases) {
        // The preset day shows that a refused text leaves the message untouched.
        PrDate_T d = pb<PrDate_T>("Day: 9");
        EXPECT_EQ(KkmCfg::StrToDate(c.text, d), c.result) << c.text;
        EXPECT_EQ(pbText(d), c.expected) << c.text;
    }
}

// Fields are checked by range only, not against the calendar, so 31 April is written as it stands.
// Years 2015 to 2099 pass and 2014 and 2100 fail; second 60 passes and 61 fails. Missing seconds
// are written as 00, but a missing Date or Time is an error.
TEST_F(CfgDates, DateTimeToText)
{
    struct Case {
        std::string msg;
        int result;
        std::string text;
    } cases[] = {
        {"Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 9 Min: 7 }", 0, "2024-03-05T09:07:00"},
        {"Date { Day: 31 Month: 4 Year: 2099 } Time { Hour: 23 Min: 59 Sec: 60 }", 0, "2099-04-31T23:59:60"},
        {"Date { Day: 1 Month: 1 Year: 2015 } Time { Hour: 0 Min: 0 Sec: 0 }", 0, "2015-01-01T00:00:00"},
        {"Date { Day: 5 Month: 3 Year: 2014 } Time { Hour: 9 Min: 7 }", -1, "old"},
        {"Date { Day: 5 Month: 3 Year: 2100 } Time { Hour: 9 Min: 7 }", -1, "old"},
        {"Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 9 Min: 60 }", -1, "old"},
        {"Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 24 Min: 0 }", -1, "old"},
        {"Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 9 Min: 7 Sec: 61 }", -1, "old"},
        {"Date { Day: 0 Month: 3 Year: 2024 } Time { Hour: 9 Min: 7 }", -1, "old"},
        {"Date { Day: 5 Month: 13 Year: 2024 } Time { Hour: 9 Min: 7 }", -1, "old"},
        {"Date { Day: 5 Month: 3 Year: 2024 }", -1, "old"},
        {"Time { Hour: 9 Min: 7 }", -1, "old"},
    };
    for (const Case& c : cases) {
        // Still "old" after a failure, as the output may be written only on success.
        std::string text = "old";
        EXPECT_EQ(KkmCfg::DateTimeToStr(pb<PrCfgDateTime_T>(c.msg), text), c.result) << c.msg;
        EXPECT_EQ(text, c.text) << c.msg;
    }
}

// The year range of DateTimeToStr does not apply here: 1990 and 2014 both pass. The day is held to
// 1 to 31 whatever the month, so 31 February is written unchanged.
TEST_F(CfgDates, DateToText)
{
    struct Case {
        std::string msg;
        int result;
        std::string text;
    } cases[] = {
        {"Day: 31 Month: 2 Year: 2014", 0, "2014-02-31"},
        {"Day: 5 Month: 3 Year: 1990", 0, "1990-03-05"},
        {"Day: 0 Month: 3 Year: 1990", -1, "old"},
        {"Day: 32 Month: 3 Year: 1990", -1, "old"},
        {"Day: 1 Month: 0 Year: 1990", -1, "old"},
    };
    for (const Case& c : cases) {
        std::string text = "old";
        EXPECT_EQ(KkmCfg::DateToStr(pb<PrDate_T>(c.msg), text), c.result) << c.msg;
        EXPECT_EQ(text, c.text) << c.msg;
    }
}
