/*
 * Turns single JSON values into typed record fields and builds the common 612 refusal. Texts and
 * flags of another kind leave their target alone, while numbers pass through take(), which also
 * notes a misfit in outOfRange_. Nothing clears that mark, so a handler can read a whole request
 * and check once before using the record. Blank trimming and marking-code decoding keep no state.
 */
#include "service/CmdRequest.h"

#include "common/Base64.h"
#include "common/MarkingCode.h"
#include "service/Answer.h"

namespace tilvard {

bool refuseFormat(std::string& out)
{
    json::Value answer = json::Value::object();
    fillResult(answer, kWrongFieldFormat, kTextWrongFieldFormat);
    return writeAnswer(answer, out);
}

void FieldReader::text(const json::Value& v, std::string& out) const
{
    if (v.isString())
        out = v.getString();
}

void FieldReader::flag(const json::Value& v, bool& out) const
{
    if (v.isBool())
        out = v.getBool();
}

void FieldReader::appendText(const json::Value& v, std::vector<std::string>& out) const
{
    if (v.isString())
        out.push_back(v.getString());
}

void FieldReader::int64(const json::Value& v, std::int64_t& out)
{
    number(v, out);
}

bool FieldReader::take(const json::Value& v, std::int64_t lo, std::uint64_t hi, std::int64_t& out)
{
    if (v.isInt()) {
        const std::int64_t n = v.getInt64();
        // The sign is tested before the cast, since -1 as unsigned would be 18446744073709551615
        // and exceed `hi`. For an int field, -5 passes; for an unsigned 16-bit field `lo` is 0 and
        // -5 marks the reader.
        const bool fits = n >= lo && (n < 0 || static_cast<std::uint64_t>(n) <= hi);
        if (!fits) {
            outOfRange_ = true;
            return false;
        }
        out = n;
        return true;
    }
    if (v.isUInt()) {
        // Stored unsigned only above the signed range: no field of a record
        // holds such a number.
        const std::uint64_t n = v.getUInt64();
        if (n > hi || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            outOfRange_ = true;
            return false;
        }
        out = static_cast<std::int64_t>(n);
        return true;
    }
    return false;
}

std::string trimBlanks(const std::string& text)
{
    const auto blank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string decodeMarkingCode(const std::string& text, std::size_t keep)
{
    if (!text.empty() && !isStrictBase64(text))
        throw Base64Error();
    std::string code = decode64Raw(text);
    // With `keep` 32, a 33-byte code ending in two zero bytes loses one; with `keep` 31 it loses
    // both.
    for (int i = 0; i < 2; ++i) {
        if (code.size() > keep && code.back() == '\0')
            code.pop_back();
    }
    return code;
}

} // namespace tilvard
