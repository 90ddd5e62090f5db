#pragma once
// Checks of the configuration documents the settings page sends, made before
// they reach the converters. The converters skip a value of the wrong kind
// and store the low 32 bits of any integer, so without these checks a typed
// "192.168.1.10", a port of 70000 or a password sent as a number would be
// dropped or cut while the page is told the write succeeded.

#include <string>

namespace json {
class Value;
}

namespace tilvard {

// Empty when every member of every section holds a value the register
// keeps as given; else the first offending member and why, in words.
std::string configValueProblem(const json::Value& document);

// The sections a whole configuration of the document's own protocol version
// must carry that it lacks, as a comma-separated list; empty when complete.
std::string missingSections(const json::Value& document);

// Empty when the service settings carry both ports within 1..65535; else
// what is wrong, in words.
std::string appSettingsProblem(const json::Value& appCfg);

}  // namespace tilvard
