/*
 * Builds the parts of a fiscal TLV list that receipts and registrations share: payments,
 * correction basis, agent data, user attribute and registration fields. The functions add items to
 * the caller's list in the order of their calls, and nested groups are filled in a local list
 * first and then added as one item. Those that can refuse their input return a code, and the
 * caller must then drop the list, because some items may already be in it. Nothing is kept between
 * calls.
 */
#include "devices/fr/FrReceiptTlv.h"

#include "common/Encoding.h"
#include "devices/fr/DateTimeText.h"
#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

// Counted in CP1251, where a character is one byte; the UTF-8 text returned can be longer, so 128
// Cyrillic letters come back as 256 bytes.
constexpr std::size_t kMaxNameChars = 128;
constexpr int kMinReason = 1;
constexpr int kMaxReason = 4;

// Payments in wire order.
struct PaymentRow {
    std::uint16_t tag;
    // A pointer to member, so that one loop in addPayments can read a different field for each
    // row.
    std::int64_t ReceiptPayments::*sum;
};
constexpr PaymentRow kPayments[] = {
    {TagCash, &ReceiptPayments::cash},
    {TagEcash, &ReceiptPayments::ecash},
    {TagPrepayment, &ReceiptPayments::prepayment},
    {TagCredit, &ReceiptPayments::credit},
    {TagConsideration, &ReceiptPayments::consideration},
};

// The registration flags sent as the byte 1 of their tag, in wire order.
struct RegistrationFlag {
    std::uint16_t tag;
    bool RegistrationData::*flag;
};
constexpr RegistrationFlag kRegistrationFlags[] = {
    {TagExcisable, &RegistrationData::excisable},
    {TagGambling, &RegistrationData::gambling},
    {TagLottery, &RegistrationData::lottery},
    {TagAutomat, &RegistrationData::automat},
};

} // namespace

void addIfNotEmpty(TlvList& list, std::uint16_t tag, std::string_view text)
{
    if (!text.empty())
        list.addString(tag, text);
}

void addEach(TlvList& list, std::uint16_t tag, const std::vector<std::string>& texts)
{
    for (const std::string& t : texts)
        list.addString(tag, t);
}

bool addMoneyIfNotZero(TlvList& list, std::uint16_t tag, std::int64_t kopecks)
{
    // Must come before the cast: -1 as an unsigned 64-bit number would be 18446744073709551615.
    if (kopecks < 0)
        return false;
    if (kopecks != 0)
        list.addU64(tag, static_cast<std::uint64_t>(kopecks));
    return true;
}

std::uint8_t bitsOfFlags(std::initializer_list<bool> flags)
{
    // The first flag is bit 0: {true, false, true} gives 1 + 4 = 5.
    unsigned bits = 0;
    unsigned n = 0;
    for (bool f : flags) {
        if (f)
            bits |= 1u << n;
        ++n;
    }
    // The result holds eight flags; a ninth would be cut off by this cast.
    return static_cast<std::uint8_t>(bits);
}

int readParamTlv(TrExch& exch, FrAnswer& answer, std::uint16_t n)
{
    // The sum is computed as int, so it is cast back to the 16-bit width of a tag.
    return exch.ReadParamTlv(answer, n, static_cast<std::uint16_t>(kParamTagBase + n));
}

std::string registerName(const std::string& utf8)
{
    // Names pass through CP1251 first: what that page lacks is '?' already,
    // and the limit counts the characters left.
    return codePageToUtf8(utf8ToCodePage(utf8, CodePage::Cp1251, kMaxNameChars), CodePage::Cp1251);
}

void addUserAttribute(TlvList& list, const std::string& name, const std::string& value)
{
    // A value without a name is dropped, while a name with an empty value is still sent, its value
    // being a single space.
    if (name.empty())
        return;
    TlvList attribute;
    attribute.addString(TagUserAttributeName, name);
    // The register prints name and value without a gap of its own.
    attribute.addString(TagUserAttributeValue, " " + value);
    list.addStlv(TagUserAttribute, attribute);
}

int addCorrectionBasis(TlvList& list, const std::string& name, const std::string& date,
                       const std::string& number)
{
    const std::int64_t seconds = parse_date_time(date);
    // Compared in 64 bits before the cast below, so a late date is refused instead of wrapping
    // round to an early one. Nothing has been added to the list yet at this point.
    if (seconds < 0 || seconds > UINT32_MAX)
        return SvcDateTimeParse;
    TlvList basis;
    basis.addString(TagCorrectionName, name);
    basis.addU32(TagCorrectionDate, static_cast<std::uint32_t>(seconds));
    basis.addString(TagCorrectionNumber, number);
    list.addStlv(TagCorrectionBasis, basis);
    return 0;
}

int addPayments(TlvList& list, const ReceiptPayments& payments)
{
    // Stops at the first negative sum, with the earlier ones already added: cash 500 and credit -1
    // leave the cash item in the list and return the error.
    for (const PaymentRow& p : kPayments)
        if (!addMoneyIfNotZero(list, p.tag, payments.*p.sum))
            return FrSvcBadFieldValue;
    return 0;
}

void addPositionAgent(TlvList& list, int sign, const PositionAgent& a)
{
    // Sign 2 gives 0x04. A sign above 6 gives 0, and the byte is still sent, but no agent data
    // follows it.
    const std::uint8_t bit = sign <= kMaxAgentSign ? static_cast<std::uint8_t>(1u << sign) : 0;
    list.addByte(TagPositionAgent, bit);

    TlvList agent;
    // Signs 0 and 1 take this branch, 2 and 3 the next one; 4 to 6 match neither and send only the
    // supplier's data.
    if (bit & kBankAgentBits) {
        addIfNotEmpty(agent, TagPayingAgentPhone, a.payingPhone);
        addIfNotEmpty(agent, TagPayingAgentOperation, a.payingOperation);
        addIfNotEmpty(agent, TagTransferOperatorPhone, a.transferPhone);
        addIfNotEmpty(agent, TagTransferOperatorName, a.transferName);
        addIfNotEmpty(agent, TagTransferOperatorAddress, a.transferAddress);
        addIfNotEmpty(agent, TagTransferOperatorInn, a.transferInn);
    } else if (bit & kPaymentAgentBits) {
        addIfNotEmpty(agent, TagPayingAgentPhone, a.payingPhone);
        addIfNotEmpty(agent, TagPaymentOperatorPhone, a.operatorPhone);
    }
    // A group with no filled field is left out entirely rather than sent as an empty nested item.
    if (!agent.empty())
        list.addStlv(TagAgentData, agent);

    TlvList supplier;
    addIfNotEmpty(supplier, TagSupplierPhone, a.supplierPhone);
    addIfNotEmpty(supplier, TagSupplierName, a.supplierName);
    if (!supplier.empty())
        list.addStlv(TagSupplierData, supplier);
    // The supplier's INN goes straight into the position, outside the nested supplier data, so it
    // can be sent even when that group is absent.
    addIfNotEmpty(list, TagSupplierInn, a.supplierInn);
}

AgentGroup addReceiptAgent(TlvList& list, int sign, const ReceiptAgent& a)
{
    // Unlike addPositionAgent, this does not check the upper bound, so the caller must have
    // limited sign to 0..kMaxAgentSign, as addCheckAgent does. Sign 8 would lose its bit in the
    // cast.
    const auto bit = static_cast<std::uint8_t>(1u << sign);
    list.addByte(TagAgents, bit);
    // Stays Other for signs 4 to 6, and the caller then keeps the operation codes it already had.
    AgentGroup group = AgentGroup::Other;
    if (bit & kPaymentAgentBits) {
        group = AgentGroup::Payment;
        addEach(list, TagPayingAgentPhone, a.payingPhones);
        addEach(list, TagPaymentOperatorPhone, a.operatorPhones);
    } else if (bit & kBankAgentBits) {
        group = AgentGroup::Bank;
        // Here the agent items go directly into the receipt's list, not into a nested TagAgentData
        // as for a position.
        addEach(list, TagPayingAgentPhone, a.payingPhones);
        addIfNotEmpty(list, TagTransferOperatorName, a.transferName);
        addIfNotEmpty(list, TagTransferOperatorAddress, a.transferAddress);
        addIfNotEmpty(list, TagTransferOperatorInn, a.transferInn);
        addEach(list, TagTransferOperatorPhone, a.transferPhones);
        addIfNotEmpty(list, TagPayingAgentOperation, a.payingOperation);
    }
    addEach(list, TagSupplierPhone, a.supplierPhones);
    return group;
}

int addRegistration(TlvList& list, const RegistrationData& d)
{
    // Checked before the first item is added, so a refused reason leaves the list unchanged.
    if (d.reregistration) {
        if (d.reason < kMinReason || d.reason > kMaxReason)
            return FrSvcBadReregistrationReason;
        list.addByte(TagReason, static_cast<std::uint8_t>(d.reason));
    }
    addIfNotEmpty(list, TagUserName, d.ownerName);
    addIfNotEmpty(list, TagSettlementAddress, d.address);
    addIfNotEmpty(list, TagUserInn, d.ownerInn);
    addIfNotEmpty(list, TagRegNumber, d.regNumber);
    // The byte fields are sent even when zero, while most empty texts are left out.
    list.addByte(TagTaxSystems, d.taxSystems);
    list.addByte(TagWorkMode, d.workModes);
    addIfNotEmpty(list, TagOfdInn, d.ofdInn);
    addIfNotEmpty(list, TagCashier, d.cashier);
    list.addByte(TagAgents, d.agents);
    addIfNotEmpty(list, TagOfdName, d.ofdName);
    addIfNotEmpty(list, TagAutomatNumber, d.automatNumber);
    // The serial number is the one text here that is sent even when empty.
    list.addString(TagSerialNumber, d.serialNumber);
    // A flag that is false sends no item at all, not a 0.
    for (const RegistrationFlag& f : kRegistrationFlags)
        if (d.*f.flag)
            list.addByte(f.tag, 1);
    addIfNotEmpty(list, TagCashierInn, d.cashierInn);
    addIfNotEmpty(list, TagSettlementPlace, d.place);
    addIfNotEmpty(list, TagFnsSite, d.fnsSite);
    addIfNotEmpty(list, TagSenderEmail, d.senderEmail);
    return 0;
}

} // namespace lumo::trexch
