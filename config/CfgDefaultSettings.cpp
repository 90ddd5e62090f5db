/*
 * Keeps the service's part of the factory configuration in a JSON file and converts it to and from
 * DefaultCfgSettings. Loading starts from built-in values and lays the file's usable members over
 * them, so a partial or unreadable file still yields a complete set. When the file does not exist,
 * loading first writes one with the built-in values. Reading and writing share the key constants,
 * so a renamed key changes both directions at once.
 */
#include "config/CfgDefaultSettings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/FileWrite.h"
#include "common/Settings.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace lumo::trexch {

namespace {

constexpr const char* kFileName = "kkm_defaults.conf";
// A few hundred bytes of JSON; a larger file is not ours.
constexpr std::uintmax_t kMaxFileSize = 64 * 1024;
// Limits how many array entries are read into ntpHosts; initialDefaultCfgSettings fills the same
// slots 0 to 4 by hand, so the two change together.
constexpr std::size_t kNtpHostCount = 5;

constexpr const char* kSeniorKey = "senior_cashier_password";
constexpr const char* kAdminKey = "admin_password";
constexpr const char* kKktHostKey = "kkt_server_host";
constexpr const char* kNtpHostsKey = "ntp_hosts";
constexpr const char* kQrUrlKey = "sbp_qr_service_url";

void takeString(const json::Value& object, const char* key, std::string& out)
{
    if (const json::Value* v = object.findLast(key); v && v->isString())
        out = v->getString();
}

void takeNtpHosts(const json::Value& object, DefaultCfgSettings& s)
{
    const json::Value* v = object.findLast(kNtpHostsKey);
    if (!v || !v->isArray())
        return;
    const json::Array& hosts = v->getArray();
    // Entries are matched by position: with ["a", 7], slot 0 becomes "a" while slots 1 to 4 keep
    // their initial hosts. Entries past the fifth are ignored.
    for (std::size_t i = 0; i < kNtpHostCount && i < hosts.size(); ++i)
        if (hosts[i].isString())
            s.ntpHosts[i] = hosts[i].getString();
}

bool readFile(const std::string& path, std::string& text)
{
    // The error_code overload reports a failed size query without throwing. The size is tested
    // before the file is opened, so anything above 65536 bytes is refused without being read into
    // memory.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize)
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void writeFile(const std::string& path, const DefaultCfgSettings& s)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    filewrite::writeWholeFile(path, json::writeIndented(defaultCfgSettingsToJson(s)));
}

}  // namespace

DefaultCfgSettings initialDefaultCfgSettings()
{
    DefaultCfgSettings s;
    s.seniorCashierPassword = "1";
    s.adminPassword = "30";
    // No programming server until the installer names one: an invented
    // default host would have every new register contact whoever holds that
    // name.
    s.kktServerHost.clear();
    s.ntpHosts[0] = "0.ru.pool.ntp.org";
    s.ntpHosts[1] = "1.ru.pool.ntp.org";
    s.ntpHosts[2] = "2.ru.pool.ntp.org";
    s.ntpHosts[3] = "3.ru.pool.ntp.org";
    s.ntpHosts[4] = "pool.ntp.org";
    s.qrServiceUrl = "https://qr.nspk.ru";
    return s;
}

DefaultCfgSettings defaultCfgSettingsFrom(const json::Value& object)
{
    // Starting from the full initial set makes each return complete, even for a value that is not
    // an object.
    DefaultCfgSettings s = initialDefaultCfgSettings();
    if (!object.isObject())
        return s;
    takeString(object, kSeniorKey, s.seniorCashierPassword);
    takeString(object, kAdminKey, s.adminPassword);
    takeString(object, kKktHostKey, s.kktServerHost);
    takeNtpHosts(object, s);
    takeString(object, kQrUrlKey, s.qrServiceUrl);
    return s;
}

json::Value defaultCfgSettingsToJson(const DefaultCfgSettings& s)
{
    json::Value hosts = json::Value::array();
    for (const std::string& h : s.ntpHosts)
        hosts.push(h);
    json::Value obj = json::Value::object();
    obj.push(kSeniorKey, s.seniorCashierPassword);
    obj.push(kAdminKey, s.adminPassword);
    obj.push(kKktHostKey, s.kktServerHost);
    obj.push(kNtpHostsKey, std::move(hosts));
    obj.push(kQrUrlKey, s.qrServiceUrl);
    return obj;
}

std::string defaultCfgSettingsPath()
{
    std::string folder;
    if (settingsPath(&folder).empty())
        return {};
    return (std::filesystem::path(folder) / kFileName).string();
}

DefaultCfgSettings loadDefaultCfgSettings()
{
    try {
        const std::string path = defaultCfgSettingsPath();
        if (path.empty())
            return initialDefaultCfgSettings();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            writeFile(path, initialDefaultCfgSettings());
            return initialDefaultCfgSettings();
        }
        std::string text;
        json::Value value;
        // A file that cannot be read or parsed stays on disk as it is; only a missing one is
        // written.
        if (!readFile(path, text) || !json::read(text, value))
            return initialDefaultCfgSettings();
        return defaultCfgSettingsFrom(value);
    } catch (...) {
        // Allocation and path conversion can throw too, so the whole body is covered and the
        // caller still gets usable values.
        return initialDefaultCfgSettings();
    }
}

}  // namespace lumo::trexch
