// The emulator's TLV decoder/encoder and its CP866 table (checked against iconv).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/emulators/fr/FrTlv.h"

namespace tv::fremu {
namespace {

// Joins the parts in the order given, so nested lists can be built from separately encoded items.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FremuTlv, NestedPositionIsDecodedIntoATree) {
    // Tags 1059 and 1223 are containers here: their values are themselves encoded lists, giving
    // three levels once 1059 goes into the outer list.
    const Bytes position = concat({encodeTlv(1030, textValue("Хлеб")), encodeTlv(1079, vlnValue(4500)),
                                   encodeTlv(1023, Bytes{0x03, 0xDC, 0x05}),
                                   encodeTlv(1223, encodeTlv(1073, textValue("+79990000000")))});
    const Bytes list = concat({encodeTlv(1059, position), encodeTlv(1054, Bytes{1}), encodeTlv(1031, vlnValue(4500))});
    auto tree = parseTlv(list);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->size(), 3u);
    const TlvNode& pos = (*tree)[0];
    EXPECT_EQ(pos.tag, 1059);
    ASSERT_EQ(pos.children.size(), 4u);
    EXPECT_EQ(pos.find(1030)->text(), "Хлеб");
    EXPECT_EQ(pos.find(1079)->number(), 4500u);
    EXPECT_EQ(pos.find(1023)->places(), 3);
    // In 03 DC 05 the first byte is the number of decimal places and the rest is little-endian:
    // 0x05DC is 1500, which with 3 places means 1.500.
    EXPECT_EQ(pos.find(1023)->fvlnNumber(), 1500u);
    ASSERT_NE(pos.find(1223), nullptr);
    EXPECT_EQ(pos.find(1223)->find(1073)->text(), "+79990000000");
    EXPECT_EQ(findTag(*tree, 1031)->number(), 4500u);
    EXPECT_EQ(findTag(*tree, 9999), nullptr);
}

TEST(FremuTlv, RejectsItemsThatRunPastTheEnd) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    };
    // An item is a two-byte tag and a two-byte length, both little-endian, then the value. "length
    // past end" declares 0x0A, ten bytes, but only eight follow; a zero length is complete with
    // its header alone.
    const Case cases[] = {
        {"empty list", {}, true},
        {"tag only", {0x10, 0x04}, false},
        {"header without value", {0x10, 0x04, 0x00, 0x00}, true},
        {"length past end", {0x10, 0x04, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"trailing partial header", concat({encodeTlv(1054, Bytes{1}), Bytes{0x01}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTlv(c.bytes).has_value(), c.ok) << c.name;
}

TEST(FremuTlv, ContainerWithBrokenInsideKeepsItsRawValueOnly) {
    // The inner item, tag 0x0406 (1030), declares nine bytes and has one. The outer item is well
    // formed, so parsing still succeeds.
    const Bytes broken = {0x06, 0x04, 0x09, 0x00, 0x01};
    auto tree = parseTlv(encodeTlv(1059, broken));
    ASSERT_TRUE(tree);
    EXPECT_TRUE((*tree)[0].children.empty());
    EXPECT_EQ((*tree)[0].value, broken);
}

TEST(FremuTlv, ValueBuilders) {
    EXPECT_EQ(vlnValue(0), Bytes{0x00});
    // The variable-length form drops high zero bytes, though zero itself still takes one byte;
    // u32Value below keeps all four.
    EXPECT_EQ(vlnValue(0x1234), (Bytes{0x34, 0x12}));
    EXPECT_EQ(vlnValue(150000), (Bytes{0xF0, 0x49, 0x02}));
    EXPECT_EQ(u32Value(7), (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(encodeTlv(1054, Bytes{1}), (Bytes{0x1E, 0x04, 0x01, 0x00, 0x01}));
}

// The text goes into a single-quoted shell argument, so it must not contain a single quote. The -v
// stops od from folding repeated lines into an asterisk.
std::string iconvToCp866Hex(const std::string& utf8) {
    const std::string cmd = "printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t CP866 | od -An -tx1 -v";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    std::string hex;
    // od puts spaces between bytes and wraps its lines; removing both leaves the format lowerHex
    // produces.
    for (char c : out)
        if (c != ' ' && c != '\n') hex += c;
    return hex;
}

std::string lowerHex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02x", x);
        s += buf;
    }
    return s;
}

TEST(FremuTlv, Cp866AgreesWithIconv) {
    const std::string texts[] = {
        "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
        "абвгдежзийклмнопрстуфхцчшщъыьэюя",
        "Ёё №5 ° ·√ ¤ ─│┌┐└┘ ░▒▓█",
        "Plain ASCII 0123 #Q5",
    };
    for (const auto& t : texts) {
        const Bytes cp = utf8ToCp866(t);
        EXPECT_EQ(lowerHex(cp), iconvToCp866Hex(t)) << t;
        EXPECT_EQ(cp866ToUtf8(cp), t);
    }
}

TEST(FremuTlv, CharactersOutsideCp866BecomeQuestionMarks) {
    // The euro sign is three bytes in UTF-8 but yields one question mark, so replacement goes by
    // character, not by byte.
    EXPECT_EQ(utf8ToCp866("a€b"), (Bytes{'a', '?', 'b'}));
    EXPECT_EQ(utf8ToCp866("\xFF"), Bytes{'?'});
}

}  // namespace
}  // namespace tv::fremu
