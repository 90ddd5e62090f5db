// Fiscal TLV elements and lists of FR-family registers.
//
// A register takes and returns fiscal data as elements of a 16-bit tag, a
// 16-bit length and the value (both numbers little-endian, no padding). The
// command sets build one TlvList per document; the frame engine writes it into
// command 0x53 and reads the single element of an answer with ReadTlv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::trexch {

// A value never holds more bytes than this; longer input is cut.
inline constexpr std::size_t TlvMaxValue = 328;
// Tag and length in front of every value.
inline constexpr std::size_t TlvHeaderSize = 4;

// Value type codes of the dictionary (TlvElement::type).
enum TlvTypeCode : std::uint8_t {
    TlvTypeBinary = 0,   // raw bytes
    TlvTypeString = 1,   // CP866 text, not terminated
    TlvTypeByte = 2,     // one unsigned byte
    TlvTypeUint16 = 3,   // little-endian uint16
    TlvTypeUint32 = 4,   // little-endian uint32
    TlvTypeUnixTime = 5, // little-endian uint32, seconds since 1970
    TlvTypeUint64 = 6,   // little-endian uint64
    TlvTypeStlv = 7,     // nested elements in wire form
    TlvTypeVln = 8,      // unsigned number, only its significant low bytes
    TlvTypeFvln = 9,     // decimal places byte, then the number as VLN
};

class TlvList;

// One element. The value is owned and never longer than TlvMaxValue, so a
// copy can never carry more than the register accepts in one element.
class TlvElement {
public:
    std::uint8_t type = TlvTypeBinary; // 0 when unknown or not looked up yet
    std::uint16_t tag_value = 0;

    TlvElement() = default;
    // Copies at most TlvMaxValue bytes of the value.
    TlvElement(std::uint16_t tag, std::uint8_t type, std::span<const std::uint8_t> value);

    std::uint16_t len_value() const { return static_cast<std::uint16_t>(value_.size()); }
    std::span<const std::uint8_t> value() const { return value_; }
    const std::uint8_t* data() const { return value_.empty() ? nullptr : value_.data(); }
    bool empty() const { return value_.empty(); }

    // Replaces the value; cut at TlvMaxValue bytes.
    void assign(std::span<const std::uint8_t> value);

    // Size in wire form: header plus value.
    std::size_t wireSize() const { return TlvHeaderSize + value_.size(); }
    // Appends the wire form (tag, length, value).
    void appendWire(std::vector<std::uint8_t>& out) const;

    // Builders. Each makes one element; the type records which builder made
    // it (the register only sees tag, length and value).

    // Type 1: the UTF-8 text recoded to CP866, at most TlvMaxValue characters.
    // A text that is empty or not valid UTF-8 gives an element without value.
    static TlvElement String(std::uint16_t tag, std::string_view utf8);
    // Type 7: the children in wire form, in order, while they fit into
    // TlvMaxValue bytes; the first child that does not fit and all after it
    // are left out.
    static TlvElement Stlv(std::uint16_t tag, const TlvList& children);
    // Type 2: one byte, also for 0.
    static TlvElement Byte(std::uint16_t tag, std::uint8_t value);
    // Type 4: VLN of 1 to 4 bytes, or with places FVLN of 2 to 5 bytes.
    static TlvElement U32(std::uint16_t tag, std::uint32_t value, std::uint8_t places = 0,
                          bool withPlaces = false);
    // Type 6: VLN of 1 to 8 bytes, or with places FVLN of 2 to 9 bytes.
    static TlvElement U64(std::uint16_t tag, std::uint64_t value, std::uint8_t places = 0,
                          bool withPlaces = false);
    // Type 0: the first min(count, TlvMaxValue) bytes.
    static TlvElement Bytes(std::uint16_t tag, const std::uint8_t* bytes, std::size_t count);

private:
    std::vector<std::uint8_t> value_;
};

// An ordered list of elements; list order is wire order.
class TlvList {
public:
    using Container = std::vector<TlvElement>;
    using const_iterator = Container::const_iterator;
    using iterator = Container::iterator;

    TlvList& add(TlvElement element);

    // One builder plus append each; they return the list for chaining.
    TlvList& addString(std::uint16_t tag, std::string_view utf8);
    TlvList& addStlv(std::uint16_t tag, const TlvList& children);
    TlvList& addByte(std::uint16_t tag, std::uint8_t value);
    TlvList& addU32(std::uint16_t tag, std::uint32_t value, std::uint8_t places = 0,
                    bool withPlaces = false);
    TlvList& addU64(std::uint16_t tag, std::uint64_t value, std::uint8_t places = 0,
                    bool withPlaces = false);
    TlvList& addBytes(std::uint16_t tag, const std::uint8_t* bytes, std::size_t count);

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const TlvElement& front() const { return items_.front(); }
    const TlvElement& back() const { return items_.back(); }

    // First element with the tag, or nullptr.
    const TlvElement* find(std::uint16_t tag) const;

    // Total size of all elements in wire form.
    std::size_t wireSize() const;
    // Appends every element in wire form.
    void appendWire(std::vector<std::uint8_t>& out) const;
    // Writes every element in wire form into out; returns the bytes written,
    // or 0 (nothing written) when out is smaller than wireSize().
    std::size_t writeWire(std::span<std::uint8_t> out) const;

private:
    Container items_;
};

// Reads one element at `at`, `remaining` being the bytes from `at` to the end
// of the input. The tag read is raised by tagOffset and passed through
// IsKnownTlvTag (an unknown tag becomes 0). `consumed` grows by what was read,
// also on failure. The element's type is 0 and its value is cut at
// TlvMaxValue bytes (consumed still counts the whole value).
// Throws std::out_of_range("_indata is not TLV struct") on malformed input.
TlvElement ReadTlv(const std::uint8_t* at, std::uint32_t remaining, std::uint32_t& consumed,
                   std::uint16_t tagOffset);
// The same without exceptions: false on malformed input.
bool TryReadTlv(const std::uint8_t* at, std::uint32_t remaining, std::uint32_t& consumed,
                std::uint16_t tagOffset, TlvElement& out) noexcept;

// The tag when it is a known tag of the dictionary, else 0.
std::uint32_t IsKnownTlvTag(std::uint32_t tag);
// Looks the element's type up in the dictionary and checks that the value is
// long enough for it (too short: lengthOk false, type 0). Stores the type in
// the element and returns it. Tag 0: known false, type 0.
std::uint8_t TlvTypeOf(TlvElement& element, bool& known, bool& lengthOk);
// Display name of a tag (UTF-8), "Неизвестный тег" when it has none.
std::string_view TlvTagName(std::uint16_t tag);

// One entry of the driver's tag dictionary.
struct TlvTagInfo {
    std::uint16_t tag;
    std::uint8_t type;
    bool known;            // accepted from the register by IsKnownTlvTag
    std::string_view name; // UTF-8 display name
};
// The whole dictionary, sorted by tag.
std::span<const TlvTagInfo> TlvDictionary();

// Writes the list as indented text for the log, `depth` tabs in front of each
// line; nested lists go one tab deeper.
void DumpTlv(const TlvList& list, std::ostream& out, int depth);

// A value of at least 4 bytes as a UTC time "%Y-%m-%dT%H:%M:%S"; empty text
// for a shorter value.
std::string FormatUnixTime(const TlvElement& element);
// A string element's value up to the first zero byte, recoded from CP866 to
// UTF-8; empty text for any other element.
std::string TlvText(const TlvElement& element);

} // namespace lumo::trexch
