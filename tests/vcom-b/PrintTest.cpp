// Printing of the Vcom JSON command set against the register emulator: text
// chunks, barcodes, the gathered text of Print, the EGAIS slip, and the
// operations the family does not have.
#include "tests/vcom-b/NiboRig.h"

#include "common/Encoding.h"

namespace vcomb {
namespace {

enum : std::uint16_t { kTableParam = 109, kText = 113, kBarcode = 114 };

// Collects the parsed requests of one command in the order they arrived, whichever pipe they came
// through.
template <class Req>
std::vector<Req> all(const Script& script, std::uint16_t cmd)
{
    std::vector<Req> out;
    for (const auto& r : script.requests())
        if (r.cmd == cmd) {
            out.emplace_back();
            // The parse stands first in the condition, so the element is filled for barcodes as
            // well; for them a failed parse is tolerated.
            EXPECT_TRUE(out.back().ParseFromString(r.payload) || cmd == kBarcode);
        }
    return out;
}

NiboPrintElement printRecord(const std::string& text, int force)
{
    NiboPrintElement rec = withSession(NiboPrintElement{});
    rec.text = text;
    rec.forcePrint = force;
    return rec;
}

// Installs fr2 answers for either family: the fr3 row of the slip test uses them too and still
// expects success.
void answerPrinting(NiboRig& rig)
{
    rig.script->answer(kText, fr2::PrAnswCommon{});
    rig.script->answer(kBarcode, fr2::PrAnswCommon{});
}

TEST(VcombPrint, TextInChunksWithTheForceOnTheLast)
{
    NiboRig rig(kFr2);
    answerPrinting(rig);
    // 600 characters go out as 256 + 256 + 88. The force value of the record belongs to the last
    // chunk, and the earlier ones must carry 0, or the text would be forced out in pieces.
    NiboPrintElement rec = printRecord(std::string(600, 'x'), 3);
    ASSERT_EQ(rig.mode->PrintText(rec), 0) << rec.description;
    const auto sent = all<fr2::PrCmdPrintTextString>(*rig.script, kText);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text().size(), 256u);
    EXPECT_EQ(sent[1].text().size(), 256u);
    EXPECT_EQ(sent[2].text().size(), 88u);
    EXPECT_EQ(sent[0].forceprint(), 0u);
    EXPECT_EQ(sent[1].forceprint(), 0u);
    EXPECT_EQ(sent[2].forceprint(), 3u);
    EXPECT_FALSE(sent[2].has_font());
    EXPECT_EQ(sent[2].queryparams().sessionid(), kSession);

    NiboPrintElement cyr = printRecord("Итого", 1);
    ASSERT_EQ(rig.mode->PrintText(cyr), 0);
    // The record holds UTF-8 and the wire CP1251, so these five letters shrink from ten bytes to
    // five.
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintTextString>(kText).text(), utf8ToCp1251("Итого"));

    NiboPrintElement empty = printRecord("", 1);
    EXPECT_EQ(rig.mode->PrintText(empty), -514);
}

TEST(VcombPrint, FailedChunkEndsTheText)
{
    NiboRig rig(kFr3);
    rig.script->answer(kText, withErr(fr3::PrAnswCommon{}, 475));
    // 300 characters would need two chunks, 256 + 44. The error on the first must end the loop and
    // become the result, which a single journalled request proves.
    NiboPrintElement rec = printRecord(std::string(300, 'y'), 1);
    EXPECT_EQ(rig.mode->PrintText(rec), 475);
    EXPECT_EQ(rig.script->count(kText), 1u);
}

// One row maps the record's bcType to the BarcodeType expected on the wire; nullopt means that the
// field must be absent.
struct BarcodeRow {
    int code;
    std::optional<std::uint32_t> type;
};

class VcombBarcode : public ::testing::TestWithParam<BarcodeRow> {};

TEST_P(VcombBarcode, TypeTable)
{
    NiboRig rig(kFr2);
    answerPrinting(rig);
    NiboBarcodeRecord rec = withSession(NiboBarcodeRecord{});
    rec.bcType = GetParam().code;
    rec.value = "4006381333931";
    // A code without a barcode type goes out without BarcodeType; the
    // register's answer decides.
    EXPECT_EQ(rig.mode->PrintBarCode(rec), 0);
    ASSERT_EQ(rig.script->count(kBarcode), 1u);
    fr2::PrCmdPrintBarcode req;
    // The partial parse accepts a message that lacks required fields, so a request without
    // BarcodeType can still be inspected.
    req.ParsePartialFromString(rig.script->requests().back().payload);
    EXPECT_EQ(req.has_barcodetype(), GetParam().type.has_value());
    if (GetParam().type) {
        EXPECT_EQ(req.barcodetype(), *GetParam().type);
    }
    EXPECT_EQ(req.barcode(), "4006381333931");
}

// Code 0 becomes type 2, while 1, 3 and 4 keep their number; 2 and 5 have no type and are sent all
// the same.
INSTANTIATE_TEST_SUITE_P(Rows, VcombBarcode,
                         ::testing::Values(BarcodeRow{0, 2u}, BarcodeRow{1, 1u}, BarcodeRow{2, std::nullopt},
                                           BarcodeRow{3, 3u}, BarcodeRow{4, 4u}, BarcodeRow{5, std::nullopt}));

TEST(VcombPrint, GatheredTextAndTags)
{
    NiboRig rig(kFr2);
    answerPrinting(rig);
    // With force 0 Print just gathers, so nothing is sent yet. The next record with a force sends
    // the joined text in one request, and its 3 goes out as 1.
    NiboPrintElement first = printRecord("Hello ", 0);
    EXPECT_EQ(rig.mode->Print(first), 0);
    EXPECT_EQ(rig.script->count(kText), 0u);
    NiboPrintElement second = printRecord("world", 3);
    EXPECT_EQ(rig.mode->Print(second), 0);
    ASSERT_EQ(rig.script->count(kText), 1u);
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintTextString>(kText).text(), "Hello world");
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintTextString>(kText).forceprint(), 1u);

    // The buffer is empty at this point, so the tag must not produce a text request and the count
    // stays at 1.
    NiboPrintElement mark = printRecord("#M#", 0);
    EXPECT_EQ(rig.mode->Print(mark), 0);
    EXPECT_EQ(rig.script->count(kText), 1u);

    NiboPrintElement gathered = printRecord("line", 0);
    EXPECT_EQ(rig.mode->Print(gathered), 0);
    // A barcode tag makes the gathered "line" go out as a text request of its own. The part
    // between the tag's head and the closing bracket becomes the barcode's value.
    NiboPrintElement qr = printRecord("#Q5https://x.ru/a]", 0);
    EXPECT_EQ(rig.mode->Print(qr), 0) << qr.description;
    EXPECT_EQ(rig.script->count(kText), 2u);
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintTextString>(kText).text(), "line");
    const auto code = rig.script->last<fr2::PrCmdPrintBarcode>(kBarcode);
    EXPECT_EQ(code.barcodetype(), 4u);
    EXPECT_EQ(code.barcode(), "https://x.ru/a");

    NiboPrintElement tagged = printRecord("more", 0);
    rig.mode->Print(tagged);
    // Here text is waiting, so the same tag sends it, this time with force 3 and not the 1 of a
    // forcing record.
    NiboPrintElement flush = printRecord("#M#", 0);
    EXPECT_EQ(rig.mode->Print(flush), 0);
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintTextString>(kText).forceprint(), 3u);

    NiboPrintElement empty = printRecord("", 1);
    EXPECT_EQ(rig.mode->Print(empty), -514);
}

TEST(VcombPrint, GatheredTextIsDroppedWhenItsPrintFails)
{
    NiboRig rig(kFr2);
    rig.script->answer(kText, withErr(fr2::PrAnswCommon{}, 475));
    NiboPrintElement rec = printRecord("abc", 1);
    EXPECT_EQ(rig.mode->Print(rec), 475);
    // The register accepts text again from here on. Had the failed "abc" stayed in the buffer, the
    // next request would read "abcdef".
    rig.script->answer(kText, fr2::PrAnswCommon{});
    NiboPrintElement next = printRecord("def", 1);
    EXPECT_EQ(rig.mode->Print(next), 0);
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintTextString>(kText).text(), "def");
}

// width is the register's line length in characters, and organizationLines the number of such
// lines the name fills: 33 letters at width 32 need 2.
struct SlipRow {
    std::uint32_t verProto;
    std::size_t width;
    std::string organization;
    std::size_t organizationLines;
};

class VcombEgaisSlip : public ::testing::TestWithParam<SlipRow> {};

TEST_P(VcombEgaisSlip, Layout)
{
    const auto row = GetParam();
    NiboRig rig(row.verProto);
    answerPrinting(rig);
    // The families keep the organisation name in different places, fr3 inside regparams and fr2 at
    // the top level.
    if (row.verProto >> 16 == 10) {
        fr3::PrAnswGetTableParamKKT info;
        info.mutable_regparams()->set_organizationname(row.organization);
        rig.script->answer(kTableParam, info);
    } else {
        fr2::PrAnswGetTableParamKKT info;
        info.set_organizationname(row.organization);
        rig.script->answer(kTableParam, info);
    }
    NiboEgaisSlipRecord rec = withSession(NiboEgaisSlipRecord{});
    rec.inn = "7701234567";
    rec.kpp = "770101001";
    rec.shiftNum = 12;
    rec.checkNum = 345;
    rec.url = "https://check.egais.ru?id=1";
    rec.sign = "SIGN";
    ASSERT_EQ(rig.mode->PrintEgaisSlip(rec), 0) << rec.description;
    EXPECT_EQ(rig.script->count(kTableParam), 1u);
    const auto texts = all<fr2::PrCmdPrintTextString>(*rig.script, kText);
    // The four texts are the block of lines, the URL, a spacer of three blanks and the signature.
    ASSERT_EQ(texts.size(), 4u);
    const std::string slip = texts[0].text();
    const std::size_t w = row.width;
    // Four lines follow the name. The largest row gives (2 + 4) * 32 = 192 bytes, which stays
    // below the 256 of a chunk, so the whole block is in texts[0].
    ASSERT_EQ(slip.size(), (row.organizationLines + 4) * w);
    const std::string tail = slip.substr(row.organizationLines * w);
    // A label stands at the left edge and its value at the right one. In CP1251 the label has 3
    // bytes and the number 10, so at width 32 there are 32 - 13 = 19 blanks between them. Counting
    // UTF-8 bytes instead would shift the value.
    EXPECT_EQ(tail.substr(0, w), utf8ToCp1251("ИНН") + std::string(w - 13, ' ') + "7701234567");
    EXPECT_EQ(tail.substr(2 * w, w), utf8ToCp1251("СМЕНА") + std::string(w - 7, ' ') + "12");
    EXPECT_EQ(tail.substr(3 * w, w), utf8ToCp1251("ЧЕК") + std::string(w - 6, ' ') + "345");
    EXPECT_EQ(texts[0].forceprint(), 1u);
    EXPECT_EQ(rig.script->last<fr2::PrCmdPrintBarcode>(kBarcode).barcode(), rec.url);
    EXPECT_EQ(texts[1].text(), rec.url);
    EXPECT_EQ(texts[2].text(), "   ");
    EXPECT_EQ(texts[3].text(), "SIGN");
    EXPECT_EQ(texts[3].forceprint(), 3u);
}

// The first two rows sit on either side of the wrap: 32 letters fill a line exactly, and one more
// opens a second.
INSTANTIATE_TEST_SUITE_P(Rows, VcombEgaisSlip,
                         ::testing::Values(SlipRow{kFr2, 32, std::string(32, 'O'), 1},
                                           SlipRow{kFr2, 32, std::string(33, 'O'), 2},
                                           SlipRow{kFr3, 40, std::string(10, 'O'), 1}));

TEST(VcombPrint, UnsupportedProtocolSendsNothing)
{
    // The upper half of this version is 3, neither 2 nor 10. The rig still comes up, and as the
    // journal must be empty at the end, its own version read does not pass through the scripted
    // pipes.
    NiboRig rig(0x30000);
    NiboPrintElement text = printRecord("x", 1);
    NiboBarcodeRecord code = withSession(NiboBarcodeRecord{});
    NiboEgaisSlipRecord slip = withSession(NiboEgaisSlipRecord{});
    EXPECT_EQ(rig.mode->PrintText(text), -507);
    EXPECT_EQ(rig.mode->PrintBarCode(code), -507);
    EXPECT_EQ(rig.mode->PrintEgaisSlipEx(slip), -507);
    EXPECT_EQ(slip.description, "Команда не реализована в данной ККТ");
    EXPECT_TRUE(rig.script->requests().empty());
}

TEST(VcombPrint, OperationsTheFamilyLacks)
{
    NiboRig rig(kFr2);
    NiboResult repeat = withSession(NiboResult{});
    // Calls write their result into the record, so FeedAndCut and ReregisterKKT get copies of
    // their own and the descriptions can be compared.
    NiboDeviceRecord box = withSession(NiboDeviceRecord{}), cut = box;
    NiboRegistrationRecord reg = withSession(NiboRegistrationRecord{}), rereg = reg;
    NiboFnReportRecord fn = withSession(NiboFnReportRecord{});
    EXPECT_EQ(rig.mode->RepeatPrint(repeat), -507);
    EXPECT_EQ(rig.mode->OpenBox(box), -507);
    EXPECT_EQ(rig.mode->RegisterKKT(reg), -507);
    EXPECT_EQ(rig.mode->ReregisterKKT(rereg), -507);
    EXPECT_EQ(rereg.description, reg.description);
    EXPECT_EQ(rig.mode->CloseFN(fn), -507);
    EXPECT_EQ(rig.mode->FeedAndCut(cut), -507);
    EXPECT_EQ(cut.description, "Команда не реализована в данной ККТ");
    EXPECT_TRUE(rig.script->requests().empty());
}

} // namespace
} // namespace vcomb
