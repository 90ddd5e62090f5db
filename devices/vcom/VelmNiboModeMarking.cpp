// Marking-code checks of the Vcom JSON command set (fr3 only): the register
// checks a code locally and, when set up for it, online; the service passes
// the requests on and keeps the check in progress (pendingCheck), the last
// check request and the table of accepted checks that AddGoods reads.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "devices/vcom/VelmNiboModeSteps.h"

namespace lumo::trexch {

using namespace nibo;

namespace {

constexpr int kNoActiveCheck = 3008;
constexpr int kNoFinalAnswerYet = 1016;
constexpr std::uint32_t kOfflineRegistration = 1018;

// Why the register did not start the online check.
std::string notRunText(std::uint32_t reason)
{
    switch (reason) {
    case 2: return "Ошибка динамической памяти ККТ";
    case 1015: return "Неверные настройки ОИСМ в ККТ";
    case 1018: return "ККТ зарегистрирована в автономном режиме";
    default: return "Неизвестная ошибка ККТ " + std::to_string(static_cast<std::int32_t>(reason));
    }
}

fr3::PrCmdCheckMarkingCode checkRequest(const NiboMarkingCodeRecord& rec)
{
    fr3::PrCmdCheckMarkingCode request;
    request.set_markfull(rec.mc);
    request.set_statusplanned(rec.plannedStatus);
    request.set_count(rec.qty / 10);
    if (rec.numerator != 0 || rec.denominator != 0) {
        request.set_fractup(rec.numerator);
        request.set_fractdown(rec.denominator);
    }
    request.set_measure(rec.measureUnit);
    request.set_processingmode(rec.processingMode);
    // A negative limit other than "not given" would wrap to days; a huge one
    // is held at the field's maximum.
    if (rec.timeout >= 0)
        request.set_timeoutoism(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t(rec.timeout) * 1000u, UINT32_MAX)));
    return request;
}

// A check that was filed or given up: the next check starts clean. The OISM
// status, quantity and measure stay, as the register's next answer
// overwrites them anyway.
void resetPending(MarkingCodeCheck& pending)
{
    pending.FNCheckRes = pending.MarkReqCode = pending.MarkReqRes = pending.MarkCheckRes = 0;
    pending.Status = pending.ProcessingMode = pending.MarkCodeType = 0;
    pending.ProdCodes.clear();
    pending.numerator = pending.denominator = 0;
    pending.MarkCode.clear();
    pending.MarkFull.clear();
}

// Every check the register took starts a clean pending check of its own
// code, whether or not its answer carries the local check: one left neither
// accepted nor rejected must not lend its code, product code or verdicts to
// this one, nor be filed under this one's status.
void startPending(const NiboMarkingCodeRecord& rec, MarkingCodeCheck& pending)
{
    resetPending(pending);
    pending.Status = static_cast<std::uint8_t>(rec.plannedStatus);
    pending.MarkFull = rec.mc;
    pending.count = rec.qty;
    pending.Measure = rec.measureUnit;
    pending.numerator = rec.numerator;
    pending.denominator = rec.denominator;
}

// The fiscal drive's local check into the record and the check in progress.
void takeLocalCheck(const fr3::PrCheckMarkingCode& local, NiboMarkingCodeRecord& rec, MarkingCodeCheck& pending)
{
    rec.MarkCode = pending.MarkCode = local.markcode();
    rec.MarkCodeType = local.markcodetype();
    pending.MarkCodeType = static_cast<std::uint8_t>(local.markcodetype());
    rec.ProdCodeType = local.prodcodetype();
    rec.ProdCode = local.prodcode();
    pending.ProdCodes.push_back({local.prodcodetype(), local.prodcode()});
    rec.FNCheckRes = local.fncheckres();
    pending.FNCheckRes = static_cast<std::uint8_t>(local.fncheckres());
    rec.hasCheckLocal = true;
    if (local.has_fncheckval()) {
        rec.FNCheckVal = local.fncheckval();
        rec.hasFNCheckVal = true;
    }
}

void takeOnlineResult(const fr3::PrMarkingCodeCheckResult& r, NiboMarkingCodeResultRecord& rec,
                      MarkingCodeCheck& pending)
{
    rec.StatusOISMAnswer = pending.StatusOISMAnswer = r.statusoismanswer();
    rec.MarkReqCode = r.markreqcode();
    rec.MarkReqRes = r.markreqres();
    rec.MarkCheckRes = r.markcheckres();
    rec.ProcessingMode = r.processingmode();
    rec.MarkCodeType = r.markcodetype();
    rec.MarkCode = pending.MarkCode = r.markcode();
    pending.MarkReqCode = static_cast<std::uint8_t>(r.markreqcode());
    pending.MarkReqRes = static_cast<std::uint8_t>(r.markreqres());
    pending.MarkCheckRes = static_cast<std::uint8_t>(r.markcheckres());
    pending.ProcessingMode = static_cast<std::uint8_t>(r.processingmode());
    pending.MarkCodeType = static_cast<std::uint8_t>(r.markcodetype());
    if (!pending.ProdCodes.empty())
        pending.ProdCodes.front().code = r.markcode();
    rec.hasCheckResult = true;
}

// Accepting, rejecting and clearing share one shape: a session-only request,
// and once it is out the register has let go of the check request, so it is
// forgotten whatever the answer says. `then` gets the receive's result and the
// answer; a failed send leaves both steps out.
template <class Answ, class Recv, class Then>
int sessionStepDroppingRequest(VelmServiceLayer& service, const std::shared_ptr<VcomCore>& core,
                               int (VcomPipeFr3Trv::*send)(const fr3::PrCmdCommonSession&), Recv recv,
                               NiboResult& rec, std::unique_ptr<NiboMarkingCodeRecord>& lastCheckRequest, Then then)
{
    VcomFr3Pipes pipes(core);
    fr3::PrCmdCommonSession request;
    Answ answer;
    std::uint32_t id = 0;
    if (sendStep(service, pipes, send, request, rec, id) != 0)
        return rec.result;
    lastCheckRequest.reset();
    then(recvStep(service, pipes, recv, id, answer, rec), answer);
    return rec.result;
}

} // namespace

int VelmNiboMode::CheckMarkingCode(NiboMarkingCodeRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, -507);
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdCheckMarkingCode request = checkRequest(rec);
    fr3::PrAnswCheckMarkingCode answer;
    if (step(*service_, pipes, &VcomPipeFr3Trv::SendCheckMarkingCode, &VcomPipeFr3TrvAnsw::RecvCheckMarkingCode,
             request, answer, rec) != 0)
        return rec.result;
    rec.OnlineCheckRun = answer.onlinecheckrun();
    if (answer.has_onlinechecknotrunerr()) {
        rec.OnlineCheckNotRunErr = answer.onlinechecknotrunerr();
        rec.hasOnlineCheckNotRunErr = true;
        rec.isOfflineMode = rec.OnlineCheckNotRunErr == kOfflineRegistration;
    }
    startPending(rec, pendingCheck_);
    if (answer.has_checklocal())
        takeLocalCheck(answer.checklocal(), rec, pendingCheck_);
    lastCheckRequest_ = std::make_unique<NiboMarkingCodeRecord>(rec);
    return rec.result;
}

int VelmNiboMode::GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, -507);
    codeResult(rec, 0);
    if (!lastCheckRequest_) {
        rec.result = kNoActiveCheck;
        rec.description = "Нет активного запроса КМ";
        return rec.result;
    }
    if (!lastCheckRequest_->OnlineCheckRun) {
        rec.isCompleted = true;
        rec.onlineResult = static_cast<int>(lastCheckRequest_->OnlineCheckNotRunErr);
        rec.onlineDescription = notRunText(lastCheckRequest_->OnlineCheckNotRunErr);
        lastCheckRequest_.reset();
        return rec.result;
    }
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdCommonSession request;
    fr3::PrAnswGetMarkingCodeCheckResult answer;
    std::uint32_t id = 0;
    if (sendStep(*service_, pipes, &VcomPipeFr3Trv::SendGetMarkingCodeCheckResult, request, rec, id) != 0 ||
        recvStep(*service_, pipes, &VcomPipeFr3TrvAnsw::RecvGetMarkingCodeCheckResult, id, answer, rec, false) != 0)
        return rec.result;
    // The register's verdict on the code is the online result, not the
    // operation's.
    const int verdict =
        service_->CheckAnswer(kVcomSendCheckType, 0, rec.onlineResult, rec.onlineDescription, answer.err());
    rec.isCompleted = true;
    if (verdict == 0 && answer.has_checkresult()) {
        takeOnlineResult(answer.checkresult(), rec, pendingCheck_);
        rec.onlineResult = 0;
        rec.onlineDescription.clear();
    } else if (verdict == kNoFinalAnswerYet) {
        rec.isCompleted = false;
        rec.onlineResult = 0;
        rec.onlineDescription.clear();
    }
    return rec.result;
}

int VelmNiboMode::AbortMarkingCodeChecking(NiboResult& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdCommonSession request;
    fr3::PrAnswCommon answer;
    if (step(*service_, pipes, &VcomPipeFr3Trv::SendAbortMarkingCodeChecking,
             &VcomPipeFr3TrvAnsw::RecvAbortMarkingCodeChecking, request, answer, rec) == 0) {
        lastCheckRequest_.reset();
        resetPending(pendingCheck_);
    }
    return rec.result;
}

int VelmNiboMode::AcceptMarkingCode(NiboMarkingCodeResultRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    return sessionStepDroppingRequest<fr3::PrAnswAcceptMarkingCode>(
        *service_, core_, &VcomPipeFr3Trv::SendAcceptMarkingCode, &VcomPipeFr3TrvAnsw::RecvAcceptMarkingCode, rec,
        lastCheckRequest_, [&](int received, const fr3::PrAnswAcceptMarkingCode& answer) {
            if (received != 0)
                return;
            rec.MarkCheckRes = answer.markcheckres();
            pendingCheck_.MarkCheckRes = static_cast<std::uint8_t>(answer.markcheckres());
            markingChecks_[markingCheckKey(pendingCheck_.MarkFull, pendingCheck_.count, pendingCheck_.numerator,
                                           pendingCheck_.denominator, pendingCheck_.Status)] = pendingCheck_;
            resetPending(pendingCheck_);
        });
}

int VelmNiboMode::RejectMarkingCode(NiboResult& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    // The check in progress is dropped whatever the answer says.
    return sessionStepDroppingRequest<fr3::PrAnswCommon>(
        *service_, core_, &VcomPipeFr3Trv::SendRejectMarkingCode, &VcomPipeFr3TrvAnsw::RecvRejectMarkingCode, rec,
        lastCheckRequest_, [&](int, const fr3::PrAnswCommon&) { resetPending(pendingCheck_); });
}

int VelmNiboMode::ClearMarkingCodeValidationTable(NiboResult& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    return sessionStepDroppingRequest<fr3::PrAnswCommon>(
        *service_, core_, &VcomPipeFr3Trv::SendClearMarkingCodeValidationTable,
        &VcomPipeFr3TrvAnsw::RecvClearMarkingCodeValidationTable, rec, lastCheckRequest_,
        [&](int, const fr3::PrAnswCommon&) { markingChecks_.clear(); });
}

} // namespace lumo::trexch
