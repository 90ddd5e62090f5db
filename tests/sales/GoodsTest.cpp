// Goods base: store image <-> goods JSON, version texts, limits, and
// malformed images. The images are assembled by Python (struct and
// binascii.crc_hqx) from item messages built field by field here.

#include <gtest/gtest.h>

#include "common/Encoding.h"
#include "common/json/Reader.h"
#include "config/KkmCfg.h"
#include "config/KkmGoods.h"
#include "tests/sales/ImageOracle.h"

namespace {

using lumo::trexch::BaseVerMax;
using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;
namespace KkmGoods = lumo::trexch::KkmGoods;
using namespace salestest;

// Python builders for a goods image, joined in front of each test body. An image is a 512-byte
// header followed by blocks, and a block is a 64-byte descriptor, its items and a CRC of the
// items. The header and descriptor each end in a CRC of the bytes before it. An item is a
// little-endian 16-bit length and then the message. The count and size arguments of block()
// replace the real figures before the descriptor CRC is computed, so a test can lie about a length
// and still have a matching checksum.
const char* kPrelude = R"PY(
def crc(b): return binascii.crc_hqx(bytes(b), 0xFFFF)
def text(s, n):
    b = s if isinstance(s, bytes) else s.encode('cp1251')
    return b[:n-1].ljust(n, b'\0')
def header(ver, count=1):
    h = bytearray(512)
    h[0:33] = text('cfg.Travon.Velmar', 33); h[33:50] = text('207', 17); h[50:67] = text('Price codes', 17)
    struct.pack_into('<IIII', h, 67, ver, 8, 0, 0)
    h[83:116] = text('Вельмар-207К', 33); h[116:149] = text('207ZV500', 33)
    h[182:215] = text('VelmConfig2', 33); h[215:248] = text('207ZV500', 33)
    struct.pack_into('<I', h, 281, count); struct.pack_into('<I', h, 296, 512)
    h[304:337] = text('Windows-1251', 33)
    struct.pack_into('<H', h, 510, crc(h[:510]))
    return bytes(h)
def descr(type, size, count):
    d = bytearray(64)
    struct.pack_into('<IIIIIII', d, 0, type, 3, 1, 0, 0, 1, 0)
    struct.pack_into('<III', d, 32, 0, size, count)
    struct.pack_into('<H', d, 62, crc(d[:62]))
    return bytes(d)
def items(lst): return b''.join(struct.pack('<H', len(i)) + i for i in lst)
def block(type, lst, count=None, size=None):
    data = items(lst)
    return descr(type, len(data) if size is None else size, len(lst) if count is None else count) + data + struct.pack('<H', crc(data))
)PY";

// The body must assign the finished image to out, and may call the builders of kPrelude by name.
std::string pyGoods(const std::string& body) { return pyBytes(kPrelude, body); }

// Serializes each message and returns the list as Python source, ready to be pasted as the second
// argument of block(). The expected bytes thus come from the same protobuf encoder, while the
// framing and checksums come from Python.
std::string hexList(const std::vector<PrItemPriceCode_T>& items)
{
    std::vector<std::string> bytes;
    for (const auto& it : items)
        bytes.push_back(it.SerializeAsString());
    return cftest::pyBytesList(bytes);
}

// Only the code is set. Fields that are not set are not serialized, so a test adds just the fields
// it expects to find in the image.
PrItemPriceCode_T plu(std::uint32_t code)
{
    PrItemPriceCode_T it;
    it.set_plu(code);
    return it;
}

json::Object parseObject(const std::string& text)
{
    json::Value v;
    // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value. A
    // bad text is therefore reported and the caller carries on.
    EXPECT_TRUE(json::read(text, v)) << text;
    return v.getObject();
}

// GoodsToJSON of an image, as compact text ("" on failure).
std::string goodsJson(const std::string& image, int year = 2025, int* result = nullptr)
{
    json::Object out;
    const int r = KkmGoods::GoodsToJSON(imageOf(image), out, year);
    // The code is handed out separately because every failure gives the same empty text, and only
    // the code tells -1, -2 and -3 apart. The default year 2025 keeps the tax codes of 2026 out of
    // tests that are not about them.
    if (result)
        *result = r;
    return r == 0 ? compact(out) : std::string();
}

// ---------------------------------------------------------------------------

TEST(GoodsVersion, TextsAndCodes)
{
    struct Row {
        const char* text;
        std::uint32_t code;
    };
    // A code holds major, minor and patch in one byte each, so 0.3.1 is 0x301. Texts that are not
    // recognized fall back to the newest base: "0.6" and "0.5.0" both give 0x601, although "0.6.0"
    // and "0.5" have codes of their own.
    const Row rows[] = {{"0.1", 0x100}, {"0.3.1", 0x301}, {"0.5", 0x500}, {"0.6.0", 0x600},
                        {"0.6.1", 0x601}, {"0.6", 0x601}, {"0.6.2", 0x601}, {"", 0x601},
                        {"0.5.0", 0x601}};
    for (const auto& r : rows)
        EXPECT_EQ(KkmCfg::BaseVerFromStr(r.text), r.code) << r.text;
    EXPECT_EQ(BaseVerMax, 0x601u);
    // A zero patch is dropped for 0x500 but printed for 0x600 and 0x700, so the texts stay
    // readable by BaseVerFromStr, which takes "0.6.0" but not "0.6" as 0x600. The top byte is
    // ignored: 0xFF010203 prints like 0x10203.
    EXPECT_EQ(KkmCfg::BaseVerToStr(0x301), "0.3.1");
    EXPECT_EQ(KkmCfg::BaseVerToStr(0x500), "0.5");
    EXPECT_EQ(KkmCfg::BaseVerToStr(0x600), "0.6.0");
    EXPECT_EQ(KkmCfg::BaseVerToStr(0x700), "0.7.0");
    EXPECT_EQ(KkmCfg::BaseVerToStr(0x10203), "1.2.3");
    EXPECT_EQ(KkmCfg::BaseVerToStr(0xFF010203), "1.2.3");
}

TEST(GoodsWrite, EmptyBaseIsHeaderDescriptorAndCrc)
{
    ByteImage out;
    // The only element has no code and is dropped, which leaves a block with no items. The size is
    // 512 for the header, 64 for the descriptor and 2 for the CRC of empty data, 578 in total.
    ASSERT_EQ(KkmCfg::JSONToGoods(parseObject(R"({"base":[{"name":"x"}]})"), out, "0.6.1"), 0);
    EXPECT_EQ(out.len, 578u);
    EXPECT_EQ(bytesOf(out), pyGoods("out = header(0x601) + block(50, [])"));
}

TEST(GoodsWrite, ItemsByVersion)
{
    struct Row {
        const char* name;
        const char* json;
        const char* ver;
        std::vector<PrItemPriceCode_T> items;
    };
    // Builds an expected item in one expression: the code first, then whatever fields the lambda
    // sets on it.
    auto with = [](std::uint32_t code, auto set) {
        PrItemPriceCode_T it = plu(code);
        set(it);
        return it;
    };
    // Flag 0x10 means undivided and is the default: a missing key or a value that is not a boolean
    // sets it, and only false clears it. The rows below 0.6 expect a code type even when it is 0,
    // the 0.6.1 rows do not. The marked key reaches the image only in the 0.3 row. A tax system is
    // stored one higher, so 0 becomes 1 and stays distinct from a missing one. The code 4294967297
    // is 2^32 + 1, which leaves 1 in the low 32 bits.
    const std::vector<Row> rows = {
        {"code only, newest", R"({"code":5})", "0.6.1", {with(5, [](auto& i) { i.set_flags(0x10); })}},
        {"not undivided", R"({"code":5,"undivided":false})", "0.6.1", {plu(5)}},
        {"older base keeps a code type", R"({"code":5})", "0.5",
         {with(5, [](auto& i) { i.set_codetype(0); i.set_flags(0x10); })}},
        {"marked in 0.3", R"({"code":1,"marked":true,"undivided":false})", "0.3",
         {with(1, [](auto& i) { i.set_codetype(0); i.set_marking(1); })}},
        {"marked ignored in 0.4", R"({"code":1,"marked":true,"undivided":false})", "0.4",
         {with(1, [](auto& i) { i.set_codetype(0); })}},
        {"marked ignored in 0.1", R"({"code":1,"marked":true,"undivided":false})", "0.1",
         {with(1, [](auto& i) { i.set_codetype(0); })}},
        {"tax system 0 is stored as 1", R"({"code":2,"taxSystem":0,"undivided":false})", "0.6.1",
         {with(2, [](auto& i) { i.set_systax(1); })}},
        {"zero values are left out",
         R"({"code":3,"price":0,"section":0,"barcode":0,"agentNum":0,"undivided":false})", "0.6.1", {plu(3)}},
        {"wrong kinds are skipped",
         R"({"code":4,"price":"12","name":5,"blocked":1,"undivided":"no"})", "0.6.1",
         {with(4, [](auto& i) { i.set_flags(0x10); })}},
        {"code from the low 32 bits", R"({"code":4294967297,"undivided":false})", "0.6.1", {plu(1)}},
        {"elements without a code are dropped", R"({"name":"a"},{"code":"7"},{"code":8,"undivided":false})",
         "0.6.1", {plu(8)}},
    };
    for (const auto& r : rows) {
        ByteImage out;
        // The row text goes inside the brackets of the base array, so one row can hold several
        // elements, as the last one does.
        ASSERT_EQ(KkmCfg::JSONToGoods(parseObject(std::string(R"({"base":[)") + r.json + "]}"), out, r.ver), 0)
            << r.name;
        // The version is written as a decimal number, since Python only needs an integer for
        // header(): "0.3" becomes 768, that is 0x300.
        const std::string expected = pyGoods("out = header(" + std::to_string(KkmCfg::BaseVerFromStr(r.ver)) +
                                             ") + block(50, " + hexList(r.items) + ")");
        EXPECT_EQ(cftest::toHex(bytesOf(out)), cftest::toHex(expected)) << r.name;
    }
}

TEST(GoodsWrite, EveryKeyOfTheNewestBase)
{
    // The barcode is the largest unsigned 64-bit number, which would lose digits if it passed
    // through a signed integer or a double on the way.
    const char* in = R"({"base":[{"code":77,"name":"Молоко Ёжик №1","barcode":18446744073709551615,
        "price":9900,"section":2,"typeCode":33,"undivided":false,"blocked":true,"taxCode":7,
        "taxSystem":2,"agentNum":3,"marked":true,"exciseAmount":150,"customsDeclaration":"10702070/010120/0000001",
        "countryOfOrigin":"643","measureUnit":11,"partsCount":4,"partPrice":2500,"volume":500,
        "alcohol":true,"jewelry":true}]})";
    // Most values are stored as given, but taxCode 7 becomes index 6 and taxSystem 2 becomes 3.
    // The newest base keeps typeCode 33 unchanged in its own field instead of mapping it to a
    // register code. The marked key leaves no trace here, which is why it is also absent from the
    // JSON read back below. The flags are blocked, alcohol and jewelry together, with 0x10 clear
    // because undivided is false.
    PrItemPriceCode_T it = plu(77);
    it.set_name(utf8ToCp1251("Молоко Ёжик №1"));
    it.set_ean(18446744073709551615ull);
    it.set_price(9900);
    it.set_section(2);
    it.set_codetypeffd(33);
    it.set_tax(6);
    it.set_systax(3);
    it.set_payagent(3);
    it.set_exciseamount(150);
    it.set_customsdeclaration("10702070/010120/0000001");
    it.set_countryoforigin("643");
    it.set_unitofmeasure(11);
    it.set_partscount(4);
    it.set_partprice(2500);
    it.set_volume(500);
    it.set_flags(0x20 | 0x80 | 0x40);
    // Fields are serialized in field-number order whatever the setting order.
    ByteImage out;
    ASSERT_EQ(KkmCfg::JSONToGoods(parseObject(in), out, "0.6.1"), 0);
    EXPECT_EQ(cftest::toHex(bytesOf(out)), cftest::toHex(pyGoods("out = header(0x601) + block(50, " + hexList({it}) + ")")));

    // And back, with the keys in the writer's order.
    EXPECT_EQ(goodsJson(bytesOf(out), 2025),
              R"({"baseVer":"0.6.1","base":[{"code":77,"name":"Молоко Ёжик №1","barcode":18446744073709551615,)"
              R"("price":9900,"section":2,"typeCode":33,"undivided":false,"blocked":true,"taxCode":7,)"
              R"("taxSystem":2,"agentNum":3,"exciseAmount":150,"customsDeclaration":"10702070/010120/0000001",)"
              R"("countryOfOrigin":"643","measureUnit":11,"partsCount":4,"partPrice":2500,"volume":500,)"
              R"("alcohol":true,"jewelry":true}]})");
}

TEST(GoodsWrite, TextLimitsInCp1251Bytes)
{
    // The letter takes two bytes in UTF-8 but one, 0xC6, in cp1251. If the limits were applied
    // before the conversion, the name would keep 64 letters instead of 128.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "Ж";
    const std::string in = R"({"base":[{"code":1,"name":")" + name +
                           R"(","customsDeclaration":")" + name + R"(","countryOfOrigin":"РОССИЯ"}]})";
    ByteImage out;
    ASSERT_EQ(KkmCfg::JSONToGoods(parseObject(in), out, "0.6.1"), 0);
    PrItemPriceCode_T it = plu(1);
    // The limits are 128 bytes for the name, 32 for the declaration and 3 for the country, so the
    // six-letter country keeps its first three letters. Text that is too long is cut and the item
    // is still accepted.
    it.set_name(std::string(128, '\xC6'));
    it.set_customsdeclaration(std::string(32, '\xC6'));
    it.set_countryoforigin("\xD0\xCE\xD1");
    it.set_flags(0x10);
    EXPECT_EQ(bytesOf(out), pyGoods("out = header(0x601) + block(50, " + hexList({it}) + ")"));
}

TEST(GoodsWrite, ItemTypeBackToRegisterCodes)
{
    // Before 0.6 the item type is translated to a register code. Types without one, such as 1, 28
    // and 34, give 0, and the field is still written. Only the low byte counts: 0x121 has the low
    // byte 0x21, which is 33, and gives 4 just as 33 does.
    const std::pair<int, int> rows[] = {{2, 5},   {3, 6},   {4, 1},   {5, 7},   {11, 13}, {13, 15},
                                        {12, 77}, {14, 64}, {26, 76}, {27, 78}, {30, 79}, {31, 2},
                                        {32, 3},  {33, 4},  {1, 0},   {28, 0},  {34, 0},  {0x121, 4}};
    for (const auto& [typeCode, codeType] : rows) {
        ByteImage out;
        const std::string in = R"({"base":[{"code":1,"undivided":false,"typeCode":)" + std::to_string(typeCode) + "}]}";
        ASSERT_EQ(KkmCfg::JSONToGoods(parseObject(in), out, "0.5.1"), 0);
        PrItemPriceCode_T it = plu(1);
        it.set_codetype(codeType);
        EXPECT_EQ(bytesOf(out), pyGoods("out = header(0x501) + block(50, " + hexList({it}) + ")")) << typeCode;
    }
}

TEST(GoodsWrite, TaxCodesBackToRegisterIndexes)
{
    // Codes 11 and 12 share indexes 4 and 5 with codes 1 and 3, so the image alone cannot tell
    // them apart; the reader decides by year and base version. The -1 marks codes outside 1 to 12,
    // for which no tax field is written.
    const std::pair<int, int> rows[] = {{1, 4}, {2, 2}, {3, 5}, {4, 3}, {5, 1},  {6, 0},  {7, 6},
                                        {8, 8}, {9, 7}, {10, 9}, {11, 4}, {12, 5}, {0, -1}, {13, -1}};
    for (const auto& [taxCode, tax] : rows) {
        ByteImage out;
        const std::string in = R"({"base":[{"code":1,"undivided":false,"taxCode":)" + std::to_string(taxCode) + "}]}";
        ASSERT_EQ(KkmCfg::JSONToGoods(parseObject(in), out, "0.6.1"), 0);
        PrItemPriceCode_T it = plu(1);
        // Index 0 is a real value, the one for code 6, so it must be set explicitly and not be
        // treated as missing.
        if (tax >= 0)
            it.set_tax(tax);
        EXPECT_EQ(bytesOf(out), pyGoods("out = header(0x601) + block(50, " + hexList({it}) + ")")) << taxCode;
    }
}

TEST(GoodsWrite, ElementOfAnotherKindIsRefusedAndOutputUntouched)
{
    ByteImage out = imageOf("keep");
    // The first element is valid, yet the whole call fails and the earlier contents of out
    // survive. An element of another kind is an error, unlike an object without a code, which is
    // merely dropped.
    EXPECT_EQ(KkmCfg::JSONToGoods(parseObject(R"({"base":[{"code":1},2]})"), out, "0.6.1"), -3);
    EXPECT_EQ(bytesOf(out), "keep");
}

// ---------------------------------------------------------------------------

TEST(GoodsRead, HeaderOnlyAndShortImages)
{
    // A header without blocks is a complete base with an empty list. One byte less, 511, is
    // refused with -2, and an image with no bytes has its own result, -1.
    EXPECT_EQ(goodsJson(pyGoods("out = header(0x302, 0)")), R"({"baseVer":"0.3.2","base":[]})");
    int r = 0;
    // An object that already has a member shows that a failed read neither clears it nor adds to
    // it.
    json::Object out{{"keep", 1}};
    EXPECT_EQ(KkmCfg::GoodsToJSON(imageOf(pyGoods("out = header(0x302)[:511]")), out), -2);
    EXPECT_EQ(KkmCfg::GoodsToJSON(ByteImage(), out), -1);
    EXPECT_EQ(compact(out), R"({"keep":1})");
    goodsJson("", 2025, &r);
    EXPECT_EQ(r, -1);
}

TEST(GoodsRead, BlocksAndItems)
{
    const std::string one = hexList({plu(1)});
    const std::string two = hexList({plu(2), plu(3)});
    struct Row {
        const char* name;
        std::string body;
        int result;
        std::string json;
    };
    // Layout errors give -2: a block, count or item length that runs past the image. Items that
    // can be framed but not used give -3. A type 0 descriptor whose data would pass the end
    // finishes the walk quietly, while the same overrun in a goods block is an error. Fewer than
    // 64 trailing bytes cannot hold a descriptor and are ignored. A size of 0xFFFFFFFF would wrap
    // to a small number if the reader added to it in 32 bits, so the bounds check must avoid that
    // sum.
    const std::vector<Row> rows = {
        {"no items", "out = header(0x601) + block(50, [])", 0, R"({"baseVer":"0.6.1","base":[]})"},
        {"two goods blocks in order", "out = header(0x601, 2) + block(50, " + one + ") + block(50, " + two + ")", 0,
         R"({"baseVer":"0.6.1","base":[{"code":1,"typeCode":1,"undivided":false},)"
         R"({"code":2,"typeCode":1,"undivided":false},{"code":3,"typeCode":1,"undivided":false}]})"},
        {"other block types skipped", "out = header(0x601, 2) + block(7, " + one + ") + block(50, " + two + ")", 0,
         R"({"baseVer":"0.6.1","base":[{"code":2,"typeCode":1,"undivided":false},{"code":3,"typeCode":1,"undivided":false}]})"},
        {"type 0 that fits is skipped", "out = header(0x601, 2) + block(0, " + two + ") + block(50, " + one + ")", 0,
         R"({"baseVer":"0.6.1","base":[{"code":1,"typeCode":1,"undivided":false}]})"},
        {"type 0 past the end ends the walk", "out = header(0x601) + block(50, " + one + ") + descr(0, 100000, 0) + b'xx'", 0,
         R"({"baseVer":"0.6.1","base":[{"code":1,"typeCode":1,"undivided":false}]})"},
        {"short trailing bytes ignored", "out = header(0x601) + block(50, " + one + ") + bytes(63)", 0,
         R"({"baseVer":"0.6.1","base":[{"code":1,"typeCode":1,"undivided":false}]})"},
        {"block past the end", "out = header(0x601) + block(50, " + one + ", size=100)", -2, ""},
        {"size near 2^32 does not wrap", "out = header(0x601) + block(50, " + one + ", size=0xFFFFFFFF)", -2, ""},
        {"count past the image", "out = header(0x601) + block(50, " + one + ", count=3)", -2, ""},
        {"item length past the end", "out = header(0x601) + descr(50, 4, 1) + b'\\xff\\x00\\x08\\x01'", -2, ""},
        {"item without a code", "out = header(0x601) + block(50, [b'\\x18\\x01'])", -3, ""},
        {"malformed item", "out = header(0x601) + block(50, [b'\\x10'])", -3, ""},
    };
    for (const auto& r : rows) {
        // Starts at 1, a value no row expects, so a result that was never stored would fail the
        // comparison.
        int result = 1;
        EXPECT_EQ(goodsJson(pyGoods(r.body), 2025, &result), r.json) << r.name;
        EXPECT_EQ(result, r.result) << r.name;
    }
}

TEST(GoodsRead, ItemTypeAndFlags)
{
    // This is the reverse of the table in ItemTypeBackToRegisterCodes, except that code 14 reads
    // as type 1, which is written back as 0. Codes without a type, such as 0 and 80, also read as
    // 1.
    const std::pair<int, int> types[] = {{1, 4},   {2, 31},  {3, 32},  {4, 33},  {5, 2},  {6, 3},  {7, 5},
                                         {13, 11}, {14, 1},  {15, 13}, {64, 14}, {76, 26}, {77, 12}, {78, 27},
                                         {79, 30}, {0, 1},   {80, 1}};
    for (const auto& [codeType, typeCode] : types) {
        PrItemPriceCode_T it = plu(9);
        it.set_codetype(codeType);
        EXPECT_EQ(goodsJson(pyGoods("out = header(0x501) + block(50, " + hexList({it}) + ")")),
                  R"({"baseVer":"0.5.1","base":[{"code":9,"typeCode":)" + std::to_string(typeCode) +
                      R"(,"undivided":false}]})")
            << codeType;
    }
    // Both type fields are set here, and codetypeffd wins even though it is 0. A marking of 2
    // reads as true, so any difference from the 1 that the writer stores is lost. Stored tax
    // system 1 comes back as 0. All four high flag bits are set, but this 0.3 base shows no
    // jewelry member.
    PrItemPriceCode_T it = plu(9);
    it.set_codetype(1);
    it.set_codetypeffd(0);
    it.set_flags(0xF0);
    it.set_marking(2);
    it.set_systax(1);
    EXPECT_EQ(goodsJson(pyGoods("out = header(0x300) + block(50, " + hexList({it}) + ")")),
              R"({"baseVer":"0.3","base":[{"code":9,"typeCode":0,"undivided":true,"blocked":true,)"
              R"("taxSystem":0,"marked":true,"alcohol":true}]})");
}

TEST(GoodsRead, VatRatesOf2026)
{
    struct Row {
        std::uint32_t ver;
        int year;
        std::uint32_t tax;
        int taxCode;
    };
    // Indexes 4 and 5 read as 11 and 12 from 2026 on, but only in some bases: 0x302 and 0x601
    // switch, 0x301 and 0x600 do not. A plain comparison with one minimum version would therefore
    // be wrong, since 0x600 is above 0x302. Indexes 10 and 11 keep the codes 1 and 3 even in 2026.
    // Index 12 has no code of its own and reads as 6, like index 0.
    const Row rows[] = {{0x601, 2026, 4, 11}, {0x601, 2025, 4, 1}, {0x600, 2026, 4, 1}, {0x601, 2030, 5, 12},
                        {0x302, 2026, 5, 12}, {0x301, 2026, 5, 3}, {0x601, 2026, 0, 6}, {0x601, 2026, 12, 6},
                        {0x601, 2026, 10, 1}, {0x601, 2026, 11, 3}, {0x601, 2026, 9, 10}};
    for (const auto& r : rows) {
        PrItemPriceCode_T it = plu(1);
        it.set_tax(r.tax);
        const std::string json = goodsJson(pyGoods("out = header(" + std::to_string(r.ver) + ") + block(50, " +
                                                   hexList({it}) + ")"),
                                           r.year);
        // The closing brace ends the number, so an expected 1 does not match 11 or 12. It works
        // because the tax code is the last member of these items.
        EXPECT_NE(json.find("\"taxCode\":" + std::to_string(r.taxCode) + "}"), std::string::npos)
            << r.ver << " " << r.year << " " << r.tax << " " << json;
    }
}

}  // namespace

namespace {

// Every prefix of a valid image, and every single-byte change of its
// lengths area, is either read or refused; never read past its end (the
// sanitizer build checks the latter).
TEST(GoodsRead, EveryPrefixIsReadOrRefused)
{
    // Items of different lengths in two blocks make the cuts fall inside descriptors, lengths,
    // messages and checksums.
    PrItemPriceCode_T a = plu(1);
    a.set_name("abc");
    PrItemPriceCode_T b = plu(2);
    b.set_price(5);
    const std::string image = pyGoods("out = header(0x601, 2) + block(50, " + hexList({a, b}) + ") + block(50, " +
                                      hexList({b}) + ")");
    // The upper bound is included, so the uncut image is tried as well. The cut at 512 leaves a
    // bare header, which is a valid empty base.
    for (std::size_t n = 0; n <= image.size(); ++n) {
        json::Object out;
        const int r = KkmGoods::GoodsToJSON(imageOf(image.substr(0, n)), out, 2025);
        EXPECT_TRUE(r == 0 || r == -1 || r == -2 || r == -3) << n;
        // The output is filled only on success. A cut in the second block must not leave the items
        // of the first one behind.
        EXPECT_EQ(out.empty(), r != 0) << n;
    }
    // Starts after the header, which stays valid, so the changes reach the block walk. The
    // checksums are not recomputed. The result -1 is not accepted here because these images are
    // never empty.
    for (std::size_t pos = 512; pos < image.size(); ++pos)
        for (int value : {0x00, 0x7F, 0xFF}) {
            std::string bad = image;
            bad[pos] = static_cast<char>(value);
            json::Object out;
            const int r = KkmGoods::GoodsToJSON(imageOf(bad), out, 2025);
            EXPECT_TRUE(r == 0 || r == -2 || r == -3) << pos;
        }
}

}  // namespace
