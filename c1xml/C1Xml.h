#pragma once
// 1C driver XML: base64 packages in, compact documents out, and the value
// readers that turn attribute texts into record fields.
//
// Values live in attributes; a property-tree path addresses them, with the
// node "<xmlattr>" holding an element's attributes
// ("InputParameters.Parameters.<xmlattr>.CashierName").

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace tilvard::c1xml {

using Tree = boost::property_tree::ptree;

// A value the command refuses outright, even where the attribute is
// optional: a negative amount or quantity would otherwise wrap into a huge
// unsigned count on its way to the register.
class RefusedValue : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A required attribute or element is missing. Its text is the one the log
// has always shown for it.
class MissingValue : public std::exception {
public:
    const char* what() const noexcept override { return "Unknown exception"; }
};

// Base64 over the whole text: "=" counts as zero bits, so padding leaves NUL
// bytes, which the XML reader stops at. Throws for anything outside the
// alphabet, line breaks included.
std::string decodePackage(const std::string& base64);

// The bounded XML reader (common/XmlReader.h): white space inside values
// stays, an empty text gives an empty tree, text that is not well-formed
// throws. Text nested deeper or with more elements than the outside-XML
// limits allow throws XmlLimitError as soon as the reader meets the element
// that passes them.
Tree parseXml(const std::string& text);

// The declaration, a line feed, then the elements with no indentation and no
// line breaks; attribute values escaped (a value of blanks only starts with
// "&#32;").
std::string writeXml(const Tree& tree);

// The attribute at `path`, or nothing.
std::optional<std::string> attribute(const Tree& tree, const std::string& path);
// The attribute at `path`; throws MissingValue when it is absent.
std::string requiredAttribute(const Tree& tree, const std::string& path);
// The element at `path`; throws MissingValue when it is absent.
const Tree& requiredChild(const Tree& tree, const std::string& path);

// White space (bytes 9 to 13 and blanks) removed from both ends.
std::string trimmed(const std::string& text);

// Parsers of attribute texts; each throws std::invalid_argument (or
// std::out_of_range) for a text it cannot read as its type.
//
// One decimal integer with an optional sign, white space allowed around it,
// within the signed 32-bit range.
int parseInteger(const std::string& text);
// "true", "false", "1" or "0", white space allowed around the value.
bool parseFlag(const std::string& text);
// A decimal text as a count of hundredths (money) or thousandths
// (quantity): further fraction digits are cut, reading stops at the first
// character that is not a digit. A leading minus throws RefusedValue; a
// value beyond the signed 64-bit range throws std::out_of_range.
std::int64_t parseMoney(const std::string& text);
std::int64_t parseQuantity(const std::string& text);
// Unchanged text (for the table-driven readers).
inline std::string parseText(const std::string& text) { return text; }

// Reads an optional attribute into `field` through `parse`. A missing
// attribute or an unreadable value leaves the field as it was; only a
// RefusedValue passes through.
template <class Field, class Parse>
void readOptional(const Tree& tree, const std::string& path, Field& field, Parse parse)
{
    const std::optional<std::string> text = attribute(tree, path);
    if (!text)
        return;
    try {
        field = parse(*text);
    } catch (const RefusedValue&) {
        throw;
    } catch (const std::exception&) {
        // Unreadable optional values keep the field's initial value.
    }
}

// Reads a required attribute into `field`; a missing attribute or an
// unreadable value throws.
template <class Field, class Parse>
void readRequired(const Tree& tree, const std::string& path, Field& field, Parse parse)
{
    field = parse(requiredAttribute(tree, path));
}

// Output values: texts unchanged, numbers in decimal, flags "true"/"false".
void putText(Tree& tree, const std::string& path, const std::string& value);
void putNumber(Tree& tree, const std::string& path, std::uint32_t value);
void putFlag(Tree& tree, const std::string& path, bool value);

} // namespace tilvard::c1xml
