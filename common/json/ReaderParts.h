#pragma once
// Token pieces as the boost::json parser hands them over, shared by the reader
// (Reader.cpp) and the masked echo of a text (MaskedText.cpp) so that both see
// the same strings and the same reals.

#include <string>
#include <string_view>

namespace json::detail {

// The whole text of a string or name whose earlier parts are in `parts`;
// `parts` is left empty for the next token.
std::string finishText(std::string& parts, std::string_view last);

// The real whose literal is `parts` followed by `last`, read again correctly
// rounded; `parsed` is what the parser made of it. `parts` is left empty.
double exactReal(double parsed, std::string& parts, std::string_view last);

} // namespace json::detail
