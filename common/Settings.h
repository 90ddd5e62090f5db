#pragma once
// The service's settings file "tilvard.conf" and its folders.
//
// Layout under the common application-data folder (platform/Folders.h):
//   travon/tilvard/              created when the settings file is written
//   travon/tilvard/tilvard.conf  the settings, one compact JSON object
//   travon/tilvard/srv_logs/     log files (created by setupLogging)
//   travon/tilvard/sales/        sales-journal files (created by the service entry)
//
// The settings live in memory for the whole process: the first port getter
// loads the file (writing it with the defaults when missing); the settings
// page replaces them through parseSettings(obj, true). All functions are safe
// to call from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/Value.h"

inline constexpr std::uint16_t kDefaultWebIfacePort = 50010;
inline constexpr std::uint16_t kDefaultCmdSrvPort = 50009;
// The user password "OpenSession" sends when the request names none: the
// senior cashier's factory password.
inline constexpr const char* kDefaultUserPassword = "1";

// Full path of "tilvard.conf"; `folder`, when given, receives the settings
// folder. Creates the common application-data folder when it is missing.
// Empty text (and `folder` untouched) when that folder cannot be determined.
std::string settingsPath(std::string* folder = nullptr);
// Path of the "srv_logs" folder (not created); empty when unknown.
std::string logDirPath();
// Path of the "sales" folder (not created); empty when unknown.
std::string salesDirPath();

// Resets the ports to their defaults and reads the file: a missing file is
// written with the defaults; a file that cannot be opened or is not a JSON
// object is left alone for the administrator, said on the standard error and
// in the log, and the defaults hold in memory. Throws std::filesystem::filesystem_error when the
// settings folder cannot be created (the service entry reports it).
void loadSettings();
// Takes the settings from a JSON object (see tilvard.conf's keys); the CORS
// list is emptied first, ports take the low 16 bits of integer members, the
// default user password only a text of one decimal digit; members of other
// names or kinds are ignored, and a setting without a member keeps its value. With `save`, the file is
// rewritten (may throw as saveSettings does).
void parseSettings(const json::Value& object, bool save);
// Writes the settings in memory as one compact line. Throws
// std::filesystem::filesystem_error when the folder cannot be created; a file
// that cannot be opened is silently not written.
void saveSettings();
// {"cors_origins":[...],"web_iface_port":n,"cmd_srv_port":n}, in that order:
// the settings the settings page shows and sends back.
json::Value settingsToJson();
// The file's object: settingsToJson followed by "default_user_password".
// The password stays out of the page's view: the web port has no login.
json::Value settingsFileJson();

// The ports; a port that is 0 (never loaded, or 0 in the file) loads the
// settings file first (may throw as loadSettings does).
std::uint16_t webIfacePort();
std::uint16_t cmdSrvPort();
// The default user password of "OpenSession"; loads the settings file first
// as the port getters do (may throw as loadSettings does).
std::string defaultUserPassword();
// A copy of the CORS origins in file order; never loads.
std::vector<std::string> corsOrigins();

// "1.14.0.720".
const std::string& driverVersion();

