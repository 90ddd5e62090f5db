// The sales JSON of a register's journal: KkmCfg::SalesToJSON (every file of
// the sales folder), KkmCfg::SalesBinToJSON (one image in memory) and
// KkmCfg::SalesDocsToJSON (the shift objects).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/Base64.h"
#include "common/Logger.h"
#include "common/Settings.h"
#include "config/KkmCfg.h"
#include "config/KkmSales.h"

namespace lumo::trexch {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Journal files are written by the service from what the register sends;
// anything larger than this is not one of them.
constexpr std::uintmax_t kMaxSalesFileSize = 64u * 1024 * 1024;

// The two writers differ in two members only.
struct ShiftStyle {
    bool withUin;             // the goods object carries "uin"
    bool causeDocNumAlways;   // "causeDocNum" also when empty
};
// This style also serves SalesDocsToJSON(), so changing it alters both the folder's output and the
// separately built shift objects.
constexpr ShiftStyle kFilesStyle{true, false};
constexpr ShiftStyle kImageStyle{false, true};

// Appends without looking for the key, so the order of calls is the order of members, and adding a
// key twice would give two members.
void add(Object& o, const char* key, Value v) { o.emplace_back(key, std::move(v)); }

void addIfText(Object& o, const char* key, const std::string& text)
{
    if (!text.empty())
        add(o, key, text);
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads a number of 1 to `maxDigits` digits at `pos`.
bool readNumber(const std::string& s, std::size_t& pos, unsigned maxDigits, unsigned& v)
{
    const std::size_t start = pos;
    v = 0;
    // The digit limit also bounds the value: four digits give at most 9999, so `v` cannot
    // overflow.
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9')
        v = v * 10 + (s[pos++] - '0');
    return pos > start;
}

// A date text "%d.%m.%Y" as "%Y-%m-%dT00:00:00"; false when it is not a
// calendar date.
bool dmyToIso(const std::string& text, std::string& iso)
{
    std::size_t pos = 0;
    unsigned d = 0, m = 0, y = 0;
    // `pos` is tested before each separator is read, and the last test refuses trailing text:
    // "5.3.2021" passes, "5.3.2021x" does not.
    if (!readNumber(text, pos, 2, d) || pos >= text.size() || text[pos++] != '.' ||
        !readNumber(text, pos, 2, m) || pos >= text.size() || text[pos++] != '.' ||
        !readNumber(text, pos, 4, y) || pos != text.size())
        return false;
    // The month must be tested before daysInMonth() runs, because it indexes a table of twelve
    // with it.
    if (y < 1400 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return false;
    // Room for any three unsigned numbers, so that no date is ever cut.
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT00:00:00", y, m, d);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return false;
    // Written on success only; otherwise the caller's text stays as it was.
    iso.assign(buf, static_cast<std::size_t>(n));
    return true;
}

const char* ffdText(std::uint8_t code)
{
    static constexpr const char* kNames[] = {"1.0", "1.05", "1.1", "1.2"};
    // Code 2 gives "1.05" and code 4 gives "1.2". Code 0, which an image without a header yields,
    // must not reach the table, as the index would be -1.
    return code >= 1 && code <= 4 ? kNames[code - 1] : "unknown";
}

std::string salesVerText(std::uint32_t v)
{
    // Major part from the upper 16 bits, then one byte each: 0x400 gives "0.4.0".
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

std::uint64_t checkType(std::uint8_t docType)
{
    static constexpr std::uint8_t kTypes[16] = {0, 0, 1, 2, 3, 0, 0, 4, 6, 5, 7, 4, 5, 6, 7, 0};
    // The mask keeps the index within the 16 entries even for shifts handed to SalesDocsToJSON()
    // that did not pass through the parser's own mask.
    return kTypes[docType & 0x0F];
}

// Types 11 to 14 share the check types 4 to 7 with these but get no "correctionInfo".
bool isCorrection(std::uint8_t docType) { return docType >= 7 && docType <= 10; }

void addCashierInfo(Object& o, const std::string& name, const std::string& inn)
{
    // Leaves the whole member out instead of writing an empty object.
    if (name.empty() && inn.empty())
        return;
    Object info;
    addIfText(info, "cashierName", name);
    addIfText(info, "cashierINN", inn);
    add(o, "cashierInfo", std::move(info));
}

Value industryAttribute(const KkmSales::IndustryProp& p)
{
    Object o;
    add(o, "idFOIV", p.idFoiv);
    std::string iso;
    // A text that is no calendar date drops "docDate"; the other three members are written even
    // when empty.
    if (dmyToIso(p.docDate, iso))
        add(o, "docDate", iso);
    add(o, "docNum", p.docNum);
    add(o, "value", p.value);
    return o;
}

Value markingInfo(const KkmSales::Goods& g)
{
    Object o;
    // The code is raw bytes that need not be valid text, so it goes out in Base64.
    add(o, "mcGoodsID", encode64(g.markingCode));
    add(o, "mcType", static_cast<std::int64_t>(g.markingCodeType));
    // 0 is what Crc32Last4() gives for an empty text, so it is treated as no value.
    if (g.markingCodeCrc != 0)
        add(o, "crc", static_cast<std::int64_t>(g.markingCodeCrc));
    add(o, "mcCheckResultRaw", static_cast<std::int64_t>(g.markingCheckResult));
    // "part" appears when at least one of the two numbers is set, and then holds only the nonzero
    // ones.
    if (g.numerator != 0 || g.denominator != 0) {
        Object part;
        if (g.numerator != 0)
            add(part, "numerator", static_cast<std::int64_t>(g.numerator));
        if (g.denominator != 0)
            add(part, "denominator", static_cast<std::int64_t>(g.denominator));
        add(o, "part", std::move(part));
    }
    return o;
}

Value goodsObject(const KkmSales::Goods& g, const ShiftStyle& style)
{
    Object o;
    // Read as signed: a stored 0xFFFFFFFF comes out as -1.
    add(o, "code", static_cast<std::int64_t>(static_cast<std::int32_t>(g.code)));
    add(o, "productName", g.name);
    add(o, "qty", g.quantity);
    add(o, "section", static_cast<std::uint64_t>(g.section));
    add(o, "taxCode", static_cast<std::uint64_t>(g.taxCode));
    add(o, "price", g.price);
    add(o, "productTypeCode", static_cast<std::int64_t>(g.productTypeCode));
    add(o, "paymentFormCode", static_cast<std::int64_t>(g.paymentForm));
    add(o, "taxSum", g.taxSum);
    add(o, "sum", g.sum);
    if (g.measureUnit != 0)
        add(o, "measureUnit", static_cast<std::int64_t>(g.measureUnit));
    // A negative amount is passed on as its unsigned 64-bit pattern, so -1 becomes
    // 18446744073709551615.
    if (g.exciseAmount != 0)
        add(o, "exciseAmount", g.exciseAmount);
    addIfText(o, "customsDeclaration", g.customsDeclaration);
    addIfText(o, "countryOfOrigin", g.countryOfOrigin);
    if (!g.industryProps.empty()) {
        Array attrs;
        for (const auto& p : g.industryProps)
            attrs.push_back(industryAttribute(p));
        add(o, "industryAttribute", std::move(attrs));
    }
    // Without a marking code its type, check result and the numerator and denominator are all left
    // out.
    if (!g.markingCode.empty())
        add(o, "mcInfo", markingInfo(g));
    if (style.withUin)
        addIfText(o, "uin", g.uin);
    return o;
}

Value correctionInfo(const KkmSales::Check& c, const ShiftStyle& style)
{
    Object o;
    // The document type alone decides that this object is written. If no 0xA4 record came, the
    // type here is the default 255 and the date is empty.
    add(o, "correctionType", static_cast<std::int64_t>(c.correctionType));
    add(o, "causeDocDate", c.causeDocDateTime);
    if (style.causeDocNumAlways || !c.causeDocNum.empty())
        add(o, "causeDocNum", c.causeDocNum);
    return o;
}

Value paymentObject(const KkmSales::Check& c)
{
    Object o;
    const std::pair<const char*, std::uint64_t> amounts[] = {
        {"cash", c.cash},     {"ecash", c.electronic},           {"prepayment", c.prepayment},
        {"credit", c.credit}, {"consideration", c.consideration},
    };
    // Amounts of 0 are left out, so a check without payments gets an empty "payment" object.
    for (const auto& [key, amount] : amounts)
        if (amount != 0)
            add(o, key, amount);
    return o;
}

Value checkObject(const KkmSales::Check& c, const ShiftStyle& style)
{
    Object o;
    if (c.annulled)
        add(o, "annulled", true);
    add(o, "checkType", checkType(c.docType));
    if (isCorrection(c.docType))
        add(o, "correctionInfo", correctionInfo(c, style));
    addCashierInfo(o, c.cashierName, c.cashierInn);
    addIfText(o, "additionalProps", c.additionalProps);
    addIfText(o, "sendCheckTo", c.sendCheckTo);
    if (!c.buyerName.empty() || !c.buyerInn.empty()) {
        Object buyer;
        addIfText(buyer, "buyerName", c.buyerName);
        addIfText(buyer, "buyerINN", c.buyerInn);
        add(o, "buyerInfo", std::move(buyer));
    }
    // Journal values are one higher than the JSON's: 3 is written as 2. A stored 0 becomes -1 and
    // goes out as the largest unsigned 64-bit number.
    add(o, "taxSystem", static_cast<std::uint64_t>(static_cast<std::int64_t>(c.taxSystem) - 1));
    add(o, "dateTime", c.dateTime);
    add(o, "fiscalDocNum", static_cast<std::uint64_t>(c.fiscalDocNum));
    add(o, "fiscalSign", c.fiscalSign);
    add(o, "num", static_cast<std::uint64_t>(c.num));
    add(o, "total", c.total);
    add(o, "payment", paymentObject(c));
    Array goods;
    for (const auto& g : c.goods)
        goods.push_back(goodsObject(g, style));
    add(o, "goods", std::move(goods));
    return o;
}

// The shift's b6Entries and hdrValue33 are parsed but have no member here.
Value shiftObject(const KkmSales::Shift& s, const ShiftStyle& style)
{
    Object open;
    add(open, "dateTime", s.openDateTime);
    add(open, "fiscalDocNum", static_cast<std::uint64_t>(s.openFiscalDocNum));
    addCashierInfo(open, s.openCashierName, s.openCashierInn);

    Array checks;
    for (const auto& c : s.checks)
        checks.push_back(checkObject(c, style));

    Object close;
    add(close, "dateTime", s.closeDateTime);
    add(close, "fiscalDocNum", static_cast<std::uint64_t>(s.closeFiscalDocNum));
    add(close, "fiscalSign", s.closeFiscalSign);
    addCashierInfo(close, s.closeCashierName, s.closeCashierInn);

    Object o;
    add(o, "fnNum", s.fnNum);
    add(o, "num", static_cast<std::uint64_t>(s.num));
    add(o, "open", std::move(open));
    add(o, "checks", std::move(checks));
    add(o, "close", std::move(close));
    return o;
}

void appendShifts(const std::vector<KkmSales::Shift>& shifts, const ShiftStyle& style, Array& out)
{
    for (const auto& s : shifts)
        out.push_back(shiftObject(s, style));
}

// The seven members of the sales object, the identity taken from `id`.
void addSalesMembers(const KkmSales::SalesData& id, Array shifts, Object& sales)
{
    add(sales, "kktRegNum", id.regNum);
    add(sales, "kktNum", id.serialNum);
    add(sales, "ownerInn", id.ownerInn);
    add(sales, "ffd", ffdText(id.ffdCode));
    add(sales, "salesVer", salesVerText(id.version));
    std::string programDate;
    // The result can be ignored because a failed conversion leaves the text empty; the member is
    // written either way.
    dmyToIso(id.programDate, programDate);
    add(sales, "programDate", programDate);
    add(sales, "shifts", std::move(shifts));
}

// Reads one journal file whole; false when it cannot be read in full.
bool readSalesFile(const std::filesystem::path& path, std::uintmax_t size, ByteImage& image)
{
    // Tested before the allocation, and it also keeps the size within the 32 bits it is cast to
    // below.
    if (size > kMaxSalesFileSize)
        return false;
    image = ByteImage::allocate(static_cast<std::uint32_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.read(reinterpret_cast<char*>(image.bytes()), static_cast<std::streamsize>(size));
    // A file that shrank since its size was taken gives a short read and fails here.
    return static_cast<std::uintmax_t>(in.gcount()) == size;
}

// What one file contributes: 0 parsed, 1 skipped, or the conversion's result.
int convertSalesFile(const std::filesystem::directory_entry& entry, Array& shifts,
                     KkmSales::SalesData& identity)
{
    std::error_code ec;
    const std::uintmax_t size = entry.file_size(ec);
    ByteImage image;
    const std::string path = entry.path().string();
    // `ec` must be tested first: after a failed file_size() the size is not usable.
    if (ec || !readSalesFile(entry.path(), size, image)) {
        LogLine(LogTimestamp(), "KkmCfg::SalesToJSON() ERROR file", path);
        return -518;
    }
    LogLine(LogTimestamp(), "KkmCfg::SalesToJSON() read file", path, "size", size);
    KkmSales::SalesData data;
    const int r = KkmSales::parse(image, data);
    if (r != 0) {
        LogLine(LogTimestamp(), "KkmCfg::SalesToJSON() ERROR file", path);
        // The parser's -4, a newer journal format, keeps its own code. -1, an empty or too short
        // file, only skips the file, and the remaining failures become -518.
        if (r == -4)
            return -519;
        return r == -1 ? 1 : -518;
    }
    appendShifts(data.shifts, kFilesStyle, shifts);
    // The shifts are already in the array, so only the identity is worth moving. Each parsed file
    // overwrites it, and the last one read decides.
    data.shifts.clear();
    identity = std::move(data);
    return 0;
}

int salesFilesToJson(json::Object& sales)
{
    const std::string dir = salesDirPath();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec))
        return -517;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return -518;
    Array shifts;
    KkmSales::SalesData identity;
    bool parsed = false;
    // When increment() fails the iterator becomes the end iterator, so the loop stops and `ec` is
    // checked after it. The order of entries is unspecified, and with it the order of the shifts
    // from different files.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_regular_file(entryEc))
            continue;
        const int r = convertSalesFile(*it, shifts, identity);
        // One failing file ends the whole conversion, and `sales` has not been touched yet.
        if (r < 0)
            return r;
        parsed = parsed || r == 0;
    }
    if (ec)
        return -518;
    // A folder without a single parsed file gives the same result as a missing folder.
    if (!parsed)
        return -517;
    addSalesMembers(identity, std::move(shifts), sales);
    return 0;
}

int salesImageToJson(const ByteImage& image, json::Object& sales)
{
    KkmSales::SalesData data;
    // The parser's different failures are all reported as -2 here, an empty image included.
    if (KkmSales::parse(image, data) != 0)
        return -2;
    Array shifts;
    appendShifts(data.shifts, kImageStyle, shifts);
    addSalesMembers(data, std::move(shifts), sales);
    return 0;
}

}  // namespace

int KkmCfg::SalesToJSON(json::Object& sales)
{
    // Allocation and file system calls may throw; callers get the general failure code instead of
    // an exception.
    try {
        return salesFilesToJson(sales);
    } catch (...) {
        return -518;
    }
}

int KkmCfg::SalesBinToJSON(const ByteImage& image, json::Object& sales)
{
    try {
        return salesImageToJson(image, sales);
    } catch (...) {
        return -2;
    }
}

int KkmCfg::SalesDocsToJSON(std::vector<KkmSales::Shift> shifts, json::Array& out)
{
    // Appends to what `out` already holds. There is no try block here, so an exception reaches the
    // caller.
    appendShifts(shifts, kFilesStyle, out);
    return 0;
}

}  // namespace lumo::trexch
