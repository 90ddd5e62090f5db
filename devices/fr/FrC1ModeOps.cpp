// FrC1Mode: the operations besides receipts and corrections (register data
// and registration, shifts and reports, cash, text documents, the drawer and
// the device questions).
#include <algorithm>
#include <string_view>

#include "common/Logger.h"
#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrCashOutcome.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrDocumentOutcome.h"
#include "devices/fr/FrC1Mode.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

constexpr int kOperationCloseFn = 3;
constexpr int kOperationReregistration = 2;
// Highest bit position that bitList writes and bitsOfList accepts, so a list read by c1_GetDataKKT
// can be given back to c1_OperationFN. Bits 0 to 5 are tax systems here; the agent limit below
// allows 0 to 6. bitsOfList reads one digit per item and returns eight bits, so a limit above 7
// would not fit.
constexpr int kMaxTaxBit = 5;
constexpr int kMaxAgentBit = 6;
// Fiscal-drive phases of fiscal mode.
constexpr std::uint8_t kFiscalPhases[] = {3, 7, 15};
// Answered for both format versions while the drive is outside fiscal mode; in that case
// c1_GetDataKKT returns before it asks the service layer.
constexpr const char* kUnregisteredFfd = "1.05";
// Bit 1 of the identity answer's flags: lines of 25 characters.
constexpr std::uint16_t kFlagNarrowLines = 0x02;
constexpr int kNarrowLineLength = 25;
constexpr int kWideLineLength = 40;
// The drawer pulse of OpenCashDrawer.
constexpr std::uint8_t kDrawer = 0, kDrawerOnTime = 50, kDrawerOffTime = 1, kDrawerFlag = 1;
// Feed and cut after a text document.
constexpr std::uint8_t kFeedLines = 3, kCutFlag = 1;
constexpr char kFormFeed = '\x0C';
constexpr std::uint8_t kBlockPrintText = 1;
constexpr std::int64_t kSecondsPerDay = 86400;
// SessionState values.
constexpr int kSessionClosed = 1, kSessionOpen = 2, kSessionExpired = 3;

// Pairs the barcode type name of a 1C document line with the number PrintBarcode takes. The name
// is compared exactly, so "ean13" does not match "EAN13".
struct BarcodeKind {
    std::string_view name;
    std::uint16_t kind;
};
constexpr BarcodeKind kBarcodeKinds[] = {{"EAN8", 1}, {"EAN13", 0}, {"CODE39", 3}, {"QR", 4}};

bool bit(unsigned value, unsigned n)
{
    return ((value >> n) & 1u) != 0;
}

// "0,2,5" for bits 0, 2 and 5; empty text for none.
std::string bitList(unsigned value, int maxBit)
{
    std::string out;
    for (int n = 0; n <= maxBit; ++n)
        if (bit(value, static_cast<unsigned>(n)))
            out += std::to_string(n) + ",";
    // Each bit adds a digit and a comma, so the value 37 (bits 0, 2 and 5) has built "0,2,5," and
    // loses its last comma here. The check matters because pop_back on an empty string is
    // undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// The bits a comma-separated list names: items "0" to maxBit exactly;
// anything else is ignored.
std::uint8_t bitsOfList(const std::string& text, int maxBit)
{
    // Collected by OR, so order and repeats do not matter: "0,2,5" gives 1 + 4 + 32 = 37, and
    // "5,0,0" gives 33. Empty text yields one empty item and the result 0.
    unsigned bits = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The length check comes first, so item[0] is read only for a one-character item. An item
        // with a space, such as " 2", is two characters long and is skipped.
        if (item.size() == 1 && item[0] >= '0' && item[0] <= '0' + maxBit)
            bits |= 1u << (item[0] - '0');
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return static_cast<std::uint8_t>(bits);
}

} // namespace

// Reads the registration data in steps and returns at the first one that fails, leaving in the
// record whatever earlier steps filled. The drive status comes first because its phase decides
// whether the registration is read at all. Failures of register commands are answered from
// `answer`; an answer that does not parse gets a code of this driver's own.
int FrC1Mode::c1_GetDataKKT(C1DataKktRecord& rec)
{
    // Clears lastMade_ alone. The remembered package and the unsettled shift or cash command stay,
    // so asking for data between a failed command and its repeat does not lose them.
    otherCommand();
    FrAnswer answer;
    if (int r = readParamTlv(*exch_, answer, ParamFnStatus); r != 0)
        return answerFailure(rec, r, answer);
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return ownCode(rec, FrSvcFnParse);
    rec.FNSerialNumber = fn.fnSerialNumber;
    rec.Fiscal = std::find(std::begin(kFiscalPhases), std::end(kFiscalPhases), fn.phase) !=
                 std::end(kFiscalPhases);
    // An unregistered register is a success, not an error: the caller gets the drive's serial
    // number, Fiscal false and the fixed versions, and the other fields stay as they were.
    if (!rec.Fiscal) {
        rec.FFDVersionKKT = kUnregisteredFfd;
        rec.FFDVersionFN = kUnregisteredFfd;
        return successText(rec);
    }

    if (int r = readParamTlv(*exch_, answer, ParamRegistration); r != 0)
        return answerFailure(rec, r, answer);
    RegistrationInfo reg;
    if (!ParseRegistrationInfo(answer.tlv.data(), answer.tlv.len_value(), reg))
        return ownCode(rec, FrSvcRegistrationParse);
    rec.KKTNumber = reg.regNumber;
    rec.DateTime = format_date_time(reg.registrationTime);
    rec.VATIN = reg.inn;
    // These six positions follow the order of the flags handed to bitsOfFlags in c1_OperationFN.
    // Change the two together, or a registration read here and sent back would swap its modes.
    rec.DataEncryption = bit(reg.workModes, 0);
    rec.OfflineMode = bit(reg.workModes, 1);
    rec.AutomaticMode = bit(reg.workModes, 2);
    rec.ServiceSign = bit(reg.workModes, 3);
    rec.BSOSing = bit(reg.workModes, 4);
    rec.CalcOnlineSign = bit(reg.workModes, 5);
    rec.SaleExcisableGoods = bit(reg.extraFlags, 0);
    rec.SignOfGambling = bit(reg.extraFlags, 1);
    rec.SignOfLottery = bit(reg.extraFlags, 2);
    rec.PrinterAutomatic = bit(reg.extraFlags, 3);
    rec.DocumentNumber = std::to_string(reg.registrationDocumentNumber);
    rec.TaxVariant = bitList(reg.taxSystems, kMaxTaxBit);
    rec.SignOfAgent = bitList(reg.agents, kMaxAgentBit);

    // Each entry is one parameter read and the record field that takes its text. The pointers lead
    // into `rec`, so the loop writes straight to the record and stops at the first read that
    // fails.
    const std::pair<std::uint16_t, std::string*> owner[] = {
        {ParamUserName, &rec.OrganizationName},
        {ParamAddress, &rec.AddressSettle},
        {ParamPlace, &rec.PlaceSettle},
    };
    for (const auto& [param, field] : owner) {
        if (int r = readParamTlv(*exch_, answer, param); r != 0)
            return answerFailure(rec, r, answer);
        *field = TlvText(answer.tlv);
    }

    std::string total;
    // This call gives no FrAnswer, so its failure is answered by code alone; `answer` still holds
    // the last parameter read and must not be used for the text. `total` is needed for the call
    // but not reported.
    if (int r = service_->GetFfdVersions(rec.FFDVersionKKT, rec.FFDVersionFN, total); r != 0)
        return ownCode(rec, r);

    if (int r = exch_->GetDeviceInfo(answer, T.commandWriteMs, T.commandReadMs); r != 0)
        return answerFailure(rec, r, answer);
    rec.KKTSerialNumber = answer.serialNumber;

    const std::pair<std::uint16_t, std::string*> ofd[] = {
        {ParamAutomatNumber, &rec.AutomaticNumber}, {ParamOfdInn, &rec.OFDVATIN},
        {ParamOfdName, &rec.OFDOrganizationName},   {ParamFnsSite, &rec.FNSWebSite},
        {ParamSenderEmail, &rec.SenderEmail},
    };
    for (const auto& [param, field] : ofd) {
        if (int r = readParamTlv(*exch_, answer, param); r != 0)
            return answerFailure(rec, r, answer);
        *field = TlvText(answer.tlv);
    }
    return successText(rec);
}

// Closes the drive for type 3, registers again for type 2 and treats every other type as a first
// registration. Closing sends just the cashier's data and ignores the registration fields of the
// record.
int FrC1Mode::c1_OperationFN(C1OperationFnRecord& rec)
{
    // Created before the first exchange and kept until return, so it spans the device question as
    // well as the registration command that follows.
    const FrAnswerBound bound(*exch_);
    otherCommand();
    FrAnswer answer;
    TlvList list;
    if (rec.OperationType == kOperationCloseFn) {
        addIfNotEmpty(list, TagCashier, rec.CashierName);
        addIfNotEmpty(list, TagCashierInn, rec.CashierVATIN);
        const int r = exch_->SendTlvCommand(OpCloseFn, list, answer, T.commandWriteMs, T.commandReadMs);
        return r != 0 ? answerFailure(rec, r, answer) : successText(rec);
    }

    const bool reregistration = rec.OperationType == kOperationReregistration;
    if (int r = exch_->GetDeviceInfo(answer, T.commandWriteMs, T.commandReadMs); r != 0)
        return answerFailure(rec, r, answer);
    // Copied out because the registration command below reuses `answer`. The serial number comes
    // from the register itself, not from the 1C record.
    const std::string serial = answer.serialNumber;

    const RegistrationData data{
        .reregistration = reregistration,
        .reason = rec.ReasonCode,
        .ownerName = rec.OrganizationName,
        .address = rec.AddressSettle,
        .ownerInn = rec.VATIN,
        .regNumber = rec.KKTNumber,
        .taxSystems = bitsOfList(rec.TaxVariant, kMaxTaxBit),
        .workModes = bitsOfFlags({rec.DataEncryption, rec.OfflineMode, rec.AutomaticMode,
                                  rec.ServiceSign, rec.BSOSing, rec.CalcOnlineSign}),
        .ofdInn = rec.OFDVATIN,
        .cashier = rec.CashierName,
        .agents = bitsOfList(rec.SignOfAgent, kMaxAgentBit),
        .ofdName = rec.OFDOrganizationName,
        .automatNumber = rec.AutomaticNumber,
        .serialNumber = serial,
        .excisable = rec.SaleExcisableGoods,
        .gambling = rec.SignOfGambling,
        .lottery = rec.SignOfLottery,
        .automat = rec.PrinterAutomatic,
        .cashierInn = rec.CashierVATIN,
        .place = rec.PlaceSettle,
        .fnsSite = rec.FNSWebSite,
        .senderEmail = rec.SenderEmail,
    };
    // A refusal while the list is built ends the operation before the registration command goes
    // out, so the answer is the driver's own code and not a register answer.
    if (int r = addRegistration(list, data); r != 0)
        return ownCode(rec, r);

    const std::uint8_t op = reregistration ? OpReregistration : OpRegistration;
    const int r = exch_->SendTlvCommand(op, list, answer, T.commandWriteMs, T.commandReadMs);
    return r != 0 ? answerFailure(rec, r, answer) : successText(rec);
}

// Fills the record step by step and stops at the first read or parse that fails, so false can mean
// a partly filled record. It uses its own FrAnswer and never touches the result pair; the caller
// decides what a failed read means.
bool FrC1Mode::readBackShift(C1ShiftRecord& rec, C1ShiftResultRecord* closing)
{
    FrAnswer answer;
    if (readParamTlv(*exch_, answer, ParamShiftStatus) != 0)
        return false;
    ShiftStatus shift;
    if (!ParseShiftStatus(answer.tlv.data(), answer.tlv.len_value(), shift))
        return false;
    rec.SessionNumber = shift.number;
    rec.DocumentNumber = static_cast<int>(shift.lastDocumentNumber);
    if (closing)
        closing->NumberOfChecks = shift.receiptCount;

    if (readParamTlv(*exch_, answer, ParamFnStatus) != 0)
        return false;
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return false;
    // Bits 1 and 2 are not in the order of the fields: bit 1 is exhaustion of the drive's resource
    // and bit 2 its full memory. A warnings value of 5 therefore sets UrgentReplacementFN and
    // MemoryOverflowFN.
    rec.UrgentReplacementFN = bit(fn.warnings, 0);
    rec.MemoryOverflowFN = bit(fn.warnings, 2);
    rec.ResourcesExhaustionFN = bit(fn.warnings, 1);
    rec.OFDtimeout = bit(fn.warnings, 3);
    if (!closing)
        return true;

    closing->NumberOfDocuments = 0;
    if (readParamTlv(*exch_, answer, ParamUnsentDocuments) != 0)
        return false;
    UnsentDocuments unsent;
    if (!ParseUnsentDocuments(answer.tlv.data(), answer.tlv.len_value(), unsent))
        return false;
    closing->BacklogDocumentsCounter = unsent.count;
    closing->BacklogDocumentFirstNumber = static_cast<int>(unsent.firstNumber);
    closing->BacklogDocumentFirstDateTime = format_date_time(unsent.firstTime);
    return true;
}

int FrC1Mode::shiftOperation(C1ShiftRecord& rec, std::uint8_t operation, C1ShiftResultRecord* closing)
{
    // Settling an unknown outcome needs the FR service layer. Without it the operation is refused
    // before anything is sent, since a lost answer could not be resolved afterwards.
    if (!frService_)
        return ownCode(rec, SvcUnsupported);
    const bool close = operation == OpCloseShift;
    TlvList list;
    // The cashier's name goes out even when it is empty, while the tax number is left out if there
    // is none.
    list.addString(TagCashier, rec.CashierName);
    addIfNotEmpty(list, TagCashierInn, rec.CashierVATIN);
    FrAnswer answer;
    FrDocumentOutcome outcome(*exch_, *frService_);
    const int r = unsettled_.sendShift(outcome, close, operation, list, answer);
    // Runs for success too: the result pair is set from the command's own answer before the extra
    // reads, so a read that fails later cannot turn a shift that did open or close into an error.
    answerFailure(rec, r, answer);
    if (r != 0)
        return r;
    // The shift is open (or closed): what the reads give is extra; the
    // numbers are those of the shift document read back.
    readBackShift(rec, closing);
    // Reached with a result of 0 only, which must mean that the outcome holds the shift document,
    // as it is dereferenced unchecked. The two assignments have to follow readBackShift, which
    // writes the same fields from the shift status. A document without a shift number gives 0.
    const FnDocument& doc = *outcome.settled();
    rec.SessionNumber = static_cast<int>(doc.shift.value_or(0));
    rec.DocumentNumber = static_cast<int>(doc.number);
    return 0;
}

int FrC1Mode::c1_OpenShift(C1ShiftRecord& rec)
{
    otherCommand();
    return shiftOperation(rec, OpOpenShift, nullptr);
}

int FrC1Mode::c1_CloseShift(C1ShiftResultRecord& rec)
{
    otherCommand();
    // The same record is passed twice: as the shift record every operation fills, and as the
    // closing record that also asks for the receipt count and the unsent documents.
    return shiftOperation(rec, OpCloseShift, &rec);
}

// No shift is closed here, yet the record is also passed to readBackShift as the closing one,
// because that is the path that reads the unsent documents this report is about.
int FrC1Mode::c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    otherCommand();
    FrAnswer answer;
    const int r = exch_->SendTlvCommand(OpSettlementReport, TlvList{}, answer, T.commandWriteMs,
                                        T.commandReadMs);
    if (r != 0)
        return answerFailure(rec, r, answer);
    if (readBackShift(rec, &rec))
        return successText(rec);
    return 0;
}

int FrC1Mode::c1_PrintXReport(C1CashierRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    otherCommand();
    FrAnswer answer;
    const int r = exch_->SendTlvCommand(OpXReport, TlvList{}, answer, T.commandWriteMs, T.commandReadMs);
    return r != 0 ? answerFailure(rec, r, answer) : successText(rec);
}

// The sign of Amount picks the direction: -15000 becomes a withdrawal of 15000, while zero and
// above are deposits. All checks come before the list is built, so a refused record sends nothing.
// unsettled_ carries an unknown outcome over to the next call.
int FrC1Mode::c1_CashInOutCome(C1CashRecord& rec)
{
    otherCommand();
    // The absolute value of the most negative amount does not exist.
    if (rec.Amount == INT64_MIN)
        return ownCode(rec, FrSvcBadFieldValue);
    if (!frService_)
        return ownCode(rec, SvcUnsupported);
    const bool withdrawal = rec.Amount < 0;
    const auto amount = static_cast<std::uint64_t>(withdrawal ? -rec.Amount : rec.Amount);
    TlvList list;
    list.addString(TagCashier, rec.CashierName);
    addIfNotEmpty(list, TagCashierInn, rec.CashierVATIN);
    list.addU64(TagCashAmount, amount);
    FrAnswer answer;
    FrCashOutcome outcome(*exch_, *frService_);
    const int r = unsettled_.sendCash(outcome, !withdrawal, amount, list, answer);
    // A result of 0 may come from a command that answered a failure although the counter proved
    // the cash moved. `answer` can then still hold the failure text, so success is written by
    // successText and not taken from it.
    return r != 0 ? answerFailure(rec, r, answer) : successText(rec);
}

// Combines the shift status, the register's clock and the unsent documents. A failed read of the
// shift or the documents fails the call, but a failed clock read only means that an expired shift
// cannot be recognised and is reported as open.
int FrC1Mode::c1_GetCurrentStatus(C1StatusRecord& rec)
{
    otherCommand();
    FrAnswer answer;
    if (int r = readParamTlv(*exch_, answer, ParamShiftStatus); r != 0)
        return answerFailure(rec, r, answer);
    ShiftStatus shift;
    if (!ParseShiftStatus(answer.tlv.data(), answer.tlv.len_value(), shift))
        return ownCode(rec, FrSvcShiftParse);

    // The register's clock; a clock that cannot be read counts as 0.
    ResetCheckResult clockRec;
    std::string clockText;
    std::int64_t clock = 0;
    // The clock call gets a result record of its own, so its failure leaves no trace in the
    // caller's result pair. Negative results of the parse are raised to 0, the mark for an unknown
    // clock.
    if (service_->GetDateTime(clockRec, clockText) == 0)
        clock = std::max<std::int64_t>(parse_date_time(clockText), 0);

    if (shift.state == 1) {
        const std::int64_t opened = shift.openTime;
        // Expired means strictly more than a day: 86400 seconds after opening the shift is still
        // open, at 86401 it has expired. A clock behind the opening time also counts as open, and
        // testing that first keeps the difference from going negative.
        const bool expired = clock != 0 && clock >= opened && clock - opened > kSecondsPerDay;
        rec.SessionState = expired ? kSessionExpired : kSessionOpen;
    } else if (shift.state == 0) {
        rec.SessionState = kSessionClosed;
    }
    rec.SessionNumber = shift.number;
    rec.CheckNumber = shift.receiptCount;

    if (int r = readParamTlv(*exch_, answer, ParamUnsentDocuments); r != 0)
        return answerFailure(rec, r, answer);
    UnsentDocuments unsent;
    if (!ParseUnsentDocuments(answer.tlv.data(), answer.tlv.len_value(), unsent))
        return ownCode(rec, FrSvcOfdExchangeParse);
    rec.BacklogDocumentsCounter = unsent.count;
    rec.BacklogDocumentFirstNumber = static_cast<int>(unsent.firstNumber);
    rec.BacklogDocumentFirstDateTime = format_date_time(unsent.firstTime);
    return successText(rec);
}

int FrC1Mode::c1_OpenCashDrawer(C1CommonRecord& rec)
{
    otherCommand();
    FrAnswer answer;
    const int r = exch_->OpenDrawer(kDrawer, kDrawerOnTime, kDrawerOffTime, kDrawerFlag, answer,
                                    T.commandWriteMs, T.commandReadMs);
    return r != 0 ? answerFailure(rec, r, answer) : successText(rec);
}

int FrC1Mode::c1_GetLineLength(C1LineLengthRecord& rec)
{
    otherCommand();
    FrAnswer answer;
    if (int r = exch_->GetDeviceInfo(answer, T.commandWriteMs, T.commandReadMs); r != 0)
        return answerFailure(rec, r, answer);
    rec.LineLength = (answer.flags & kFlagNarrowLines) ? kNarrowLineLength : kWideLineLength;
    return successText(rec);
}

int FrC1Mode::c1_DeviceTest(C1DeviceTestRecord& rec)
{
    otherCommand();
    FrAnswer answer;
    if (int r = exch_->GetDeviceInfo(answer, T.commandWriteMs, T.commandReadMs); r != 0)
        return answerFailure(rec, r, answer);
    rec.DeviceDescription = answer.firstText + ", " + "№: " + answer.serialNumber + ", " +
                            "версия ПО: " + std::to_string(answer.firmwareVersion) + "." +
                            std::to_string(answer.buildNumber);
    return successText(rec);
}

// Text lines gather in one block and each barcode is a command of its own, so the block is sent
// before every barcode to keep the order on paper. Text, text, barcode, text becomes one block,
// the barcode and a second block, then feed and cut.
int FrC1Mode::c1_PrintTextDocument(C1TextDocumentRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    otherCommand();
    std::string block;
    bool printed = false;
    FrAnswer answer;
    // Sends what the block collected, closed by a form feed.
    auto flush = [&]() -> int {
        block.push_back(kFormFeed);
        const int r = exch_->SendDataBlock(block, answer, kBlockPrintText, T.commandWriteMs,
                                           T.commandReadMs);
        // Emptied after each send, so the next block starts clean and the checks for an empty
        // block tell whether text is still waiting.
        block.clear();
        return r;
    };
    for (const C1DocumentLine& line : rec.lines) {
        // Kind 0 is text; any other kind is handled as a barcode.
        if (line.kind == 0) {
            block += utf8ToRegisterText(line.Text);
            block.push_back('\n');
            continue;
        }
        if (!block.empty()) {
            if (int r = flush(); r != 0)
                return answerFailure(rec, r, answer);
        }
        const BarcodeKind* kind = nullptr;
        for (const BarcodeKind& k : kBarcodeKinds)
            if (line.BarcodeType == k.name)
                kind = &k;
        if (!kind)
            return ownCode(rec, FrSvcBadBarcodeType);
        if (int r = exch_->PrintBarcode(kind->kind, line.Barcode, answer, T.commandWriteMs,
                                        T.commandReadMs);
            r != 0)
            return answerFailure(rec, r, answer);
        // The flush before a barcode need not set this: either the barcode prints and sets it
        // here, or the method has already returned.
        printed = true;
    }
    if (!block.empty()) {
        if (int r = flush(); r != 0)
            return answerFailure(rec, r, answer);
        printed = true;
    }
    // A document without lines succeeds without feeding or cutting any paper.
    if (!printed)
        return successText(rec);
    const int r = exch_->FeedAndCut(kFeedLines, kCutFlag, answer, T.commandWriteMs, T.commandReadMs);
    // Used for both results: the pair is filled from the answer to the feed and cut, whether `r`
    // is 0 or an error.
    return answerFailure(rec, r, answer);
}

} // namespace lumo::trexch
