/*
 * Turns a value into JSON text by walking it recursively, with one walk for the compact layout and
 * one for the indented. Both append to the caller's string and share the same routines for strings
 * and numbers, so the layouts differ in blanks and line ends alone, apart from masking, which is a
 * flag carried down the compact walk. Stack use grows with nesting, and values built in code are
 * not held to the reader's depth limit.
 */
#include "common/json/Writer.h"
#include "common/json/WriterParts.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

namespace {

using detail::writeInteger;
using detail::writeReal;
using detail::writeString;

// Escape for each byte below 0x20, '"' and '\\'; empty = written as is.
// Short escapes where JSON has them, else \u00xx with lower-case hex.
struct EscapeTable {
    char text[128][7] = {};
    constexpr EscapeTable()
    {
        const char* hex = "0123456789abcdef";
        for (int c = 0; c < 0x20; ++c) {
            const char form[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
            for (int i = 0; i < 7; ++i)
                text[c][i] = form[i];
        }
        // These must follow the loop, since five of them overwrite its long forms. Leftover bytes
        // of the long form stay behind the new terminator and are not written.
        setShort('\b', 'b');
        setShort('\f', 'f');
        setShort('\n', 'n');
        setShort('\r', 'r');
        setShort('\t', 't');
        setShort('"', '"');
        setShort('\\', '\\');
    }
    constexpr void setShort(int c, char letter)
    {
        text[c][0] = '\\';
        text[c][1] = letter;
        text[c][2] = 0;
    }
};
constexpr EscapeTable kEscapes;

// Must agree with kEscapes: a byte accepted here whose entry is empty would vanish from the
// output, and one of 128 or more would index past the table.
inline bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void writeScalar(const Value& v, std::string& out)
{
    switch (v.kind()) {
    case Kind::Null: out.append("null"); break;
    case Kind::Bool: out.append(v.getBool() ? "true" : "false"); break;
    case Kind::Int: writeInteger(v.getInt64(), out); break;
    case Kind::UInt: writeInteger(v.getUInt64(), out); break;
    case Kind::Real: writeReal(v.getReal(), out); break;
    case Kind::String: writeString(v.getString(), out); break;
    // Both walks handle containers themselves before calling this.
    case Kind::Array:
    case Kind::Object: break;
    }
}

void compact(const Value& v, std::string& out, bool mask)
{
    if (v.isArray()) {
        out.push_back('[');
        bool first = true;
        for (const Value& e : v.getArray()) {
            if (!first)
                out.push_back(',');
            first = false;
            compact(e, out, mask);
        }
        out.push_back(']');
    } else if (v.isObject()) {
        out.push_back('{');
        bool first = true;
        for (const Member& m : v.getObject()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(m.first, out);
            out.push_back(':');
            // The whole value is replaced, even an array or object, and is not walked:
            // "Password":{"a":1} becomes "Password":"***".
            if (mask && isSecretName(m.first))
                out.append("\"***\"");
            else
                compact(m.second, out, mask);
        }
        out.push_back('}');
    } else {
        writeScalar(v, out);
    }
}

constexpr std::size_t kIndentStep = 4;

void newLine(std::size_t level, std::string& out)
{
    out.push_back('\n');
    out.append(level * kIndentStep, ' ');
}

void indented(const Value& v, std::size_t level, std::string& out)
{
    // Empty containers fail this test and the next one, and so reach the branches below that keep
    // the brackets on one line.
    if (v.isArray() && !v.getArray().empty()) {
        out.push_back('[');
        bool first = true;
        for (const Value& e : v.getArray()) {
            if (!first)
                out.push_back(',');
            first = false;
            newLine(level + 1, out);
            indented(e, level + 1, out);
        }
        newLine(level, out);
        out.push_back(']');
    } else if (v.isObject() && !v.getObject().empty()) {
        out.push_back('{');
        bool first = true;
        for (const Member& m : v.getObject()) {
            if (!first)
                out.push_back(',');
            first = false;
            newLine(level + 1, out);
            writeString(m.first, out);
            out.append(" : ");
            indented(m.second, level + 1, out);
        }
        newLine(level, out);
        out.push_back('}');
    } else if (v.isArray()) {
        out.append("[]");
    } else if (v.isObject()) {
        out.append("{}");
    } else {
        writeScalar(v, out);
    }
}

} // namespace

namespace detail {

void writeString(std::string_view s, std::string& out)
{
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        // Without the cast, UTF-8 bytes would be negative where char is signed and would pass for
        // control characters.
        while (p < end && !needsEscape(static_cast<unsigned char>(*p)))
            ++p;
        out.append(run, p);
        if (p < end) {
            out.append(kEscapes.text[static_cast<unsigned char>(*p)]);
            ++p;
        }
    }
    out.push_back('"');
}

void writeInteger(std::int64_t n, std::string& out)
{
    // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

void writeInteger(std::uint64_t n, std::string& out)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

// Shortest round-trip digits laid out as Python's float repr does: fixed
// notation with at least one fractional digit while the decimal exponent is
// in [-4, 16), scientific "d[.ddd]e±XX" (two exponent digits at least)
// outside it.
void writeReal(double d, std::string& out)
{
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // buf holds [-]d[.ddd]e±XX[X]
    const char* p = buf;
    const char* end = res.ptr;
    // The sign comes from the text because -0.0 < 0 is false and would lose it.
    const bool negative = *p == '-';
    if (negative)
        ++p;
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
    char digits[20];
    int ndigits = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.')
            digits[ndigits++] = *q;
    int exponent = 0;
    // from_chars takes a minus but refuses a plus, so the plus is skipped: "+16" is read from
    // "16", "-05" as it stands.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);

    if (negative)
        out.push_back('-');
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out.append("0.");
            // 0.00123 has digits 123 and exponent -3, giving "0." + "00" + "123".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<std::size_t>(ndigits));
        } else if (ndigits <= exponent + 1) {
            out.append(digits, static_cast<std::size_t>(ndigits));
            // 1200 has digits 12 and exponent 3, giving "12" + "00" + ".0".
            out.append(static_cast<std::size_t>(exponent + 1 - ndigits), '0');
            out.append(".0");
        } else {
            out.append(digits, static_cast<std::size_t>(exponent + 1));
            out.push_back('.');
            // 12.34 has digits 1234 and exponent 1, giving "12" + "." + "34".
            out.append(digits + exponent + 1, static_cast<std::size_t>(ndigits - exponent - 1));
        }
        return;
    }
    out.push_back(digits[0]);
    if (ndigits > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<std::size_t>(ndigits - 1));
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10)
        out.push_back('0');
    // The explicit type picks the signed overload; a plain int would be ambiguous between the two.
    writeInteger(std::int64_t{magnitude}, out);
}

} // namespace detail

bool isSecretName(std::string_view name)
{
    // Lowering covers ASCII letters alone and ignores the locale. The match is on a substring, so
    // "OldPassWord2" counts as secret too.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find("password") != std::string::npos ||
           lower.find("passwd") != std::string::npos;
}

void writeCompact(const Value& v, std::string& out)
{
    // Text already in `out` is kept, and the value is written after it.
    compact(v, out, false);
}

std::string writeCompactMasked(const Value& v)
{
    std::string out;
    compact(v, out, true);
    return out;
}

void writeIndented(const Value& v, std::string& out)
{
    indented(v, 0, out);
}

std::string writeCompact(const Value& v)
{
    std::string out;
    compact(v, out, false);
    return out;
}

std::string writeIndented(const Value& v)
{
    std::string out;
    indented(v, 0, out);
    return out;
}

} // namespace json
