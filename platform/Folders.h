#pragma once
// Where the suite keeps its files on this platform. Paths use '/'.

#include <string>
#include <string_view>

namespace platform {

// The folder for application data shared by all users: $TILVARD_APPDATA when
// set and not empty, else /var/lib. With `create`, a missing folder is created
// (with its parents). Empty text when the folder cannot be determined or
// created.
std::string commonAppDataFolder(bool create);

// The per-user (roaming) application-data folder of the client library:
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share. Not created.
// Empty text when neither is known.
std::string roamingAppDataFolder();

// Joins two path parts with exactly one '/' between them (leading and
// trailing separators of the parts are folded); an empty part yields the other.
std::string appendPath(std::string_view base, std::string_view more);

} // namespace platform
