// Reading 1C driver XML and writing it back byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "c1xml/C1Xml.h"
#include "tests/c1xml/C1TestSupport.h"

namespace {

using namespace tilvard::c1xml;

// For a text that is not readable the value is ignored; the test then only expects an exception.
struct IntegerCase {
    const char* text;
    bool readable;
    int value;
};

class IntegerParse : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerParse, ReadsWholeDecimalIntegersOnly)
{
    const IntegerCase& c = GetParam();
    if (c.readable)
        EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
    else
        EXPECT_ANY_THROW(parseInteger(c.text)) << c.text;
}

// White space around the number and a leading plus are accepted; anything left over after the
// digits is not, so "12abc" and "1 2" throw. The int limits are tested on both sides: 2147483647
// is read, and 2147483648, one more, throws instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerParse,
    ::testing::Values(IntegerCase{"1", true, 1}, IntegerCase{" 42 ", true, 42},
                      IntegerCase{"\t-3\n", true, -3}, IntegerCase{"+7", true, 7},
                      IntegerCase{"2147483647", true, INT_MAX},
                      IntegerCase{"-2147483648", true, INT_MIN},
                      IntegerCase{"2147483648", false, 0}, IntegerCase{"99999999999999999999", false, 0},
                      IntegerCase{"", false, 0}, IntegerCase{" ", false, 0},
                      IntegerCase{"-", false, 0}, IntegerCase{"1.5", false, 0},
                      IntegerCase{"12abc", false, 0}, IntegerCase{"abc", false, 0},
                      IntegerCase{"1 2", false, 0}));

struct FixedCase {
    const char* text;
    // Picks the parser as well as the scale: 2 means parseMoney, and any other number
    // parseQuantity.
    unsigned digits;
    bool readable;
    std::int64_t value;
};

class FixedPointParse : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedPointParse, CutsNeverRounds)
{
    const FixedCase& c = GetParam();
    // Wrapped in a lambda so that the parser runs inside the assertion macros, where an exception
    // can be caught and judged.
    auto parse = [&] { return c.digits == 2 ? parseMoney(c.text) : parseQuantity(c.text); };
    if (c.readable)
        EXPECT_EQ(parse(), c.value) << c.text;
    else
        EXPECT_ANY_THROW(parse()) << c.text;
}

// Values are integers scaled by 100 or 1000, with surplus digits dropped: "1.239" as money gives
// 123 and "0.0005" as a quantity gives 0. A comma does not act as the decimal point; "1,5" is
// pinned to 1, not 1500. The last case would need 9999999999999999999, above the 64-bit maximum of
// 9223372036854775807, and must throw.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedPointParse,
    ::testing::Values(FixedCase{"3", 2, true, 300}, FixedCase{"0.5", 2, true, 50},
                      FixedCase{"1.239", 2, true, 123}, FixedCase{"0.999", 2, true, 99},
                      FixedCase{"7.5", 2, true, 750}, FixedCase{"10", 2, true, 1000},
                      FixedCase{".5", 2, true, 50}, FixedCase{"", 2, true, 0},
                      FixedCase{"2", 3, true, 2000}, FixedCase{"1.5", 3, true, 1500},
                      FixedCase{"0.1234", 3, true, 123}, FixedCase{"0.0005", 3, true, 0},
                      FixedCase{"1,5", 3, true, 1}, FixedCase{"abc", 2, false, 0},
                      FixedCase{"99999999999999999.99", 2, false, 0}));

TEST(NegativeAmounts, AreRefusedInsteadOfWrapping)
{
    EXPECT_THROW(parseMoney("-1"), RefusedValue);
    // The sign is found behind leading blanks, and an amount below one whole unit counts as
    // negative too.
    EXPECT_THROW(parseMoney("  -0.01"), RefusedValue);
    EXPECT_THROW(parseQuantity("-1.5"), RefusedValue);
}

TEST(NegativeAmounts, PassTheGuardOfOptionalAttributes)
{
    const Tree t = parseXml(R"(<A><P Cash="-5" Other="x"/></A>)");
    std::int64_t cash = 0;
    // readOptional lets RefusedValue through, while an ordinary unreadable text such as "x" is
    // swallowed and leaves the caller's value alone, here 9. A negative amount thus cannot pass
    // for an absent one, which depends on RefusedValue staying distinguishable from other parse
    // errors.
    EXPECT_THROW(readOptional(t, "A.P.<xmlattr>.Cash", cash, parseMoney), RefusedValue);
    std::int64_t other = 9;
    readOptional(t, "A.P.<xmlattr>.Other", other, parseMoney);
    EXPECT_EQ(other, 9);
}

struct FlagCase {
    const char* text;
    bool readable;
    bool value;
};

class FlagParse : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagParse, ReadsTrueFalseOneZero)
{
    const FlagCase& c = GetParam();
    if (c.readable)
        EXPECT_EQ(parseFlag(c.text), c.value) << c.text;
    else
        EXPECT_ANY_THROW(parseFlag(c.text)) << c.text;
}

// Blanks around the word are ignored, but case is not: "TRUE" throws. So do an empty text and
// numbers other than 0 and 1.
INSTANTIATE_TEST_SUITE_P(Cases, FlagParse,
                         ::testing::Values(FlagCase{"true", true, true}, FlagCase{" true ", true, true},
                                           FlagCase{"1", true, true}, FlagCase{"0", true, false},
                                           FlagCase{"false", true, false},
                                           FlagCase{"TRUE", false, false}, FlagCase{"yes", false, false},
                                           FlagCase{"2", false, false}, FlagCase{"", false, false}));

TEST(Trim, RemovesAsciiWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(trimmed(" \t\n\v\f\rab c \r\n"), "ab c");
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed(""), "");
}

TEST(Package, PaddingDecodesToNulBytesThatTheReaderIgnores)
{
    const std::string xml = R"(<A><P x="1"/></A>)";  // 17 bytes: one "=" of padding
    const std::string b64 = c1test::pythonBase64(xml);
    ASSERT_EQ(b64.back(), '=');
    const std::string decoded = decodePackage(b64);
    // The decoder keeps one NUL byte for the "=" and does not shorten the result; it is the XML
    // reader that has to ignore it. Code that compares or measures decoded text must allow for
    // this.
    EXPECT_EQ(decoded, xml + std::string(1, '\0'));
    EXPECT_EQ(attribute(parseXml(decoded), "A.P.<xmlattr>.x").value_or("-"), "1");
}

TEST(Package, LineBreaksInsideTheBase64Fail)
{
    const std::string b64 = c1test::pythonBase64(R"(<A><P x="1"/></A>)");
    // Eight characters are two complete base64 groups, so the line feed splits none of them and is
    // itself the reason for the failure.
    EXPECT_ANY_THROW(decodePackage(b64.substr(0, 8) + "\n" + b64.substr(8)));
}

TEST(Package, EmptyTextIsAnEmptyDocument)
{
    // An empty package is not an error at this level. Whether it is acceptable is up to the
    // command: opening a shift takes it as an empty cashier, while printing a text document
    // answers 612.
    EXPECT_TRUE(parseXml(decodePackage("")).empty());
}

TEST(Package, TextThatIsNotXmlFails)
{
    EXPECT_ANY_THROW(parseXml("not xml <"));
    EXPECT_ANY_THROW(parseXml("<A><B></A>"));
}

TEST(Package, WhiteSpaceInsideValuesStays)
{
    const Tree t = parseXml(R"(<A><P x="  a b  "/></A>)");
    EXPECT_EQ(attribute(t, "A.P.<xmlattr>.x").value_or("-"), "  a b  ");
}

TEST(Package, OnlyTheFirstElementOfANameCounts)
{
    const Tree t = parseXml(R"(<A><P x="1"/><P x="2"/></A>)");
    // A path leads to the first matching element, so the second P with x="2" cannot be reached
    // this way.
    EXPECT_EQ(attribute(t, "A.P.<xmlattr>.x").value_or("-"), "1");
}

TEST(Writer, DeclarationLineFeedNoIndentationAttributesInOrder)
{
    Tree t;
    // The names are put in the order Z, A, M so that a writer that sorted them would fail. The
    // number 4294967295 is the largest 32-bit unsigned value and would come out as -1 if it were
    // handled as a signed int.
    putFlag(t, "OutputParameters.Parameters.<xmlattr>.Z", false);
    putNumber(t, "OutputParameters.Parameters.<xmlattr>.A", 4294967295u);
    putText(t, "OutputParameters.Parameters.<xmlattr>.M", "x");
    EXPECT_EQ(writeXml(t), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<OutputParameters><Parameters Z=\"false\" A=\"4294967295\" "
                           "M=\"x\"/></OutputParameters>");
}

struct EscapeCase {
    const char* value;
    const char* written;
};

class WriterEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(WriterEscapes, WritesEntities)
{
    Tree t;
    putText(t, "P.<xmlattr>.v", GetParam().value);
    const std::string xml = writeXml(t);
    EXPECT_EQ(xml, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<P v=\"") +
                       GetParam().written + "\"/>");
    EXPECT_TRUE(c1test::xmllintAccepts(xml)) << xml;
    // Reading the written text back must give the original value, so the entities have to be
    // undone exactly, the blank written as a character reference included.
    EXPECT_EQ(attribute(parseXml(xml), "P.<xmlattr>.v").value_or("-"), GetParam().value);
}

// In a value made of blanks alone, just the first becomes "&#32;" and the rest stay: three blanks
// give "&#32;  ". Blanks between other characters are written as they are, and so are non-ASCII
// letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriterEscapes,
    ::testing::Values(EscapeCase{"a&b", "a&amp;b"}, EscapeCase{"<>", "&lt;&gt;"},
                      EscapeCase{"say \"hi\"", "say &quot;hi&quot;"},
                      EscapeCase{"it's", "it&apos;s"}, EscapeCase{"   ", "&#32;  "},
                      EscapeCase{" ", "&#32;"}, EscapeCase{"", ""},
                      EscapeCase{"Иванов", "Иванов"}));

} // namespace
