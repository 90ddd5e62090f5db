/*
 * Keeps the client sessions and carries out the commands that open and close them or release the
 * registers. SessionMap files a session under the same holder key as the registry files the
 * register's holder, so code that discards a holder must see to its session too. A CommandScope
 * lends the map the running command's timing; checkSession judges deadlines by it and notes the
 * session used, and the scope's end restarts that session's idle time. Opening sweeps, finds or
 * creates the holder, probes the device, has the service layer open its session, and only then
 * files one.
 */
#include "service/Sessions.h"

#include <algorithm>
#include <exception>

#include "common/Logger.h"
#include "common/Settings.h"
#include "platform/Random.h"
#include "service/Answer.h"
#include "service/CommandParams.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"
#include "service/ServiceTimes.h"

namespace tilvard {

// ---------------------------------------------------------------------------
// Session map

SessionMap::SessionMap(const Clock& clock, Clock::duration lifetime) : clock_(clock), lifetime_(lifetime) {}

// The walk goes on after the key is found, since the same pass removes the expired sessions. A
// match that is past its deadline and not in use is erased before it can be returned, so an
// expired key gives the same empty result as an unknown one.
std::string SessionMap::checkSession(const std::string& sessionKey)
{
    // The clamps keep horizon <= arrival <= now, whatever the timing holds. A missing arrival
    // counts as now, a missing horizon as the arrival.
    const Clock::time_point now = clock_.now();
    const Clock::time_point arrival = std::min(timing_.arrival.value_or(now), now);
    const Clock::time_point horizon = std::min(timing_.horizon.value_or(arrival), arrival);
    std::string holderKey;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        const bool named = !sessionKey.empty() && equalsIgnoreAsciiCase(it->second.sessionKey, sessionKey);
        // A session the running command already uses is never swept under it.
        const bool inUse = used_.count(it->first) != 0;
        // The named session is judged by this command's arrival, the others by the horizon. With a
        // deadline of 58 s, a command that arrived at 57 s and runs at 70 s still finds its
        // session and, with a lifetime of 58 s, moves the deadline to 128 s; judged by the clock
        // it would be erased. The comparison is strict, so an arrival at exactly 58 s is in time.
        const Clock::time_point judgedAt = named ? arrival : horizon;
        if (!inUse && judgedAt > it->second.deadline) {
            it = sessions_.erase(it);
            continue;
        }
        if (named) {
            holderKey = it->first;
            it->second.deadline = now + lifetime_;
            // Only a scope clears used_, so nothing is noted outside a command: a key left there
            // would shield its session from later sweeps.
            if (inCommand_)
                used_.insert(it->first);
        }
        ++it;
    }
    return holderKey;
}

SessionMap::CommandScope::CommandScope(SessionMap& map, const CommandTiming& timing)
    : map_(map), outer_(!map.inCommand_)
{
    // A nested scope leaves timing_ and used_ alone, so the inner command is judged by the outer
    // one's arrival and the sessions already in use stay protected.
    if (!outer_)
        return;
    map_.inCommand_ = true;
    map_.timing_ = timing;
    map_.used_.clear();
}

SessionMap::CommandScope::~CommandScope()
{
    if (!outer_)
        return;
    // The idle time starts when the command ends: a long settlement never
    // expires the session that ran it.
    const Clock::time_point now = map_.clock_.now();
    // A session may have been erased while the command ran, so each key is looked up again;
    // indexing the map instead would file an empty session.
    for (const std::string& holderKey : map_.used_) {
        const auto it = map_.sessions_.find(holderKey);
        if (it != map_.sessions_.end())
            it->second.deadline = now + map_.lifetime_;
    }
    map_.used_.clear();
    map_.timing_ = CommandTiming{};
    map_.inCommand_ = false;
}

// The pointer leads into the map and is valid until that entry is erased; filing other sessions
// does not move it.
const SessionEntry* SessionMap::find(const std::string& holderKey) const
{
    const auto it = sessions_.find(holderKey);
    return it == sessions_.end() ? nullptr : &it->second;
}

// The map is keyed by holder, so finding a client key takes a walk over the entries. An empty
// argument is not turned away here as it is in checkSession, so a caller must test for it first.
std::string SessionMap::holderKeyOf(const std::string& sessionKey) const
{
    for (const auto& [holderKey, entry] : sessions_)
        if (equalsIgnoreAsciiCase(entry.sessionKey, sessionKey))
            return holderKey;
    return std::string();
}

void SessionMap::open(const std::string& holderKey, std::string sessionKey,
                      std::string deviceSessionId)
{
    sessions_[holderKey] = SessionEntry{std::move(sessionKey), std::move(deviceSessionId),
                                        clock_.now() + lifetime_};
}

std::string SessionMap::newSessionKey() const
{
    for (;;) {
        std::string key = platform::randomToken128();
        if (holderKeyOf(key).empty())
            return key;
    }
}

// ---------------------------------------------------------------------------
// OpenSession

namespace {

constexpr int kDefaultUserNumber = 1;
constexpr int kDefaultNetPort = 1;
constexpr const char* kDefaultPort = "COM3";
constexpr const char* kNetworkPortName = "TCP";

struct OpenSessionRequest {
    bool nullSessionKey = false;
    int userNumber = kDefaultUserNumber;
    std::string userPassword;
    bool portGiven = false;
    std::string portName;
    int baudRate = HolderFamily::kDefaultBaudRate;
    std::string serialNumber;
    std::string model;
    bool debug = false;
    std::string logPath;
    std::string netUrl;
    int netPort = kDefaultNetPort;
};

// The configured password goes in before the request is read, so that a userPassword in the
// request can replace it. portGiven keeps what readString reported, because the choice of the
// default port depends on it.
OpenSessionRequest readOpenSession(const json::Value& request, const CommandServerOptions& opts)
{
    OpenSessionRequest r;
    r.userPassword = opts.defaultUserPassword;
    r.nullSessionKey = hasNullMember(request, "sessionKey");
    readInt(request, "userNumber", r.userNumber);
    readString(request, "userPassword", r.userPassword);
    r.portGiven = readString(request, "portName", r.portName);
    readInt(request, "baudRate", r.baudRate);
    readString(request, "serialNumber", r.serialNumber);
    readString(request, "model", r.model);
    readBool(request, "debug", r.debug);
    readString(request, "logPath", r.logPath);
    readString(request, "netUrl", r.netUrl);
    readInt(request, "netPort", r.netPort);
    return r;
}

// Switches the service's log file as the request asks. A log folder that
// cannot be made leaves logging as it was; the session goes on.
void switchLogging(bool debug, const std::string& logPath)
{
    try {
        setupLogging(debug, logPath);
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "cmdOpenSession() setupLogging failed:", e.what());
    }
}

// The folder handed to a new holder: the one the logger settled on (a
// client's folder only when it lies inside the service's log folder).
std::string holderLogFolder(bool debug)
{
    if (debug) {
        const std::string folder = Logger::Get(1, false).Folder();
        if (!folder.empty())
            return folder;
    }
    return logDirPath();
}

bool refuse(json::Value& answer, int code, const char* text, std::string& out)
{
    fillResult(answer, code, text, true);
    appendNullSession(answer);
    return writeAnswer(answer, out);
}

// A network register's port reconnects by itself, so its holder need not be
// made again when the link is down; one that holds a receipt is kept, or the
// receipt (and an outcome still unknown) would be forgotten.
bool keepsThroughLinkLoss(bool network, const Holder& holder)
{
    return network && holder.holdsReceipt();
}

// Both entries must go. A session left behind would make the next holder under the same key look
// busy until that session expired.
void dropHolder(CommandServer& server, const std::string& holderKey)
{
    server.sessions().erase(holderKey);
    server.holders().erase(holderKey);
}

} // namespace

// Works in a fixed order: session key, holder, busy test, port, device, service layer. Each failed
// step answers and returns, and no session is filed before the service layer has succeeded, so an
// early return leaves no half-open entry in the map.
bool cmdOpenSession(CommandServer& server, const json::Value& request, std::string& out)
{
    OpenSessionRequest r = readOpenSession(request, server.options());
    // An empty key only sweeps. Without this, a session past its deadline would still count as
    // holding the register in the contains() test below.
    server.sessions().checkSession(std::string());

    if (r.portGiven)
        r.portName = Holder::TransformPort(r.portName);
    else if (r.netUrl.empty())
        r.portName = Holder::TransformPort(kDefaultPort);
    if (r.model.empty())
        r.model = HolderFactories::kVcomModel;
    if (r.logPath.empty())
        r.logPath = logDirPath();
    switchLogging(r.debug, r.logPath);

    json::Value answer = json::Value::object();
    // Opening takes a sessionKey member that is null; a request that carries a key is refused.
    if (!r.nullSessionKey)
        return refuse(answer, kWrongSessionKey, kTextWrongSessionKey, out);

    // The port name alone decides between network and serial, whether or not a netUrl was given.
    // Network registers are filed by address and port, because the name TCP is the same for all of
    // them.
    const bool network = equalsIgnoreAsciiCase(r.portName, kNetworkPortName);
    const std::string holderKey =
        network ? HolderRegistry::netKey(r.netUrl, r.netPort) : r.portName;

    // A holder whose port has failed is thrown out together with its session, so that the next
    // block makes a fresh one under the same key. The variable stale ends with this statement, so
    // its reference is gone before the new holder is made.
    if (auto stale = server.holders().find(holderKey); stale && !stale->PortIsValid()) {
        LogLine(LogTimestamp(), "cmdOpenSession() PortIsValid false");
        if (keepsThroughLinkLoss(network, *stale))
            return refuse(answer, kPortAccessError, kTextPortAccessError, out);
        dropHolder(server, holderKey);
    }
    if (!server.holders().contains(holderKey)) {
        const std::string logFolder = holderLogFolder(r.debug);
        if (network)
            server.holders().checkAndCreateNet(r.netUrl, r.netPort, r.debug, logFolder,
                                               r.serialNumber, answer);
        else
            server.holders().checkAndCreatePort(r.model, r.portName, r.baudRate, r.debug,
                                                logFolder, r.serialNumber, answer);
    }
    LogLine(LogTimestamp(), "cmdOpenSession() holderKey=", holderKey);

    const std::shared_ptr<Holder> holder = server.holders().find(holderKey);
    // No holder at this point means that creation failed; the answer goes out as the creation call
    // left it.
    if (!holder)
        return writeAnswer(answer, out);
    // Refused before CheckDevice turns to a register that another session is using.
    if (server.sessions().contains(holderKey))
        return refuse(answer, kSessionBusy, kTextSessionBusy, out);
    // Tested again because the holder may have been created just now. The shared pointer keeps the
    // object alive until this function returns, even after dropHolder has taken it out of the
    // registry.
    if (!holder->PortIsValid()) {
        LogLine(LogTimestamp(), "cmdOpenSession() PortIsValid false");
        if (!keepsThroughLinkLoss(network, *holder))
            dropHolder(server, holderKey);
        return refuse(answer, kPortAccessError, kTextPortAccessError, out);
    }
    if (const int rc = holder->CheckDevice(); rc != 0) {
        // A register that is silent for a moment keeps its holder: the holder
        // remembers the receipt it holds and any close whose outcome is still
        // unknown, which a new holder would silently forget. Its port stays
        // usable (checked above), so the next OpenSession asks again.
        LogLine(LogTimestamp(), "cmdOpenSession() CheckDevice returned", rc);
        return refuse(answer, kNoDeviceAnswer, kTextNoDeviceAnswer, out);
    }

    lumo::trexch::ResetCheckResult rec;
    rec.userNumber = r.userNumber;
    rec.userPassword = r.userPassword;
    const auto& layer = holder->serviceLayer();
    // The record carries the user's number and password in and brings the session id, version data
    // and error text back. A holder without a service layer goes through operationOutcome like any
    // other failure.
    const int rc = layer ? layer->OpenSession(rec) : lumo::trexch::SvcUnsupported;
    const Outcome outcome = operationOutcome(*holder, rc, rec.result, rec.description);
    // The holder stays registered after a failure, so the next OpenSession can use it without
    // creating one.
    if (outcome.code != 0) {
        fillResult(answer, outcome.code, outcome.text, true);
        return writeAnswer(answer, out);
    }

    std::string sessionKey = server.sessions().newSessionKey();
    // The map takes a copy here, because the original is moved into the answer below; the other
    // order could file an empty key.
    server.sessions().open(holderKey, sessionKey, rec.sessionId);
    fillResult(answer, 0, kTextSuccess, true);
    answer.push("sessionKey", std::move(sessionKey));
    answer.push("protocolVer", kProtocolVersion);
    if (!rec.programDate.empty())
        answer.push("programDate", rec.programDate);
    if (!rec.ffdTotalVersion.empty())
        answer.push("ffdTotalVer", rec.ffdTotalVersion);
    return writeAnswer(answer, out);
}

// ---------------------------------------------------------------------------
// CloseSession, Shutdown

bool cmdCloseSession(CommandServer& server, const json::Value& request, std::string& out)
{
    const std::string key = requestSessionKey(request);
    json::Value answer = json::Value::object();
    // This refusal stands unless the key matches a session below.
    fillResult(answer, kWrongSessionKey, kTextWrongSessionKey);

    // No sweep here: a session that expired but was not swept yet can still
    // be closed.
    const std::string holderKey = key.empty() ? std::string() : server.sessions().holderKeyOf(key);
    if (!holderKey.empty()) {
        const SessionEntry* entry = server.sessions().find(holderKey);
        int rc = 0;
        std::string text = kTextSuccess;
        const std::shared_ptr<Holder> holder = server.holders().find(holderKey);
        // With no holder or service layer left there is nothing to close on the register, and the
        // answer is success.
        if (holder && holder->serviceLayer() && entry) {
            rc = holder->serviceLayer()->CloseSession(entry->deviceSessionId);
            if (rc != 0)
                text = holder->serviceLayer()->GetErrorText(rc);
        }
        fillResult(answer, rc, text, true);
        // Erased whatever the register returned: a non-zero code reaches the client, yet the
        // holder is free for a new session. The pointer entry must not be used after this.
        server.sessions().erase(holderKey);
    }
    return writeAnswer(answer, out);
}

bool cmdShutdown(CommandServer& server, const json::Value&, std::string& out)
{
    // Sweeping first keeps expired sessions from blocking the shutdown. A single live session
    // refuses the whole command and leaves the holders as they are.
    server.sessions().checkSession(std::string());
    if (!server.sessions().empty()) {
        json::Value answer = json::Value::object();
        fillResult(answer, kSessionBusy, kTextSessionBusy);
        return writeAnswer(answer, out);
    }
    server.holders().clear();
    switchLogging(false, std::string());
    return closePortsAnswer(out);
}

// The sweep, the session test and the removal share one hold of the mutex, so no session can be
// opened on the port in between by code that takes the same lock. The result is also true when no
// holder was filed.
bool closeIdleHolder(CommandServer& server, const std::string& portName)
{
    std::lock_guard<std::recursive_mutex> lock(server.mutex());
    const std::string holderKey = Holder::TransformPort(portName);
    server.sessions().checkSession(std::string());
    if (server.sessions().contains(holderKey))
        return false;
    server.holders().erase(holderKey);
    return true;
}

// The mutex covers only the lookup. The shared pointer keeps the holder alive afterwards, even if
// it is removed from the registry meanwhile.
std::shared_ptr<Holder> findPortHolder(CommandServer& server, const std::string& portName)
{
    std::lock_guard<std::recursive_mutex> lock(server.mutex());
    return server.holders().find(Holder::TransformPort(portName));
}

void registerSessionCommands(CommandTable& table)
{
    table.bind("OpenSession", cmdOpenSession);
    table.bind("CloseSession", cmdCloseSession);
    table.bind("Shutdown", cmdShutdown);
    table.bind("ClosePorts", cmdShutdown);
}

} // namespace tilvard
