// The 1C driver command set of an FR-family register. Every operation turns
// its record into FR commands sent through the holder's frame engine and
// fills the record's outputs and result pair. Kept between calls: the last
// receipt package whose outcome the till may not know, and a shift or cash
// command whose outcome stayed unknown, so that a repeat never makes the
// document or moves the cash twice.
//
// Receipts and corrections (FrC1Mode.cpp) go out as one TLV list each, and
// their numbers and fiscal sign come from the document read back; the other
// operations are in FrC1ModeOps.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/fr/C1Mode.h"
#include "devices/fr/FrUnsettled.h"
#include "devices/fr/ServiceLayer.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

class FrServiceLayer;
struct FnDocument;

class FrC1Mode : public C1Mode {
public:
    // Both checks of a receipt switched off.
    static constexpr std::uint8_t kNoCheck = 0xFF;

    FrC1Mode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service);
    ~FrC1Mode() override = default;

    int c1_GetDataKKT(C1DataKktRecord& rec) override;
    int c1_OperationFN(C1OperationFnRecord& rec) override;
    int c1_OpenShift(C1ShiftRecord& rec) override;
    int c1_CloseShift(C1ShiftResultRecord& rec) override;
    // Runs the receipt with both checks off.
    int c1_ProcessCheck(C1CheckPackageRecord& rec) override;
    int c1_ProcessCorrectionCheck(C1CorrectionRecord& rec) override;
    int c1_PrintTextDocument(C1TextDocumentRecord& rec) override;
    int c1_CashInOutCome(C1CashRecord& rec) override;
    int c1_PrintXReport(C1CashierRecord& rec) override;
    int c1_GetCurrentStatus(C1StatusRecord& rec) override;
    int c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec) override;
    int c1_OpenCashDrawer(C1CommonRecord& rec) override;
    int c1_GetLineLength(C1LineLengthRecord& rec) override;
    int c1_DeviceTest(C1DeviceTestRecord& rec) override;

    // taxSystems: the registered taxation systems (bit n for TaxVariant n),
    // 0xFF for no check. agentSigns: the registered agent signs; 0 refuses
    // receipt-level agent data, 0xFF (or any other value) allows it.
    int c1_ProcessCheck(C1CheckPackageRecord& rec, std::uint8_t taxSystems,
                        std::uint8_t agentSigns);

    // The answer of the receipt or correction just run never reached the
    // till: its package is remembered as one whose outcome the till may not
    // know.
    void c1_AnswerNotDelivered() override;

private:
    // The three ways a result pair is filled.
    int answerFailure(NiboResult& rec, int code, const FrAnswer& answer);
    int ownCode(NiboResult& rec, int code);
    int successText(NiboResult& rec);

    // The shift reads after a shift operation (206, 200, and for a closing
    // report 204); true when all of them succeeded.
    bool readBackShift(C1ShiftRecord& rec, C1ShiftResultRecord* closing);
    // Opens or closes the shift (closing: the record of a closing, else
    // null); the reads after a success only add to it.
    int shiftOperation(C1ShiftRecord& rec, std::uint8_t operation, C1ShiftResultRecord* closing);

    // A receipt-making package as the register gets it: the operation, the
    // paper flag and the list's wire form. Two packages that decode to the
    // same record give the same key.
    struct PackageKey {
        std::uint8_t operation = 0;
        bool electronically = false;
        std::vector<std::uint8_t> list;
        bool operator==(const PackageKey&) const = default;
    };
    // The last package whose outcome the till may not know.
    struct RememberedPackage {
        PackageKey key;
        // The outcome stayed unknown: the number read before its send.
        std::optional<unsigned> unknownSince;
        // The document it made, when its answer did not reach the till.
        std::optional<unsigned> made;
    };
    // Sends a receipt or a correction and answers its numbers; a document
    // made while its answer was lost or refused counts as made
    // (FrDocumentOutcome). A package that repeats the remembered one settles
    // that one first and answers its document instead of printing again.
    template <class Record>
    int runPackage(Record& rec, std::uint8_t operation, const TlvList& list, bool electronically,
                   bool correction);
    template <class Record>
    void answerDocument(Record& rec, const FnDocument& document, bool correction);
    // Every other 1C command ends what the notice of an undelivered answer
    // could refer to.
    void otherCommand() { lastMade_.reset(); }

    std::shared_ptr<TrExch> exch_;
    std::shared_ptr<ServiceLayer> service_;
    std::shared_ptr<FrServiceLayer> frService_; // the same object, when it is one
    std::optional<RememberedPackage> remembered_;
    // The package just made and the document it made, until the next
    // command: what an undelivered answer refers to.
    std::optional<RememberedPackage> lastMade_;
    // A shift operation or a cash movement whose outcome stayed unknown.
    FrUnsettled unsettled_;
};

} // namespace lumo::trexch
