/*
 * Runs the register commands other than receipts and text documents. A typical operation fills an
 * fr2 request, sends it on a pipe pair that lives for that call, and copies the answer into the
 * caller's record once the check has given 0, so after a failure the outputs keep what the caller
 * had there. The result and its text are written into the record by the checks themselves. Shift,
 * cash, correction and settlement report commands first drop held_, the remembered receipt
 * package, while plain queries leave it alone. Shift commands split the round trip into separate
 * steps to put a pause on both sides, and the device test uses a single common pipe in place of
 * the pair.
 */
#include "devices/vcom/VelmC1Mode.h"

#include <chrono>
#include <thread>
#include <utility>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "link/VcomServicePipes.h"
#include "link/VcomTimes.h"

namespace lumo::trexch {

namespace {

constexpr int kNotImplemented = -507;
// Only the first 12 bytes of a tax number fit the register's field.
constexpr std::size_t kVatinBytes = 12;
constexpr Millis kShiftPause{100};

// The backlog of unsent documents: the first one's number and time mean
// something only while the counter is not 0, so a counter of 0 clears what a
// previous answer left in the record.
template <class Answ, class Record>
void copyBacklog(const Answ& answ, Record& rec)
{
    // With a counter of 3 and no first number in the answer, the record keeps the number it
    // already had; with a counter of 0 the number becomes 0 and the time an empty text, whatever
    // the answer carries.
    rec.BacklogDocumentsCounter = static_cast<int>(answ.backlogdocumentscounter());
    if (rec.BacklogDocumentsCounter == 0) {
        rec.BacklogDocumentFirstNumber = 0;
        rec.BacklogDocumentFirstDateTime.clear();
        return;
    }
    if (answ.has_backlogdocumentfirstnumber())
        rec.BacklogDocumentFirstNumber = static_cast<int>(answ.backlogdocumentfirstnumber());
    if (answ.has_backlogdocumentfirstdatetime())
        rec.BacklogDocumentFirstDateTime = VelmServiceLayer::DateTimeToText(answ.backlogdocumentfirstdatetime());
}

// The flags are assigned without asking whether the answer has them, so an absent flag overwrites
// the record with the message's default instead of leaving the earlier value.
template <class Answ>
void copyDriveFlags(const Answ& answ, C1ShiftRecord& rec)
{
    rec.UrgentReplacementFN = answ.fnerror();
    rec.MemoryOverflowFN = answ.fnoverflow();
    rec.ResourcesExhaustionFN = answ.fnfail();
    rec.OFDtimeout = answ.ofdtimeout();
}

// A template because the opening and closing answers are different message types with the same
// accessors. The closing record is passed here as a C1ShiftRecord, and its own counters are filled
// by c1_CloseShift.
template <class Answ>
void copyShiftDocument(const Answ& answ, C1ShiftRecord& rec)
{
    rec.SessionNumber = static_cast<int>(answ.shiftnumber());
    rec.DocumentNumber = static_cast<int>(answ.shiftdocnum());
    copyDriveFlags(answ, rec);
}

// A device text (CP1251) copied into a record only when the answer has it.
#define TV_COPY_TEXT(answ, field, target)                                                                             \
    if ((answ).has_##field())                                                                                          \
    (target) = cp1251ToUtf8((answ).field())
// The same for values copied without conversion. Both macros expand to a bare if whose assignment
// is ended by the caller's semicolon, so use them as statements of their own: an else written
// after one would attach to the hidden if.
#define TV_COPY(answ, field, target)                                                                                   \
    if ((answ).has_##field())                                                                                          \
    (target) = (answ).field()

void copyTableParams(const fr2::PrAnswGetTableParamKKT& a, C1DataKktRecord& rec)
{
    // These three are written even when the answer lacks them, which then gives the message's
    // defaults. The fields below are guarded, so an absent one leaves the record as it was.
    rec.KKTSerialNumber = a.kktserialnumber();
    rec.Fiscal = a.fiscal();
    rec.FNSerialNumber = a.fnserialnumber();
    TV_COPY(a, kktnumber, rec.KKTNumber);
    TV_COPY(a, ffdversionfn, rec.FFDVersionFN);
    TV_COPY(a, ffdversionkkt, rec.FFDVersionKKT);
    // The record holds this number as text. TV_COPY would still compile here, because a
    // std::string accepts assignment from a single character, but it would store one character
    // instead of the digits.
    if (a.has_documentnumber())
        rec.DocumentNumber = std::to_string(a.documentnumber());
    if (a.has_datetime())
        rec.DateTime = VelmServiceLayer::DateTimeToText(a.datetime());
    TV_COPY_TEXT(a, organizationname, rec.OrganizationName);
    TV_COPY(a, organizationinn, rec.VATIN);
    TV_COPY_TEXT(a, addresssettle, rec.AddressSettle);
    TV_COPY_TEXT(a, placesettle, rec.PlaceSettle);
    TV_COPY(a, taxvariant, rec.TaxVariant);
    TV_COPY(a, offlinemode, rec.OfflineMode);
    TV_COPY(a, dataencryption, rec.DataEncryption);
    TV_COPY(a, servicesign, rec.ServiceSign);
    TV_COPY(a, saleexcisablegoods, rec.SaleExcisableGoods);
    TV_COPY(a, signofgambling, rec.SignOfGambling);
    TV_COPY(a, signoflottery, rec.SignOfLottery);
    TV_COPY(a, signofagent, rec.SignOfAgent);
    TV_COPY(a, bsosing, rec.BSOSing);
    TV_COPY(a, calconlinesign, rec.CalcOnlineSign);
    TV_COPY(a, printerautomatic, rec.PrinterAutomatic);
    TV_COPY(a, automaticmode, rec.AutomaticMode);
    TV_COPY(a, automaticnumber, rec.AutomaticNumber);
    TV_COPY_TEXT(a, ofdorganizationname, rec.OFDOrganizationName);
    TV_COPY(a, ofdinn, rec.OFDVATIN);
    TV_COPY_TEXT(a, fnswebsite, rec.FNSWebSite);
    TV_COPY_TEXT(a, senderemail, rec.SenderEmail);
}

#undef TV_COPY_TEXT
#undef TV_COPY

}  // namespace

VelmC1Mode::VelmC1Mode(std::shared_ptr<VcomCore> core, std::shared_ptr<VelmServiceLayer> service)
    : core_(std::move(core)), service_(std::move(service))
{
}

VelmC1Mode::~VelmC1Mode() = default;

// Success goes through here too: c1_OpenCashDrawer passes 0, so the description comes from
// GetErrorText for that code as well. Nothing is sent.
int VelmC1Mode::answerCode(NiboResult& rec, int code)
{
    rec.result = code;
    rec.description = service_->GetErrorText(code);
    return code;
}

// Blocks the calling thread. The nominal 100 ms passes through the core's time scale, so the real
// pause follows that setting.
void VelmC1Mode::shiftPause() const
{
    std::this_thread::sleep_for(core_->time_scale()(kShiftPause));
}

void VelmC1Mode::setCashier(fr2::PrCmdCommonSessionParam& params, const std::string& name, const std::string& vatin)
{
    // The name is set even when empty, while an empty tax number leaves its field out of the
    // request. A longer number is cut without an error: "123456789012345" goes out as
    // "123456789012", and a 10-digit one goes out whole.
    params.mutable_userparam()->set_cashiername(utf8ToCp1251(name));
    if (!vatin.empty())
        params.mutable_userparam()->set_cashierinn(vatin.substr(0, kVatinBytes));
}

namespace {

// The register prints a report unless it is told not to; PrintDoc goes out
// only to say "do not print".
void setPrintDoc(fr2::PrCmdCommonSessionParam& params, bool printDoc)
{
    if (!printDoc)
        params.set_printdoc(false);
}

}  // namespace

int VelmC1Mode::c1_GetDataKKT(C1DataKktRecord& rec)
{
    VcomFr2Pipes pipes(core_);
    fr2::PrCmdCommonSession req;
    fr2::PrAnswGetTableParamKKT answ;
    if (VcomRoundTrip(*service_, rec.result, rec.description)
            .run(pipes, &VcomPipeFrTrv::SendGetTableParamKKT, &VcomPipeFrTrvAnsw::RecvGetTableParamKKT, req,
                 rec.sessionId, answ) == 0)
        copyTableParams(answ, rec);
    return rec.result;
}

int VelmC1Mode::c1_OperationFN(C1OperationFnRecord& rec)
{
    return answerCode(rec, kNotImplemented);
}

// The remembered package is dropped although this command sends nothing, so the same package
// arriving afterwards is printed rather than answered from memory.
int VelmC1Mode::c1_ProcessCorrectionCheck(C1CorrectionRecord& rec)
{
    held_.reset();  // another document: a package sent again is a new sale
    return answerCode(rec, kNotImplemented);
}

int VelmC1Mode::c1_OpenShift(C1ShiftRecord& rec)
{
    held_.reset();  // another document: a package sent again is a new sale
    VcomFr2Pipes pipes(core_);
    // The first pause comes before the request is stamped and sent.
    shiftPause();
    fr2::PrCmdShiftOpen req;
    // The cashier, the print flag and, later, the RequestID and session key share this one
    // QueryParams header, so all of them must be in place before the send.
    setCashier(*req.mutable_queryparams(), rec.CashierName, rec.CashierVATIN);
    setPrintDoc(*req.mutable_queryparams(), rec.printDoc);
    VcomRoundTrip trip(*service_, rec.result, rec.description);
    const std::uint32_t id = stampVcomRequest(req, rec.sessionId);
    // A failed send ends the operation here, with the failure already in the record: no answer is
    // awaited and the closing pause is skipped.
    if (trip.checkSend(pipes.request().SendShiftOpen(req)) != 0)
        return rec.result;
    fr2::PrAnswShiftOpen answ;
    const int received = pipes.answer().RecvShiftOpen(id, answ);
    // The register's own error is read only if an answer arrived. After a failed receive the
    // default error is passed, and the link result alone decides the outcome.
    if (trip.checkRecv(received, received == 0 ? answ.err() : PrError_T::default_instance()) == 0)
        copyShiftDocument(answ, rec);
    // Reached after a refusal or a time-out as well as after success, because by then the request
    // has gone out.
    shiftPause();
    return rec.result;
}

int VelmC1Mode::c1_CloseShift(C1ShiftResultRecord& rec)
{
    held_.reset();  // another document: a package sent again is a new sale
    VcomFr2Pipes pipes(core_);
    shiftPause();
    // The closing report is always printed: the request carries no PrintDoc.
    fr2::PrCmdShiftClose req;
    setCashier(*req.mutable_queryparams(), rec.CashierName, rec.CashierVATIN);
    VcomRoundTrip trip(*service_, rec.result, rec.description);
    const std::uint32_t id = stampVcomRequest(req, rec.sessionId);
    if (trip.checkSend(pipes.request().SendShiftClose(req)) != 0)
        return rec.result;
    fr2::PrAnswShiftClose answ;
    const int received = pipes.answer().RecvShiftClose(id, answ);
    if (trip.checkRecv(received, received == 0 ? answ.err() : PrError_T::default_instance()) == 0) {
        // All of the closing outputs are taken together after a result of 0. copyBacklog may also
        // clear the first unsent document left in the record by an earlier call.
        copyShiftDocument(answ, rec);
        rec.NumberOfChecks = static_cast<int>(answ.numberofchecks());
        rec.NumberOfDocuments = static_cast<int>(answ.numberofdocuments());
        copyBacklog(answ, rec);
    }
    shiftPause();
    return rec.result;
}

int VelmC1Mode::c1_CashInOutCome(C1CashRecord& rec)
{
    held_.reset();  // another document: a package sent again is a new sale
    VcomFr2Pipes pipes(core_);
    fr2::PrCmdCashInOutcome req;
    setCashier(*req.mutable_queryparams(), rec.CashierName, rec.CashierVATIN);
    // The sign selects the operation and the amount travels as a magnitude: -500 gives type 1 with
    // 500, while 500 gives type 0 with 500. Zero counts as type 0.
    req.set_opertype(rec.Amount < 0 ? 1 : 0);
    // The magnitude taken in unsigned arithmetic, so that the most negative
    // amount does not overflow.
    const auto raw = static_cast<std::uint64_t>(rec.Amount);
    // For -500 raw is 2^64 - 500, and subtracting it from 0 wraps round to 500. For -2^63 the
    // result is 2^63, which has no signed 64-bit form.
    req.set_amount(rec.Amount < 0 ? 0 - raw : raw);
    fr2::PrAnswCashInOutcome answ;
    VcomRoundTrip(*service_, rec.result, rec.description)
        .run(pipes, &VcomPipeFrTrv::SendCashInOutcome, &VcomPipeFrTrvAnsw::RecvCashInOutcome, req, rec.sessionId,
             answ);
    // This logs the error inside the answer, not rec.result. When the send fails the answer was
    // never filled, so the default code is logged although the operation failed.
    LogLine(LogTimestamp(), "VelmC1Mode::c1_CashInOutCome() answer.err()=", answ.err().code());
    return rec.result;
}

// No cashier header is sent, and held_ is left as it is, so a remembered receipt package can still
// be answered after this report.
int VelmC1Mode::c1_PrintXReport(C1CashierRecord& rec)
{
    VcomFr2Pipes pipes(core_);
    fr2::PrCmdPrintXReport req;
    req.set_reporttype(1);
    fr2::PrAnswCommon answ;
    return VcomRoundTrip(*service_, rec.result, rec.description)
        .run(pipes, &VcomPipeFrTrv::SendPrintXReport, &VcomPipeFrTrvAnsw::RecvPrintXReport, req, rec.sessionId,
             answ);
}

int VelmC1Mode::c1_GetCurrentStatus(C1StatusRecord& rec)
{
    VcomFr2Pipes pipes(core_);
    fr2::PrCmdCommonSession req;
    fr2::PrAnswGetStatusKKT answ;
    if (VcomRoundTrip(*service_, rec.result, rec.description)
            .run(pipes, &VcomPipeFrTrv::SendGetStatusKKT, &VcomPipeFrTrvAnsw::RecvGetStatusKKT, req, rec.sessionId,
                 answ) == 0) {
        // CheckNumber is filled from lastdocnum, the number of the fiscal drive's last document.
        // These three are copied unguarded, so a value missing from the answer becomes the
        // message's default.
        rec.CheckNumber = static_cast<int>(answ.lastdocnum());
        rec.SessionNumber = static_cast<int>(answ.shiftnumber());
        rec.SessionState = static_cast<int>(answ.shiftstate());
        copyBacklog(answ, rec);
    }
    return rec.result;
}

int VelmC1Mode::c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec)
{
    held_.reset();  // another document: a package sent again is a new sale
    VcomFr2Pipes pipes(core_);
    fr2::PrCmdCommonSessionParam req;
    // This request is itself the common parameter message, so the cashier and print flag go
    // straight into it rather than through mutable_queryparams as in the shift commands.
    setCashier(req, rec.CashierName, rec.CashierVATIN);
    setPrintDoc(req, rec.printDoc);
    fr2::PrAnswRepCurStatOfSettl a;
    if (VcomRoundTrip(*service_, rec.result, rec.description)
            .run(pipes, &VcomPipeFrTrv::SendRepCurStatOfSettl, &VcomPipeFrTrvAnsw::RecvRepCurStatOfSettl, req,
                 rec.sessionId, a) != 0)
        return rec.result;
    // Each value only when the register reported it.
    if (a.has_lastdocnum())
        rec.DocumentNumber = static_cast<int>(a.lastdocnum());
    if (a.has_checklastnum())
        rec.NumberOfChecks = static_cast<int>(a.checklastnum());
    if (a.has_numberofdocuments())
        rec.NumberOfDocuments = static_cast<int>(a.numberofdocuments());
    // Copied field by field instead of through copyBacklog, so a counter of 0 does not by itself
    // clear the first document's number and time.
    if (a.has_backlogdocumentscounter())
        rec.BacklogDocumentsCounter = static_cast<int>(a.backlogdocumentscounter());
    if (a.has_backlogdocumentfirstnumber())
        rec.BacklogDocumentFirstNumber = static_cast<int>(a.backlogdocumentfirstnumber());
    if (a.has_backlogdocumentfirstdatetime())
        rec.BacklogDocumentFirstDateTime = VelmServiceLayer::DateTimeToText(a.backlogdocumentfirstdatetime());
    if (a.has_fnerror())
        rec.UrgentReplacementFN = a.fnerror();
    if (a.has_fnoverflow())
        rec.MemoryOverflowFN = a.fnoverflow();
    if (a.has_fnfail())
        rec.ResourcesExhaustionFN = a.fnfail();
    if (a.has_ofdtimeout())
        rec.OFDtimeout = a.ofdtimeout();
    return rec.result;
}

int VelmC1Mode::c1_OpenCashDrawer(C1CommonRecord& rec)
{
    return answerCode(rec, 0);
}

int VelmC1Mode::c1_GetLineLength(C1LineLengthRecord& rec)
{
    VcomFr2Pipes pipes(core_);
    fr2::PrCmdCommonSession req;
    fr2::PrAnswGetLineLength answ;
    if (VcomRoundTrip(*service_, rec.result, rec.description)
            .run(pipes, &VcomPipeFrTrv::SendGetLineLength, &VcomPipeFrTrvAnsw::RecvGetLineLength, req,
                 rec.sessionId, answ) == 0)
        rec.LineLength = static_cast<int>(answ.linelength());
    return rec.result;
}

int VelmC1Mode::c1_DeviceTest(C1DeviceTestRecord& rec)
{
    // The version query lives on the common pipe, which serves both
    // directions; TYPE 20 tells the check that a refused transfer means the
    // register is not in fiscal mode.
    constexpr std::uint16_t kDeviceTestCheckType = 20;
    auto pipe = VcomPipeCommon::create(core_);
    // Registered by hand because VcomPipePair expects two pipes. No return may be added between
    // here and pipe_unreg, or the pipe would stay registered with the core.
    core_->pipe_reg(pipe);
    PrAnswGetEcrVer_T answ;
    const int link = pipe->GetEcrVer(answ);
    service_->CheckAnswer(kDeviceTestCheckType, link, rec.result, rec.description,
                          link == 0 ? answ.err() : PrError_T::default_instance());
    core_->pipe_unreg(pipe);
    // Tested after the pipe is unregistered, so the failure path releases it too. The answer is a
    // local object and stays usable below.
    if (rec.result != 0)
        return rec.result;
    // The text reads as model, "версия ПО" with the build time, then the serial number if the
    // register gave one. Only the model name is converted from CP1251; the other parts are
    // appended as received.
    rec.DeviceDescription = cp1251ToUtf8(answ.ecrmodelnamestr()) + ", версия ПО: " + answ.ecrfwbuilddatetimestr();
    if (answ.has_kktserialnumber())
        rec.DeviceDescription += ", №: " + answ.kktserialnumber();
    return rec.result;
}

}  // namespace lumo::trexch
