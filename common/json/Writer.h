#pragma once
// JSON writers.
//
// writeCompact: no blanks between tokens; UTF-8 written as it is (no \u
// escapes for non-ASCII); only the escapes JSON requires (quote, backslash,
// control characters: \b \f \n \r \t, others as \u00xx).
//
// writeIndented: 4 blanks per level, one member or element per line,
// `"name" : value`, empty arrays/objects as [] and {}, no final line end (the
// layout of Python's json.dumps(indent=4, separators=(',', ' : '),
// ensure_ascii=False)).
//
// Reals are written in the shortest form that reads back to the same double,
// in Python's repr layout ("1.0", "1e+100", "-0.0", "1e-05"). A real that is
// not finite has no JSON form and is written as null.
//
// Strings are written byte for byte; bytes that are not valid UTF-8 (text the
// reader accepted as bytes) pass through unchanged.

#include <string>
#include <string_view>

#include "common/json/Value.h"

namespace json {

std::string writeCompact(const Value& v);
std::string writeIndented(const Value& v);

// Compact form for logs and traces: the value of every object member whose
// name contains "password" or "passwd" (any letter case), at any depth, is
// written as "***", so that secrets never reach a log in clear.
std::string writeCompactMasked(const Value& v);
// The same for a JSON text, without building its value: a log of a large
// message then costs about the message's size once more, not a whole tree.
// `out` is exactly writeCompactMasked of what json::read makes of `text`;
// false (and `out` empty) when `text` is not one JSON value.
bool writeCompactMaskedText(std::string_view text, std::string& out);
// True for the member names writeCompactMasked hides.
bool isSecretName(std::string_view name);

// Appending forms, for callers that build a larger buffer.
void writeCompact(const Value& v, std::string& out);
void writeIndented(const Value& v, std::string& out);

} // namespace json
