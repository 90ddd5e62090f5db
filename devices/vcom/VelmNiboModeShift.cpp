// Shifts, cash and reports of the Vcom JSON command set: one round trip each
// (ShiftOpen, ShiftClose, CashInOutcome, PrintXReport, RepCurStatOfSettl).
#include "devices/vcom/VelmNiboModeSteps.h"

namespace lumo::trexch {

using namespace nibo;

namespace {

// The cashier header of the shift, cash and settlement requests. The cash
// operations never ask the register to skip the paper.
template <class Header, class Rec>
void fillHeader(Header& header, const Rec& rec, bool withPrintFlag)
{
    // Going through mutable_userparam creates the sub-message, so it is present in the request
    // even when the cashier name is empty.
    auto* user = header.mutable_userparam();
    user->set_cashiername(utf8ToCp1251(rec.cashierName));
    // The length is cut in bytes: a 14-character value keeps its first 12. An empty value leaves
    // the field unset instead of sending an empty string.
    if (!rec.cashierINN.empty())
        user->set_cashierinn(firstBytes(rec.cashierINN, 12));
    // Only false is ever written. When printing is wanted, or withPrintFlag is false, the field
    // stays unset and the register's own default applies.
    if (withPrintFlag && !rec.printDoc)
        header.set_printdoc(false);
}

// The place and additional attribute of fr3 requests go as the UTF-8 the
// client sent: the register's fiscal drive takes these tags in UTF-8.
template <class Req, class Rec>
void fillPlace(Req& request, const Rec& rec)
{
    // One setter serves as the probe for all four. A request type without it gets an empty body,
    // because the discarded branch of a template is not instantiated and the missing setters never
    // have to compile.
    if constexpr (requires { request.set_additionalattributename(std::string{}); }) {
        if (!rec.address.empty()) request.set_addresssettle(rec.address);
        if (!rec.location.empty()) request.set_placesettle(rec.location);
        if (!rec.addAttrName.empty()) request.set_additionalattributename(rec.addAttrName);
        if (!rec.addAttrVal.empty()) request.set_additionalattributeval(rec.addAttrVal);
    }
}

// Result is the fr2 answer itself or the result message nested in an fr3 answer; the overloads
// below pick which one to pass.
template <class Result>
void takeShift(const Result& r, NiboShiftRecord& rec, bool withDate)
{
    rec.shiftNum = r.shiftnumber();
    rec.fiscalDocNum = r.shiftdocnum();
    // An absent fiscal sign leaves the record's earlier value in place, whereas the two numbers
    // above are overwritten even when unset, with protobuf's default 0.
    if (r.has_fiscalsign())
        rec.fiscalSign = std::to_string(r.fiscalsign());
    // DateTimeToText yields an empty text for an out-of-range date and adds 2000 to a year below
    // 100, so 24 reads as 2024.
    if (withDate && r.has_shiftdatetime())
        rec.dateTime = VelmServiceLayer::DateTimeToText(r.shiftdatetime());
}

void takeShiftOpen(const fr2::PrAnswShiftOpen& a, NiboShiftRecord& rec) { takeShift(a, rec, true); }
void takeShiftOpen(const fr3::PrAnswShiftOpen& a, NiboShiftRecord& rec)
{
    // Without the nested result the record keeps its old fields, although the operation still
    // returns 0.
    if (a.has_shiftopenresult())
        takeShift(a.shiftopenresult(), rec, true);
}
// An fr2 shift close carries no date.
void takeShiftClose(const fr2::PrAnswShiftClose& a, NiboShiftRecord& rec) { takeShift(a, rec, false); }
void takeShiftClose(const fr3::PrAnswShiftClose& a, NiboShiftRecord& rec)
{
    if (!a.has_shiftcloseresult())
        return;
    takeShift(a.shiftcloseresult(), rec, false);
    rec.dateTime = VelmServiceLayer::DateTimeToText(a.shiftcloseresult().shiftdatetime());
}

// Each field is copied only when present, so a partial answer leaves the other record fields as
// they were.
template <class Result>
void takeSettlements(const Result& r, NiboFnReportRecord& rec)
{
    if (r.has_lastdocnum())
        rec.fiscalDocNum = r.lastdocnum();
    if (r.has_fiscalsign())
        rec.fiscalSign = std::to_string(r.fiscalsign());
    if (r.has_lastdocdate())
        rec.dateTime = VelmServiceLayer::DateTimeToText(r.lastdocdate());
}

// The empty <> forces the template. A plain call would prefer this very overload as the exact
// non-template match and recurse without end.
void takeSettlements(const fr2::PrAnswRepCurStatOfSettl& a, NiboFnReportRecord& rec) { takeSettlements<>(a, rec); }
void takeSettlements(const fr3::PrAnswRepCurStatOfSettl& a, NiboFnReportRecord& rec)
{
    if (a.has_curstatofsettlresult())
        takeSettlements<>(a.curstatofsettlresult(), rec);
}

// The header of a request: the message itself when it is the bare header
// (fr2 settlement report), else its QueryParams.
template <class Req>
auto& headerOf(Req& request)
{
    // The choice must be made at compile time: the branches return different types, and auto& is
    // deduced from the kept one alone.
    if constexpr (requires { request.mutable_queryparams(); })
        return *request.mutable_queryparams();
    else
        return request;
}

} // namespace

// The unnamed bool is ignored. The record's shift fields are filled only after the whole round
// trip succeeds; on failure just the result pair tells the outcome.
int VelmNiboMode::OpenShift(NiboShiftRecord& rec, bool)
{
    // This has to come before the request is built: a nonzero return ends the operation with the
    // code already in rec, and no shift command is sent.
    if (settleBeforeDocument(rec) != 0)
        return rec.result;
    // The argument is an empty tag used only for its type. The lambda runs before onProtocol
    // returns, so capturing rec by reference is sound.
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        // The request type is deduced from the member pointer that step also receives, so the
        // message and the pipe operation cannot drift apart.
        RequestOf<&S::ReqPipe::SendShiftOpen> request;
        fillHeader(*request.mutable_queryparams(), rec, true);
        fillPlace(request, rec);
        AnswerOf<&S::AnswPipe::RecvShiftOpen> answer;
        if (step(*service_, pipes, &S::ReqPipe::SendShiftOpen, &S::AnswPipe::RecvShiftOpen, request, answer, rec) == 0)
            takeShiftOpen(answer, rec);
        return rec.result;
    });
}

int VelmNiboMode::CloseShift(NiboShiftRecord& rec)
{
    if (settleBeforeDocument(rec) != 0)
        return rec.result;
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        RequestOf<&S::ReqPipe::SendShiftClose> request;
        fillHeader(*request.mutable_queryparams(), rec, true);
        fillPlace(request, rec);
        AnswerOf<&S::AnswPipe::RecvShiftClose> answer;
        // takeShiftClose is chosen by the answer type, which hides that fr3 nests its result and
        // fr2 does not.
        if (step(*service_, pipes, &S::ReqPipe::SendShiftClose, &S::AnswPipe::RecvShiftClose, request, answer, rec) ==
            0)
            takeShiftClose(answer, rec);
        return rec.result;
    });
}

int VelmNiboMode::BringMoney(NiboCashRecord& rec, bool deposit)
{
    // A negative amount would reach the register as a huge unsigned one.
    if (rec.cash < 0)
        return codeResult(rec, -514);
    if (settleBeforeDocument(rec) != 0)
        return rec.result;
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        RequestOf<&S::ReqPipe::SendCashInOutcome> request;
        fillHeader(*request.mutable_queryparams(), rec, false);
        // The direction travels here and not in the sign of the amount: a withdrawal of 500 is
        // sent as type 1 with amount 500.
        request.set_opertype(deposit ? 0 : 1);
        request.set_amount(static_cast<std::uint64_t>(rec.cash));
        AnswerOf<&S::AnswPipe::RecvCashInOutcome> answer;
        // Nothing is copied from the answer; it is received so that step can check it and set the
        // result pair.
        return step(*service_, pipes, &S::ReqPipe::SendCashInOutcome, &S::AnswPipe::RecvCashInOutcome, request,
                    answer, rec);
    });
}

int VelmNiboMode::WithdrawMoney(NiboCashRecord& rec)
{
    return BringMoney(rec, false);
}

int VelmNiboMode::PrintReport(NiboReportRecord& rec, std::uint16_t)
{
    // Unlike the other operations here, this one does not call settleBeforeDocument and sends no
    // cashier header, only the report type. The second parameter is ignored.
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        RequestOf<&S::ReqPipe::SendPrintXReport> request;
        request.set_reporttype(static_cast<std::uint32_t>(rec.reportCode));
        AnswerOf<&S::AnswPipe::RecvPrintXReport> answer;
        return step(*service_, pipes, &S::ReqPipe::SendPrintXReport, &S::AnswPipe::RecvPrintXReport, request, answer,
                    rec);
    });
}

int VelmNiboMode::ReportStatusOfSettlements(NiboFnReportRecord& rec)
{
    if (settleBeforeDocument(rec) != 0)
        return rec.result;
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        RequestOf<&S::ReqPipe::SendRepCurStatOfSettl> request;
        // headerOf hides where the cashier fields live, so the same call fills a bare header or
        // the nested QueryParams.
        fillHeader(headerOf(request), rec, true);
        fillPlace(request, rec);
        AnswerOf<&S::AnswPipe::RecvRepCurStatOfSettl> answer;
        if (step(*service_, pipes, &S::ReqPipe::SendRepCurStatOfSettl, &S::AnswPipe::RecvRepCurStatOfSettl, request,
                 answer, rec) == 0)
            takeSettlements(answer, rec);
        return rec.result;
    });
}

} // namespace lumo::trexch
