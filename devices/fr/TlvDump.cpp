// Text forms of TLV elements: the log dump of a list, UTC times and texts.
#include <ctime>
#include <ostream>
#include <string>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "devices/fr/Tlv.h"

namespace lumo::trexch {

namespace {

// Up to maxBytes value bytes from `from` on, read as a little-endian number.
std::uint64_t littleEndian(std::span<const std::uint8_t> value, std::size_t from,
                           std::size_t maxBytes)
{
    // A short value simply yields fewer bytes, and an empty one yields 0. Callers ask for at most
    // 8 bytes, which keeps the shift below 64. The bytes 2C 01 give 300.
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < maxBytes && from + i < value.size(); ++i)
        n |= std::uint64_t{value[from + i]} << (8 * i);
    return n;
}

std::string cp866Text(std::span<const std::uint8_t> bytes)
{
    // Works on a copy because the recoding changes the text in place.
    std::string text(bytes.begin(), bytes.end());
    cp866ToUtf8InPlace(text);
    return text;
}

// The FVLN number with its decimal point: the first byte counts the digits
// after the point; a number with no more digits than that gets the point in
// front of it.
std::string fvlnText(std::span<const std::uint8_t> value)
{
    const std::size_t places = value.empty() ? 0 : value[0];
    std::string digits = std::to_string(littleEndian(value, 1, 8));
    if (places == 0)
        return digits;
    if (places >= digits.size())
        return "." + digits;
    // Here places is smaller than the digit count, so the position cannot wrap below zero: 02 96
    // reads as 150 with 2 places and becomes 1.50.
    digits.insert(digits.size() - places, 1, '.');
    return digits;
}

// Declared early because the dump is recursive: a list dumps its elements, and an STLV element
// dumps its children as a list.
void dumpElement(const TlvElement& element, std::ostream& out, int depth);

void dumpList(const TlvList& list, std::ostream& out, int depth)
{
    // A negative depth counts as 0; converted to size_t it would ask for a huge string.
    const std::string pad(static_cast<std::size_t>(depth > 0 ? depth : 0), '\t');
    out << pad << "{\n";
    for (const TlvElement& e : list)
        dumpElement(e, out, depth);
    out << pad << "}\n";
}

// Splits an STLV value into its children; unknown child tags read as 0.
void dumpChildren(const TlvElement& element, std::ostream& out, int depth)
{
    const std::string pad(static_cast<std::size_t>(depth > 0 ? depth : 0), '\t');
    TlvList children;
    std::uint32_t consumed = 0;
    const std::uint32_t total = element.len_value();
    // Each successful read consumes at least the 4 header bytes, so the loop ends. The nesting
    // ends too, since a child's value is at least 4 bytes shorter than its parent's.
    while (consumed < total) {
        TlvElement child;
        // On a malformed child the error line comes first, then the children read before it are
        // still dumped below.
        if (!TryReadTlv(element.data() + consumed, total - consumed, consumed, 0, child)) {
            out << pad << "error parse TLV struct\n";
            break;
        }
        children.add(std::move(child));
    }
    dumpList(children, out, depth + 1);
}

void dumpElement(const TlvElement& element, std::ostream& out, int depth)
{
    const std::string pad(static_cast<std::size_t>(depth > 0 ? depth : 0), '\t');
    out << pad << "tag_value = " << element.tag_value << " name=" << TlvTagName(element.tag_value)
        << "\n";
    out << pad << "len_value = " << element.len_value() << "\n";

    std::uint8_t type = element.type;
    // Type 0 means raw bytes or not looked up yet, and children from TryReadTlv arrive with it.
    // The lookup stores the type in its argument, hence the copy. An unknown tag or too short a
    // value stays 0 and is dumped as hex.
    if (type == TlvTypeBinary) {
        TlvElement copy = element;
        bool known = false;
        bool lengthOk = false;
        type = TlvTypeOf(copy, known, lengthOk);
    }
    const std::span<const std::uint8_t> value = element.value();
    switch (type) {
    case TlvTypeBinary: {
        static constexpr char kHex[] = "0123456789abcdef";
        out << pad << "data_binary_value = ";
        for (std::uint8_t b : value)
            out << kHex[b >> 4] << kHex[b & 0x0F] << ' ';
        out << "\n";
        break;
    }
    case TlvTypeString:
        out << pad << "data_string_value = " << cp866Text(value) << "\n";
        break;
    case TlvTypeByte:
        // The number is 64 bits wide, so the stream prints digits; a plain uint8_t would print as
        // a character.
        out << pad << "data_uint8t_value = " << littleEndian(value, 0, 1) << "\n";
        break;
    case TlvTypeUint16:
        out << pad << "data_uint16t_value = " << littleEndian(value, 0, 2) << "\n";
        break;
    case TlvTypeUint32:
        out << pad << "data_uint32t_value = " << littleEndian(value, 0, 4) << "\n";
        break;
    case TlvTypeUnixTime:
        out << pad << "data_unixtime_value = " << FormatUnixTime(element) << "\n";
        break;
    case TlvTypeUint64:
        out << pad << "data_uint64t_value = " << littleEndian(value, 0, 8) << "\n";
        break;
    case TlvTypeVln:
        out << pad << "data_vln_value = " << littleEndian(value, 0, 8) << "\n";
        break;
    case TlvTypeFvln:
        out << pad << "data_fvln_value = " << fvlnText(value) << "\n";
        break;
    case TlvTypeStlv:
        dumpChildren(element, out, depth);
        break;
    default:
        break;
    }
}

} // namespace

void DumpTlv(const TlvList& list, std::ostream& out, int depth)
{
    dumpList(list, out, depth);
}

std::string FormatUnixTime(const TlvElement& element)
{
    // Only the first 4 bytes are used; 4 zero bytes give 1970-01-01T00:00:00.
    if (element.len_value() < 4)
        return {};
    const std::uint32_t seconds = static_cast<std::uint32_t>(littleEndian(element.value(), 0, 4));
    // Each conversion also writes a log line, including those made during a dump.
    LogLine(LogTimestamp(), "UNIXTIME=", seconds);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The reentrant form fills the local tm instead of a shared static one.
    if (gmtime_r(&t, &tm) == nullptr)
        return {};
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text, n);
}

std::string TlvText(const TlvElement& element)
{
    // Tests the stored type without a dictionary lookup. An element fresh from ReadTlv has type 0
    // and gives empty text until TlvTypeOf has set its type.
    if (element.type != TlvTypeString || element.empty())
        return {};
    std::span<const std::uint8_t> value = element.value();
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Without a zero byte the whole value is used; a leading zero gives empty text. The dump
        // does not cut here and recodes the full value.
        if (value[i] == 0) {
            value = value.first(i);
            break;
        }
    }
    return cp866Text(value);
}

} // namespace lumo::trexch
