#pragma once
// Sessions of the JSON command protocol: at most one per device holder,
// keyed by the holder key, expiring 58 s after the end of the last command
// that named it. A command counts by when its message arrived: one that came
// before the deadline keeps its session however long it waited for its turn
// behind other commands, and a long command never expires its own session.
//
// The key handed to the client is a random 128-bit token (32 lower-case hex
// digits). The session identifier that the register's service layer made in
// OpenSession (the FR family's time of day, a Vcom register's session id)
// stays inside the service as deviceSessionId; handlers put it into the
// records they send to the register.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/json/Value.h"
#include "service/Clock.h"
#include "service/ServiceTimes.h"

namespace lumo::trexch {
class Holder;
}

namespace tilvard {

class CommandServer;
class CommandTable;

struct SessionEntry {
    std::string sessionKey;       // the client's key
    std::string deviceSessionId;  // the service layer's own key
    Clock::time_point deadline;   // live while the clock reads at most this
};

class SessionMap {
public:
    // `lifetime`: how long a session outlives its last command (the
    // program's test twin shortens it with its link waits).
    explicit SessionMap(const Clock& clock, Clock::duration lifetime = times::kSessionLifetime);

    // Removes every expired session; then finds the session whose key equals
    // `sessionKey` ignoring the case of ASCII letters, extends it to now +
    // 58 s and returns its holder key. Empty when none matches (an empty key
    // only sweeps). Inside a command (CommandScope) the session asked for is
    // live when the command arrived by its deadline, and the sweep spares
    // every session still live when the oldest waiting command arrived; the
    // sessions the command used are extended again when it ends.
    std::string checkSession(const std::string& sessionKey);

    // The span of one command: its timing for the checks, and the restart
    // of the idle time of the sessions it used when it ends. Nested scopes
    // (a command that runs another) count as the outer one.
    class CommandScope {
    public:
        CommandScope(SessionMap& map, const CommandTiming& timing);
        ~CommandScope();
        CommandScope(const CommandScope&) = delete;
        CommandScope& operator=(const CommandScope&) = delete;

    private:
        SessionMap& map_;
        bool outer_;
    };

    // The entry of a holder key, or null; no sweep, no expiry test.
    const SessionEntry* find(const std::string& holderKey) const;
    // The holder key of a session key (ignoring ASCII case), without sweep or
    // expiry test; empty when none.
    std::string holderKeyOf(const std::string& sessionKey) const;

    // Files a session for the holder key with a deadline 58 s ahead,
    // replacing an older one.
    void open(const std::string& holderKey, std::string sessionKey,
              std::string deviceSessionId);
    void erase(const std::string& holderKey) { sessions_.erase(holderKey); }
    void clear() { sessions_.clear(); }
    bool empty() const { return sessions_.empty(); }
    std::size_t size() const { return sessions_.size(); }
    bool contains(const std::string& holderKey) const { return sessions_.count(holderKey) != 0; }

    // A key no session holds (ignoring case): a random token, drawn again in
    // the unlikely case it collides.
    std::string newSessionKey() const;

private:
    const Clock& clock_;
    Clock::duration lifetime_;
    std::unordered_map<std::string, SessionEntry> sessions_;
    // The running command, while a CommandScope is open.
    bool inCommand_ = false;
    CommandTiming timing_;
    std::unordered_set<std::string> used_;  // holder keys whose session it named
};

// "OpenSession": opens a session on the register the request names.
bool cmdOpenSession(CommandServer& server, const json::Value& request, std::string& answer);
// "CloseSession": ends the session of the request's key.
bool cmdCloseSession(CommandServer& server, const json::Value& request, std::string& answer);
// "Shutdown" and "ClosePorts": releases every holder when no session is live.
bool cmdShutdown(CommandServer& server, const json::Value& request, std::string& answer);

// Web page helpers; each takes the command lock while it runs.
// Releases the holder of a serial port (name as the client wrote it) when no
// live session holds it: true when the port is free afterwards.
bool closeIdleHolder(CommandServer& server, const std::string& portName);
// The holder filed under a serial port's key, or null; looks at no session.
std::shared_ptr<lumo::trexch::Holder> findPortHolder(CommandServer& server,
                                                     const std::string& portName);

// Binds "OpenSession", "CloseSession", "Shutdown" and "ClosePorts".
void registerSessionCommands(CommandTable& table);

} // namespace tilvard
