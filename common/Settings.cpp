#include "common/Settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "common/FileWrite.h"
#include "common/Logger.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "platform/Folders.h"

namespace {

constexpr const char* kServiceFolder = "travon/tilvard";
constexpr const char* kSettingsFile = "tilvard.conf";
constexpr const char* kLogFolder = "srv_logs";
constexpr const char* kSalesFolder = "sales";

constexpr const char* kCorsOriginsKey = "cors_origins";
constexpr const char* kWebIfacePortKey = "web_iface_port";
constexpr const char* kCmdSrvPortKey = "cmd_srv_port";
constexpr const char* kDefaultUserPasswordKey = "default_user_password";

// The settings file is a few hundred bytes; anything far larger is not ours
// and is treated like a file that is not JSON.
constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// The settings of the process. The service changes them from the start-up
// thread and the HTTP thread only, but the lock costs nothing and keeps the
// getters safe wherever they are called from.
struct SettingsState {
    std::mutex mutex;
    std::uint16_t webIfacePort = 0;
    std::uint16_t cmdSrvPort = 0;
    std::vector<std::string> corsOrigins;
    std::string defaultUserPassword = kDefaultUserPassword;
};

SettingsState& state()
{
    static SettingsState s;
    return s;
}

// Runs `use` on the settings under their lock.
template <class Use>
auto underLock(Use use)
{
    SettingsState& s = state();
    std::lock_guard lock(s.mutex);
    return use(s);
}

json::Value toJsonLocked(const SettingsState& s)
{
    json::Value origins = json::Value::array();
    for (const std::string& o : s.corsOrigins)
        origins.push(o);
    json::Value obj = json::Value::object();
    obj.push(kCorsOriginsKey, std::move(origins));
    obj.push(kWebIfacePortKey, s.webIfacePort);
    obj.push(kCmdSrvPortKey, s.cmdSrvPort);
    return obj;
}

// What the file holds: the page's settings and the password, which the
// settings page is never sent.
json::Value fileJsonLocked(const SettingsState& s)
{
    json::Value obj = toJsonLocked(s);
    obj.push(kDefaultUserPasswordKey, s.defaultUserPassword);
    return obj;
}

// One decimal digit, as the register's users have them at first.
bool isUserPassword(const std::string& text)
{
    return text.size() == 1 && text[0] >= '0' && text[0] <= '9';
}

void saveLocked(const SettingsState& s)
{
    std::string folder;
    const std::string path = settingsPath(&folder);
    if (path.empty())
        throw std::filesystem::filesystem_error(
            "create_directories", std::filesystem::path(folder),
            std::make_error_code(std::errc::no_such_file_or_directory));
    std::filesystem::create_directories(folder);
    std::string error;
    if (!filewrite::writeWholeFile(path, json::writeCompact(fileJsonLocked(s)), &error))
        LogLine("Settings: cannot write ", path, " (", error, "); the file keeps its previous content");
}

// Said on the standard error (the service manager's journal) and in the log:
// the service then runs on the default ports, origins and password, which an
// administrator must not take for the file's.
void reportUnreadable(const std::string& path, const char* why)
{
    const std::string text = "Settings file " + path + " " + why +
                             ": running on the default settings; the file is kept as it is for the "
                             "administrator and is not overwritten at start";
    std::fprintf(stderr, "tilvard: %s\n", text.c_str());
    LogLine("ERROR ", text);
}

// Low 16 bits of an integer member, as the file has always been read.
std::uint16_t portFrom(const json::Value& v)
{
    return static_cast<std::uint16_t>(v.getUInt64());
}

void parseLocked(SettingsState& s, const json::Value& object)
{
    s.corsOrigins.clear();
    for (const json::Member& m : object.getObject()) {
        if (m.first == kCorsOriginsKey && m.second.isArray()) {
            for (const json::Value& e : m.second.getArray())
                if (e.isString())
                    s.corsOrigins.push_back(e.getString());
        } else if (m.first == kCmdSrvPortKey && m.second.isInteger()) {
            s.cmdSrvPort = portFrom(m.second);
        } else if (m.first == kWebIfacePortKey && m.second.isInteger()) {
            s.webIfacePort = portFrom(m.second);
        } else if (m.first == kDefaultUserPasswordKey && m.second.isString() &&
                   isUserPassword(m.second.getString())) {
            s.defaultUserPassword = m.second.getString();
        }
    }
}

// Reads the whole settings file; false when it cannot be opened.
bool readSettingsFile(const std::string& path, std::string& text, bool& tooLarge)
{
    tooLarge = false;
    if (path.empty())
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxSettingsFileSize) {
        tooLarge = true;
        return true;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void loadLocked(SettingsState& s)
{
    s.webIfacePort = kDefaultWebIfacePort;
    s.cmdSrvPort = kDefaultCmdSrvPort;
    s.defaultUserPassword = kDefaultUserPassword;
    std::string text;
    bool tooLarge = false;
    const std::string path = settingsPath();
    if (!readSettingsFile(path, text, tooLarge)) {
        // Only a missing file is written with the defaults: one that exists
        // but cannot be opened is the administrator's to mend.
        std::error_code ec;
        if (!path.empty() && std::filesystem::exists(path, ec)) {
            reportUnreadable(path, "cannot be opened");
            return;
        }
        saveLocked(s);
        return;
    }
    json::Value value;
    if (!tooLarge && json::read(text, value) && value.isObject())
        parseLocked(s, value);
    else
        reportUnreadable(path, tooLarge ? "is too large" : "is not a settings object (empty or damaged)");
}

} // namespace

std::string settingsPath(std::string* folder)
{
    const std::string appData = platform::commonAppDataFolder(true);
    if (appData.empty())
        return {};
    std::string dir = platform::appendPath(appData, kServiceFolder);
    std::string path = platform::appendPath(dir, kSettingsFile);
    if (folder)
        *folder = std::move(dir);
    return path;
}

std::string logDirPath()
{
    const std::string appData = platform::commonAppDataFolder(false);
    if (appData.empty())
        return {};
    return platform::appendPath(platform::appendPath(appData, kServiceFolder), kLogFolder);
}

std::string salesDirPath()
{
    std::string folder;
    if (settingsPath(&folder).empty())
        return {};
    return platform::appendPath(folder, kSalesFolder);
}

void loadSettings()
{
    underLock([](SettingsState& s) { loadLocked(s); });
}

void parseSettings(const json::Value& object, bool save)
{
    underLock([&](SettingsState& s) {
        parseLocked(s, object);
        if (save)
            saveLocked(s);
    });
}

void saveSettings()
{
    underLock([](SettingsState& s) { saveLocked(s); });
}

json::Value settingsToJson()
{
    return underLock([](SettingsState& s) { return toJsonLocked(s); });
}

json::Value settingsFileJson()
{
    return underLock([](SettingsState& s) { return fileJsonLocked(s); });
}

std::uint16_t webIfacePort()
{
    return underLock([](SettingsState& s) {
        if (s.webIfacePort == 0)
            loadLocked(s);
        return s.webIfacePort;
    });
}

std::uint16_t cmdSrvPort()
{
    return underLock([](SettingsState& s) {
        if (s.cmdSrvPort == 0)
            loadLocked(s);
        return s.cmdSrvPort;
    });
}

std::string defaultUserPassword()
{
    // Loaded together with the command port.
    return underLock([](SettingsState& s) {
        if (s.cmdSrvPort == 0)
            loadLocked(s);
        return s.defaultUserPassword;
    });
}

std::vector<std::string> corsOrigins()
{
    return underLock([](SettingsState& s) { return s.corsOrigins; });
}

const std::string& driverVersion()
{
    static const std::string version = "1.14.0.720";
    return version;
}
