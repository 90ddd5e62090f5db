// FrC1Mode: the result pairs, the receipt and the correction receipt.
#include "devices/fr/FrC1Mode.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/Base64.h"
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrDocumentOutcome.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrServiceLayer.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

// Stands for "no agent" in the record; other negative values are refused.
constexpr int kAgentAbsent = -1;
// The variant is used as a bit number, so 0 to 5 become the bytes 1 to 32.
constexpr int kMaxTaxVariant = 5;
constexpr int kMinPaymentType = 1;
constexpr int kMaxPaymentType = 4;
// Calculation objects whose names go out in double quotes.
constexpr int kQuotedObjectA = 15;
constexpr int kQuotedObjectB = 16;
// A marking code shorter than this is no base64 code.
constexpr std::size_t kMinMarkingCode = 3;
constexpr char kGroupSeparator = '\x1D';

// Tax texts of a position and the register's rate byte for each.
struct TaxRate {
    std::string_view text;
    std::uint8_t rate;
};
// The text must match exactly. Some texts share a byte ("18" and "20" both give 0), so the byte
// alone does not tell which text was sent.
constexpr std::array<TaxRate, 8> kTaxRates{{
    {"none", 3}, {"10", 1}, {"18", 0}, {"20", 0},
    {"0", 2}, {"10/110", 5}, {"18/118", 4}, {"20/120", 4},
}};

// Adds only the quote that is missing: "Tea with just its opening quote gets a closing one, and a
// name quoted at both ends is unchanged.
std::string quotedName(const std::string& name)
{
    // An empty name has nothing to quote and goes out empty.
    if (name.empty())
        return name;
    std::string out = name;
    if (out.front() != '"')
        out.insert(out.begin(), '"');
    if (out.back() != '"')
        out.push_back('"');
    return out;
}

// Builds the list of one position.
class PositionBuilder {
public:
    // Keeps references only, so the record and the list must outlive the builder.
    PositionBuilder(const C1FiscalString& pos, TlvList& out) : pos_(pos), out_(out) {}

    // 0 or the refusal's code; agentPositions is set when the position
    // carries agent data.
    int build(bool& agentPositions)
    {
        std::string name = pos_.Name;
        if (pos_.SignCalculationObject == kQuotedObjectA || pos_.SignCalculationObject == kQuotedObjectB)
            name = quotedName(name);
        out_.addString(TagProductName, registerName(name));
        // Tested before the casts below, which would turn -1 into a huge unsigned amount. A
        // refusal may leave items already in the list; the caller then drops the list.
        if (pos_.PriceWithDiscount < 0 || pos_.Quantity < 0)
            return FrSvcBadFieldValue;
        out_.addU64(TagPrice, static_cast<std::uint64_t>(pos_.PriceWithDiscount));
        out_.addU64(TagQuantity, static_cast<std::uint64_t>(pos_.Quantity), 3, true);
        if (int r = addTaxRate(); r != 0)
            return r;
        out_.addU32(TagProductType, static_cast<std::uint32_t>(pos_.SignCalculationObject));
        out_.addU32(TagPaymentForm, static_cast<std::uint32_t>(pos_.SignMethodCalculation));
        if (pos_.SignSubjectCalculationAgent != kAgentAbsent) {
            if (pos_.SignSubjectCalculationAgent < 0)
                return FrSvcBadAgentType;
            // Only ever set, never cleared, so one position with an agent marks the whole receipt.
            agentPositions = true;
            addPositionAgent(out_, pos_.SignSubjectCalculationAgent,
                             {.payingPhone = pos_.PayingAgentPhone,
                              .payingOperation = pos_.PayingAgentOperation,
                              .transferPhone = pos_.MoneyTransferOperatorPhone,
                              .transferName = pos_.MoneyTransferOperatorName,
                              .transferAddress = pos_.MoneyTransferOperatorAddress,
                              .transferInn = pos_.MoneyTransferOperatorVATIN,
                              .operatorPhone = pos_.ReceivePaymentsOperatorPhone,
                              .supplierPhone = pos_.PurveyorPhone,
                              .supplierName = pos_.PurveyorName,
                              .supplierInn = pos_.PurveyorVATIN});
        }
        if (int r = addMarking(); r != 0)
            return r;
        addIfNotEmpty(out_, TagCountryOfOrigin, pos_.CountryOfOrigin);
        addIfNotEmpty(out_, TagCustomsDeclaration, pos_.CustomsDeclaration);
        addIfNotEmpty(out_, TagItemAdditionalAttribute, pos_.AdditionalAttribute);
        if (!addMoneyIfNotZero(out_, TagExciseAmount, pos_.ExciseAmount))
            return FrSvcBadFieldValue;
        return 0;
    }

private:
    int addTaxRate()
    {
        for (const TaxRate& t : kTaxRates) {
            if (pos_.Tax == t.text) {
                out_.addByte(TagTaxRate, t.rate);
                return 0;
            }
        }
        return FrSvcBadTaxRate;
    }

    // Takes the code from one of two sources. A marking code of three or more characters wins and
    // must decode; a shorter one is passed over in favour of the stamp type and GTIN. With neither
    // source the position gets no code and is still accepted.
    int addMarking()
    {
        if (pos_.MarkingCode.size() >= kMinMarkingCode) {
            const std::optional<std::string> bytes = decodeMarkingCode(pos_.MarkingCode);
            // A marked good must not go out without its code.
            if (!bytes)
                return FrSvcBadFieldValue;
            out_.addBytes(TagNomenclatureCode, reinterpret_cast<const std::uint8_t*>(bytes->data()),
                          bytes->size());
            return 0;
        }
        if (pos_.StampType.empty() || pos_.GTIN.empty())
            return 0;
        // Joins GTIN and serial number under the GS1 prefixes 01 and 21. GTIN 01234567890123 with
        // serial A1 gives 010123456789012321A1 and a closing separator; without a serial the text
        // ends after the GTIN.
        std::string code = "01" + pos_.GTIN;
        if (!pos_.SerialNumber.empty())
            code += "21" + pos_.SerialNumber + kGroupSeparator;
        std::array<std::uint8_t, kNomenclatureCodeSize> buf{};
        unsigned length = 0;
        makeNomenclatureCode(code.c_str(), buf.data(), &length);
        // The length is capped at the buffer size, so the copy cannot read past it.
        if (length > 0)
            out_.addBytes(TagNomenclatureCode, buf.data(), std::min<std::size_t>(length, buf.size()));
        return 0;
    }

    const C1FiscalString& pos_;
    TlvList& out_;
};

// A single phone of the record as the list the receipt-level agent data
// takes: an empty phone is no phone.
std::vector<std::string> phoneList(const std::string& phone)
{
    if (phone.empty())
        return {};
    return {phone};
}

// The receipt-level agent block; returns the operation code it selects.
std::uint8_t addRecordAgent(const C1CheckPackageRecord& rec, TlvList& list)
{
    const std::vector<std::string> paying = phoneList(rec.PayingAgentPhone);
    const std::vector<std::string> receiving = phoneList(rec.ReceivePaymentsOperatorPhone);
    const std::vector<std::string> transfer = phoneList(rec.MoneyTransferOperatorPhone);
    const std::vector<std::string> supplier = phoneList(rec.PurveyorPhone);
    // The agent group found while writing the block decides the operation: payment and bank agents
    // each have their own code, the rest go out as a plain receipt.
    switch (addReceiptAgent(list, rec.AgentSign,
                            {.payingPhones = paying,
                             .operatorPhones = receiving,
                             .transferPhones = transfer,
                             .supplierPhones = supplier,
                             .transferName = rec.MoneyTransferOperatorName,
                             .transferAddress = rec.MoneyTransferOperatorAddress,
                             .transferInn = rec.MoneyTransferOperatorVATIN,
                             .payingOperation = rec.PayingAgentOperation})) {
    case AgentGroup::Payment: return OpReceiptAgent23;
    case AgentGroup::Bank: return OpReceiptAgent01;
    case AgentGroup::Other: break;
    }
    return OpReceipt;
}

} // namespace

// frService_ is cast from the member, since the parameter has been moved from by then; service_
// must therefore be declared before it. It is null for another kind of service, and runPackage
// then answers SvcUnsupported.
FrC1Mode::FrC1Mode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service)
    : exch_(std::move(exch)),
      service_(std::move(service)),
      frService_(std::dynamic_pointer_cast<FrServiceLayer>(service_))
{
}

// For failures met while talking to the register: the text is already in the answer. ownCode
// serves codes decided here and looks the text up in the service.
int FrC1Mode::answerFailure(NiboResult& rec, int code, const FrAnswer& answer)
{
    rec.result = code;
    rec.description = answer.description;
    return code;
}

int FrC1Mode::ownCode(NiboResult& rec, int code)
{
    rec.result = code;
    rec.description = service_->GetErrorText(code);
    return code;
}

int FrC1Mode::successText(NiboResult& rec)
{
    return ownCode(rec, 0);
}

// A correction reports the receipt number, an ordinary receipt the document number. Values the
// document lacks become 0, or an empty text for the fiscal sign.
template <class Record>
void FrC1Mode::answerDocument(Record& rec, const FnDocument& doc, bool correction)
{
    rec.CheckNumber = static_cast<int>(correction ? doc.receiptNumber.value_or(0) : doc.number);
    rec.FiscalSign = doc.fiscalSign ? std::to_string(*doc.fiscalSign) : std::string();
    rec.SessionNumber = static_cast<int>(doc.shift.value_or(0));
    successText(rec);
}

// Sends a finished list so that a repeat after a lost answer does not print twice. A remembered
// package with a known document is recalled; one whose outcome stayed unknown goes through resend;
// anything else is sent as new. What happened decides which of remembered_ and lastMade_ is filled
// for the next call.
template <class Record>
int FrC1Mode::runPackage(Record& rec, std::uint8_t operation, const TlvList& list,
                         bool electronically, bool correction)
{
    lastMade_.reset();
    if (!frService_)
        return ownCode(rec, SvcUnsupported);
    // Two packages are the same when operation, paper flag and list bytes all agree. The flag is
    // compared on its own because it is not part of the list.
    PackageKey key{operation, electronically, {}};
    list.appendWire(key.list);
    const FrExpectedDocument expected = FrExpectedDocument::receipt(list);
    FrDocumentOutcome outcome(*exch_, *frService_);
    FrAnswer answer;

    std::optional<RememberedPackage> earlier;
    // The swap empties remembered_, so each path that still needs the memory has to put it back
    // before returning.
    earlier.swap(remembered_);
    // A different package ends the memory: it is a sale of its own.
    if (earlier && !(earlier->key == key))
        earlier.reset();
    if (earlier && earlier->made) {
        int failure = 0;
        switch (outcome.recall(*earlier->made, expected, answer, failure)) {
        case FrDocumentOutcome::Recall::Made:
            LogLine(LogTimestamp(), "FrC1Mode: the package repeats the one that made document",
                    *earlier->made, "whose answer never reached the till; nothing printed");
            // Kept again, so that if this answer is lost too, the next repeat still finds the
            // document.
            lastMade_ = RememberedPackage{key, std::nullopt, *earlier->made};
            answerDocument(rec, *outcome.settled(), correction);
            return 0;
        case FrDocumentOutcome::Recall::Ended:
            // The old document no longer answers for this package, so the memory is dropped and
            // the package goes out as a new one.
            break;
        case FrDocumentOutcome::Recall::Unknown:
            // It could not be settled whether the document stands. Nothing is printed, and the
            // restored memory lets the next repeat ask again.
            remembered_ = earlier;
            return answerFailure(rec, failure, answer);
        }
        earlier.reset();
    }

    const int r = earlier && earlier->unknownSince
                      ? outcome.resend(*earlier->unknownSince, operation, list, expected, answer)
                      : outcome.send(operation, list, expected, answer);
    // Looked at before the result code: an unknown outcome must be remembered whatever the code
    // says, or a repeat would be sent as new and could print a second document.
    if (const auto since = outcome.unknownSince()) {
        remembered_ = RememberedPackage{key, since, std::nullopt};
        return answerFailure(rec, r, answer);
    }
    // A failure with a known outcome leaves nothing remembered, so the same package may simply be
    // sent again.
    if (r != 0)
        return answerFailure(rec, r, answer);
    // A success always comes with the document read back.
    const FnDocument& made = *outcome.settled();
    // Goes to lastMade_, not remembered_: two buyers of the same goods can produce equal packages,
    // and both need a document. Only c1_AnswerNotDelivered turns this into a memory that stops the
    // second one.
    lastMade_ = RememberedPackage{key, std::nullopt, made.number};
    answerDocument(rec, made, correction);
    return 0;
}

// Has to come before the next package, which clears lastMade_. A second call in a row does
// nothing.
void FrC1Mode::c1_AnswerNotDelivered()
{
    if (!lastMade_)
        return;
    LogLine(LogTimestamp(), "FrC1Mode::c1_AnswerNotDelivered() document", lastMade_->made.value_or(0),
            "stays remembered for a repeat of its package");
    remembered_ = std::move(lastMade_);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    lastMade_.reset();
}

int FrC1Mode::c1_ProcessCheck(C1CheckPackageRecord& rec)
{
    return c1_ProcessCheck(rec, kNoCheck, kNoCheck);
}

// Up to SetPaperPrint this only builds the list, so a refusal before that leaves the register
// untouched. The order of the items matters for repeats, because their bytes form the package key.
int FrC1Mode::c1_ProcessCheck(C1CheckPackageRecord& rec, std::uint8_t taxSystems,
                              std::uint8_t agentSigns)
{
    // Cleared here as well as in runPackage, since a refusal below never gets that far; a
    // following c1_AnswerNotDelivered would otherwise remember the previous document.
    lastMade_.reset();
    TlvList list;
    bool agentPositions = false;
    for (const C1FiscalString& pos : rec.Positions) {
        TlvList position;
        if (int r = PositionBuilder(pos, position).build(agentPositions); r != 0)
            return ownCode(rec, r);
        list.addStlv(TagPosition, position);
    }
    std::uint8_t op = agentPositions ? OpReceiptPositionAgents : OpReceipt;

    // A receipt needs a cashier's name, whereas the correction below just leaves an empty one out.
    if (rec.CashierName.empty())
        return ownCode(rec, SvcCashierMissing);
    list.addString(TagCashier, rec.CashierName);
    addIfNotEmpty(list, TagCashierInn, rec.CashierVATIN);

    if (rec.TaxVariant < 0 || rec.TaxVariant > kMaxTaxVariant)
        return ownCode(rec, FrSvcBadTaxSystem);
    // One bit for each tax system: variant 2 gives 4.
    const auto taxBit = static_cast<std::uint8_t>(1u << rec.TaxVariant);
    list.addByte(TagTaxSystem, taxBit);

    if (rec.PaymentType < kMinPaymentType || rec.PaymentType > kMaxPaymentType)
        return ownCode(rec, FrSvcBadCheckType);
    list.addByte(TagCalculationSign, static_cast<std::uint8_t>(rec.PaymentType));

    if (int r = addPayments(list, {.cash = rec.Cash,
                                   .ecash = rec.ElectronicPayment,
                                   .prepayment = rec.AdvancePayment,
                                   .credit = rec.Credit,
                                   .consideration = rec.CashProvision});
        r != 0)
        return ownCode(rec, r);

    // The cached byte is a mask of registered systems. With 5 (variants 0 and 2), variant 1 has
    // bit 2, and 5 & 2 is 0, so it is refused.
    if (taxSystems != kNoCheck && (taxSystems & taxBit) == 0)
        return ownCode(rec, FrSvcBadTaxSystem);

    // There is one recipient item, and the phone wins when both contacts are given.
    if (!rec.CustomerPhone.empty())
        list.addString(TagRecipient, rec.CustomerPhone);
    else
        addIfNotEmpty(list, TagRecipient, rec.CustomerEmail);
    addIfNotEmpty(list, TagBuyerName, rec.CustomerInfo);
    addIfNotEmpty(list, TagBuyerInn, rec.CustomerINN);

    // Agent data in a position takes precedence, and the receipt's own sign is then not even
    // checked. Of the registered signs only zero matters here: it refuses any agent.
    if (op != OpReceiptPositionAgents && rec.AgentSign != kAgentAbsent) {
        if (agentSigns == 0 || rec.AgentSign < 0 || rec.AgentSign > kMaxAgentSign)
            return ownCode(rec, FrSvcBadAgentType);
        op = addRecordAgent(rec, list);
    }

    addUserAttribute(list, rec.Name, rec.Value);
    addIfNotEmpty(list, TagSettlementAddress, rec.AddressSettle);
    addIfNotEmpty(list, TagSettlementPlace, rec.PlaceSettle);
    LogLine(LogTimestamp(), "FrC1Mode::c1_ProcessCheck() AdditionalAttribute=", rec.AdditionalAttribute);
    addIfNotEmpty(list, TagReceiptAdditionalAttribute, rec.AdditionalAttribute);

    // Parameter 16 becomes 0 for a receipt on paper and 1 for an electronic
    // one; a failure here leaves the register's setting and is not fatal.
    service_->SetPaperPrint(!rec.Electronically);

    return runPackage(rec, op, list, rec.Electronically, false);
}

// Builds a receipt of sums without positions. It passes through the same repeat handling as an
// ordinary receipt, with the paper flag fixed, and reports the receipt number.
int FrC1Mode::c1_ProcessCorrectionCheck(C1CorrectionRecord& rec)
{
    lastMade_.reset();
    TlvList list;
    if (!addMoneyIfNotZero(list, TagCash, rec.Cash) ||
        !addMoneyIfNotZero(list, TagEcash, rec.ElectronicPayment))
        return ownCode(rec, FrSvcBadFieldValue);
    list.addByte(TagCalculationSign, static_cast<std::uint8_t>(rec.PaymentType));
    if (rec.TaxVariant < 0 || rec.TaxVariant > kMaxTaxVariant)
        return ownCode(rec, FrSvcBadTaxRate);
    list.addByte(TagTaxSystem, static_cast<std::uint8_t>(1u << rec.TaxVariant));
    addIfNotEmpty(list, TagCashier, rec.CashierName);
    addIfNotEmpty(list, TagCashierInn, rec.CashierVATIN);
    list.addByte(TagCorrectionType, static_cast<std::uint8_t>(rec.CorrectionType));

    if (int r = addCorrectionBasis(list, rec.CorrectionBaseName, rec.CorrectionBaseDate,
                                   rec.CorrectionBaseNumber);
        r != 0)
        return ownCode(rec, r);

    // Zero sums are left out of the list, and the first amount that cannot be added refuses the
    // whole correction before anything is sent.
    const std::pair<std::uint16_t, std::int64_t> sums[] = {
        {TagCorrectionSum, rec.Sum},     {TagPrepayment, rec.AdvancePayment},
        {TagCredit, rec.Credit},         {TagConsideration, rec.CashProvision},
        {TagSumTax20, rec.SumTAX20},     {TagSumTax10, rec.SumTAX10},
        {TagSumTax0, rec.SumTAX0},       {TagSumTaxNone, rec.SumTAXNone},
        {TagSumTax120, rec.SumTAX120},   {TagSumTax110, rec.SumTAX110},
    };
    for (const auto& [tag, amount] : sums)
        if (!addMoneyIfNotZero(list, tag, amount))
            return ownCode(rec, FrSvcBadFieldValue);

    return runPackage(rec, OpCorrectionSums, list, false, true);
}

} // namespace lumo::trexch
