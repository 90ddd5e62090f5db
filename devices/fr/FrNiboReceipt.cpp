// FrNiboMode: the receipt. OpenCheck and AddGoods only keep what they are
// given; CloseCheck builds the whole receipt as one TLV list, sends it as
// one 0x53 command and reads its numbers back.
#include <optional>
#include <string>

#include "common/Base64.h"
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrDocumentOutcome.h"
#include "devices/fr/FrNiboMode.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/Tlv.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

// The marking code goes into 1162 cut to this many bytes.
constexpr std::size_t kMaxMarkingBytes = 32;
// Quantities arrive in ten-thousandths and go out with three places.
constexpr std::int64_t kQuantityDivisor = 10;
constexpr std::uint8_t kQuantityPlaces = 3;
// Sent in 1031 when a receipt carries no payment at all.
constexpr std::uint64_t kNoPaymentCash = 1;
constexpr std::uint8_t kNoAgent = 255;
constexpr int kMaxTaxSystem = 5;

// Receipt types: 1054 and whether the receipt is a correction, by checkType.
struct CheckTypeRow {
    std::uint8_t checkType;
    std::uint8_t calculationSign;
    bool correction;
};
constexpr CheckTypeRow kCheckTypes[] = {
    {0, 1, false}, {1, 2, false}, {2, 3, false}, {3, 4, false}, {4, 1, true}, {5, 3, true},
};

// Own tag 901 by the JSON taxCode.
struct TaxRateRow {
    int taxCode;
    std::uint8_t rate;
};
constexpr TaxRateRow kTaxRates[] = {{1, 0}, {2, 1}, {3, 4}, {4, 5}, {5, 2}, {6, 3}};

// Operation codes: ordinary receipt and correction.
struct OperationPair {
    std::uint8_t receipt;
    std::uint8_t correction;
};
constexpr OperationPair kPlainOps{OpReceipt, OpCorrectionPositions};
constexpr OperationPair kPositionAgentOps{OpReceiptPositionAgents, OpCorrectionPositions};
constexpr OperationPair kAgent23Ops{OpReceiptAgent23, OpCorrectionAgent23};
constexpr OperationPair kAgent01Ops{OpReceiptAgent01, OpCorrectionAgent01};

const CheckTypeRow* checkTypeRow(std::uint8_t checkType)
{
    for (const CheckTypeRow& row : kCheckTypes)
        if (row.checkType == checkType)
            return &row;
    return nullptr;
}

std::optional<std::uint8_t> taxRate(int taxCode)
{
    for (const TaxRateRow& row : kTaxRates)
        if (row.taxCode == taxCode)
            return row.rate;
    return std::nullopt;
}

// A position sends only the first phone of a list, and only a phone in the
// international form.
std::string firstPhone(const std::vector<std::string>& phones)
{
    if (phones.empty() || phones.front().empty() || phones.front()[0] != '+')
        return {};
    return phones.front();
}

void addNomenclatureCode(TlvList& p, const NiboGoodsItem& item)
{
    if (!item.nomenclatureCode.empty()) {
        std::uint8_t code[kNomenclatureCodeSize] = {};
        unsigned length = 0;
        if (!makeNomenclatureCode(item.nomenclatureCode.c_str(), code, &length))
            length = 0;
        p.addBytes(TagNomenclatureCode, code, std::min<unsigned>(length, kNomenclatureCodeSize));
        return;
    }
    if (item.markingCode.empty())
        return;
    LogLine(LogTimestamp(), "VelmNiboMode::AddGoods()", "marking(base64)=", item.markingCode);
    // AddGoods has refused a code that does not decode.
    std::string bytes = decodeMarkingCode(item.markingCode).value_or(std::string());
    if (bytes.size() > kMaxMarkingBytes)
        bytes.resize(kMaxMarkingBytes);
    if (!bytes.empty())
        p.addBytes(TagNomenclatureCode, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                   bytes.size());
}

// A position whose marking code (the one it would send) does not decode.
bool undecodableMarking(const NiboGoodsItem& item)
{
    return item.nomenclatureCode.empty() && !item.markingCode.empty() &&
           !decodeMarkingCode(item.markingCode);
}

void addGoodsAgent(TlvList& p, const NiboGoodsItem& item)
{
    addPositionAgent(p, item.agentCode,
                     {.payingPhone = firstPhone(item.payingPhone),
                      .payingOperation = item.payingOp,
                      .transferPhone = firstPhone(item.transfPhone),
                      .transferName = item.transfName,
                      .transferAddress = item.transfAddress,
                      .transferInn = item.transfINN,
                      .operatorPhone = firstPhone(item.operatorPhone),
                      .supplierPhone = firstPhone(item.supplierPhone),
                      .supplierName = item.supplierName,
                      .supplierInn = item.supplierINN});
}

// The list of one position; 0 or the code that stops the receipt.
int buildPosition(const NiboGoodsItem& item, TlvList& p)
{
    // Negative amounts have no wire form: sent unsigned they would become
    // enormous sums on a fiscal document.
    if (item.price < 0 || item.qty < 0 || item.exciseAmount < 0)
        return FrSvcBadFieldValue;
    p.addString(TagProductName, registerName(item.productName));
    p.addU64(TagPrice, static_cast<std::uint64_t>(item.price));
    p.addU64(TagQuantity, static_cast<std::uint64_t>(item.qty / kQuantityDivisor), kQuantityPlaces,
             true);
    addNomenclatureCode(p, item);
    const auto rate = taxRate(item.taxCode);
    if (!rate)
        return FrSvcBadTaxRate;
    p.addByte(TagTaxRate, *rate);
    p.addByte(TagPaymentForm, item.paymentFormCode);
    p.addByte(TagProductType, item.productTypeCode);
    addIfNotEmpty(p, TagCountryOfOrigin, item.countryOfOrigin);
    addIfNotEmpty(p, TagCustomsDeclaration, item.customsDeclaration);
    addIfNotEmpty(p, TagItemAdditionalAttribute, item.additionalAttribute);
    if (item.exciseAmount != 0)
        p.addU64(TagExciseAmount, static_cast<std::uint64_t>(item.exciseAmount));
    if (item.agentCode != kNoAgent)
        addGoodsAgent(p, item);
    return 0;
}

int addCorrection(TlvList& l, const NiboOpenCheckParams& open)
{
    if (open.correctionType != 0 && open.correctionType != 1)
        return FrSvcBadCorrectionType;
    l.addByte(TagCorrectionType, static_cast<std::uint8_t>(open.correctionType));
    return addCorrectionBasis(l, open.causeName, open.causeDocDate, open.causeDocNum);
}

int addCheckPayments(TlvList& l, const NiboCloseCheckParams& close)
{
    // Nothing added means no payment at all.
    const std::size_t before = l.size();
    if (const int r = addPayments(l, {.cash = close.cash,
                                      .ecash = close.ecash,
                                      .prepayment = close.prepayment,
                                      .credit = close.credit,
                                      .consideration = close.consideration});
        r != 0)
        return r;
    // The register refuses a receipt without a payment item, so one without
    // any payment carries a token kopeck of cash.
    if (l.size() == before)
        l.addU64(TagCash, kNoPaymentCash);
    return 0;
}

// Receipt-level agent data; picks the operation codes.
int addCheckAgent(TlvList& l, const NiboOpenCheckParams& open, OperationPair& ops)
{
    if (open.agentCode < 0 || open.agentCode > kMaxAgentSign)
        return FrSvcBadAgentType;
    switch (addReceiptAgent(l, open.agentCode,
                            {.payingPhones = open.payingPhone,
                             .operatorPhones = open.operatorPhone,
                             .transferPhones = open.transfPhone,
                             .supplierPhones = open.supplierPhone,
                             .transferName = open.transfName,
                             .transferAddress = open.transfAddress,
                             .transferInn = open.transfINN,
                             .payingOperation = open.payingOp})) {
    case AgentGroup::Payment: ops = kAgent23Ops; break;
    case AgentGroup::Bank: ops = kAgent01Ops; break;
    case AgentGroup::Other: break;
    }
    return 0;
}

void addBuyerAndPlace(TlvList& l, const NiboReceipt& receipt)
{
    const NiboOpenCheckParams& open = receipt.openParams;
    addIfNotEmpty(l, TagRecipient, receipt.closeParams.sendCheckTo);
    addIfNotEmpty(l, TagBuyerName, open.buyerName);
    addIfNotEmpty(l, TagBuyerInn, open.buyerINN);
    addUserAttribute(l, open.attrName, open.attrValue);
    addIfNotEmpty(l, TagSettlementAddress, open.address);
    addIfNotEmpty(l, TagSettlementPlace, open.location);
}

} // namespace

void FrNiboMode::ResetReceipt()
{
    receipt_ = NiboReceipt{};
    receiptOpen_ = false;
}

bool FrNiboMode::refuseWhileUnknown(NiboResult& rec)
{
    if (!receipt_.unknownSince)
        return false;
    // Changing the receipt now could answer a changed sale as made, or make
    // a second one: the earlier send must be settled first.
    rec.result = SvcUnknown;
    rec.description = kTextSettleFirst;
    return true;
}

int FrNiboMode::refuseNotOpen(NiboResult& rec)
{
    rec.result = SvcNoPurchases;
    rec.description = kTextNotOpen;
    return rec.result;
}

int FrNiboMode::OpenCheck(NiboOpenCheckParams& rec)
{
    if (refuseWhileUnknown(rec))
        return rec.result;
    ResetReceipt();
    bool open = false;
    int shiftNumber = 0;
    int receipts = 0;
    std::string openTime;
    const int r = service_->GetShiftStatus(open, shiftNumber, openTime, receipts);
    rec.shiftNum = static_cast<std::uint32_t>(shiftNumber);
    rec.checkNum = static_cast<std::uint32_t>(receipts);
    codeResult(rec, r);
    if (r != 0)
        return r;
    ++rec.checkNum;
    shiftNum_ = static_cast<int>(rec.shiftNum);
    checkNum_ = static_cast<int>(rec.checkNum);
    receipt_.openParams = rec;
    receiptOpen_ = true;
    return 0;
}

int FrNiboMode::AddGoods(NiboGoodsItem& rec)
{
    if (refuseWhileUnknown(rec))
        return rec.result;
    if (!receiptOpen_)
        return refuseNotOpen(rec);
    if (undecodableMarking(rec))
        return codeResult(rec, FrSvcBadFieldValue);
    receipt_.goods.push_back(rec);
    rec.shiftNum = shiftNum_;
    rec.checkNum = checkNum_;
    rec.goodsNum = static_cast<std::uint32_t>(receipt_.goods.size());
    return codeResult(rec, 0);
}

int FrNiboMode::CloseCheck(NiboCloseCheckParams& rec)
{
    return CloseCheck(rec, kNoTaxSystemCheck);
}

int FrNiboMode::CloseCheck(NiboCloseCheckParams& rec, std::uint8_t taxSystems)
{
    if (!receiptOpen_)
        return refuseNotOpen(rec);
    // A repeat after an unknown outcome settles the receipt as it was sent,
    // whatever payments it names now.
    if (!receipt_.unknownSince)
        receipt_.closeParams = rec;
    SendReceipt(receipt_, taxSystems);
    // Lines collected for printing never end up on the receipt.
    printBuffer_.clear();
    rec = receipt_.closeParams;
    rec.result = receipt_.result.result;
    rec.description = receipt_.result.description;
    // A registered receipt lets go of its positions: a client that repeats
    // CloseCheck is refused instead of registering the sale a second time.
    if (rec.result == 0)
        ResetReceipt();
    return rec.result;
}

int FrNiboMode::buildReceipt(const NiboReceipt& receipt, std::uint8_t taxSystems, TlvList& l,
                             std::uint8_t& operation)
{
    bool positionAgents = false;
    for (const NiboGoodsItem& item : receipt.goods) {
        TlvList p;
        if (const int r = buildPosition(item, p); r != 0)
            return r;
        l.addStlv(TagPosition, p);
        positionAgents = positionAgents || item.agentCode != kNoAgent;
    }
    OperationPair ops = positionAgents ? kPositionAgentOps : kPlainOps;
    const NiboOpenCheckParams& open = receipt.openParams;

    const CheckTypeRow* type = checkTypeRow(open.checkType);
    if (type == nullptr)
        return FrSvcBadCheckType;
    l.addByte(TagCalculationSign, type->calculationSign);
    if (type->correction)
        if (const int r = addCorrection(l, open); r != 0)
            return r;
    if (const int r = addCheckPayments(l, receipt.closeParams); r != 0)
        return r;

    if (open.taxSystem > kMaxTaxSystem)
        return FrSvcBadTaxRate;
    const auto taxBit = static_cast<std::uint8_t>(1u << open.taxSystem);
    if (taxSystems != kNoTaxSystemCheck && (taxSystems & taxBit) == 0)
        return FrSvcBadTaxSystem;
    l.addByte(TagTaxSystem, taxBit);

    if (open.cashierName.empty())
        return SvcCashierMissing;
    l.addString(TagCashier, open.cashierName);
    addIfNotEmpty(l, TagCashierInn, open.cashierINN);

    if (!positionAgents && open.agentCode != kNoAgent)
        if (const int r = addCheckAgent(l, open, ops); r != 0)
            return r;
    addBuyerAndPlace(l, receipt);
    operation = type->correction ? ops.correction : ops.receipt;
    return 0;
}

int FrNiboMode::SendReceipt(NiboReceipt& receipt, std::uint8_t taxSystems)
{
    if (receipt.goods.empty()) {
        receipt.goods.clear();
        return codeResult(receipt.result, SvcNoPurchases);
    }
    TlvList list;
    std::uint8_t operation = 0;
    if (const int r = buildReceipt(receipt, taxSystems, list, operation); r != 0)
        return codeResult(receipt.result, r);

    if (!frService_)
        return codeResult(receipt.result, SvcUnsupported);
    service_->SetPaperPrint(static_cast<std::uint8_t>(receipt.openParams.checkPrintDoc) != 0);
    FrAnswer answer;
    FrDocumentOutcome outcome(*exch_, *frService_);
    const FrExpectedDocument expected = FrExpectedDocument::receipt(list);
    const int r = receipt.unknownSince
                      ? outcome.resend(*receipt.unknownSince, operation, list, expected, answer)
                      : outcome.send(operation, list, expected, answer);
    receipt.unknownSince = outcome.unknownSince();
    if (r != 0)
        return storeAnswer(receipt.result, r, answer);
    // A success always comes with the document read back.
    answerSettled(receipt, *outcome.settled());
    return receipt.result.result;
}

void FrNiboMode::answerSettled(NiboReceipt& receipt, const FnDocument& doc)
{
    // The numbers of the document read back, never those of whatever the
    // drive made last.
    NiboCloseCheckParams& out = receipt.closeParams;
    out.fiscalDocNum = doc.number;
    out.fiscalSign = doc.fiscalSign ? std::to_string(*doc.fiscalSign) : std::string();
    out.shiftNum = doc.shift.value_or(0);
    out.checkNum = doc.receiptNumber.value_or(0);
    out.dateTime = format_date_time(doc.time);
    codeResult(receipt.result, 0);
}

} // namespace lumo::trexch
