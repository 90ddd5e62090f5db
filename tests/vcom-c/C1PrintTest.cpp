// 1C text documents on a Vcom register: how lines become text chunks and
// barcodes on the wire, and which outcome the document answers.

#include <vector>

#include "tests/vcom-c/C1Rig.h"

namespace vcomc {
namespace {

C1DocumentLine text(const std::string& t)
{
    C1DocumentLine l;
    l.kind = 0;
    l.Text = t;
    return l;
}

C1DocumentLine barcode(const std::string& type, const std::string& value)
{
    C1DocumentLine l;
    l.kind = 1;
    l.BarcodeType = type;
    l.Barcode = value;
    return l;
}

// Sets no kind, text or barcode; what the document makes of such a line is pinned by the
// neither_kind_splits row.
C1DocumentLine neither()
{
    return C1DocumentLine{};
}

// One expected request: a text chunk (size and ForcePrint) or a barcode
// (type, -1 when not sent, and value).
struct Step {
    // cmd decides which of the other fields are compared: size and force for text, barcodeType and
    // barcode for a barcode. The rest keep their defaults and are ignored.
    std::uint16_t cmd;
    std::size_t size = 0;
    unsigned force = 0;
    int barcodeType = -1;
    std::string barcode;
};

Step chunk(std::size_t size, unsigned force) { return Step{kPrintText, size, force, -1, {}}; }
Step code(int type, std::string value) { return Step{kPrintBarcode, 0, 0, type, std::move(value)}; }

// wire lists the requests in the order they must arrive; an empty list means that nothing may be
// sent.
struct DocumentCase {
    const char* name;
    std::vector<C1DocumentLine> lines;
    std::vector<Step> wire;
    int result = 0;
};

class VcomC1TextDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(VcomC1TextDocument, LinesBecomeChunksAndBarcodes)
{
    const DocumentCase& c = GetParam();
    C1Rig rig;
    auto rec = rig.record<C1TextDocumentRecord>();
    rec.lines = c.lines;
    // A leftover result, so that even the empty document, which sends nothing, has to write its 0.
    rec.result = 7;
    EXPECT_EQ(rig.mode->c1_PrintTextDocument(rec), c.result);
    EXPECT_EQ(rec.result, c.result);
    EXPECT_EQ(rec.description, rig.layer->GetErrorText(c.result));

    const auto got = rig.reg->received();
    // Fatal on purpose: the loop indexes c.wire by the position in got, so the lengths must agree
    // first.
    ASSERT_EQ(got.size(), c.wire.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Also fatal, because the static_cast below relies on the command to know the type of the
        // request.
        ASSERT_EQ(got[i].cmd, c.wire[i].cmd);
        if (got[i].cmd == kPrintText) {
            const auto& req = static_cast<const fr2::PrCmdPrintTextString&>(*got[i].request);
            EXPECT_EQ(req.text().size(), c.wire[i].size);
            EXPECT_EQ(req.forceprint(), c.wire[i].force);
            EXPECT_FALSE(req.has_font());
            EXPECT_EQ(req.queryparams().sessionid(), kSession);
        } else {
            const auto& req = static_cast<const fr2::PrCmdPrintBarcode&>(*got[i].request);
            EXPECT_EQ(req.has_barcodetype() ? static_cast<int>(req.barcodetype()) : -1, c.wire[i].barcodeType);
            EXPECT_EQ(req.barcode(), c.wire[i].barcode);
            EXPECT_EQ(req.queryparams().sessionid(), kSession);
        }
    }
}

// Short lines are padded to 32 bytes and joined, so three of them make one chunk of 96. Text is
// cut at 256: 300 bytes go as 256 and 44. In these rows ForcePrint is 0 when more of the same text
// follows, 1 when a barcode comes next and 3 when the text ends the document.
INSTANTIATE_TEST_SUITE_P(
    Documents, VcomC1TextDocument,
    ::testing::Values(
        DocumentCase{"empty", {}, {}},
        DocumentCase{"three_short_lines", {text("a"), text("b"), text("c")}, {chunk(96, 3)}},
        DocumentCase{"long_text_then_barcode",
                     {text(std::string(300, 'x')), barcode("QR", "https://x")},
                     {chunk(256, 0), chunk(44, 1), code(4, "https://x")}},
        // A line of no known kind splits the text and goes out as a barcode
        // without type or value.
        DocumentCase{"neither_kind_splits",
                     {text("a"), neither(), text("b")},
                     {chunk(32, 1), code(-1, ""), chunk(32, 3)}},
        DocumentCase{"barcode_types",
                     {barcode("EAN8", "1"), barcode("EAN13", "2"), barcode("CODE39", "3"), text("t")},
                     {code(1, "1"), code(2, "2"), code(3, "3"), chunk(32, 3)}},
        // A barcode type without a number goes out without BarcodeType; the
        // register's answer decides.
        DocumentCase{"unknown_barcode_type",
                     {text("a"), barcode("PDF417", "4"), barcode("QR", "q")},
                     {chunk(32, 1), code(-1, "4"), code(4, "q")}},
        DocumentCase{"line_longer_than_32_not_padded", {text(std::string(40, 'y'))}, {chunk(40, 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Padding has to count CP1251 bytes: the word takes 5 of them and gets 27 blanks. Counted in
// UTF-8, where it takes 10, it would get 22 and reach the register as 27 bytes instead of 32.
TEST(VcomC1TextDocumentText, LinesGoInCp1251PaddedWithBlanks)
{
    C1Rig rig;
    auto rec = rig.record<C1TextDocumentRecord>();
    rec.lines = {text("Итого")};
    EXPECT_EQ(rig.mode->c1_PrintTextDocument(rec), 0);
    const auto req = rig.reg->requestsOf<fr2::PrCmdPrintTextString>(kPrintText).at(0);
    std::string expected = utf8ToCp1251("Итого");
    expected.resize(32, ' ');
    EXPECT_EQ(req.text(), expected);
}

// A refused text chunk is final: neither the barcode nor the second text is sent, and the
// register's own message becomes the description.
TEST(VcomC1TextDocumentText, RefusedChunkEndsTheDocument)
{
    C1Rig rig;
    rig.reg->refuse(kPrintText, 40, "\xCD\xE5\xF2 \xE1\xF3\xEC\xE0\xE3\xE8");  // "Нет бумаги"
    auto rec = rig.record<C1TextDocumentRecord>();
    rec.lines = {text("a"), barcode("QR", "q"), text("b")};
    EXPECT_EQ(rig.mode->c1_PrintTextDocument(rec), 40);
    EXPECT_EQ(rec.description, "Нет бумаги");
    EXPECT_EQ(rig.reg->commands(), (std::vector<std::uint16_t>{kPrintText}));
}

// A refused barcode is remembered instead: all three requests go out, and the 41 is still answered
// although the last text was accepted.
TEST(VcomC1TextDocumentText, RefusedBarcodeLetsTheTextGoOnButIsAnswered)
{
    C1Rig rig;
    rig.reg->refuse(kPrintBarcode, 41);
    auto rec = rig.record<C1TextDocumentRecord>();
    rec.lines = {text("a"), barcode("QR", "q"), text("b")};
    EXPECT_EQ(rig.mode->c1_PrintTextDocument(rec), 41);
    EXPECT_EQ(rec.description, rig.layer->GetErrorText(41));
    EXPECT_EQ(rig.reg->commands(), (std::vector<std::uint16_t>{kPrintText, kPrintBarcode, kPrintText}));
}

}  // namespace
}  // namespace vcomc
