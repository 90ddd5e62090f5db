// FrNiboMode: the status, common-information and registration-information
// queries.
#include <cstdlib>
#include <span>
#include <string>

#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrNiboMode.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/fr/Tlv.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

// A shift older than this may take no more receipts.
constexpr std::int64_t kShiftLifetimeSeconds = 86400;

// Fiscal-drive phases of parameter 200 and the status the JSON answer gives them.
struct PhaseRow {
    std::uint8_t phase;
    int status;
};
// The first two phases share status 0, so the JSON answer does not tell them apart; phase 7 gives
// 2 and phase 15 gives 3.
constexpr PhaseRow kPhases[] = {{0, 0}, {1, 0}, {3, 1}, {7, 2}, {15, 3}};

// A phase without a row, such as 5, falls through to 0, the same status as phases 0 and 1, so a
// status of 0 alone does not prove that the phase was a listed one.
int statusOfPhase(std::uint8_t phase)
{
    for (const PhaseRow& row : kPhases)
        if (row.phase == phase)
            return row.status;
    return 0;
}

// Tests the raw phase rather than the mapped status, so a phase missing from kPhases still counts
// as registered. GetStatus and GetRegistrationInfo use it to stop early, before they ask for data
// beyond the drive status.
bool registered(std::uint8_t phase)
{
    return phase != 0 && phase != 1;
}

// GetCommonInfo asks for the FFD versions in exactly this phase; with phase 7 or 15 the query is
// skipped and the version fields stay as the caller passed them.
constexpr std::uint8_t kFiscalPhase = 3;
// Both limits are the highest bit number that counts, inclusive: bits 0 to 5 for taxation systems
// and 0 to 6 for agents. Higher bits of the byte are dropped by bitList.
constexpr int kMaxTaxSystem = 5;
constexpr int kMaxAgent = 6;

// A bit of a register byte and the record flag it sets.
template <class Record>
struct FlagRow {
    std::uint8_t bit;
    // A pointer to member lets one loop serve both the status record and the registration record.
    bool Record::*flag;
};

// Sets every flag of the rows from its bit.
template <class Record, std::size_t N>
void setFlags(Record& rec, std::uint8_t bits, const FlagRow<Record> (&rows)[N])
{
    // Each flag is assigned, not only switched on, so a value left from an earlier use of the
    // record is cleared. With warnings 0x05, fnUrgentReplacement and fnMemoryOverflow become true
    // and the other three become false. Bits without a row are ignored.
    for (const FlagRow<Record>& f : rows)
        rec.*f.flag = (bits & f.bit) != 0;
}

// Warning bits of parameter 200 and the status flags they set.
constexpr FlagRow<NiboStatusRecord> kWarnings[] = {
    {0x01, &NiboStatusRecord::fnUrgentReplacement},
    {0x02, &NiboStatusRecord::fnResourcesExhausted},
    {0x04, &NiboStatusRecord::fnMemoryOverflow},
    {0x08, &NiboStatusRecord::fnOfdTimeout},
    {0x80, &NiboStatusRecord::fnCriticalError},
};

// Work-mode and further-flags bits of parameter 201.
constexpr FlagRow<NiboRegistrationInfoRecord> kWorkModes[] = {
    {0x01, &NiboRegistrationInfoRecord::encryptData},
    {0x02, &NiboRegistrationInfoRecord::offline},
    {0x04, &NiboRegistrationInfoRecord::forAutomat},
    {0x08, &NiboRegistrationInfoRecord::forService},
    {0x10, &NiboRegistrationInfoRecord::ASBSO},
    {0x20, &NiboRegistrationInfoRecord::forInternet},
};
// These bits come from a different byte than kWorkModes, extraFlags instead of workModes. The
// values 0x01 to 0x08 repeat there with other meanings, so the two tables cannot be merged.
constexpr FlagRow<NiboRegistrationInfoRecord> kFurtherFlags[] = {
    {0x01, &NiboRegistrationInfoRecord::forExcisableGoods},
    {0x02, &NiboRegistrationInfoRecord::forGambling},
    {0x04, &NiboRegistrationInfoRecord::forLottery},
    {0x08, &NiboRegistrationInfoRecord::automat},
};

// Line widths by the answer flag of 25-character printers.
constexpr std::uint16_t kNarrowFlag = 0x0002;
struct PrinterRow {
    // cpl0, cpl1 and dpl go into the common-information record. lineLength goes into the
    // lineLength_ member instead and equals cpl0 in both rows.
    std::uint16_t cpl0, cpl1, dpl;
    int lineLength;
};
constexpr PrinterRow kNarrowPrinter{25, 40, 400, 25};
constexpr PrinterRow kWidePrinter{40, 56, 560, 40};

// Fixed limits and texts of the common information.
constexpr std::int64_t kMaxGoodsSum = 1000000000;
constexpr std::int64_t kMaxCheckSum = 1000000000;
constexpr std::uint32_t kMaxGoodsQty = 10000;
constexpr const char* kProgramDate = "1970-01-01";
constexpr const char* kCrc = "FFFF";

// Returns the numbers of the set bits in ascending order: 0x25 has bits 0, 2 and 5 set and gives
// {0, 2, 5}. A zero byte gives an empty list.
std::vector<int> bitList(std::uint8_t bits, int maxBit)
{
    std::vector<int> out;
    for (int n = 0; n <= maxBit; ++n)
        if (bits & (1u << n))
            out.push_back(n);
    return out;
}

// Little-endian number of the first up to `maxBytes` bytes of a value.
std::uint64_t littleEndian(const TlvElement& e, std::size_t maxBytes)
{
    std::uint64_t v = 0;
    const auto value = e.value();
    // The size cap keeps the loop inside a value shorter than expected. An empty value therefore
    // yields 0, and a caller that must tell it from a real 0 has to check the length first. More
    // than 8 bytes would push the high ones out of the 64-bit result.
    const std::size_t n = std::min(value.size(), maxBytes);
    // Walks from the last byte down to index 0. The test happens before the decrement, so n = 0
    // never enters the loop and the unsigned index is not used after it wraps. Bytes 0x34, 0x12
    // give 0x12 first and then 0x1234.
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | value[i];
    return v;
}

void fillRegistration(NiboRegistrationInfoRecord& rec, const RegistrationInfo& reg)
{
    rec.regNum = reg.regNumber;
    rec.inn = reg.inn;
    rec.dateTime = format_date_time(reg.registrationTime);
    setFlags(rec, reg.workModes, kWorkModes);
    setFlags(rec, reg.extraFlags, kFurtherFlags);
    rec.taxSystem = bitList(reg.taxSystems, kMaxTaxSystem);
    rec.agent = bitList(reg.agents, kMaxAgent);
}

} // namespace

// Text parameters of the registration information, in reading order.
const FrNiboMode::RegistrationText FrNiboMode::kOwnerTexts[5] = {
    {ParamUserName, &NiboRegistrationInfoRecord::name},
    {ParamAddress, &NiboRegistrationInfoRecord::address},
    {ParamPlace, &NiboRegistrationInfoRecord::location},
    {ParamFnsSite, &NiboRegistrationInfoRecord::siteFNS},
    {ParamSenderEmail, &NiboRegistrationInfoRecord::senderEmail},
};
// The OFD texts are split into two tables because the port, a binary number, is read between them.
const FrNiboMode::RegistrationText FrNiboMode::kOfdAddress[2] = {
    {ParamAutomatNumber, &NiboRegistrationInfoRecord::automatNum},
    {ParamOfdHost, &NiboRegistrationInfoRecord::ofdUrl},
};
const FrNiboMode::RegistrationText FrNiboMode::kOfdOwner[2] = {
    {ParamOfdInn, &NiboRegistrationInfoRecord::ofdInn},
    {ParamOfdName, &NiboRegistrationInfoRecord::ofdName},
};

int FrNiboMode::GetStatus(NiboStatusRecord& rec)
{
    ResetCheckResult clock;
    // This call reports through its own result type, so code and text are copied over by hand. The
    // time it puts into rec.dateTime is also the "now" of the shift-age check further down.
    if (service_->GetDateTime(clock, rec.dateTime) != 0) {
        rec.result = clock.result;
        rec.description = clock.description;
        return rec.result;
    }
    int shiftNumber = 0;
    int receipts = 0;
    int r = service_->GetShiftStatus(rec.shiftIsOpen, shiftNumber, rec.shiftLastOpen, receipts);
    // Service-layer calls return only a code, so its text is looked up by codeResult; a failed
    // readParam brings its text in the answer, which storeAnswer copies.
    if (r != 0)
        return codeResult(rec, r);
    rec.shiftNum = static_cast<std::uint32_t>(shiftNumber);
    rec.checkNum = static_cast<std::uint32_t>(receipts);
    rec.checkIsOpen = false;
    rec.checkGoodsQty = 0;
    rec.shiftCounters.fill(0);
    // Stays 0 unless the cash parameter is read successfully later on.
    rec.cash = 0;

    FrAnswer answer;
    if ((r = readParam(ParamFnStatus, answer)) != 0)
        return storeAnswer(rec, r, answer);
    // The parsed copy is kept because the same FrAnswer is reused by the next readParam. Whatever
    // is needed from an answer has to be taken out before that call.
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return codeResult(rec, FrSvcFnParse);
    rec.fnStatus = statusOfPhase(fn.phase);
    rec.fnNum = fn.fnSerialNumber;
    rec.lastDocNum = fn.lastDocumentNumber;
    rec.lastDocDateTime = format_date_time(fn.lastDocumentTime);
    setFlags(rec, fn.warnings, kWarnings);
    // An unregistered drive ends the query here with success; the unsent documents, the cash
    // counter and the shift age are not looked at.
    if (!registered(fn.phase))
        return codeResult(rec, 0);

    if ((r = readParam(ParamUnsentCount, answer)) != 0)
        return storeAnswer(rec, r, answer);
    // Without this check a one-byte or empty value would pass through littleEndian as a plausible
    // small count. A longer value is accepted, and just its first two bytes are used.
    if (answer.tlv.len_value() < sizeof(std::uint16_t))
        return codeResult(rec, FrSvcOfdExchangeParse);
    rec.unsignedDocsQty = static_cast<std::uint16_t>(littleEndian(answer.tlv, 2));
    if ((r = readParam(ParamUnsentDocuments, answer)) != 0)
        return storeAnswer(rec, r, answer);
    UnsentDocuments unsent;
    if (!ParseUnsentDocuments(answer.tlv.data(), answer.tlv.len_value(), unsent))
        return codeResult(rec, FrSvcOfdExchangeParse);
    rec.unsignedDocsFirstNum = unsent.firstNumber;
    rec.unsignedDocsFirstDateTime = format_date_time(unsent.firstTime);

    // A register without the cash counter still has a status to report.
    if (readParam(ParamCash, answer) == 0)
        rec.cash = static_cast<std::int64_t>(littleEndian(answer.tlv, 8));

    // The limit itself is not yet expired: a shift opened at second 1000 is fine at 87400, a
    // difference of 86400, and expired at 87401. If either time cannot be parsed, the negative
    // result skips the comparison and the flag stays false. The absolute difference also covers an
    // opening time later than the clock.
    rec.is24Expired = false;
    if (rec.shiftIsOpen) {
        const std::int64_t now = parse_date_time(rec.dateTime);
        const std::int64_t opened = parse_date_time(rec.shiftLastOpen);
        if (now >= 0 && opened >= 0)
            rec.is24Expired = std::llabs(now - opened) > kShiftLifetimeSeconds;
    }
    rec.paperPresence = true;
    return codeResult(rec, 0);
}

// Besides filling the record, this learns lineLength_. PrintText calls it with a scratch record
// while that member is still 0, so a failure before the printer step also stops PrintText.
int FrNiboMode::GetCommonInfo(NiboCommonInfo& rec)
{
    ResetCheckResult clock;
    if (service_->GetDateTime(clock, rec.dateTime) != 0) {
        rec.result = clock.result;
        rec.description = clock.description;
        return rec.result;
    }
    FrAnswer identity;
    int r = exch_->GetDeviceInfo(identity, T.commandWriteMs, T.commandReadMs);
    if (r != 0)
        return storeAnswer(rec, r, identity);
    rec.kktNum = identity.serialNumber;
    rec.model = identity.firstText;
    rec.programVer = "Версия ПО - " + std::to_string(identity.firmwareVersion) +
                     " Номер сброки - " + std::to_string(identity.buildNumber);

    FrAnswer answer;
    if ((r = readParam(ParamFnStatus, answer)) != 0)
        return storeAnswer(rec, r, answer);
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return codeResult(rec, FrSvcFnParse);
    rec.fnNum = fn.fnSerialNumber;

    // The flags belong to the answer to the drive-status query, not to the device identity, so
    // they must be tested before the answer is reused. Flags 0x0002 select 25 and 40 with 400;
    // without that bit the row is 40 and 56 with 560.
    const PrinterRow& printer = (answer.flags & kNarrowFlag) ? kNarrowPrinter : kWidePrinter;
    rec.cpl = {printer.cpl0, printer.cpl1};
    rec.dpl = printer.dpl;
    // Stored before the FFD query, so the width remains known even if that query fails.
    lineLength_ = printer.lineLength;

    if (fn.phase == kFiscalPhase) {
        r = service_->GetFfdVersions(rec.ffdKktVer, rec.ffdFnVer, rec.ffdTotalVer);
        if (r != 0)
            return codeResult(rec, r);
    }
    rec.programDate = kProgramDate;
    rec.crc = kCrc;
    rec.maxGoodsSum = kMaxGoodsSum;
    rec.maxCheckSum = kMaxCheckSum;
    rec.maxGoodsQty = kMaxGoodsQty;
    return codeResult(rec, 0);
}

int FrNiboMode::GetRegistrationInfo(NiboRegistrationInfoRecord& rec)
{
    FrAnswer answer;
    int r = readParam(ParamFnStatus, answer);
    if (r != 0)
        return storeAnswer(rec, r, answer);
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return codeResult(rec, FrSvcFnParse);
    rec.fnNum = fn.fnSerialNumber;
    rec.isRegistered = registered(fn.phase);
    // Not being registered is a successful answer, not an error: the record then carries only the
    // drive number and isRegistered = false besides its result pair.
    if (!rec.isRegistered)
        return codeResult(rec, 0);

    if ((r = readParam(ParamRegistration, answer)) != 0)
        return storeAnswer(rec, r, answer);
    RegistrationInfo reg;
    if (!ParseRegistrationInfo(answer.tlv.data(), answer.tlv.len_value(), reg))
        return codeResult(rec, FrSvcRegistrationParse);
    fillRegistration(rec, reg);
    // Comes from the drive status parsed at the start; the answer it came from has since been
    // overwritten by the registration parameter.
    rec.lastDocNum = fn.lastDocumentNumber;

    // The owner's texts, the versions, the identity, then the OFD: the order
    // the register is asked in.
    if ((r = readTexts(rec, kOwnerTexts)) != 0)
        return r;
    if ((r = service_->GetFfdVersions(rec.ffdKktVer, rec.ffdFnVer, rec.ffdTotalVer)) != 0)
        return codeResult(rec, r);
    FrAnswer identity;
    if ((r = exch_->GetDeviceInfo(identity, T.commandWriteMs, T.commandReadMs)) != 0)
        return storeAnswer(rec, r, identity);
    rec.kktSerialNumber = identity.serialNumber;
    if ((r = readTexts(rec, kOfdAddress)) != 0)
        return r;
    if ((r = readParam(ParamOfdPort, answer)) != 0)
        return storeAnswer(rec, r, answer);
    // The port arrives as a little-endian number: bytes 0x90, 0x1F give 0x1F90, which is 8080. An
    // empty value gives port 0.
    rec.ofdPort = static_cast<std::uint16_t>(littleEndian(answer.tlv, 2));
    if ((r = readTexts(rec, kOfdOwner)) != 0)
        return r;

    rec.reason = 1;
    return codeResult(rec, 0);
}

// Stops at the first parameter that cannot be read, with the failure already stored in rec, so
// callers return the code unchanged. Fields filled before that stay filled. On success the result
// pair is left alone and the caller has to set it.
int FrNiboMode::readTexts(NiboRegistrationInfoRecord& rec, std::span<const RegistrationText> texts)
{
    FrAnswer answer;
    for (const RegistrationText& t : texts) {
        if (const int r = readParam(t.param, answer); r != 0)
            return storeAnswer(rec, r, answer);
        rec.*t.text = TlvText(answer.tlv);
    }
    return 0;
}

} // namespace lumo::trexch
