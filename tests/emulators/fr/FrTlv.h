// Fiscal TLV data as the register sees it: elements of u16 tag, u16 length and
// value, with container tags (documents, positions, agent and supplier blocks,
// correction basis, user attribute) holding nested elements. The emulator
// decodes every TLV list it receives into a tree so tests can assert on the
// structure the driver built, not on byte offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/emulators/fr/FrWire.h"

namespace tv::fremu {

struct TlvNode {
    uint16_t tag = 0;
    Bytes value;                    // the raw value (for containers: children in wire form)
    std::vector<TlvNode> children;  // filled for container tags that parsed cleanly

    // First direct child with this tag, or nullptr.
    const TlvNode* find(uint16_t childTag) const;
    // Every direct child with this tag, in order.
    std::vector<const TlvNode*> findAll(uint16_t childTag) const;
    // The value as a little-endian number of up to 8 bytes (VLN, u16, u32...).
    uint64_t number() const;
    // FVLN: first byte decimal places, the rest the number.
    uint8_t places() const;
    uint64_t fvlnNumber() const;
    // The value as CP866 text recoded to UTF-8.
    std::string text() const;
};

using TlvTree = std::vector<TlvNode>;

// Tags whose value is a nested list of elements.
bool isContainerTag(uint16_t tag);

// Splits bytes into elements; containers are split recursively. Returns
// nullopt when an element claims more bytes than remain.
std::optional<TlvTree> parseTlv(std::span<const uint8_t> bytes);

// First element with this tag in a list, or nullptr.
const TlvNode* findTag(const TlvTree& tree, uint16_t tag);
std::vector<const TlvNode*> findAllTags(const TlvTree& tree, uint16_t tag);

// Wire form of one element / of a list.
void appendTlv(Bytes& out, uint16_t tag, std::span<const uint8_t> value);
Bytes encodeTlv(uint16_t tag, std::span<const uint8_t> value);

// Builders of values in the forms the register uses.
Bytes vlnValue(uint64_t v);           // significant low-order bytes, at least one
Bytes u32Value(uint32_t v);           // always 4 bytes
Bytes u16Value(uint16_t v);           // always 2 bytes
Bytes textValue(std::string_view utf8);  // CP866

// CP866, the register's code page. Characters it lacks become '?'.
Bytes utf8ToCp866(std::string_view utf8);
std::string cp866ToUtf8(std::span<const uint8_t> bytes);

}  // namespace tv::fremu
