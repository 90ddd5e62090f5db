#pragma once
// Reader of a Vcom-family register's sales journal image.
//
// The image is a run of 256-byte blocks (header, data, ignored and unknown
// kinds), each ending in a CRC-16. The payloads of the data blocks form one
// record stream whose records may straddle blocks, also across a header.
// parse() turns one image into SalesData; the sales JSON is written from it
// by the KkmCfg sales functions (config/KkmSalesJson.h).
//
// Nothing here keeps state between calls; every function may run on any
// thread. Failures are result codes, never exceptions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/ByteImage.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

// The header block of a sales-journal image; its fields are laid out in
// KkmSales.cpp.
struct KkmCfg::EcrSalesHdr {
    std::uint8_t bytes[256] = {};
};

namespace KkmSales {

inline constexpr std::uint32_t kBlockSize = 256;
static_assert(sizeof(KkmCfg::EcrSalesHdr) == kBlockSize);
inline constexpr std::uint32_t kBlockCrcOffset = 254;
inline constexpr std::uint32_t kPayloadOffset = 8;
inline constexpr std::uint32_t kMaxPayload = kBlockCrcOffset - kPayloadOffset;  // 246
inline constexpr std::uint32_t kNewestVersion = 0x400;

// Block kinds by the u32 magic at offset 0.
inline constexpr std::uint32_t kMagicHeader = 0x55AA4422;
inline constexpr std::uint32_t kMagicData = 0xA5AA4A55;
inline constexpr std::uint32_t kMagicIgnored = 0x2244AA55;

struct IndustryProp {
    std::string idFoiv;
    std::string docDate;
    std::string docNum;
    std::string value;
};

struct Goods {
    std::uint32_t code = 0;
    std::string name;
    std::uint64_t quantity = 0;  // ten-thousandths
    std::uint16_t numerator = 0;
    std::uint16_t denominator = 0;
    std::uint8_t section = 0;
    std::uint8_t taxCode = 0;
    std::uint64_t taxSum = 0;
    std::uint64_t price = 0;
    std::uint64_t sum = 0;
    std::uint64_t exciseAmount = 0;  // the signed amount in two's complement
    std::string customsDeclaration;
    std::string countryOfOrigin;
    std::uint8_t measureUnit = 0;
    std::uint8_t productTypeCode = 0;
    std::uint8_t paymentForm = 0;
    std::string markingCode;  // raw bytes, at most 38
    std::uint8_t markingCodeType = 0;
    std::uint16_t markingCodeCrc = 0;
    std::uint8_t markingCheckResult = 0;
    std::vector<IndustryProp> industryProps;
    std::string uin;
};

struct Check {
    std::uint8_t docType = 0;
    std::uint8_t taxSystem = 0;
    std::string dateTime;
    std::uint32_t fiscalDocNum = 0;
    std::uint32_t num = 0;
    std::string fiscalSign;
    std::string cashierName;
    std::string cashierInn;
    std::uint64_t total = 0;
    std::uint64_t cash = 0;
    std::uint64_t electronic = 0;
    std::uint64_t prepayment = 0;
    std::uint64_t credit = 0;
    std::uint64_t consideration = 0;
    bool annulled = false;
    std::uint8_t correctionType = 255;
    std::string causeDocNum;
    std::string causeDocDateTime;
    std::string additionalProps;
    std::string sendCheckTo;
    std::string buyerName;
    std::string buyerInn;
    std::vector<Goods> goods;
};

struct ShiftB6Entry {
    std::uint8_t byte1 = 0;
    std::uint32_t value3 = 0;
    std::uint8_t byte2 = 0;
    std::uint16_t value7 = 0;
    std::string text;
    std::string date;
};

struct Shift {
    std::string fnNum;
    std::uint32_t num = 0;
    std::uint16_t hdrValue33 = 0;
    std::string openDateTime;
    std::uint32_t openFiscalDocNum = 0;
    std::string openCashierName;
    std::string openCashierInn;
    std::string closeDateTime;
    std::uint32_t closeFiscalDocNum = 0;
    std::string closeFiscalSign;
    std::string closeCashierName;
    std::string closeCashierInn;
    std::vector<Check> checks;
    std::vector<ShiftB6Entry> b6Entries;
};

struct SalesData {
    std::string regNum;
    std::string serialNum;
    std::string ownerInn;
    std::uint8_t ffdCode = 0;
    std::uint32_t version = 0;
    std::string programDate;
    std::vector<Shift> shifts;
};

// Parses one image: 0; -1 empty or shorter than one block; -2 no buffers;
// -3 a bad block CRC, a block out of sequence, an unknown record type or a
// payload that does not fit; -4 a journal format newer than 0x400. After a
// failure `out` may hold some shifts; callers discard it.
int parse(const ByteImage& image, SalesData& out);
int parse(std::span<const std::uint8_t> image, SalesData& out);

// Record length of a type under a journal format version; 0 for a type
// that has none (the image is then refused).
std::uint32_t RecSize(std::uint8_t type, std::uint32_t version);
constexpr std::uint32_t MaxRecSize() { return 743; }

// The record assembler: bytes carried over from earlier data blocks.
struct AssemblyBuffer {
    std::array<std::uint8_t, 3 * MaxRecSize()> bytes{};
    std::uint32_t fill = 0;
};

enum class TakeResult {
    Record,       // one whole record moved into the record buffer
    NeedMore,     // less than one record is buffered
    BufferFull,   // the block's payload does not fit the assembly buffer
    UnknownType,  // the buffered record's type has no length
    BadPayload,   // the block's payload length runs into its CRC
};

// Appends the block's payload once (while `pending`), then moves the first
// whole record into `record` (MaxRecSize() bytes) and sets `recordLen`.
TakeResult TakeRecord(bool& pending, AssemblyBuffer& buffer, const std::uint8_t* block,
                      std::uint8_t* record, std::uint32_t& recordLen, std::uint32_t version);

// Sum from a quantity in thousandths and a price, halves rounded up; false
// (sum untouched) when the product exceeds 1000 * 4294967294.
bool CalcSum(std::uint64_t quantity, std::uint64_t price, std::uint64_t& sum);

// Date texts "%Y-%m-%dT%H:%M:%S"; 0, or -1 with the text untouched when a
// field is out of range. A date is day, month, u16 year; a time is hour,
// minute, second.
int DateTimeToStr(const std::uint8_t* date, const std::uint8_t* time, std::string& text);
int DateToStr(const std::uint8_t* date, std::string& text);
int PackedDateTimeToStr(std::uint32_t packed, std::uint8_t minute, std::string& text);

// Marking code check value: the last four decimal digits of its CRC-32.
std::uint16_t Crc32Last4(const std::string& text);

std::uint8_t ToTaxCode(std::uint8_t rate);
std::uint8_t ToProductTypeCode(std::uint8_t kind);

}  // namespace KkmSales
}  // namespace lumo::trexch
