/*
 * Walks a sales journal image block by block and rebuilds shifts, checks and goods from it.
 * parse() hands each block to onBlock(), which sends header blocks to onHeaderBlock() and data
 * blocks to onDataBlock(); there TakeRecord() cuts records out of the joined payloads and
 * applyRecord() runs the effect for the record's type. ParseState carries the current header and
 * the unfinished shift, check and goods from record to record. Order matters: a header comes
 * before data, an item's detail records before its 0xA2 record, and a check's records between 0xA1
 * and 0xAC.
 */
#include "config/KkmSales.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/Crc.h"
#include "common/Encoding.h"
#include "common/Logger.h"

namespace lumo::trexch::KkmSales {
namespace {

// ---------------------------------------------------------------------------
// Byte layouts of the journal: every offset and width the reader uses.

struct Field {
    std::uint32_t offset;
    std::uint32_t width;
};

// The header block (EcrSalesHdr, 256 bytes).
namespace hdr {
constexpr Field ffdCode{4, 1};
constexpr Field programDate{5, 16};
constexpr Field version{21, 4};
constexpr Field value33{33, 2};
constexpr Field shiftNum{35, 2};
constexpr Field fnNum{37, 17};
constexpr Field ownerInn{54, 13};
constexpr Field regNum{67, 21};
constexpr Field serialNum{88, 21};
constexpr Field closeDocNum{109, 4};
constexpr Field closePacked{113, 4};
constexpr Field closeMinute{117, 1};
constexpr Field closeSign{118, 4};
constexpr Field closeCashier{122, 65};
constexpr Field closeCashierInn{187, 13};
}  // namespace hdr

// The data block.
constexpr Field payloadLen{6, 1};

// Records; byte 0 is the type everywhere.
namespace a0 {
constexpr Field docNum{4, 4}, cashier{8, 65}, cashierInn{73, 13}, date{86, 4}, time{90, 3};
}
namespace a1 {
constexpr Field attr{7, 17}, cashier{24, 65}, cashierInn{89, 13};
}
// The 0xA2 record has two layouts; the FFD code in the current header decides which one
// onGoodsItem() reads with.
struct GoodsLayout {
    Field code, kind, measure, price, qty, numerator, denominator, payForm, rate, section, taxSum,
        sum;
};
// Marks a field the layout lacks: readLe() and u8() give 0 for a width of 0 without reading the
// record.
constexpr Field kNone{0, 0};
constexpr GoodsLayout kGoodsFfd12{{2, 4}, {6, 1}, {7, 1}, {9, 4}, {13, 4}, {17, 2},
                                  {19, 2}, {21, 1}, {30, 1}, {31, 1}, {32, 8}, {40, 8}};
constexpr GoodsLayout kGoodsFfd105{{2, 4}, {10, 1}, kNone, {13, 4}, {17, 4}, kNone,
                                   kNone,  {21, 1}, {30, 1}, {31, 1}, kNone, kNone};
namespace a4 {
constexpr Field type{2, 1}, docNum{3, 33}, date{36, 4}, time{40, 3};
}
constexpr Field kA5Name{2, 56};
constexpr Field kB2Name{2, 128};
namespace a6 {
constexpr Field kind{2, 1}, text{3, 65};
}
namespace a9 {
constexpr Field kind{2, 1}, amount{3, 4};
}
namespace ac {
constexpr Field docType{2, 1}, total{3, 4}, taxSystem{11, 1}, num{12, 2}, date{17, 4},
    time{21, 3}, sign{24, 4}, docNum{30, 4};
// The 0xAC record is 37 bytes long, but its CRC covers bytes 0 to 33 and sits at 34 and 35, so the
// `len - 2` rule of the other records does not fit it.
constexpr std::uint32_t kCrcCovered = 34;
}  // namespace ac
namespace af {
constexpr Field kind{2, 1}, buyer{3, 320};
// These four fields overlap `buyer`; the kind byte decides how the bytes from 3 on are read.
constexpr Field foiv{3, 4}, docDate{7, 11}, docNum{18, 33}, value{51, 272};
}  // namespace af
namespace b0 {
constexpr Field excise{2, 4}, customs{6, 33}, country{39, 4};
}
struct MarkLayout {
    Field result, type, code, text;
};
constexpr MarkLayout kMarkB3{{5, 1}, {8, 1}, {25, 38}, {64, 161}};
constexpr MarkLayout kMarkB4{{5, 1}, {8, 1}, {37, 38}, {76, 256}};
namespace b6 {
constexpr Field byte1{1, 1}, byte2{2, 1}, value3{3, 4}, value7{7, 2}, text{9, 39}, date{48, 4};
}
struct PropLayout {
    Field foiv, docDate, docNum, value;
};
constexpr PropLayout kPropB7{{2, 4}, {6, 11}, {17, 5}, {22, 65}};
constexpr PropLayout kPropB9{{2, 4}, {6, 11}, {17, 5}, {22, 157}};
constexpr Field kB8Uin{2, 16};

// Record lengths by type, from 0xA0; 0 marks a type without one.
constexpr std::uint32_t kRecSizes[] = {
    95,  104, 50, 10, 45, 60, 70, 743, 10, 31, 0,   0,  37, 68,
    16,  325, 45, 37, 132, 227, 334, 18, 54, 89, 20, 181, 528,
};
constexpr std::uint8_t kFirstType = 0xA0;

// ---------------------------------------------------------------------------
// Readers of little-endian numbers and texts at a field.

std::uint64_t readLe(const std::uint8_t* base, Field f)
{
    // Goes from the highest byte down: bytes 34 12 give 0x12, then 0x1234.
    std::uint64_t v = 0;
    for (std::uint32_t i = f.width; i > 0; --i)
        v = (v << 8) | base[f.offset + i - 1];
    return v;
}

// The casts keep the low bits only, so a field must not be wider than the type asked for.
std::uint32_t u32(const std::uint8_t* base, Field f) { return static_cast<std::uint32_t>(readLe(base, f)); }
std::uint16_t u16(const std::uint8_t* base, Field f) { return static_cast<std::uint16_t>(readLe(base, f)); }
std::uint8_t u8(const std::uint8_t* base, Field f) { return f.width ? base[f.offset] : 0; }

// A text ends at its first NUL and never runs past its field.
std::string text(const std::uint8_t* base, Field f)
{
    const char* p = reinterpret_cast<const char*>(base + f.offset);
    const void* nul = std::memchr(p, 0, f.width);
    const std::size_t n = nul ? static_cast<const char*>(nul) - p : f.width;
    return std::string(p, n);
}

std::string text1251(const std::uint8_t* base, Field f) { return cp1251ToUtf8(text(base, f)); }

std::string trimmed(const std::string& s)
{
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool blockCrcOk(const std::uint8_t* block)
{
    // Covers bytes 0 to 253; the CRC itself fills the last two, low byte first.
    return Crc16Ccitt(block, kBlockCrcOffset) == u16(block, {kBlockCrcOffset, 2});
}

bool recordCrcOk(const std::uint8_t* rec, std::uint32_t len)
{
    // `len` comes from RecSize(), whose shortest record is 10 bytes, so the subtraction cannot
    // wrap.
    const std::uint32_t covered = rec[0] == 0xAC ? ac::kCrcCovered : len - 2;
    return Crc16Ccitt(rec, covered) == u16(rec, {covered, 2});
}

// ---------------------------------------------------------------------------
// The walk's state.

struct ParseState {
    // Points into the caller's image, which must outlive the walk. The zero block at the start
    // makes shiftNum() 0, meaning that no shift has begun.
    const std::uint8_t* header = nullptr;  // current header block (or zeros)
    Shift shift;
    Check check;
    Goods goods;
    // Sum of the check's 0xA9 payments so far, needed by onCheckClose() to work out the cash part.
    std::uint64_t paymentTotal = 0;
    SalesData* out = nullptr;

    std::uint16_t shiftNum() const { return u16(header, hdr::shiftNum); }
    std::uint32_t version() const { return u32(header, hdr::version); }
    std::uint8_t ffdCode() const { return u8(header, hdr::ffdCode); }
};

void setDateTime(const std::uint8_t* rec, Field date, Field time, std::string& dst)
{
    // An out-of-range date leaves `dst` as it was, which is empty in a fresh shift or check, and
    // the walk goes on.
    DateTimeToStr(rec + date.offset, rec + time.offset, dst);
}

// ---------------------------------------------------------------------------
// Effects of the records, one function per type.

void onShiftOpen(ParseState& s, const std::uint8_t* r)
{
    setDateTime(r, a0::date, a0::time, s.shift.openDateTime);
    s.shift.openFiscalDocNum = u32(r, a0::docNum);
    s.shift.openCashierName = text1251(r, a0::cashier);
    s.shift.openCashierInn = text1251(r, a0::cashierInn);
}

void onCheckOpen(ParseState& s, const std::uint8_t* r)
{
    // Starting afresh drops whatever a check without a closing record had gathered, and goods
    // details not yet ended by an 0xA2 record.
    s.check = Check{};
    s.goods = Goods{};
    s.paymentTotal = 0;
    s.check.additionalProps = text1251(r, a1::attr);
    s.check.cashierName = text1251(r, a1::cashier);
    s.check.cashierInn = text1251(r, a1::cashierInn);
}

// `g` may already hold a name, a marking code and other details from earlier records, so this adds
// to it and must not reset it.
void fillGoods(Goods& g, const std::uint8_t* r, const GoodsLayout& l)
{
    g.code = u32(r, l.code);
    const std::uint32_t qty = u32(r, l.qty);
    // Thousandths become ten-thousandths in 32-bit arithmetic: 1500, that is 1.5 units, gives
    // 15000. CalcSum() below still needs the thousandths.
    g.quantity = static_cast<std::uint32_t>(qty * 10u);
    g.numerator = u16(r, l.numerator);
    g.denominator = u16(r, l.denominator);
    g.section = u8(r, l.section);
    g.taxCode = ToTaxCode(u8(r, l.rate));
    g.taxSum = readLe(r, l.taxSum);
    g.price = u32(r, l.price);
    g.measureUnit = u8(r, l.measure);
    g.paymentForm = u8(r, l.payForm);
    g.productTypeCode = ToProductTypeCode(u8(r, l.kind));
    // Without a stored sum it is worked out: 1500 thousandths at a price of 200 give 300. A
    // product that is too large leaves 0.
    if (l.sum.width != 0)
        g.sum = readLe(r, l.sum);
    else if (!CalcSum(qty, g.price, g.sum))
        g.sum = 0;
}

void onGoodsItem(ParseState& s, const std::uint8_t* r)
{
    // With another FFD code the item is still added, holding only what its detail records
    // supplied.
    if (s.ffdCode() == 4)
        fillGoods(s.goods, r, kGoodsFfd12);
    else if (s.ffdCode() == 2)
        fillGoods(s.goods, r, kGoodsFfd105);
    // This record ends an item. The working goods must be emptied afterwards, or details of this
    // item would show up in the next one.
    s.check.goods.push_back(std::move(s.goods));
    s.goods = Goods{};
}

void onCorrection(ParseState& s, const std::uint8_t* r)
{
    s.check.correctionType = u8(r, a4::type);
    s.check.causeDocNum = text1251(r, a4::docNum);
    setDateTime(r, a4::date, a4::time, s.check.causeDocDateTime);
}

// Both name records set the same text, so the later one wins.
void onGoodsName(ParseState& s, const std::uint8_t* r) { s.goods.name = text1251(r, kA5Name); }
void onLongGoodsName(ParseState& s, const std::uint8_t* r) { s.goods.name = text1251(r, kB2Name); }

void onBuyer(ParseState& s, const std::uint8_t* r)
{
    switch (u8(r, a6::kind)) {
    case 1: s.check.sendCheckTo = text1251(r, a6::text); break;
    case 2: s.check.buyerName = text1251(r, a6::text); break;
    case 5: s.check.buyerInn = text(r, a6::text); break;
    default: break;
    }
}

void onPayment(ParseState& s, const std::uint8_t* r)
{
    const std::uint64_t amount = u32(r, a9::amount);
    // Added before the kind is looked at, so an amount of an unlisted kind still lowers the cash
    // part.
    s.paymentTotal += amount;
    switch (u8(r, a9::kind)) {
    case 1: s.check.electronic = amount; break;
    case 2: s.check.prepayment = amount; break;
    case 3: s.check.credit = amount; break;
    case 4: s.check.consideration = amount; break;
    default: break;
    }
}

void onCheckClose(ParseState& s, const std::uint8_t* r)
{
    Check& c = s.check;
    // Only the low four bits are kept: 0x12 gives type 2.
    c.docType = u8(r, ac::docType) & 0x0F;
    c.total = u32(r, ac::total);
    c.taxSystem = u8(r, ac::taxSystem);
    setDateTime(r, ac::date, ac::time, c.dateTime);
    c.fiscalDocNum = u32(r, ac::docNum);
    c.num = u16(r, ac::num);
    c.fiscalSign = std::to_string(u32(r, ac::sign));
    // Cash is what the other payments leave: a total of 1000 with 300 electronic and 200 prepaid
    // gives 500. The payment records must therefore come before this one.
    c.cash = c.total - s.paymentTotal;
    c.annulled = c.num == 0;
    s.shift.checks.push_back(std::move(c));
    // The moved-from check has no defined content, so the working objects are set anew.
    s.check = Check{};
    s.goods = Goods{};
}

IndustryProp industryProp(const std::uint8_t* r, const PropLayout& l)
{
    return {text(r, l.foiv), text(r, l.docDate), text(r, l.docNum), text(r, l.value)};
}

void onLongAttribute(ParseState& s, const std::uint8_t* r)
{
    const std::uint8_t kind = u8(r, af::kind);
    // Kind 2 replaces a buyer name that an 0xA6 record may have set; kinds other than 2 and 4
    // change nothing.
    if (kind == 2)
        s.check.buyerName = text1251(r, af::buyer);
    else if (kind == 4)
        s.goods.industryProps.push_back(industryProp(r, {af::foiv, af::docDate, af::docNum, af::value}));
}

void onExcise(ParseState& s, const std::uint8_t* r)
{
    const auto excise = static_cast<std::int32_t>(u32(r, b0::excise));
    // Sign-extended before it turns unsigned: 0xFFFFFFFF is -1 and is kept as 0xFFFFFFFFFFFFFFFF,
    // not as 4294967295.
    s.goods.exciseAmount = static_cast<std::uint64_t>(static_cast<std::int64_t>(excise));
    s.goods.customsDeclaration = text1251(r, b0::customs);
    s.goods.countryOfOrigin = text1251(r, b0::country);
}

void applyMarking(ParseState& s, const std::uint8_t* r, const MarkLayout& l)
{
    s.goods.markingCheckResult = u8(r, l.result);
    s.goods.markingCode = text(r, l.code);
    // The type is the upper half of its byte: 0x51 gives 5.
    s.goods.markingCodeType = u8(r, l.type) >> 4;
    // The check value is computed from the longer text field, not from the code stored above.
    s.goods.markingCodeCrc = Crc32Last4(text(r, l.text));
}

void onMarking(ParseState& s, const std::uint8_t* r) { applyMarking(s, r, kMarkB3); }
void onLongMarking(ParseState& s, const std::uint8_t* r) { applyMarking(s, r, kMarkB4); }

void onShiftEntry(ParseState& s, const std::uint8_t* r)
{
    ShiftB6Entry e;
    e.byte1 = u8(r, b6::byte1);
    e.value3 = u32(r, b6::value3);
    e.byte2 = u8(r, b6::byte2);
    e.value7 = u16(r, b6::value7);
    e.text = text(r, b6::text);
    DateToStr(r + b6::date.offset, e.date);
    s.shift.b6Entries.push_back(std::move(e));
}

// Appends, so one item can gather several attributes from 0xAF, 0xB7 and 0xB9 records.
void onIndustryAttr(ParseState& s, const std::uint8_t* r) { s.goods.industryProps.push_back(industryProp(r, kPropB7)); }
void onIndustryAttrLong(ParseState& s, const std::uint8_t* r) { s.goods.industryProps.push_back(industryProp(r, kPropB9)); }
void onUin(ParseState& s, const std::uint8_t* r) { s.goods.uin = text(r, kB8Uin); }

using RecordEffect = void (*)(ParseState&, const std::uint8_t*);

struct EffectRow {
    std::uint8_t type;
    RecordEffect effect;
};

// Types without a row are framed and CRC-checked only.
constexpr EffectRow kEffects[] = {
    {0xA0, onShiftOpen},   {0xA1, onCheckOpen},     {0xA2, onGoodsItem},  {0xA4, onCorrection},
    {0xA5, onGoodsName},   {0xA6, onBuyer},         {0xA9, onPayment},    {0xAC, onCheckClose},
    {0xAF, onLongAttribute}, {0xB0, onExcise},      {0xB2, onLongGoodsName}, {0xB3, onMarking},
    {0xB4, onLongMarking}, {0xB6, onShiftEntry},    {0xB7, onIndustryAttr}, {0xB8, onUin},
    {0xB9, onIndustryAttrLong},
};

void applyRecord(ParseState& s, const std::uint8_t* rec, std::uint32_t len)
{
    // A damaged record is logged and skipped, and the walk goes on with the next one. A damaged
    // block, in contrast, ends the parse in onBlock().
    if (!recordCrcOk(rec, len)) {
        LogLine(LogTimestamp(), "KkmSales::parse() BAD CRC jrec");
        return;
    }
    for (const EffectRow& row : kEffects)
        if (row.type == rec[0]) {
            row.effect(s, rec);
            return;
        }
}

// ---------------------------------------------------------------------------
// Blocks.

void beginShift(ParseState& s)
{
    // The shift is complete once the next header arrives. A check still open at that point is
    // dropped with the reset below.
    s.out->shifts.push_back(std::move(s.shift));
    s.shift = Shift{};
    s.check = Check{};
    s.goods = Goods{};
}

void fillShiftFromHeader(Shift& sh, const std::uint8_t* h)
{
    // Closing details come from the header, so a shift has them before its first record is
    // applied.
    PackedDateTimeToStr(u32(h, hdr::closePacked), u8(h, hdr::closeMinute), sh.closeDateTime);
    sh.closeFiscalDocNum = u32(h, hdr::closeDocNum);
    sh.closeFiscalSign = std::to_string(u32(h, hdr::closeSign));
    sh.closeCashierName = text1251(h, hdr::closeCashier);
    sh.closeCashierInn = text1251(h, hdr::closeCashierInn);
    sh.fnNum = text(h, hdr::fnNum);
    sh.num = u16(h, hdr::shiftNum);
    sh.hdrValue33 = u16(h, hdr::value33);
}

int onHeaderBlock(ParseState& s, const std::uint8_t* block)
{
    // shiftNum() still reads the previous header here, so this test must stay before `s.header`
    // changes. At the first header it is 0 and there is no shift to store.
    if (s.shiftNum() != 0)
        beginShift(s);
    s.header = block;
    // Stops before fields of an unsupported layout are copied; the shift before this header is
    // already in `out` by then.
    if (s.version() > kNewestVersion)
        return -4;
    fillShiftFromHeader(s.shift, block);
    return 0;
}

// Allocated once per parse. The assembly buffer is not emptied between blocks, which lets a later
// data block finish a record that was cut off.
struct Buffers {
    AssemblyBuffer assembly;
    std::array<std::uint8_t, MaxRecSize()> record{};
};

int onDataBlock(ParseState& s, Buffers& b, const std::uint8_t* block)
{
    // A header whose shift number is 0 counts as no header, so data after it is refused too.
    if (s.shiftNum() == 0) {
        LogLine(LogTimestamp(), "KkmSales::parse() wrong sequence");
        return -3;
    }
    // Lets TakeRecord() append this block's payload once; the later rounds only drain the buffer.
    bool pending = true;
    std::uint32_t len = 0;
    // Each record taken removes at least 10 bytes, so the loop ends. At NeedMore fewer than 743
    // bytes remain, so the next payload of at most 246 bytes fits the 2229-byte buffer.
    for (;;) {
        const TakeResult r = TakeRecord(pending, b.assembly, block, b.record.data(), len, s.version());
        if (r == TakeResult::NeedMore)
            return 0;
        if (r != TakeResult::Record)
            return -3;
        applyRecord(s, b.record.data(), len);
    }
}

int onBlock(ParseState& s, Buffers& b, const std::uint8_t* block)
{
    // Comes before the magic is read, so even a block of an unknown kind, otherwise just logged
    // and skipped, must pass it.
    if (!blockCrcOk(block)) {
        LogLine(LogTimestamp(), "KkmSales::parse() wrong anyrec CRC");
        return -3;
    }
    switch (u32(block, {0, 4})) {
    case kMagicIgnored:
        if (s.shiftNum() == 0) {
            LogLine(LogTimestamp(), "KkmSales::parse() wrong sequence");
            return -3;
        }
        return 0;
    case kMagicHeader:
        return onHeaderBlock(s, block);
    case kMagicData:
        return onDataBlock(s, b, block);
    default:
        LogLine(LogTimestamp(), "KkmSales::parse() get unknown rec");
        return 0;
    }
}

void setIdentity(SalesData& out, const std::uint8_t* h)
{
    out.regNum = trimmed(text(h, hdr::regNum));
    out.serialNum = text(h, hdr::serialNum);
    out.ownerInn = trimmed(text(h, hdr::ownerInn));
    out.ffdCode = u8(h, hdr::ffdCode);
    out.version = u32(h, hdr::version);
    out.programDate = text(h, hdr::programDate);
}

bool inRange(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

void writeDateTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                   std::string& out)
{
    char buf[32];
    // Callers check the ranges first, which keeps the text at 19 characters.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", y, mo, d, h, mi, s);
    out = buf;
}

}  // namespace

// ---------------------------------------------------------------------------

std::uint32_t RecSize(std::uint8_t type, std::uint32_t version)
{
    // The extra byte lies behind the fields read from this record, so one set of offsets serves
    // both lengths. The same holds for the four extra bytes of 0xB6.
    if (type == 0xA1)
        return version >= 0x400 ? 105 : 104;
    if (type == 0xB6)
        return version >= 0x301 ? 58 : 54;
    // A type below 0xA0 wraps to a huge index and is refused. 0xA2 gives index 2 and length 50.
    const unsigned index = type - kFirstType;
    if (type < kFirstType || index >= std::size(kRecSizes))
        return 0;
    return kRecSizes[index];
}

TakeResult TakeRecord(bool& pending, AssemblyBuffer& buffer, const std::uint8_t* block,
                      std::uint8_t* record, std::uint32_t& recordLen, std::uint32_t version)
{
    if (pending) {
        const std::uint32_t n = u8(block, payloadLen);
        // The length byte can say up to 255, but only 246 bytes lie between offset 8 and the
        // block's CRC.
        if (n > kMaxPayload)
            return TakeResult::BadPayload;
        // `fill` never exceeds the buffer size, so the subtraction cannot wrap.
        if (buffer.bytes.size() - buffer.fill < n)
            return TakeResult::BufferFull;
        std::memcpy(buffer.bytes.data() + buffer.fill, block + kPayloadOffset, n);
        buffer.fill += n;
        pending = false;
    }
    // Must come before bytes[0] is read, since in an empty buffer that byte is a leftover and no
    // type.
    if (buffer.fill == 0)
        return TakeResult::NeedMore;
    const std::uint32_t len = RecSize(buffer.bytes[0], version);
    if (len == 0)
        return TakeResult::UnknownType;
    if (buffer.fill < len)
        return TakeResult::NeedMore;
    std::memcpy(record, buffer.bytes.data(), len);
    // Source and target can overlap, hence memmove. With 30 bytes carried over and a payload of
    // 246, taking a 50-byte record leaves 226 bytes, and the next type byte is at 0 again.
    std::memmove(buffer.bytes.data(), buffer.bytes.data() + len, buffer.fill - len);
    buffer.fill -= len;
    recordLen = len;
    return TakeResult::Record;
}

int parse(const ByteImage& image, SalesData& out)
{
    if (imageIsEmpty(image)) {
        LogLine(LogTimestamp(), "KkmSales::parse() no data");
        return -1;
    }
    return parse(std::span<const std::uint8_t>(image.data.get(), image.len), out);
}

int parse(std::span<const std::uint8_t> image, SalesData& out)
{
    if (image.empty()) {
        LogLine(LogTimestamp(), "KkmSales::parse() no data");
        return -1;
    }
    if (image.size() < kBlockSize) {
        LogLine(LogTimestamp(), "KkmSales::parse() (pos + sizeof(KkmCfg::EcrSalesHdr) > end)");
        return -1;
    }
    std::unique_ptr<Buffers> buffers(new (std::nothrow) Buffers);
    if (!buffers)
        return -2;
    static constexpr KkmCfg::EcrSalesHdr kZeroHeader{};
    ParseState s;
    s.header = kZeroHeader.bytes;
    s.out = &out;
    // A tail shorter than a block is ignored: 600 bytes give blocks at 0 and 256, and 88 bytes
    // stay unread. `pos` never passes the size, so the subtraction cannot wrap.
    for (std::size_t pos = 0; image.size() - pos >= kBlockSize; pos += kBlockSize) {
        const int r = onBlock(s, *buffers, image.data() + pos);
        if (r != 0)
            return r;
    }
    // No further header comes to store the last shift, so it is done here.
    if (s.shiftNum() != 0)
        out.shifts.push_back(std::move(s.shift));
    // The last header block supplies the identity. An image without one still gives 0, with empty
    // texts and no shifts.
    setIdentity(out, s.header);
    return 0;
}

bool CalcSum(std::uint64_t quantity, std::uint64_t price, std::uint64_t& sum)
{
    // One whole unit costs exactly the price, and the limit below is not applied.
    if (quantity == 1000) {
        sum = price;
        return true;
    }
    // The two 32-bit factors that fillGoods() passes cannot overflow 64 bits.
    const std::uint64_t product = quantity * price;
    if (product > 4294967294000ull)
        return false;
    // Quantity 1500 at price 333 gives 499500, that is 499 and a remainder of 500, so the sum is
    // 500.
    sum = product / 1000 + (product % 1000 >= 500 ? 1 : 0);
    return true;
}

int DateTimeToStr(const std::uint8_t* date, const std::uint8_t* time, std::string& text)
{
    const unsigned year = date[2] | (date[3] << 8);
    // Only ranges are tested: the day is not compared with the month's length, and second 60 is
    // accepted.
    if (!inRange(date[0], 1, 31) || !inRange(date[1], 1, 12) || !inRange(year, 2015, 2099) ||
        time[0] > 23 || time[1] > 59 || time[2] > 60)
        return -1;
    writeDateTime(year, date[1], date[0], time[0], time[1], time[2], text);
    return 0;
}

int DateToStr(const std::uint8_t* date, std::string& text)
{
    static constexpr std::uint8_t kMidnight[3] = {0, 0, 0};
    return DateTimeToStr(date, kMidnight, text);
}

int PackedDateTimeToStr(std::uint32_t packed, std::uint8_t minute, std::string& text)
{
    // From the low byte up: year, month, day, hour. 0x0E1F0C17 with minute 5 gives
    // 2023-12-31T14:05:00.
    const unsigned year = packed & 0xFF, month = (packed >> 8) & 0xFF;
    const unsigned day = (packed >> 16) & 0xFF, hour = packed >> 24;
    if (!inRange(day, 1, 31) || !inRange(month, 1, 12) || !inRange(year, 15, 99) || hour > 23 ||
        minute > 59)
        return -1;
    writeDateTime(2000 + year, month, day, hour, minute, 0, text);
    return 0;
}

std::uint16_t Crc32Last4(const std::string& text)
{
    if (text.empty())
        return 0;
    // The last four decimal digits, read back as a number.
    return static_cast<std::uint16_t>(Crc32(text.data(), text.size()) % 10000);
}

std::uint8_t ToTaxCode(std::uint8_t rate)
{
    static constexpr std::uint8_t kCodes[] = {6, 5, 2, 4, 1, 3, 7, 9, 8, 10};
    // A rate past the table gets 6, the same code as rate 0.
    return rate < std::size(kCodes) ? kCodes[rate] : 6;
}

std::uint8_t ToProductTypeCode(std::uint8_t kind)
{
    static constexpr std::uint8_t kLow[] = {1, 4, 31, 32, 33, 2, 3};  // kinds 0 to 6
    if (kind < std::size(kLow))
        return kLow[kind];
    // Runs of kinds are shifted as a whole: 7 to 13 become 5 to 11, and 64 to 76 become 14 to 26.
    // A kind without a case, such as 14, ends at 1, the code of kind 0.
    if (kind >= 7 && kind <= 13)
        return kind - 2;
    if (kind == 15)
        return 13;
    if (kind >= 64 && kind <= 76)
        return kind - 50;
    switch (kind) {
    case 77: return 12;
    case 78: return 27;
    case 79: return 30;
    default: return 1;
    }
}

}  // namespace lumo::trexch::KkmSales
