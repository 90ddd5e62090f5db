/*
 * Converts between base64 or XML text and property trees, and turns single attribute texts into
 * numbers and flags. Reading goes from a tree through a dot-separated path to a node's text, and
 * then through one of the parsers. The lookups tell an absent node from an empty one, and the
 * parsers report bad text by throwing, which lets the reader templates in the header choose
 * between keeping a field and failing. Nothing here keeps state between calls.
 */
#include "c1xml/C1Xml.h"

#include <cctype>
#include <climits>
#include <limits>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "common/Base64.h"
#include "common/Decimal.h"
#include "common/XmlReader.h"

namespace tilvard::c1xml {

namespace {

// Compared by value instead of through isspace, so neither the locale nor a negative char can
// change the result.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::int64_t parseFixedPoint(const std::string& text, unsigned fractionDigits)
{
    // The minus sign is looked for here because the conversion below yields an unsigned number. It
    // gets its own exception type so that readOptional passes it on instead of keeping the old
    // field value.
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
        ++first;
    if (first < text.size() && text[first] == '-')
        throw RefusedValue("negative value: " + text);
    const std::uint64_t value = decimalToU64(text, '.', fractionDigits);
    // Anything above 2^63 - 1 would come out negative from the cast below. With two fraction
    // digits "12.34" becomes 1234, far below that bound.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::out_of_range("value out of range: " + text);
    return static_cast<std::int64_t>(value);
}

} // namespace

std::string decodePackage(const std::string& base64)
{
    return decode64Raw(base64);
}

Tree parseXml(const std::string& text)
{
    return readXmlTree(text);
}

std::string writeXml(const Tree& tree)
{
    std::ostringstream out;
    boost::property_tree::write_xml(
        out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

std::optional<std::string> attribute(const Tree& tree, const std::string& path)
{
    // An attribute that is present but empty gives an empty string, not nullopt, so
    // requiredAttribute accepts it.
    const auto node = tree.get_child_optional(Tree::path_type(path, '.'));
    if (!node)
        return std::nullopt;
    return node->data();
}

std::string requiredAttribute(const Tree& tree, const std::string& path)
{
    std::optional<std::string> value = attribute(tree, path);
    if (!value)
        throw MissingValue();
    return std::move(*value);
}

const Tree& requiredChild(const Tree& tree, const std::string& path)
{
    const auto node = tree.get_child_optional(Tree::path_type(path, '.'));
    if (!node)
        throw MissingValue();
    // The reference points into `tree`, so the caller must keep the tree alive while using it.
    return *node;
}

std::string trimmed(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

int parseInteger(const std::string& text)
{
    const std::string t = trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    // Catches empty text, blanks alone and a sign with no digits after it.
    if (i == t.size())
        throw std::invalid_argument("not an integer: " + text);
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (!isDigit(t[i]))
            throw std::invalid_argument("not an integer: " + text);
        value = value * 10 + (t[i] - '0');
        // The bound is one above INT_MAX so that "-2147483648" gets through before its sign is
        // applied. "2147483648" passes here as well and is stopped after the loop. Checking after
        // each digit keeps `value` from overflowing however long the text is.
        if (value > static_cast<long long>(INT_MAX) + 1)
            throw std::out_of_range("integer out of range: " + text);
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        throw std::out_of_range("integer out of range: " + text);
    return static_cast<int>(value);
}

bool parseFlag(const std::string& text)
{
    // The comparison is case-sensitive: " true " is accepted, "True" throws.
    const std::string t = trimmed(text);
    if (t == "true" || t == "1")
        return true;
    if (t == "false" || t == "0")
        return false;
    throw std::invalid_argument("not a flag: " + text);
}

std::int64_t parseMoney(const std::string& text)
{
    return parseFixedPoint(text, 2);
}

std::int64_t parseQuantity(const std::string& text)
{
    return parseFixedPoint(text, 3);
}

void putText(Tree& tree, const std::string& path, const std::string& value)
{
    // add, not put: attributes keep the order in which they are written.
    tree.add(Tree::path_type(path, '.'), value);
}

void putNumber(Tree& tree, const std::string& path, std::uint32_t value)
{
    putText(tree, path, std::to_string(value));
}

void putFlag(Tree& tree, const std::string& path, bool value)
{
    putText(tree, path, value ? "true" : "false");
}

} // namespace tilvard::c1xml
