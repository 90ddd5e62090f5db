#pragma once
// The XML pages the 1C host shows: the settings page (its "LogPath" default
// is the library's log base folder) and the constant actions page.

#include <string>
#include <string_view>

namespace morlettlib {

std::string settingsPage(std::string_view logBaseFolder);
const std::string& actionsPage();

} // namespace morlettlib
