#pragma once
// The program resources of the HTTP server (the settings page, its scripts,
// style sheet and pictures), embedded at build time under their resource ids.

#include <optional>
#include <string_view>

namespace tilvard::web {

// The bytes of the resource of that id; nothing when the program has none.
std::optional<std::string_view> findResource(int id);

}  // namespace tilvard::web
