#pragma once
// The settings of the 1C method set, written by native2_SetParameter and
// read when a device is opened or tested. One set per process.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/ClientTimeouts.h"

namespace morlettlib {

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

    // Stores `value` under the setting named exactly `name`; false for any
    // other name.
    bool set(std::string_view name, std::string_view value);

    // "211K" unless the model is "211K" or "245K"; the setting keeps the
    // result.
    const std::string& applyModelRule();

    // Numbers of "Port", "CashBox", "Baud" and "Timeout": decimal digits
    // after leading blanks, up to the first other character; no digits give
    // 0, more than 32 bits saturate.
    static std::uint32_t leadingNumber(std::string_view value);
};

// The prefix of Windows device names, put before "COM" port names.
inline constexpr std::string_view kDevicePrefix = "\\\\.\\";

} // namespace morlettlib
