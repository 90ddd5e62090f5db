#pragma once
// Python's json module as the oracle of request texts: it must read each
// text, and writing what it read in the form the command uses must give the
// very same bytes.

#include <string>

namespace clienttest {

enum class JsonForm { Compact, Indented };

// Python's rendering of `json` (read with json.loads) in `form`: compact is
// separators (',', ':'), indented is indent=4 with separators (',', ' : '),
// both with ensure_ascii=False. Empty text when Python cannot read it.
std::string pythonJson(const std::string& json, JsonForm form);

// Runs a Python script and returns what it printed.
std::string runPython(const std::string& script);

// Lower-case hex digits of `bytes`: how a script carries any bytes
// (bytes.fromhex) without quoting.
std::string hex(const std::string& bytes);

} // namespace clienttest
