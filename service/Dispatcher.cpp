/*
 * Turns request text into a handler call and an answer while holding the server's command lock.
 * The free functions forward to the installed Dispatcher, whose parse_message() overloads meet in
 * one that takes the lock, runs the command and collects its lost-answer notice. Requests that
 * cannot be parsed, named or completed without an exception end in cmdUnknown().
 */
#include "service/Dispatcher.h"

#include <atomic>
#include <exception>

#include "common/Logger.h"
#include "common/json/Reader.h"
#include "service/Answer.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Sessions.h"

namespace tilvard {

namespace {

// Bytes of an unreadable request that reach the log.
constexpr std::size_t kWrongJsonLogBytes = 800;

// The first "command" member whose value is a string; empty when none.
std::string commandName(const json::Value& request)
{
    // Unlike the parameter readers, which take the last usable member, this takes the first
    // string: "GetStatus" followed by "Print" runs "GetStatus".
    const json::Value* name = request.findFirst("command", json::Kind::String);
    return name ? name->getString() : std::string();
}

// Not owned: an installed dispatcher has to outlive the calls made through it.
std::atomic<Dispatcher*> installed{nullptr};

// An unreadable request cannot be masked member by member; one that may
// carry a secret is logged by its size only.
std::string wrongJsonLogText(const std::string& request)
{
    // Only the part that could be logged is searched, lower-cased so that "PassWord" matches as
    // well.
    std::string lower = request.substr(0, kWrongJsonLogBytes);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("passw") != std::string::npos) {
        std::string note = "<";
        note += std::to_string(request.size());
        note += " bytes, not logged: may hold a password>";
        return note;
    }
    return request.substr(0, kWrongJsonLogBytes);
}

} // namespace

Dispatcher::Dispatcher(CommandServer& server, const CommandTable& table)
    : server_(server), table_(table)
{
}

bool Dispatcher::parse_message(std::string request, std::string& answer, const CommandTiming& timing)
{
    // Callers of this form get no notice; one left by the command is discarded.
    std::function<void()> ignored;
    return parse_message(std::move(request), answer, timing, ignored);
}

bool Dispatcher::parse_message(std::string request, std::string& answer,
                               std::function<void()>& lost)
{
    return parse_message(std::move(request), answer, CommandTiming{}, lost);
}

bool Dispatcher::parse_message(std::string request, std::string& answer, const CommandTiming& timing,
                               std::function<void()>& lost)
{
    // Held from here until the notice is collected, so another thread's command cannot replace it.
    // The mutex is recursive, so the same thread may lock it again.
    std::lock_guard<std::recursive_mutex> lock(server_.mutex());
    lost = nullptr;
    // Drops a leftover notice, which would otherwise be attached to this command's answer.
    server_.takeAnswerLostNotice();
    const bool result = runCommand(request, answer, timing);
    // Reached after a handler exception too, so a notice set before the throw is still handed
    // over. The lambda refers to the server, which must outlive it.
    if (auto notice = server_.takeAnswerLostNotice()) {
        // Serialised with every other command, whichever thread runs it.
        lost = [&server = server_, notice = std::move(notice)] {
            std::lock_guard<std::recursive_mutex> again(server.mutex());
            // An exception stops here, so the notices queued behind this one still run.
            try {
                notice();
            } catch (...) {
                LogLine(LogTimestamp(), "answer-lost notice: exception");
            }
        };
    }
    return result;
}

bool Dispatcher::runCommand(const std::string& request, std::string& answer, const CommandTiming& timing)
{
    // The session's idle time starts again when this scope ends.
    SessionMap::CommandScope scope(server_.sessions(), timing);
    try {
        return dispatch(request, answer);
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "parse_message() Exception is ", e.what());
    } catch (...) {
        LogLine(LogTimestamp(), "parse_message() Exception is ", "unknown exception");
    }
    // After an exception the client still gets an answer, and the calling loop keeps running.
    return cmdUnknown(answer);
}

bool Dispatcher::dispatch(const std::string& request, std::string& answer)
{
    json::Value value;
    if (!json::read(request, value) || !value.isObject()) {
        LogLine(LogTimestamp(), "parse_message() Wrong JSON: ", wrongJsonLogText(request));
        return cmdUnknown(answer);
    }
    // A missing command name gives an empty string, which matches no row and so ends as unknown.
    const CommandHandler* handler = table_.find(commandName(value));
    if (handler == nullptr)
        return cmdUnknown(answer);
    return (*handler)(server_, value, answer);
}

// Passing null uninstalls; later calls are then answered as unknown.
void installDispatcher(Dispatcher* dispatcher)
{
    installed.store(dispatcher);
}

bool parse_message(std::string request, std::string& answer, const CommandTiming& timing)
{
    Dispatcher* dispatcher = installed.load();
    if (dispatcher == nullptr)
        return cmdUnknown(answer);
    return dispatcher->parse_message(std::move(request), answer, timing);
}

bool parse_message(std::string request, std::string& answer, std::function<void()>& lost)
{
    return parse_message(std::move(request), answer, CommandTiming{}, lost);
}

bool parse_message(std::string request, std::string& answer, const CommandTiming& timing,
                   std::function<void()>& lost)
{
    // Cleared here as well, because without a dispatcher nothing else would remove a notice the
    // caller's variable still holds.
    lost = nullptr;
    Dispatcher* dispatcher = installed.load();
    if (dispatcher == nullptr)
        return cmdUnknown(answer);
    return dispatcher->parse_message(std::move(request), answer, timing, lost);
}

std::recursive_mutex& commandMutex()
{
    // Serves callers while no dispatcher is installed. It is a different mutex from the server's,
    // so holding it does not keep out commands of a dispatcher installed later.
    static std::recursive_mutex standalone;
    Dispatcher* dispatcher = installed.load();
    return dispatcher ? dispatcher->server().mutex() : standalone;
}

} // namespace tilvard
