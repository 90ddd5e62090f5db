/*
 * Checks the conversions between UTF-8 and the Cyrillic code pages CP1251 and CP866, mostly
 * against Python's codecs. Two families with different rules are covered. The older functions
 * drop, pass through or simplify what they cannot map, and each has its own edge cases;
 * utf8ToCodePage and codePageToUtf8 put one '?' for each character or byte without a counterpart.
 * Results are compared as hex in most tests, so a failure shows the exact bytes.
 */
#include "common/Encoding.h"

#include "tests/common/PythonOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

namespace {

using cftest::fromHex;
using cftest::runPython;
using cftest::toHex;

std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

// The CP1251 bytes above 0x7F that carry a character here.
std::set<int> mappedCp1251()
{
    // The list is narrower than the real code page: bytes such as 0x80, which Python decodes, are
    // expected to vanish in cp1251ToUtf8.
    std::set<int> s{0x93, 0x94, 0xA8, 0xAB, 0xB8, 0xB9, 0xBB};
    for (int b = 0xC0; b <= 0xFF; ++b)
        s.insert(b);
    return s;
}

std::set<int> mappedCp866()
{
    // These three are the two forms of yo and the numero sign. The box-drawing bytes 0xB0 to 0xDF
    // are left out, as cp866ToUtf8 gives nothing for them.
    std::set<int> s{0xF0, 0xF1, 0xFC};
    for (int b = 0x80; b <= 0xAF; ++b)
        s.insert(b);
    for (int b = 0xE0; b <= 0xEF; ++b)
        s.insert(b);
    return s;
}

// UTF-8 of every byte 0..255 through Python's codec (empty when the codec
// has no character for it).
std::vector<std::string> pythonDecodeAllBytes(const char* codec)
{
    // The script prints a line even when the codec fails, so that line b still belongs to byte b
    // and the callers can index the result directly.
    const auto lines = runPython(std::string("for b in range(256):\n"
                                             "    try: print(bytes([b]).decode('") +
                                 codec + "').encode('utf-8').hex())\n    except Exception: print('')\n");
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(fromHex(l));
    return out;
}

// Passes the length explicitly and returns the number of bytes written without the terminator, or
// 0xFFFFFFFF when the terminator finds no room. An empty src sends length 0, which cp866ToUtf8
// takes as "read up to the terminator"; the result is the same.
unsigned cp866(const std::string& src, char* dst, unsigned size)
{
    const unsigned len = static_cast<unsigned>(src.size());
    return cp866ToUtf8(src.c_str(), dst, size, &len);
}

std::string utf8ToCp866Text(const std::string& src, unsigned maxChars)
{
    // One byte more than maxChars leaves room for the terminator. The 0x55 filling makes a missing
    // terminator visible, because the letters U would then appear in the result.
    std::string buf(maxChars + 1, '\x55');
    utf8ToCp866(src.c_str(), buf.data(), maxChars);
    return buf.substr(0, buf.find('\0'));
}

TEST(CfEncoding, Cp1251ToUtf8MatchesPythonForEveryMappedByte)
{
    const auto python = pythonDecodeAllBytes("cp1251");
    ASSERT_EQ(python.size(), 256u);
    const auto mapped = mappedCp1251();
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        // The whole ASCII range is expected here, DEL included, whereas the CP866 test stops at
        // 0x7E.
        const bool has = b < 0x80 || mapped.count(b);
        EXPECT_EQ(toHex(cp1251ToUtf8(byte(b))), has ? toHex(python[b]) : "");
    }
}

TEST(CfEncoding, Utf8ToCp1251InvertsPythonForLettersAndSigns)
{
    const auto python = pythonDecodeAllBytes("cp1251");
    // The curly quotes 0x93 and 0x94 are missing on purpose: utf8ToCp1251 turns them into the
    // plain ASCII quote, so they do not come back as the same byte.
    std::set<int> inverse{0xA8, 0xAB, 0xB8, 0xB9, 0xBB};
    for (int b = 0xC0; b <= 0xFF; ++b)
        inverse.insert(b);
    for (int b = 1; b < 0x80; ++b)
        inverse.insert(b);
    for (int b : inverse) {
        SCOPED_TRACE(b);
        EXPECT_EQ(toHex(utf8ToCp1251(python[b])), toHex(byte(b)));
    }
}

TEST(CfEncoding, Cp866ToUtf8MatchesPythonForEveryMappedByte)
{
    const auto python = pythonDecodeAllBytes("cp866");
    const auto mapped = mappedCp866();
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        // A single source byte yields at most three UTF-8 bytes, as for the numero sign, so eight
        // leave ample room for the terminator.
        char out[8];
        const unsigned n = cp866(byte(b), out, sizeof out);
        const bool has = b <= 0x7E || mapped.count(b);
        ASSERT_NE(n, 0xFFFFFFFFu);
        EXPECT_EQ(toHex(std::string(out, n)), has ? toHex(python[b]) : "");
    }
}

TEST(CfEncoding, Utf8ToCp866InvertsPythonForMappedBytes)
{
    const auto python = pythonDecodeAllBytes("cp866");
    auto mapped = mappedCp866();
    for (int b = 1; b <= 0x7E; ++b)
        mapped.insert(b);
    for (int b : mapped) {
        SCOPED_TRACE(b);
        EXPECT_EQ(toHex(utf8ToCp866Text(python[b], 4)), toHex(byte(b)));
    }
}

TEST(CfEncoding, WholeRussianTextsRoundTripThroughPython)
{
    const std::string text = "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖИК №5";
    const auto lines = runPython("t = bytes.fromhex('" + toHex(text) +
                                 "').decode('utf-8')\n"
                                 "print(t.encode('cp1251').hex())\nprint(t.encode('cp866').hex())\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(toHex(utf8ToCp1251(text)), lines[0]);
    EXPECT_EQ(cp1251ToUtf8(fromHex(lines[0])), text);
    EXPECT_EQ(toHex(utf8ToCp866Text(text, 200)), lines[1]);
    // The string grows during the call, since each Cyrillic letter takes one byte in CP866 and two
    // in UTF-8.
    std::string inPlace = fromHex(lines[1]);
    cp866ToUtf8InPlace(inPlace);
    EXPECT_EQ(inPlace, text);
}

struct BytesCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(CfEncoding, Cp1251ToUtf8EdgeCases)
{
    // The last literal is split after \x98 because b is a hex digit and would otherwise be read as
    // part of the escape.
    const BytesCase cases[] = {
        {"letters", "\xC0\xE1\xE2", "\xD0\x90\xD0\xB1\xD0\xB2"},
        {"DEL kept", "\x7F", "\x7F"},
        {"unmapped dropped", "\x80", ""},
        {"unmapped in text", "a\x98" "b", "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(cp1251ToUtf8(c.in)), toHex(c.out)) << c.name;
}

TEST(CfEncoding, Utf8ToCp1251EdgeCases)
{
    // The sixteen Kazakh letters go one way only: they are encoded to bytes such as 0xAA, but
    // cp1251ToUtf8 drops those bytes. Other letters led by D2 disappear as a whole, while the euro
    // sign loses just its first byte and leaves 82 AC behind.
    const BytesCase cases[] = {
        {"guillemets, yo, numero", "«ёлка №1»", "\xAB\xB8\xEB\xEA\xE0\x20\xB9\x31\xBB"},
        {"curly quotes", "\xE2\x80\x9Cx\xE2\x80\x9D", "\"x\""},
        {"euro sign loses E2", "\xE2\x82\xAC", "\x82\xAC"},
        {"lone D0 at the end", "a\xD0", std::string("a\x30")},
        {"Kazakh letters", "ҒғҚқҢңҮүҰұҺһӘәӨө",
         "\xAA\xBA\x8D\x9D\xBD\xBE\xAF\xBF\xA1\xA2\x8E\x9E\xA3\xBC\xA5\xB4"},
        {"other D2 letter dropped", "\xD2\x90x", "x"},
        {"E2 at the end", "\xE2", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(utf8ToCp1251(c.in)), toHex(c.out)) << c.name;
}

// The edge-case table above relies on letters typed into the source. Building them from code
// points in Python proves that no look-alike letter or wrong file encoding has slipped in.
TEST(CfEncoding, KazakhTableSourcesAreTheUnicodeLetters)
{
    const auto lines = runPython(
        "print(''.join(chr(c) for c in [0x492,0x493,0x49A,0x49B,0x4A2,0x4A3,0x4AE,0x4AF,"
        "0x4B0,0x4B1,0x4BA,0x4BB,0x4D8,0x4D9,0x4E8,0x4E9]).encode('utf-8').hex())\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(toHex("ҒғҚқҢңҮүҰұҺһӘәӨө"), lines[0]);
}

TEST(CfEncoding, Cp866ToUtf8SizeLimits)
{
    const std::string src = "\xA0\xA1\xA2";  // абв
    char out[8];
    std::memset(out, 0x55, sizeof out);
    // Two letters need four bytes and the terminator a fifth, so the third letter is left out and
    // the call still succeeds.
    EXPECT_EQ(cp866(src, out, 5), 4u);
    EXPECT_EQ(toHex(std::string(out, 5)), "d0b0d0b100");

    std::memset(out, 0x55, sizeof out);
    // Here the two letters fill all four bytes and the terminator has no place: the call reports
    // failure, the letters stay written, and the 0x55 at index 4 proves that nothing went past the
    // limit.
    EXPECT_EQ(cp866(src, out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(toHex(std::string(out, 5)), "d0b0d0b155");

    // A short character still fits after a long one was skipped.
    std::memset(out, 0x55, sizeof out);
    // The first letter takes two bytes, the three-byte numero sign cannot fit beside it, and z
    // with the terminator fills the rest: 2 + 1 = 3 bytes reported.
    EXPECT_EQ(cp866("\xA0\xFCz", out, 4), 3u);
    EXPECT_EQ(toHex(std::string(out, 4)), "d0b07a00");

    EXPECT_EQ(cp866("", out, 0), 0xFFFFFFFFu);
}

TEST(CfEncoding, Cp866ToUtf8ZeroLengthMeansUpToTheTerminator)
{
    char out[16];
    const unsigned zero = 0;
    // The count is 2 bytes for the letter, 1 for z and 3 for the numero sign. A null length
    // pointer, tried below, acts like a length of zero.
    EXPECT_EQ(cp866ToUtf8("\x80z\xFC", out, sizeof out, &zero), 6u);
    EXPECT_EQ(toHex(out), toHex("Аz№"));
    EXPECT_EQ(cp866ToUtf8("ab", out, sizeof out, nullptr), 2u);
}

TEST(CfEncoding, Cp866ToUtf8InPlaceHandlesEmbeddedLengthAndEmpty)
{
    std::string s = "\x8F\xE0\xA8\xA2\xA5\xE2";
    cp866ToUtf8InPlace(s);
    EXPECT_EQ(s, "Привет");
    std::string empty;
    cp866ToUtf8InPlace(empty);
    EXPECT_EQ(empty, "");
}

TEST(CfEncoding, Utf8ToCp866EdgeCases)
{
    // Guillemets become < and >, and curly quotes the ASCII quote. An incomplete sequence is
    // copied byte by byte, unlike in utf8ToCp1251. The limit counts output characters, not UTF-8
    // bytes, so 2 keeps the sign and one letter.
    EXPECT_EQ(toHex(utf8ToCp866Text("«да»", 10)), "3ca4a03e");
    EXPECT_EQ(toHex(utf8ToCp866Text("«да»", 2)), "3ca4");
    EXPECT_EQ(toHex(utf8ToCp866Text("\xE2\x80\x9Cx\xE2\x80\x9D", 10)), "227822");
    EXPECT_EQ(toHex(utf8ToCp866Text("a\xD0", 10)), "61d0");
    EXPECT_EQ(toHex(utf8ToCp866Text("\xE2\x82", 10)), "e282");
    EXPECT_EQ(toHex(utf8ToCp866Text("", 10)), "");
}

TEST(CfEncoding, Utf8ToCp866WritesExactlyMaxPlusOneBytes)
{
    // Exact-size heap buffers let the address sanitizer catch an overrun.
    for (unsigned max : {0u, 1u, 3u}) {
        auto buf = std::make_unique<char[]>(max + 1);
        // The text has five letters, more than any limit tried, so each call must cut it at max
        // and still add the terminator; with max 0 only the terminator is written.
        EXPECT_EQ(utf8ToCp866("абвгд", buf.get(), max), 0);
        EXPECT_EQ(std::strlen(buf.get()), max);
    }
}

TEST(CfEncoding, Utf8LengthCounts)
{
    // A lead byte without its full sequence, or the lead F8, makes the whole result 0, whatever
    // came before it. A stray continuation byte counts as one character instead.
    struct Case {
        std::string text;
        unsigned length;
    } cases[] = {
        {"абв", 3}, {"", 0}, {"abc\xD0", 0}, {"\x80", 1}, {"a\x80" "b", 3}, {"€x", 2},
        {"\xF0\x9F\x98\x80", 1}, {"\xC3" "a", 0}, {"\xF8\x80\x80\x80", 0}, {"№1", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8Length(c.text.c_str()), c.length) << toHex(c.text);
}

TEST(CfEncoding, Cp1251ToLower)
{
    // Yo moves by 0x10 and the other Cyrillic capitals by 0x20. 0xAA stays as it is, although
    // utf8ToCp1251 uses that byte for a Kazakh capital.
    const std::pair<int, int> cases[] = {
        {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'1', '1'}, {0xA8, 0xB8}, {0xC0, 0xE0},
        {0xDF, 0xFF}, {0xE0, 0xE0}, {0xB8, 0xB8}, {0xAA, 0xAA},
    };
    // The cast to unsigned char matters where char is signed: 0xFF would otherwise compare as -1.
    for (auto [in, out] : cases)
        EXPECT_EQ(static_cast<unsigned char>(cp1251ToLower(static_cast<char>(in))), out) << in;
}

}  // namespace

namespace {

// Every character of both code pages, and characters neither has, against
// Python's codecs with errors="replace": one byte per character either way.
TEST(CfEncoding, CodePageRuleMatchesPythonReplace)
{
    // The texts mix characters found in just one of the pages with one, the pizza sign, found in
    // neither. Guillemets and curly double quotes are absent because CP866 gives them a plain form
    // here, where Python would write '?'.
    const std::vector<std::string> texts = {
        "Иванов — старший", "Tom’s", "Цена 5 €", "ёлка и Ёж", "Пицца 🍕 большая",
        "√2 ≈ 1,41 ░▒▓ №7 ¤", "‰ † ‡ ™ ђ ў Ґ", "plain ASCII ~",
    };
    for (const char* page : {"cp866", "cp1251"}) {
        const CodePage cp = std::string(page) == "cp866" ? CodePage::Cp866 : CodePage::Cp1251;
        std::string script = "import sys\n";
        for (const std::string& t : texts)
            script += "print(bytes.fromhex('" + toHex(t) + "').decode('utf-8').encode('" + page +
                      "', 'replace').hex())\n";
        script += "print(bytes(range(128, 256)).decode('" + std::string(page) +
                  "', 'replace').encode('utf-8').hex())\n";
        const auto lines = runPython(script);
        ASSERT_EQ(lines.size(), texts.size() + 1);
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string(page) + ": " + texts[i]);
            EXPECT_EQ(toHex(utf8ToCodePage(texts[i], cp)), lines[i]);
        }
        std::string upper;
        for (int b = 128; b < 256; ++b)
            upper += static_cast<char>(b);
        // Python writes U+FFFD for an undefined byte; the register's rule '?'.
        std::string expected = fromHex(lines.back());
        for (size_t at; (at = expected.find("\xEF\xBF\xBD")) != std::string::npos;)
            expected.replace(at, 3, "?");
        EXPECT_EQ(codePageToUtf8(upper, cp), expected) << page;
        // An undefined byte has become '?' on the way out, which encodes to one byte again, so 128
        // bytes in must give 128 bytes back.
        EXPECT_EQ(utf8ToCodePage(codePageToUtf8(upper, cp), cp).size(), 128u);
    }
}

TEST(CfEncoding, CodePageRuleCountsCharacters)
{
    // The third argument limits the number of characters taken, so four euro signs of three bytes
    // each give three question marks.
    EXPECT_EQ(utf8ToCodePage("€€€€", CodePage::Cp866, 3), "???");
    EXPECT_EQ(utf8ToCodePage("ёЁж", CodePage::Cp1251, 2), "\xB8\xA8");
    // Guillemets and curly double quotes take their plain form in CP866.
    EXPECT_EQ(utf8ToCodePage("«да» “нет”", CodePage::Cp866), "<\xA4\xA0> \"\xAD\xA5\xE2\"");
    // Each byte of an ill-formed sequence is one '?'.
    EXPECT_EQ(utf8ToCodePage("a\xD0\xE2\x82z", CodePage::Cp866), "a???z");
}

}  // namespace
