#pragma once
// Reading the members of a device command's request into its record.
//
// Every handler walks the pairs of its request object once, in order, and
// hands each value it knows to one of these readers. A value counts only
// with the JSON kind its field expects (texts strings, numbers integers
// without fraction or exponent, flags booleans), so a later pair of the same
// name overwrites an earlier one and a pair of another kind is passed over.
//
// Numbers are checked as 64-bit values before they are narrowed into their
// field: a number that does not fit marks the reader, and the handler then
// answers 612 "Неверный формат поля в пакете" without touching the register.
// Cutting the number instead would send another check type, another amount
// or another port than the client asked for.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/json/Value.h"

namespace tilvard {

inline constexpr const char* kTextWrongFieldFormat = "Неверный формат поля в пакете";

// Writes the answer that refuses a request with 612 alone, for handlers that
// end with `return refuseFormat(out);`.
bool refuseFormat(std::string& out);

class FieldReader {
public:
    // True once some number did not fit its field.
    bool outOfRange() const { return outOfRange_; }

    void text(const json::Value& v, std::string& out) const;
    void flag(const json::Value& v, bool& out) const;
    // A JSON string appended to a list; other kinds are skipped.
    void appendText(const json::Value& v, std::vector<std::string>& out) const;

    // An integer within [lo, hi] stored into `out`.
    template <class T>
    void number(const json::Value& v, T& out, std::int64_t lo, std::uint64_t hi)
    {
        std::int64_t value = 0;
        if (take(v, lo, hi, value))
            out = static_cast<T>(value);
    }

    // An integer stored into `out`, which must hold it unchanged.
    template <class T>
    void number(const json::Value& v, T& out)
    {
        number(v, out, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
               static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    }

    // A signed 64-bit integer (money, quantities).
    void int64(const json::Value& v, std::int64_t& out);

    // Marks the reader as failed (a number inside a text that does not fit).
    void fail() { outOfRange_ = true; }

private:
    // True when `v` is an integer; a value outside [lo, hi] marks the reader
    // and gives false.
    bool take(const json::Value& v, std::int64_t lo, std::uint64_t hi, std::int64_t& out);

    bool outOfRange_ = false;
};

// Calls `fn(name, value)` for every pair of an object value, in order;
// nothing for a value of another kind.
template <class Fn>
void forEachPair(const json::Value& object, Fn&& fn)
{
    if (!object.isObject())
        return;
    for (const auto& [name, value] : object.getObject())
        fn(name, value);
}

// Removes leading and trailing blanks and the characters 9 to 13.
std::string trimBlanks(const std::string& text);

// Decodes a base64 marking code, turning "=" into zero bytes, then drops up
// to two trailing zero bytes while more than `keep` bytes remain. Throws
// Base64Error for a text that is not strict base64 (whole groups of four,
// "=" only at the end); an empty text gives nothing.
std::string decodeMarkingCode(const std::string& text, std::size_t keep);

} // namespace tilvard
