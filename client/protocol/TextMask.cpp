#include "client/protocol/TextMask.h"

#include <cctype>

#include "common/json/Writer.h"

namespace morlettlib {

namespace {

constexpr std::string_view kMasked = "\"***\"";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// End (one past the closing quote, or the text's end) of the string token
// that opens at `open`.
std::size_t stringEnd(std::string_view t, std::size_t open)
{
    std::size_t i = open + 1;
    while (i < t.size()) {
        if (t[i] == '\\')
            i += 2;
        else if (t[i] == '"')
            return i + 1;
        else
            ++i;
    }
    return t.size();
}

// End of a bare value (number, literal, or garbage) that starts at `from`.
std::size_t scalarEnd(std::string_view t, std::size_t from)
{
    std::size_t i = from;
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !isBlank(t[i]))
        ++i;
    return i;
}

std::size_t skipBlanks(std::string_view t, std::size_t i)
{
    while (i < t.size() && isBlank(t[i]))
        ++i;
    return i;
}

} // namespace

std::string maskSecretsInText(std::string_view t)
{
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '"') {
            out.push_back(t[i++]);
            continue;
        }
        const std::size_t end = stringEnd(t, i);
        const std::string_view token = t.substr(i, end - i);
        out.append(token);
        i = end;
        const std::string_view name = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view{};
        if (!json::isSecretName(name))
            continue;
        const std::size_t colon = skipBlanks(t, i);
        if (colon >= t.size() || t[colon] != ':')
            continue;
        const std::size_t value = skipBlanks(t, colon + 1);
        out.append(t.substr(i, value - i));
        i = value;
        if (i >= t.size() || t[i] == '{' || t[i] == '[')
            continue;  // nested members are masked by name as the scan reaches them
        i = t[i] == '"' ? stringEnd(t, i) : scalarEnd(t, i);
        out.append(kMasked);
    }
    return out;
}

} // namespace morlettlib
