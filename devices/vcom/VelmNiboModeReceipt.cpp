// Receipts of the Vcom JSON command set: a receipt is built on the register
// one round trip per JSON command (TicketOpen, one TicketOper per position,
// TicketClose); the service keeps only the running total, the open
// receipt's parameters and, on fr3, the accepted marking-code checks.
// No step sends a TicketReset: a failed step leaves the receipt open on the
// register until the client sends "ResetCheck" or completes it. A close
// whose request or answer is lost on the link is settled by the register's
// state (VcomReceiptClose), so that a receipt the register made is answered
// as made and never run again.
#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>

#include "common/Base64.h"
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/vcom/VcomReceiptClose.h"
#include "devices/vcom/VelmNiboModeSteps.h"

namespace lumo::trexch {

using namespace nibo;

namespace {

constexpr int kBadParameter = -514;
constexpr int kNotInThisVersion = -513;
constexpr int kNotImplemented = -507;
constexpr int kOverLimit = 485;
constexpr int kNoVat22 = -523;
constexpr int kNoMarkingCheck = -520;
constexpr int kCheckTypeNoMarking = -522;
// Stands in for the register's own maximum while deviceInfo_ holds none.
constexpr std::int64_t kDefaultGoodsLimit = 999999999;
// Firmware built after this moment (local seconds) prints the additional
// text of an fr3 position.
constexpr std::uint64_t kFr3PositionTextBuild = 1735073999;

// ---- TicketOpen -------------------------------------------------------------

// The cashier header of the receipt.
template <class Header>
void fillOpenHeader(Header& header, const NiboOpenCheckParams& rec)
{
    // Asking for the mutable sub-message creates it, so the cashier block is present even when the
    // name is empty.
    auto* user = header.mutable_userparam();
    user->set_cashiername(toRegister(rec.cashierName));
    if (!rec.cashierINN.empty())
        user->set_cashierinn(firstBytes(rec.cashierINN, 12));
    header.set_printdoc(rec.printDoc);
}

// PaymentType of a JSON check type: 1 to 4 for receipts, 5 to 8 for
// corrections (which need protocol 2.1.0 or later).
int paymentType(const NiboOpenCheckParams& rec, std::uint32_t verProto, std::uint32_t& type)
{
    // Returns 0 and sets `type`, or returns an error code and leaves `type` alone. Check type 5 on
    // protocol 0x20100 gives 6; on 0x200FF it gives -513, while check type 1 gives 2 on both.
    if (rec.checkType > 7)
        return kBadParameter;
    if (rec.checkType >= 4 && verProto < 0x20100)
        return kNotInThisVersion;
    type = rec.checkType + 1u;
    return 0;
}

// Sets an optional text field only when the text is not empty.
#define TV_SET_IF_ANY(msg, field, value)            \
    do {                                            \
        const std::string text_ = (value);          \
        if (!text_.empty())                         \
            (msg).set_##field(text_);               \
    } while (0)

// Runs only for payment types 5 to 8. The cause name and number are optional, but the date is read
// in every case, so one that readDate rejects refuses the whole opening.
template <class Req>
int fillCorrection(Req& request, const NiboOpenCheckParams& rec)
{
    if (rec.correctionType != 0 && rec.correctionType != 1)
        return kBadParameter;
    request.set_correctiontype(static_cast<std::uint32_t>(rec.correctionType));
    // A compile-time test for the field: a message type without a cause name skips this block,
    // which lets one template serve both families.
    if constexpr (requires { request.set_causename(std::string{}); }) {
        if (!rec.causeName.empty())
            request.set_causename(toRegister(rec.causeName));
    }
    if (!readDate(rec.causeDocDate, *request.mutable_causedocdate()))
        return kBadParameter;
    if (!rec.causeDocNum.empty())
        request.set_causedocnum(toRegister(rec.causeDocNum));
    return 0;
}

// Buyer, operation and industry data that only fr3 carries.
int fillFr3Open(fr3::PrCmdTicketOpen& request, const NiboOpenCheckParams& rec)
{
    // The empty test must stand before readDate, because mutable_customerdateofbirth() would
    // create the field in the request. An absent date is simply left out, while a given but
    // unreadable one refuses the opening.
    if (!rec.birthday.empty() && !readDate(rec.birthday, *request.mutable_customerdateofbirth()))
        return kBadParameter;
    if (!rec.citizenship.empty())
        request.set_customercitizenship(firstBytes(rec.citizenship, 3));
    // Codes are never negative: a negative one is left out rather than sent
    // as a huge unsigned number.
    if (rec.docType >= 0)
        request.set_customerdoctypecode(static_cast<std::uint32_t>(rec.docType));
    if (!rec.docData.empty())
        request.set_customerdocdata(toRegister(rec.docData, 64));
    if (!rec.buyerAddress.empty())
        request.set_customeraddress(toRegister(rec.buyerAddress, 256));
    if (!rec.opTime.empty() && !readDateTime(rec.opTime, *request.mutable_operattributedate()))
        return kBadParameter;
    if (rec.opID >= 0)
        request.set_operattributeid(static_cast<std::uint32_t>(rec.opID));
    if (!rec.orcAttrValue.empty())
        request.set_operattributedata(toRegister(rec.orcAttrValue, 64));
    // Zero counts as not given here, unlike the document type and operation codes above, where 0
    // is sent.
    if (rec.timeZone > 0)
        request.set_timezone(static_cast<std::uint32_t>(rec.timeZone));
    return 0;
}

// One industry attribute per element, each field only when given.
template <class Req>
int fillIndustry(Req& request, const std::vector<NiboIndustryAttribute>& attributes)
{
    // The entry is added before its fields are looked at, so an element with all fields empty
    // still yields an entry and the order is kept. Both the opening and each position of fr3 use
    // this.
    for (const auto& a : attributes) {
        auto* out = request.add_indattribute();
        if (!a.idFOIV.empty())
            out->set_foiv(toRegister(a.idFOIV, 3));
        if (!a.docDate.empty() && !readDate(a.docDate, *out->mutable_date()))
            return kBadParameter;
        if (!a.docNum.empty())
            out->set_number(toRegister(a.docNum, 32));
        if (!a.attrValue.empty())
            out->set_value(toRegister(a.attrValue, 256));
    }
    return 0;
}

// Fills the request without contacting the register. A nonzero return means the request is only
// partly filled and must not be sent.
template <class Req>
int buildTicketOpen(Req& request, const NiboOpenCheckParams& rec, std::uint32_t verProto)
{
    fillOpenHeader(*request.mutable_queryparams(), rec);
    std::uint32_t type = 0;
    if (const int code = paymentType(rec, verProto, type); code != 0)
        return code;
    request.set_paymenttype(type);
    request.set_taxvariant(rec.taxSystem);
    TV_SET_IF_ANY(request, senderemail, toRegister(rec.senderEmail));
    TV_SET_IF_ANY(request, addresssettle, toRegister(rec.address));
    TV_SET_IF_ANY(request, placesettle, toRegister(rec.location));
    TV_SET_IF_ANY(request, additionalattribute, toRegister(rec.additionalProps));
    TV_SET_IF_ANY(request, userattributename, toRegister(rec.attrName));
    TV_SET_IF_ANY(request, userattributeval, toRegister(rec.attrValue));
    TV_SET_IF_ANY(request, customername, toRegister(rec.buyerName));
    TV_SET_IF_ANY(request, customerinn, rec.buyerINN);
    if (type >= 5)
        if (const int code = fillCorrection(request, rec); code != 0)
            return code;
    // Decided at compile time, since the functions called here use fields of the fr3 message; for
    // fr2 this branch is not instantiated.
    if constexpr (std::is_same_v<Req, fr3::PrCmdTicketOpen>) {
        if (const int code = fillFr3Open(request, rec); code != 0)
            return code;
        return fillIndustry(request, rec.industryAttribute);
    }
    return 0;
}

void takeTicketOpen(const fr2::PrAnswTicketOpen& answer, NiboOpenCheckParams& rec)
{
    // A number missing from the answer leaves the caller's value unchanged. The overload is chosen
    // by answer type: fr2 has the numbers at the top level, fr3 in a nested result.
    if (answer.has_checknumber())
        rec.checkNum = answer.checknumber();
    if (answer.has_shiftnumber())
        rec.shiftNum = answer.shiftnumber();
}

void takeTicketOpen(const fr3::PrAnswTicketOpen& answer, NiboOpenCheckParams& rec)
{
    if (!answer.has_ticketopenresult())
        return;
    rec.checkNum = answer.ticketopenresult().checknumber();
    rec.shiftNum = answer.ticketopenresult().shiftnumber();
}

// ---- TicketOper -------------------------------------------------------------

// TaxNum of a JSON tax code; the VAT 22% codes (11, 12) need the newer
// protocols, whose numbering also moved the 20% rates.
int taxNum(int taxCode, bool older, std::uint32_t& num)
{
    // Indexed by tax code minus 1. Code 1 is number 4 in the older table and 10 in the newer one,
    // where 4 now belongs to code 11. The wrong table would therefore send a valid number for a
    // different rate, so the choice must follow the protocol version.
    static constexpr int kOlder[12] = {4, 2, 5, 3, 1, 0, 6, 8, 7, 9, kNoVat22, kNoVat22};
    static constexpr int kNewer[12] = {10, 2, 11, 3, 1, 0, 6, 8, 7, 9, 4, 5};
    // A code outside 1 to 12 is not an error: it is sent as number 0.
    if (taxCode < 1 || taxCode > 12) {
        num = 0;
        return 0;
    }
    const int value = (older ? kOlder : kNewer)[taxCode - 1];
    // Negative table entries are error codes, not tax numbers: codes 11 and 12 in the older table
    // return -523.
    if (value < 0)
        return value;
    num = static_cast<std::uint32_t>(value);
    return 0;
}

template <class Req>
void fillAgent(Req& request, const NiboGoodsItem& rec)
{
    // 255 marks a position without an agent, and then the supplier data is left out too. Other
    // codes are shifted by one, so code 0 is sent as 1.
    if (rec.agentCode == 255)
        return;
    request.set_agent(rec.agentCode + 1u);
    // Filled apart from the request and copied in only if some field was set. Filling it in place
    // would leave an empty agent block in the request.
    std::remove_reference_t<decltype(*request.mutable_agentdata())> agent;
    TV_SET_IF_ANY(agent, payingagentoperation, toRegister(rec.payingOp));
    TV_SET_IF_ANY(agent, payingagentphone, agentPhone(rec.payingPhone));
    TV_SET_IF_ANY(agent, receivepaymentsoperatorphone, agentPhone(rec.operatorPhone));
    TV_SET_IF_ANY(agent, moneytransferoperatorphone, agentPhone(rec.transfPhone));
    TV_SET_IF_ANY(agent, moneytransferoperatorname, toRegister(rec.transfName));
    TV_SET_IF_ANY(agent, moneytransferoperatoraddress, toRegister(rec.transfAddress));
    TV_SET_IF_ANY(agent, moneytransferoperatorinn, rec.transfINN);
    if (agent.ByteSizeLong() != 0)
        *request.mutable_agentdata() = agent;
    auto& purveyor = *request.mutable_purveyordata();
    TV_SET_IF_ANY(purveyor, purveyorphone, agentPhone(rec.supplierPhone));
    TV_SET_IF_ANY(purveyor, purveyorname, toRegister(rec.supplierName));
    TV_SET_IF_ANY(purveyor, purveyorinn, rec.supplierINN);
    // The supplier block was created in place, so an empty one is removed again. The reference
    // above must not be used after this.
    if (purveyor.ByteSizeLong() == 0)
        request.clear_purveyordata();
}

// fr2 marking: the base64 marking code, else the nomenclature code, else the
// decoded code, the first that is given.
int fillFr2GoodCode(fr2::PrCmdTicketOper& request, const NiboGoodsItem& rec)
{
    // Gathered locally and attached only when it has a marking text, so an unmarked position
    // carries no code block.
    fr2::PrGoodCodeData code;
    if (!rec.markingCode.empty()) {
        LogLine(LogTimestamp(), "VelmNiboMode::AddGoods()", "marking(base64)=", rec.markingCode);
        try {
            // An empty result is turned into an exception so that both ways of failing reach the
            // one handler, which refuses the position before it is sent.
            const std::optional<std::string> binary = decodeMarkingCode(rec.markingCode);
            if (!binary)
                throw Base64Error();
            code.set_binarymark(firstBytes(*binary, 32));
            code.set_marking(nomenclatureCodeFromBase64(rec.markingCode));
        } catch (const std::exception& e) {
            // A code that is not base64 cannot reach the register.
            LogLine(LogTimestamp(), "VelmNiboMode::AddGoods()", "bad marking code:", e.what());
            return kBadParameter;
        }
    } else if (!rec.nomenclatureCode.empty()) {
        LogLine(LogTimestamp(), "VelmNiboMode::AddGoods()", "nomenclature_code=", rec.nomenclatureCode);
        code.set_marking(rec.nomenclatureCode);
    } else if (!rec.mc.empty()) {
        LogLine(LogTimestamp(), "VelmNiboMode::AddGoods()", "mc=", rec.mc);
        code.set_marking(rec.mc);
    }
    if (!code.marking().empty())
        *request.mutable_goodcodedata() = code;
    return 0;
}

// A product code that the register takes without an OISM check: its type
// and text, by the kind of the code.
bool productCode(int kind, const std::string& mc, std::uint32_t& type, std::string& code)
{
    // True means the position needs no accepted check, even if `code` comes back empty; false
    // sends the caller to look for a check.
    switch (kind) {
    case kGs1Ean8: type = 1; code = mc.substr(0, 8); return true;
    case kGs1Ean13: type = 2; code = mc.substr(0, 13); return true;
    // The code is recognised but has no text, so fillGoodCode adds no code data and the position
    // goes out unmarked.
    case kGs1Itf14: type = 0; code.clear(); return true;
    case kGs1Fur: type = 7; code = mc.substr(0, 20); return true;
    // Takes up to 23 characters from index 8, so a 40-character code gives indexes 8 to 30. The
    // length test matters because substr throws when the start lies beyond the end of the string.
    case kGs1Code68: type = 8; code = mc.size() > 8 ? mc.substr(8, 23) : std::string{}; return true;
    case kGs1Code150: type = 9; code = mc.substr(0, 14); return true;
    default: return false;
    }
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    // Sizes are compared first because this form of std::equal reads as many characters of `b` as
    // `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed: std::tolower is undefined for a negative char, which bytes
               // above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void fillFromCheck(fr3::PrGoodCodeData& out, const MarkingCodeCheck& check)
{
    // Copies what the check itself settled. Status and fraction are left to the caller, whose
    // source for them depends on whether the position has a planned status.
    out.set_markfull(check.MarkFull);
    out.set_markcode(check.MarkCode);
    out.set_markcodetype(check.MarkCodeType);
    // Only the first product code goes to the register, and the test guards front(), which is
    // undefined on an empty list.
    if (!check.ProdCodes.empty()) {
        auto* prod = out.add_prodcode();
        prod->set_prodcodetype(check.ProdCodes.front().type);
        prod->set_prodcode(check.ProdCodes.front().code);
    }
    out.set_fncheckres(check.FNCheckRes);
    out.set_markreqcode(check.MarkReqCode);
    out.set_markreqres(check.MarkReqRes);
    out.set_markcheckres(check.MarkCheckRes);
    out.set_processingmode(check.ProcessingMode);
}

// ---- TicketClose ------------------------------------------------------------

struct PaymentSums {
    std::int64_t cash, ecash, prepayment, credit, consideration;
    bool cashZeroSent = false; // 0 in cash is sent when nothing is owed
};

// The client may leave the payment out or overpay with a single non-cash
// form: the receipt total then fills or caps it.
PaymentSums normalisePayments(const NiboCloseCheckParams& rec, std::int64_t total)
{
    // Works on a copy, so the client's record keeps the sums it came with.
    PaymentSums p{rec.cash, rec.ecash, rec.prepayment, rec.credit, rec.consideration};
    // fillPayments leaves out zero sums, so a free receipt would otherwise go out with no payment
    // at all. With a total of 0 and ecash of 500, the cap below brings ecash to 0 and the explicit
    // cash 0 is what remains.
    if (p.cash == 0 && total == 0)
        p.cashZeroSent = true;
    // No payment given means the whole total is paid in cash: a total of 1500 gives cash 1500.
    if (p.cash == 0 && p.ecash == 0 && p.prepayment == 0 && p.credit == 0 && p.consideration == 0)
        p.cash = total;
    // A total of 1500 with ecash of 2000 as the only non-cash form is capped to 1500. If two
    // non-cash forms are given, both go out unchanged. Cash above the total is also left as given.
    if (p.ecash > total && p.prepayment == 0 && p.credit == 0 && p.consideration == 0)
        p.ecash = total;
    if (p.prepayment > total && p.ecash == 0 && p.credit == 0 && p.consideration == 0)
        p.prepayment = total;
    if (p.credit > total && p.ecash == 0 && p.prepayment == 0 && p.consideration == 0)
        p.credit = total;
    if (p.consideration > total && p.ecash == 0 && p.prepayment == 0 && p.credit == 0)
        p.consideration = total;
    return p;
}

bool anyNegative(const NiboCloseCheckParams& rec)
{
    // fillPayments casts these sums to unsigned, where -1 would become 18446744073709551615, so
    // CloseCheck runs this test before anything else.
    if (rec.cash < 0 || rec.ecash < 0 || rec.prepayment < 0 || rec.credit < 0 || rec.consideration < 0)
        return true;
    return std::any_of(rec.ecashPaymentInfo.begin(), rec.ecashPaymentInfo.end(),
                       [](const NiboEcashPayment& e) { return e.sum < 0; });
}

template <class Payments>
void fillPayments(Payments& out, const PaymentSums& p, const NiboCloseCheckParams& rec)
{
    // A zero in cash is sent only on the flag from normalisePayments; the other forms are left out
    // when zero.
    if (p.cash != 0 || p.cashZeroSent)
        out.set_cash(static_cast<std::uint64_t>(p.cash));
    if (p.ecash != 0)
        out.set_electronicpayment(static_cast<std::uint64_t>(p.ecash));
    if (p.prepayment != 0)
        out.set_advancepayment(static_cast<std::uint64_t>(p.prepayment));
    if (p.credit != 0)
        out.set_credit(static_cast<std::uint64_t>(p.credit));
    if (p.consideration != 0)
        out.set_cashprovision(static_cast<std::uint64_t>(p.consideration));
    for (const auto& e : rec.ecashPaymentInfo) {
        auto* info = out.add_epayinfo();
        info->set_amount(static_cast<std::uint64_t>(e.sum));
        info->set_paymentmethod(e.method);
        info->set_identifiers(toRegister(e.ids, 256));
        if (!e.addInfo.empty())
            info->set_additionalinformation(toRegister(e.addInfo, 256));
    }
}

void fillContact(fr2::PrCmdTicketClose& request, const std::string& to)
{
    // fr2 has separate fields for a phone and an address, so the kind of contact picks the field;
    // the fr3 overload puts both kinds into one.
    if (isPhoneNumber(to))
        request.set_customerphone(to);
    else
        request.set_customeremail(toRegister(to));
}

void fillContact(fr3::PrCmdTicketClose& request, const std::string& to)
{
    request.set_customercontact(isPhoneNumber(to) ? to : toRegister(to));
}

template <class Result>
void takeCloseResult(const Result& r, NiboCloseCheckParams& rec)
{
    // Works on the fr2 answer itself and on the nested fr3 result, which share these field names.
    // Absent fields leave the record as it was.
    if (r.has_checknumber())
        rec.checkNum = r.checknumber();
    if (r.has_fiscaldocnum())
        rec.fiscalDocNum = r.fiscaldocnum();
    if (r.has_shiftnumber())
        rec.shiftNum = r.shiftnumber();
    if (r.has_fiscalsign())
        rec.fiscalSign = std::to_string(r.fiscalsign());
    if (r.has_ofdurl())
        rec.checkUrl = cp1251ToUtf8(r.ofdurl());
    if (r.has_fdocdatatime())
        rec.dateTime = VelmServiceLayer::DateTimeToText(r.fdocdatatime());
}

void takeTicketClose(const fr2::PrAnswTicketClose& answer, NiboCloseCheckParams& rec)
{
    takeCloseResult(answer, rec);
}

void takeTicketClose(const fr3::PrAnswTicketClose& answer, NiboCloseCheckParams& rec)
{
    if (answer.has_ticketcloseresult())
        takeCloseResult(answer.ticketcloseresult(), rec);
}

// A close whose answer was lost: the numbers the register's status reports
// for the document it made. The status carries neither the fiscal sign nor
// the OFD address.
void takeClosedState(const VcomTicketState& state, NiboCloseCheckParams& rec)
{
    rec.checkNum = state.checkNum;
    // The status may come without a document number; 0 then stands for an unknown one.
    rec.fiscalDocNum = state.lastDocNum.value_or(0);
    rec.shiftNum = state.shiftNum;
    rec.dateTime = state.lastDocDateTime;
}

} // namespace

// ---- OpenCheck --------------------------------------------------------------

int VelmNiboMode::OpenCheck(NiboOpenCheckParams& rec)
{
    // Opening now would overwrite the total and parameters that a repeated CloseCheck needs if the
    // register still holds the earlier receipt.
    if (heldUnknown_ || settledClose_)
        return refuseUnsettled(rec);
    // The old total goes before the register is asked, so positions of an earlier receipt cannot
    // count towards this one.
    receiptTotal_ = 0;
    ResetReceipt();
    return onProtocol(rec, [&](auto set) { return openCheckOn<decltype(set)>(rec); });
}

template <class Set>
int VelmNiboMode::openCheckOn(NiboOpenCheckParams& rec)
{
    typename Set::Pipes pipes(core_);
    RequestOf<&Set::ReqPipe::SendTicketOpen> request;
    // Bad parameters end here, before an exchange, so the register's state is untouched.
    if (const int code = buildTicketOpen(request, rec, verProto()); code != 0)
        return codeResult(rec, code);
    AnswerOf<&Set::AnswPipe::RecvTicketOpen> answer;
    if (step(*service_, pipes, &Set::ReqPipe::SendTicketOpen, &Set::AnswPipe::RecvTicketOpen, request, answer,
             rec) != 0)
        return rec.result;
    takeTicketOpen(answer, rec);
    // Set only after the register has accepted the opening, since AddGoods and CloseCheck use this
    // state to decide whether there is a receipt to work on.
    ticket_ = Ticket::Open;
    receipt_.result.printDoc = rec.printDoc;
    // Kept for later commands: the check type decides which marking statuses suit a position, and
    // the internet flag is sent with the close.
    receipt_.openParams = rec;
    // Read once and then reused while a model is held. The pipes of this command serve for the
    // extra exchange.
    if (deviceInfo_.model.empty())
        readDeviceInfo<Set>(pipes, rec.sessionId);
    return rec.result;
}

// The maximum goods sum that AddGoods checks against comes from here; a
// failure of this read does not fail the receipt.
template <class Set>
void VelmNiboMode::readDeviceInfo(typename Set::Pipes& pipes, const std::string& sessionId)
{
    RequestOf<&Set::ReqPipe::SendGetTableParamKKT> request;
    AnswerOf<&Set::AnswPipe::RecvGetTableParamKKT> answer;
    // A record of its own keeps a failed read out of the OpenCheck answer.
    NiboCommonInfo info;
    info.sessionId = sessionId;
    if (step(*service_, pipes, &Set::ReqPipe::SendGetTableParamKKT, &Set::AnswPipe::RecvGetTableParamKKT, request,
             answer, info) == 0) {
        takeCommonInfo(*service_, answer, info, organizationName_);
        deviceInfo_ = info;
        return;
    }
    // Only the error is kept. The model stays empty, so the next opening tries again, and AddGoods
    // uses the default limit while no maximum is known.
    deviceInfo_.result = info.result;
    deviceInfo_.description = info.description;
}

// ---- AddGoods ---------------------------------------------------------------

int VelmNiboMode::AddGoods(NiboGoodsItem& rec)
{
    if (heldUnknown_ || settledClose_)
        return refuseUnsettled(rec);
    if (ticket_ == Ticket::Closed)
        return refuseNoReceipt(rec);
    // Negative amounts would reach the register as huge unsigned numbers.
    if (rec.price < 0 || rec.qty < 0 || rec.sum < 0 || rec.exciseAmount < 0 ||
        rec.qty / 10 > std::int64_t{INT32_MAX})
        return codeResult(rec, kBadParameter);
    // A maximum of 0 means none has been read from the register.
    const std::int64_t limit = deviceInfo_.maxGoodsSum != 0 ? deviceInfo_.maxGoodsSum : kDefaultGoodsLimit;
    // The second test protects the cast to 32 bits below when the register's own limit is larger
    // than INT32_MAX.
    if (rec.price > limit || rec.price > std::int64_t{INT32_MAX})
        return codeResult(rec, kOverLimit);
    // The register's count is a tenth of the JSON quantity and the remainder is dropped: 10000
    // becomes 1000, and 1005 becomes 100. The range was tested above, so the cast cannot overflow.
    const auto count = static_cast<std::int32_t>(rec.qty / 10);
    std::int64_t positionSum = 0;
    if (VelmServiceLayer::CalcPositionSum(count, static_cast<std::int32_t>(rec.price), positionSum, limit) != 0)
        return codeResult(rec, kOverLimit);
    receiptTotal_ += static_cast<std::uint64_t>(positionSum);
    // addGoodsOn uses positionSum only for its log line; the sum sent to the register is the
    // client's.
    return onProtocol(rec, [&](auto set) { return addGoodsOn<decltype(set)>(rec, positionSum); });
}

template <class Set>
int VelmNiboMode::addGoodsOn(NiboGoodsItem& rec, std::int64_t positionSum)
{
    const auto count = static_cast<std::uint32_t>(rec.qty / 10);
    LogLine(LogTimestamp(), "VelmNiboMode::AddGoods() price=", rec.price, " qty=", count, " psum=", positionSum);
    typename Set::Pipes pipes(core_);
    RequestOf<&Set::ReqPipe::SendTicketOper> request;
    const std::uint32_t proto = verProto();
    // Each family moved to the new tax numbering at its own version: fr2 at 0x20102, fr3 at
    // 0xA0003. An fr2 register at 0x20101 thus still gets the older table.
    const bool older = Set::fr3 ? proto < 0xA0003 : proto < 0x20102;
    std::uint32_t tax = 0;
    if (const int code = taxNum(rec.taxCode, older, tax); code != 0)
        return codeResult(rec, code);
    request.set_name(toRegister(rec.productName, 128));
    request.set_price(static_cast<std::uint64_t>(rec.price));
    request.set_count(count);
    request.set_sumwithdiscount(static_cast<std::uint64_t>(rec.sum));
    request.set_taxnum(tax);
    request.set_calculationsubject(rec.productTypeCode);
    request.set_paymentmethod(rec.paymentFormCode);
    // fr3 leaves out a zero section or unit, while fr2 gets product number, section and discount
    // in each request, zeros included.
    if constexpr (Set::fr3) {
        if (rec.section != 0)
            request.set_section(rec.section);
        if (rec.measureUnit != 0)
            request.set_measureunit(rec.measureUnit);
    } else {
        request.set_plu(rec.productID);
        request.set_section(rec.section);
        request.set_discountsum(0);
    }
    fillAgent(request, rec);
    if (rec.exciseAmount != 0)
        request.set_excise(static_cast<std::uint32_t>(rec.exciseAmount));
    TV_SET_IF_ANY(request, codcountry, toRegister(rec.countryOfOrigin));
    TV_SET_IF_ANY(request, declaration, toRegister(rec.customsDeclaration));
    // The code data can refuse the position, for example when no accepted check fits, and this
    // happens before the request is sent.
    if (const int code = fillGoodCode(request, rec); code != 0)
        return codeResult(rec, code);
    TV_SET_IF_ANY(request, additionalattribute, toRegister(rec.additionalAttribute));
    // The build date matters only on fr3; for fr2 the first half of the test already holds and the
    // date is not asked for. On older fr3 firmware the text is dropped without an error.
    if (!rec.addInfo.empty() && (!Set::fr3 || service_->GetBuildDate() > kFr3PositionTextBuild))
        request.set_exttextdata(toRegister(rec.addInfo, 64));
    if constexpr (Set::fr3)
        if (const int code = fillIndustry(request, rec.industryAttribute); code != 0)
            return codeResult(rec, code);
    AnswerOf<&Set::AnswPipe::RecvTicketOper> answer;
    if (step(*service_, pipes, &Set::ReqPipe::SendTicketOper, &Set::AnswPipe::RecvTicketOper, request, answer,
             rec) != 0)
        return rec.result;
    // Read without presence tests, so a field missing from the answer comes out as its protobuf
    // default, normally 0.
    rec.checkNum = answer.checknumber();
    rec.shiftNum = answer.sessionnumber();
    rec.goodsNum = static_cast<std::uint32_t>(answer.goodsnum());
    rec.goodsSum = answer.goodssum();
    rec.taxSum = answer.taxsum();
    rec.checkSum = answer.checksum();
    return rec.result;
}

template <class Req>
int VelmNiboMode::fillGoodCode(Req& request, const NiboGoodsItem& rec)
{
    if constexpr (std::is_same_v<Req, fr2::PrCmdTicketOper>) {
        return fillFr2GoodCode(request, rec);
    } else {
        if (rec.mc.empty())
            return 0;
        // The kind found here decides the path: plain product codes are sent at once, others need
        // a check accepted earlier.
        const int kind = Gs1Parse(rec.mc.c_str());
        std::uint32_t type = 0;
        std::string prod;
        if (productCode(kind, rec.mc, type, prod)) {
            LogLine(LogTimestamp(), "VelmNiboMode::AddGoods() mark=", rec.mc, "w/o OISM");
            if (prod.empty())
                return 0;
            auto* out = request.mutable_goodcodedata();
            out->set_markfull("");
            out->set_markcode(prod);
            out->set_markcodetype(0);
            auto* code = out->add_prodcode();
            code->set_prodcodetype(type);
            code->set_prodcode(prod);
            // No check was made for such a code, so its check results, status and mode are all
            // written as explicit zeros through one list of setters.
            for (auto setter : {&fr3::PrGoodCodeData::set_fncheckres, &fr3::PrGoodCodeData::set_markreqcode,
                                &fr3::PrGoodCodeData::set_markreqres, &fr3::PrGoodCodeData::set_markcheckres,
                                &fr3::PrGoodCodeData::set_status, &fr3::PrGoodCodeData::set_processingmode})
                (out->*setter)(0);
            return 0;
        }
        int code = 0;
        // On nullptr `code` holds -520 or -522, so a marked position without a fitting check is
        // refused, not sent unmarked.
        const MarkingCodeCheck* check = findAcceptedCheck(rec, code);
        if (check == nullptr)
            return code;
        auto* out = request.mutable_goodcodedata();
        fillFromCheck(*out, *check);
        // With a planned status, the status comes from the position and the fraction from the
        // check. Without one it is the reverse: the status comes from the check and the fraction
        // from the position.
        if (rec.hasPlannedStatus) {
            out->set_status(rec.plannedStatus);
            out->set_fractup(static_cast<std::uint32_t>(check->numerator));
            out->set_fractdown(static_cast<std::uint32_t>(check->denominator));
        } else {
            out->set_status(check->Status);
            out->set_fractup(rec.numerator);
            out->set_fractdown(rec.denominator);
        }
        return 0;
    }
}

// The accepted check a marked position refers to: by its full key when the
// planned status is given, else the last check of the same code whose status
// suits the receipt's type.
const MarkingCodeCheck* VelmNiboMode::findAcceptedCheck(const NiboGoodsItem& rec, int& code) const
{
    // Preset so that both searches below report -520 when they find nothing.
    code = kNoMarkingCheck;
    // The key takes the JSON quantity undivided, not the tenth that is sent as the count, so a
    // check must have been stored under that same form to be found.
    if (rec.hasPlannedStatus)
        return findMarkingCheck(
            markingCheckKey(rec.mc, static_cast<std::uint64_t>(rec.qty), rec.numerator, rec.denominator,
                            rec.plannedStatus));
    std::vector<std::uint8_t> statuses;
    // Check types 0 and 4 accept statuses 1, 2 and 5; types 1 and 5 accept 3 and 4. The remaining
    // types cannot carry a marked position here and answer -522.
    switch (receipt_.openParams.checkType) {
    case 0:
    case 4: statuses = {1, 2, 5}; break;
    case 1:
    case 5: statuses = {3, 4}; break;
    default: code = kCheckTypeNoMarking; return nullptr;
    }
    const MarkingCodeCheck* found = nullptr;
    // The loop runs to the end on purpose, so a later match in the container's order replaces an
    // earlier one. The pointer refers into markingChecks_ and must be used before that is cleared.
    for (const auto& [key, check] : markingChecks_)
        if (equalNoCase(check.MarkFull, rec.mc) &&
            std::find(statuses.begin(), statuses.end(), check.Status) != statuses.end())
            found = &check;
    return found;
}

// ---- CloseCheck -------------------------------------------------------------

int VelmNiboMode::CloseCheck(NiboCloseCheckParams& rec)
{
    // The order of these tests matters: bad sums first, then an outcome already known, then the
    // lack of a receipt, and only then an exchange with the register.
    if (anyNegative(rec))
        return codeResult(rec, kBadParameter);
    if (settledClose_) {
        // A settlement made earlier found the receipt made: its numbers.
        const NiboCloseCheckParams made = *settledClose_;
        // Only these four values are known from the register's state, so the other fields of the
        // answer stay as they came.
        rec.checkNum = made.checkNum;
        rec.fiscalDocNum = made.fiscalDocNum;
        rec.shiftNum = made.shiftNum;
        rec.dateTime = made.dateTime;
        // The stored outcome is given out once; a further CloseCheck is then refused for want of
        // an open receipt.
        forgetReceipt();
        return codeResult(rec, 0);
    }
    // A held receipt passes whatever ticket_ says, because the register has yet to tell what
    // became of it.
    if (!heldUnknown_ && ticket_ == Ticket::Closed)
        return refuseNoReceipt(rec);
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        return heldUnknown_ ? closeHeldOn<S>(rec) : closeCheckOn<S>(rec);
    });
}

int VelmNiboMode::refuseUnsettled(NiboResult& rec) const
{
    // Writes the refusal straight into `rec`; the text names the two commands that lead out of
    // this state.
    rec.result = kReceiptUnsettled;
    rec.description = "Результат закрытия предыдущего чека ещё не получен: повторите CloseCheck, чтобы узнать его, "
                      "или сбросьте чек командой ResetCheck";
    return rec.result;
}

int VelmNiboMode::refuseNoReceipt(NiboResult& rec) const
{
    rec.result = kNoOpenReceipt;
    rec.description = "Чек не открыт";
    return rec.result;
}

void VelmNiboMode::forgetReceipt()
{
    // Ends the receipt on the service's side only; nothing is sent. The opening parameters are
    // left alone here, and DropReceipt calls ResetReceipt in addition.
    ticket_ = Ticket::Closed;
    heldUnknown_.reset();
    settledClose_.reset();
    receiptTotal_ = 0;
}

void VelmNiboMode::DropReceipt()
{
    forgetReceipt();
    ResetReceipt();
}

void VelmNiboMode::DropOpenReceipt()
{
    // An unknown or settled outcome has to survive until a CloseCheck has fetched it, so only an
    // ordinary open receipt is dropped.
    if (heldUnknown_ || settledClose_)
        return;
    DropReceipt();
}

// The repeated close of a receipt whose first close left its outcome
// unknown: nothing is sent until the register's state tells what happened.
template <class Set>
int VelmNiboMode::closeHeldOn(NiboCloseCheckParams& rec)
{
    {
        // The inner block limits the life of these pipes: they must be gone before closeCheckOn
        // builds its own set.
        typename Set::Pipes pipes(core_);
        VcomReceiptClose close(*service_, rec.result, rec.description);
        close.settleHeld(pipes, rec.sessionId, *heldUnknown_);
        // Four outcomes are told apart: made, still unknown, not made and gone, and not made but
        // still open. Only the last goes on to a new close.
        if (close.settled()) {
            takeClosedState(close.state(), rec);
            forgetReceipt();
            // The checks belonged to the receipt now made, and left in place they could match a
            // position of the next one.
            if constexpr (Set::fr3) {
                lastCheckRequest_.reset();
                markingChecks_.clear();
            }
            return rec.result;
        }
        // The mark stays set, so the next CloseCheck asks the register again and does not send a
        // second close.
        if (close.unknownSince())
            return rec.result;
        // The close is now known not to have happened. With the mark left set, later commands
        // would go on being refused as unsettled.
        heldUnknown_.reset();
        if (!close.stillOpen()) {
            forgetReceipt();
            rec.result = kNoOpenReceipt;
            rec.description = "Чек не был пробит, и ККТ больше не держит его открытым: откройте чек заново";
            return rec.result;
        }
    }
    // Not made, and the register still holds the ticket: the receipt goes on
    // and is closed now (the pipes above are gone, so these register anew).
    return closeCheckOn<Set>(rec);
}

int VelmNiboMode::settleBeforeDocument(NiboResult& rec)
{
    // Returns 0 when the caller may go on with its document. With nothing held this costs no
    // exchange.
    if (!heldUnknown_)
        return 0;
    return onProtocol(rec, [&](auto set) { return settleBeforeDocumentOn<decltype(set)>(rec); });
}

template <class Set>
int VelmNiboMode::settleBeforeDocumentOn(NiboResult& rec)
{
    typename Set::Pipes pipes(core_);
    // The settlement reports into local variables, so `rec` is written here only if the document
    // has to be refused.
    int result = 0;
    std::string text;
    VcomReceiptClose close(*service_, result, text);
    close.settleHeld(pipes, rec.sessionId, *heldUnknown_);
    if (close.settled()) {
        NiboCloseCheckParams made;
        takeClosedState(close.state(), made);
        // The receipt was made, but the client that asked for its close has not been told. The
        // numbers wait here for the next CloseCheck, while the document at hand may proceed.
        settledClose_ = made;
        heldUnknown_.reset();
        ticket_ = Ticket::Closed;
        return 0;
    }
    if (close.unknownSince())
        return refuseUnsettled(rec);
    heldUnknown_.reset();
    // If the register still holds the ticket, ticket_ is left alone and the receipt can be
    // continued or closed later.
    if (!close.stillOpen())
        ticket_ = Ticket::Closed;
    return 0;
}

template <class Set>
int VelmNiboMode::closeCheckOn(NiboCloseCheckParams& rec)
{
    typename Set::Pipes pipes(core_);
    RequestOf<&Set::ReqPipe::SendTicketClose> request;
    LogLine(LogTimestamp(), "VelmNiboMode::CloseCheck() check total=", receiptTotal_);
    // The total gathered by AddGoods fills in or caps the client's sums; the register gets the
    // adjusted ones.
    const PaymentSums sums = normalisePayments(rec, static_cast<std::int64_t>(receiptTotal_));
    fillPayments(*request.mutable_payments(), sums, rec);
    // Contacts of four bytes or fewer are ignored without an error, so the close goes out without
    // one.
    if (rec.sendCheckTo.size() > 4)
        fillContact(request, rec.sendCheckTo);
    if (!rec.addInfo.empty())
        request.set_exttextdata(toRegister(rec.addInfo, 512));
    // The choice made in OpenCheck takes effect here, and the field is sent only to turn printing
    // off.
    if (!receipt_.result.printDoc)
        request.set_printdoc(false);
    receipt_.result.printDoc = true;
    if (receipt_.openParams.internet)
        request.set_internetsale(1);
    AnswerOf<&Set::AnswPipe::RecvTicketClose> answer;
    // Holds references to the record's result and description, so whatever run() reports is
    // already in the answer.
    VcomReceiptClose close(*service_, rec.result, rec.description);
    if (close.run(pipes, &Set::ReqPipe::SendTicketClose, &Set::AnswPipe::RecvTicketClose, request, rec.sessionId,
                  answer) != 0) {
        // An unknown outcome freezes the receipt; a state read that found
        // the ticket gone ends it.
        if (const auto since = close.unknownSince())
            heldUnknown_ = since;
        else if (close.readAfter() && !close.stillOpen())
            forgetReceipt();
        return rec.result;
    }
    // Success with the answer lost: the answer message has nothing to read, so the numbers come
    // from the state that proved the receipt was made.
    if (close.settled())
        takeClosedState(close.state(), rec);
    else
        takeTicketClose(answer, rec);
    // Reached only when the receipt was made; after a failure it stays open unless the register's
    // state showed the ticket gone.
    forgetReceipt();
    if constexpr (Set::fr3) {
        lastCheckRequest_.reset();
        markingChecks_.clear();
    }
    return rec.result;
}

// ---- PrintFDCopy ------------------------------------------------------------

int VelmNiboMode::PrintFDCopy(NiboFdCopyRecord& rec)
{
    // The command needs protocol 2.1.1; older registers are refused without an exchange.
    if (verProto() < 0x20101)
        return codeResult(rec, kNotImplemented);
    return onProtocol(rec, [&](auto set) { return printFdCopyOn<decltype(set)>(rec); });
}

template <class Set>
int VelmNiboMode::printFdCopyOn(NiboFdCopyRecord& rec)
{
    typename Set::Pipes pipes(core_);
    RequestOf<&Set::ReqPipe::SendPrintFDCopy> request;
    // With no number given the field stays unset, and the choice of document is left to the
    // register.
    if (rec.fiscalDocNum != 0)
        request.set_fdnum(rec.fiscalDocNum);
    AnswerOf<&Set::AnswPipe::RecvPrintFDCopy> answer;
    return step(*service_, pipes, &Set::ReqPipe::SendPrintFDCopy, &Set::AnswPipe::RecvPrintFDCopy, request, answer,
                rec);
}

#undef TV_SET_IF_ANY

} // namespace lumo::trexch
