// The 1C driver command set of a Vcom-family register. Every operation turns
// its record into fr2 round trips on a pair of pipes registered for that
// operation alone, and writes the result pair and, on success, the outputs
// back into the record. Between calls it keeps the two pointers and the last
// receipt package whose outcome the till may not know (see c1_ProcessCheck).
//
// Receipts are in VelmC1ModeCheck.cpp, text documents in
// VelmC1ModePrint.cpp, the remaining operations in VelmC1Mode.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/fr/C1Mode.h"
#include "devices/vcom/VcomTicketState.h"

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
    // A receipt package. The last one whose outcome the till may not know
    // (its outcome stayed unknown, or its answer was not delivered) is
    // remembered: the same package again (same decoded XML) is settled by
    // the register's state and answered with the first receipt's numbers
    // instead of being printed again. A different package, or any other
    // document of this command set, ends the memory.
    int c1_ProcessCheck(C1CheckPackageRecord& rec) override;
    void c1_AnswerNotDelivered() override;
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

    // The register answered too slowly for the receipt's steps to end within
    // the answer bound: the ticket was reset, nothing was made.
    static constexpr int kRegisterTooSlow = -527;

private:
    // The last receipt package whose outcome the till may not know.
    struct HeldPackage {
        std::string xml;
        // The outcome stayed unknown: the state read before its close.
        std::optional<VcomTicketState> unknownSince;
        // Made and answered: its numbers, and the document number that is
        // still the register's last as long as nothing was made since.
        bool answered = false;
        bool notDelivered = false;
        int checkNumber = 0;
        int sessionNumber = 0;
        std::string fiscalSign;
        std::string site;
    };
    // The remembered package answers `rec` (true), or the package is to be
    // printed (false, the memory is gone).
    bool answerHeld(C1CheckPackageRecord& rec);
    // Prints the package; `started` is when the command began, which the
    // answer bound counts from.
    int printPackage(C1CheckPackageRecord& rec, std::chrono::steady_clock::time_point started);
    void rememberAnswer(const C1CheckPackageRecord& rec);

    // The result pair of an outcome decided here, without the register.
    int answerCode(NiboResult& rec, int code);
    // The pause the register needs around a shift document.
    void shiftPause() const;
    // The cashier header of shift, cash and report requests.
    static void setCashier(fr2::PrCmdCommonSessionParam& params, const std::string& name,
                           const std::string& vatin);

    std::shared_ptr<VcomCore> core_;
    std::shared_ptr<VelmServiceLayer> service_;
    std::optional<HeldPackage> held_;
};

}  // namespace lumo::trexch
