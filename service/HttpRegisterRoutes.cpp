// The register routes of the settings page: release a register ("hclose"),
// the progress of its transfer ("hprogress") and the settings groups, clock
// and print line width of the register a request names ("hoper").

#include <mutex>
#include <string>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "devices/fr/Records.h"
#include "devices/fr/ServiceLayer.h"
#include "service/CommandServer.h"
#include "service/HttpConfigCheck.h"
#include "service/HttpDevices.h"
#include "service/HttpServer.h"

namespace tilvard {

namespace {

using lumo::trexch::ServiceLayer;

constexpr const char* kSuccessText = "Успешное выполнение";

// The section writers that take the whole request object and write it to
// the register.
using SectionSetter = int (ServiceLayer::*)(const json::Value&, bool);

// Ties a piece of the URL to the ServiceLayer member function that RouteHoper calls for it.
struct SectionRoute {
    const char* part;
    SectionSetter setter;
};

// Searched from the top, and the first entry whose text occurs in the URL wins. A new settings
// group needs an entry here and a setter of the SectionSetter signature.
const SectionRoute kSectionRoutes[] = {
    {"opts_set", &ServiceLayer::SetOpts},
    {"hdrs_set", &ServiceLayer::SetHdrsEnds},
    {"agents_set", &ServiceLayer::SetAgents},
    {"users_set", &ServiceLayer::SetUsers},
    {"wifi_set", &ServiceLayer::SetWifi},
    {"gprs_set", &ServiceLayer::SetGprs},
    {"ofd_set", &ServiceLayer::SetOfd},
    {"fmem_set", &ServiceLayer::SetFMem},
    {"servers_set", &ServiceLayer::SetServers},
    {"egais_dmdk_set", &ServiceLayer::SetEgaisDmdk},
    {"pay_set", &ServiceLayer::SetPay},
    {"ntp_set", &ServiceLayer::SetNtp},
    {"sales_set", &ServiceLayer::SetSales},
    {"buyers_set", &ServiceLayer::SetBuyers},
};

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Every answer carries the service's own text for its code, so that the page
// never has to show a bare number.
std::string setAnswer(ServiceLayer& layer, int result, const std::string& detail = std::string())
{
    // The text goes in bare, since jsonQuoted adds both the quotes and the escapes. A detail
    // follows the general text of the code after a colon.
    std::string text = result == 0 ? std::string(kSuccessText) : layer.GetErrorText(result);
    if (!detail.empty())
        text += ": " + detail;
    return "{\"result\" : " + std::to_string(result) + ", \"description\" : " + jsonQuoted(text) +
           "}";
}

// Takes the lowest four bits each time and puts their digit in front: 768 gives 0, 0, then 3,
// hence "0x300". The loop runs at least once, so 0 becomes "0x0" and not a bare "0x".
std::string hexVersion(std::uint64_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return "0x" + out;
}

// The last integer member of that name wins. A missing member, or one of another type, gives 0
// with `found` false.
std::uint64_t memberNumber(const json::Value& request, const char* name, bool& found)
{
    found = false;
    std::uint64_t n = 0;
    for (const json::Member& m : request.getObject())
        if (m.first == name && m.second.isInteger()) {
            n = m.second.getUInt64();
            found = true;
        }
    return n;
}

// A whole configuration is written only when it is complete and of the
// register's own format and protocol version: a document of another format
// would change the register's protocol version and leave sections unwritten.
std::string wholeConfigProblem(ServiceLayer& layer, const json::Value& request)
{
    if (const std::string missing = missingSections(request); !missing.empty())
        return "в конфигурации нет разделов " + missing;
    bool found = false;
    const std::uint64_t proto = memberNumber(request, "verProto", found);
    // A register that reports 0 has no version to compare with. Otherwise a document without
    // "verProto" counts as version 0 and is refused as a mismatch.
    if (layer.GetVerProto() != 0 && proto != layer.GetVerProto())
        return "версия протокола файла " + hexVersion(proto) + ", а у ККТ " +
               hexVersion(layer.GetVerProto());
    const std::uint64_t format = memberNumber(request, "FileVerFormat", found);
    // Only a positive format is compared, so the cast to unsigned cannot turn a negative number
    // into a huge one.
    if (layer.GetFileVerFormat() > 0 && format != static_cast<std::uint64_t>(layer.GetFileVerFormat()))
        return "формат файла " + hexVersion(format) + ", а у ККТ " +
               hexVersion(static_cast<std::uint64_t>(layer.GetFileVerFormat()));
    return {};
}

bool readObject(const std::string& text, json::Value& out)
{
    return json::read(text, out) && out.isObject();
}

// "dateTime" is left out when empty, which is how setting the clock answers with the result and
// description alone.
std::string recordAnswer(const lumo::trexch::ResetCheckResult& rec, const std::string& dateTime)
{
    json::Object answer;
    answer.emplace_back("result", json::Value(rec.result));
    answer.emplace_back("description", json::Value(rec.description));
    if (!dateTime.empty())
        answer.emplace_back("dateTime", json::Value(dateTime));
    return json::writeCompact(json::Value(std::move(answer)));
}

// On success the result and description stand beside the configuration's own members in one flat
// object; "cfg" appears only in the failure answer, as an empty list.
std::string readConfigAnswer(ServiceLayer& layer)
{
    json::Value cfg = json::Value::object();
    const int r = layer.ReadConfig(cfg, true);
    if (r != 0 || !cfg.isObject())
        return "{\"result\" : " + std::to_string(r) + ", \"description\" : " +
               jsonQuoted(layer.GetErrorText(r)) + ", \"cfg\":[]}";
    cfg.push("result", json::Value(0));
    cfg.push("description", json::Value(kSuccessText));
    return json::writeCompact(cfg);
}

// The last "dateTime" text of the request, empty when none.
std::string lastDateTime(const json::Value& request)
{
    std::string text;
    for (const json::Member& m : request.getObject())
        if (m.first == "dateTime" && m.second.isString())
            text = m.second.getString();
    return text;
}

}  // namespace

// Returns 1 for text that is not JSON, 2 for JSON that is not an object, else 0. Members of
// another name or type are passed over and the field keeps its value: a "baudrate" sent as a
// string changes nothing. This lets one body name the register and also carry the settings to
// write. Of repeated members the last one counts.
int readHolderFields(const std::string& text, HolderFields& fields)
{
    json::Value v;
    if (!json::read(text, v))
        return 1;
    if (!v.isObject())
        return 2;
    for (const json::Member& m : v.getObject()) {
        if (m.first == "model" && m.second.isString())
            fields.model = m.second.getString();
        else if (m.first == "port" && m.second.isString())
            fields.port = m.second.getString();
        else if (m.first == "baudrate" && m.second.isInteger())
            fields.baudrate = m.second.getInt();
        else if (m.first == "sn" && m.second.isString())
            fields.sn = m.second.getString();
        else if (m.first == "debug" && m.second.isBool())
            fields.debug = m.second.getBool();
    }
    return 0;
}

// Returns a complete JSON string with its quotes, so callers insert it without adding their own.
std::string jsonQuoted(const std::string& text)
{
    return json::writeCompact(json::Value(text));
}

std::string parserErrorAnswer(int result)
{
    return "{\"result\": " + std::to_string(result) + ", \"description\" : \"Ошибка парсера\"}";
}

void HttpServer::RouteHclose(const std::string& body, std::string& answer)
{
    HolderFields fields;
    if (const int r = readHolderFields(body, fields); r != 0) {
        answer = parserErrorAnswer(r);
        return;
    }
    webHolderRelease(*commandServer_, fields.port);
    // The list is built after the release, so a register that stayed open still shows in it.
    answer = webConfigInfo(*commandServer_);
}

void HttpServer::RouteHprogress(const std::string& body, std::string& answer)
{
    HolderFields fields;
    if (const int r = readHolderFields(body, fields); r != 0) {
        answer = "{\"result\": " + std::to_string(r) +
                 ", \"description\" : \"Ошибка парсера\", \"run\" : 0}";
        return;
    }
    // These zeros are the answer when the port has no holder or the holder no service layer:
    // result 0, run 0 and an empty text.
    int result = 0;
    int run = 0;
    std::uint8_t progress = 0;
    std::uint8_t operation = 0;
    std::string text;
    // Looks the holder up and leaves webDeviceCheck out of it, so that polling for progress
    // neither creates a holder nor runs the device check.
    const auto holder = webHolderFind(*commandServer_, fields.port);
    if (holder && holder->serviceLayer()) {
        const auto layer = holder->serviceLayer();
        result = layer->AsyncProgress(run, progress, operation);
        // A failed transfer has a negative run; one the link ended with a
        // status of its own keeps that positive status. Both carry their
        // text, so the page can tell them from a transfer still running and
        // stop polling.
        if (run < 0 || (run > 0 && !layer->AsyncRunning(run)))
            text = layer->GetErrorText(run);
    }
    // to_string promotes the 8-bit progress and operation to int, so they are written as numbers
    // and not as characters.
    answer = "{\"result\" : " + std::to_string(result) + ", \"description\" : " +
             jsonQuoted(text) + ",\"run\" : " + std::to_string(run) + ",\"progress\" : " +
             std::to_string(progress) + ",\"oper\" : " + std::to_string(operation) + "}";
}

// Finds or opens the register the body names. `answer` is written only when null is returned; with
// a holder it is left for the route to fill.
std::shared_ptr<Holder> HttpServer::checkedRegister(const std::string& body, std::string& answer)
{
    HolderFields fields;
    if (const int r = readHolderFields(body, fields); r != 0) {
        answer = parserErrorAnswer(r);
        return nullptr;
    }
    std::string check;
    auto holder = webDeviceCheck(*commandServer_, fields.model, fields.port, fields.baudrate, fields.sn, check,
                                 fields.debug);
    if (!holder || !holder->serviceLayer()) {
        answer = check;
        return nullptr;
    }
    return holder;
}

// The register is checked before the URL is looked at, so each operation, even the plain list at
// the end, needs one that answers. The operations are then tried in a fixed order: reading the
// configuration, line width, writing the configuration, the section table, reading the clock,
// setting the clock.
void HttpServer::RouteHoper(const std::string& url, const std::string& body, std::string& answer)
{
    const auto holder = checkedRegister(body, answer);
    if (!holder)
        return;
    // A plain reference into what `holder` owns; the local shared_ptr must stay in scope as long
    // as `layer` is used.
    ServiceLayer& layer = *holder->serviceLayer();
    if (contains(url, "cfg_get")) {
        answer = readConfigAnswer(layer);
        return;
    }
    if (contains(url, "line_get")) {
        // The page limits receipt lines to this width; a register that cannot
        // say gets the fallback, with the reason.
        const WebLineWidth line = webLineWidth(*commandServer_, *holder);
        answer = "{\"result\" : " + std::to_string(line.result) + ", \"description\" : " +
                 jsonQuoted(line.description) + ", \"lineLength\" : " + std::to_string(line.width) + "}";
        return;
    }
    // Writing the whole configuration takes precedence: once this is true, no section or clock
    // route is considered.
    const bool cfgSet = contains(url, "cfg_set");
    const SectionRoute* section = nullptr;
    for (const SectionRoute& route : kSectionRoutes)
        if (!cfgSet && !section && contains(url, route.part))
            section = &route;
    if (!cfgSet && !section && contains(url, "time_get")) {
        lumo::trexch::ResetCheckResult rec;
        std::string dateTime;
        layer.GetDateTime(rec, dateTime);
        answer = recordAnswer(rec, dateTime);
        return;
    }
    const bool timeSet = !cfgSet && !section && contains(url, "time_set");
    // No operation was recognised: the answer is the list of open registers and nothing is
    // written.
    if (!cfgSet && !section && !timeSet) {
        answer = webConfigInfo(*commandServer_);
        return;
    }
    json::Value request;
    // The body is parsed a second time because checkedRegister kept only the fields that name the
    // register, and the writers need the whole object.
    if (!readObject(timeSet ? body : unescapeJsonUnicode(body), request)) {
        answer = parserErrorAnswer(-1);
        return;
    }
    if (timeSet) {
        lumo::trexch::ResetCheckResult rec;
        // Without a "dateTime" string in the request the service layer receives an empty text.
        layer.SetDateTime(rec, lastDateTime(request));
        answer = recordAnswer(rec, std::string());
        return;
    }
    // A value the converters would drop or cut is refused before anything
    // reaches the register.
    if (const std::string problem = configValueProblem(request); !problem.empty()) {
        answer = setAnswer(layer, lumo::trexch::SvcBadParameter, problem);
        return;
    }
    if (cfgSet) {
        // This second check applies to whole configurations only; a single section is complete by
        // itself and carries no version to compare.
        if (const std::string problem = wholeConfigProblem(layer, request); !problem.empty()) {
            answer = setAnswer(layer, lumo::trexch::SvcBadSettingsFile, problem);
            return;
        }
        answer = setAnswer(layer, layer.WriteConfig(request, false));
    } else {
        // `section` cannot be null here: the return for unrecognised operations and the one for
        // the clock leave only a whole configuration or a matched section.
        answer = setAnswer(layer, (layer.*(section->setter))(request, true));
    }
}

}  // namespace tilvard
