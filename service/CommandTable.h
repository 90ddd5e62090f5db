#pragma once
// The command table of the JSON command protocol: every command name the
// service knows, in the order the dispatcher tries them, each with the
// handler that serves it.
//
// The names are fixed; handlers are bound by the files that implement them,
// one registration function per handler group (registerSessionCommands,
// registerDriverInfoCommands, ...), all called from registerAllCommands. A
// name without a bound handler is answered as an unknown command.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/Value.h"

namespace tilvard {

class CommandServer;

// A command handler: reads the request object, drives the server's state
// and writes the complete answer text. Every handler returns true (the
// answer is to be sent). Handlers run under the command lock.
using CommandHandler =
    std::function<bool(CommandServer& server, const json::Value& request, std::string& answer)>;

class CommandTable {
public:
    // All command names, none bound yet.
    CommandTable();

    // The command names in dispatch order.
    static const std::vector<std::string_view>& commandNames();

    // Binds a handler to a name of the table (exact spelling). False when the
    // table has no such name; a later bind replaces an earlier one.
    bool bind(std::string_view name, CommandHandler handler);

    // The handler of a name, matched without regard to the case of ASCII
    // letters; null when the name is unknown or has no handler yet.
    const CommandHandler* find(std::string_view name) const;

private:
    struct Row {
        std::string_view name;
        CommandHandler handler;
    };
    std::vector<Row> rows_;
};

// Equal length and equal bytes after upper-casing ASCII letters.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Binds every handler group of the program.
void registerAllCommands(CommandTable& table);

} // namespace tilvard
