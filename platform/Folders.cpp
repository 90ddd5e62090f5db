/*
 * Picks base folders from the environment and joins paths as plain text; the disk is touched only
 * when commonAppDataFolder is asked to create.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

const char* envText(const char* name)
{
    const char* v = std::getenv(name);
    // A variable set to empty text counts as unset.
    return (v && *v) ? v : nullptr;
}

} // namespace

std::string commonAppDataFolder(bool create)
{
    const char* configured = envText("TILVARD_APPDATA");
    std::string folder = configured ? configured : "/var/lib";
    // "/srv/data//" becomes "/srv/data", while "/" alone is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // This check decides the result, so a plain file at the path gives empty text.
        if (!std::filesystem::is_directory(folder, ec))
            return {};
    }
    return folder;
}

std::string roamingAppDataFolder()
{
    if (const char* xdg = envText("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = envText("HOME"))
        return appendPath(home, ".local/share");
    return {};
}

std::string appendPath(std::string_view base, std::string_view more)
{
    if (base.empty())
        return std::string(more);
    // Keeps an absolute second part below the base: "/a/" and "/b" give "/a/b".
    while (!more.empty() && more.front() == '/')
        more.remove_prefix(1);
    std::string out(base);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (more.empty())
        return out;
    // Only the root still ends in '/' here.
    if (out.back() != '/')
        out.push_back('/');
    out.append(more);
    return out;
}

} // namespace platform
