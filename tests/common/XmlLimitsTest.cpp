// The XML limit scanner counts nesting and elements as a tree reader would,
// and never counts markup that only looks like an element.
#include <gtest/gtest.h>

#include <string>

#include "common/XmlLimits.h"

namespace {

using namespace std::string_literals;

// One row of the table: a text and the depth and element count that measureXml must report for it.
// The text is a std::string so that a row can carry bytes after an embedded NUL, as StopsAtNul
// does with an s-suffixed literal.
struct ShapeCase {
    const char* name;
    std::string text;
    std::size_t depth;
    std::size_t elements;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ShapeCase. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class XmlShapeTable : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(XmlShapeTable, CountsOnlyRealElements)
{
    const ShapeCase& c = GetParam();
    const XmlShape shape = measureXml(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    EXPECT_EQ(shape.elements, c.elements) << c.text;
}

// End tags past the outermost level must not push the depth below zero: "</a></a><b/>" still gives
// depth 1 with one element. The name of each row becomes part of the test name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlShapeTable,
    ::testing::Values(
        ShapeCase{"Empty", "", 0, 0},
        ShapeCase{"TextOnly", "no markup > here", 0, 0},
        ShapeCase{"Nested", "<a><b><c/></b></a>", 3, 3},
        ShapeCase{"Siblings", "<a><b/><b/><b></b></a>", 2, 4},
        ShapeCase{"SelfClosingWithBlank", "<a><b x='1' /><c/></a>", 2, 3},
        ShapeCase{"SelfClosingDoesNotOpen", "<a/><b/><c/>", 1, 3},
        ShapeCase{"Declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b/></a>", 2, 2},
        ShapeCase{"ProcessingInstructionWithTags", "<a><?pi <x><y> ?></a>", 1, 1},
        ShapeCase{"Comment", "<a><!-- <b><c><d> --></a>", 1, 1},
        ShapeCase{"CommentWithGreaterThan", "<a><!-- > <b> --><c/></a>", 2, 2},
        ShapeCase{"Cdata", "<a><![CDATA[<b><c>]]></a>", 1, 1},
        ShapeCase{"CdataWithBrackets", "<a><![CDATA[ ]] > <b> ]]><c/></a>", 2, 2},
        ShapeCase{"DoubleQuotedGreaterThan", "<a x=\"1>2\"><b/></a>", 2, 2},
        ShapeCase{"SingleQuotedGreaterThan", "<a x='<b>'><c y='/>'/></a>", 2, 2},
        ShapeCase{"QuotedSlashBeforeClose", "<a x=\"/\"><b/></a>", 2, 2},
        ShapeCase{"OtherQuoteInsideQuote", "<a x=\"it's >\" y='\"<b>\"'><c/></a>", 2, 2},
        ShapeCase{"Doctype", "<!DOCTYPE a><a/>", 1, 1},
        ShapeCase{"DoctypeSubset",
                  "<!DOCTYPE a [ <!ELEMENT a (#PCDATA)> <!ENTITY e \"<b>\"> <!-- ]> --> ]><a/>", 1, 1},
        ShapeCase{"StrayLessThan", "<a>< b</a>", 1, 1},
        ShapeCase{"EndTagsBalanceDepth", "<a><b></b><b></b></a><c><d/></c>", 2, 5},
        ShapeCase{"ExtraEndTagsIgnored", "</a></a><b/>", 1, 1},
        ShapeCase{"StopsAtNul", "<a><b/></a>\0<c><d><e/></d></c>"s, 2, 2},
        ShapeCase{"UnterminatedComment", "<a><!-- <b><c>", 1, 1},
        ShapeCase{"NonAsciiName", "<\xd0\xb0><\xd0\xb1/></\xd0\xb0>", 2, 2}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Both the depth and the element count equal the argument. Each start tag is three bytes long,
// which the insert offsets further down rely on.
std::string nested(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "<e>";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

// The root is one of the counted elements, hence the loop from 1: siblings(3) gives
// "<r><s/><s/></r>".
std::string siblings(std::size_t count)
{
    std::string text = "<r>";
    for (std::size_t i = 1; i < count; ++i)
        text += "<s/>";
    return text + "</r>";
}

// Each text can break just one limit: nested(65) has only 65 elements, and siblings(100001) is
// only two levels deep.
TEST(XmlLimits, AllowsUpToEachLimitAndRefusesOneMore)
{
    EXPECT_TRUE(withinXmlLimits(nested(64)));
    EXPECT_FALSE(withinXmlLimits(nested(65)));
    EXPECT_TRUE(withinXmlLimits(siblings(100000)));
    EXPECT_FALSE(withinXmlLimits(siblings(100001)));
    EXPECT_NO_THROW(requireXmlLimits(nested(64)));
    EXPECT_THROW(requireXmlLimits(nested(65)), XmlLimitError);
    EXPECT_THROW(requireXmlLimits(siblings(100001)), XmlLimitError);
}

TEST(XmlLimits, ScanStopsSoonAfterALimitIsPassed)
{
    // A 30,000-deep text is measured only as far as the first level past
    // the limit; the shape tells where the walk ended.
    const XmlShape deep = measureXml(nested(30000));
    // Once a limit is passed, the shape is a lower bound and no longer the full measure of the
    // text.
    EXPECT_EQ(deep.depth, 65u);
    const XmlShape wide = measureXml(siblings(300000));
    EXPECT_EQ(wide.elements, 100001u);
}

TEST(XmlLimits, SelfClosingElementAtTheLimitCountsItsOwnLevel)
{
    // 63 open elements and a self-closing one inside: 64 levels.
    std::string text = nested(63);
    // Offset 63 * 3 = 189 lies between the last "<e>" and the first "</e>".
    text.insert(63 * 3, "<x/>");
    EXPECT_EQ(measureXml(text).depth, 64u);
    text.insert(63 * 3, "<y>");
    // With "<y>" now at 189 and "<x/>" at 192, the end tag belongs at 189 + 3 + 4 = 196. The
    // result is 63 levels of e, then y, then x: 65.
    text.insert(63 * 3 + 3 + 4, "</y>");
    EXPECT_EQ(measureXml(text).depth, 65u);
    EXPECT_FALSE(withinXmlLimits(text));
}

} // namespace
