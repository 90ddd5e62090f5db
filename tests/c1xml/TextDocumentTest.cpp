// C1_PrintTextDocument.
#include <gtest/gtest.h>

#include "tests/c1xml/C1TestSupport.h"

namespace {

using c1test::Harness;
using c1test::intMember;
using c1test::pythonBase64;
using namespace lumo::trexch;

// Gives one JSON member, without comma or braces, from a complete XML document. The caller
// supplies the root element too, so wrong roots and cut-off documents can be sent.
std::string document(const std::string& xml)
{
    return R"("DocumentPackage":")" + pythonBase64(xml) + "\"";
}

TEST(TextDocument, KeepsTheDocumentOrderAndSkipsOtherElements)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.call(R"({"command":"C1_PrintTextDocument","sessionKey":")" + h.sessionKey + R"(",)" +
                     document(c1test::fixture("document.xml")) + "}"),
              R"({"result":0})");
    EXPECT_EQ(h.reg->calls, std::vector<std::string>{"c1_PrintTextDocument"});  // no reset
    ASSERT_TRUE(h.reg->textDocument);
    const auto& lines = h.reg->textDocument->lines;
    // Fatal, since the lines below index the list. A count of 3 also shows that the skipped
    // elements leave no empty entries behind.
    ASSERT_EQ(lines.size(), 3u);
    // Kind 0 is a text line and kind 1 a barcode; one list holds both, which is what keeps their
    // order relative to each other.
    EXPECT_EQ(lines[0].kind, 0);
    EXPECT_EQ(lines[0].Text, "Первая строка");
    EXPECT_EQ(lines[1].kind, 1);
    EXPECT_EQ(lines[1].BarcodeType, "QR");
    EXPECT_EQ(lines[1].Barcode, "https://example.ru/?a=1&b=2");
    EXPECT_EQ(lines[2].kind, 0);
    // An empty Text is a valid line of its own. A TextString lacking the attribute is refused
    // instead, as the refused cases below show.
    EXPECT_EQ(lines[2].Text, "");
    EXPECT_EQ(h.reg->textDocument->sessionId, c1test::kDeviceSessionId);
}

// No positions is not an error: the register is still called, with an empty list.
TEST(TextDocument, EmptyPositionsCallsWithAnEmptyList)
{
    Harness h;
    h.open();
    EXPECT_EQ(intMember(h.command("C1_PrintTextDocument", document("<Document><Positions/></Document>")), "result"), 0);
    ASSERT_TRUE(h.reg->textDocument);
    EXPECT_TRUE(h.reg->textDocument->lines.empty());
}

TEST(TextDocument, UnknownBarcodeTypeReachesTheRegisterUnchanged)
{
    Harness h;
    h.open();
    // The refusal comes from the register. The command does not check or normalise the type, so
    // the small-letter "ean13" has to be in the record the register received.
    h.reg->codes["c1_PrintTextDocument"] = -216;
    h.reg->texts["c1_PrintTextDocument"] = "Неверное значение типа кода-штрихкода";
    EXPECT_EQ(h.call(R"({"command":"C1_PrintTextDocument","sessionKey":")" + h.sessionKey + R"(",)" +
                     document(R"(<Document><Positions><Barcode BarcodeType="ean13" Barcode="1"/></Positions></Document>)") +
                     "}"),
              R"({"result":-216,"description":"Неверное значение типа кода-штрихкода"})");
    EXPECT_EQ(h.reg->textDocument->lines.at(0).BarcodeType, "ean13");
}

struct RefusedCase {
    std::string xml;
    std::string exception;  // what the second log line names; empty: not checked
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. The cut
// at 60 bytes matters for the deepest case, whose 300,000 elements of three characters make about
// 900,000 characters.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.xml.substr(0, 60);
}

// 64 levels of nesting below the document's text line: 66 in all.
std::string pastTheNestingLimit()
{
    // The added elements are never closed, so the text is also malformed at its end. The expected
    // exception text tells the two failures apart: the reader must stop at the depth bound before
    // it gets that far.
    std::string deep = "<Document><Positions><TextString Text=\"a\"/>";
    for (int i = 0; i < 64; ++i)
        deep += "<e>";
    return deep;
}

// Elements named by digits, 300,000 levels deep: the text that once
// overflowed the recursive reader's stack.
std::string digitNamesPastTheNestingLimit()
{
    std::string deep = "<Document><Positions>";
    // A digit cannot start an XML name, yet the expected exception is again the one for depth, so
    // the bound has to apply to such elements as well.
    for (int i = 0; i < 300000; ++i)
        deep += "<1>";
    return deep;
}

class RefusedDocument : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDocument, Answers612PrintsNothingAndLogsTheBase64)
{
    Harness h;
    h.open();
    const std::string b64 = pythonBase64(GetParam().xml);
    const json::Value a = h.command("C1_PrintTextDocument", R"("DocumentPackage":")" + b64 + "\"");
    EXPECT_EQ(intMember(a, "result"), 612);
    // Nothing is printed in part. In the case with a good TextString followed by one without Text,
    // the first line must not reach the register either, so the whole document has to be read
    // before the call.
    EXPECT_TRUE(h.reg->calls.empty());
    // This command logs the base64 as it came, even when decoding worked and the XML was at fault,
    // unlike the shift commands, which log the decoded text in that case.
    EXPECT_NE(h.logText().find("cmd1cPrintTextDocument() Exception on decode64 with param =  " + b64),
              std::string::npos)
        << h.logText();
    if (!GetParam().exception.empty()) {
        EXPECT_NE(h.logText().find("cmd1cPrintTextDocument() Exception is  " + GetParam().exception),
                  std::string::npos)
            << h.logText();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDocument,
    ::testing::Values(RefusedCase{"", ""}, RefusedCase{"<Other><Positions/></Other>", ""},
                      RefusedCase{R"(<Document><Positions><TextString Text="a"/><TextString/></Positions></Document>)", ""},
                      RefusedCase{R"(<Document><Positions><Barcode BarcodeType="QR"/></Positions></Document>)", ""},
                      RefusedCase{"<Document><Positions>", ""},
                      // The reader stops at the first element past a bound,
                      // names of digits included.
                      RefusedCase{pastTheNestingLimit(), "XML nested deeper than 64 elements"},
                      RefusedCase{digitNamesPastTheNestingLimit(), "XML nested deeper than 64 elements"}));

} // namespace
