/*
 * Checks settings documents before they are stored and words the first problem for the user.
 * configValueProblem walks the sections recursively, building a path as it descends, until
 * scalarProblem judges a single value by its member name. missingSections looks at presence alone
 * and lets the document's two version numbers decide which sections are due. In each check an
 * empty string means nothing was found, so the results pass straight up through the callers. No
 * state is kept between calls.
 */
#include "service/HttpConfigCheck.h"

#include "common/Base64.h"

#include <cstdint>
#include <set>
#include <string_view>

#include "common/json/Value.h"

namespace tilvard {

namespace {

// Members the converters read as unsigned 32-bit numbers.
const std::set<std::string_view> kNumbers = {
    "Num", "Type", "Flags", "FlagsMask", "Font", "ActiveItem", "DhcpEnable", "IpAddr", "NetMask",
    "Gateway", "DNS", "IpAddrServer", "PortServer", "PeriodConnSec", "PeriodFMemSec",
    "ChannelType", "Tag", "OismIpAddr", "OismPort", "OismTimeout", "OkpIpAddr", "OkpPort",
    "OkpTimeout", "OismOkpChannelType", "TaxationFlags", "EcrModeFlags", "PayAgentFlags",
    "EcrModeFlagsExt", "Plu", "PayAgType", "RewType", "RewCalcType", "RewTax", "KktIpaddr",
    "KktPort", "KktId", "KktTimeout", "KktTimeCorr", "KktFtpChannel", "FtpIpaddr", "FtpPort",
    "FtpId", "PayType", "PrecheckPrint", "PrecheckView", "Currency", "Bank", "PayTimeout",
    "BankApiVer", "PosProtocol", "SlipCopyCnt", "PosPipe", "PosPipeSpeed", "PosIpaddr",
    "PosTcpPort", "PosCurrency", "TimeOut1", "TimeOut2", "Enabled", "DiffMax", "Port", "Timeout",
    "SaleStart", "SaleEnd", "Mode", "TokenExpiresIn", "OfflineMode", "OfflineChannelType",
    "OfflineIpAddr", "OfflinePort", "OfflineTimeout", "OnlineTry", "SaveTo", "DocTypeCode",
    "CDNActive", "CDNCashed", "Ping", "DownTo", "LmLastUpdate", "LmLastSync"};
// TCP ports: 0 leaves a server unused.
const std::set<std::string_view> kPorts = {"PortServer", "OismPort", "OkpPort", "KktPort",
                                           "FtpPort", "PosTcpPort", "Port", "OfflinePort"};
const std::set<std::string_view> kBools = {"OismSaleWithoutMark", "OismNotRespMsg", "Dlg",
                                           "SlipPrint"};
// The register keeps at most this many bytes of its TLS certificates.
constexpr std::size_t kCertsMax = 4096;

// Expects an integer. Reading it by its stored signedness keeps a value above INT64_MAX from being
// printed as negative.
std::string integerText(const json::Value& v)
{
    return v.isUInt() ? std::to_string(v.getUInt64()) : std::to_string(v.getInt64());
}

bool inRange(const json::Value& v, std::int64_t low, std::int64_t high)
{
    if (!v.isInteger())
        return false;
    // Such a value has no signed 64-bit form. Wrapped, 18446744073709551615 would be -1, which the
    // Timezone range admits.
    if (v.isUInt() && v.getUInt64() > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    const std::int64_t n = v.getInt64();
    return n >= low && n <= high;
}

// The decoded size of the certificates, or -1 when the converter's own
// decoder refuses the text (it then leaves the certificates as they were):
// the check reads the text as the converter will, never by a grammar of its
// own.
long certsSize(const std::string& text)
{
    try {
        return static_cast<long>(decode64(text).size());
    } catch (...) {
        return -1;
    }
}

std::string scalarProblem(const std::string& path, const std::string& key, const json::Value& v)
{
    // The key is the bare member name, so a name follows the same rule in whichever section it
    // appears. kPorts is consulted inside this branch, so a port name has to be in kNumbers as
    // well to be checked as a port.
    if (kNumbers.count(key)) {
        if (!v.isInteger())
            return path + ": нужно целое число";
        // This comes before the general range, which would let 70000 through.
        if (kPorts.count(key) && !inRange(v, 0, 65535))
            return path + ": порт " + integerText(v) + " вне диапазона 1..65535";
        if (!inRange(v, 0, UINT32_MAX))
            return path + ": число " + integerText(v) + " вне диапазона 0..4294967295";
        return {};
    }
    // Kept out of kNumbers because negative values are allowed here.
    if (key == "Timezone")
        return inRange(v, INT32_MIN, INT32_MAX) ? std::string() : path + ": нужно целое число";
    // The converters keep the low 31 bits of a reward with its sign.
    if (key == "RewVal")
        return inRange(v, 0, INT32_MAX) ? std::string()
                                        : path + ": вознаграждение вне диапазона 0..2147483647";
    if (kBools.count(key))
        return v.isBool() ? std::string() : path + ": нужно да или нет (true/false)";
    // A name no rule above has claimed must hold text. A new numeric or boolean member therefore
    // has to be added to its set, or correct values will be refused.
    if (!v.isString())
        return path + ": нужен текст";
    if (key == "Certs") {
        const long size = certsSize(v.getString());
        if (size < 0)
            return path + ": сертификаты должны быть в кодировке base64";
        // The limit applies to decoded bytes: 4096 of them take 5464 characters of padded base64.
        // The negative case has been dealt with, so the cast is exact.
        if (static_cast<std::size_t>(size) > kCertsMax)
            return path + ": сертификаты занимают " + std::to_string(size) +
                   " байт, ККТ хранит не более " + std::to_string(kCertsMax);
    }
    return {};
}

// Declared ahead because objectProblem and valueProblem call each other.
std::string valueProblem(const std::string& path, const std::string& key, const json::Value& v);

std::string objectProblem(const std::string& path, const json::Value& object)
{
    for (const json::Member& m : object.getObject())
        if (std::string p = valueProblem(path + "." + m.first, m.first, m.second); !p.empty())
            return p;
    return {};
}

std::string valueProblem(const std::string& path, const std::string& key, const json::Value& v)
{
    if (v.isObject())
        return objectProblem(path, v);
    if (v.isArray()) {
        std::size_t i = 0;
        for (const json::Value& item : v.getArray()) {
            // Positions count from 1, so a bad Num in the second entry of usrs is reported as
            // "usrs[2].Num".
            const std::string at = path + "[" + std::to_string(++i) + "]";
            // Scalars and nested arrays are both refused as entries. An empty array passes.
            if (!item.isObject())
                return at + ": нужна запись (объект)";
            if (std::string p = objectProblem(at, item); !p.empty())
                return p;
        }
        return {};
    }
    return scalarProblem(path, key, v);
}

bool hasMember(const json::Value& document, const char* name)
{
    for (const json::Member& m : document.getObject())
        if (m.first == name)
            return true;
    return false;
}

// Returns the first integer member of that name. A missing or non-integer one gives 0, which
// missingSections then treats as a version like any other.
std::uint64_t memberNumber(const json::Value& document, const char* name)
{
    for (const json::Member& m : document.getObject())
        if (m.first == name && m.second.isInteger())
            return m.second.getUInt64();
    return 0;
}

}  // namespace

std::string configValueProblem(const json::Value& document)
{
    for (const json::Member& m : document.getObject()) {
        // The holder members and the version pair are not section values.
        if (!m.second.isObject() && !m.second.isArray())
            continue;
        if (std::string p = valueProblem(m.first, m.first, m.second); !p.empty())
            return p;
    }
    return {};
}

std::string missingSections(const json::Value& document)
{
    std::string missing;
    auto need = [&](const char* name) {
        // The separator is added once something is listed, giving for example "gprs, wifi".
        if (!hasMember(document, name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    need("verProto");
    need("FileVerFormat");
    for (const char* name : {"usrs", "opts", "gprs", "wifi", "ofd", "fmem", "agents", "hdrs", "ends"})
        need(name);
    const std::uint64_t p = memberNumber(document, "verProto");
    const std::uint64_t v = memberNumber(document, "FileVerFormat");
    // The low 16 bits are free, so 0x0A0001 and 0x0AFFFF both match.
    const bool ffd12 = p >= 0x0A0000 && p <= 0x0AFFFF;
    // The requirements add up as the format version rises. With p = 0x0A0001 and v = 0x502 these
    // four and "buyers" are needed, but not "egais_dmdk". With p at or below 0x02FFFF these four
    // are the last addition, whatever v is.
    if ((ffd12 && v >= 0x501) || (p <= 0x02FFFF && v >= 0x301))
        for (const char* name : {"sbppay", "pospay", "ntp", "tlscert"})
            need(name);
    if (ffd12 && v >= 0x502)
        need("buyers");
    if (ffd12 && v >= 0x503) {
        need("egais_dmdk");
        need("gismt");
    }
    if (ffd12 && v >= 0x600)
        need("sales");
    return missing;
}

std::string appSettingsProblem(const json::Value& appCfg)
{
    for (const char* name : {"web_iface_port", "cmd_srv_port"}) {
        const json::Value* port = nullptr;
        // The loop runs to the end, so of several members with one name the last is checked.
        for (const json::Member& m : appCfg.getObject())
            if (m.first == name)
                port = &m.second;
        // Absence is tested before the pointer is used. Unlike the ports in kPorts, 0 is refused
        // here. The string_view makes the comparison one of text, where two plain char pointers
        // would compare addresses.
        if (!port || !inRange(*port, 1, 65535))
            return std::string(name == std::string_view("web_iface_port") ? "Порт веб-интерфейса"
                                                                          : "Порт команд") +
                   ": нужен номер от 1 до 65535";
    }
    return {};
}

}  // namespace tilvard
