// The JSON endpoints of the settings page: the POST routes (JSON commands
// through "api", the web configuration, the service settings, the logo) and
// the GET routes of paths ending in ".json".

#include <microhttpd.h>

#include <cctype>
#include <mutex>
#include <string>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "common/Settings.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "config/KkmCfg.h"
#include "config/KkmGoods.h"
#include "service/Dispatcher.h"
#include "service/HttpConfigCheck.h"
#include "service/HttpDevices.h"
#include "service/HttpRequestState.h"
#include "service/HttpServer.h"

namespace tilvard {

namespace {

using lumo::trexch::KkmCfg;

// Stays as the answer when no route matches the URL or the matching route sets nothing.
constexpr const char* kDefaultAnswer = "{\"result\": 0}";
constexpr const char* kSuccessText = "Успешное выполнение";
// The newest configuration format of FFD 1.05 registers.
constexpr std::uint32_t kFileVerFormatMax105 = 0x300;
constexpr int kComPortCount = 32;
constexpr int kBadSettingsFile = -515;
constexpr const char* kNoWebConfig =
    "Конфигурация не загружена: импортируйте файл или создайте новую";

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The code point of four hex digits at `pos`, or -1.
long fourHexAt(const std::string& text, std::size_t pos)
{
    // The four digits may end the text: for a text of 6 characters and `pos` 2 the sum is exactly
    // 6 and passes.
    if (pos + 4 > text.size())
        return -1;
    long cp = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        const int d = hexDigitValue(text[i]);
        if (d < 0)
            return -1;
        // Each digit shifts the value by one hex place: "0041" goes through 0, 0, 4 and ends at
        // 65.
        cp = cp * 16 + d;
    }
    return cp;
}

// The result piece texts the page expects, spacing included.
std::string resultDescription(int result, const std::string& description)
{
    return "{\"result\" : " + std::to_string(result) + ", \"description\" : " +
           jsonQuoted(description) + "}";
}

std::string emptyCfgAnswer(int result, const std::string& description = std::string())
{
    return "{\"result\" : " + std::to_string(result) + ", \"description\" : " +
           jsonQuoted(description) + ", \"cfg\":[]}";
}

// The configuration's JSON with the success members, or the failure text.
std::string configAnswer(const KkmCfg::EcrConfig& cfg)
{
    json::Object doc;
    // A failed conversion discards whatever `doc` holds and sends only the code with an empty
    // "cfg". On success the result members join the configuration's own in one object.
    const int r = KkmCfg::ConfigToJSON(cfg, doc);
    if (r != 0)
        return emptyCfgAnswer(r);
    doc.emplace_back("result", json::Value(0));
    doc.emplace_back("description", json::Value(kSuccessText));
    return json::writeCompact(json::Value(std::move(doc)));
}

bool readObject(const std::string& text, json::Value& out)
{
    return json::read(text, out) && out.isObject();
}

// "USB" and COM1 to COM32 are offered whether or not they exist; the device paths after them are
// those found on this machine at the time of the request.
json::Value portsAnswer()
{
    json::Array ports;
    ports.emplace_back("USB");
    for (int i = 1; i <= kComPortCount; ++i)
        ports.emplace_back("COM" + std::to_string(i));
    for (const std::string& path : serialDevicePaths())
        ports.emplace_back(path);
    json::Object answer;
    answer.emplace_back("ports", json::Value(std::move(ports)));
    answer.emplace_back("logpath", json::Value(logDirPath()));
    return json::Value(std::move(answer));
}

json::Value verAnswer()
{
    json::Object answer;
    answer.emplace_back("ver", json::Value(driverVersion()));
    answer.emplace_back("FileVerFormatMax105", json::Value(kFileVerFormatMax105));
    answer.emplace_back("FileVerFormatMax12", json::Value(lumo::trexch::FileVerFormatMax));
    answer.emplace_back("BaseVerMax", json::Value(lumo::trexch::BaseVerMax));
    return json::Value(std::move(answer));
}

json::Value appSettingsAnswer()
{
    json::Object answer;
    answer.emplace_back("result", json::Value(0));
    answer.emplace_back("description", json::Value(kSuccessText));
    answer.emplace_back("app_cfg", settingsToJson());
    return json::Value(std::move(answer));
}

}  // namespace

std::string unescapeJsonUnicode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t esc = text.find("\\u", pos);
        if (esc == std::string::npos)
            break;
        const long cp = fourHexAt(text, esc + 2);
        // A malformed escape ends the conversion. Nothing from `pos` on has been copied yet, so
        // the final append takes over the rest unchanged, later escapes included.
        if (cp < 0)
            break;
        out.append(text, pos, esc - pos);
        appendUtf8(out, static_cast<char32_t>(cp));
        // An escape is six characters long: the backslash, the letter and four digits.
        pos = esc + 6;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Picks the route by the first matching piece of the URL, so the order of the tests is part of the
// behaviour. The status is 200 whatever the route did; a failure shows only in the "result" of the
// JSON. The command lock is held until the route has finished, and being recursive it may be taken
// again further down on the same thread.
unsigned HttpServer::OnPostRequest(HttpRequestState& state, const std::string& url,
                                   std::string& answer)
{
    std::lock_guard<std::recursive_mutex> lock(commandMutex());
    answer = kDefaultAnswer;
    // Without a command server the register routes answer as a URL without
    // a route; they are still matched first, so that a register URL never
    // reaches the routes below.
    if (contains(url, "hclose")) {
        if (commandServer_)
            RouteHclose(state.body, answer);
    } else if (contains(url, "hprogress")) {
        if (commandServer_)
            RouteHprogress(state.body, answer);
    } else if (contains(url, "hoper")) {
        if (commandServer_)
            RouteHoper(url, state.body, answer);
    } else if (contains(url, "api"))
        RouteApi(state.body, answer, state.answerLost);
    else if (contains(url, "settings"))
        RouteSettings(url, state.body, answer);
    else if (contains(url, "logo"))
        RouteLogo(url, answer);
    return MHD_HTTP_OK;
}

void HttpServer::RouteApi(const std::string& body, std::string& answer,
                          std::function<void()>& lost)
{
    std::string reply;
    // When parse_message returns false its reply is dropped and the fixed error goes out instead.
    answer = parse_message(body, reply, lost) ? reply : std::string("{\"result\": -1}");
}

// A URL that matches none of these leaves the default answer in place. "new" is a short piece that
// other words can contain, so the order matters when a route is added.
void HttpServer::RouteSettings(const std::string& url, const std::string& body,
                               std::string& answer)
{
    if (contains(url, "gui_set"))
        SettingsGuiSet(body, answer);
    else if (contains(url, "gui_get"))
        SettingsGuiGet(answer);
    else if (contains(url, "new"))
        SettingsNew(body, answer);
    else if (contains(url, "app_set"))
        SettingsAppSet(body, answer);
}

void HttpServer::SettingsGuiSet(const std::string& body, std::string& answer)
{
    json::Value request;
    if (!readObject(unescapeJsonUnicode(body), request)) {
        answer = parserErrorAnswer(-1);
        return;
    }
    // An incomplete document or one with values the converters would drop
    // makes a file the service itself refuses on import: refused here, with
    // the configuration held so far kept.
    if (const std::string missing = missingSections(request); !missing.empty()) {
        answer = resultDescription(kBadSettingsFile,
                                   "Конфигурация неполная, нет разделов: " + missing);
        return;
    }
    if (const std::string problem = configValueProblem(request); !problem.empty()) {
        answer = resultDescription(kBadSettingsFile, "Неверное значение " + problem);
        return;
    }
    // Replaced only after both checks have passed. The conversion fills a fresh object, so no
    // value of the former configuration carries over.
    webConfig_ = std::make_unique<WebConfig>();
    // The logo is the one currently held in LogoImage, set before the members of the request are
    // converted.
    webConfig_->cfg.imageHdr = lumo::trexch::LogoImage;
    const int r = KkmCfg::JSONToConfig(request.getObject(), webConfig_->cfg);
    answer = resultDescription(r, r == 0 ? kSuccessText : "Конфигурация не принята");
}

// There is no configuration before one has been set, nor after SendConfigDownload has handed it
// out; the answer then carries -1 and a text telling the user what to do.
void HttpServer::SettingsGuiGet(std::string& answer)
{
    answer = webConfig_ ? configAnswer(webConfig_->cfg) : emptyCfgAnswer(-1, kNoWebConfig);
}

// Builds a default configuration and only sends it: webConfig_ stays as it was, and the page's
// version is kept once it comes back through "gui_set".
void HttpServer::SettingsNew(const std::string& body, std::string& answer)
{
    KkmCfg::EcrConfig cfg;
    KkmCfg::DefaultConfig(cfg);
    json::Value request;
    // The body is optional here. If it cannot be read, or names no integer format or protocol
    // version, the defaults stand.
    if (readObject(unescapeJsonUnicode(body), request)) {
        if (const json::Value* v = request.findFirst("FileVerFormat", json::Kind::Int))
            cfg.fileVerFormat = static_cast<std::uint32_t>(v->getInt64());
        if (const json::Value* v = request.findFirst("verProto", json::Kind::Int))
            cfg.paramEcr.set_verproto(static_cast<std::uint32_t>(v->getInt64()));
    }
    answer = configAnswer(cfg);
}

void HttpServer::SettingsAppSet(const std::string& body, std::string& answer)
{
    json::Value request;
    // Points into `request`, which must therefore outlive it. If "app_cfg" occurs more than once,
    // the last object is used.
    const json::Value* appCfg = nullptr;
    if (readObject(unescapeJsonUnicode(body), request))
        for (const json::Member& m : request.getObject())
            if (m.first == "app_cfg" && m.second.isObject())
                appCfg = &m.second;
    if (!appCfg) {
        answer = parserErrorAnswer(-1);
        return;
    }
    // A blank or out-of-range port would be saved as another number and
    // leave the service on a port nobody chose after its next start.
    if (const std::string problem = appSettingsProblem(*appCfg); !problem.empty()) {
        answer = resultDescription(-1, problem);
        return;
    }
    parseSettings(*appCfg, true);
    answer = resultDescription(0, kSuccessText);
}

void HttpServer::RouteLogo(const std::string& url, std::string& answer)
{
    if (!contains(url, "clear"))
        return;
    // Clears the logo KkmCfg holds; this route does not touch webConfig_ itself.
    KkmCfg::ClearLogo();
    json::Object doc;
    doc.emplace_back("result", json::Value(0));
    doc.emplace_back("description", json::Value(kSuccessText));
    answer = json::writeCompact(json::Value(std::move(doc)));
}

void HttpServer::OnGetRequest(std::string& answer, const std::string& url)
{
    std::lock_guard<std::recursive_mutex> lock(commandMutex());
    answer = kDefaultAnswer;
    // Tested first and by substring, so a URL with "ver" anywhere in it, such as one containing
    // "server", gets the version answer. A new route with those letters has to be tested before
    // this one.
    if (contains(url, "ver"))
        answer = json::writeCompact(verAnswer());
    else if (contains(url, "settings_app_get"))
        answer = json::writeCompact(appSettingsAnswer());
    else if (contains(url, "hgets")) {
        // Without a command server the default answer remains.
        if (commandServer_)
            answer = webConfigInfo(*commandServer_);
    }
    else if (contains(url, "ports"))
        answer = json::writeCompact(portsAnswer());
}

int HttpServer::SendConfigDownload(MHD_Connection* connection)
{
    std::lock_guard<std::recursive_mutex> lock(commandMutex());
    if (!webConfig_)
        return SendPage(connection, MHD_HTTP_BAD_REQUEST, badRequestPage_);
    lumo::trexch::ByteImage image;
    // The file is written in the format version the configuration itself names. On a failure the
    // configuration is kept, so the download can be tried again.
    if (KkmCfg::ConfigToKKT(webConfig_->cfg, image, webConfig_->cfg.fileVerFormat) != 0 ||
        image.is_null())
        return SendPage(connection, MHD_HTTP_BAD_REQUEST, badRequestPage_);
    // A configuration is downloaded once: from here on "gui_get" reports none, and another
    // download gets the bad request page until a new one is set.
    webConfig_.reset();
    return AddCorsHeaders(connection, image.bytes(), image.len, MHD_HTTP_OK, kMimeCfg,
                          std::string());
}

// The picture comes from the logo KkmCfg holds in memory; no register is asked. If there is none
// to convert, the bad request page is sent.
int HttpServer::SendHolderLogo(MHD_Connection* connection)
{
    std::lock_guard<std::recursive_mutex> lock(commandMutex());
    lumo::trexch::ByteImage png;
    if (KkmCfg::LogoToPng(png) != 0 || png.is_null())
        return SendPage(connection, MHD_HTTP_BAD_REQUEST, badRequestPage_);
    return AddCorsHeaders(connection, png.bytes(), png.len, MHD_HTTP_OK, kMimePng, std::string());
}

}  // namespace tilvard
