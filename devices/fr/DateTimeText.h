// Date texts of the 1C driver XML and the JSON commands, and the u32 seconds
// the FR registers use.
//
// The wall-clock time written in a text counts as if it were UTC, so a value
// read from a text and written back comes back unchanged whatever the
// computer's time zone, daylight saving included.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>

namespace lumo::trexch {

// "%Y-%m-%dT%H:%M:%S" when the text holds a 'T' anywhere, else "%Y-%m-%d"
// (time 00:00:00). Returns the seconds since 1970 of the written time counted
// as UTC, or -1 when the text does not parse. `out`, when given, receives the
// broken-down time, normalised.
std::int64_t parse_date_time(const std::string& text, std::tm* out = nullptr);

// Writes "%Y-%m-%dT%H:%M:%S" of the seconds broken down as UTC.
void format_date_time(std::ostream& out, std::uint32_t seconds);
// The same as a text.
std::string format_date_time(std::uint32_t seconds);

} // namespace lumo::trexch
