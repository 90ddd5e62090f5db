// FrNiboMode: construction, result pairs, and the operations that make or
// read fiscal documents besides receipts (shifts, cash, reports, closing the
// fiscal drive, EGAIS slips, registration) and those answered without the
// register.
#include "devices/fr/FrNiboMode.h"

#include <optional>
#include <string>
#include <utility>

#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrCashOutcome.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrDocumentOutcome.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/fr/Tlv.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

// The same limits as in the registration query, where bitList turns these bytes back into lists;
// both directions must agree or a registered value would not read back.
constexpr int kMaxTaxSystem = 5;
constexpr int kMaxAgent = 6;

// Bit n for each n of the list within 0..maxBit; other values are ignored.
std::uint8_t bitsOf(const std::vector<int>& list, int maxBit)
{
    // The list {0, 2, 5} becomes 1 + 4 + 32 = 0x25. Bits are joined by OR, so duplicates and order
    // do not matter, and an empty list gives 0.
    std::uint8_t bits = 0;
    for (int n : list)
        if (n >= 0 && n <= maxBit)
            bits |= static_cast<std::uint8_t>(1u << n);
    return bits;
}

} // namespace

// The cast must use the member service_, because the parameter has already been moved from. That
// relies on service_ being declared before frService_ in the class, as members are initialised in
// declaration order. For another kind of service layer frService_ is null, and shift and cash
// operations answer SvcUnsupported.
FrNiboMode::FrNiboMode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service)
    : exch_(std::move(exch)),
      service_(std::move(service)),
      frService_(std::dynamic_pointer_cast<FrServiceLayer>(service_))
{
}

// --- result pairs -----------------------------------------------------------

int FrNiboMode::codeResult(NiboResult& rec, int code)
{
    // Needs a non-null service_ even for code 0, since the success text is looked up too. The code
    // is handed back so that callers can fill the record and return in one statement.
    rec.result = code;
    rec.description = service_->GetErrorText(code);
    return code;
}

// On success the text of the answer is dropped in favour of the standard text for 0; on failure
// the answer's own text is kept.
int FrNiboMode::answerResult(NiboResult& rec, int code, const FrAnswer& answer)
{
    if (code == 0)
        return codeResult(rec, 0);
    rec.result = code;
    rec.description = answer.description;
    return code;
}

int FrNiboMode::storeAnswer(NiboResult& rec, int code, const FrAnswer& answer)
{
    rec.result = code;
    rec.description = answer.description;
    return code;
}

int FrNiboMode::sendOperation(NiboResult& rec, std::uint8_t operation, const TlvList& list)
{
    FrAnswer answer;
    const int r = exch_->SendTlvCommand(operation, list, answer, T.commandWriteMs, T.commandReadMs);
    return answerResult(rec, r, answer);
}

// Leaves the record alone, for operations that must still read something back after a success
// before they fill the result pair.
int FrNiboMode::sendOnly(std::uint8_t operation, const TlvList& list, FrAnswer& answer)
{
    return exch_->SendTlvCommand(operation, list, answer, T.commandWriteMs, T.commandReadMs);
}

int FrNiboMode::readParam(std::uint16_t number, FrAnswer& answer)
{
    return readParamTlv(*exch_, answer, number);
}

// --- operations answered without the register -------------------------------

int FrNiboMode::RepeatPrint(NiboResult&)
{
    // The record is not touched, so its result pair keeps whatever the caller put there.
    return 0;
}

// From here to TSPIOTGetDKMsg nothing is sent: the methods fill the result pair with success and
// leave the other fields as they came. A 0 from them is therefore no statement about a printed
// copy or a marking code.
int FrNiboMode::PrintFDCopy(NiboFdCopyRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::CheckMarkingCode(NiboMarkingCodeRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::AbortMarkingCodeChecking(NiboResult& rec) { return codeResult(rec, 0); }
int FrNiboMode::AcceptMarkingCode(NiboMarkingCodeResultRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::RejectMarkingCode(NiboResult& rec) { return codeResult(rec, 0); }
int FrNiboMode::ClearMarkingCodeValidationTable(NiboResult& rec) { return codeResult(rec, 0); }
int FrNiboMode::TSPIOTSetChallenge(NiboChallengeRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::TSPIOTCheckChallenge(NiboChallengeRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::TSPIOTSetDKMsg(NiboDkMsgRecord& rec) { return codeResult(rec, 0); }
int FrNiboMode::TSPIOTGetDKMsg(NiboDkMsgRecord& rec) { return codeResult(rec, 0); }

// --- shifts -----------------------------------------------------------------

int FrNiboMode::OpenShift(NiboShiftRecord& rec, bool close)
{
    // Checked before anything is sent, because the outcome object below needs the FR service
    // layer.
    if (!frService_)
        return codeResult(rec, SvcUnsupported);
    TlvList list;
    // The cashier name is added even when empty, while the INN is left out when empty.
    list.addString(TagCashier, rec.cashierName);
    addIfNotEmpty(list, TagCashierInn, rec.cashierINN);
    const std::uint8_t operation = close ? OpCloseShift : OpOpenShift;
    FrAnswer answer;
    // The outcome object lives for this call only, while unsettled_ is a member and carries an
    // unknown outcome over to the next call. Sending the command directly would bypass that and
    // could repeat an operation already done.
    FrDocumentOutcome outcome(*exch_, *frService_);
    const int r = unsettled_.sendShift(outcome, close, operation, list, answer);
    storeAnswer(rec, r, answer);
    // On failure the shift and document fields keep the caller's values, and the answer's text
    // stored just above explains the code.
    if (r != 0)
        return r;
    // A success always comes with the shift document read back.
    const FnDocument& doc = *outcome.settled();
    // Shift number and fiscal sign are optional in the document: a missing shift becomes 0 and a
    // missing sign an empty text.
    rec.shiftNum = doc.shift.value_or(0);
    rec.fiscalDocNum = doc.number;
    rec.fiscalSign = doc.fiscalSign ? std::to_string(*doc.fiscalSign) : std::string();
    return codeResult(rec, 0);
}

// Shares the whole path of OpenShift; the flag selects the operation code and tells the settlement
// which kind of shift operation to look for.
int FrNiboMode::CloseShift(NiboShiftRecord& rec)
{
    return OpenShift(rec, true);
}

// --- cash -------------------------------------------------------------------

int FrNiboMode::BringMoney(NiboCashRecord& rec, bool deposit)
{
    // Must precede the conversion to unsigned below, where -1 would turn into
    // 18446744073709551615. Zero passes.
    if (rec.cash < 0)
        return codeResult(rec, FrSvcBadFieldValue);
    if (!frService_)
        return codeResult(rec, SvcUnsupported);
    TlvList list;
    list.addString(TagCashier, rec.cashierName);
    const auto amount = static_cast<std::uint64_t>(rec.cash);
    list.addU64(TagCashAmount, amount);
    FrAnswer answer;
    FrCashOutcome outcome(*exch_, *frService_);
    // The amount has no sign; the direction is carried by the deposit flag alone. The amount is
    // passed beside the list so that the settlement has it without reading the list.
    const int r = unsettled_.sendCash(outcome, deposit, amount, list, answer);
    return answerResult(rec, r, answer);
}

int FrNiboMode::WithdrawMoney(NiboCashRecord& rec)
{
    return BringMoney(rec, false);
}

// --- reports and the fiscal drive -------------------------------------------

int FrNiboMode::PrintReport(NiboReportRecord& rec, std::uint16_t format)
{
    // Has to be a named object: a temporary would be destroyed at the end of this statement, while
    // this one lasts until the method returns and so spans its exchanges with the register.
    const FrAnswerBound bound(*exch_);
    constexpr int kXReport = 1;
    // Other report codes are answered with success and nothing is sent.
    if (rec.reportCode != kXReport)
        return codeResult(rec, 0);
    service_->SetPaperPrint(true);
    FrAnswer answer;
    // The report command below goes out with an empty list, so the format has to be set
    // beforehand. If that fails, the report is not sent, and the caller gets FrSvcXReportType in
    // place of the register's own code and text.
    if (exch_->WriteParam(ParamReportFormat, format, answer, T.commandWriteMs, T.commandReadMs) != 0)
        return codeResult(rec, FrSvcXReportType);
    return sendOperation(rec, OpXReport, TlvList{});
}

int FrNiboMode::CloseFN(NiboFnReportRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    TlvList list;
    addIfNotEmpty(list, TagCashier, rec.cashierName);
    addIfNotEmpty(list, TagCashierInn, rec.cashierINN);
    FrAnswer answer;
    const int r = sendOnly(OpCloseFn, list, answer);
    if (r != 0)
        return storeAnswer(rec, r, answer);
    int lastDocument = 0;
    std::string lastTime;
    // The drive is already closed at this point, so a failed read still returns 0; only the
    // document number and sign stay unfilled.
    if (service_->GetFnInfo(lastDocument, rec.fnNum, lastTime) != 0)
        return 0;
    return readBackSign(rec, lastDocument);
}

int FrNiboMode::ReportStatusOfSettlements(NiboFnReportRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    FrAnswer answer;
    const int r = sendOnly(OpSettlementReport, TlvList{}, answer);
    if (r != 0)
        return storeAnswer(rec, r, answer);
    int lastDocument = 0;
    // As in CloseFN, the report already exists, so failing to find its number does not change the
    // return value.
    if (service_->GetFnInfo(lastDocument, rec.dateTime) != 0)
        return 0;
    return readBackSign(rec, lastDocument);
}

int FrNiboMode::readBackSign(NiboFnReportRecord& rec, int lastDocument)
{
    // Set before the sign is requested, so the document number reaches the caller even when
    // reading the sign fails.
    rec.fiscalDocNum = static_cast<std::uint32_t>(lastDocument);
    if (service_->GetFnDocument(rec.fiscalDocNum, rec.fiscalSign) != 0)
        return 0;
    codeResult(rec, 0);
    return 0;
}

// --- EGAIS slips ------------------------------------------------------------

int FrNiboMode::PrintEgaisSlip(NiboEgaisSlipRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    TlvList list;
    addIfNotEmpty(list, TagEgaisSign, rec.sign);
    addIfNotEmpty(list, TagEgaisUrl, rec.url);
    return sendOperation(rec, OpEgaisSlip, list);
}

int FrNiboMode::PrintEgaisSlipEx(NiboEgaisSlipRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    const std::int64_t seconds = parse_date_time(rec.dateTime);
    // The tag holds 32 bits, so the seconds must lie within 0 to 4294967295; one more would be cut
    // to 0 by the cast below. Negative values also cover a text that could not be parsed.
    if (seconds < 0 || seconds > UINT32_MAX)
        return codeResult(rec, SvcDateTimeParse);
    TlvList list;
    list.addU32(TagShiftNumber, rec.shiftNum);
    list.addU32(TagReceiptNumber, rec.checkNum);
    list.addU32(TagDateTime, static_cast<std::uint32_t>(seconds));
    addIfNotEmpty(list, TagEgaisSign, rec.sign);
    addIfNotEmpty(list, TagEgaisUrl, rec.url);
    return sendOperation(rec, OpEgaisSlipEx, list);
}

// --- registration -----------------------------------------------------------

int FrNiboMode::RegisterKKT(NiboRegistrationRecord& rec)
{
    const FrAnswerBound bound(*exch_);
    // The serial number in the registration data comes from the register itself, not from the
    // request, so the identity has to be read before the data is put together.
    FrAnswer identity;
    int r = exch_->GetDeviceInfo(identity, T.commandWriteMs, T.commandReadMs);
    if (r != 0)
        return storeAnswer(rec, r, identity);

    // Designated initialisers must follow the declaration order of RegistrationData, so fields
    // cannot be reordered freely here. The work-mode flags are listed in the bit order of
    // kWorkModes in the registration query, from encryptData to forInternet. A reason of 0 means a
    // first registration; any other value means a re-registration.
    const RegistrationData data{
        .reregistration = rec.reason != 0,
        .reason = rec.reason,
        .ownerName = rec.ownerName,
        .address = rec.address,
        .ownerInn = rec.ownerInn,
        .regNumber = rec.regNum,
        .taxSystems = bitsOf(rec.taxSystem, kMaxTaxSystem),
        .workModes = bitsOfFlags({rec.encryptData, rec.offline, rec.autoMode, rec.forService,
                                  rec.ASBSO, rec.forInternet}),
        .ofdInn = rec.ofdInn,
        .cashier = rec.cashierName,
        .agents = bitsOf(rec.agent, kMaxAgent),
        .ofdName = rec.ofdName,
        .automatNumber = rec.automatNum,
        .serialNumber = identity.serialNumber,
        .excisable = rec.forExcisableGoods,
        .gambling = rec.forGambling,
        .lottery = rec.forLottery,
        .automat = rec.automat,
        .cashierInn = rec.cashierINN,
        .place = rec.location,
        .fnsSite = rec.siteFNS,
        .senderEmail = rec.senderEmail,
    };
    TlvList list;
    // A refusal while the list is built ends the method before the registration command, so the
    // register is unchanged.
    if (r = addRegistration(list, data); r != 0)
        return codeResult(rec, r);

    FrAnswer answer;
    // Uses the same test of the reason as the data above; the two must agree, or the list would
    // not match the operation.
    r = sendOnly(rec.reason != 0 ? OpReregistration : OpRegistration, list, answer);
    if (r != 0)
        return storeAnswer(rec, r, answer);

    // Registered: the read-back below never turns that into a failure.
    FrAnswer param;
    RegistrationInfo info;
    // The parse runs only if the read succeeded, thanks to the short-circuit.
    if (readParam(ParamRegistration, param) != 0 ||
        !ParseRegistrationInfo(param.tlv.data(), param.tlv.len_value(), info))
        return 0;
    // Time and document number are taken from the register's stored registration and set before
    // the sign is read, so they survive a failed GetFnDocument.
    rec.dateTime = format_date_time(info.registrationTime);
    rec.fiscalDocNum = info.registrationDocumentNumber;
    if (service_->GetFnDocument(rec.fiscalDocNum, rec.fiscalSign) != 0)
        return 0;
    codeResult(rec, 0);
    return 0;
}

// The operation code depends on rec.reason, not on which of the two methods was called.
int FrNiboMode::ReregisterKKT(NiboRegistrationRecord& rec)
{
    return RegisterKKT(rec);
}

} // namespace lumo::trexch
