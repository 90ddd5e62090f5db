// The 1C driver command set of a Vcom-family register. Every operation turns
// its record into fr2 round trips on a pair of pipes registered for that
// operation alone, and writes the result pair and, on success, the outputs
// back into the record. Nothing is kept between calls but the two pointers.
//
// Receipts are in VelmC1ModeCheck.cpp, text documents in
// VelmC1ModePrint.cpp, the remaining operations in VelmC1Mode.cpp.
#pragma once

#include <memory>
#include <string>

#include "devices/fr/C1Mode.h"

namespace lumo::trexch {

class VcomCore;
class VelmServiceLayer;
namespace fr2 {
class PrCmdCommonSessionParam;
}  // namespace fr2

class VelmC1Mode : public C1Mode {
public:
    // Copies of the holder's link core and service layer.
    VelmC1Mode(std::shared_ptr<VcomCore> core, std::shared_ptr<VelmServiceLayer> service);
    ~VelmC1Mode() override;

    int c1_GetDataKKT(C1DataKktRecord& rec) override;
    // Not available on this family: -507.
    int c1_OperationFN(C1OperationFnRecord& rec) override;
    int c1_OpenShift(C1ShiftRecord& rec) override;
    int c1_CloseShift(C1ShiftResultRecord& rec) override;
    int c1_ProcessCheck(C1CheckPackageRecord& rec) override;
    // Not available on this family: -507.
    int c1_ProcessCorrectionCheck(C1CorrectionRecord& rec) override;
    int c1_PrintTextDocument(C1TextDocumentRecord& rec) override;
    int c1_CashInOutCome(C1CashRecord& rec) override;
    int c1_PrintXReport(C1CashierRecord& rec) override;
    int c1_GetCurrentStatus(C1StatusRecord& rec) override;
    int c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec) override;
    // The register has no drawer command: answers 0.
    int c1_OpenCashDrawer(C1CommonRecord& rec) override;
    int c1_GetLineLength(C1LineLengthRecord& rec) override;
    int c1_DeviceTest(C1DeviceTestRecord& rec) override;

private:
    // The result pair of an outcome decided here, without the register.
    int answerCode(NiboResult& rec, int code);
    // The pause the register needs around a shift document.
    void shiftPause() const;
    // The cashier header of shift, cash and report requests.
    static void setCashier(fr2::PrCmdCommonSessionParam& params, const std::string& name,
                           const std::string& vatin);

    std::shared_ptr<VcomCore> core_;
    std::shared_ptr<VelmServiceLayer> service_;
};

}  // namespace lumo::trexch
