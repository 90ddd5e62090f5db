#pragma once
// The JSON command dispatcher: reads one request, picks its handler by the
// member "command" (ASCII case ignored) and returns the answer text.
//
// Both front ends call it: the exchange server's command loop for every
// complete message and the HTTP server for every "api" POST. It holds the
// command server's recursive lock for the whole command, so commands of both
// run one at a time; helpers that take the lock again may be called inside.

#include <functional>
#include <mutex>
#include <string>

#include "service/Clock.h"

namespace tilvard {

class CommandServer;
class CommandTable;

class Dispatcher {
public:
    Dispatcher(CommandServer& server, const CommandTable& table);

    // Always fills `answer` with a complete JSON answer and returns true.
    // Unreadable JSON, a value that is not an object, a missing or unknown
    // "command" and any exception answer 614 "Неизвестная команда".
    // `timing` tells the session check when the message arrived; the
    // session's idle time starts again when the command ends.
    bool parse_message(std::string request, std::string& answer, const CommandTiming& timing = {});
    // The same; `lost` receives what the front end runs (on its command
    // thread, never on an I/O thread) when the answer cannot reach the
    // client, or stays empty when the command left nothing to do. The notice
    // takes the command lock itself.
    bool parse_message(std::string request, std::string& answer, std::function<void()>& lost);
    bool parse_message(std::string request, std::string& answer, const CommandTiming& timing,
                       std::function<void()>& lost);

    CommandServer& server() { return server_; }

private:
    // Runs one command inside its session scope; exceptions answer 614.
    bool runCommand(const std::string& request, std::string& answer, const CommandTiming& timing);
    bool dispatch(const std::string& request, std::string& answer);

    CommandServer& server_;
    const CommandTable& table_;
};

// The process-wide dispatcher that the front ends use; the service entry
// installs it (null uninstalls).
void installDispatcher(Dispatcher* dispatcher);
// parse_message of the installed dispatcher; 614 when none is installed.
bool parse_message(std::string request, std::string& answer, const CommandTiming& timing = {});
bool parse_message(std::string request, std::string& answer, std::function<void()>& lost);
bool parse_message(std::string request, std::string& answer, const CommandTiming& timing,
                   std::function<void()>& lost);
// The command lock of the installed dispatcher's server (a lock of its own
// while none is installed). Web endpoints hold it while they use a holder.
std::recursive_mutex& commandMutex();

} // namespace tilvard
