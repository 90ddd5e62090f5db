#pragma once
// JSON reader: one complete value from a text.
//
// - integer literals stay integers: Kind::Int, or Kind::UInt above the signed
//   range; an integer literal beyond the unsigned range becomes a real;
// - literals with '.' or an exponent become reals (correctly rounded);
// - strings that are not valid UTF-8 are kept as the bytes they are (an
//   escaped lone surrogate such as "\ud800" has no bytes and is refused);
// - NUL bytes (and blanks) after the value are ignored: clients end every
//   request with a NUL;
// - nesting deeper than kMaxDepth arrays/objects is refused, so that a hostile
//   document cannot exhaust the stack of the code that walks the value.
// Never throws; on failure `out` is left null.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/Value.h"

namespace json {

inline constexpr std::size_t kMaxDepth = 1000;

bool read(std::string_view text, Value& out);
// As above; on failure `error` receives a short English description with the
// byte offset where reading stopped.
bool read(std::string_view text, Value& out, std::string& error);

} // namespace json
