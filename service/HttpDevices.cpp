/*
 * Finds, opens, checks and describes the registers behind serial ports for the web routes, and
 * lists the serial devices of the machine. webDeviceCheck is the main path: it turns the port into
 * the registry key, drops a holder whose port is gone, creates one when the registry has none, and
 * then asks the device whether it answers. The holders live in the registry of the CommandServer,
 * so the functions here that read it directly first lock the server's recursive mutex.
 * webLineWidth works on a holder already found and borrows a client's session, or opens one of its
 * own.
 */
#include "service/HttpDevices.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/Logger.h"
#include "common/Settings.h"
#include "common/json/Writer.h"
#include "service/CommandServer.h"
#include "service/HolderRegistry.h"
#include "service/Sessions.h"

namespace tilvard {

namespace {

using lumo::trexch::Holder;

constexpr const char* kSuccessText = "Успешное выполнение";
constexpr const char* kCheckOk = "{\"result\" : 0, \"description\" : \"Успешное выполнение\"}";
constexpr const char* kNoAnswer = "{\"result\" : -1, \"description\" : \"ККТ не отвечает\"}";
constexpr const char* kPortError = "{\"result\" : -1, \"description\" : \"Ошибка порта\"}";
constexpr const char* kDefaultPort = "COM3";

// The object has the same members with or without a service layer; without one, the build date and
// the three version numbers are 0.
json::Value holderInfo(const std::string& key, Holder& holder)
{
    json::Object info;
    info.emplace_back("model", json::Value(holder.model()));
    info.emplace_back("port", json::Value(key));
    info.emplace_back("baudrate", json::Value(static_cast<unsigned>(holder.baudRate())));
    info.emplace_back("sn", json::Value(holder.serialNumber()));
    const auto& layer = holder.serviceLayer();
    info.emplace_back("buildDate", json::Value(layer ? layer->GetBuildDate() : 0u));
    info.emplace_back("baseVer",
                      json::Value(static_cast<unsigned>(layer ? layer->GetBaseVer() : 0)));
    info.emplace_back("verProto", json::Value(layer ? layer->GetVerProto() : 0u));
    info.emplace_back("FileVerFormat",
                      json::Value(static_cast<unsigned>(layer ? layer->GetFileVerFormat() : 0)));
    info.emplace_back("debug", json::Value(holder.debug()));
    info.emplace_back("log_path", json::Value(holder.logPath()));
    return json::Value(std::move(info));
}

// A holder whose port went away is dropped, so that the next check builds
// a new one.
bool dropUnusable(CommandServer& server, const std::string& key)
{
    // This shared_ptr keeps the holder alive while its registry entry is erased below. A key
    // without a holder gives false, the same as a valid port.
    const std::shared_ptr<Holder> holder = server.holders().find(key);
    if (!holder || holder->PortIsValid())
        return false;
    LogLine(LogTimestamp(), "PortIsValid false");
    server.holders().erase(key);
    return true;
}

// Leaves `answer` alone unless checkAndCreatePort put members into `error`. An exception passes
// through to webDeviceCheck, which turns it into the port error.
void createHolder(CommandServer& server, const std::string& model, const std::string& key,
                  int baudRate, const std::string& serialNumber, bool debug, std::string& answer)
{
    const std::string folder = debug ? logDirPath() : std::string();
    setupLogging(debug, folder);
    json::Value error = json::Value::object();
    server.holders().checkAndCreatePort(model, key, baudRate, debug, folder, serialNumber, error);
    if (!error.getObject().empty())
        answer = json::writeCompact(error);
}

// A receipt printer's line: a register that names a width beyond this (or
// none) has not said anything usable.
constexpr int kMaxLineWidth = 255;
// The user of a session the service opens for itself, as OpenSession
// without a user number.
constexpr int kOwnSessionUser = 1;

// The registry is searched by address, because sessions are found by port key and the caller has
// only the holder. The result points at a session entry, so it is for use under the command lock.
const SessionEntry* clientSession(CommandServer& server, const Holder& holder)
{
    for (const auto& [key, h] : server.holders().holderMap())
        if (h.get() == &holder)
            return server.sessions().find(key);
    return nullptr;
}

// The record is reset first, so nothing from an earlier request can be mistaken for this answer.
int askLineWidth(Holder& holder, const std::string& sessionId, lumo::trexch::C1LineLengthRecord& rec)
{
    rec = lumo::trexch::C1LineLengthRecord();
    rec.sessionId = sessionId;
    return holder.c1_GetLineLength(rec);
}

}  // namespace

WebLineWidth webLineWidth(CommandServer& server, Holder& holder)
{
    std::lock_guard<std::recursive_mutex> lock(server.mutex());
    lumo::trexch::C1LineLengthRecord rec;
    if (const SessionEntry* client = clientSession(server, holder)) {
        // A register keeps one session: a client's is used, never replaced.
        askLineWidth(holder, client->deviceSessionId, rec);
    } else if (const auto& layer = holder.serviceLayer()) {
        // A Vcom register answers only inside a session: a short one of the
        // service's default user, closed again at once (the FR family's is
        // the service's own and costs no exchange).
        lumo::trexch::ResetCheckResult open;
        open.userNumber = kOwnSessionUser;
        open.userPassword = server.options().defaultUserPassword;
        // The call has a status of its own beside the one in the record. Both must be 0 before the
        // session is used, and only then is there one to close.
        const int opened = layer->OpenSession(open);
        if (opened == 0 && open.result == 0) {
            askLineWidth(holder, open.sessionId, rec);
            layer->CloseSession(open.sessionId);
        } else {
            // The status of the call wins over the one in the record: 5 and 3 give 5, 0 and 3 give
            // 3.
            rec.result = opened != 0 ? opened : open.result;
            rec.description = open.description;
        }
    } else {
        rec.result = lumo::trexch::SvcUnsupported;
    }
    WebLineWidth out;
    out.result = rec.result;
    // Only this branch replaces the fallback width of 32. A length of 48 is passed on as 48, while
    // 0 or 300 falls through to the error below.
    if (rec.result == 0 && rec.LineLength > 0 && rec.LineLength <= kMaxLineWidth) {
        out.width = rec.LineLength;
        out.description = kSuccessText;
        return out;
    }
    // A result of 0 here means a length outside 1 to 255. It becomes a device error, so that the
    // fallback width is not reported as a success.
    if (rec.result == 0) {
        out.result = lumo::trexch::SvcDeviceError;
        rec.description = "ККТ назвала ширину строки " + std::to_string(rec.LineLength);
    }
    // The general text of the code is used only when nothing more exact was said; the width
    // message set just above is kept.
    if (rec.description.empty() && holder.serviceLayer())
        rec.description = holder.serviceLayer()->GetErrorText(out.result);
    out.description = rec.description;
    return out;
}

// The error_code forms of the iterator make a missing or unreadable directory end its loop, so
// that part of the list stays short or empty and no filesystem exception is thrown.
std::vector<std::string> serialDevicePaths(const std::string& devRoot)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Something must follow the prefix: "ttyS0" is taken, a bare "ttyS" is not. No name starts
        // with two of these prefixes, so none is added twice.
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
            if (name.rfind(prefix, 0) == 0 && name.size() > std::char_traits<char>::length(prefix))
                found.push_back(devRoot + "/" + name);
    }
    // Marks where the by-id names begin. The two ranges are sorted apart, which keeps those names
    // behind the plain devices.
    const std::size_t plain = found.size();
    ec.clear();
    for (fs::directory_iterator it(devRoot + "/serial/by-id", ec), end; !ec && it != end;
         it.increment(ec))
        found.push_back(devRoot + "/serial/by-id/" + it->path().filename().string());
    // Grouped by prefix, numbers in natural order: ttyS2 before ttyS10.
    std::sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(plain),
              [](const std::string& a, const std::string& b) {
                  // The index where the trailing number starts: 9 for both "/dev/ttyS2" and
                  // "/dev/ttyS10".
                  const std::size_t da = a.find_last_not_of("0123456789") + 1;
                  const std::size_t db = b.find_last_not_of("0123456789") + 1;
                  if (a.compare(0, da, b, 0, db) != 0)
                      return a.compare(0, da, b, 0, db) < 0;
                  // With equal prefixes the shorter path has fewer digits, hence the smaller
                  // number when there are no leading zeros: 10 characters for ttyS2 sort before 11
                  // for ttyS10. Equal lengths compare as text.
                  return a.size() != b.size() ? a.size() < b.size() : a < b;
              });
    std::sort(found.begin() + static_cast<std::ptrdiff_t>(plain), found.end());
    return found;
}

std::string webConfigInfo(CommandServer& server)
{
    std::lock_guard<std::recursive_mutex> lock(server.mutex());
    json::Array holders;
    for (const auto& [key, holder] : server.holders().holderMap()) {
        // The copy keeps the holder alive while it is being described; an empty entry is left out
        // of the list.
        const std::shared_ptr<Holder> keep = holder;
        if (keep)
            holders.push_back(holderInfo(key, *keep));
    }
    json::Object answer;
    answer.emplace_back("result", json::Value(0));
    answer.emplace_back("description", json::Value(kSuccessText));
    answer.emplace_back("holders", json::Value(std::move(holders)));
    return json::writeCompact(json::Value(std::move(answer)));
}

std::shared_ptr<Holder> webDeviceCheck(CommandServer& server, std::string model, std::string port,
                                       int baudRate, const std::string& serialNumber,
                                       std::string& answer, bool debug)
{
    std::lock_guard<std::recursive_mutex> lock(server.mutex());
    if (port.empty())
        port = kDefaultPort;
    if (model.empty())
        model = HolderFactories::kVcomModel;
    // Registry entries are looked up, created and erased here under this transformed name, not
    // under the text of the request.
    const std::string key = Holder::TransformPort(port);
    dropUnusable(server, key);
    // Model, speed, serial number and debug flag count only when a holder is created. For a port
    // already open the values of the request are not used.
    if (!server.holders().contains(key)) {
        try {
            createHolder(server, model, key, baudRate, serialNumber, debug, answer);
        } catch (const std::exception& e) {
            // The log folder could not be made: the port cannot be served.
            LogLine(LogTimestamp(), "webDeviceCheck() Exception is", e.what());
            answer = kPortError;
            return nullptr;
        }
    }
    // Creation can also fail without an exception; createHolder has then copied the reported error
    // into `answer`.
    const std::shared_ptr<Holder> holder = server.holders().find(key);
    if (!holder)
        return nullptr;
    // Checked again because the holder may be new and its port may not have opened. Erasing it
    // lets the next request start afresh.
    if (dropUnusable(server, key)) {
        answer = kPortError;
        return nullptr;
    }
    // A register that does not answer keeps its holder, so the next check asks again through the
    // same one.
    const int check = holder->CheckDevice();
    if (check != 0) {
        LogLine(LogTimestamp(), "DevIsValid result=", check);
        answer = kNoAnswer;
        return nullptr;
    }
    answer = kCheckOk;
    return holder;
}

void webHolderRelease(CommandServer& server, const std::string& port)
{
    closeIdleHolder(server, port);
}

std::shared_ptr<Holder> webHolderFind(CommandServer& server, const std::string& port)
{
    return findPortHolder(server, port);
}

}  // namespace tilvard
