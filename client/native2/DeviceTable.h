#pragma once
// The devices opened through native2_Open: stored connection parameters
// under a random identifier. An entry is a snapshot of the settings at
// opening; later settings do not change it.

#include <cstdint>
#include <map>
#include <string>

namespace morlettlib {

struct DEV_ITEM {
    std::string host;
    std::string devicePassword;
    std::string login;
    std::string password;
    std::string resolvedIp;  // an address literal after native2_Open
    std::int32_t timeout = 0;
    std::uint16_t port = 0;
    std::int32_t cashBox = 0;
    bool extCloseShift = true;
    std::string portName;
    std::int32_t baudRate = 0;
    std::string serialNumber;
    std::string model;
};

// Keyed by the identifier text, compared byte by byte.
using DeviceTable = std::map<std::string, DEV_ITEM>;

} // namespace morlettlib
