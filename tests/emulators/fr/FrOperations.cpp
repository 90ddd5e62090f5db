// The TLV operations of command 0x53: documents the fiscal drive makes (shift
// open and close, receipts, corrections, registration, reports, closing the
// drive), the non-fiscal ones (X report, cash in and out, EGAIS slips,
// cancelling a receipt) and op 87, reading a document back.
#include <array>

#include "tests/emulators/fr/FrModel.h"

namespace tv::fremu {

namespace {

// Fiscal attributes the emulator reads from the host's lists.
enum Tag : uint16_t {
    kTagRegistrationFlags = 900,
    kTagCashAmount = 915,
    kTagRecipientAddress = 1008,
    kTagSettlementAddress = 1009,
    kTagDateTime = 1012,
    kTagSerialNumber = 1013,
    kTagOfdInn = 1017,
    kTagUserInn = 1018,
    kTagTotal = 1020,
    kTagAutomatNumber = 1036,
    kTagRegNumber = 1037,
    kTagShiftNumber = 1038,
    kTagDocumentNumber = 1040,
    kTagFnSerial = 1041,
    kTagReceiptNumber = 1042,
    kTagOfdName = 1046,
    kTagUserName = 1048,
    kTagCalculationSign = 1054,
    kTagAgents = 1057,
    kTagFnsSite = 1060,
    kTagTaxSystems = 1062,
    kTagFiscalSign = 1077,
    kTagEcash = 1081,
    kTagReason = 1101,
    kTagSenderEmail = 1117,
    kTagLottery = 1126,
    kTagSettlementPlace = 1187,
    kTagGambling = 1193,
    kTagExcise = 1207,
    kTagPrepayment = 1215,
    kTagCredit = 1216,
    kTagConsideration = 1217,
    kTagAutomat = 1221,
    kTagCash = 1031,
};

// Registration texts the register keeps as device parameters.
struct TextParamRow {
    uint16_t tag;
    // Key under which applyRegistration stores the text in s.texts.
    uint16_t param;
};
constexpr std::array<TextParamRow, 8> kRegistrationTexts = {{
    {kTagUserName, 207},
    {kTagSettlementAddress, 208},
    {kTagSettlementPlace, 216},
    {kTagOfdInn, 209},
    {kTagOfdName, 210},
    {kTagAutomatNumber, 212},
    {kTagFnsSite, 65},
    {kTagSenderEmail, 75},
}};

// Further-flags bits of parameter 201 and the tags that set them.
struct FlagRow {
    uint16_t tag;
    // Mask to OR in, not a bit position, so each row needs its own power of two.
    uint8_t bit;
};
constexpr std::array<FlagRow, 4> kFurtherFlags = {{
    {kTagExcise, 0x01}, {kTagGambling, 0x02}, {kTagLottery, 0x04}, {kTagAutomat, 0x08}}};

// A tag may occur several times, as with a split payment, so the values are added up. A list
// without the tag gives 0.
uint64_t sumOf(const TlvTree& list, uint16_t tag) {
    uint64_t sum = 0;
    for (const TlvNode* n : findAllTags(list, tag)) sum += n->number();
    return sum;
}

// Sum of the payment forms of a receipt, in kopecks.
uint64_t paymentTotal(const TlvTree& list) {
    // encodeDocument falls back on this when the host sent no total: 300 in cash and 200 in 1081
    // give 500.
    uint64_t total = 0;
    for (uint16_t tag : {kTagCash, kTagEcash, kTagPrepayment, kTagCredit, kTagConsideration}) total += sumOf(list, tag);
    return total;
}

constexpr uint32_t kShiftSeconds = 24 * 60 * 60;

// Shared guard of the operations that need a registered, still open drive. A default Outcome
// carries kOk, which is 0, so callers test refused.code and pass any nonzero result straight back.
Outcome requireFiscal(const RegisterState& s) {
    if (s.phase == FnPhase::Ready) return {kNotRegistered, {}};
    if (s.phase != FnPhase::Fiscal) return {kFiscalClosed, {}};
    return {};
}

// A new document in the fiscal drive: the next number, the clock's time and
// the next fiscal sign; it also waits for the OFD until confirmed.
FiscalDocument& makeDocument(RegisterState& s, DocType type, uint16_t op, const TlvTree& list) {
    // Callers finish their checks first, because from here on the number, the sign and the unsent
    // count are used up. The shift number is copied from the state, so openShift has to raise it
    // before calling.
    FiscalDocument doc;
    doc.number = ++s.lastDocumentNumber;
    doc.type = type;
    doc.time = s.clock;
    doc.fiscalSign = s.nextFiscalSign++;
    doc.shiftNumber = s.shift.number;
    doc.operation = op;
    // The host's list is kept whole; encodeDocument later searches it and replays it for op 87.
    doc.content = list;
    s.lastDocumentTime = s.clock;
    // Only a document that starts an empty queue sets the first-unsent fields. With 7 as the last
    // number and nothing unsent, document 8 becomes the first and the count is 1; document 9 then
    // raises the count to 2 and the first stays 8.
    if (s.unsentCount == 0) {
        s.unsentFirstNumber = doc.number;
        s.unsentFirstTime = doc.time;
    }
    ++s.unsentCount;
    // std::move is only a cast, so doc.number is still valid as the key. The reference is to the
    // stored entry, which lets receipt() fill in its number afterwards.
    return s.documents[doc.number] = std::move(doc);
}

// A receipt arrives complete in one operation and none stays open between commands, so there is
// nothing to undo and the answer is success in any phase.
Outcome cancelReceipt(ModelContext&, uint16_t, const TlvTree&) { return {}; }

// Used by first registration and re-registration alike. A tag missing from the list leaves the
// earlier value in place, except for the further flags.
void applyRegistration(RegisterState& s, const TlvTree& list) {
    Registration& r = s.registration;
    if (auto n = findTag(list, kTagUserInn)) r.inn = n->text();
    if (auto n = findTag(list, kTagRegNumber)) r.regNumber = n->text();
    if (auto n = findTag(list, kTagTaxSystems)) r.taxSystems = static_cast<uint8_t>(n->number());
    if (auto n = findTag(list, kTagRegistrationFlags)) r.workMode = static_cast<uint8_t>(n->number());
    if (auto n = findTag(list, kTagAgents)) r.agents = static_cast<uint8_t>(n->number());
    // The flags are rebuilt from zero, so a tag that is absent or 0 clears its bit on
    // re-registration. Excise and lottery both set to 1 give 0x01 | 0x04 = 0x05.
    uint8_t flags = 0;
    for (const auto& row : kFurtherFlags)
        if (auto n = findTag(list, row.tag); n && n->number() != 0) flags |= row.bit;
    r.extraFlags = flags;
    for (const auto& row : kRegistrationTexts)
        if (auto n = findTag(list, row.tag)) s.texts[row.param] = n->text();
}

// The register checks the identifying data of a registration: the user's tax
// number, the registration number and its own serial number.
bool registrationDataValid(const ModelContext& ctx, const TlvTree& list) {
    const TlvNode* inn = findTag(list, kTagUserInn);
    const TlvNode* reg = findTag(list, kTagRegNumber);
    const TlvNode* serial = findTag(list, kTagSerialNumber);
    // The first two only have to be present and non-empty; the serial number must equal the one
    // the identity command reports.
    return inn && !inn->value.empty() && reg && !reg->value.empty() && serial &&
           serial->text() == ctx.identity.serialNumber;
}

Outcome registration(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    // Success moves the phase on to Fiscal, so a second registration ends here and must come as
    // operation 18 instead.
    if (s.phase != FnPhase::Ready) return {kBadState, {}};
    if (s.shift.open) return {kShiftOpen, {}};
    if (!registrationDataValid(ctx, list)) return {kRegistrationData, {}};
    // Applied only after all the checks, so a refused registration leaves the state untouched.
    applyRegistration(s, list);
    s.phase = FnPhase::Fiscal;
    const FiscalDocument& doc = makeDocument(s, DocType::Registration, op, list);
    // Time and number are copied from the new document so that the registration data points at the
    // document that produced it.
    s.registration.time = doc.time;
    s.registration.documentNumber = doc.number;
    return {};
}

Outcome reregistration(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    if (s.shift.open) return {kShiftOpen, {}};
    const TlvNode* reason = findTag(list, kTagReason);
    // The reason code is mandatory and limited to 1 through 4; a missing one gets the same answer
    // as one out of range.
    if (!reason || reason->number() < 1 || reason->number() > 4) return {kOutOfRange, {}};
    if (!registrationDataValid(ctx, list)) return {kRegistrationData, {}};
    applyRegistration(s, list);
    const FiscalDocument& doc = makeDocument(s, DocType::Reregistration, op, list);
    s.registration.time = doc.time;
    s.registration.documentNumber = doc.number;
    return {};
}

Outcome openShift(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    if (s.shift.open) return {kShiftOpen, {}};
    s.shift.open = true;
    // Number and receipt counter change before the document is made, so that the opening document
    // already carries the new shift's number.
    ++s.shift.number;
    s.shift.receipts = 0;
    s.shift.openTime = s.clock;
    makeDocument(s, DocType::ShiftOpen, op, list);
    return {};
}

Outcome closeShift(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    if (!s.shift.open) return {kShiftClosed, {}};
    makeDocument(s, DocType::ShiftClose, op, list);
    s.shift.open = false;
    return {};
}

// Receipts and corrections: the calculation sign 1054 tells whether cash comes
// in (1 sale, 4 return of expense) or goes out (2 return, 3 expense).
Outcome receipt(ModelContext& ctx, uint16_t op, const TlvTree& list, DocType type) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    if (!s.shift.open) return {kShiftClosed, {}};
    // The clock can be set back through parameter 11, so the first comparison keeps the
    // subtraction from going below zero. Exactly 86400 seconds still passes; 86401 is refused.
    if (s.shiftLimit24h && s.clock > s.shift.openTime && s.clock - s.shift.openTime > kShiftSeconds)
        return {kFnShiftOver24h, {}};
    const TlvNode* sign = findTag(list, kTagCalculationSign);
    // A correction may omit the sign and then counts as 1, cash coming in; an ordinary receipt may
    // not.
    if (type == DocType::Receipt && !sign) return {kBadFormat, {}};
    const uint64_t cash = sumOf(list, kTagCash);
    const uint64_t calc = sign ? sign->number() : 1;
    if (calc == 2 || calc == 3) {
        // Tested before anything is changed. With 500 in the drawer a return of 500 leaves 0,
        // while 501 is refused and no document or receipt number is used. Only tag 1031 moves the
        // drawer sum; the other payment forms do not.
        if (cash > s.cash) return {kNotEnoughCash, {}};
        s.cash -= cash;
    } else {
        s.cash += cash;
    }
    ++s.shift.receipts;
    FiscalDocument& doc = makeDocument(s, type, op, list);
    // The counter restarts with each shift, so this is the receipt's number within the shift,
    // unlike the running document number.
    doc.receiptNumber = s.shift.receipts;
    return {};
}

Outcome saleReceipt(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    return receipt(ctx, op, list, DocType::Receipt);
}

Outcome correctionReceipt(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    return receipt(ctx, op, list, DocType::Correction);
}

Outcome closeFiscalDrive(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    if (s.shift.open) return {kShiftOpen, {}};
    makeDocument(s, DocType::FnClose, op, list);
    // Leaving the Fiscal phase makes requireFiscal answer kFiscalClosed from now on; reading
    // documents does not go through that guard and still works.
    s.phase = FnPhase::PostFiscal;
    return {};
}

Outcome settlementReport(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    // Made with the shift open or closed, since only the phase is checked.
    makeDocument(s, DocType::SettlementReport, op, list);
    return {};
}

// Accepted in any phase with no effect on documents, cash or counters.
Outcome nonFiscal(ModelContext&, uint16_t, const TlvTree&) { return {}; }

Outcome cashInOut(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    RegisterState& s = ctx.state;
    if (auto refused = requireFiscal(s); refused.code) return refused;
    if (!s.shift.open) return {kShiftClosed, {}};
    const TlvNode* amount = findTag(list, kTagCashAmount);
    if (!amount || amount->value.empty()) return {kBadFormat, {}};
    const uint64_t v = amount->number();
    // The table sends 93 and 94 here: 93 puts cash in, 94 takes it out. Neither makes a fiscal
    // document.
    if (op == 93) {
        s.cash += v;
    } else {
        if (v > s.cash) return {kNotEnoughCash, {}};
        s.cash -= v;
    }
    return {};
}

Outcome readDocument(ModelContext& ctx, uint16_t, const TlvTree& list) {
    const TlvNode* number = findTag(list, kTagDocumentNumber);
    if (!number) return {kBadFormat, {}};
    // getU32 reads four bytes, so the length has to be checked first.
    if (number->value.size() != 4) return {kBadField, {}};
    const auto it = ctx.state.documents.find(getU32(number->value.data()));
    if (it == ctx.state.documents.end()) return {kFnNoData, {}};
    Bytes answer = encodeDocument(ctx.state, it->second);
    // The trailer follows the finished TLV and is not counted in its length.
    answer.insert(answer.end(), ctx.state.documentTrailer.begin(), ctx.state.documentTrailer.end());
    return {kOk, std::move(answer)};
}

using OperationHandler = Outcome (*)(ModelContext&, uint16_t, const TlvTree&);

struct OperationRow {
    uint16_t op;
    // Receives the operation number as well, because several rows share a handler.
    OperationHandler handler;
};

// Searched from the front, so the order of rows is free. The array size must match the rows: a
// larger one would add zeroed rows with a null handler.
constexpr std::array<OperationRow, 21> kOperations = {{
    {0, cancelReceipt},
    {1, registration},
    {2, openShift},
    {4, saleReceipt},
    {8, closeShift},
    {16, closeFiscalDrive},
    {18, reregistration},
    {20, correctionReceipt},
    {23, settlementReport},
    {80, nonFiscal},
    {81, nonFiscal},
    {84, saleReceipt},
    {85, saleReceipt},
    {87, readDocument},
    {89, saleReceipt},
    {92, nonFiscal},
    {93, cashInOut},
    {94, cashInOut},
    {95, correctionReceipt},
    {97, correctionReceipt},
    {98, correctionReceipt},
}};

// The largest document value op 87 answers with: the answer frame stays
// well inside the host's 19500-byte read.
constexpr size_t kMaxDocumentValue = 19000;

}  // namespace

Outcome runOperation(ModelContext& ctx, uint16_t op, const TlvTree& list) {
    for (const auto& row : kOperations)
        if (row.op == op) return row.handler(ctx, op, list);
    // Operations without a row, such as 3, end here.
    return {kOutOfRange, {}};
}

// Document layout: tag = document type; items 1012 time, 1040 number, 1041
// drive serial, 1018 user INN, 1037 registration number, 1077 fiscal sign
// (or at the very end), 1038 shift, and for receipts and corrections 1042
// receipt number, 1054 operation type and 1020 total; then what the host
// sent for it.
Bytes encodeDocument(const RegisterState& s, const FiscalDocument& doc) {
    Bytes value;
    appendTlv(value, kTagDateTime, u32Value(doc.time));
    appendTlv(value, kTagDocumentNumber, u32Value(doc.number));
    appendTlv(value, kTagFnSerial, textValue(s.fnSerial));
    appendTlv(value, kTagUserInn, textValue(s.registration.inn));
    appendTlv(value, kTagRegNumber, textValue(s.registration.regNumber));
    // The sign is written exactly once, either here or after the host's items.
    if (!s.fiscalSignLast) appendTlv(value, kTagFiscalSign, u32Value(doc.fiscalSign));
    appendTlv(value, kTagShiftNumber, u32Value(doc.shiftNumber));
    const bool receiptLike = doc.type == DocType::Receipt || doc.type == DocType::Correction;
    if (receiptLike) {
        appendTlv(value, kTagReceiptNumber, u32Value(doc.receiptNumber));
        // The operation type and the total belong to the document's own
        // items, ahead of anything a long receipt carries.
        if (const TlvNode* sign = findTag(doc.content, kTagCalculationSign))
            appendTlv(value, kTagCalculationSign, sign->value);
        // A total sent by the host wins over the computed one.
        const TlvNode* sent = findTag(doc.content, kTagTotal);
        appendTlv(value, kTagTotal, vlnValue(sent ? sent->number() : paymentTotal(doc.content)));
    }
    // Room for the closing sign: a 4-byte item header and a 4-byte value.
    const size_t reserve = s.fiscalSignLast ? 8 : 0;
    for (const TlvNode& n : doc.content) {
        // These two were written above and would otherwise appear twice.
        if (receiptLike && (n.tag == kTagCalculationSign || n.tag == kTagTotal)) continue;
        // Stops at the first item that does not fit, so later, smaller ones are dropped too and
        // the order has no gaps. With 18900 bytes used and 8 reserved, an 88-byte value just fits
        // (18900 + 4 + 88 + 8 = 19000); 89 bytes end the loop.
        if (value.size() + 4 + n.value.size() + reserve > kMaxDocumentValue) break;
        appendTlv(value, n.tag, n.value);
    }
    if (s.fiscalSignLast) appendTlv(value, kTagFiscalSign, u32Value(doc.fiscalSign));
    return encodeTlv(static_cast<uint16_t>(doc.type), value);
}

}  // namespace tv::fremu
