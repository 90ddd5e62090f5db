#include "devices/vcom/VelmC1Mode.h"

#include <utility>

namespace lumo::trexch {

namespace {

// Operations not built yet answer like a holder without a 1C command set.
int unbuilt(NiboResult& rec)
{
    rec.result = -501;
    rec.description = "Неподдерживаемый тип протокола";
    return rec.result;
}

}  // namespace

VelmC1Mode::VelmC1Mode(std::shared_ptr<VcomCore> core, std::shared_ptr<VelmServiceLayer> service)
    : core_(std::move(core)), service_(std::move(service))
{
}

VelmC1Mode::~VelmC1Mode() = default;

int VelmC1Mode::c1_GetDataKKT(C1DataKktRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_OperationFN(C1OperationFnRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_OpenShift(C1ShiftRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_CloseShift(C1ShiftResultRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_ProcessCheck(C1CheckPackageRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_ProcessCorrectionCheck(C1CorrectionRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_PrintTextDocument(C1TextDocumentRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_CashInOutCome(C1CashRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_PrintXReport(C1CashierRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_GetCurrentStatus(C1StatusRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_OpenCashDrawer(C1CommonRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_GetLineLength(C1LineLengthRecord& rec) { return unbuilt(rec); }
int VelmC1Mode::c1_DeviceTest(C1DeviceTestRecord& rec) { return unbuilt(rec); }

}  // namespace lumo::trexch
