// Sales journal image: KkmSales::parse and its helpers, on images that
// Python assembles from the journal's layout.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "common/Crc.h"
#include "common/Logger.h"
#include "config/KkmSales.h"
#include "tests/sales/JournalOracle.h"

namespace {

namespace KkmSales = lumo::trexch::KkmSales;
using namespace salestest;

// The result starts at 1, a value no test here expects from parse, so a result that was never
// assigned cannot pass for success or for one of the refusal codes.
struct Parsed {
    int result = 1;
    KkmSales::SalesData data;
};

// Runs a script to an image and parses it into fresh data, so nothing carries over from one case
// to the next.
Parsed parseBody(const std::string& body)
{
    Parsed p;
    p.result = KkmSales::parse(imageOf(pyJournal(body)), p.data);
    return p;
}

// ---------------------------------------------------------------------------
// Helpers.

TEST(JournalHelpers, RecordSizes)
{
    // The script prints 256 numbers in type order, with 0 for a type missing from the table. The
    // loop below reads them in the same order, so position alone ties a size to its type.
    const auto sizes = cftest::runPython(R"PY(
t = {0xA0:95,0xA1:104,0xA2:50,0xA3:10,0xA4:45,0xA5:60,0xA6:70,0xA7:743,0xA8:10,0xA9:31,0xAC:37,0xAD:68,
     0xAE:16,0xAF:325,0xB0:45,0xB1:37,0xB2:132,0xB3:227,0xB4:334,0xB5:18,0xB6:54,0xB7:89,0xB8:20,0xB9:181,0xBA:528}
print(' '.join(str(t.get(i, 0)) for i in range(256)))
)PY");
    std::istringstream in(sizes.at(0));
    // Version 0x300 selects the shorter form of both types whose length depends on the version,
    // 0xA1 and 0xB6. The checks after the loop probe both sides of each switch.
    for (unsigned type = 0; type < 256; ++type) {
        std::uint32_t expected = 0;
        in >> expected;
        EXPECT_EQ(KkmSales::RecSize(static_cast<std::uint8_t>(type), 0x300), expected) << type;
    }
    EXPECT_EQ(KkmSales::RecSize(0xA1, 0x3FF), 104u);
    EXPECT_EQ(KkmSales::RecSize(0xA1, 0x400), 105u);
    EXPECT_EQ(KkmSales::RecSize(0xB6, 0x300), 54u);
    EXPECT_EQ(KkmSales::RecSize(0xB6, 0x301), 58u);
    // The largest entry of the table above is 743, for type 0xA7. A longer record type would have
    // to raise this maximum as well.
    EXPECT_EQ(KkmSales::MaxRecSize(), 743u);
}

TEST(JournalHelpers, CalcSum)
{
    struct Row {
        std::uint64_t qty, price;
        bool ok;
        std::uint64_t sum;
    };
    // Quantities are in thousandths, and the product is divided by 1000 with halves rounded up:
    // 1500 * 333 = 499500 gives 500, while 1499 * 1 gives 1. The limit is not symmetric: the
    // product 4294967295000 is accepted as quantity 1000 but refused as quantity 4294967295.
    const Row rows[] = {{1500, 333, true, 500},  {1000, 4294967295u, true, 4294967295u}, {1499, 1, true, 1},
                        {1, 499, true, 0},       {1, 500, true, 1},   {4294967294u, 1000, true, 4294967294u},
                        {4294967295u, 1000, false, 7}, {0, 0, true, 0}};
    for (const auto& r : rows) {
        // Starting from 7 shows whether a refused call touched its output; the refused row expects
        // the 7 to survive.
        std::uint64_t sum = 7;
        EXPECT_EQ(KkmSales::CalcSum(r.qty, r.price, sum), r.ok) << r.qty << " " << r.price;
        EXPECT_EQ(sum, r.sum) << r.qty << " " << r.price;
    }
}

TEST(JournalHelpers, DateTexts)
{
    // Packs day, month and a little-endian year as the journal does, then joins the return code
    // and the text into one string. Because the text starts as "old", a single comparison also
    // proves that a refusal leaves it alone.
    auto dt = [](unsigned d, unsigned m, unsigned y, unsigned h, unsigned mi, unsigned s) {
        const std::uint8_t date[4] = {std::uint8_t(d), std::uint8_t(m), std::uint8_t(y), std::uint8_t(y >> 8)};
        const std::uint8_t time[3] = {std::uint8_t(h), std::uint8_t(mi), std::uint8_t(s)};
        std::string text = "old";
        const int r = KkmSales::DateTimeToStr(date, time, text);
        return std::to_string(r) + " " + text;
    };
    // Parts are checked one by one and not against a calendar, so 29 February 2015 and 31 February
    // pass, as does second 60. The rows below pin the limits: years 2015 to 2099, hours up to 23,
    // minutes up to 59.
    EXPECT_EQ(dt(29, 2, 2015, 23, 59, 60), "0 2015-02-29T23:59:60");
    EXPECT_EQ(dt(31, 2, 2099, 0, 0, 0), "0 2099-02-31T00:00:00");
    EXPECT_EQ(dt(1, 1, 2014, 0, 0, 0), "-1 old");
    EXPECT_EQ(dt(1, 1, 2100, 0, 0, 0), "-1 old");
    EXPECT_EQ(dt(0, 1, 2020, 0, 0, 0), "-1 old");
    EXPECT_EQ(dt(32, 1, 2020, 0, 0, 0), "-1 old");
    EXPECT_EQ(dt(1, 13, 2020, 0, 0, 0), "-1 old");
    EXPECT_EQ(dt(1, 1, 2020, 24, 0, 0), "-1 old");
    EXPECT_EQ(dt(1, 1, 2020, 0, 60, 0), "-1 old");
    EXPECT_EQ(dt(1, 1, 2020, 0, 0, 61), "-1 old");

    // The year bytes 0xE8 0x07 are 0x07E8, which is 2024. A date without a time is written as
    // midnight.
    const std::uint8_t date[4] = {5, 6, 0xE8, 0x07};
    std::string text;
    EXPECT_EQ(KkmSales::DateToStr(date, text), 0);
    EXPECT_EQ(text, "2024-06-05T00:00:00");

    text = "old";
    // The packed word holds, from the low byte up, the year minus 2000, month, day and hour;
    // minutes come separately and seconds are written as 00. Here 24, 3, 31 and 23 with minute 59
    // give 2024-03-31T23:59:00.
    EXPECT_EQ(KkmSales::PackedDateTimeToStr(24u | 3u << 8 | 31u << 16 | 23u << 24, 59, text), 0);
    EXPECT_EQ(text, "2024-03-31T23:59:00");
    text = "old";
    // Years 14 and 100 mean 2014 and 2100, so the packed form keeps the same year range as the
    // byte form. The text is compared once, after the four refusals, since none of them may change
    // it.
    EXPECT_EQ(KkmSales::PackedDateTimeToStr(14u | 3u << 8 | 1u << 16, 0, text), -1);
    EXPECT_EQ(KkmSales::PackedDateTimeToStr(100u | 3u << 8 | 1u << 16, 0, text), -1);
    EXPECT_EQ(KkmSales::PackedDateTimeToStr(24u | 3u << 8 | 1u << 16 | 24u << 24, 0, text), -1);
    EXPECT_EQ(KkmSales::PackedDateTimeToStr(24u | 3u << 8 | 1u << 16, 60, text), -1);
    EXPECT_EQ(text, "old");
}

TEST(JournalHelpers, MarkingCheckValue)
{
    // The expected value is the last four decimal digits of zlib's CRC-32, read as a number, so
    // leading zeros vanish: 3421780262 ends in 0262 and gives 262. The output lines keep the order
    // of the inputs, which is what at(2) and at(3) rely on.
    const auto oracle = cftest::runPython(
        "import zlib\nfor s in [b'abc', b'123456789', b'0104601234567890215abc', b'x']:\n"
        "    print(int(str(zlib.crc32(s))[-4:]))\n");
    EXPECT_EQ(KkmSales::Crc32Last4("abc"), 8578);
    EXPECT_EQ(KkmSales::Crc32Last4("123456789"), 262);
    EXPECT_EQ(std::to_string(KkmSales::Crc32Last4("0104601234567890215abc")), oracle.at(2));
    EXPECT_EQ(std::to_string(KkmSales::Crc32Last4("x")), oracle.at(3));
    EXPECT_EQ(KkmSales::Crc32Last4(""), 0);
}

TEST(JournalHelpers, CodeMappings)
{
    // Each pair is an input and its expected code. Inputs outside 1 to 9 fall back to 6, as 0, 10
    // and 255 show.
    const int tax[][2] = {{0, 6}, {1, 5}, {2, 2}, {3, 4}, {4, 1}, {5, 3}, {6, 7}, {7, 9}, {8, 8}, {9, 10}, {10, 6}, {255, 6}};
    for (const auto& t : tax)
        EXPECT_EQ(KkmSales::ToTaxCode(t[0]), t[1]) << t[0];
    // The inputs are not contiguous. Those in the gaps, such as 14, 16, 63 and 80, fall back to 1,
    // the same code that input 0 gives.
    const int kinds[][2] = {{0, 1},  {1, 4},  {2, 31}, {3, 32}, {4, 33}, {5, 2},  {6, 3},  {7, 5},  {13, 11},
                            {14, 1}, {15, 13}, {16, 1}, {63, 1}, {64, 14}, {76, 26}, {77, 12}, {78, 27}, {79, 30},
                            {80, 1}, {255, 1}};
    for (const auto& k : kinds)
        EXPECT_EQ(KkmSales::ToProductTypeCode(k[0]), k[1]) << k[0];
}

// ---------------------------------------------------------------------------
// Images.

TEST(JournalParse, RefusedAndShortImages)
{
    struct Row {
        const char* name;
        std::string body;
        int result;
    };
    // Apart from the cut header and the flipped byte, the blocks carry a correct CRC, so the
    // refusal must come from their content or order. A payload length of 247 would end at 8 + 247
    // = 255, one byte into the block CRC at 254. A version above 0x400 has its own code, -4, and
    // the 0x2244AA55 block is refused here because no header precedes it.
    const std::vector<Row> rows = {
        {"shorter than a block", "out = hdr()[:255]", -1},
        {"data before any header", "out = data(A9(1, 5)) + hdr()", -3},
        {"data under a header without a shift", "out = hdr(shift=0) + data(A9(1, 5))", -3},
        {"ignored block before any header", "out = magic_blk(0x2244AA55) + hdr()", -3},
        {"wrong block CRC", "h = bytearray(hdr()); h[200] ^= 1; out = bytes(h)", -3},
        {"version above 0x400", "out = hdr(ver=0x401)", -4},
        {"unknown record type 0xAA", "out = hdr() + data(plain(0xAA, 10))", -3},
        {"unknown record type 0x9F", "out = hdr() + data(plain(0x9F, 10))", -3},
        {"payload length into the block CRC",
         "b = bytearray(254); struct.pack_into('<I', b, 0, 0xA5AA4A55); b[6] = 247; out = hdr() + blk(b)", -3},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parseBody(r.body).result, r.result) << r.name;
    // A default-made image has no block either and gets the same code as the 255-byte one.
    KkmSales::SalesData data;
    EXPECT_EQ(KkmSales::parse(lumo::trexch::ByteImage(), data), -1);
}

TEST(JournalParse, HeaderOnlyShift)
{
    // The 44 trailing bytes are less than a block and must not spoil the result. Blanks around the
    // registration number and the INN, a tab included, are trimmed, while those of the serial
    // number are kept.
    const Parsed p = parseBody(
        "out = hdr(shift=5, v33=0x1234, close_doc=77, close=(2024, 3, 14, 21, 5), sign=4000000001,"
        " cashier='Иванова И.И.', cinn='771234567890', reg='  0000000001012345 ', serial=' 0010670 ',"
        " inn=' 7700000000\\t') + b'x' * 44");
    ASSERT_EQ(p.result, 0);
    const auto& d = p.data;
    EXPECT_EQ(d.regNum, "0000000001012345");
    EXPECT_EQ(d.serialNum, " 0010670 ");
    EXPECT_EQ(d.ownerInn, "7700000000");
    EXPECT_EQ(d.ffdCode, 4);
    EXPECT_EQ(d.version, 0x301u);
    EXPECT_EQ(d.programDate, "15.03.2024");
    ASSERT_EQ(d.shifts.size(), 1u);
    const auto& s = d.shifts[0];
    EXPECT_EQ(s.num, 5u);
    EXPECT_EQ(s.hdrValue33, 0x1234);
    EXPECT_EQ(s.fnNum, "9999078900001234");
    // The opening data comes from an A0 record, not from the header, so it stays empty in a shift
    // without records.
    EXPECT_EQ(s.openDateTime, "");
    // The header stores the closing year as an offset from 2000 and has no seconds, so 24, 3, 14,
    // 21 and 5 become this text with seconds 00.
    EXPECT_EQ(s.closeDateTime, "2024-03-14T21:05:00");
    EXPECT_EQ(s.closeFiscalDocNum, 77u);
    // This value does not fit a signed 32-bit number, so it guards against the sign being printed
    // as a negative one.
    EXPECT_EQ(s.closeFiscalSign, "4000000001");
    EXPECT_EQ(s.closeCashierName, "Иванова И.И.");
    EXPECT_EQ(s.closeCashierInn, "771234567890");
    EXPECT_TRUE(s.checks.empty());
}

TEST(JournalParse, ChecksGoodsAndPayments)
{
    // Blocks of 100 payload bytes are shorter than several of these records, so B3, B2 and AF2
    // each span at least two blocks. The records describing an item come before its A2, and the AC
    // record finishes a check. The last A1 and A5 have no AC, and the next header arrives while
    // that check is still open.
    const Parsed p = parseBody(R"PY(
stream = (A0(11, 'Петров', '123', D, T) + B6(1, 2, 0x01020304, 0x0506, 'entry', D)
  + A1('доп', 'Сидоров', '456')
  + A5('Хлеб') + B0(-5, 'ГТД/1', 'РФ') + B3(1, 5, b'\x01code\x1d', b'0104601234567890215abc') + B8('UIN-1')
  + B7('030', '01.02.2024', '12345', 'val') + AF4('031', '31.12.2023', 'num', 'v2')
  + A2(7, 1, 11, 1000, 2500, 1, 3, 4, 1, 2, 33, 2500)
  + B2('Длинное имя') + B9('032', 'bad', 'n', 'v3') + A2(4294967295, 77, 0, 0, 99, 0, 0, 1, 0, 0, 0, 0)
  + A9(1, 300) + A9(9, 200) + A6(1, 'a@b.ru') + A6(2, 'Покупатель') + A6(5, '7707083893') + A6(3, 'skip')
  + AC(0x12, 1000, 1, 1, D, T, 123456789, 12)
  + A1() + A9(1, 600) + A9(2, 500) + AF2('Длинный покупатель') + A4(0, 'Пр-1', D, T) + AC(7, 1000, 2, 0, D, T, 1, 13)
  + A1() + A5('lost'))
out = hdr() + data(stream, 100) + hdr(shift=6)
)PY");
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.data.shifts.size(), 2u);
    const auto& s = p.data.shifts[0];
    EXPECT_EQ(s.openDateTime, "2024-03-14T10:20:30");
    EXPECT_EQ(s.openFiscalDocNum, 11u);
    EXPECT_EQ(s.openCashierName, "Петров");
    ASSERT_EQ(s.b6Entries.size(), 1u);
    EXPECT_EQ(s.b6Entries[0].byte1, 1);
    EXPECT_EQ(s.b6Entries[0].byte2, 2);
    EXPECT_EQ(s.b6Entries[0].value3, 0x01020304u);
    EXPECT_EQ(s.b6Entries[0].value7, 0x0506);
    EXPECT_EQ(s.b6Entries[0].text, "entry");
    EXPECT_EQ(s.b6Entries[0].date, "2024-03-14T00:00:00");
    // Three A1 records were written but two were followed by AC; the unfinished third one is
    // dropped when the shift ends.
    ASSERT_EQ(s.checks.size(), 2u);

    const auto& c = s.checks[0];
    // The stored byte is 0x12, read as type 2 and not annulled. The second check stores a plain 7,
    // without 0x10, and comes out annulled.
    EXPECT_EQ(c.docType, 2);
    EXPECT_EQ(c.total, 1000u);
    EXPECT_EQ(c.electronic, 300u);
    // Cash is what the other payments leave of the total: 1000 - 300 - 200 = 500. The 200 of kind
    // 9 is deducted although it does not appear in the electronic amount.
    EXPECT_EQ(c.cash, 500u);
    EXPECT_EQ(c.taxSystem, 1);
    EXPECT_EQ(c.num, 1u);
    EXPECT_FALSE(c.annulled);
    EXPECT_EQ(c.fiscalSign, "123456789");
    EXPECT_EQ(c.fiscalDocNum, 12u);
    EXPECT_EQ(c.dateTime, "2024-03-14T10:20:30");
    EXPECT_EQ(c.additionalProps, "доп");
    EXPECT_EQ(c.cashierName, "Сидоров");
    EXPECT_EQ(c.sendCheckTo, "a@b.ru");
    EXPECT_EQ(c.buyerName, "Покупатель");
    EXPECT_EQ(c.buyerInn, "7707083893");
    // 255 marks a check without an A4 record. It has to differ from 0, which the second check
    // receives as a real correction type.
    EXPECT_EQ(c.correctionType, 255);
    ASSERT_EQ(c.goods.size(), 2u);
    const auto& g = c.goods[0];
    EXPECT_EQ(g.code, 7u);
    EXPECT_EQ(g.name, "Хлеб");
    // The record has thousandths and the result has ten-thousandths, so 2500 becomes 25000.
    EXPECT_EQ(g.quantity, 25000u);
    EXPECT_EQ(g.numerator, 1);
    EXPECT_EQ(g.denominator, 3);
    EXPECT_EQ(g.section, 2);
    EXPECT_EQ(g.taxCode, 5);
    EXPECT_EQ(g.taxSum, 33u);
    EXPECT_EQ(g.price, 1000u);
    EXPECT_EQ(g.sum, 2500u);
    EXPECT_EQ(g.measureUnit, 11);
    EXPECT_EQ(g.paymentForm, 4);
    EXPECT_EQ(g.productTypeCode, 4);
    // The record holds a signed 32-bit -5, which is sign-extended into the unsigned 64-bit field.
    EXPECT_EQ(g.exciseAmount, static_cast<std::uint64_t>(-5));
    EXPECT_EQ(g.customsDeclaration, "ГТД/1");
    EXPECT_EQ(g.countryOfOrigin, "РФ");
    // The literal is split because a hex escape takes every hex digit after it: joined, \x01c
    // would be read as the single byte 0x1C.
    EXPECT_EQ(g.markingCode, "\x01" "code\x1d");
    EXPECT_EQ(g.markingCodeType, 5);
    EXPECT_EQ(g.markingCheckResult, 1);
    // The check value is taken over the second text of the B3 record, not over the marking code
    // itself.
    EXPECT_EQ(g.markingCodeCrc, KkmSales::Crc32Last4("0104601234567890215abc"));
    EXPECT_EQ(g.uin, "UIN-1");
    // B7 and AF4 records feed the same list, in stream order.
    ASSERT_EQ(g.industryProps.size(), 2u);
    EXPECT_EQ(g.industryProps[0].idFoiv, "030");
    EXPECT_EQ(g.industryProps[0].docDate, "01.02.2024");
    EXPECT_EQ(g.industryProps[1].docNum, "num");
    // The second item starts clean: its name comes from B2, and its property list begins with the
    // B9 entry instead of continuing the first item's list.
    const auto& g2 = c.goods[1];
    EXPECT_EQ(g2.name, "Длинное имя");
    EXPECT_EQ(g2.code, 4294967295u);
    EXPECT_EQ(g2.productTypeCode, 12);
    EXPECT_EQ(g2.taxCode, 6);
    EXPECT_EQ(g2.quantity, 990u);
    EXPECT_EQ(g2.industryProps.at(0).value, "v3");

    const auto& c2 = s.checks[1];
    EXPECT_TRUE(c2.annulled);
    EXPECT_EQ(c2.docType, 7);
    EXPECT_EQ(c2.electronic, 600u);
    EXPECT_EQ(c2.prepayment, 500u);
    // The payments add up to 600 + 500 = 1100 against a total of 1000, so the field holds 2^64 -
    // 100.
    EXPECT_EQ(c2.cash, static_cast<std::uint64_t>(1000) - 1100);  // wraps modulo 2^64
    EXPECT_EQ(c2.buyerName, "Длинный покупатель");
    EXPECT_EQ(c2.correctionType, 0);
    EXPECT_EQ(c2.causeDocNum, "Пр-1");
    EXPECT_EQ(c2.causeDocDateTime, "2024-03-14T10:20:30");

    EXPECT_EQ(p.data.shifts[1].num, 6u);
    EXPECT_TRUE(p.data.shifts[1].checks.empty());
}

// Covers what must be passed over without losing the stream: unknown blocks, a payment whose byte
// 5 was changed after signing, and long records of types 0xBA and 0xA7. The AC record's byte 36 is
// changed too, but its CRC covers bytes 0 to 33 and sits at 34, so the record still counts.
TEST(JournalParse, RecordsAcrossHeadersAndBadCrcs)
{
    // The payment record starts in one data block, a header block follows,
    // and the next data block completes it.
    const Parsed p = parseBody(R"PY(
a9 = A9(1, 300)
bad = bytearray(A9(2, 999)); bad[5] ^= 0xFF
ac = bytearray(AC(2, 300, 1, 5, D, T, 1, 2)); ac[36] = 0x5A
out = (hdr() + data(A1() + a9[:10]) + magic_blk(0x12345678) + magic_blk(0x2244AA55) + hdr(shift=5, ver=0x301)
       + data(a9[10:] + bytes(bad) + plain(0xBA, 528) + plain(0xA7, 743)) + data(bytes(ac)))
)PY");
    ASSERT_EQ(p.result, 0);
    // The header closed the first shift and dropped its open check; the
    // payment completed after it lands on the check the next shift closes.
    ASSERT_EQ(p.data.shifts.size(), 2u);
    EXPECT_EQ(p.data.shifts[0].checks.size(), 0u);
    ASSERT_EQ(p.data.shifts[1].checks.size(), 1u);
    EXPECT_EQ(p.data.shifts[1].checks[0].electronic, 300u);
    // Zero here also proves that the damaged payment of 999 was ignored, because subtracting it
    // from 300 - 300 would have wrapped.
    EXPECT_EQ(p.data.shifts[1].checks[0].cash, 0u);

    // The same without the header in between: the check is whole.
    const Parsed q = parseBody(R"PY(
a9 = A9(1, 300)
bad = bytearray(A9(2, 999)); bad[5] ^= 0xFF
ac = bytearray(AC(2, 300, 1, 5, D, T, 1, 2)); ac[36] = 0x5A
out = hdr() + data(A1() + a9[:10]) + magic_blk(0x12345678) + data(a9[10:] + bytes(bad) + plain(0xBA, 528)) + data(bytes(ac))
)PY");
    ASSERT_EQ(q.result, 0);
    ASSERT_EQ(q.data.shifts.at(0).checks.size(), 1u);
    EXPECT_EQ(q.data.shifts[0].checks[0].electronic, 300u);
    // Kind 2 is the prepayment, so this is where the damaged 999 would have shown up.
    EXPECT_EQ(q.data.shifts[0].checks[0].prepayment, 0u);
    EXPECT_EQ(q.data.shifts[0].checks[0].cash, 0u);
}

// The first 20 bytes of a 60-byte A5 record lie before a header and the other 40 after it. Partial
// record bytes must outlive the change of shift, although the open check does not. The repeated
// number 5 still starts a second shift.
TEST(JournalParse, RecordSplitByAHeaderIsAssembled)
{
    const Parsed p = parseBody(R"PY(
a5 = A5('Товар')
out = hdr(shift=5) + data(A1() + a5[:20]) + hdr(shift=5) + data(a5[20:] + A2(1, 1, 0, 10, 1000, 0, 0, 1, 1, 1, 0, 10) + AC(2, 10, 1, 1, D, T, 1, 2))
)PY");
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.data.shifts.size(), 2u);
    ASSERT_EQ(p.data.shifts[1].checks.size(), 1u);
    EXPECT_EQ(p.data.shifts[1].checks[0].goods.at(0).name, "Товар");
}

// Each image puts another record behind the one with the variable length. With a wrong length the
// parser would look for AC or A0 at a shifted position, so reading their values proves the length.
TEST(JournalParse, VersionDependentLengths)
{
    const Parsed v400 = parseBody("out = hdr(ver=0x400) + data(A1('x', ver=0x400) + AC(2, 1, 1, 1, D, T, 1, 2))");
    ASSERT_EQ(v400.result, 0);
    EXPECT_EQ(v400.data.shifts.at(0).checks.at(0).additionalProps, "x");
    const Parsed v300 = parseBody("out = hdr(ver=0x300) + data(B6(1, 2, 3, 4, 't', D, ver=0x300) + A0(9, '', '', D, T))");
    ASSERT_EQ(v300.result, 0);
    EXPECT_EQ(v300.data.shifts.at(0).b6Entries.size(), 1u);
    EXPECT_EQ(v300.data.shifts.at(0).openFiscalDocNum, 9u);
}

TEST(JournalParse, GoodsByDataFormat)
{
    struct Row {
        const char* name;
        std::string body;
        std::uint64_t qty, sum, price;
    };
    // The 1.05 layout has no sum, so it is derived: 1500 * 333 / 1000 = 499.5 gives 500, and 1001
    // * 4294967295 / 1000 exceeds 32 bits and gives 0. In 1.2 the sum is read as stored, but the
    // quantity is multiplied by 10 in 32 bits: 4294967300 - 4294967296 = 4. In 1.1 an item is
    // added with its A2 values left at zero.
    const std::vector<Row> rows = {
        {"1.05 rounds half up", "out = hdr(ffd=2) + data(A1() + A2_105(1, 5, 333, 1500, 4, 2, 3) + AC(2, 1, 1, 1, D, T, 1, 2))",
         15000, 500, 333},
        {"1.05 whole unit", "out = hdr(ffd=2) + data(A1() + A2_105(1, 5, 4294967295, 1000, 4, 2, 3) + AC(2, 1, 1, 1, D, T, 1, 2))",
         10000, 4294967295u, 4294967295u},
        {"1.05 overflow gives 0", "out = hdr(ffd=2) + data(A1() + A2_105(1, 5, 4294967295, 1001, 4, 2, 3) + AC(2, 1, 1, 1, D, T, 1, 2))",
         10010, 0, 4294967295u},
        {"1.2 quantity wraps in 32 bits", "out = hdr(ffd=4) + data(A1() + A2(1, 5, 0, 1, 429496730, 0, 0, 4, 2, 3, 0, 9) + AC(2, 1, 1, 1, D, T, 1, 2))",
         4, 9, 1},
        {"1.1 takes no field", "out = hdr(ffd=3) + data(A1() + A5('n') + A2(1, 5, 0, 1, 1, 0, 0, 4, 2, 3, 0, 9) + AC(2, 1, 1, 1, D, T, 1, 2))",
         0, 0, 0},
    };
    for (const auto& r : rows) {
        const Parsed p = parseBody(r.body);
        // Fatal on purpose: the at(0) calls below would throw on a refused image and hide which
        // row failed.
        ASSERT_EQ(p.result, 0) << r.name;
        const auto& g = p.data.shifts.at(0).checks.at(0).goods.at(0);
        EXPECT_EQ(g.quantity, r.qty) << r.name;
        EXPECT_EQ(g.sum, r.sum) << r.name;
        EXPECT_EQ(g.price, r.price) << r.name;
    }
    // Kind 5 maps to 2 and rate 2 maps to 2 through the code tables tested above. The 1.05 record
    // has no measure unit, hence the 0.
    const Parsed p105 = parseBody("out = hdr(ffd=2) + data(A1() + A2_105(1, 5, 333, 1500, 4, 2, 3) + AC(2, 1, 1, 1, D, T, 1, 2))");
    const auto& g = p105.data.shifts.at(0).checks.at(0).goods.at(0);
    EXPECT_EQ(g.productTypeCode, 2);
    EXPECT_EQ(g.paymentForm, 4);
    EXPECT_EQ(g.taxCode, 2);
    EXPECT_EQ(g.section, 3);
    EXPECT_EQ(g.measureUnit, 0);
    const Parsed p11 = parseBody("out = hdr(ffd=3) + data(A1() + A5('n') + A2(1, 5, 0, 1, 1, 0, 0, 4, 2, 3, 0, 9) + AC(2, 1, 1, 1, D, T, 1, 2))");
    // The name comes from the A5 record and survives, while code 1 from the A2 record is not
    // taken.
    EXPECT_EQ(p11.data.shifts.at(0).checks.at(0).goods.at(0).name, "n");
    EXPECT_EQ(p11.data.shifts.at(0).checks.at(0).goods.at(0).code, 0u);
}

}  // namespace

namespace {

// Every prefix and every single-byte change of a journal is parsed or
// refused with a result code; nothing is read past the image (checked by
// the sanitizer build).
TEST(JournalParse, DamagedImagesGiveResultCodes)
{
    // Four kinds of content get damaged: headers, small payloads of 77 bytes, a complete check,
    // and a 743-byte record cut over four blocks. In all the image has 14 blocks, 3584 bytes.
    const std::string image = pyJournal(R"PY(
stream = A0(1, 'a', 'b', D, T) + A1() + A5('x') + B3(1, 1, b'c', b't') + A2(1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1) + A9(1, 1) + AC(2, 1, 1, 1, D, T, 1, 2)
out = hdr() + data(stream, 77) + hdr(shift=6) + data(plain(0xA7, 743))
)PY");
    // A step of 13 shares no factor with 256, so the cuts fall at changing offsets inside the
    // blocks. Code -4 is not accepted because cutting cannot alter a version number.
    for (std::size_t n = 0; n <= image.size(); n += 13) {
        KkmSales::SalesData data;
        const int r = KkmSales::parse(imageOf(image.substr(0, n)), data);
        EXPECT_TRUE(r == 0 || r == -1 || r == -3) << n;
    }
    // Re-sign each changed block so that the change reaches the records.
    for (std::size_t pos = 0; pos < image.size(); ++pos) {
        // The last two bytes of a block are its CRC, which is rewritten below, so a change there
        // would be lost.
        if (pos % 256 >= 254)
            continue;
        std::string bad = image;
        bad[pos] = static_cast<char>(~bad[pos]);
        const std::size_t start = pos / 256 * 256;
        // Taken after the byte was changed and over the same 254 bytes that blk signs, then stored
        // low byte first. Without this nearly every change would stop at the block check and never
        // exercise the record code.
        const std::uint16_t crc = Crc16Ccitt(bad.data() + start, 254);
        bad[start + 254] = static_cast<char>(crc);
        bad[start + 255] = static_cast<char>(crc >> 8);
        KkmSales::SalesData data;
        const int r = KkmSales::parse(imageOf(bad), data);
        // The size is unchanged, so -1 is no valid answer here, while a changed version field may
        // now give -4.
        EXPECT_TRUE(r == 0 || r == -3 || r == -4) << pos;
    }
}

}  // namespace

namespace {

TEST(JournalParse, LogLinesNameTheFaults)
{
    // The process id in the name keeps test processes that run at the same time from sharing a
    // log.
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("tv_sales_log_" + std::to_string(::getpid()) + ".log")).string();
    Logger::Get().Open(log);
    const std::string image = pyJournal(R"PY(
bad = bytearray(A9(2, 999)); bad[5] ^= 0xFF
out = hdr() + data(bytes(bad)) + magic_blk(0x01020304)
)PY");
    KkmSales::SalesData data;
    // A record with a bad CRC and an unknown block do not fail the parse. The log lines are their
    // sole trace in the result, which is why this test reads the log.
    EXPECT_EQ(KkmSales::parse(imageOf(image), data), 0);
    EXPECT_EQ(KkmSales::parse(imageOf(image.substr(0, 100)), data), -1);
    // Close before reading, so that the file is complete when it is opened below.
    Logger::Get().Close();
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    // The search starts at the bracket that ends the line's prefix, so the changing part in front
    // does not matter, while the trailing space and CR LF must match exactly.
    EXPECT_NE(text.find("] KkmSales::parse() BAD CRC jrec \r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] KkmSales::parse() get unknown rec \r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] KkmSales::parse() (pos + sizeof(KkmCfg::EcrSalesHdr) > end) \r\n"), std::string::npos) << text;
}

}  // namespace
