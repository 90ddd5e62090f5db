// FrC1Mode: the result pairs, the receipt and the correction receipt.
#include "devices/fr/FrC1Mode.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/Base64.h"
#include "common/Encoding.h"
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

constexpr int kAgentAbsent = -1;
constexpr int kMaxAgentSign = 6;
constexpr int kMaxTaxVariant = 5;
constexpr int kMinPaymentType = 1;
constexpr int kMaxPaymentType = 4;
// Calculation objects whose names go out in double quotes.
constexpr int kQuotedObjectA = 15;
constexpr int kQuotedObjectB = 16;
constexpr std::size_t kMaxNameBytes = 128;
// A marking code shorter than this is no base64 code.
constexpr std::size_t kMinMarkingCode = 3;
constexpr char kGroupSeparator = '\x1D';

// Agent signs as bits: 1 << AgentSign.
constexpr unsigned kBitsTransferAgent = 0x01 | 0x02; // bank agent and subagent
constexpr unsigned kBitsPayingAgent = 0x04 | 0x08;   // payment agent and subagent

// Tax texts of a position and the register's rate byte for each.
struct TaxRate {
    std::string_view text;
    std::uint8_t rate;
};
constexpr std::array<TaxRate, 8> kTaxRates{{
    {"none", 3}, {"10", 1}, {"18", 0}, {"20", 0},
    {"0", 2}, {"10/110", 5}, {"18/118", 4}, {"20/120", 4},
}};

void addIfNotEmpty(TlvList& list, std::uint16_t tag, const std::string& text)
{
    if (!text.empty())
        list.addString(tag, text);
}

// Money goes out as an unsigned VLN: a negative amount is refused rather
// than sent as a huge number.
bool addMoneyIfNotZero(TlvList& list, std::uint16_t tag, std::int64_t kopecks)
{
    if (kopecks < 0)
        return false;
    if (kopecks != 0)
        list.addU64(tag, static_cast<std::uint64_t>(kopecks));
    return true;
}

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

// The name as the register takes it: at most 128 bytes in CP1251.
std::string cutName(const std::string& name)
{
    std::string cp1251 = utf8ToCp1251(name);
    if (cp1251.size() > kMaxNameBytes)
        cp1251.resize(kMaxNameBytes);
    return cp1251ToUtf8(cp1251);
}

// Builds the list of one position.
class PositionBuilder {
public:
    PositionBuilder(const C1FiscalString& pos, TlvList& out) : pos_(pos), out_(out) {}

    // 0 or the refusal's code; agentPositions is set when the position
    // carries agent data.
    int build(bool& agentPositions)
    {
        std::string name = pos_.Name;
        if (pos_.SignCalculationObject == kQuotedObjectA || pos_.SignCalculationObject == kQuotedObjectB)
            name = quotedName(name);
        out_.addString(TagProductName, cutName(name));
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
            agentPositions = true;
            addAgentData();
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

    void addAgentData()
    {
        const int sign = pos_.SignSubjectCalculationAgent;
        const unsigned bit = sign <= kMaxAgentSign ? 1u << sign : 0u;
        out_.addByte(TagPositionAgent, static_cast<std::uint8_t>(bit));
        TlvList agent;
        if (bit & kBitsTransferAgent) {
            addIfNotEmpty(agent, TagPayingAgentPhone, pos_.PayingAgentPhone);
            addIfNotEmpty(agent, TagPayingAgentOperation, pos_.PayingAgentOperation);
            addIfNotEmpty(agent, TagTransferOperatorPhone, pos_.MoneyTransferOperatorPhone);
            addIfNotEmpty(agent, TagTransferOperatorName, pos_.MoneyTransferOperatorName);
            addIfNotEmpty(agent, TagTransferOperatorAddress, pos_.MoneyTransferOperatorAddress);
            addIfNotEmpty(agent, TagTransferOperatorInn, pos_.MoneyTransferOperatorVATIN);
        } else if (bit & kBitsPayingAgent) {
            addIfNotEmpty(agent, TagPayingAgentPhone, pos_.PayingAgentPhone);
            addIfNotEmpty(agent, TagPaymentOperatorPhone, pos_.ReceivePaymentsOperatorPhone);
        }
        if (!agent.empty())
            out_.addStlv(TagAgentData, agent);
        TlvList supplier;
        addIfNotEmpty(supplier, TagSupplierPhone, pos_.PurveyorPhone);
        addIfNotEmpty(supplier, TagSupplierName, pos_.PurveyorName);
        if (!supplier.empty())
            out_.addStlv(TagSupplierData, supplier);
        addIfNotEmpty(out_, TagSupplierInn, pos_.PurveyorVATIN);
    }

    int addMarking()
    {
        if (pos_.MarkingCode.size() >= kMinMarkingCode) {
            std::string bytes;
            try {
                bytes = decode64(pos_.MarkingCode);
            } catch (const std::exception&) {
                // A marked good must not go out without its code.
                return FrSvcBadFieldValue;
            }
            if (!bytes.empty())
                out_.addBytes(TagNomenclatureCode, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              bytes.size());
            return 0;
        }
        if (pos_.StampType.empty() || pos_.GTIN.empty())
            return 0;
        std::string code = "01" + pos_.GTIN;
        if (!pos_.SerialNumber.empty())
            code += "21" + pos_.SerialNumber + kGroupSeparator;
        std::array<std::uint8_t, kNomenclatureCodeSize> buf{};
        unsigned length = 0;
        makeNomenclatureCode(code.c_str(), buf.data(), &length);
        if (length > 0)
            out_.addBytes(TagNomenclatureCode, buf.data(), std::min<std::size_t>(length, buf.size()));
        return 0;
    }

    const C1FiscalString& pos_;
    TlvList& out_;
};

// The receipt-level agent block; returns the operation code it selects.
std::uint8_t addReceiptAgent(const C1CheckPackageRecord& rec, TlvList& list)
{
    const unsigned bit = 1u << rec.AgentSign;
    list.addByte(TagAgents, static_cast<std::uint8_t>(bit));
    std::uint8_t op = OpReceipt;
    if (bit & kBitsPayingAgent) {
        op = OpReceiptAgent23;
        addIfNotEmpty(list, TagPayingAgentPhone, rec.PayingAgentPhone);
        addIfNotEmpty(list, TagPaymentOperatorPhone, rec.ReceivePaymentsOperatorPhone);
    } else if (bit & kBitsTransferAgent) {
        op = OpReceiptAgent01;
        addIfNotEmpty(list, TagPayingAgentPhone, rec.PayingAgentPhone);
        addIfNotEmpty(list, TagTransferOperatorName, rec.MoneyTransferOperatorName);
        addIfNotEmpty(list, TagTransferOperatorAddress, rec.MoneyTransferOperatorAddress);
        addIfNotEmpty(list, TagTransferOperatorInn, rec.MoneyTransferOperatorVATIN);
        addIfNotEmpty(list, TagTransferOperatorPhone, rec.MoneyTransferOperatorPhone);
        addIfNotEmpty(list, TagPayingAgentOperation, rec.PayingAgentOperation);
    }
    addIfNotEmpty(list, TagSupplierPhone, rec.PurveyorPhone);
    return op;
}

} // namespace

FrC1Mode::FrC1Mode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service)
    : exch_(std::move(exch)), service_(std::move(service))
{
}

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

bool FrC1Mode::readBackDocument(int& checkNumber, std::string& fiscalSign, int& sessionNumber,
                                bool correction)
{
    int documentNumber = 0;
    std::string documentTime;
    if (service_->GetFnInfo(documentNumber, documentTime) != 0)
        return false;
    checkNumber = documentNumber;
    if (service_->GetFnDocument(static_cast<std::uint32_t>(documentNumber), fiscalSign) != 0)
        return false;
    bool open = false;
    int shift = 0;
    int receipts = 0;
    std::string openTime;
    if (service_->GetShiftStatus(open, shift, openTime, receipts) != 0)
        return false;
    sessionNumber = shift;
    if (correction)
        checkNumber = receipts;
    return true;
}

int FrC1Mode::c1_ProcessCheck(C1CheckPackageRecord& rec)
{
    return c1_ProcessCheck(rec, kNoCheck, kNoCheck);
}

int FrC1Mode::c1_ProcessCheck(C1CheckPackageRecord& rec, std::uint8_t taxSystems,
                              std::uint8_t agentSigns)
{
    TlvList list;
    bool agentPositions = false;
    for (const C1FiscalString& pos : rec.Positions) {
        TlvList position;
        if (int r = PositionBuilder(pos, position).build(agentPositions); r != 0)
            return ownCode(rec, r);
        list.addStlv(TagPosition, position);
    }
    std::uint8_t op = agentPositions ? OpReceiptPositionAgents : OpReceipt;

    if (rec.CashierName.empty())
        return ownCode(rec, SvcCashierMissing);
    list.addString(TagCashier, rec.CashierName);
    addIfNotEmpty(list, TagCashierInn, rec.CashierVATIN);

    if (rec.TaxVariant < 0 || rec.TaxVariant > kMaxTaxVariant)
        return ownCode(rec, FrSvcBadTaxSystem);
    const auto taxBit = static_cast<std::uint8_t>(1u << rec.TaxVariant);
    list.addByte(TagTaxSystem, taxBit);

    if (rec.PaymentType < kMinPaymentType || rec.PaymentType > kMaxPaymentType)
        return ownCode(rec, FrSvcBadCheckType);
    list.addByte(TagCalculationSign, static_cast<std::uint8_t>(rec.PaymentType));

    const std::pair<std::uint16_t, std::int64_t> payments[] = {
        {TagCash, rec.Cash},           {TagEcash, rec.ElectronicPayment},
        {TagPrepayment, rec.AdvancePayment}, {TagCredit, rec.Credit},
        {TagConsideration, rec.CashProvision},
    };
    for (const auto& [tag, amount] : payments)
        if (!addMoneyIfNotZero(list, tag, amount))
            return ownCode(rec, FrSvcBadFieldValue);

    if (taxSystems != kNoCheck && (taxSystems & taxBit) == 0)
        return ownCode(rec, FrSvcBadTaxSystem);

    if (!rec.CustomerPhone.empty())
        list.addString(TagRecipient, rec.CustomerPhone);
    else
        addIfNotEmpty(list, TagRecipient, rec.CustomerEmail);
    addIfNotEmpty(list, TagBuyerName, rec.CustomerInfo);
    addIfNotEmpty(list, TagBuyerInn, rec.CustomerINN);

    if (op != OpReceiptPositionAgents && rec.AgentSign != kAgentAbsent) {
        if (agentSigns == 0 || rec.AgentSign < 0 || rec.AgentSign > kMaxAgentSign)
            return ownCode(rec, FrSvcBadAgentType);
        op = addReceiptAgent(rec, list);
    }

    if (!rec.Name.empty()) {
        TlvList attribute;
        attribute.addString(TagUserAttributeName, rec.Name);
        attribute.addString(TagUserAttributeValue, " " + rec.Value);
        list.addStlv(TagUserAttribute, attribute);
    }
    addIfNotEmpty(list, TagSettlementAddress, rec.AddressSettle);
    addIfNotEmpty(list, TagSettlementPlace, rec.PlaceSettle);
    LogLine(LogTimestamp(), "FrC1Mode::c1_ProcessCheck() AdditionalAttribute=", rec.AdditionalAttribute);
    addIfNotEmpty(list, TagReceiptAdditionalAttribute, rec.AdditionalAttribute);

    // Parameter 16 becomes 0 for a receipt on paper and 1 for an electronic
    // one; a failure here leaves the register's setting and is not fatal.
    service_->SetPaperPrint(!rec.Electronically);

    FrAnswer answer;
    const int r = exch_->SendTlvCommand(op, list, answer, T.commandWriteMs, T.commandReadMs);
    if (r != 0)
        return answerFailure(rec, r, answer);
    // The receipt exists from here on: a failing read-back must not make the
    // caller repeat it.
    if (readBackDocument(rec.CheckNumber, rec.FiscalSign, rec.SessionNumber, false))
        return successText(rec);
    rec.result = 0;
    return 0;
}

int FrC1Mode::c1_ProcessCorrectionCheck(C1CorrectionRecord& rec)
{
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

    const std::int64_t baseDate = parse_date_time(rec.CorrectionBaseDate);
    if (baseDate < 0 || baseDate > UINT32_MAX)
        return ownCode(rec, SvcDateTimeParse);
    TlvList basis;
    basis.addString(TagCorrectionName, rec.CorrectionBaseName);
    basis.addU32(TagCorrectionDate, static_cast<std::uint32_t>(baseDate));
    basis.addString(TagCorrectionNumber, rec.CorrectionBaseNumber);
    list.addStlv(TagCorrectionBasis, basis);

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

    FrAnswer answer;
    const int r = exch_->SendTlvCommand(OpCorrectionSums, list, answer, T.commandWriteMs, T.commandReadMs);
    if (r != 0)
        return answerFailure(rec, r, answer);
    if (readBackDocument(rec.CheckNumber, rec.FiscalSign, rec.SessionNumber, true))
        return successText(rec);
    rec.result = 0;
    return 0;
}

} // namespace lumo::trexch
