// c1_ProcessCheck: one receipt of the 1C method set as fr2 round trips on
// one pair of pipes: ticket open, one ticket operation per position, ticket
// close. Everything that can be refused without the register (sums, prices,
// signs) is refused before the ticket is opened, so that a bad package never
// leaves a half-built receipt behind.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Encoding.h"
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/vcom/VcomFiscalTimes.h"
#include "devices/vcom/VcomReceiptClose.h"
#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VelmC1Mode.h"
#include "devices/vcom/VelmServiceLayer.h"

namespace lumo::trexch {

namespace {

constexpr int kPriceTooHigh = 485;
constexpr int kBadParameter = -514;
constexpr std::int64_t kPriceLimit = 999999999;
constexpr std::size_t kNameBytes = 128;
constexpr std::size_t kVatinBytes = 12;
constexpr std::size_t kBinaryMarkBytes = 32;

// The five payment amounts, as the register counts them.
struct Payments {
    std::uint64_t cash = 0;
    std::uint64_t electronic = 0;
    std::uint64_t advance = 0;
    std::uint64_t credit = 0;
    std::uint64_t provision = 0;
};

// A receipt's own values, worked out before anything is sent.
struct CheckPlan {
    std::uint64_t total = 0;
    Payments payments;
};

// Amounts and quantities that would wrap into huge unsigned values on the
// wire are refused with -514 rather than sent.
int checkSigns(const C1CheckPackageRecord& rec)
{
    for (const C1FiscalString& p : rec.Positions)
        if (p.Quantity < 0 || p.Quantity > INT32_MAX || p.SumWithDiscount < 0 || p.ExciseAmount < 0 ||
            p.ExciseAmount > UINT32_MAX || p.TaxSum < 0 || p.TaxSum > UINT32_MAX || p.Department < 0)
            return kBadParameter;
    for (std::int64_t amount : {rec.Cash, rec.ElectronicPayment, rec.AdvancePayment, rec.Credit, rec.CashProvision})
        if (amount < 0)
            return kBadParameter;
    return 0;
}

// Sums the positions; 485 for a price or a sum beyond what the register takes.
int sumPositions(const C1CheckPackageRecord& rec, std::uint64_t& total)
{
    total = 0;
    for (const C1FiscalString& p : rec.Positions) {
        const auto price = static_cast<std::uint64_t>(p.PriceWithDiscount);
        std::int64_t sum = 0;
        if (price > static_cast<std::uint64_t>(kPriceLimit) ||
            VelmServiceLayer::CalcPositionSum(static_cast<std::int32_t>(p.Quantity),
                                              static_cast<std::int32_t>(price), sum, kPriceLimit) != 0)
            return kPriceTooHigh;
        total += static_cast<std::uint64_t>(sum);
        LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() price=", price, " qty=", p.Quantity, " psum=", sum);
    }
    LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() check total=", total);
    return 0;
}

// Missing payments become the total; a single non-cash payment above the
// total is cut to it (change is given only in cash, so cash stays as it is).
Payments completePayments(const C1CheckPackageRecord& rec, std::uint64_t total)
{
    Payments p{static_cast<std::uint64_t>(rec.Cash), static_cast<std::uint64_t>(rec.ElectronicPayment),
               static_cast<std::uint64_t>(rec.AdvancePayment), static_cast<std::uint64_t>(rec.Credit),
               static_cast<std::uint64_t>(rec.CashProvision)};
    if (p.cash == 0 && p.electronic == 0 && p.advance == 0 && p.credit == 0 && p.provision == 0)
        p.cash = total;
    if (p.electronic > total && p.advance == 0 && p.credit == 0 && p.provision == 0)
        p.electronic = total;
    if (p.advance > total && p.electronic == 0 && p.credit == 0 && p.provision == 0)
        p.advance = total;
    if (p.credit > total && p.electronic == 0 && p.advance == 0 && p.provision == 0)
        p.credit = total;
    if (p.provision > total && p.electronic == 0 && p.advance == 0 && p.credit == 0)
        p.provision = total;
    return p;
}

std::optional<std::uint32_t> taxNumOf(const std::string& tax)
{
    if (tax == "none") return 0;
    if (tax == "0") return 1;
    if (tax == "10") return 2;
    if (tax == "10/110") return 3;
    if (tax == "18" || tax == "20") return 4;
    if (tax == "18/118" || tax == "20/120") return 5;
    return std::nullopt;
}

// A stamp type as a decimal number (leading blanks and a sign allowed,
// anything after the digits ignored); nothing when it is not a number or
// does not fit. A negative type has no meaning to the register and would
// wrap in its unsigned field, so it counts as not fitting.
std::optional<std::uint32_t> stampTypeOf(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < 0 || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void stripPlus(std::string& phone)
{
    if (!phone.empty() && phone.front() == '+')
        phone.erase(0, 1);
}

template <class Setter>
void setText(const std::string& utf8, Setter set)
{
    if (!utf8.empty())
        set(utf8ToCp1251(utf8));
}

void setTicketOpen(const C1CheckPackageRecord& rec, fr2::PrCmdTicketOpen& req)
{
    fr2::PrCmdCommonSessionParam& q = *req.mutable_queryparams();
    q.set_printdoc(rec.printDoc);
    q.mutable_userparam()->set_cashiername(utf8ToCp1251(rec.CashierName));
    if (!rec.CashierVATIN.empty())
        q.mutable_userparam()->set_cashierinn(rec.CashierVATIN.substr(0, kVatinBytes));
    req.set_paymenttype(static_cast<std::uint32_t>(rec.PaymentType));
    req.set_taxvariant(static_cast<std::uint32_t>(rec.TaxVariant));
    setText(rec.SenderEmail, [&](std::string t) { req.set_senderemail(std::move(t)); });
    setText(rec.AddressSettle, [&](std::string t) { req.set_addresssettle(std::move(t)); });
    setText(rec.PlaceSettle, [&](std::string t) { req.set_placesettle(std::move(t)); });
    setText(rec.AdditionalAttribute, [&](std::string t) { req.set_additionalattribute(std::move(t)); });
    setText(rec.Name, [&](std::string t) { req.set_userattributename(std::move(t)); });
    setText(rec.Value, [&](std::string t) { req.set_userattributeval(std::move(t)); });
    setText(rec.CustomerInfo, [&](std::string t) { req.set_customername(std::move(t)); });
    if (!rec.CustomerINN.empty())
        req.set_customerinn(rec.CustomerINN.substr(0, kVatinBytes));
}

void setAgentData(const C1FiscalString& p, fr2::PrCmdTicketOper& req)
{
    fr2::PrAgentData agent;
    setText(p.PayingAgentOperation, [&](std::string t) { agent.set_payingagentoperation(std::move(t)); });
    setText(p.PayingAgentPhone, [&](std::string t) { agent.set_payingagentphone(std::move(t)); });
    setText(p.ReceivePaymentsOperatorPhone,
            [&](std::string t) { agent.set_receivepaymentsoperatorphone(std::move(t)); });
    setText(p.MoneyTransferOperatorPhone, [&](std::string t) { agent.set_moneytransferoperatorphone(std::move(t)); });
    setText(p.MoneyTransferOperatorName, [&](std::string t) { agent.set_moneytransferoperatorname(std::move(t)); });
    setText(p.MoneyTransferOperatorAddress,
            [&](std::string t) { agent.set_moneytransferoperatoraddress(std::move(t)); });
    setText(p.MoneyTransferOperatorVATIN, [&](std::string t) { agent.set_moneytransferoperatorinn(std::move(t)); });
    if (agent.ByteSizeLong() != 0)
        *req.mutable_agentdata() = agent;

    fr2::PrPurveyorData purveyor;
    setText(p.PurveyorPhone, [&](std::string t) { purveyor.set_purveyorphone(std::move(t)); });
    setText(p.PurveyorName, [&](std::string t) { purveyor.set_purveyorname(std::move(t)); });
    setText(p.PurveyorVATIN, [&](std::string t) { purveyor.set_purveyorinn(std::move(t)); });
    if (purveyor.ByteSizeLong() != 0)
        *req.mutable_purveyordata() = purveyor;
}

// False for a marking code that does not decode: a marked good must not be
// sent without its code.
bool setMarking(const std::string& markingCode, fr2::PrCmdTicketOper& req)
{
    fr2::PrGoodCodeData code;
    try {
        const std::optional<std::string> binary = decodeMarkingCode(markingCode);
        if (!binary)
            throw Base64Error();
        code.set_binarymark(binary->substr(0, kBinaryMarkBytes));
        code.set_marking(nomenclatureCodeFromBase64(markingCode));
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() marking code not readable:", e.what());
        return false;
    }
    if (!code.marking().empty())
        *req.mutable_goodcodedata() = code;
    return true;
}

void setStamp(const C1FiscalString& p, fr2::PrCmdTicketOper& req)
{
    const std::optional<std::uint32_t> type = stampTypeOf(p.StampType);
    if (!type)
        return;
    fr2::PrGoodCodeData& code = *req.mutable_goodcodedata();
    code.set_stamptype(*type);
    setText(p.GTIN, [&](std::string t) { code.set_gtin(std::move(t)); });
    setText(p.SerialNumber, [&](std::string t) { code.set_serial(std::move(t)); });
    if (!p.GTIN.empty() && !p.SerialNumber.empty())
        code.set_marking("01" + code.gtin() + "21" + code.serial() + '\x1D');
}

// False when the position cannot go out as given (its marking code does not
// decode).
bool setTicketOper(C1FiscalString& p, fr2::PrCmdTicketOper& req)
{
    req.set_name(utf8ToCp1251(p.Name).substr(0, kNameBytes));
    req.set_count(static_cast<std::uint32_t>(p.Quantity));
    req.set_price(static_cast<std::uint64_t>(p.PriceWithDiscount));
    req.set_sumwithdiscount(static_cast<std::uint64_t>(p.SumWithDiscount));
    req.set_discountsum(p.DiscountSum);
    req.set_taxsum(static_cast<std::uint32_t>(p.TaxSum));
    req.set_calculationsubject(static_cast<std::uint32_t>(p.SignCalculationObject));
    req.set_paymentmethod(static_cast<std::uint32_t>(p.SignMethodCalculation));
    req.set_section(static_cast<std::uint32_t>(p.Department));
    if (auto tax = taxNumOf(p.Tax))
        req.set_taxnum(*tax);
    if (p.ExciseAmount != 0)
        req.set_excise(static_cast<std::uint32_t>(p.ExciseAmount));
    setText(p.CountryOfOrigin, [&](std::string t) { req.set_codcountry(std::move(t)); });
    setText(p.CustomsDeclaration, [&](std::string t) { req.set_declaration(std::move(t)); });
    setText(p.AdditionalAttribute, [&](std::string t) { req.set_additionalattribute(std::move(t)); });

    stripPlus(p.PayingAgentPhone);
    stripPlus(p.ReceivePaymentsOperatorPhone);
    stripPlus(p.MoneyTransferOperatorPhone);
    stripPlus(p.PurveyorPhone);
    // Agent data belongs to a position only together with its agent sign.
    if (p.SignSubjectCalculationAgent >= 0) {
        req.set_agent(static_cast<std::uint32_t>(p.SignSubjectCalculationAgent) + 1);
        setAgentData(p, req);
    }

    if (!p.MarkingCode.empty())
        return setMarking(p.MarkingCode, req);
    if (!p.StampType.empty())
        setStamp(p, req);
    return true;
}

void setTicketClose(const C1CheckPackageRecord& rec, const CheckPlan& plan, fr2::PrCmdTicketClose& req)
{
    setText(rec.CustomerEmail, [&](std::string t) { req.set_customeremail(std::move(t)); });
    if (!rec.CustomerPhone.empty())
        req.set_customerphone(rec.CustomerPhone);
    fr2::PrPayments& pay = *req.mutable_payments();
    const Payments& p = plan.payments;
    if (p.cash != 0) pay.set_cash(p.cash);
    if (p.electronic != 0) pay.set_electronicpayment(p.electronic);
    if (p.advance != 0) pay.set_advancepayment(p.advance);
    if (p.credit != 0) pay.set_credit(p.credit);
    if (p.provision != 0) pay.set_cashprovision(p.provision);
    // A receipt of nothing still names its payment.
    if (plan.total == 0 && p.cash == 0) {
        pay.set_cash(0);
        LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() check total=", 0, " cash=", 0);
    }
}

void copyClosed(const fr2::PrAnswTicketClose& answ, C1CheckPackageRecord& rec)
{
    if (answ.has_fiscaldocnum())
        rec.CheckNumber = static_cast<int>(answ.fiscaldocnum());
    if (answ.has_shiftnumber())
        rec.SessionNumber = static_cast<int>(answ.shiftnumber());
    if (answ.has_fiscalsign())
        rec.FiscalSign = std::to_string(answ.fiscalsign());
    if (answ.has_ofdurl())
        rec.AddressSiteInspections = cp1251ToUtf8(answ.ofdurl());
}

// A close whose answer was lost: the numbers the register's status reports
// for the document it made (it carries neither fiscal sign nor OFD address).
void copyClosed(const VcomTicketState& state, C1CheckPackageRecord& rec)
{
    rec.CheckNumber = static_cast<int>(state.lastDocNum.value_or(0));
    rec.SessionNumber = static_cast<int>(state.shiftNum);
}

// Every position as its request, made before the ticket is opened. A
// position without a tax number (its tax text is not in the table) or with
// a goods code without its marking goes out as it is: the register's answer
// decides. A marking code that does not decode is refused here with -514:
// a marked good never goes out without its code, and nothing is left open.
int buildOperations(C1CheckPackageRecord& rec, std::vector<fr2::PrCmdTicketOper>& opers)
{
    opers.clear();
    for (C1FiscalString& position : rec.Positions) {
        fr2::PrCmdTicketOper& oper = opers.emplace_back();
        if (!setTicketOper(position, oper))
            return kBadParameter;
        // The header is stamped when the position is sent.
        oper.set_requestid(0);
        oper.set_sessionid(rec.sessionId);
    }
    return 0;
}

// The register drops the open receipt; the outcome of the reset is not the
// receipt's, so it goes into a scratch pair.
void resetTicket(VcomFr2Pipes& pipes, VelmServiceLayer& layer, const std::string& session)
{
    int result = 0;
    std::string description;
    fr2::PrCmdCommonSession req;
    fr2::PrAnswCommon answ;
    VcomRoundTrip(layer, result, description)
        .run(pipes, &VcomPipeFrTrv::SendTicketReset, &VcomPipeFrTrvAnsw::RecvTicketReset, req, session, answ);
}

}  // namespace

int VelmC1Mode::c1_ProcessCheck(C1CheckPackageRecord& rec)
{
    // The bound counts from the command's start, which came one exchange
    // earlier (the open ticket dropped before the package reaches us).
    const std::chrono::steady_clock::time_point started =
        std::chrono::steady_clock::now() - core_->time_scale()(vcom_fiscal_times::kPackagePrelude);
    if (held_ && held_->xml == rec.PackageXml && !rec.PackageXml.empty() &&
        (held_->unknownSince || held_->notDelivered) && answerHeld(rec))
        return rec.result;
    held_.reset();
    printPackage(rec, started);
    return rec.result;
}

void VelmC1Mode::c1_AnswerNotDelivered()
{
    if (!held_ || !held_->answered)
        return;
    LogLine(LogTimestamp(), "VelmC1Mode::c1_AnswerNotDelivered() document", held_->checkNumber,
            "stays remembered for a repeat of its package");
    held_->notDelivered = true;
}

void VelmC1Mode::rememberAnswer(const C1CheckPackageRecord& rec)
{
    HeldPackage made;
    made.xml = rec.PackageXml;
    made.answered = true;
    made.checkNumber = rec.CheckNumber;
    made.sessionNumber = rec.SessionNumber;
    made.fiscalSign = rec.FiscalSign;
    made.site = rec.AddressSiteInspections;
    held_ = std::move(made);
}

// The package was sent before and the till may not know its outcome: the
// register's state tells whether its receipt is the one made, and nothing is
// printed while that is not known.
bool VelmC1Mode::answerHeld(C1CheckPackageRecord& rec)
{
    VcomFr2Pipes pipes(core_);
    VcomReceiptClose closing(*service_, rec.result, rec.description);
    if (held_->unknownSince) {
        closing.settleHeld(pipes, rec.sessionId, *held_->unknownSince);
        if (closing.settled()) {
            LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() the package sent again was made before");
            copyClosed(closing.state(), rec);
            rememberAnswer(rec);
            return true;
        }
        // Still unknown: answered so, and the package stays remembered.
        return closing.unknownSince().has_value();
    }
    // Made and answered, the answer maybe lost: the same numbers, as long as
    // the register made nothing since.
    VcomTicketState now;
    if (closing.readNow(pipes, rec.sessionId, now) != 0)
        return true;  // the link's failure; the package stays remembered
    if (!now.lastDocNum || *now.lastDocNum != static_cast<std::uint32_t>(held_->checkNumber))
        return false;
    LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() the package sent again was answered before");
    rec.CheckNumber = held_->checkNumber;
    rec.SessionNumber = held_->sessionNumber;
    rec.FiscalSign = held_->fiscalSign;
    rec.AddressSiteInspections = held_->site;
    held_->notDelivered = false;
    return true;
}

int VelmC1Mode::printPackage(C1CheckPackageRecord& rec, std::chrono::steady_clock::time_point started)
{
    using SteadyClock = std::chrono::steady_clock;
    CheckPlan plan;
    if (const int refused = checkSigns(rec); refused != 0)
        return answerCode(rec, refused);
    if (const int refused = sumPositions(rec, plan.total); refused != 0)
        return answerCode(rec, refused);
    plan.payments = completePayments(rec, plan.total);
    std::vector<fr2::PrCmdTicketOper> opers;
    if (const int refused = buildOperations(rec, opers); refused != 0)
        return answerCode(rec, refused);

    VcomFr2Pipes pipes(core_);
    VcomRoundTrip trip(*service_, rec.result, rec.description);

    // Each step is started only while it and the close's rest still end
    // within the answer bound; otherwise the ticket is dropped and nothing
    // is made.
    const auto tooSlow = [&](bool opened) {
        if (vcom_fiscal_times::stepFits(started, SteadyClock::now(), vcom_fiscal_times::kReceiptStep,
                                        core_->time_scale()))
            return false;
        LogLine(LogTimestamp(), "VelmC1Mode::c1_ProcessCheck() the register is too slow for the answer bound");
        if (opened)
            resetTicket(pipes, *service_, rec.sessionId);
        rec.result = kRegisterTooSlow;
        rec.description = "ККТ отвечает слишком медленно: чек не пробит и сброшен, повторите его";
        return true;
    };
    if (tooSlow(false))
        return rec.result;

    fr2::PrCmdTicketOpen open;
    setTicketOpen(rec, open);
    fr2::PrAnswTicketOpen opened;
    if (trip.run(pipes, &VcomPipeFrTrv::SendTicketOpen, &VcomPipeFrTrvAnsw::RecvTicketOpen, open, rec.sessionId,
                 opened) != 0)
        return rec.result;

    for (fr2::PrCmdTicketOper& oper : opers) {
        if (tooSlow(true))
            return rec.result;
        const std::uint32_t id = stampVcomRequest(oper, rec.sessionId);
        if (trip.checkSend(pipes.request().SendTicketOper(oper)) != 0)
            return rec.result;
        fr2::PrAnswTicketOper answ;
        const int received = pipes.answer().RecvTicketOper(id, answ);
        if (trip.checkRecv(received, received == 0 ? answ.err() : PrError_T::default_instance()) != 0) {
            resetTicket(pipes, *service_, rec.sessionId);
            return rec.result;
        }
    }

    fr2::PrCmdTicketClose close;
    setTicketClose(rec, plan, close);
    fr2::PrAnswTicketClose closed;
    VcomReceiptClose closing(*service_, rec.result, rec.description);
    if (closing.run(pipes, &VcomPipeFrTrv::SendTicketClose, &VcomPipeFrTrvAnsw::RecvTicketClose, close,
                    rec.sessionId, closed) != 0) {
        if (const auto since = closing.unknownSince(); since && !rec.PackageXml.empty())
            held_ = HeldPackage{rec.PackageXml, since, false, false, 0, 0, {}, {}};
        return rec.result;
    }
    if (closing.settled())
        copyClosed(closing.state(), rec);
    else
        copyClosed(closed, rec);
    if (!rec.PackageXml.empty())
        rememberAnswer(rec);
    return rec.result;
}

}  // namespace lumo::trexch
