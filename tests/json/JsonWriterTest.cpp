/*
 * Fixes the exact text that the writers produce: compact, indented and with secret values masked.
 * Tables cover the layout of reals and the escaping of strings; fixed trees cover commas,
 * indentation and empty containers. Masking exists in two forms, one working on a value and one
 * straight on a text, and the last tests hold the second to the first over fixed and generated
 * input. Where the two meet bad input, the reader's verdict is the reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace {

// The expected text is also what gets read back, so each entry checks both directions.
struct RealCase {
    double value;
    const char* written;  // Python's repr(value)
};

void PrintTo(const RealCase& c, std::ostream* os)
{
    *os << c.written;
}

class JsonWriterReals : public ::testing::TestWithParam<RealCase> {};

TEST_P(JsonWriterReals, ShortestFormInPythonLayout)
{
    const RealCase& c = GetParam();
    EXPECT_EQ(json::writeCompact(json::Value(c.value)), c.written);
    // At top level a scalar has nothing to indent, so both forms give the same text.
    EXPECT_EQ(json::writeIndented(json::Value(c.value)), c.written);
    json::Value back;
    ASSERT_TRUE(json::read(c.written, back));
    // The sign is checked apart because 0.0 == -0.0 holds, so the comparison of values alone would
    // miss a lost minus.
    EXPECT_EQ(std::signbit(back.getReal()), std::signbit(c.value));
    EXPECT_EQ(back.getReal(), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonWriterReals,
    ::testing::Values(RealCase{1.0, "1.0"}, RealCase{0.0, "0.0"}, RealCase{-0.0, "-0.0"},
                      RealCase{1e100, "1e+100"}, RealCase{1e16, "1e+16"},
                      RealCase{1e15, "1000000000000000.0"},
                      RealCase{9999999999999998.0, "9999999999999998.0"},
                      RealCase{123456789012345680.0, "1.2345678901234568e+17"},
                      RealCase{0.0001, "0.0001"}, RealCase{0.00012, "0.00012"},
                      RealCase{1e-5, "1e-05"}, RealCase{1.5e-7, "1.5e-07"},
                      RealCase{0.1, "0.1"}, RealCase{0.1 + 0.2, "0.30000000000000004"},
                      RealCase{-2.5, "-2.5"}, RealCase{123.456, "123.456"},
                      RealCase{5e-324, "5e-324"},
                      RealCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      RealCase{2.2250738585072014e-308, "2.2250738585072014e-308"},
                      RealCase{1e22, "1e+22"}, RealCase{-1e-300, "-1e-300"}));

// Python writes these as Infinity/NaN, which no JSON reader accepts (ours
// included); the writers keep their output JSON and write null.
TEST(JsonWriter, NonFiniteRealsBecomeNull)
{
    for (double d : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        json::Value arr = json::Value::array();
        // The value in the array is still a Real; the writers replace it only in the output.
        arr.push(d);
        EXPECT_EQ(json::writeCompact(arr), "[null]");
        EXPECT_EQ(json::writeIndented(arr), "[\n    null\n]");
    }
}

struct StringCase {
    std::string text;
    std::string written;
};

void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class JsonWriterStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonWriterStrings, OnlyTheEscapesJsonRequires)
{
    EXPECT_EQ(json::writeCompact(json::Value(GetParam().text)), GetParam().written);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Json, JsonWriterStrings,
    ::testing::Values(StringCase{"", "\"\""}, StringCase{"plain", "\"plain\""},
                      StringCase{"a\"b\\c/d", R"("a\"b\\c/d")"},
                      StringCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                      StringCase{"\0\x01\x1f\x7f"s, "\"\\u0000\\u0001\\u001f\x7f\""},
                      StringCase{"Привет, мир € \xF0\x9F\x98\x80 \u2028",
                                 "\"Привет, мир € \xF0\x9F\x98\x80 \u2028\""}));

TEST(JsonWriter, CompactAndIndentedLayouts)
{
    json::Value doc = json::Value::object();
    doc.push("result", 0);
    doc.push("description", "Ошибок нет");
    // This reference leads into doc, and the list is filled completely before doc gets its next
    // member.
    json::Value& list = doc.push("list", json::Value::array());
    list.push(1);
    list.push(json::Value::object()).push("x", nullptr);
    list.push(json::Value::array());
    doc.push("empty", json::Value::object());
    // The second "result" does not overwrite the first; push adds a member without looking for the
    // name.
    doc.push("result", true);

    EXPECT_EQ(json::writeCompact(doc),
              R"({"result":0,"description":"Ошибок нет","list":[1,{"x":null},[]],"empty":{},"result":true})");
    // Each level adds four spaces and the colon has a space on both sides. Empty containers stay
    // on one line, without a line break between the brackets.
    EXPECT_EQ(json::writeIndented(doc),
              "{\n"
              "    \"result\" : 0,\n"
              "    \"description\" : \"Ошибок нет\",\n"
              "    \"list\" : [\n"
              "        1,\n"
              "        {\n"
              "            \"x\" : null\n"
              "        },\n"
              "        []\n"
              "    ],\n"
              "    \"empty\" : {},\n"
              "    \"result\" : true\n"
              "}");
}

TEST(JsonWriter, ScalarsAtTopLevel)
{
    EXPECT_EQ(json::writeIndented(json::Value()), "null");
    EXPECT_EQ(json::writeIndented(json::Value::array()), "[]");
    EXPECT_EQ(json::writeIndented(json::Value::object()), "{}");
    EXPECT_EQ(json::writeCompact(json::Value(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(json::writeCompact(json::Value(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(json::writeCompact(json::Value(false)), "false");
}

// The two-argument forms leave what the string already holds, so several values can be written one
// after another; a caller who reuses a string must clear it.
TEST(JsonWriter, AppendingFormsAppend)
{
    std::string out = "prefix ";
    json::writeCompact(json::Value(1), out);
    json::writeIndented(json::Value("x"), out);
    EXPECT_EQ(out, "prefix 1\"x\"");
}

} // namespace

namespace {

TEST(JsonWriter, MaskedFormHidesSecrets)
{
    json::Value v;
    // The secrets are a string, a number and an object. Each is replaced whole by the string
    // "***", so neither the kind nor the members inside show.
    ASSERT_TRUE(json::read(
        R"({"UserPassword":"123","list":[{"PASSWD":30},{"oldPasswordHash":{"a":1}}],"pass":"p","Login":"x"})",
        v));
    EXPECT_EQ(json::writeCompactMasked(v),
              R"({"UserPassword":"***","list":[{"PASSWD":"***"},{"oldPasswordHash":"***"}],"pass":"p","Login":"x"})");
    // The plain writer is untouched by the masking.
    EXPECT_EQ(json::writeCompact(v).find("***"), std::string::npos);
    // Letter case does not matter and the word may be part of a longer name. The bare "passw" is
    // too short to count, and so is "pass" above.
    EXPECT_TRUE(json::isSecretName("AdminPassWord"));
    EXPECT_FALSE(json::isSecretName("passw"));
}

// The masked echo of a text must be exactly what the tree road writes: the
// tree's form is the oracle, over hand-picked texts and generated ones.
TEST(JsonWriter, MaskedEchoOfATextIsTheMaskedFormOfItsValue)
{
    // The texts put secrets around nested containers, with more members after them, so the echo
    // must skip a whole value and then resume with the right comma. The numbers include ones that
    // change when written, such as 1e400, which becomes null, and 1E-7.
    const std::string texts[] = {
        R"({"UserPassword":"123","list":[{"PASSWD":30},{"oldPasswordHash":{"a":[1,{"password":2}]}}],"pass":"p"})",
        R"({"password":{"a":{"b":[[],{}]}},"after":[1,2,{"c":"d"}],"x":{}})",
        R"({"a":1,"a":2,"Password":null,"password":[true,false]})",
        R"([1,-2,18446744073709551615,-9223372036854775808,99999999999999999999,1.5,1e400,0.1,1E-7,-0.0])",
        // Escapes, a byte that is not UTF-8, and the NULs a client ends with.
        "{\"s\":\"\\u00e9\\n\\t\\\"\\\\\\u0001\",\"u\":\"\xd0\xa4\xff\"}" + std::string(2, '\0'),
        R"("just a string")",
        "  [ ]  ",
        R"({"k":{"passwd":"x"},"list":[{"userPassword":"1"},"passwordless"]})",
    };
    for (const std::string& text : texts) {
        json::Value v;
        ASSERT_TRUE(json::read(text, v)) << text;
        std::string echoed;
        ASSERT_TRUE(json::writeCompactMaskedText(text, echoed)) << text;
        // Both results start from the same text: one is echoed directly, the other goes through a
        // tree.
        EXPECT_EQ(echoed, json::writeCompactMasked(v)) << text;
    }

    // The seed is fixed, so a failure comes back on the next run with the same text.
    std::mt19937 rng(20261218);
    const char* names[] = {"a", "Password", "x", "passwd", "list"};
    // A lambda has no name to call itself by, so it is held in a std::function and captured by
    // reference.
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        // From depth 5 on only the four scalar cases can be drawn, which ends the recursion.
        switch (depth > 4 ? rng() % 4 : rng() % 6) {
        // The engine gives 32 bits, so after the subtraction the numbers run from -2000000000 to
        // 2294967295, both signs included.
        case 0: return std::to_string(static_cast<std::int64_t>(rng()) - 2000000000);
        case 1: return "\"t" + std::to_string(rng() % 100) + "\"";
        case 2: return rng() % 2 ? "true" : "null";
        // A fraction of .25 is exact in binary, so the generated digits are also the shortest
        // form.
        case 3: return std::to_string(rng() % 1000) + ".25";
        case 4: {
            std::string out = "[";
            for (unsigned i = 0, n = rng() % 4; i < n; ++i)
                out += (i ? "," : "") + gen(depth + 1);
            return out + "]";
        }
        default: {
            std::string out = "{";
            // Two of the five names are secret, and with up to three members per object both
            // repeated names and secrets inside secrets turn up.
            for (unsigned i = 0, n = rng() % 4; i < n; ++i)
                out += std::string(i ? "," : "") + "\"" + names[rng() % 5] + "\":" + gen(depth + 1);
            return out + "}";
        }
        }
    };
    for (int i = 0; i < 2000; ++i) {
        const std::string text = gen(0);
        json::Value v;
        ASSERT_TRUE(json::read(text, v)) << text;
        std::string echoed;
        ASSERT_TRUE(json::writeCompactMaskedText(text, echoed)) << text;
        // ASSERT stops at the first mismatch, so one fault does not print up to 2000 texts.
        ASSERT_EQ(echoed, json::writeCompactMasked(v)) << text;
    }
}

TEST(JsonWriter, MaskedEchoRefusesWhatTheReaderRefuses)
{
    for (const char* t : {"", "{", "[1,]", "{\"a\":1} x", "\"\\ud800\"", "nul"}) {
        json::Value v;
        // The string starts out filled, so finding it empty shows that a refused text clears the
        // output. This differs from the plain writers, which append.
        std::string echoed = "left";
        // The two verdicts are compared with each other, so the echo has to stay as strict as the
        // reader if the reader's rules change.
        EXPECT_EQ(json::writeCompactMaskedText(t, echoed), json::read(t, v)) << t;
        if (!json::read(t, v)) {
            EXPECT_TRUE(echoed.empty()) << t;
        }
    }
}

} // namespace
