/*
 * Builds fiscal elements from typed values, gathers them in lists and converts them to and from
 * the wire form. Every builder ends in assign, which caps the value, so a length fits its 16-bit
 * field. The list's add calls wrap the element builders, and a nested list is flattened to bytes
 * as soon as it is added. In the other direction TryReadTlv parses one element and advances the
 * caller's counter, and ReadTlv turns its failure into an exception.
 */
#include "devices/fr/Tlv.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/Encoding.h"

namespace lumo::trexch {

namespace {

// Wire layout of an element header: tag then length, both little-endian.
constexpr std::size_t kTagOffset = 0;
constexpr std::size_t kLengthOffset = 2;

// Joins the bytes by shifting, so host byte order and alignment do not matter: 11 04 gives 0x0411,
// which is 1041.
std::uint16_t readLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void writeLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The little-endian bytes of value without its trailing zero bytes; at least
// one byte (VLN). With places, the places byte goes in front (FVLN).
std::vector<std::uint8_t> variableLength(std::uint64_t value, std::size_t width,
                                         std::uint8_t places, bool withPlaces)
{
    std::vector<std::uint8_t> out;
    if (withPlaces)
        out.push_back(places);
    // Starting at 1 keeps one byte for zero. The scan finds the highest non-zero byte, so zeros
    // below it stay: 300 gives 2C 01, 65536 gives 00 00 01. With 2 places, 150 gives 02 96.
    std::size_t significant = 1;
    for (std::size_t i = 0; i < width; ++i)
        if ((value >> (8 * i)) & 0xFF)
            significant = i + 1;
    for (std::size_t i = 0; i < significant; ++i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
    return out;
}

} // namespace

TlvElement::TlvElement(std::uint16_t tag, std::uint8_t type_, std::span<const std::uint8_t> value)
    : type(type_), tag_value(tag)
{
    assign(value);
}

void TlvElement::assign(std::span<const std::uint8_t> value)
{
    // The input must not view this element's own bytes, because vector::assign does not accept a
    // range into itself.
    const std::size_t n = std::min(value.size(), TlvMaxValue);
    value_.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n));
}

void TlvElement::appendWire(std::vector<std::uint8_t>& out) const
{
    std::uint8_t header[TlvHeaderSize];
    writeLe16(header + kTagOffset, tag_value);
    writeLe16(header + kLengthOffset, len_value());
    out.insert(out.end(), header, header + TlvHeaderSize);
    out.insert(out.end(), value_.begin(), value_.end());
}

TlvElement TlvElement::String(std::uint16_t tag, std::string_view utf8)
{
    // Texts end at their first zero byte; one that is not UTF-8 has no value.
    const std::string text(utf8.substr(0, utf8.find('\0')));
    // The element is still built, so its tag goes out with length 0.
    if (utf8Length(text.c_str()) == 0)
        return TlvElement(tag, TlvTypeString, {});
    const std::string cp866 = utf8ToCodePage(text, CodePage::Cp866, TlvMaxValue);
    return TlvElement(tag, TlvTypeString,
                      {reinterpret_cast<const std::uint8_t*>(cp866.data()), cp866.size()});
}

TlvElement TlvElement::Stlv(std::uint16_t tag, const TlvList& children)
{
    std::vector<std::uint8_t> value;
    for (const TlvElement& child : children) {
        // Stopping before a child instead of cutting it keeps the value parseable. After 320
        // bytes, a child with a 4-byte value (8 on the wire) still fits, one with 5 does not.
        if (value.size() + child.wireSize() > TlvMaxValue)
            break;
        child.appendWire(value);
    }
    return TlvElement(tag, TlvTypeStlv, value);
}

TlvElement TlvElement::Byte(std::uint16_t tag, std::uint8_t value)
{
    return TlvElement(tag, TlvTypeByte, {&value, 1});
}

TlvElement TlvElement::U32(std::uint16_t tag, std::uint32_t value, std::uint8_t places,
                           bool withPlaces)
{
    return TlvElement(tag, TlvTypeUint32, variableLength(value, 4, places, withPlaces));
}

TlvElement TlvElement::U64(std::uint16_t tag, std::uint64_t value, std::uint8_t places,
                           bool withPlaces)
{
    return TlvElement(tag, TlvTypeUint64, variableLength(value, 8, places, withPlaces));
}

TlvElement TlvElement::Bytes(std::uint16_t tag, const std::uint8_t* bytes, std::size_t count)
{
    // A null pointer must come with count 0 to form a valid empty span.
    if (bytes == nullptr)
        count = 0;
    return TlvElement(tag, TlvTypeBinary, {bytes, count});
}

TlvList& TlvList::add(TlvElement element)
{
    items_.push_back(std::move(element));
    return *this;
}

TlvList& TlvList::addString(std::uint16_t tag, std::string_view utf8)
{
    return add(TlvElement::String(tag, utf8));
}

TlvList& TlvList::addStlv(std::uint16_t tag, const TlvList& children)
{
    return add(TlvElement::Stlv(tag, children));
}

TlvList& TlvList::addByte(std::uint16_t tag, std::uint8_t value)
{
    return add(TlvElement::Byte(tag, value));
}

TlvList& TlvList::addU32(std::uint16_t tag, std::uint32_t value, std::uint8_t places,
                         bool withPlaces)
{
    return add(TlvElement::U32(tag, value, places, withPlaces));
}

TlvList& TlvList::addU64(std::uint16_t tag, std::uint64_t value, std::uint8_t places,
                         bool withPlaces)
{
    return add(TlvElement::U64(tag, value, places, withPlaces));
}

TlvList& TlvList::addBytes(std::uint16_t tag, const std::uint8_t* bytes, std::size_t count)
{
    return add(TlvElement::Bytes(tag, bytes, count));
}

const TlvElement* TlvList::find(std::uint16_t tag) const
{
    // The result points into the list's vector, so a later add or clear can leave it dangling.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [tag](const TlvElement& e) { return e.tag_value == tag; });
    return it == items_.end() ? nullptr : &*it;
}

std::size_t TlvList::wireSize() const
{
    std::size_t total = 0;
    for (const TlvElement& e : items_)
        total += e.wireSize();
    return total;
}

void TlvList::appendWire(std::vector<std::uint8_t>& out) const
{
    out.reserve(out.size() + wireSize());
    for (const TlvElement& e : items_)
        e.appendWire(out);
}

std::size_t TlvList::writeWire(std::span<std::uint8_t> out) const
{
    const std::size_t total = wireSize();
    // The size is checked before the first write, so a short buffer stays untouched. An empty list
    // also returns 0.
    if (out.size() < total)
        return 0;
    std::uint8_t* p = out.data();
    for (const TlvElement& e : items_) {
        writeLe16(p + kTagOffset, e.tag_value);
        writeLe16(p + kLengthOffset, e.len_value());
        p += TlvHeaderSize;
        // An empty element's data() is null, which memcpy must not receive even for zero bytes.
        if (!e.empty())
            std::memcpy(p, e.data(), e.len_value());
        p += e.len_value();
    }
    return total;
}

bool TryReadTlv(const std::uint8_t* at, std::uint32_t remaining, std::uint32_t& consumed,
                std::uint16_t tagOffset, TlvElement& out) noexcept
{
    // With fewer than 2 bytes nothing counts as consumed; with 2 or 3 the tag counts and the read
    // then fails.
    if (at == nullptr || remaining < 2)
        return false;
    // Summed in 32 bits so that a raised tag cannot wrap onto a known one.
    const std::uint32_t tag = IsKnownTlvTag(std::uint32_t{readLe16(at + kTagOffset)} + tagOffset);
    consumed += 2;
    if (remaining < TlvHeaderSize)
        return false;
    const std::uint32_t length = readLe16(at + kLengthOffset);
    consumed += 2;
    TlvElement element;
    element.tag_value = static_cast<std::uint16_t>(tag);
    if (length != 0) {
        // The length comes from the input, so it is checked before the value is touched. Both
        // operands are 32-bit, so the sum cannot wrap. On failure consumed has grown by the 4
        // header bytes only.
        if (length + TlvHeaderSize > remaining)
            return false;
        // The copy allocates, and an exception leaving this noexcept function would end the
        // program.
        try {
            element.assign({at + TlvHeaderSize, length});
        } catch (...) {
            return false;
        }
        // Counts the full length even when assign cut the value, so the caller lands on the next
        // element: length 400 adds 404 in all while 328 bytes are kept.
        consumed += length;
    }
    // Reached only on success; a failed read leaves out unchanged.
    out = std::move(element);
    return true;
}

TlvElement ReadTlv(const std::uint8_t* at, std::uint32_t remaining, std::uint32_t& consumed,
                   std::uint16_t tagOffset)
{
    TlvElement element;
    if (!TryReadTlv(at, remaining, consumed, tagOffset, element))
        throw std::out_of_range("_indata is not TLV struct");
    return element;
}

} // namespace lumo::trexch
