/*
 * Pins down what the JSON reader accepts, what it refuses and what value it leaves behind. Number,
 * trailing-byte and bad-input cases are tables fed to parameterized tests, while encoding, nesting
 * and size have tests of their own. Many checks read a text and write it back compactly, so they
 * also rely on the writer. A refused text must leave the value null, and the tests that ask for
 * the error also check its message. The large inputs are built in loops to put load on depth
 * limits and on the reader's storage of pending items.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <boost/json.hpp>

#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace {

using json::Kind;

// The text goes in as a whole document, so a bare number at top level must be readable.
struct NumberCase {
    std::string text;
    Kind kind;
    std::string written;  // compact form after reading
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter; without
// it a failing case would be shown as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.text;
}

class JsonReaderNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonReaderNumbers, KeepsTheLiteralKind)
{
    const NumberCase& c = GetParam();
    json::Value v;
    ASSERT_TRUE(json::read(c.text, v)) << c.text;
    // The kind is checked apart from the text because the written form cannot tell Int from UInt.
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(json::writeCompact(v), c.written) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonReaderNumbers,
    ::testing::Values(
        NumberCase{"0", Kind::Int, "0"},
        NumberCase{"-0", Kind::Int, "0"},
        NumberCase{"50009", Kind::Int, "50009"},
        NumberCase{"9223372036854775807", Kind::Int, "9223372036854775807"},
        NumberCase{"-9223372036854775808", Kind::Int, "-9223372036854775808"},
        NumberCase{"9223372036854775808", Kind::UInt, "9223372036854775808"},
        NumberCase{"18446744073709551615", Kind::UInt, "18446744073709551615"},
        // Integers beyond both ranges can only be held as reals.
        NumberCase{"18446744073709551616", Kind::Real, "1.8446744073709552e+19"},
        NumberCase{"-9223372036854775809", Kind::Real, "-9.223372036854776e+18"},
        NumberCase{"1.0", Kind::Real, "1.0"},
        NumberCase{"1e2", Kind::Real, "100.0"},
        NumberCase{"1E-2", Kind::Real, "0.01"},
        NumberCase{"-0.0", Kind::Real, "-0.0"},
        NumberCase{"1e100", Kind::Real, "1e+100"},
        NumberCase{"0.1", Kind::Real, "0.1"},
        // Correct rounding: Boost.JSON 1.81 alone reads these one or more
        // units in the last place off.
        NumberCase{"2.2250738585072011e-308", Kind::Real, "2.225073858507201e-308"},
        NumberCase{"8.2469588189546311528e162", Kind::Real, "8.246958818954632e+162"},
        NumberCase{"0.557166222011418010e-54", Kind::Real, "5.57166222011418e-55"},
        NumberCase{"4.6472927700900931384e-291", Kind::Real, "4.647292770090093e-291"},
        NumberCase{"9007199254740993", Kind::Int, "9007199254740993"},
        NumberCase{"9007199254740993.0", Kind::Real, "9007199254740992.0"}));

TEST(JsonReader, IntegerKindsAndAccessors)
{
    json::Value v;
    ASSERT_TRUE(json::read(R"([-5, 18446744073709551615, 2.5])", v));
    const json::Array& a = v.getArray();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a[0].isInt() && a[0].isInteger() && a[0].is(Kind::Int));
    EXPECT_EQ(a[0].getInt64(), -5);
    // An integer converts to a real on request; the opposite direction does not work, as the 2.5
    // below shows.
    EXPECT_EQ(a[0].getReal(), -5.0);
    // A UInt answers to both integer kinds, so code that asks for Kind::Int also gets values above
    // INT64_MAX and must be ready for the wrap in getInt64.
    EXPECT_TRUE(a[1].isUInt() && a[1].isInteger() && a[1].is(Kind::Int) && a[1].is(Kind::UInt));
    EXPECT_EQ(a[1].getUInt64(), UINT64_MAX);
    EXPECT_EQ(a[1].getInt64(), -1);  // wraps as a C cast does
    EXPECT_TRUE(a[2].isReal() && !a[2].isInteger());
    // A real is not truncated to 2: asking it for an integer gives the same 0 as asking a value of
    // a wrong kind.
    EXPECT_EQ(a[2].getInt64(), 0);
    EXPECT_EQ(a[2].getReal(), 2.5);
}

TEST(JsonReader, HugeExponentIsNotFinite)
{
    // Python reads 1e400 as infinity; a real without a JSON form is written
    // as null so that the output stays JSON.
    json::Value v;
    // Reading succeeds and the infinity stays in the value; the number is lost only when it is
    // written.
    ASSERT_TRUE(json::read("1e400", v));
    ASSERT_TRUE(v.isReal());
    EXPECT_TRUE(std::isinf(v.getReal()));
    EXPECT_EQ(json::writeCompact(v), "null");
}

struct TrailingCase {
    std::string text;
    bool ok;
};

void PrintTo(const TrailingCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class JsonReaderTrailing : public ::testing::TestWithParam<TrailingCase> {};

// Bytes after the value may be NULs and whitespace in mixed order. A NUL before or inside the
// value is an error, and so is other text after it, even behind a NUL.
TEST_P(JsonReaderTrailing, IgnoresNulsAfterTheValueOnly)
{
    const TrailingCase& c = GetParam();
    json::Value v;
    std::string error;
    EXPECT_EQ(json::read(c.text, v, error), c.ok) << testing::PrintToString(c.text);
    if (c.ok)
        EXPECT_EQ(json::writeCompact(v), R"({"a":1})");
    else {
        // In the cases with trailing text a complete object has already been parsed when the error
        // turns up, and it still must not reach the caller.
        EXPECT_TRUE(v.isNull());
        EXPECT_FALSE(error.empty());
    }
}

using namespace std::string_literals;
// The s suffix keeps the embedded NULs. From a plain literal the string would end at the first
// one, and the NUL cases would test nothing.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonReaderTrailing,
    ::testing::Values(TrailingCase{"{\"a\":1}"s, true},
                      TrailingCase{"{\"a\":1}\0"s, true},
                      TrailingCase{"{\"a\":1}\0\0\0\0"s, true},
                      TrailingCase{"{\"a\":1}\r\n\0"s, true},
                      TrailingCase{"{\"a\":1}\0 \0"s, true},
                      TrailingCase{"\n {\"a\":1}"s, true},
                      TrailingCase{"{\"a\":\0 1}"s, false},
                      TrailingCase{"\0{\"a\":1}"s, false},
                      TrailingCase{"{\"a\":1}\0x"s, false},
                      TrailingCase{"{\"a\":1} {}"s, false}));

class JsonReaderInvalid : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonReaderInvalid, RefusesAndLeavesNull)
{
    // The value starts out filled, so a null afterwards proves that a failed read clears it and
    // does not just leave it alone.
    json::Value v = json::Value("previous");
    std::string error;
    EXPECT_FALSE(json::read(GetParam(), v, error)) << GetParam();
    EXPECT_TRUE(v.isNull());
    EXPECT_NE(error.find("offset"), std::string::npos) << error;
}

// Empty, blank and NUL-only texts hold no value and are refused too. The rest are forms that
// lenient parsers take: trailing commas, single quotes, comments, leading zeros, a raw control
// character in a string.
INSTANTIATE_TEST_SUITE_P(Json, JsonReaderInvalid,
                         ::testing::Values("", "\0"s, "   ", "{", "[1,]", "{\"a\":1,}", "{'a':1}",
                                           "nul", "01", "1.", ".5", "+1", "[1 2]", "\"abc",
                                           "\"a\x01\"", "{\"a\" 1}", "// c\n1", "NaN",
                                           "Infinity", "\"\\x\""));

TEST(JsonReader, AcceptsInvalidUtf8AsBytes)
{
    // Mixes an overlong form (c0 af), a valid Cyrillic letter (d0 96), a surrogate in raw bytes
    // (ed a0 80) and a stray continuation byte (80). The dashes also end each hex escape.
    const std::string text = "{\"\xff\xfe\":\"\xc0\xaf-\xd0\x96-\xed\xa0\x80-\x80\"}";
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(text, v, error)) << error;
    ASSERT_EQ(v.getObject().size(), 1u);
    EXPECT_EQ(v.getObject()[0].first, "\xff\xfe");
    EXPECT_EQ(v.getObject()[0].second.getString(), "\xc0\xaf-\xd0\x96-\xed\xa0\x80-\x80");
    // The writers pass the bytes through unchanged.
    EXPECT_EQ(json::writeCompact(v), text);
}

TEST(JsonReader, Cp1251TextIsKeptAsBytes)
{
    // "Касса" in CP1251, as a register would send it.
    const std::string text = "[\"\xca\xe0\xf1\xf1\xe0\"]";
    json::Value v;
    ASSERT_TRUE(json::read(text, v));
    EXPECT_EQ(v.getArray()[0].getString(), "\xca\xe0\xf1\xf1\xe0");
}

// The pair d83d de00 joins into U+1F600, which is F0 9F 98 80 in UTF-8. The escaped zero becomes a
// real NUL byte inside the string, so the expected text has it appended as a character.
TEST(JsonReader, EscapesBecomeUtf8)
{
    json::Value v;
    ASSERT_TRUE(json::read(R"(["\u0416\ud83d\ude00\/\u0000"])", v));
    EXPECT_EQ(v.getArray()[0].getString(), "Ж\xF0\x9F\x98\x80/"s + '\0');
}

// An escaped half of a surrogate pair names no character and has no UTF-8
// form; unlike raw bytes, which pass through, it is refused (Python would
// keep it in a str that cannot be encoded again).
TEST(JsonReader, LoneSurrogateEscapesAreRefused)
{
    // The three texts are a high half at the end of the string, a low half with no high one before
    // it, and a high half followed by an escape that is not a low half.
    json::Value v;
    for (const char* text : {R"("\ud800")", R"("\udc00x")", R"("\ud800\u0041")"})
        EXPECT_FALSE(json::read(text, v)) << text;
}

// Builds balanced empty arrays: nested(3) is [[[]]], with the innermost one counted as a level.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, NestingUpToTheLimit)
{
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(nested(json::kMaxDepth), v, error)) << error;
    // The writer must cope with the deepest tree that the reader lets through.
    EXPECT_EQ(json::writeCompact(v), nested(json::kMaxDepth));
}

TEST(JsonReader, RefusesNestingBeyondTheLimit)
{
    json::Value v;
    EXPECT_FALSE(json::read(nested(json::kMaxDepth + 1), v));
    // A hostile document of a million brackets is refused without running
    // out of stack.
    EXPECT_FALSE(json::read(std::string(1000000, '['), v));
    // Unlike the text before it, this one is balanced, so depth is the only ground for refusing
    // it.
    EXPECT_FALSE(json::read(nested(1000000), v));
    std::string objects;
    // Objects nest through their member values, one level per repeat, so this goes the same way
    // down without a single array.
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(json::read(objects, v));
}

TEST(JsonReader, LongStringsAndManyMembers)
{
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += "Ж\\n";
    json::Value v;
    ASSERT_TRUE(json::read("{\"s\":\"" + big + "\"}", v));
    // Each repeat is a two-byte letter plus an escape that shrinks to one byte, so 3 bytes remain
    // of the 4 in the text.
    EXPECT_EQ(v.findFirst("s")->getString().size(), 200000u * 3);

    // All 50000 members share one name. None may be dropped or merged, so the first still holds 0
    // and the last 49999.
    std::string many = "{";
    for (int i = 0; i < 50000; ++i)
        many += (i ? ",\"k\":" : "\"k\":") + std::to_string(i);
    many += "}";
    ASSERT_TRUE(json::read(many, v));
    ASSERT_EQ(v.getObject().size(), 50000u);
    EXPECT_EQ(v.findFirst("k")->getInt64(), 0);
    EXPECT_EQ(v.findLast("k")->getInt64(), 49999);
}

// The reader keeps pending items in chunks and builds each container when
// it ends: containers that start in the middle of a chunk and end many
// chunks later, beside others before and after them, read as Boost.JSON
// reads them.
TEST(JsonReader, ContainersSpanningManyPendingChunksReadAsBoostReadsThem)
{
    std::string text = R"({"command":"x","before":[1,"two",{"three":3}],"zeros":[)";
    for (int i = 0; i < 300000; ++i)
        text += i ? ",0" : "0";
    text += R"(],"members":{)";
    for (int i = 0; i < 70000; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    text += R"(},"nested":[)";
    for (int i = 0; i < 1000; ++i)
        text += (i ? ",[" : "[") + std::to_string(i) + R"(,{"a":[[],{}]},"s"])";
    text += R"(],"after":null})";

    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(text, v, error)) << error;
    // The two serializers can be compared byte for byte because the text has no reals, no spaces
    // and no repeated name within an object.
    EXPECT_EQ(json::writeCompact(v), boost::json::serialize(boost::json::parse(text)));
    EXPECT_EQ(v.findFirst("zeros")->getArray().size(), 300000u);
    EXPECT_EQ(v.findFirst("members")->getObject().size(), 70000u);
}

} // namespace
