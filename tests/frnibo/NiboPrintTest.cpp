// Printing through the JSON command set against the FR register emulator:
// line buffering, the "#" command lines (QR and linear barcodes, forced
// print and cut), PrintText, barcodes, paper feed and the cash drawer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/frnibo/NiboFixture.h"

namespace frnibo {
namespace {

using namespace lumo::trexch;

// Builds the element that Print and PrintText take. For plain text, forcePrint 0 leaves the line
// collected and the values 1 and 3 send it out. Both calls write result and description back into
// the element, so the tests keep it in a named variable to read afterwards.
NiboPrintElement line(const std::string& text, int forcePrint)
{
    NiboPrintElement rec;
    rec.text = text;
    rec.forcePrint = forcePrint;
    return rec;
}

// What a flushed block ends with: form feed, print-and-feed, the block's zero.
Bytes flushed(std::string_view text)
{
    Bytes b(text.begin(), text.end());
    // The 0x0C is there only when the print was forced, so the test of an unforced cut spells out
    // its shorter ending. The line feed after each line is part of the text argument: the block
    // for a line "x" is flushed("x\n").
    b.insert(b.end(), {0x0C, 0x1B, 0x64, 0x30, 0x00});
    return b;
}

// Commands of these codes in the order the register received them.
std::vector<uint8_t> commandOrder(const tv::fremu::FrEmulator& emu)
{
    std::vector<uint8_t> out;
    // Only entries of the Command kind are taken, so other kinds of journal entry cannot upset an
    // exact comparison such as {0xA2, 0xA0}.
    for (const auto& e : emu.journal())
        if (e.kind == tv::fremu::JournalEntry::Command)
            out.push_back(e.command);
    return out;
}

using FrniboPrint = NiboEmu;

TEST_F(FrniboPrint, LinesAreCollectedUntilAForcedOne)
{
    NiboPrintElement abc = line("abc", 0);
    ASSERT_EQ(holder->Print(abc), 0);
    EXPECT_EQ(abc.description, kOk);
    // The first call answers success although nothing was sent: a collected line has no result
    // from the register yet.
    EXPECT_TRUE(emu.journal().empty());
    NiboPrintElement def = line("def", 3);
    ASSERT_EQ(holder->Print(def), 0) << def.description;
    EXPECT_EQ(def.description, kOk);
    const auto blocks = emu.state().printout.textBlocks;
    ASSERT_EQ(blocks.size(), 1u);
    // Both lines leave in one block, each closed by its own line feed, and the five ending bytes
    // come once, after the last line.
    EXPECT_EQ(blocks[0], flushed("abc\ndef\n"));
    ASSERT_EQ(emu.commands(0xA2).size(), 1u);
    EXPECT_EQ(emu.commands(0xA2)[0].parameter, 1);
}

TEST_F(FrniboPrint, CyrillicGoesOutAsOneByteACharacter)
{
    NiboPrintElement rec = line("Итог", 1);
    ASSERT_EQ(holder->Print(rec), 0);
    const auto blocks = emu.state().printout.textBlocks;
    ASSERT_EQ(blocks.size(), 1u);
    // Each of the four letters takes two bytes in UTF-8 but one here, in code page 866: 0x88,
    // 0xE2, 0xAE, 0xA3. The bytes are spelled out because flushed() would copy the UTF-8 text as
    // it is.
    EXPECT_EQ(blocks[0], (Bytes{0x88, 0xE2, 0xAE, 0xA3, 0x0A, 0x0C, 0x1B, 0x64, 0x30, 0x00}));
}

TEST_F(FrniboPrint, EmptyTextIsRefused)
{
    NiboPrintElement rec = line("", 1);
    EXPECT_EQ(holder->Print(rec), -215);
    EXPECT_EQ(rec.description, "Неверное значение поля данных");
    NiboPrintElement text = line("", 1);
    EXPECT_EQ(holder->PrintText(text), -215);
    EXPECT_EQ(text.description, "Неверное значение поля данных");
    // forcePrint 1 does not get an empty line through, and PrintText refuses it before asking for
    // the line length, so the journal stays empty after both calls.
    EXPECT_TRUE(emu.journal().empty());
}

TEST_F(FrniboPrint, QrCommandSendsTheCollectedLinesFirst)
{
    NiboPrintElement collected = line("x", 0);
    ASSERT_EQ(holder->Print(collected), 0);
    // "#Q5" is the marker and the closing "#" is dropped, which leaves "ABC1". The element is not
    // forced, yet the code goes out at once and takes the collected "x" with it.
    NiboPrintElement qr = line("#Q5ABC1#", 0);
    ASSERT_EQ(holder->Print(qr), 0) << qr.description;
    EXPECT_EQ(qr.description, kOk);
    const auto printout = emu.state().printout;
    ASSERT_EQ(printout.textBlocks.size(), 1u);
    EXPECT_EQ(printout.textBlocks[0], flushed("x\n"));
    ASSERT_EQ(printout.barcodes.size(), 1u);
    EXPECT_EQ(printout.barcodes[0].kind, 4);
    EXPECT_EQ(printout.barcodes[0].data, bytesOf("ABC1"));
    // The order is the point here: with 0xA0 first, the code would stand on paper above a line the
    // client had printed before it.
    EXPECT_EQ(commandOrder(emu), (std::vector<uint8_t>{0xA2, 0xA0}));
}

TEST_F(FrniboPrint, BarcodeWithNothingCollectedSendsNoTextBlock)
{
    NiboPrintElement qr = line("#Q5https://x.ru/?a=1#", 3);
    ASSERT_EQ(holder->Print(qr), 0);
    // With no collected lines the flush must be skipped altogether; otherwise a block of nothing
    // but ending bytes would feed paper before the code.
    EXPECT_TRUE(emu.state().printout.textBlocks.empty());
    EXPECT_EQ(emu.state().printout.barcodes.at(0).data, bytesOf("https://x.ru/?a=1"));
}

// Barcode markers: the kind each selects and the data the register gets.
struct MarkerCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and free of spaces
    // and punctuation, or GoogleTest rejects the instantiation.
    const char* name;
    const char* text;
    uint16_t kind;
    const char* data;
};

class FrniboMarker : public NiboEmu, public ::testing::WithParamInterface<MarkerCase> {};

// The element is sent unforced, so each row also shows that a barcode line does not wait for a
// forced one.
TEST_P(FrniboMarker, KindAndData)
{
    const MarkerCase& c = GetParam();
    NiboPrintElement rec = line(c.text, 0);
    ASSERT_EQ(holder->Print(rec), 0) << rec.description;
    const auto barcodes = emu.state().printout.barcodes;
    ASSERT_EQ(barcodes.size(), 1u);
    EXPECT_EQ(barcodes[0].kind, c.kind);
    EXPECT_EQ(barcodes[0].data, bytesOf(c.data));
}

// The EAN rows lose their last digit as well as the closing "#": 4600000000001 goes out as the
// twelve digits 460000000000, and 46000001 as the seven digits 4600000. The shorter 1234 is sent
// whole. In the two-byte row the second letter is removed as a character, not as a byte, so 0xD0
// 0x96 remains intact.
INSTANTIATE_TEST_SUITE_P(
    Markers, FrniboMarker,
    ::testing::Values(
        MarkerCase{"Qr", "#Q5ABC1#", 4, "ABC1"},
        MarkerCase{"Ean13", "#ET13H80S2D4600000000001#", 0, "460000000000"},
        MarkerCase{"Ean8", "#ET8H80S2D46000001#", 1, "4600000"},
        // Code 128 goes out as the longest linear kind the register has.
        MarkerCase{"Code128", "#ET128H80S2DCODE-128-ABC#", 3, "CODE-128-ABC"},
        // The last marker found wins; its data is all after it.
        MarkerCase{"LastMarkerWins", "#Q5Q#ET8H80S2D1234#", 1, "1234"},
        // The closing character is dropped whatever it is.
        MarkerCase{"ClosingCharacterOfTwoBytes", "#Q5ЖЖ", 4, "\xD0\x96"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrniboPrint, CommandLineWithoutAMarkerPrintsNothing)
{
    NiboPrintElement collected = line("keep", 0);
    ASSERT_EQ(holder->Print(collected), 0);
    // Even forced, an unrecognised command line does not flush "keep", and its own text is not
    // collected either: the later block holds only "keep" and "end".
    NiboPrintElement rec = line("#unknown#", 3);
    EXPECT_EQ(holder->Print(rec), 0);
    EXPECT_EQ(rec.description, kOk);
    EXPECT_TRUE(emu.journal().empty());
    NiboPrintElement flush = line("end", 3);
    ASSERT_EQ(holder->Print(flush), 0);
    EXPECT_EQ(emu.state().printout.textBlocks.at(0), flushed("keep\nend\n"));
}

TEST_F(FrniboPrint, ForcedCutCommandPrintsFeedsAndCuts)
{
    NiboPrintElement collected = line("x", 0);
    ASSERT_EQ(holder->Print(collected), 0);
    NiboPrintElement cut = line("#M#", 3);
    ASSERT_EQ(holder->Print(cut), 0) << cut.description;
    EXPECT_EQ(cut.description, kOk);
    const auto printout = emu.state().printout;
    ASSERT_EQ(printout.textBlocks.size(), 1u);
    EXPECT_EQ(printout.textBlocks[0], flushed("x\n"));
    ASSERT_EQ(printout.feeds.size(), 1u);
    EXPECT_EQ(printout.feeds[0].lines, 3);
    EXPECT_EQ(printout.feeds[0].flag, 1);
    // The collected line has to be printed before the 0x52 command feeds three lines and cuts, or
    // the cut would separate it from its own slip.
    EXPECT_EQ(commandOrder(emu), (std::vector<uint8_t>{0xA2, 0x52}));
}

TEST_F(FrniboPrint, UnforcedCutCommandHasNoFormFeed)
{
    NiboPrintElement cut = line("#M#", 0);
    ASSERT_EQ(holder->Print(cut), 0);
    const auto printout = emu.state().printout;
    // With nothing collected and no forcing, the block is just print-and-feed and the closing
    // zero. The cut is still sent after it.
    EXPECT_EQ(printout.textBlocks.at(0), (Bytes{0x1B, 0x64, 0x30, 0x00}));
    EXPECT_EQ(printout.feeds.size(), 1u);
}

TEST_F(FrniboPrint, CutFailureOfTheRegisterIsNotTheLinesResult)
{
    // Only the feed-and-cut command is made to fail; the text block before it succeeds. Print then
    // reports success, so a caller cannot learn of a failed cut from the line's result.
    emu.failCommand(0x52, 1);
    NiboPrintElement cut = line("#M#", 3);
    EXPECT_EQ(holder->Print(cut), 0);
    EXPECT_EQ(cut.description, kOk);
}

TEST_F(FrniboPrint, FailingTextBlockIsTheLinesResult)
{
    emu.failCommand(0xA2, 1);
    NiboPrintElement rec = line("abc", 1);
    const int r = holder->Print(rec);
    EXPECT_NE(r, 0);
    // The return value, the result field and the description must all tell of the same failure,
    // since a JSON client sees only the element.
    EXPECT_EQ(rec.result, r);
    EXPECT_EQ(rec.description, textOf(r));
    // The lines went with the failed block; the next one starts afresh.
    emu.clearFaults();
    NiboPrintElement next = line("n", 1);
    ASSERT_EQ(holder->Print(next), 0);
    EXPECT_EQ(emu.state().printout.textBlocks.back(), flushed("n\n"));
}

TEST_F(FrniboPrint, CollectedLinesThatWouldOverflowABlockAreRefused)
{
    // Each chunk takes 4001 bytes with its line feed. Four make 16004 and are accepted; a fifth
    // would make 20005 and is refused, and so is the sixth. A refusal leaves the lines already
    // collected alone.
    const std::string chunk(4000, 'a');
    int accepted = 0;
    for (int i = 0; i < 6; ++i) {
        NiboPrintElement rec = line(chunk, 0);
        if (holder->Print(rec) == 0)
            ++accepted;
        else
            EXPECT_EQ(rec.result, -215);
    }
    EXPECT_EQ(accepted, 4);
    NiboPrintElement flush = line("z", 1);
    ASSERT_EQ(holder->Print(flush), 0) << flush.description;
    // Four chunks with their line feeds, two bytes for "z" and its line feed, and the five ending
    // bytes: 16004 + 2 + 5 = 16011.
    EXPECT_EQ(emu.state().printout.textBlocks.at(0).size(), 4u * 4001 + 2 + 5);
}

TEST_F(FrniboPrint, PrintTextLearnsTheLineLengthOnce)
{
    NiboPrintElement first = line("Hello", 3);
    ASSERT_EQ(holder->PrintText(first), 0) << first.description;
    EXPECT_EQ(first.description, kOk);
    EXPECT_EQ(mode()->lineLength(), 40);
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
    auto printout = emu.state().printout;
    ASSERT_EQ(printout.textBlocks.size(), 1u);
    // PrintText puts a form feed of its own between the text and the line feed, which Print does
    // not do; the forced ending then adds another.
    EXPECT_EQ(printout.textBlocks[0], flushed("Hello\x0C\n"));
    ASSERT_EQ(printout.feeds.size(), 1u);
    EXPECT_EQ(printout.feeds[0].lines, 3);

    NiboPrintElement second = line("World", 0);
    ASSERT_EQ(holder->PrintText(second), 0);
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
    // printout is a copy of the emulator's state, so it has to be fetched again to see what the
    // second call did.
    printout = emu.state().printout;
    EXPECT_EQ(printout.textBlocks.size(), 1u); // collected, not yet printed
    EXPECT_EQ(printout.feeds.size(), 1u);
}

TEST_F(FrniboPrint, PrintTextFailsWithTheCommonInformation)
{
    emu.failCommand(0x45, 1, 1);
    NiboPrintElement rec = line("Hello", 3);
    const int r = holder->PrintText(rec);
    EXPECT_NE(r, 0);
    EXPECT_EQ(rec.description, textOf(r));
    EXPECT_TRUE(emu.commands(0xA2).empty());
    // The length stays 0 after the failed query, so no made-up width is kept, and the text is not
    // sent.
    EXPECT_EQ(mode()->lineLength(), 0);
}

TEST_F(FrniboPrint, PrintBarCodeKinds)
{
    NiboBarcodeRecord qr;
    qr.bcType = 4;
    qr.value = "data";
    ASSERT_EQ(holder->PrintBarCode(qr), 0);
    EXPECT_FALSE(qr.description.empty());
    NiboBarcodeRecord none;
    none.bcType = 5;
    none.value = "ignored";
    ASSERT_EQ(holder->PrintBarCode(none), 0);
    const auto barcodes = emu.state().printout.barcodes;
    ASSERT_EQ(barcodes.size(), 2u);
    // Kind 5 is accepted and still sends a command, but its value is left out: "ignored" never
    // reaches the register.
    EXPECT_EQ(barcodes[1].kind, 5);
    EXPECT_TRUE(barcodes[1].data.empty());

    // One value past each end of the accepted range. Both are refused before sending, so the 0xA0
    // count stays at the two good calls.
    for (int bad : {6, -1}) {
        NiboBarcodeRecord rec;
        rec.bcType = bad;
        EXPECT_EQ(holder->PrintBarCode(rec), -216);
        EXPECT_EQ(rec.description, "Неверное значение типа кода-штрихкода");
    }
    EXPECT_EQ(emu.commands(0xA0).size(), 2u);
}

TEST_F(FrniboPrint, FeedAndCutTakesFlagOneOnly)
{
    NiboDeviceRecord cut;
    cut.bytes = {4, 1, 0, 0};
    ASSERT_EQ(holder->FeedAndCut(cut), 0);
    NiboDeviceRecord feed;
    // The first byte is the number of lines and the second the flag. A flag of 2 is sent as 0
    // rather than passed on, so only an exact 1 reaches the register as 1.
    feed.bytes = {2, 2, 0, 0};
    ASSERT_EQ(holder->FeedAndCut(feed), 0);
    EXPECT_FALSE(feed.description.empty());
    const auto feeds = emu.state().printout.feeds;
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].lines, 4);
    EXPECT_EQ(feeds[0].flag, 1);
    EXPECT_EQ(feeds[1].lines, 2);
    EXPECT_EQ(feeds[1].flag, 0);
}

TEST_F(FrniboPrint, OpenBoxPassesTheDrawerBytes)
{
    NiboDeviceRecord rec;
    // The first three bytes become the drawer number and the two times, in that order.
    rec.bytes = {1, 50, 60, 0};
    ASSERT_EQ(holder->OpenBox(rec), 0);
    EXPECT_EQ(rec.description, kOk);
    const auto drawers = emu.state().printout.drawers;
    ASSERT_EQ(drawers.size(), 1u);
    EXPECT_EQ(drawers[0].number, 1);
    EXPECT_EQ(drawers[0].time1, 50);
    EXPECT_EQ(drawers[0].time2, 60);

    emu.failCommand(0x38, 1, 1);
    NiboDeviceRecord failing;
    EXPECT_NE(holder->OpenBox(failing), 0);
    EXPECT_FALSE(failing.description.empty());
}

} // namespace
} // namespace frnibo
