// The text conversions against Python's codecs and glibc's iconv, and the
// money rounding table.

#include "addin/common/ConvertUTF.h"
#include "addin/common/Conversions.h"
#include "tests/addin-host/AddInHost.h"
#include "tests/addin/MoneyTable.h"
#include "tests/common/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tv::addin {
namespace {

// Takes ints because values above 0x7F, such as 0xD0, would be a narrowing error in a braced list
// of char where char is signed.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Writes the low byte first, so U+0427 becomes 27 04. This matches the 'utf-16-le' codec on the
// Python side whatever the byte order of the machine.
std::string u16Bytes(const std::u16string& units)
{
    std::string out;
    for (char16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Inverse of u16Bytes. The casts to unsigned char stop a byte such as 0xD8 from being
// sign-extended and spilling ones into the upper half. An odd last byte is dropped.
std::u16string u16FromBytes(const std::string& b)
{
    std::u16string out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
    return out;
}

// Builds each value from its highest byte down: 00 F6 01 00 is read as 00, 01, F6, 00 and gives
// 0x1F600. One wchar_t per code point requires the 32-bit wchar_t of Linux.
std::wstring wideFromUtf32Bytes(const std::string& b)
{
    std::wstring out;
    for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]);
        out += static_cast<wchar_t>(v);
    }
    return out;
}

// Python's strict decoders report where the first ill-formed sequence
// starts; the reference routines in strict mode stop right there, so the
// expected text is the decoded prefix.
constexpr const char* kPrefixOracle = R"(
import sys
def prefix(data, codec):
    try:
        return data.decode(codec)
    except UnicodeDecodeError as e:
        return data[:e.start].decode(codec)
)";

TEST(AddInConversions, SpecimenTexts)
{
    EXPECT_EQ(ToUtf8<char16_t>(u"Чек"), bytes({0xD0, 0xA7, 0xD0, 0xB5, 0xD0, 0xBA}));
    EXPECT_EQ(FromUtf8<char16_t>(bytes({0xD0, 0xA7, 0xD0, 0xB5, 0xD0, 0xBA})), u"Чек");
    // A lone surrogate ends the text: "B" after it is lost, and the caller gets the prefix without
    // an error.
    EXPECT_EQ(ToUtf8<char16_t>(std::u16string{0x41, 0xD800, 0x42}), "A");
    // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
    EXPECT_EQ(ToUtf8<char16_t>(std::u16string{0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(ToUtf8<char16_t>(u""), "");
    EXPECT_EQ(FromUtf8<char16_t>(""), u"");
    EXPECT_EQ(ToUtf8<wchar_t>(L""), "");
    EXPECT_EQ(FromUtf8<wchar_t>(""), L"");
}

struct CutCase {
    const char* name;
    std::string utf8;
    std::u16string expected;
};

TEST(AddInConversions, Utf8CutBeforeIllFormedSequence)
{
    // Each faulty row begins with a good 0x41, so the expected "A" tells a cut from a result that
    // is empty altogether. The overlong rows sit right at the limit: E0 9F BF would decode to
    // U+07FF, which fits in two bytes, and F0 8F BF BF to U+FFFF, which fits in three. ED 9F BF is
    // U+D7FF, the last value before the surrogates.
    const CutCase cases[] = {
        {"C0 never leads", bytes({0x41, 0xC0, 0x80, 0x42}), u"A"},
        {"truncated at the end", bytes({0x41, 0xE2, 0x82}), u"A"},
        {"encoded surrogate", bytes({0x41, 0xED, 0xA0, 0x80, 0x42}), u"A"},
        {"continuation as lead", bytes({0x41, 0x80}), u"A"},
        {"C1 never leads", bytes({0x41, 0xC1, 0xBF}), u"A"},
        {"F5 never leads", bytes({0x41, 0xF5, 0x80, 0x80, 0x80}), u"A"},
        {"overlong E0", bytes({0x41, 0xE0, 0x9F, 0xBF}), u"A"},
        {"overlong F0", bytes({0x41, 0xF0, 0x8F, 0xBF, 0xBF}), u"A"},
        {"above U+10FFFF", bytes({0x41, 0xF4, 0x90, 0x80, 0x80}), u"A"},
        {"bad continuation", bytes({0x41, 0xD0, 0x41}), u"A"},
        {"four bytes", bytes({0x41, 0xF0, 0x9F, 0x98, 0x80}), std::u16string{0x41, 0xD83D, 0xDE00}},
        {"largest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), std::u16string{0xDBFF, 0xDFFF}},
        {"ED 9F is fine", bytes({0xED, 0x9F, 0xBF}), std::u16string{0xD7FF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromUtf8<char16_t>(c.utf8), c.expected) << c.name;
        // The 32-bit form stops at the same place.
        std::wstring wide;
        // Derives the 32-bit expectation from the 16-bit one, so the table holds a single answer
        // per row. For DBFF DFFF this gives 0x10000 + 0xFFC00 + 0x3FF = 0x10FFFF.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const char16_t u = c.expected[i];
            if (u >= 0xD800 && u <= 0xDBFF) {
                wide += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (c.expected[i + 1] - 0xDC00));
                // The low surrogate is already part of the value above and must not be added
                // again.
                ++i;
            } else {
                wide += static_cast<wchar_t>(u);
            }
        }
        EXPECT_EQ(FromUtf8<wchar_t>(c.utf8), wide) << c.name;
    }
}

TEST(AddInConversions, Utf16SurrogateCuts)
{
    struct Case {
        std::u16string units;
        std::string expected;
    };
    // In the fourth row a valid pair follows the stray high surrogate. It is still not reached,
    // since the conversion stops at the first fault and does not look for a place to resume.
    const Case cases[] = {
        {{0x41, 0xD800, 0x42}, "A"},         // high surrogate with no low one
        {{0x41, 0xDC00, 0x42}, "A"},         // low surrogate on its own
        {{0x41, 0xD800}, "A"},               // high surrogate as the last unit
        {{0x41, 0xD800, 0xD800, 0xDC00}, "A"},
        {{0x41, 0xDBFF, 0xDFFF}, bytes({0x41, 0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8<char16_t>(c.units), c.expected);
}

TEST(AddInConversions, Utf32OutOfRangeBecomesReplacementAndGoesOn)
{
    // A value above 0x10FFFF is written as U+FFFD (EF BF BD) and "B" still follows, whereas a
    // surrogate value in the next check cuts the text as in the 16-bit form.
    EXPECT_EQ(ToUtf8<wchar_t>(std::wstring{L'A', static_cast<wchar_t>(0x110000), L'B'}),
              bytes({0x41, 0xEF, 0xBF, 0xBD, 0x42}));
    EXPECT_EQ(ToUtf8<wchar_t>(std::wstring{L'A', static_cast<wchar_t>(0xD800), L'B'}), "A");
    EXPECT_EQ(ToUtf8<wchar_t>(std::wstring{L'Ч', static_cast<wchar_t>(0x1F600)}),
              bytes({0xD0, 0xA7, 0xF0, 0x9F, 0x98, 0x80}));
}

// One run of a reference routine over `in` with room for `room` units: its
// result, the units it read and the units it wrote.
struct Outcome {
    ConversionResult result;
    // Both counts are in units of their own encoding, not in characters: an emoji is one unit in
    // UTF-32, two in UTF-16 and four in UTF-8.
    std::size_t read;
    std::size_t written;
    bool operator==(const Outcome&) const = default;
};

// From and To are the source and target unit types. From has to be named or deduced from the
// input, To from the output string, so one helper serves all four routines.
template <class From, class To, class Routine>
Outcome runRoutine(Routine routine, const std::basic_string<From>& in, std::size_t room, ConversionFlags flags,
                   std::basic_string<To>& out)
{
    // The spare unit keeps the buffer non-empty even for a room of 0. The routine is told that the
    // target ends at room, so the spare is not offered to it.
    std::vector<To> buffer(room + 1, 0);
    const From* source = in.data();
    To* target = buffer.data();
    // Source and target are passed by address because the routine moves them forward; the counts
    // below are the distances they travelled.
    const ConversionResult result = routine(&source, in.data() + in.size(), &target, buffer.data() + room, flags);
    // Taken over whatever the result is, so that tests can look at the part written before a stop.
    out.assign(buffer.data(), target);
    return {result, static_cast<std::size_t>(source - in.data()), static_cast<std::size_t>(target - buffer.data())};
}

// Where a routine stops, both cursors stand before what stopped it; the
// lenient mode lets lone surrogates through. The 16- and 32-bit routines
// share their code, so each keeps its own answers here.
TEST(AddInConversions, RoutineResultsAndCursors)
{
    using U8 = std::basic_string<UTF8>;
    using U16 = std::basic_string<UTF16>;
    using U32 = std::basic_string<UTF32>;
    U8 o8;
    U16 o16;
    U32 o32;

    // The surrogate is encoded as if it were an ordinary character, in three bytes, so 1 + 3 + 1 =
    // 5 bytes are written for 3 units read.
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xD800, 0x42}, 16, lenientConversion, o8),
              (Outcome{conversionOK, 3, 5}));
    EXPECT_EQ(o8, (U8{0x41, 0xED, 0xA0, 0x80, 0x42}));
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xDC00}, 16, lenientConversion, o8),
              (Outcome{conversionOK, 2, 4}));
    // A high surrogate at the very end is reported as exhausted input and not as illegal, even in
    // lenient mode, because its partner could still follow.
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xD800}, 16, lenientConversion, o8),
              (Outcome{sourceExhausted, 1, 1}));
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xD800, 0x42}, 16, strictConversion, o8),
              (Outcome{sourceIllegal, 1, 1}));
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xDC00}, 16, strictConversion, o8),
              (Outcome{sourceIllegal, 1, 1}));
    // "A" takes one byte and the pair four, so a room of 4 is one short. Neither half of the pair
    // is consumed and none of its bytes are kept; with 5 the same input passes.
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xD83D, 0xDE00}, 4, strictConversion, o8),
              (Outcome{targetExhausted, 1, 1}));
    EXPECT_EQ(runRoutine(ConvertUTF16toUTF8, U16{0x41, 0xD83D, 0xDE00}, 5, strictConversion, o8),
              (Outcome{conversionOK, 3, 5}));

    EXPECT_EQ(runRoutine(ConvertUTF32toUTF8, U32{0x41, 0xD800, 0x42}, 16, lenientConversion, o8),
              (Outcome{conversionOK, 3, 5}));
    EXPECT_EQ(o8, (U8{0x41, 0xED, 0xA0, 0x80, 0x42}));
    EXPECT_EQ(runRoutine(ConvertUTF32toUTF8, U32{0x41, 0xDFFF}, 16, strictConversion, o8),
              (Outcome{sourceIllegal, 1, 1}));
    // Here sourceIllegal does not mean a stop: all 3 units are read and 5 bytes are written, with
    // U+FFFD in the middle. Callers cannot take the code alone as a sign that the output was cut.
    EXPECT_EQ(runRoutine(ConvertUTF32toUTF8, U32{0x41, 0x110000, 0x42}, 16, strictConversion, o8),
              (Outcome{sourceIllegal, 3, 5}));
    EXPECT_EQ(o8, (U8{0x41, 0xEF, 0xBF, 0xBD, 0x42}));
    // The replacement needs three bytes and two are left after "A". The lack of room then takes
    // precedence over the illegal value in the reported result.
    EXPECT_EQ(runRoutine(ConvertUTF32toUTF8, U32{0x41, 0x110000}, 3, strictConversion, o8),
              (Outcome{targetExhausted, 1, 1}));
    EXPECT_EQ(runRoutine(ConvertUTF32toUTF8, U32{0x41, 0x1F600}, 4, strictConversion, o8),
              (Outcome{targetExhausted, 1, 1}));

    const U8 emoji{0x41, 0xF0, 0x9F, 0x98, 0x80};
    // One unit is left after "A" but the emoji needs two. The routine must not leave half a pair
    // behind, so it steps back to before the four-byte sequence.
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF16, emoji, 2, strictConversion, o16), (Outcome{targetExhausted, 1, 1}));
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF16, emoji, 3, strictConversion, o16), (Outcome{conversionOK, 5, 3}));
    EXPECT_EQ(o16, (U16{0x41, 0xD83D, 0xDE00}));
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF16, U8{0x41, 0x42}, 1, strictConversion, o16),
              (Outcome{targetExhausted, 1, 1}));
    // Lenient mode does not relax the reading of UTF-8. E2 announces three bytes and two are
    // present, hence exhausted; C0 can begin nothing, hence illegal.
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF16, U8{0x41, 0xE2, 0x82}, 8, lenientConversion, o16),
              (Outcome{sourceExhausted, 1, 1}));
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF16, U8{0x41, 0xC0, 0x80}, 8, lenientConversion, o16),
              (Outcome{sourceIllegal, 1, 1}));

    // The same emoji fits a room of 2 here, where UTF-16 needed 3, because it is a single 32-bit
    // unit.
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF32, emoji, 2, strictConversion, o32), (Outcome{conversionOK, 5, 2}));
    EXPECT_EQ(o32, (U32{0x41, 0x1F600}));
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF32, emoji, 1, strictConversion, o32), (Outcome{targetExhausted, 1, 1}));
    // The lenient encoders above produce ED A0 80 for a lone surrogate, but the decoders refuse it
    // in either mode, so such output cannot be read back.
    EXPECT_EQ(runRoutine(ConvertUTF8toUTF32, U8{0x41, 0xED, 0xA0, 0x80}, 8, lenientConversion, o32),
              (Outcome{sourceIllegal, 1, 1}));
}

// Random byte strings biased towards multi-byte sequences, decoded by the
// component and by Python.
TEST(AddInConversions, RandomUtf8AgainstPython)
{
    // A fixed seed makes each run produce the same inputs, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // Values on both sides of the decoder's limits: ASCII, the edges of the continuation ranges,
    // and lead bytes that are valid, restricted or forbidden. Uniform random bytes would rarely
    // form a long sequence.
    const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xD0,
                                         0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> inputs;
    for (int i = 0; i < 400; ++i) {
        std::string s;
        // Lengths run from 0 to 8, so the empty string is among the inputs and two four-byte
        // sequences can fit.
        const int length = static_cast<int>(rng() % 9);
        for (int k = 0; k < length; ++k)
            s += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : interesting[rng() % sizeof interesting]);
        inputs.push_back(s);
    }
    std::string script = kPrefixOracle;
    // Python prints one line per input, with the UTF-16 and UTF-32 forms in hex and a blank
    // between them. An empty prefix leaves just the blank.
    script += "for d in " + cftest::pyBytesList(inputs) + ":\n";
    script += "    p = prefix(d, 'utf-8')\n";
    script += "    print(p.encode('utf-16-le').hex() + ' ' + p.encode('utf-32-le').hex())\n";
    const auto lines = cftest::runPython(script);
    // The lines are matched to the inputs by index, so a script that broke off early has to fail
    // here before the loop reads past the end.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto blank = lines[i].find(' ');
        const std::string u16 = cftest::fromHex(lines[i].substr(0, blank));
        const std::string u32 = cftest::fromHex(lines[i].substr(blank + 1));
        EXPECT_EQ(FromUtf8<char16_t>(inputs[i]), u16FromBytes(u16)) << cftest::toHex(inputs[i]);
        EXPECT_EQ(FromUtf8<wchar_t>(inputs[i]), wideFromUtf32Bytes(u32)) << cftest::toHex(inputs[i]);
    }
}

// Random 16-bit unit strings with stray and paired surrogates, encoded by
// the component and by Python.
TEST(AddInConversions, RandomUtf16AgainstPython)
{
    std::mt19937 rng(7);
    // Covers the points where the UTF-8 length changes, such as 0x7F/0x80 and 0x7FF/0x800, and the
    // first and last surrogate of each half with their neighbours.
    const char16_t interesting[] = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0x427, 0xD7FF, 0xD800,
                                    0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    std::vector<std::string> inputs;
    std::vector<std::u16string> units;
    for (int i = 0; i < 400; ++i) {
        std::u16string s;
        const int length = static_cast<int>(rng() % 7);
        for (int k = 0; k < length; ++k)
            s += rng() % 4 == 0 ? static_cast<char16_t>(1 + rng() % 0xFFFF) : interesting[rng() % std::size(interesting)];
        // Units and bytes are stored in step: the component gets the units, Python the bytes of
        // the same string.
        units.push_back(s);
        inputs.push_back(u16Bytes(s));
    }
    std::string script = kPrefixOracle;
    script += "for d in " + cftest::pyBytesList(inputs) + ":\n";
    // The codec names its byte order, so a leading 0xFEFF is kept as a character and not taken for
    // a byte order mark. The prefix holds no lone surrogates, so encoding it to UTF-8 cannot
    // raise.
    script += "    print(prefix(d, 'utf-16-le').encode('utf-8').hex())\n";
    const auto lines = cftest::runPython(script);
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(cftest::toHex(ToUtf8<char16_t>(units[i])), lines[i]) << cftest::toHex(inputs[i]);
}

// Well-formed texts make the round trip and agree with iconv.
TEST(AddInConversions, WellFormedTextsAgreeWithIconv)
{
    // Together the texts need one, two, three and four bytes per character: ASCII, Cyrillic, the
    // euro sign and the emoji.
    const std::u16string texts[] = {u"Травон: ККТ с передачей данных в ОФД (54-ФЗ)", u"€ 12,50 — ок", u"😀 x",
                                    u"<?xml version=\"1.0\"?>"};
    for (const auto& text : texts) {
        const std::string utf8 = ToUtf8<char16_t>(text);
        EXPECT_EQ(utf8, host::utf8Of(text));
        EXPECT_EQ(FromUtf8<char16_t>(utf8), text);
        EXPECT_EQ(host::utf16Of(utf8), text);
    }
}

TEST(AddInConversions, HostStringCopies)
{
    EXPECT_EQ(getLenShortWcharStr(nullptr), 0u);
    EXPECT_EQ(getLenShortWcharStr(u"abc"), 3u);

    // A null destination asks the function to allocate. The caller then owns the array and frees
    // it with delete[], even for an empty text, which still gets its terminator.
    char16_t* copy = nullptr;
    EXPECT_EQ(convFromShortWchar(&copy, u""), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 0);
    delete[] copy;

    // Has to be null again: a destination that is not null is written into, as the fixed buffer
    // further down shows, and this one has just been freed.
    copy = nullptr;
    EXPECT_EQ(convFromShortWchar(&copy, u"abc"), 3u);
    EXPECT_EQ(std::u16string(copy), u"abc");
    delete[] copy;

    // A 32-bit destination widens each unit; surrogates stay apart.
    wchar_t* wide = nullptr;
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(convFromShortWchar(&wide, pair), 2u);
    EXPECT_EQ(wide[0], static_cast<wchar_t>(0xD83D));
    EXPECT_EQ(wide[1], static_cast<wchar_t>(0xDE00));
    EXPECT_EQ(wide[2], 0);
    delete[] wide;

    // A short count copies count - 1 units and terminates.
    char16_t buffer[3] = {9, 9, 9};
    char16_t* into = buffer;
    // The count includes the terminator: with 3, "ab" and a zero fill the buffer and the result is
    // 2. With 1 there is room for the zero alone.
    EXPECT_EQ(convFromShortWchar(&into, u"abcdef", 3), 2u);
    EXPECT_EQ(std::u16string(buffer, 3), std::u16string(u"ab\0", 3));
    EXPECT_EQ(convFromShortWchar(&into, u"abc", 1), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(convFromShortWchar(&into, nullptr, 3), 0u);

    // Back to host units: the low 16 bits of each wide unit.
    HostChar* host = nullptr;
    const wchar_t src[] = {L'Ч', static_cast<wchar_t>(0x1F600), 0};
    EXPECT_EQ(convToShortWchar(&host, src), 2u);
    EXPECT_EQ(host[0], u'Ч');
    // 0x1F600 loses its upper bits and becomes 0xF600, not a surrogate pair, so the length stays
    // at one unit per wide character.
    EXPECT_EQ(host[1], 0xF600);
    EXPECT_EQ(host[2], 0);
    delete[] host;

    // A null host string is treated as empty text, which spares callers a check of their own.
    EXPECT_EQ(hostToWide<char16_t>(nullptr), u"");
    EXPECT_EQ(hostToUtf8<char16_t>(u"Чек"), ToUtf8<char16_t>(u"Чек"));
}

TEST(AddInConversions, Double2int64Table)
{
    for (const auto& c : test::kMoneyCases) {
        const auto got = double2int64(c.value, c.decimals);
        // Asserted because the next line dereferences the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(got.has_value()) << c.value;
        EXPECT_EQ(*got, c.expected) << c.value << " with " << c.decimals << " decimals";
    }
}

TEST(AddInConversions, Double2int64RefusesWhatHasNoInt64Form)
{
    // With two decimals 9.3e15 would become 9.3e17, which an int64 could hold, yet it is refused.
    // The accepted range is thus about ten times narrower than the result type alone would
    // require, and the boundary lies between 9.2e15 and 9.3e15.
    const double refused[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e16, -1e16, 9.3e15, 1e300};
    for (double v : refused)
        EXPECT_FALSE(double2int64(v, 2).has_value()) << v;
    // Just inside the range still converts.
    EXPECT_EQ(double2int64(9.2e15, 2), std::optional<std::int64_t>(920000000000000000));
    EXPECT_EQ(double2int64(-9.2e15, 2), std::optional<std::int64_t>(-920000000000000000));
}

} // namespace
} // namespace tv::addin
