#pragma once
// The service's date-time texts ("2000-01-01T00:00:00", local time, no zone)
// and the C API's morlett_datetime.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "client/morlett/morlett.h"

namespace morlettlib {

// Broken-down time (C library fields) into the record; nothing is checked.
void TmToDateTime(const std::tm& tm, morlett_datetime* dt);

namespace capi {

// Reads "YYYY-MM-DDTHH:MM:SS" (a fraction of a second after the seconds is
// dropped) into `dt`; false, `dt` untouched, when the text is not a valid
// calendar date and time.
bool parseDateTime(std::string_view text, morlett_datetime& dt);

// The record as "YYYY-MM-DDTHH:MM:SS"; nothing when it is no valid calendar
// date and time (month 13, 31 April, hour 24).
std::optional<std::string> dateTimeText(const morlett_datetime& dt);

// The date alone, "YYYY-MM-DD"; nothing for an invalid date.
std::optional<std::string> dateText(unsigned year, unsigned month, unsigned day);

// Today's date in UTC as "YYYY-MM-DD".
std::string todayUtcText();

// The date-time that answers without a valid text stand for.
morlett_datetime defaultDateTime();

} // namespace capi
} // namespace morlettlib
