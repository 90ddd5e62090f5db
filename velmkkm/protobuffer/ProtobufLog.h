#pragma once
// Routes the protobuf library's own log lines into the service log.
//
// The registers' texts are CP1251, also in the few fields declared `string`.
// The library checks such fields for UTF-8 when it writes them (and, in
// debug builds, when it reads them) and reports every CP1251 text as an
// error on stderr. Those reports are expected here: they go to the detailed
// log level as notes, and everything else the library says goes to the
// ordinary level, never to stderr.

#include <google/protobuf/stubs/logging.h>

#include <string>

struct ProtobufLogEntry {
    int level = 1;     // level of our Logger the line is written at
    std::string text;  // the line after the timestamp
};

// What one report of the library becomes in our log.
ProtobufLogEntry describeProtobufLog(google::protobuf::LogLevel level, const char* file, int line,
                                     const std::string& message);

// Installs the route. Call once at start-up, before messages are built
// (the library's handler is a plain global without a lock).
void routeProtobufLog();
