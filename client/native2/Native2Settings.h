#pragma once
// The settings of the 1C method set, written by native2_SetParameter and
// read when a device is opened or tested. One set per process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/ClientTimeouts.h"

namespace morlettlib {

// The values the numeric settings take, in the units the host writes them
// in. A value outside its row is refused and the setting keeps its old value:
// a zero or negative time-out would fail every later call at once, a port 0
// or a wrapped port would send the requests elsewhere.
struct NumericSettingRange {
    std::string_view name;
    std::uint32_t least;
    std::uint32_t most;
};
inline constexpr NumericSettingRange kNumericSettingRanges[] = {
    {"Port", 1, 65535},        // a TCP port
    {"Timeout", 1, 3600},      // seconds: up to an hour
    {"CashBox", 0, 2},         // never, before printing, after printing
    {"Baud", 50, 4000000},     // the speeds a serial port can be set to
};

struct Native2Settings {
    std::string uri;
    std::uint16_t port = 0;
    std::int32_t timeout = ClientTimeouts::kDefaultReplyMs;
    std::string devicePassword;
    std::string login;
    std::string password;
    std::int32_t cashBox = 0;  // 0 never, 1 open the drawer before printing, 2 after
    bool debug = false;
    bool extCloseShift = true;
    std::string comDev;
    std::int32_t baud = 0;
    std::string serial;
    std::string model;

    enum class SetResult { Stored, UnknownName, BadValue };

    // Stores `value` under the setting named exactly `name`. A name that is
    // no setting, or a numeric value that holds no digits or lies outside
    // its range, changes nothing.
    SetResult set(std::string_view name, std::string_view value);

    // "211K" unless the model is "211K" or "245K"; the setting keeps the
    // result.
    const std::string& applyModelRule();

    // Numbers of "Port", "CashBox", "Baud" and "Timeout": decimal digits
    // after leading blanks, up to the first other character; no digits give
    // 0, more than 32 bits saturate.
    static std::uint32_t leadingNumber(std::string_view value);
    // The same number, or nothing when the value holds no digits there ("",
    // "abc", "-5") or it lies outside the range of the setting `name`.
    static std::optional<std::uint32_t> numberInRange(std::string_view name, std::string_view value);
};

// The prefix of Windows device names, put before "COM" port names.
inline constexpr std::string_view kDevicePrefix = "\\\\.\\";

} // namespace morlettlib
