/*
 * Serves requests about a fiscal register by exchanging TLV data through a shared TrExch and
 * decoding what comes back. Simple values are read or written as numbered parameters, while a
 * fiscal document is fetched into a raw byte buffer, checked as a frame, cut into TLV items and
 * searched. Integer results are 0, the exchange's own code passed on unchanged, or a parse code of
 * this layer when the exchange worked but its bytes did not decode. Calls that take a
 * ResetCheckResult also leave the code and a text in that record.
 */
#include "devices/fr/FrServiceLayer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrFrame.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrTimeouts.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

struct OwnText {
    int code;
    const char* text;
};

// These entries win over the shared table for the same code, since GetErrorText looks here first.
constexpr OwnText kOwnTexts[] = {
    {FrSvcShiftParse, "Ошибка разбора информации о текущей смене"},
    {FrSvcFnParse, "Ошибка разбора информации о ФН"},
    {FrSvcOfdExchangeParse, "Ошибка разбора информации о Статусе информационного обмена"},
    {FrSvcRegistrationParse, "Ошибка разбора информации о регистрации"},
    {FrSvcArchiveShiftParse, "Ошибка разбора информации о смене при выдачи из архива ФН"},
    {FrSvcBadTaxRate, "Неверное значение налоговой ставки"},
    {FrSvcBadCheckType, "Неверный тип чека"},
    {FrSvcBadAgentType, "Неверный тип агента"},
    {FrSvcTlvParse, "Ошибка разбора TLV структуры"},
    {FrSvcBadCorrectionType, "Неверное значение типа коррекции"},
    {FrSvcBadReregistrationReason, "Неверное значение причины перерегистрации"},
    {FrSvcXReportType, "Ошибка при программировании типа X-отчета"},
    {FrSvcBadFieldValue, "Неверное значение поля данных"},
    {FrSvcBadBarcodeType, "Неверное значение типа кода-штрихкода"},
    {FrSvcBadTaxSystem, "Неверная система налогообложения"},
};

// The sign is read with getU32, so an item of any other length is passed over and not read past
// its end.
constexpr std::uint16_t kFiscalSignSize = 4;
// A document read back has at least this many items.
constexpr std::size_t kMinDocumentItems = 4;
// Written to parameter 16: paper, or electronic only.
constexpr std::uint16_t kPrintOnPaper = 1;
constexpr std::uint16_t kElectronicOnly = 0;
constexpr std::uint8_t kBlockPrintText = 1;

const FrTimeouts& T = kFrTimeouts;

// The text of a fiscal data format byte; nullopt for an unknown byte.
std::optional<std::string> ffdText(const TlvElement& e)
{
    // Tested first because an empty value has no byte 0 to look at.
    if (e.empty())
        return std::nullopt;
    switch (e.value()[0]) {
    case 1: return "1.0";
    case 2: return "1.05";
    case 3: return "1.1";
    default: return std::nullopt;
    }
}

// One item of a TLV list in wire form.
struct RawTlv {
    std::uint16_t tag;
    // A view into the buffer that was split, not a copy, so it is valid only while that buffer
    // lives and keeps its storage.
    std::span<const std::uint8_t> value;
};

// Splits a TLV list in wire form; nullopt when an item claims more bytes
// than remain.
std::optional<std::vector<RawTlv>> splitTlv(std::span<const std::uint8_t> bytes)
{
    // The header takes 4 bytes, so a 13-byte list with values of 4 and 1 bytes moves the position
    // 0, 8, 13 and gives two items. Empty input gives an empty list, not nullopt.
    std::vector<RawTlv> items;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The subtraction cannot wrap, as the loop condition keeps the position below the size. A
        // tail of 1 to 3 bytes fails the whole list.
        if (bytes.size() - at < TlvHeaderSize)
            return std::nullopt;
        const std::uint16_t tag = getU16(bytes.data() + at);
        const std::uint16_t length = getU16(bytes.data() + at + 2);
        at += TlvHeaderSize;
        // Compared with what remains after the header; a length of 0 passes and gives an empty
        // value, and the header step alone still moves the loop on.
        if (length > bytes.size() - at)
            return std::nullopt;
        items.push_back({tag, bytes.subspan(at, length)});
        at += length;
    }
    return items;
}

// The value of the first TLV item an answer frame carries, whole: the
// engine's answer record keeps at most 328 bytes of it, and a long document
// carries its fiscal sign beyond them. Bytes after that item are not looked
// at.
std::optional<std::span<const std::uint8_t>> answerTlvValue(std::span<const std::uint8_t> received)
{
    FrFrameSpan frame;
    if (checkFrame(received, frame) != FrFrameCheck::Ok)
        return std::nullopt;
    // The frame need not start at the first received byte, so the field positions below count from
    // the offset checkFrame found.
    const std::uint8_t* start = received.data() + frame.offset;
    const std::size_t l = getU16(start + FrFrameLayout::length);
    // The length also counts the fixed fields before the data. Without this test the subtraction
    // below would wrap to a huge size.
    if (l < FrAnswerLayout::minLength)
        return std::nullopt;
    const std::span<const std::uint8_t> data(start + FrFrameLayout::payload + FrAnswerLayout::data,
                                             l - FrAnswerLayout::minLength);
    if (data.size() < TlvHeaderSize)
        return std::nullopt;
    const std::uint16_t length = getU16(data.data() + 2);
    if (length > data.size() - TlvHeaderSize)
        return std::nullopt;
    // The span points into the received bytes, so the caller's buffer must outlive it.
    return data.subspan(TlvHeaderSize, length);
}

// The tag of the first TLV item an answer frame carries.
std::optional<std::uint16_t> answerTlvTag(std::span<const std::uint8_t> received)
{
    // Success here proves that the frame and the item's header are present. The second checkFrame
    // runs on the same bytes only to recover the offset, so its result needs no test.
    if (!answerTlvValue(received))
        return std::nullopt;
    FrFrameSpan frame;
    checkFrame(received, frame);
    return getU16(received.data() + frame.offset + FrFrameLayout::payload + FrAnswerLayout::data);
}

// A number of up to 8 bytes, least significant first (VLN and the shorter
// integer forms alike); longer values keep their first 8 bytes.
std::uint64_t littleEndian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t v = 0;
    const std::size_t n = std::min<std::size_t>(bytes.size(), sizeof v);
    // Starts at the most significant byte: for 0x10 0x27 the value goes 0x27, then 0x2710, which
    // is 10000. Counting down to 1 keeps the unsigned index from wrapping, and empty input gives
    // 0.
    for (std::size_t i = n; i > 0; --i)
        v = (v << 8) | bytes[i - 1];
    return v;
}

} // namespace

std::string fnDocumentKindName(std::uint16_t kind)
{
    switch (kind) {
    case 1: return "отчёт о регистрации";
    case FnDocShiftOpen: return "отчёт об открытии смены";
    case FnDocReceipt: return "кассовый чек";
    case FnDocShiftClose: return "отчёт о закрытии смены";
    case 6: return "отчёт о закрытии фискального накопителя";
    case 11: return "отчёт об изменении параметров регистрации";
    case 21: return "отчёт о текущем состоянии расчётов";
    case FnDocCorrection: return "кассовый чек коррекции";
    // An unlisted kind still gets a usable text that carries its number.
    default: return "документ типа " + std::to_string(kind);
    }
}

std::string utf8ToRegisterText(std::string_view utf8)
{
    // The result holds CP866 bytes, so it must not be converted again or shown as UTF-8.
    return utf8ToCodePage(utf8, CodePage::Cp866);
}

FrServiceLayer::FrServiceLayer(std::shared_ptr<TrExch> exch) : exch_(std::move(exch))
{
    // If a code stood twice in the table, emplace would keep the first text.
    for (const OwnText& t : kOwnTexts)
        ownTexts_.emplace(t.code, t.text);
}

std::string FrServiceLayer::GetErrorText(int code)
{
    const auto it = ownTexts_.find(code);
    if (it != ownTexts_.end())
        return it->second;
    // Code 0 has no entry in the own table, so the success text used by finish comes from here.
    return ServiceLayer::GetErrorText(code);
}

int FrServiceLayer::finish(ResetCheckResult& rec, int result, const FrAnswer& answer)
{
    rec.result = result;
    // On failure the text is the one the exchange left in the answer, not a table lookup by code.
    rec.description = result == 0 ? GetErrorText(0) : answer.description;
    return result;
}

int FrServiceLayer::GetFnInfo(int& lastDocumentNumber, std::string& fnSerialNumber,
                              std::string& lastDocumentTime)
{
    FrAnswer answer;
    // The tag given for the answer is the parameter number shifted by kParamTagBase; the other
    // parameter reads follow the same pattern.
    const int r = exch_->ReadParamTlv(answer, ParamFnStatus, kParamTagBase + ParamFnStatus);
    if (r != 0)
        return r;
    FnStatus fn;
    // Parsing goes into a local, so the caller's three outputs stay untouched when it fails.
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return FrSvcFnParse;
    lastDocumentNumber = static_cast<int>(fn.lastDocumentNumber);
    fnSerialNumber = fn.fnSerialNumber;
    lastDocumentTime = format_date_time(fn.lastDocumentTime);
    return 0;
}

int FrServiceLayer::GetFnInfo(int& lastDocumentNumber, std::string& lastDocumentTime)
{
    // The serial number is read and dropped; this overload costs the same exchange as the full
    // one.
    std::string scratch;
    return GetFnInfo(lastDocumentNumber, scratch, lastDocumentTime);
}

int FrServiceLayer::exchangeDocumentRead(std::uint32_t documentNumber,
                                         std::vector<std::uint8_t>& buffer, int readTimeoutMs)
{
    // The frame is built in a buffer of this layer, not through the engine's
    // own, so that the whole answer stays readable after the exchange.
    buffer.assign(TrExch::kBufferSize, 0);
    // The request is written into the same buffer that afterwards receives the answer.
    FrFrameWriter w(buffer, FR_CMD_TLV);
    // The outer length is 8: a 4-byte item header plus the 4-byte document number. The item that
    // follows repeats its own length, 4.
    w.u16(OpReadDocument).u16(TlvHeaderSize + sizeof(std::uint32_t));
    w.u16(TagDocumentNumber).u16(sizeof(std::uint32_t)).u32(documentNumber);
    // Must come after the last field, as the length it returns is what Exchange is told to send.
    const std::uint32_t frameLength = w.finish();
    LogLine(LogTimestamp(), "FrServiceLayer::GetFnDocument() documentNumber =", documentNumber);

    FrAnswer answer;
    std::uint32_t readSize = TrExch::kBufferSize;
    const std::uint8_t command = FR_CMD_TLV;
    return exch_->Exchange(buffer.data(), readSize, command, frameLength, T.commandWriteMs, answer,
                           readTimeoutMs, false);
}

int FrServiceLayer::GetFnDocument(std::uint32_t documentNumber, std::string& fiscalSign)
{
    // Declared outside the parsing steps because the value and the items below are views into it.
    std::vector<std::uint8_t> buffer;
    if (const int r = exchangeDocumentRead(documentNumber, buffer, T.commandReadMs); r != 0)
        return r;
    const auto value = answerTlvValue(buffer);
    if (!value)
        return FrSvcTlvParse;
    const auto items = splitTlv(*value);
    if (!items || items->size() < kMinDocumentItems)
        return FrSvcTlvParse;
    for (const RawTlv& item : *items) {
        // A matching tag with the wrong size does not end the search; a later item may still fit.
        if (item.tag == TagFiscalSign && item.value.size() == kFiscalSignSize) {
            // Unsigned, so the decimal text runs up to 4294967295 and has no minus sign.
            fiscalSign = std::to_string(getU32(item.value.data()));
            return 0;
        }
    }
    return FrSvcTlvParse;
}

int FrServiceLayer::ReadFnDocument(std::uint32_t documentNumber, FnDocument& document,
                                   int readTimeoutMs)
{
    std::vector<std::uint8_t> buffer;
    if (const int r = exchangeDocumentRead(documentNumber, buffer, readTimeoutMs); r != 0)
        return r;
    // The kind is the tag of the outer container; the fields below come from the items inside it.
    const auto kind = answerTlvTag(buffer);
    const auto value = answerTlvValue(buffer);
    if (!kind || !value)
        return FrSvcTlvParse;
    const auto items = splitTlv(*value);
    if (!items)
        return FrSvcTlvParse;
    // Filled aside and copied out only at the end, so a failed read leaves the caller's document
    // as it was.
    FnDocument doc;
    doc.kind = *kind;
    // A separate flag, because a plain number of 0 could not tell "not met yet" from a real 0.
    bool numbered = false;
    // The header items come first; a tag met again further on belongs to
    // the document's content and is not looked at.
    for (const RawTlv& item : *items) {
        switch (item.tag) {
        case TagDocumentNumber:
            if (!numbered && item.value.size() == sizeof(std::uint32_t)) {
                doc.number = getU32(item.value.data());
                numbered = true;
            }
            break;
        case TagDateTime:
            // Here 0 stands for "not met yet", so the first nonzero time of the right size is
            // kept.
            if (doc.time == 0 && item.value.size() == sizeof(std::uint32_t))
                doc.time = getU32(item.value.data());
            break;
        case TagFiscalSign:
            if (!doc.fiscalSign && item.value.size() == kFiscalSignSize)
                doc.fiscalSign = getU32(item.value.data());
            break;
        case TagShiftNumber:
            // The item may have any length; the value is cut to its low 32 bits. Being optional, a
            // shift of 0 stays distinct from a missing one.
            if (!doc.shift)
                doc.shift = static_cast<std::uint32_t>(littleEndian(item.value));
            break;
        case TagReceiptNumber:
            if (!doc.receiptNumber)
                doc.receiptNumber = static_cast<std::uint32_t>(littleEndian(item.value));
            break;
        case TagCalculationSign:
            // One byte exactly; an item of another size leaves the field empty.
            if (!doc.operationType && item.value.size() == 1)
                doc.operationType = item.value[0];
            break;
        case TagCorrectionSum:
            // Kept at 64 bits: the bytes 0xCA 0x3A give 15050 kopecks, that is 150.50 roubles.
            if (!doc.total)
                doc.total = littleEndian(item.value);
            break;
        default:
            break;
        }
    }
    // An answer about another document (or none) is not this one.
    if (!numbered || doc.number != documentNumber)
        return FrSvcTlvParse;
    document = doc;
    return 0;
}

int FrServiceLayer::GetShiftStatus(bool& shiftOpen, int& shiftNumber, std::string& shiftOpenTime,
                                   int& receiptCount)
{
    FrAnswer answer;
    const int r = exch_->ReadParamTlv(answer, ParamShiftStatus, kParamTagBase + ParamShiftStatus);
    if (r != 0)
        return r;
    ShiftStatus shift;
    if (!ParseShiftStatus(answer.tlv.data(), answer.tlv.len_value(), shift))
        return FrSvcShiftParse;
    // The four outputs are set together after a good parse, or not at all.
    shiftOpen = shift.open();
    shiftNumber = shift.number;
    shiftOpenTime = format_date_time(shift.openTime);
    receiptCount = shift.receiptCount;
    return 0;
}

int FrServiceLayer::GetFfdVersions(std::string& kktFfdVersion, std::string& fnFfdVersion,
                                   std::string& totalFfdVersion)
{
    FrAnswer answer;
    int r = exch_->ReadParamTlv(answer, ParamFfdKkt, kParamTagBase + ParamFfdKkt);
    if (r != 0)
        return r;
    // An unknown or empty format byte is not an error: the string keeps what the caller passed in.
    if (auto text = ffdText(answer.tlv))
        kktFfdVersion = *text;
    // Copied before the second read, so the total follows the first version and is already set if
    // that read fails.
    totalFfdVersion = kktFfdVersion;
    r = exch_->ReadParamTlv(answer, ParamFfdFn, kParamTagBase + ParamFfdFn);
    if (r != 0)
        return r;
    if (auto text = ffdText(answer.tlv))
        fnFfdVersion = *text;
    return 0;
}

int FrServiceLayer::GetDateTime(ResetCheckResult& rec, std::string& dateTime)
{
    FrAnswer answer;
    const int r = exch_->ReadParamTlv(answer, ParamDateTime, kParamTagBase + ParamDateTime);
    // The text changes only on success; the record is filled either way.
    if (r == 0)
        dateTime = FormatUnixTime(answer.tlv);
    return finish(rec, r, answer);
}

int FrServiceLayer::SetDateTime(ResetCheckResult& rec, const std::string& dateTime)
{
    // The register keeps local wall-clock time counted as seconds since 1970,
    // which is what the date text gives when read as UTC.
    const std::int64_t seconds = parse_date_time(dateTime);
    // The parameter is written as 32 bits, so a time before 1970 or past 4294967295 seconds is
    // refused before anything is sent.
    if (seconds < 0 || seconds > UINT32_MAX) {
        // Filled by hand, as there is no answer yet from which finish could take a description.
        rec.result = SvcDateTimeParse;
        rec.description = GetErrorText(SvcDateTimeParse);
        return SvcDateTimeParse;
    }
    FrAnswer answer;
    const int r = exch_->WriteParam(ParamDateTime, static_cast<std::uint32_t>(seconds), answer,
                                    T.commandWriteMs, T.commandReadMs);
    return finish(rec, r, answer);
}

int FrServiceLayer::SetPaperPrint(bool electronically)
{
    FrAnswer answer;
    // The flag and the written value run opposite ways: true writes 0, false writes 1.
    const std::uint16_t value = electronically ? kElectronicOnly : kPrintOnPaper;
    return exch_->WriteParam(ParamPaperPrint, value, answer, T.commandWriteMs, T.commandReadMs);
}

int FrServiceLayer::ReadEcrVersions(std::string&, std::string& text)
{
    // The first string is left untouched; the explanation goes into the second.
    text = GetErrorText(SvcUnsupported);
    return SvcUnsupported;
}

int FrServiceLayer::OpenSession(ResetCheckResult& rec)
{
    // The register has no sessions of its own; the stamp only names this one.
    rec.result = 0;
    // The stamp is both description and session id, and it is not stored in this layer.
    rec.description = timeStampUtc();
    rec.sessionId = rec.description;
    return 0;
}

int FrServiceLayer::CloseSession(const std::string&)
{
    // With no session kept, every id closes with 0, even one that was never opened.
    return 0;
}

int FrServiceLayer::ResetCheck(ResetCheckResult& rec)
{
    // What the command set holds goes whatever the register answers.
    if (onResetCheck_ && rec.dropHeldReceipt)
        onResetCheck_();
    FrAnswer answer;
    // A failure here does not bring back what the callback has dropped. The list is empty because
    // the operation is sent without arguments.
    const int r = exch_->SendTlvCommand(OpCancelReceipt, TlvList{}, answer, T.commandWriteMs,
                                        T.commandReadMs);
    return finish(rec, r, answer);
}

int FrServiceLayer::PrintTextBlock(const std::string& text, int)
{
    std::string block = utf8ToRegisterText(text);
    // Added after the conversion and as a real character, so the zero counts in the block's size;
    // the string's own hidden terminator would not.
    block.push_back('\0');
    FrAnswer answer;
    return exch_->SendDataBlock(block, answer, kBlockPrintText, T.commandWriteMs, T.commandReadMs);
}

} // namespace lumo::trexch
