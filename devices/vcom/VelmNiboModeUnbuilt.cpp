// Operations of VelmNiboMode that are not built yet answer -501, as the
// holder does for a command set it does not have.
#include "devices/vcom/VelmNiboMode.h"

namespace lumo::trexch {
namespace {
// Takes the base NiboResult so that one body serves each record type below. It writes only the
// result pair and leaves the record's other fields alone, so callers must check the code before
// reading them.
int unbuilt(NiboResult& rec)
{
    rec.result = -501;
    rec.description = "Неподдерживаемый тип протокола";
    // The code is both stored and returned, so a caller may test either one.
    return rec.result;
}
} // namespace

// These definitions never reach the register or touch the object's state. When an operation is
// implemented elsewhere, its line here must go, or the linker reports a duplicate definition.
int VelmNiboMode::RepeatPrint(NiboResult& rec) { return unbuilt(rec); }
int VelmNiboMode::OpenBox(NiboDeviceRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::RegisterKKT(NiboRegistrationRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::ReregisterKKT(NiboRegistrationRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::CloseFN(NiboFnReportRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::PrintEgaisSlip(NiboEgaisSlipRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::PrintEgaisSlipEx(NiboEgaisSlipRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::Print(NiboPrintElement& rec) { return unbuilt(rec); }
int VelmNiboMode::PrintText(NiboPrintElement& rec) { return unbuilt(rec); }
int VelmNiboMode::PrintBarCode(NiboBarcodeRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::FeedAndCut(NiboDeviceRecord& rec) { return unbuilt(rec); }
// The marking code operations answer alike, including the abort, reject and clear calls, so a
// caller's cleanup step gets -501 too.
int VelmNiboMode::CheckMarkingCode(NiboMarkingCodeRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::AbortMarkingCodeChecking(NiboResult& rec) { return unbuilt(rec); }
int VelmNiboMode::AcceptMarkingCode(NiboMarkingCodeResultRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::RejectMarkingCode(NiboResult& rec) { return unbuilt(rec); }
int VelmNiboMode::ClearMarkingCodeValidationTable(NiboResult& rec) { return unbuilt(rec); }
// The challenge and message records come back with their input unchanged apart from the result
// pair.
int VelmNiboMode::TSPIOTSetChallenge(NiboChallengeRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::TSPIOTCheckChallenge(NiboChallengeRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::TSPIOTSetDKMsg(NiboDkMsgRecord& rec) { return unbuilt(rec); }
int VelmNiboMode::TSPIOTGetDKMsg(NiboDkMsgRecord& rec) { return unbuilt(rec); }

} // namespace lumo::trexch
