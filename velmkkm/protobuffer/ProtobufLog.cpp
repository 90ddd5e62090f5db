/*
 * Turns reports of the protobuf library into lines of the service log. Once the handler is
 * installed, the library calls writeProtobufLog, which lets describeProtobufLog choose the level
 * and text and then writes the line. The describing step writes nothing, so it can be called on
 * its own.
 */
#include "velmkkm/protobuffer/ProtobufLog.h"

#include "common/Logger.h"

#include <string_view>

namespace {

const char* levelName(google::protobuf::LogLevel level)
{
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        return "INFO";
    case google::protobuf::LOGLEVEL_WARNING:
        return "WARNING";
    case google::protobuf::LOGLEVEL_ERROR:
        return "ERROR";
    case google::protobuf::LOGLEVEL_FATAL:
        return "FATAL";
    }
    return "?";
}

// The library's wording for a string field whose bytes are not UTF-8.
bool isUtf8Notice(const std::string& message)
{
    // Matches the library's wording; a report phrased otherwise falls through to the ordinary
    // level.
    return message.find("invalid UTF-8 data") != std::string::npos;
}

void writeProtobufLog(google::protobuf::LogLevel level, const char* file, int line,
                      const std::string& message)
{
    // Called from inside the library, possibly on a link thread: nothing may
    // escape from here.
    try {
        const ProtobufLogEntry entry = describeProtobufLog(level, file, line, message);
        if (entry.level >= 2)
            LogLine2(LogTimestamp(), entry.text);
        else
            LogLine(LogTimestamp(), entry.text);
    } catch (...) {
    }
}

}  // namespace

ProtobufLogEntry describeProtobufLog(google::protobuf::LogLevel level, const char* file, int line,
                                     const std::string& message)
{
    ProtobufLogEntry entry;
    // Tested before the severity is looked at, so even an ERROR report of this kind becomes a
    // level 2 note.
    if (isUtf8Notice(message)) {
        entry.level = 2;
        entry.text = "ProtobufLog::write() NOTE CP1251 text in a string field: " + message;
        return entry;
    }
    entry.level = 1;
    entry.text = std::string("ProtobufLog::write() ") + levelName(level) + " " +
                 (file != nullptr ? file : "?") + ":" + std::to_string(line) + " " + message;
    return entry;
}

void routeProtobufLog()
{
    google::protobuf::SetLogHandler(&writeProtobufLog);
}
