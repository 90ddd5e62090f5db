#pragma once
// Helpers shared by the JSON tests: the Python oracle, a generator of random
// documents, and a typed dump that tells integer, unsigned and real apart.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/Value.h"

namespace jsontest {

// Per document: compact, indented, ASCII-escaped form, typed dump (see
// json_oracle.py). Documents must be single-line UTF-8 JSON.
using OracleAnswer = std::array<std::string, 4>;
std::vector<OracleAnswer> runOracle(const std::vector<std::string>& documents);

// The typed dump json_oracle.py prints, computed from our value.
std::string typedDump(const json::Value& v);

// A random document; the same seed gives the same document.
json::Value randomDocument(std::uint32_t seed);

std::string hexDecode(const std::string& hex);

} // namespace jsontest
