// The configuration store image: a 512-byte header and one block per
// section (descriptor, serialized message, CRC). Field offsets are in
// CfgStoreLayout.h.

#include <google/protobuf/message.h>

#include <climits>
#include <cstring>
#include <vector>

#include "common/Crc.h"
#include "common/Encoding.h"
#include "common/Logger.h"
#include "config/CfgGates.h"
#include "config/CfgPbText.h"
#include "config/CfgStoreLayout.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

// The map is ordered by key, so its last entry is the newest format. Adding a higher key therefore
// also raises FileVerFormatMax and the version that DefaultConfig puts into a configuration.
const std::map<std::uint32_t, std::string> FileVerFormatMap = {
    {0x300, "0.3"},   {0x400, "0.4"},   {0x500, "0.5"},   {0x501, "0.5.1"}, {0x502, "0.5.2"},
    {0x503, "0.5.3"}, {0x600, "0.6.0"}, {0x601, "0.6.1"}, {0x700, "0.7.0"}, {0x701, "0.7.1"},
};
// Defined after the map in the same unit, so the map is built first.
const std::uint32_t FileVerFormatMax = FileVerFormatMap.rbegin()->first;

PrCfgImageHdr_T LogoImage;
std::uint64_t LogoOwner = 0;

namespace {

using google::protobuf::Message;
using Cfg = KkmCfg::EcrConfig;

// Values of the header that every configuration store carries.
constexpr const char* kIdFileTypeCommon = "cfg.Travon.Velmar";
constexpr const char* kIdFileTypeEcr = "207";
// IsConfigStore compares this text and kFileDataTypeConfig with the header, so changing either one
// makes existing stores unrecognised.
constexpr const char* kIdFileTypeData = "Configuration";
constexpr std::uint32_t kFileDataTypeConfig = 7;
constexpr const char* kDestModelUtf8 = "Вельмар-207К";
constexpr const char* kFwVer = "207ZV500";
constexpr const char* kSourceNameUtf8 = "VelmConfig2";
constexpr const char* kCodePage = "Windows-1251";

// One section of the store: its code, where it lives in the configuration,
// the gate under which the whole image carries it and its parse log names.
struct SectionRow {
    std::uint32_t code;
    // get hands out the section for parsing and cget for serializing, so a const configuration can
    // be written without a cast.
    Message& (*get)(Cfg&);
    const Message& (*cget)(const Cfg&);
    bool inWholeImage;
    cfggate::Gate gate;
    const char* okName;
    const char* errName;
};

// Taking the member pointer as a template argument gives every section a plain function of the
// same type. That lets members of different message classes share one table as Message references.
template <auto Member>
Message& sectionOf(Cfg& cfg)
{
    return cfg.*Member;
}

template <auto Member>
const Message& constSectionOf(const Cfg& cfg)
{
    return cfg.*Member;
}

template <auto Member>
constexpr SectionRow row(std::uint32_t code, bool whole, cfggate::Gate gate, const char* ok, const char* err)
{
    return {code, &sectionOf<Member>, &constSectionOf<Member>, whole, gate, ok, err};
}

using cfggate::Gate;
constexpr const char* kAll = "KkmCfg::ParseAll()";
constexpr const char* kUsr = "KkmCfg::ParseUsers()";

// In the order the whole image carries the sections.
const SectionRow kSections[] = {
    row<&Cfg::paramEcr>(kSecParamEcr, true, Gate::None, kAll, kAll),
    row<&Cfg::users>(kSecUsers, true, Gate::None, kAll, kUsr),
    row<&Cfg::options>(kSecOptions, true, Gate::None, kAll, kAll),
    row<&Cfg::gprs>(kSecGprs, true, Gate::None, kAll, kAll),
    row<&Cfg::wifi>(kSecWiFi, true, Gate::None, kAll, kAll),
    row<&Cfg::ofd>(kSecOfd, true, Gate::None, kAll, kAll),
    row<&Cfg::fmem>(kSecFMem, true, Gate::None, kAll, kAll),
    row<&Cfg::payAgents>(kSecPayAgents, true, Gate::None, kAll, kAll),
    row<&Cfg::imageHdr>(kSecImageHdr, true, Gate::None, kAll, kUsr),
    row<&Cfg::textHdr>(kSecTextHdr, true, Gate::None, kAll, kUsr),
    row<&Cfg::textEnd>(kSecTextEnd, true, Gate::None, kAll, kUsr),
    row<&Cfg::servers>(kSecServers, true, Gate::A, "KkmCfg::ParseAll::Servers()", "KkmCfg::ParseAll::Servers()"),
    row<&Cfg::sbpPay>(kSecSbpPay, true, Gate::B, "KkmCfg::ParseAll::SbpPay()", "KkmCfg::ParseAll::SbpPay()"),
    row<&Cfg::posPay>(kSecPosPay, true, Gate::B, "KkmCfg::ParseAll::PosPay()", "KkmCfg::ParseAll::PosPay()"),
    row<&Cfg::ntp>(kSecNtp, true, Gate::B, "KkmCfg::ParseAll::Ntp()", "KkmCfg::ParseAll::Ntp()"),
    row<&Cfg::tlsCert>(kSecTlsCert, true, Gate::B, "KkmCfg::ParseAll::TlsCert()", "KkmCfg::ParseAll::TlsCert()"),
    row<&Cfg::buyers>(kSecBuyers, true, Gate::C, "KkmCfg::ParseAll::Buyers()", "KkmCfg::ParseAll::Buyers()"),
    row<&Cfg::egais>(kSecEgais, true, Gate::D, "KkmCfg::ParseAll::Egais()", "KkmCfg::ParseAll::Egais()"),
    row<&Cfg::confirmSale>(kSecConfirmSale, true, Gate::D, "KkmCfg::ParseAll::Gismt()", "KkmCfg::ParseAll::Gismt()"),
    row<&Cfg::sales>(kSecSales, true, Gate::E, "KkmCfg::ParseAll::Sales()", "KkmCfg::ParseAll::Sales()"),
    // The clock travels in stores of its own; a whole image never carries it.
    row<&Cfg::dateTime>(kSecDateTime, false, Gate::None, kAll, kAll),
};

// Returns null for a code outside the table; readBlock then steps over the block instead of
// failing.
const SectionRow* findSection(std::uint32_t code)
{
    for (const SectionRow& r : kSections)
        if (r.code == code)
            return &r;
    return nullptr;
}

// The gate is judged by the versions stored in cfg, not by the verFormat argument of ConfigToKKT,
// which goes only into the header. For example, protocol 0x0A0000 with format 0x502 passes gates
// A, B and C but not D or E.
bool carriedWhole(const SectionRow& r, const Cfg& cfg)
{
    return r.inWholeImage && cfggate::passes(r.gate, cfg.paramEcr.verproto(), cfg.fileVerFormat);
}

void fillDescr(std::uint8_t* d, std::uint32_t code, std::uint32_t size)
{
    std::memset(d, 0, store::kDescrSize);
    store::putU32(d, store::descr::Type, code);
    store::putU32(d, store::descr::NumDescr, 1);
    store::putU32(d, store::descr::Size, size);
    // Comes last because the CRC covers every descriptor byte before its own field; a field
    // changed afterwards would no longer match it. The zero fill above gives unused bytes a fixed
    // value in that sum.
    store::putU16(d, store::descr::Crc, Crc16Ccitt(d, store::descr::Crc.offset));
}

// ---- ParseAll steps ---------------------------------------------------------

enum class Walk { Next, Stop };

// Parses one known section's bytes into the configuration; 0 or -3.
int parseSection(const SectionRow& r, const std::uint8_t* bytes, std::uint32_t size, Cfg& cfg)
{
    Message& section = r.get(cfg);
    // Drops the earlier contents even if the parse then fails. When a store holds two blocks of
    // one type, the later replaces the earlier rather than merging with it.
    section.Clear();
    bool ok = false;
    try {
        // ParseFromArray takes an int, so a size above INT_MAX is rejected before the cast could
        // turn it negative. The parse also fails when a required field is absent.
        ok = size <= static_cast<std::uint32_t>(INT_MAX) && section.ParseFromArray(bytes, static_cast<int>(size));
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        LogLine(std::string(r.errName) + " RETURN -3 : Protobuf parse ERROR");
        return -3;
    }
    LogLine2(std::string(r.okName) + " RETURN 0 : Protobuf -\r\n" + cfgPbText(section));
    return 0;
}

// Reads the block at `pos`: sets `res` and returns Stop when the walk ends,
// otherwise moves `pos` past the block.
Walk readBlock(const ByteImage& image, std::uint32_t& pos, Cfg& cfg, int& res)
{
    res = 0;
    // Relies on pos never exceeding the image length, or the subtraction would wrap. ParseAll
    // starts at the header's end after checking the length, and each step forward is bounded by
    // the size check below.
    const std::uint32_t remaining = image.len - pos;
    // An image ending exactly at a block boundary is a normal end with result 0, whereas a
    // remainder too short for a descriptor gives -2.
    if (remaining == 0)
        return Walk::Stop;
    if (remaining < store::kDescrSize) {
        res = -2;
        return Walk::Stop;
    }
    const std::uint8_t* d = image.bytes() + pos;
    const std::uint32_t type = store::getU32(d, store::descr::Type);
    const std::uint32_t size = store::getU32(d, store::descr::Size);
    // A zero type ends the walk successfully, whatever blocks the header's count still promises.
    // It is tested before the size, so a zero-filled tail is not taken for a broken block.
    if (type == 0)
        return Walk::Stop;
    // Compared against what remains, so that no Size can wrap the sum.
    if (remaining < store::kBlockOverhead || size > remaining - store::kBlockOverhead) {
        res = -2;
        return Walk::Stop;
    }
    // A block of unknown type is skipped by its size. A known one that fails to parse stops the
    // walk with -3, and the sections read before it stay in cfg.
    if (const SectionRow* r = findSection(type)) {
        res = parseSection(*r, d + store::kDescrSize, size, cfg);
        if (res != 0)
            return Walk::Stop;
    }
    pos += store::kBlockOverhead + size;
    return Walk::Next;
}

}  // namespace

// ---- block and header builders ---------------------------------------------

int KkmCfg::blockSerializeFailed()
{
    LogLine("KkmCfg::OneCfgToBin() Protobuffer SerializeToArray ERROR");
    return -3;
}

// Expects the serialized message already in place at kDescrSize, with two bytes free behind it.
// The descriptor gets its own CRC, and the message a separate one placed directly after it: for a
// size of 10, the sum covers 10 bytes and is stored at kDescrSize + 10.
void KkmCfg::sealBlock(ByteImage& block, std::uint32_t code, std::uint32_t size)
{
    fillDescr(block.bytes(), code, size);
    const std::uint16_t crc = Crc16Ccitt(block.bytes() + store::kDescrSize, size);
    store::putU16(block.bytes(), store::Field{store::kDescrSize + size, 2}, crc);
}

// Fills a complete header for a store of count blocks; joinOneSection passes 1 and ConfigToKKT the
// number of blocks it built.
void KkmCfg::MakeStoreHdr(EcrConfigStoreHdr& hdr, std::uint32_t count, std::uint32_t verFormat)
{
    namespace h = store::hdr;
    std::uint8_t* b = hdr.bytes;
    std::memset(b, 0, store::kHdrSize);
    store::putText(b, h::IdFileTypeCommon, kIdFileTypeCommon);
    store::putText(b, h::IdFileTypeEcr, kIdFileTypeEcr);
    store::putText(b, h::IdFileTypeData, kIdFileTypeData);
    store::putU32(b, h::FileVerFormat, verFormat);
    store::putU32(b, h::FileDataType, kFileDataTypeConfig);
    // Converted because the header names Windows-1251 as its code page, while the literals in this
    // source are UTF-8.
    store::putText(b, h::CfgDestEcrModelStr, utf8ToCp1251(kDestModelUtf8));
    store::putText(b, h::CfgDestEcrFwVerStr, kFwVer);
    store::putText(b, h::CfgSourNameStr, utf8ToCp1251(kSourceNameUtf8));
    store::putText(b, h::CfgSourVerStr, kFwVer);
    store::putU32(b, h::CountTypes, count);
    store::putU32(b, h::DescrOffsFirst, store::kHdrSize);
    store::putText(b, h::CodePageStr, kCodePage);
    // Written after all other fields, since it sums every header byte in front of it.
    store::putU16(b, h::Crc, Crc16Ccitt(b, h::Crc.offset));
}

int KkmCfg::oneSectionFailed(int res)
{
    LogLine("KkmCfg::OneCfgToKKT() OneCfgToBin res =", res);
    return res;
}

int KkmCfg::joinOneSection(const ByteImage& block, ByteImage& image, std::uint32_t verFormat)
{
    EcrConfigStoreHdr hdr;
    MakeStoreHdr(hdr, 1, verFormat);
    const std::uint32_t full = store::kHdrSize + block.len;
    LogLine("KkmCfg::OneCfgToKKT() full_size=", full);
    // The store is built in a new array and assigned at the end, so other holders of the caller's
    // previous image keep their bytes unchanged.
    ByteImage out = ByteImage::allocate(full);
    std::memcpy(out.bytes(), hdr.bytes, store::kHdrSize);
    std::memcpy(out.bytes() + store::kHdrSize, block.bytes(), block.len);
    image = out;
    return 0;
}

// ---- whole image -----------------------------------------------------------

int KkmCfg::ConfigToKKT(const EcrConfig& cfg, ByteImage& image, std::uint32_t verFormat)
{
    // Blocks are serialized first because the allocation needs their total length and the header
    // their number. A failure on the way returns before the caller's image is touched.
    std::vector<ByteImage> blocks;
    // Summed in 64 bits, so that adding 32-bit lengths cannot wrap before the limit is tested.
    std::uint64_t total = store::kHdrSize;
    for (const SectionRow& r : kSections) {
        if (!carriedWhole(r, cfg))
            continue;
        // A logo section without its required Type is no logo: sent, it
        // would erase the register's picture (and the file would not parse
        // back).
        if (r.code == kSecImageHdr && !cfg.imageHdr.has_type())
            continue;
        ByteImage block;
        const int res = OneCfgToBin(r.cget(cfg), r.code, block);
        if (res < 0)
            return res;
        total += block.len;
        blocks.push_back(block);
    }
    if (total > UINT32_MAX)
        return -3;
    LogLine("KkmCfg::ConfigToKKT() full_size=", total);
    ByteImage out = ByteImage::allocate(static_cast<std::uint32_t>(total));
    EcrConfigStoreHdr hdr;
    // The count is that of the blocks actually built, because gates and the logo rule can drop
    // table rows. ParseAll uses it as the upper limit of its walk.
    MakeStoreHdr(hdr, static_cast<std::uint32_t>(blocks.size()), verFormat);
    std::memcpy(out.bytes(), hdr.bytes, store::kHdrSize);
    std::uint32_t pos = store::kHdrSize;
    // Copies in table order; pos cannot overflow because the total was already found to fit 32
    // bits.
    for (const ByteImage& b : blocks) {
        std::memcpy(out.bytes() + pos, b.bytes(), b.len);
        pos += b.len;
    }
    image = out;
    return 0;
}

// Recognises a store by its length, data type and type text, without parsing any section.
bool KkmCfg::IsConfigStore(const ByteImage& image)
{
    if (imageIsEmpty(image) || image.len < store::kHdrSize)
        return false;
    const std::uint8_t* b = image.bytes();
    if (store::getU32(b, store::hdr::FileDataType) != kFileDataTypeConfig)
        return false;
    const store::Field f = store::hdr::IdFileTypeData;
    const char* text = reinterpret_cast<const char*>(b + f.offset);
    // strnlen stops at the field's end, so a text that fills the field without a terminating zero
    // is not read past it.
    return std::string(text, strnlen(text, f.size)) == kIdFileTypeData;
}

// Returns -1 for an empty image, -2 for one cut short and -3 for a section that does not parse.
// Sections the image does not carry keep what cfg held before, so a caller wanting only the
// image's contents passes a fresh configuration.
int KkmCfg::ParseAll(ByteImage image, EcrConfig& cfg)
{
    if (imageIsEmpty(image))
        return -1;
    if (image.len < store::kHdrSize)
        return -2;
    // Taken over before any block is read, so it changes even when a later block fails.
    cfg.fileVerFormat = store::getU32(image.bytes(), store::hdr::FileVerFormat);
    const std::uint32_t count = store::getU32(image.bytes(), store::hdr::CountTypes);
    std::uint32_t pos = store::kHdrSize;
    // The count is an upper limit, not a promise: with a count of 5 and only three blocks present,
    // the fourth step finds nothing left and returns 0. Blocks beyond the count are not read.
    for (std::uint32_t i = 0; i < count; ++i) {
        int res = 0;
        if (readBlock(image, pos, cfg, res) == Walk::Stop)
            return res;
    }
    return 0;
}

}  // namespace lumo::trexch
