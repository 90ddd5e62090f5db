// The goods base between its store image and the goods JSON.

#include "config/KkmGoods.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "common/Crc.h"
#include "common/Encoding.h"
#include "common/Logger.h"
#include "config/CfgStoreLayout.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

// The second byte is the middle number and the low byte the last: 0x301 is "0.3.1". Texts are
// matched exactly, and 0x600 is spelled "0.6.0" while 0x500 is just "0.5".
const std::map<std::uint32_t, std::string> BaseVerMap = {
    {0x100, "0.1"}, {0x200, "0.2"}, {0x300, "0.3"},   {0x301, "0.3.1"}, {0x302, "0.3.2"},
    {0x400, "0.4"}, {0x500, "0.5"}, {0x501, "0.5.1"}, {0x600, "0.6.0"}, {0x601, "0.6.1"},
};
// The map is ordered, so its last key is the newest version, here 0x601. It must stay below
// BaseVerMap, as globals of one source file are initialized in order of definition.
const std::uint32_t BaseVerMax = BaseVerMap.rbegin()->first;

namespace KkmGoods {
namespace {

using store::Field;

// ---------------------------------------------------------------------------
// Item flags and the two code mappings.

constexpr std::uint32_t kUndivided = 0x10;
constexpr std::uint32_t kBlocked = 0x20;
// Written to and read from the JSON only for bases of version 0x600 and later.
constexpr std::uint32_t kJewelry = 0x40;
constexpr std::uint32_t kAlcohol = 0x80;

// Register CodeType -> item type of tag 1212, for the types that are not
// CodeType - 2 or CodeType - 50.
struct CodePair {
    std::uint32_t reg;
    std::uint32_t ffd;
};
// Searched by either column, so a number may appear only once in each.
constexpr CodePair kItemTypes[] = {
    {1, 4}, {2, 31}, {3, 32}, {4, 33}, {5, 2}, {6, 3}, {15, 13}, {77, 12}, {78, 27}, {79, 30},
};

// The table is tried first, then the two shifted ranges: 7 to 13 give 5 to 11, and 64 to 76 give
// 14 to 26. Whatever is left, such as 0 or 14, becomes type 1.
std::uint32_t itemTypeToFfd(std::uint32_t codeType)
{
    for (const auto& p : kItemTypes)
        if (p.reg == codeType)
            return p.ffd;
    if (codeType >= 7 && codeType <= 13)
        return codeType - 2;
    if (codeType >= 64 && codeType <= 76)
        return codeType - 50;
    return 1;
}

// Inverse of itemTypeToFfd: 5 gives 7, 14 gives 64, and 12 comes from the table as 77. A type
// without a register code, 1 among them, gives 0, which itemTypeToFfd turns back into 1.
std::uint32_t itemTypeFromFfd(std::uint8_t type)
{
    for (const auto& p : kItemTypes)
        if (p.ffd == type)
            return p.reg;
    if (type >= 5 && type <= 11)
        return type + 2u;
    if (type >= 14 && type <= 26)
        return type + 50u;
    return 0;
}

// Register Tax index (1 to 11) -> tag 1199 code; 0 and above 11 give 6.
constexpr std::uint32_t kTaxToFfd[] = {6, 5, 2, 4, 1, 3, 7, 9, 8, 10, 1, 3};
// Tag 1199 code (1 to 12) -> register Tax index; 0 is not a code.
constexpr std::uint32_t kTaxFromFfd[] = {0, 4, 2, 5, 3, 1, 0, 6, 8, 7, 9, 4, 5};

// From 2026 the 5 % and 7 % rates of newer bases take indexes 4 and 5.
bool rates2026(std::uint32_t ver, int year)
{
    // Version 0x302 splits into major 3 and minor 2 and qualifies, as does 0x601; 0x301, 0x600 and
    // all of majors 4 and 5 do not.
    const std::uint32_t major = ver >> 8, minor = ver & 0x0F;
    return year >= 2026 && ((major == 3 && minor > 1) || (major == 6 && minor != 0));
}

// Index 4 of a 0x601 base gives code 11 when the year is 2026 but code 1 when it is 2025, so the
// same image can yield different JSON in different years.
std::uint32_t taxToFfd(std::uint32_t tax, std::uint32_t ver, int year)
{
    if (rates2026(ver, year) && (tax == 4 || tax == 5))
        return tax == 4 ? 11 : 12;
    // The bound keeps an index from the image inside the table; 12 and above give 6.
    return tax < std::size(kTaxToFfd) ? kTaxToFfd[tax] : 6;
}

// ---------------------------------------------------------------------------
// Image -> JSON.

std::int64_t num(std::uint32_t v) { return static_cast<std::int64_t>(v); }

// Pairs are appended, so the order of the calls is the order of the keys in the JSON.
void add(json::Object& o, const char* key, json::Value v) { o.emplace_back(key, std::move(v)); }

// A field the item lacks is mostly left out of the JSON, but "typeCode" and "undivided" are always
// written. Texts are stored in CP1251 and leave as UTF-8.
json::Object itemToJson(const PrItemPriceCode_T& it, std::uint32_t ver, int year)
{
    json::Object o;
    // An item without flags counts as having none set, so its "undivided" is written as false.
    const std::uint32_t flags = it.has_flags() ? it.flags() : 0;
    if (it.has_plu()) add(o, "code", num(it.plu()));
    if (it.has_name()) add(o, "name", cp1251ToUtf8(it.name()));
    if (it.has_ean()) add(o, "barcode", static_cast<std::uint64_t>(it.ean()));
    if (it.has_price()) add(o, "price", num(it.price()));
    if (it.has_section()) add(o, "section", num(it.section()));
    // The tag 1212 type is used as it is when the item holds one. Otherwise the register's code is
    // mapped, and an item with neither gives type 1.
    add(o, "typeCode", num(it.has_codetypeffd() ? it.codetypeffd()
                                                : itemTypeToFfd(it.has_codetype() ? it.codetype() : 0)));
    add(o, "undivided", (flags & kUndivided) != 0);
    if (flags & kBlocked) add(o, "blocked", true);
    if (it.has_tax()) add(o, "taxCode", num(taxToFfd(it.tax(), ver, year)));
    // The register counts tax systems from 1 and keeps 0 for none, while the JSON counts from 0: a
    // stored 3 is written as 2. The "taxSystem" reader adds the 1 back.
    if (it.has_systax() && it.systax() != 0) add(o, "taxSystem", num(it.systax() - 1));
    if (it.has_payagent()) add(o, "agentNum", num(it.payagent()));
    // The reader has the same upper limit of 0x400 for this key.
    if (it.has_marking() && ver < 0x400) add(o, "marked", it.marking() != 0);
    if (it.has_exciseamount()) add(o, "exciseAmount", num(it.exciseamount()));
    if (it.has_customsdeclaration()) add(o, "customsDeclaration", cp1251ToUtf8(it.customsdeclaration()));
    if (it.has_countryoforigin()) add(o, "countryOfOrigin", cp1251ToUtf8(it.countryoforigin()));
    if (it.has_unitofmeasure()) add(o, "measureUnit", num(it.unitofmeasure()));
    if (it.has_partscount()) add(o, "partsCount", num(it.partscount()));
    if (it.has_partprice()) add(o, "partPrice", num(it.partprice()));
    if (it.has_volume()) add(o, "volume", num(it.volume()));
    if (flags & kAlcohol) add(o, "alcohol", true);
    if (ver >= 0x600 && (flags & kJewelry)) add(o, "jewelry", true);
    return o;
}

// A header text for the log; `cp1251` marks the fields that are converted to UTF-8 before they are
// printed.
struct TextField {
    const char* name;
    Field field;
    bool cp1251;
};
constexpr TextField kHdrTexts[] = {
    {"IdFileTypeCommon", store::hdr::IdFileTypeCommon, false},
    {"IdFileTypeEcr", store::hdr::IdFileTypeEcr, false},
    {"IdFileTypeData", store::hdr::IdFileTypeData, false},
    {"CfgDestEcrModelStr", store::hdr::CfgDestEcrModelStr, true},
    {"CfgDestEcrFwVerStr", store::hdr::CfgDestEcrFwVerStr, true},
    {"CfgDestEcrFwBuildStr", store::hdr::CfgDestEcrFwBuildStr, true},
    {"CfgSourNameStr", store::hdr::CfgSourNameStr, true},
    {"CfgSourVerStr", store::hdr::CfgSourVerStr, true},
    {"CfgSourBuildStr", store::hdr::CfgSourBuildStr, true},
    {"CodePageStr", store::hdr::CodePageStr, false},
    {"LabelFileStr", store::hdr::LabelFileStr, false},
};
struct NumField {
    const char* name;
    Field field;
};
constexpr NumField kHdrNums[] = {
    {"FileVerFormat", store::hdr::FileVerFormat}, {"FileDataType", store::hdr::FileDataType},
    {"IdEcrModel", store::hdr::IdEcrModel},       {"IdEcrHW", store::hdr::IdEcrHW},
    {"CountTypes", store::hdr::CountTypes},       {"DescrOffsFirst", store::hdr::DescrOffsFirst},
    {"Crc", store::hdr::Crc},
};
constexpr NumField kDescrNums[] = {
    {"Type", store::descr::Type},         {"Flags", store::descr::Flags},
    {"NumDescr", store::descr::NumDescr}, {"CountDescr", store::descr::CountDescr},
    {"FirstItem", store::descr::FirstItem}, {"NumBlock", store::descr::NumBlock},
    {"Action", store::descr::Action},     {"Offs", store::descr::Offs},
    {"Size", store::descr::Size},         {"CountItems", store::descr::CountItems},
    {"CrcData", store::descr::CrcData},   {"Crc", store::descr::Crc},
};

// The width comes from the field's size, which must be 2 or 4, as it is throughout the two number
// tables.
std::uint32_t getNum(const std::uint8_t* base, Field f)
{
    return f.size == 2 ? store::getU16(base, f) : store::getU32(base, f);
}

// A text field up to its first NUL, never past the field.
std::string getText(const std::uint8_t* base, Field f)
{
    const char* p = reinterpret_cast<const char*>(base + f.offset);
    std::size_t n = 0;
    // The length is tested before the byte is read, so a field filled without a NUL ends at its
    // size.
    while (n < f.size && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

void logHeader(const std::uint8_t* h)
{
    for (const auto& t : kHdrTexts) {
        const std::string v = getText(h, t.field);
        LogLine(LogTimestamp(), std::string("KkmCfg::GoodsToJSON() EcrConfigStoreHdr.") + t.name + "=" +
                (t.cp1251 ? cp1251ToUtf8(v) : v));
    }
    for (const auto& n : kHdrNums)
        LogLine(LogTimestamp(), std::string("KkmCfg::GoodsToJSON() EcrConfigStoreHdr.") + n.name + "=" +
                std::to_string(getNum(h, n.field)));
}

void logDescr(const std::uint8_t* d)
{
    for (const auto& n : kDescrNums)
        LogLine(LogTimestamp(), std::string("KkmCfg::GoodsToJSON()     EcrConfigStoreDescr.") + n.name + "=" +
                std::to_string(getNum(d, n.field)));
}

// Reads `count` items from `pos`, bounded by the end of the image.
int readItems(const std::uint8_t* img, std::uint64_t pos, std::uint64_t end, std::uint32_t count,
              std::uint32_t ver, int year, json::Array& base)
{
    // Each item is a two-byte length followed by that many bytes of message, so a 40-byte message
    // moves `pos` by 42.
    for (std::uint32_t i = 0; i < count; ++i) {
        // Written as a subtraction so that it cannot overflow; it relies on `pos` never passing
        // `end`, which the two checks here and the caller's keep true.
        if (end - pos < 2) {
            LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() (goods_pos + 2 > end)");
            return -2;
        }
        const std::uint16_t n = store::getU16(img, {static_cast<std::uint32_t>(pos), 2});
        pos += 2;
        if (end - pos < n) {
            LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() (goods_pos + goods_leng > end)");
            return -2;
        }
        PrItemPriceCode_T item;
        if (!item.ParseFromArray(img + pos, n)) {
            LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() RETURN -3 : Protobuf parse ERROR");
            return -3;
        }
        LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() RETURN 0 : Protobuf -\n" + item.DebugString());
        // Items go straight into the caller's array and stay there if a later one fails;
        // GoodsToJSON then discards the whole array.
        base.emplace_back(itemToJson(item, ver, year));
        pos += n;
    }
    return 0;
}

// Walks the blocks after the header and collects the items of goods blocks.
int readBlocks(const std::uint8_t* img, std::uint64_t end, std::uint32_t ver, int year,
               json::Array& base)
{
    std::uint64_t pos = store::kHdrSize;
    // A tail shorter than a descriptor ends the walk without an error.
    while (end - pos >= store::kDescrSize) {
        const std::uint8_t* d = img + pos;
        logDescr(d);
        const std::uint64_t data = pos + store::kDescrSize;
        // The 2 is the CRC behind the data. The sum is 64-bit because a Size near the 32-bit
        // maximum would wrap to a tiny block and pass the check below.
        const std::uint64_t blockRest = std::uint64_t{store::getU32(d, store::descr::Size)} + 2;
        const std::uint32_t type = store::getU32(d, store::descr::Type);
        // When the block does not fit, type 0 is taken as the end of the list and any other type
        // is an error. A type 0 block that does fit is stepped over like the rest.
        if (end - data < blockRest) {
            if (type == 0)
                break;
            LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() not enough data");
            return -2;
        }
        // Blocks of other types are not parsed, only skipped by their size.
        if (type == kGoodsBlockType) {
            const int r = readItems(img, data, end, store::getU32(d, store::descr::CountItems),
                                    ver, year, base);
            if (r != 0)
                return r;
        }
        // For a first block with 100 bytes of data the next descriptor is at 512 + 64 + 100 + 2 =
        // 678.
        pos = data + blockRest;
    }
    return 0;
}

}  // namespace

// localtime_r fills a buffer of our own, so threads do not share the result; tm_year counts from
// 1900.
int currentLocalYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// The year is a parameter because the tax codes depend on it; with it fixed, the result depends on
// the image alone. The length check must come before any header field is read.
int GoodsToJSON(const ByteImage& image, json::Object& out, int localYear)
{
    if (imageIsEmpty(image)) {
        LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() no data");
        return -1;
    }
    LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() end-pos=", image.len);
    if (image.len < store::kHdrSize) {
        LogLine(LogTimestamp(), "KkmCfg::GoodsToJSON() (pos + sizeof(KkmCfg::EcrConfigStoreHdr) > end)");
        return -2;
    }
    const std::uint8_t* img = image.bytes();
    logHeader(img);
    const std::uint32_t ver = store::getU32(img, store::hdr::FileVerFormat);
    // Items are collected aside, so a failing block leaves `out` without a partial goods list.
    json::Array base;
    const int r = readBlocks(img, image.len, ver, localYear, base);
    if (r != 0)
        return r;
    add(out, "baseVer", KkmCfg::BaseVerToStr(ver));
    add(out, "base", std::move(base));
    return 0;
}

// ---------------------------------------------------------------------------
// JSON -> image.

namespace {

// One goods object being read: the item and its flag byte.
struct ItemReader {
    PrItemPriceCode_T item;
    std::uint32_t flags = 0x10;  // undivided unless told otherwise
    // Must be set before the first pair is read, since readPair and several key readers test it.
    std::uint32_t ver = 0;
};

// Higher bits are dropped: 4294967297 becomes 1.
std::uint32_t low32(const json::Value& v) { return static_cast<std::uint32_t>(v.getUInt64()); }

// The JSON text in CP1251, cut to `limit` bytes.
std::string cp1251Cut(const json::Value& v, std::size_t limit)
{
    // The cut follows the conversion because CP1251 has one byte per character; cutting the UTF-8
    // text could split a letter.
    std::string s = utf8ToCp1251(v.getString());
    if (s.size() > limit)
        s.resize(limit);
    return s;
}

using KeyReader = void (*)(ItemReader&, const json::Value&);

// One accepted JSON key with the conditions for reading it. readPair tests the kind before calling
// `read`, so a reader can take the value without checking it again.
struct KeyRow {
    const char* key;
    json::Kind kind;          // Int accepts either integer representation
    std::uint32_t minVer;     // the key is read from this version on
    KeyReader read;
};

// Only ever sets a bit: false leaves the flags as they are. "undivided" has its own code because
// its bit starts set and must be cleared.
void setFlag(ItemReader& r, std::uint32_t bit, bool on)
{
    if (on)
        r.flags |= bit;
}

// The lambdas capture nothing and so convert to plain function pointers. For many numbers 0 means
// not given and leaves the field absent, but a "code" of 0 is stored and counts as a code.
constexpr KeyRow kKeys[] = {
    {"code", json::Kind::Int, 0, [](ItemReader& r, const json::Value& v) { r.item.set_plu(low32(v)); }},
    {"name", json::Kind::String, 0,
     [](ItemReader& r, const json::Value& v) { r.item.set_name(cp1251Cut(v, kMaxName)); }},
    {"barcode", json::Kind::Int, 0,
     [](ItemReader& r, const json::Value& v) { if (v.getUInt64() != 0) r.item.set_ean(v.getUInt64()); }},
    {"price", json::Kind::Int, 0,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_price(low32(v)); }},
    {"section", json::Kind::Int, 0,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_section(low32(v)); }},
    {"typeCode", json::Kind::Int, 0,
     [](ItemReader& r, const json::Value& v) {
         // From 0x600 on the type is stored unchanged. An older base gets the register's own code,
         // so type 2 is stored as 5, and a 0 keeps the value readItem has preset.
         if (r.ver >= 0x600)
             r.item.set_codetypeffd(low32(v));
         else if (low32(v) != 0)
             r.item.set_codetype(itemTypeFromFfd(static_cast<std::uint8_t>(low32(v))));
     }},
    {"undivided", json::Kind::Bool, 0,
     [](ItemReader& r, const json::Value& v) {
         r.flags = v.getBool() ? (r.flags | kUndivided) : (r.flags & ~kUndivided);
     }},
    {"blocked", json::Kind::Bool, 0, [](ItemReader& r, const json::Value& v) { setFlag(r, kBlocked, v.getBool()); }},
    {"taxCode", json::Kind::Int, 0,
     [](ItemReader& r, const json::Value& v) {
         // A code outside 1 to 12 leaves the tax unset. Codes 1 and 11 both give index 4, and 3
         // and 12 both give 5, so this direction needs no year.
         const std::uint32_t code = low32(v);
         if (code >= 1 && code <= 12)
             r.item.set_tax(kTaxFromFfd[code]);
     }},
    {"taxSystem", json::Kind::Int, 0, [](ItemReader& r, const json::Value& v) { r.item.set_systax(low32(v) + 1); }},
    {"agentNum", json::Kind::Int, 0,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_payagent(low32(v)); }},
    {"marked", json::Kind::Bool, 0x200,
     [](ItemReader& r, const json::Value& v) { if (r.ver < 0x400 && v.getBool()) r.item.set_marking(1); }},
    {"exciseAmount", json::Kind::Int, 0x300,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_exciseamount(low32(v)); }},
    {"customsDeclaration", json::Kind::String, 0x300,
     [](ItemReader& r, const json::Value& v) {
         // An empty text leaves the field absent, unlike "name", which is set even when empty.
         if (!v.getString().empty())
             r.item.set_customsdeclaration(cp1251Cut(v, kMaxCustomsDeclaration));
     }},
    {"countryOfOrigin", json::Kind::String, 0x300,
     [](ItemReader& r, const json::Value& v) {
         if (!v.getString().empty())
             r.item.set_countryoforigin(cp1251Cut(v, kMaxCountryOfOrigin));
     }},
    {"measureUnit", json::Kind::Int, 0x400,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_unitofmeasure(low32(v)); }},
    {"partsCount", json::Kind::Int, 0x400,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_partscount(low32(v)); }},
    {"partPrice", json::Kind::Int, 0x400,
     [](ItemReader& r, const json::Value& v) { if (low32(v) != 0) r.item.set_partprice(low32(v)); }},
    {"volume", json::Kind::Int, 0x500,
     [](ItemReader& r, const json::Value& v) {
         // The signed comparison leaves out 0 and also values whose top bit is set, which would
         // read as negative.
         if (static_cast<std::int32_t>(low32(v)) > 0)
             r.item.set_volume(low32(v));
     }},
    {"alcohol", json::Kind::Bool, 0x500, [](ItemReader& r, const json::Value& v) { setFlag(r, kAlcohol, v.getBool()); }},
    {"jewelry", json::Kind::Bool, 0x600, [](ItemReader& r, const json::Value& v) { setFlag(r, kJewelry, v.getBool()); }},
};

void readPair(ItemReader& r, const json::Member& m)
{
    for (const KeyRow& row : kKeys)
        if (m.first == row.key) {
            // A known key of the wrong kind, or one newer than the base, is ignored without an
            // error: "volume" has no effect in a 0x400 base.
            if (m.second.is(row.kind) && r.ver >= row.minVer)
                row.read(r, m.second);
            return;
        }
}

// One goods object to an item; false when it has no code (it is dropped).
bool readItem(const json::Object& element, std::uint32_t ver, PrItemPriceCode_T& item)
{
    ItemReader r;
    r.ver = ver;
    // Older bases carry a type code even when the JSON gives none. It is set before the loop so
    // that a "typeCode" pair can replace it.
    if (ver < 0x600)
        r.item.set_codetype(0);
    for (const auto& m : element)
        readPair(r, m);
    // Stored after the loop because several keys contribute bits in whatever order they come. With
    // no bit left the field stays absent, which itemToJson reads as 0.
    if (r.flags != 0)
        r.item.set_flags(r.flags);
    if (!r.item.has_plu())
        return false;
    // The caller's item is assigned only here, so a dropped object leaves it unchanged.
    item = std::move(r.item);
    return true;
}

// The items of every "base" array, serialized; -3 for an element that is
// not an object or an item that does not serialize.
int collectItems(const json::Object& goods, std::uint32_t ver, std::vector<std::string>& items)
{
    // Several "base" arrays are joined in order, and other keys are passed over.
    for (const auto& [key, value] : goods) {
        if (key != "base" || !value.isArray())
            continue;
        for (const json::Value& element : value.getArray()) {
            // One such element fails the whole conversion, whereas an object without a code is
            // merely skipped.
            if (!element.isObject())
                return -3;
            PrItemPriceCode_T item;
            if (!readItem(element.getObject(), ver, item))
                continue;
            LogLine(LogTimestamp(), "KkmCfg::JSONToGoods() Protobuf -\n" + item.DebugString());
            std::string bytes;
            if (!item.SerializeToString(&bytes)) {
                LogLine(LogTimestamp(), "KkmCfg::JSONToGoods() Protobuffer SerializeToArray ERROR");
                return -3;
            }
            items.push_back(std::move(bytes));
        }
    }
    return 0;
}

// Fills the header for a store with one block, whose descriptor directly follows. Only the version
// varies; the Cyrillic model name is converted because the header declares its text as
// Windows-1251.
void putGoodsHeader(std::uint8_t* h, std::uint32_t ver)
{
    using namespace store::hdr;
    store::putText(h, IdFileTypeCommon, "cfg.Travon.Velmar");
    store::putText(h, IdFileTypeEcr, "207");
    store::putText(h, IdFileTypeData, "Price codes");
    store::putU32(h, FileVerFormat, ver);
    store::putU32(h, FileDataType, 8);
    store::putText(h, CfgDestEcrModelStr, utf8ToCp1251("Вельмар-207К"));
    store::putText(h, CfgDestEcrFwVerStr, "207ZV500");
    store::putText(h, CfgSourNameStr, utf8ToCp1251("VelmConfig2"));
    store::putText(h, CfgSourVerStr, "207ZV500");
    store::putU32(h, CountTypes, 1);
    store::putU32(h, DescrOffsFirst, store::kHdrSize);
    store::putText(h, CodePageStr, "Windows-1251");
    // Has to be the last write: the CRC covers the 510 bytes before it, so a field changed
    // afterwards would invalidate it.
    store::putU16(h, Crc, Crc16Ccitt(h, Crc.offset));
}

// `size` counts the length prefixes as well as the messages but not the data CRC, which is why
// readBlocks adds 2 to it.
void putGoodsDescr(std::uint8_t* d, std::uint32_t size, std::uint32_t count)
{
    using namespace store::descr;
    store::putU32(d, Type, kGoodsBlockType);
    store::putU32(d, Flags, 3);
    store::putU32(d, NumDescr, 1);
    store::putU32(d, NumBlock, 1);
    store::putU32(d, Size, size);
    store::putU32(d, CountItems, count);
    // Computed last, over the 62 bytes in front of it.
    store::putU16(d, Crc, Crc16Ccitt(d, Crc.offset));
}

// Sizes are summed first so that the image is allocated once at its exact length. Items of 40 and
// 50 bytes give 42 + 52 = 94 bytes of data and an image of 94 + 512 + 66 = 672. An empty list
// still gives a complete image of 578 bytes.
ByteImage buildGoodsImage(const std::vector<std::string>& items, std::uint32_t ver)
{
    std::uint32_t size = 0;
    for (const auto& it : items)
        size += static_cast<std::uint32_t>(it.size()) + 2;
    LogLine(LogTimestamp(), "KkmCfg::JSONToGoods() items.size()=", items.size());
    LogLine(LogTimestamp(), "KkmCfg::JSONToGoods() goods_size=", size);
    const std::uint32_t full = size + store::kHdrSize + store::kBlockOverhead;
    ByteImage image = ByteImage::allocate(full);
    std::uint8_t* p = image.bytes();
    putGoodsHeader(p, ver);
    putGoodsDescr(p + store::kHdrSize, size, static_cast<std::uint32_t>(items.size()));
    std::uint8_t* data = p + store::kHdrSize + store::kDescrSize;
    // Counted from the start of the data, not of the image; after the loop it equals `size`.
    std::uint32_t pos = 0;
    for (const auto& it : items) {
        store::putU16(data, {pos, 2}, static_cast<std::uint16_t>(it.size()));
        std::memcpy(data + pos + 2, it.data(), it.size());
        pos += static_cast<std::uint32_t>(it.size()) + 2;
    }
    // Placed right behind the last item, and written after the loop because it covers every length
    // and message.
    store::putU16(data, {size, 2}, Crc16Ccitt(data, size));
    LogLine(LogTimestamp(), "KkmCfg::JSONToGoods() full_size=", full);
    return image;
}

}  // namespace
}  // namespace KkmGoods

int KkmCfg::GoodsToJSON(const ByteImage& image, json::Object& out)
{
    try {
        // The pairs are built aside and moved over on success, so an error or an exception leaves
        // the caller's object as it was.
        json::Object added;
        const int r = KkmGoods::GoodsToJSON(image, added, KkmGoods::currentLocalYear());
        if (r == 0)
            out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        return r;
    } catch (...) {
        // Exceptions, such as a failed allocation, end here as a result code, since none may leave
        // this class.
        return -3;
    }
}

int KkmCfg::JSONToGoods(const json::Object& goods, ByteImage& out, const std::string& baseVer)
{
    try {
        const std::uint32_t ver = BaseVerFromStr(baseVer);
        std::vector<std::string> items;
        const int r = KkmGoods::collectItems(goods, ver, items);
        if (r != 0)
            return r;
        // `out` is assigned only once the image is complete, so a failure keeps its former
        // content.
        out = KkmGoods::buildGoodsImage(items, ver);
        return 0;
    } catch (...) {
        return -3;
    }
}

// The map is keyed by code, so the text is found by a linear search. A text it does not hold
// selects the newest version instead of reporting an error.
std::uint32_t KkmCfg::BaseVerFromStr(std::string ver)
{
    for (const auto& [code, text] : BaseVerMap)
        if (text == ver)
            return code;
    return BaseVerMax;
}

std::string KkmCfg::BaseVerToStr(std::uint32_t ver)
{
    const auto it = BaseVerMap.find(ver);
    if (it != BaseVerMap.end())
        return it->second;
    // A version not in the map is spelled from its three low bytes: 0x700 gives "0.7.0".
    return std::to_string((ver >> 16) & 0xFF) + "." + std::to_string((ver >> 8) & 0xFF) + "." +
           std::to_string(ver & 0xFF);
}

}  // namespace lumo::trexch
