/*
 * Turns fiscal TLV bytes into trees and back, and recodes text between UTF-8 and CP866. parseTlv
 * splits a list and calls itself on the values of container tags, keeping the raw bytes beside the
 * children. Node accessors decode those raw bytes on demand, so a node holds no converted copy. In
 * the other direction the value builders produce bare value bytes, which appendTlv puts behind a
 * tag and length.
 */
#include "tests/emulators/fr/FrTlv.h"

#include <algorithm>
#include <array>

namespace tv::fremu {

namespace {

// Upper half of CP866, as code points.
constexpr std::array<uint16_t, 128> kCp866High = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Container tags: fiscal document types, the register's message block, and
// the fiscal attributes that group others (position, user attribute,
// correction basis, agent and supplier data).
constexpr std::array<uint16_t, 17> kContainerTags = {
    1, 2, 3, 4, 5, 6, 7, 11, 21, 31, 41, 903, 1059, 1084, 1174, 1223, 1224,
};

// Stops at the three-byte form because the code points in kCp866High all fit in 16 bits. For
// example 0x0410 becomes 0xD0 0x90.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence; nullopt (and one byte consumed) when invalid.
std::optional<uint32_t> nextCodePoint(std::string_view s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i++]);
    if (b0 < 0x80) return b0;
    // Number of continuation bytes announced by the lead byte: 0xD0 gives 1, 0xE2 gives 2. A stray
    // continuation byte such as 0x90 matches no pattern and gives -1.
    int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) > s.size()) return std::nullopt;
    // The shifted mask keeps just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2
    // or 3 continuation bytes. For 0xD0 0x90 this leaves 0x10, and the loop makes (0x10 << 6) |
    // 0x10 = 0x0410.
    uint32_t cp = b0 & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto b = static_cast<uint8_t>(s[i]);
        // The offending byte is not consumed, so the next call decodes it as the start of a new
        // sequence.
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

}  // namespace

bool isContainerTag(uint16_t tag) {
    return std::find(kContainerTags.begin(), kContainerTags.end(), tag) != kContainerTags.end();
}

Bytes utf8ToCp866(std::string_view utf8) {
    Bytes out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto cp = nextCodePoint(utf8, i);
        if (!cp) { out.push_back('?'); continue; }
        if (*cp < 0x80) { out.push_back(static_cast<uint8_t>(*cp)); continue; }
        // The table index plus 0x80 is the CP866 byte: 0x0410 sits at index 0 and gives 0x80,
        // 0x0451 at index 113 and gives 0xF1.
        const auto it = std::find(kCp866High.begin(), kCp866High.end(), static_cast<uint16_t>(*cp));
        // The search used the code point cut to 16 bits, so 0x10410 would match the entry for
        // 0x0410. The range check turns such characters into '?' instead.
        out.push_back(it == kCp866High.end() || *cp > 0xFFFF
                          ? static_cast<uint8_t>('?')
                          : static_cast<uint8_t>(0x80 + (it - kCp866High.begin())));
    }
    return out;
}

std::string cp866ToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) appendUtf8(out, b < 0x80 ? b : kCp866High[b - 0x80]);
    return out;
}

const TlvNode* TlvNode::find(uint16_t childTag) const { return findTag(children, childTag); }

std::vector<const TlvNode*> TlvNode::findAll(uint16_t childTag) const { return findAllTags(children, childTag); }

uint64_t TlvNode::number() const { return getVln(value); }

uint8_t TlvNode::places() const { return value.empty() ? 0 : value[0]; }

uint64_t TlvNode::fvlnNumber() const {
    // The bytes 02 D2 04 mean 2 decimal places and the number 0x04D2 = 1234, that is 12.34. The
    // empty check is needed because subspan(1) of an empty span is undefined.
    return value.empty() ? 0 : getVln(std::span(value).subspan(1));
}

std::string TlvNode::text() const { return cp866ToUtf8(value); }

// Empty input gives an empty tree, not nullopt. At the top level one bad element discards the
// whole list, including the elements already split.
std::optional<TlvTree> parseTlv(std::span<const uint8_t> bytes) {
    TlvTree tree;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // One to three leftover bytes cannot hold a tag and a length, so they fail the list.
        if (bytes.size() - pos < 4) return std::nullopt;
        TlvNode node;
        node.tag = getU16(&bytes[pos]);
        const size_t len = getU16(&bytes[pos + 2]);
        pos += 4;
        // Comparing with what remains keeps the copy below inside the input; a length of 0 passes
        // and gives an empty value.
        if (len > bytes.size() - pos) return std::nullopt;
        node.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                          bytes.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
        // Recursion ends because a nested value is at least 4 bytes shorter than its list. For 03
        // 00 05 00 F2 03 01 00 07 the outer tag is 3 with 5 value bytes, which split into one
        // child with tag 1010 and value 07.
        if (isContainerTag(node.tag)) {
            // A container that does not split keeps its raw value only; the
            // test then sees no children rather than a half tree.
            if (auto inner = parseTlv(node.value)) node.children = std::move(*inner);
        }
        tree.push_back(std::move(node));
    }
    return tree;
}

// The pointer refers into the given tree, so it is valid only while that tree lives and its list
// is not changed.
const TlvNode* findTag(const TlvTree& tree, uint16_t tag) {
    for (const auto& n : tree)
        if (n.tag == tag) return &n;
    return nullptr;
}

std::vector<const TlvNode*> findAllTags(const TlvTree& tree, uint16_t tag) {
    std::vector<const TlvNode*> out;
    for (const auto& n : tree)
        if (n.tag == tag) out.push_back(&n);
    return out;
}

void appendTlv(Bytes& out, uint16_t tag, std::span<const uint8_t> value) {
    putU16(out, tag);
    // The length field has 16 bits, so the value must not exceed 65535 bytes for the two to agree.
    putU16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes encodeTlv(uint16_t tag, std::span<const uint8_t> value) {
    Bytes out;
    appendTlv(out, tag, value);
    return out;
}

Bytes vlnValue(uint64_t v) {
    Bytes out;
    // The body runs before the test so that 0 still yields one byte. 300 (0x012C) yields 2C 01.
    do {
        out.push_back(static_cast<uint8_t>(v));
        v >>= 8;
    } while (v != 0);
    return out;
}

Bytes u32Value(uint32_t v) {
    Bytes out;
    putU32(out, v);
    return out;
}

Bytes u16Value(uint16_t v) {
    Bytes out;
    putU16(out, v);
    return out;
}

Bytes textValue(std::string_view utf8) { return utf8ToCp866(utf8); }

}  // namespace tv::fremu
