// The bounded XML reader against boost::property_tree::read_xml, the tree
// reader the callers used before: every text within the bounds reads into
// the same tree (or fails with the same message), and every text past a
// bound by that reader's own grammar is refused with XmlLimitError.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "common/XmlReader.h"
#include "tests/support/XmlTreeShape.h"

namespace {

using namespace std::string_literals;
using Tree = boost::property_tree::ptree;

// What the recursive tree reader makes of a text. Only small texts: it
// recurses once per level.
struct OracleRead {
    // Stays false when read_xml throws; error then holds the message and tells why.
    bool parses = false;
    std::string error;
    Tree tree;
};

// Only a parser error counts as a refusal by the oracle. An exception of another type passes
// through and fails the running test.
OracleRead oracle(const std::string& text)
{
    OracleRead read;
    try {
        std::istringstream in(text);
        boost::property_tree::read_xml(in, read.tree);
        read.parses = true;
    } catch (const boost::property_tree::xml_parser_error& e) {
        // The what() text of this exception includes the line number as well as the message, so a
        // later comparison also checks where the error was found.
        read.error = e.what();
    }
    return read;
}

// Checks `text` against the oracle; returns what the bounded reader did.
enum class Outcome { Read, Refused, OverBound };

// The oracle runs first and without a depth guard, so callers must pass texts shallow enough for
// its recursion. The checks on trees and messages happen in here; the returned outcome lets the
// caller also check which of the three ways the reader took.
Outcome checkAgainstOracle(const std::string& text)
{
    const OracleRead expected = oracle(text);
    // Changed only by the two handlers below, so reaching the end of the try block means the text
    // was read.
    Outcome outcome = Outcome::Read;
    try {
        const Tree tree = readXmlTree(text);
        EXPECT_TRUE(expected.parses) << "the tree reader refuses it: " << expected.error;
        // Equality of property trees covers keys, data and the order of children at every level,
        // so attributes, comments and joined text are compared too.
        EXPECT_TRUE(tree == expected.tree) << "the trees differ";
    } catch (const XmlLimitError&) {
        outcome = Outcome::OverBound;
        // A text can pass a bound and also be malformed further on. The oracle then has no tree to
        // measure, and the refusal is accepted as it is. When there is a tree, at least one of its
        // three measures must really exceed its bound, which catches a reader that refuses too
        // early.
        if (expected.parses) {
            const tvtest::XmlTreeShape shape = tvtest::xmlTreeShape(expected.tree);
            EXPECT_TRUE(shape.depth > kOutsideXmlLimits.depth || shape.elements > kOutsideXmlLimits.elements ||
                        shape.nodes > kOutsideXmlLimits.nodes)
                << "within the bounds: depth " << shape.depth << ", " << shape.elements << " elements, "
                << shape.nodes << " nodes";
        }
    } catch (const boost::property_tree::xml_parser_error& e) {
        outcome = Outcome::Refused;
        EXPECT_FALSE(expected.parses) << "the tree reader reads it";
        // Same message and same line: callers that show or log the error see no difference between
        // the two readers.
        EXPECT_EQ(std::string(e.what()), expected.error);
    }
    return outcome;
}

// Reserves the full size up front, as some tests ask for hundreds of thousands of pieces. Zero
// times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The name goes into both tags, so nested(2, "1") gives "<1><1></1></1>". Names such as "1", ".x"
// and "-" check that levels are counted for every name the tree reader accepts, not just for
// proper XML names.
std::string nested(std::size_t depth, std::string_view name = "e")
{
    return repeated("<" + std::string(name) + ">", depth) + repeated("</" + std::string(name) + ">", depth);
}

// The root counts as one element, so count must be at least 1: the subtraction is unsigned and
// would wrap around at 0.
std::string siblings(std::size_t count)
{
    return "<r>" + repeated("<s/>", count - 1) + "</r>";
}

// A text document's two outer levels around `inside`.
std::string positions(const std::string& inside)
{
    // These two levels count towards the depth: around nested(62, "1") they make 64 levels, around
    // nested(63, "1") they make 65.
    return "<Document><Positions>" + inside + "</Positions></Document>";
}

// A row holds no expected tree or message, because checkAgainstOracle takes those from the tree
// reader. Only the kind of outcome is written down.
struct ReadCase {
    const char* name;
    std::string text;
    Outcome outcome;
};

// Prints only the name, since some texts in the table are hundreds of thousands of bytes long.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class XmlReaderTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(XmlReaderTable, ReadsAsTheTreeReaderWithinTheBounds)
{
    const ReadCase& c = GetParam();
    // The message shows just the first 200 characters to keep a failure readable. Starting at
    // position 0 is valid for the empty text too.
    EXPECT_EQ(checkAgainstOracle(c.text), c.outcome) << c.text.substr(0, 200);
}

// The quote does not open a quoted value here, so the construct ends at the ">" right after it. A
// scan that paired quotes would run on and miss the elements that follow. InputParameters is left
// open: it adds one level, so nested(64, "a") after it reaches 65, and a well-formed text must
// close it at the end.
const std::string kOpenCommentLike = "<InputParameters><!x \">";

// The attribute rows use one item fewer than the comment rows because a property tree keeps
// attributes under an extra "<xmlattr>" node: the root, that node and 399,998 attributes make
// 400,000. Rows marked Refused must fail in both readers, while OverBound rows may parse in the
// oracle.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlReaderTable,
    ::testing::Values(
        ReadCase{"Empty", "", Outcome::Read},
        ReadCase{"BlanksOnly", " \t\r\n", Outcome::Read},
        ReadCase{"TextOnly", "no markup > here", Outcome::Refused},
        ReadCase{"Nested", "<a><b><c/></b></a>", Outcome::Read},
        ReadCase{"Siblings", "<a><b/><b/><b></b></a>", Outcome::Read},
        ReadCase{"Attributes", "<a x='1' y=\"2\"z='3' x=\"dup\"><b w = 'v' /></a>", Outcome::Read},
        ReadCase{"TextAroundChildrenJoins", "<a> one <b>two</b> three\n<c/>four</a>", Outcome::Read},
        ReadCase{"Entities",
                 "<a v='&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#1060;&#x20AC;&#128512;&what;&'>"
                 "&lt;b&gt; &#1a; &#x; &amp</a>",
                 Outcome::Read},
        ReadCase{"EntityBeyondUnicode", "<a>&#x110000;</a>", Outcome::Refused},
        ReadCase{"EntityWithoutSemicolon", "<a>&#65 </a>", Outcome::Refused},
        ReadCase{"NulCharacterReference", "<a v='x&#0;y'>p&#0;q</a>", Outcome::Read},
        ReadCase{"DigitNames", "<Document><Positions><1><2/></1><1/></Positions></Document>", Outcome::Read},
        ReadCase{"DotAndDashNames", "<a.b><-c><.d/><e-f.g/></-c></a.b>", Outcome::Read},
        ReadCase{"LooseNames", "<a<b=c!><%&;/></a<b=c!>", Outcome::Read},
        ReadCase{"NonAsciiName", "<\xd0\xb0><\xd0\xb1 \xd0\xb2='\xd0\xb3'/></\xd0\xb0>", Outcome::Read},
        ReadCase{"ClosingNameUnchecked", "<a><b></c></d>", Outcome::Read},
        ReadCase{"UnclosedElement", "<a><b></a>", Outcome::Refused},
        ReadCase{"StrayLessThan", "<a>< b</a>", Outcome::Refused},
        ReadCase{"EndTagAtTop", "</a><b/>", Outcome::Refused},
        ReadCase{"SeveralRoots", "<a/><b>x</b>", Outcome::Read},
        ReadCase{"TextAfterRoot", "<a/>x", Outcome::Refused},
        ReadCase{"MissingEquals", "<a x></a>", Outcome::Refused},
        ReadCase{"UnquotedValue", "<a x=1></a>", Outcome::Refused},
        ReadCase{"SlashWithoutGreaterThan", "<a/ >", Outcome::Refused},
        ReadCase{"Declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b/></a>\n",
                 Outcome::Read},
        ReadCase{"ProcessingInstructionWithTags", "<a><?pi <x><y> ?></a>", Outcome::Read},
        ReadCase{"Comment", "<!-- top --><a><!-- <b><c><d> --></a>", Outcome::Read},
        ReadCase{"CommentWithGreaterThan", "<a><!-- > <b> --><c/></a>", Outcome::Read},
        ReadCase{"UnterminatedComment", "<a><!-- <b><c>", Outcome::Refused},
        ReadCase{"Cdata", "<a>x<![CDATA[<b><c>]]>y</a><![CDATA[top]]>", Outcome::Read},
        ReadCase{"CdataWithBrackets", "<a><![CDATA[ ]] > <b> ]]><c/></a>", Outcome::Read},
        ReadCase{"QuotedGreaterThan", "<a x=\"1>2\" y='<b>'><c z='/>'/></a>", Outcome::Read},
        ReadCase{"BangEndsAtFirstGreaterThan", kOpenCommentLike + "<a><b/></a></InputParameters>", Outcome::Read},
        ReadCase{"BangWithQuoteNotAQuote", "<a><!x \"></a>", Outcome::Read},
        ReadCase{"DoctypeQuoteNotAQuote", "<!DOCTYPE a \"><a><b/></a>", Outcome::Read},
        ReadCase{"DoctypeSubset",
                 "<!DOCTYPE a [ <!ELEMENT a (#PCDATA)> <!ENTITY e \"<b>\"> [ ] ]><a/>", Outcome::Read},
        ReadCase{"DoctypeWithoutBlank", "<!DOCTYPEa><a/>", Outcome::Read},
        ReadCase{"UnterminatedDoctype", "<!DOCTYPE a [ > <a/>", Outcome::Refused},
        ReadCase{"StopsAtNul", "<a><b/></a>\0<c><d><e/></d></c>"s, Outcome::Read},
        ReadCase{"NulInsideElement", "<a><b/>\0</a>"s, Outcome::Refused},
        ReadCase{"ErrorOnALaterLine", "<a>\n<b>\n</b>\n<c x='1' y>\n</a>", Outcome::Refused},
        ReadCase{"Depth64", nested(64), Outcome::Read},
        ReadCase{"Depth65", nested(65), Outcome::OverBound},
        ReadCase{"Depth64DigitNames", positions(nested(62, "1")), Outcome::Read},
        ReadCase{"Depth65DigitNames", positions(nested(63, "1")), Outcome::OverBound},
        ReadCase{"Depth65DotNames", nested(65, ".x"), Outcome::OverBound},
        ReadCase{"Depth65DashNames", nested(65, "-"), Outcome::OverBound},
        ReadCase{"Depth65AfterBang", kOpenCommentLike + nested(64, "a") + "</InputParameters>", Outcome::OverBound},
        ReadCase{"Depth65AfterDoctypeQuote", "<!DOCTYPE a \">" + nested(65, "a"), Outcome::OverBound},
        ReadCase{"Depth65SelfClosing", repeated("<e>", 64) + "<x/>" + repeated("</e>", 64),
                 Outcome::OverBound},
        ReadCase{"DeepInsideCommentIsNoElement", "<a><!--" + nested(100) + "--></a>", Outcome::Read},
        ReadCase{"DeepInsideCdataIsNoElement", "<a><![CDATA[" + nested(100) + "]]></a>", Outcome::Read},
        ReadCase{"Elements100000", siblings(100000), Outcome::Read},
        ReadCase{"Elements100001", siblings(100001), Outcome::OverBound},
        ReadCase{"Elements100001DigitNames", "<r>" + repeated("<1/>", 100000) + "</r>", Outcome::OverBound},
        // Comments and attributes are nodes of the tree too: the root and
        // 399,999 of them fill the node bound, one more passes it.
        ReadCase{"Nodes400000Comments", "<r>" + repeated("<!---->", 399999) + "</r>", Outcome::Read},
        ReadCase{"Nodes400001Comments", "<r>" + repeated("<!---->", 400000) + "</r>", Outcome::OverBound},
        ReadCase{"Nodes400000Attributes", "<r " + repeated("a='' ", 399998) + "/>", Outcome::Read},
        ReadCase{"Nodes400001Attributes", "<r " + repeated("a='' ", 399999) + "/>", Outcome::OverBound}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The texts that overflowed the recursive reader's stack: too deep for the
// oracle itself, refused at the first level past the bound.
TEST(XmlReader, RefusesTextsThatOverflowARecursiveReader)
{
    // No end tags follow, so the bound has to stop the reader before it gets to the end of the
    // text, where the unclosed elements would be a plain syntax error. With two outer levels, the
    // 63rd "<1>" is level 65.
    const std::string digits = "<Document><Positions>" + repeated("<1>", 300000);
    EXPECT_THROW(readXmlTree(digits), XmlLimitError);
    const std::string bang = kOpenCommentLike + repeated("<a>", 300000);
    EXPECT_THROW(readXmlTree(bang), XmlLimitError);
}

TEST(XmlReader, BoundsAreTheCallersOwn)
{
    // At most 3 levels and 5 elements. nested(4) has only four elements, so depth alone refuses
    // it; the flat texts are two levels deep, and their fifth child makes the sixth element.
    const XmlLimits small{3, 5};
    EXPECT_NO_THROW(readXmlTree(nested(3), small));
    EXPECT_THROW(readXmlTree(nested(4), small), XmlLimitError);
    EXPECT_NO_THROW(readXmlTree("<a><b/><b/><b/><b/></a>", small));
    EXPECT_THROW(readXmlTree("<a><b/><b/><b/><b/><b/></a>", small), XmlLimitError);
}

// The seed documents of the C1 fuzz target (a command byte, then the XML).
TEST(XmlReader, FuzzSeedDocumentsReadAsTheTreeReaderReadsThem)
{
    // Built from the source directory given at compile time, so the test does not depend on the
    // working directory.
    const std::filesystem::path folder = std::filesystem::path(TV_SOURCE_DIR) / "tests/fuzz/corpus/c1xml";
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Must stop the test here, since substr(1) on an empty string throws.
        ASSERT_FALSE(bytes.empty()) << entry.path();
        // checkAgainstOracle does not know the file name; the trace adds it to each failure
        // reported inside.
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(checkAgainstOracle(bytes.substr(1)), Outcome::Read);
        ++seen;
    }
    // Without this, an empty folder would pass with nothing checked.
    EXPECT_GT(seen, 0u);
}

} // namespace
