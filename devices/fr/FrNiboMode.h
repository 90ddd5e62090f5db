// The JSON driver command set of an FR-family register.
//
// A receipt is not built on the register step by step: OpenCheck only reads
// the shift and keeps the request, AddGoods keeps the position, and
// CloseCheck sends the whole receipt as one TLV list (0x53) and reads its
// numbers back (FrNiboReceipt.cpp); once the receipt is registered the
// positions are let go, so that a repeated CloseCheck cannot register the
// sale again. While the outcome of a send is unknown the held receipt is
// frozen (OpenCheck and AddGoods are refused) until a repeated CloseCheck
// settles it or ResetCheck drops it. The other operations turn their record
// into FR commands one by one (FrNiboMode.cpp, FrNiboInfo.cpp, FrNiboPrint.cpp).
//
// One object per FR holder; the holder serialises commands, so the receipt
// state and the print buffer need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "devices/fr/FrUnsettled.h"
#include "devices/fr/NiboMode.h"
#include "devices/fr/Records.h"
#include "devices/fr/ServiceLayer.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

class FrServiceLayer;
struct FnDocument;
struct FrAnswer;
class TlvList;

class FrNiboMode : public NiboMode {
public:
    // The taxation-systems mask that switches the registered-systems check off.
    static constexpr std::uint8_t kNoTaxSystemCheck = 0xFF;

    // Nothing is sent to the register. `service` is the holder's
    // FrServiceLayer (text printing needs its PrintTextBlock; with any other
    // service layer Print answers -501).
    FrNiboMode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service);
    ~FrNiboMode() override = default;

    FrNiboMode(const FrNiboMode&) = delete;
    FrNiboMode& operator=(const FrNiboMode&) = delete;

    int OpenShift(NiboShiftRecord& rec, bool close) override;
    int CloseShift(NiboShiftRecord& rec) override;
    int GetStatus(NiboStatusRecord& rec) override;
    int GetCommonInfo(NiboCommonInfo& rec) override;
    int GetRegistrationInfo(NiboRegistrationInfoRecord& rec) override;
    int BringMoney(NiboCashRecord& rec, bool deposit) override;
    int WithdrawMoney(NiboCashRecord& rec) override;
    int RepeatPrint(NiboResult& rec) override;
    int OpenBox(NiboDeviceRecord& rec) override;
    int RegisterKKT(NiboRegistrationRecord& rec) override;
    int ReregisterKKT(NiboRegistrationRecord& rec) override;
    int PrintReport(NiboReportRecord& rec, std::uint16_t format) override;
    int CloseFN(NiboFnReportRecord& rec) override;
    int PrintEgaisSlip(NiboEgaisSlipRecord& rec) override;
    int PrintEgaisSlipEx(NiboEgaisSlipRecord& rec) override;
    int ReportStatusOfSettlements(NiboFnReportRecord& rec) override;
    int Print(NiboPrintElement& rec) override;
    int PrintText(NiboPrintElement& rec) override;
    int PrintBarCode(NiboBarcodeRecord& rec) override;
    int FeedAndCut(NiboDeviceRecord& rec) override;
    int OpenCheck(NiboOpenCheckParams& rec) override;
    int AddGoods(NiboGoodsItem& rec) override;
    // Without the registered-systems check (kNoTaxSystemCheck).
    int CloseCheck(NiboCloseCheckParams& rec) override;
    int PrintFDCopy(NiboFdCopyRecord& rec) override;
    int CheckMarkingCode(NiboMarkingCodeRecord& rec) override;
    int GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& rec) override;
    int AbortMarkingCodeChecking(NiboResult& rec) override;
    int AcceptMarkingCode(NiboMarkingCodeResultRecord& rec) override;
    int RejectMarkingCode(NiboResult& rec) override;
    int ClearMarkingCodeValidationTable(NiboResult& rec) override;
    int TSPIOTSetChallenge(NiboChallengeRecord& rec) override;
    int TSPIOTCheckChallenge(NiboChallengeRecord& rec) override;
    int TSPIOTSetDKMsg(NiboDkMsgRecord& rec) override;
    int TSPIOTGetDKMsg(NiboDkMsgRecord& rec) override;

    // taxSystems: the taxation systems the register was registered with (bit
    // n for taxSystem n); kNoTaxSystemCheck accepts any.
    int CloseCheck(NiboCloseCheckParams& rec, std::uint8_t taxSystems);
    // Empties the receipt state.
    void ResetReceipt();
    // Builds the receipt as one TLV list, sends it and reads its numbers back.
    // When the command does not answer success, the document that follows
    // the drive's number read before the send tells whether the receipt was
    // made anyway; when the drive cannot be read, the receipt remembers that
    // number, and its next send first reads that document back.
    int SendReceipt(NiboReceipt& receipt, std::uint8_t taxSystems);

    // Characters per printed line once GetCommonInfo has learnt it, else 0.
    int lineLength() const { return lineLength_; }
    const NiboReceipt& receipt() const { return receipt_; }

private:
    // The ways a result pair is filled: the text for the code; the answer
    // text for a failure and the text for 0 on success; the answer text
    // whatever the code.
    int codeResult(NiboResult& rec, int code);
    int answerResult(NiboResult& rec, int code, const FrAnswer& answer);
    int storeAnswer(NiboResult& rec, int code, const FrAnswer& answer);
    // Sends 0x53 with the operation and list; the outcome goes into rec as
    // answerResult does.
    int sendOperation(NiboResult& rec, std::uint8_t operation, const TlvList& list);
    int sendOnly(std::uint8_t operation, const TlvList& list, FrAnswer& answer);
    int readParam(std::uint16_t number, FrAnswer& answer);
    // After a report the register has made (its last document is
    // lastDocument): the document's number and fiscal sign, and the text for
    // 0 once both are known. Returns 0 even when the read fails: the report
    // exists, and a failure would invite a repeat.
    int readBackSign(NiboFnReportRecord& rec, int lastDocument);

    // Printing (FrNiboPrint.cpp).
    int sendPrintBuffer(NiboResult& rec);
    int flushPrintBuffer(NiboResult& rec);
    int printCommandLine(NiboPrintElement& rec);
    void feedAndCutQuietly();

    // Registration information (FrNiboInfo.cpp): text parameters and the
    // record fields they fill.
    struct RegistrationText {
        std::uint16_t param;
        std::string NiboRegistrationInfoRecord::*text;
    };
    static const RegistrationText kOwnerTexts[5];
    static const RegistrationText kOfdAddress[2];
    static const RegistrationText kOfdOwner[2];
    int readTexts(NiboRegistrationInfoRecord& rec, std::span<const RegistrationText> texts);

    // Receipt (FrNiboReceipt.cpp).
    int buildReceipt(const NiboReceipt& receipt, std::uint8_t taxSystems, TlvList& list,
                     std::uint8_t& operation);
    // A receipt made: the numbers of the document read back.
    void answerSettled(NiboReceipt& receipt, const FnDocument& document);
    // OpenCheck and AddGoods while the held receipt's outcome is unknown:
    // refused (true) with the text that says how to go on.
    bool refuseWhileUnknown(NiboResult& rec);
    // AddGoods and CloseCheck with no receipt open.
    int refuseNotOpen(NiboResult& rec);

    static constexpr const char* kTextSettleFirst =
        "Результат предыдущего чека неизвестен: сначала урегулируйте его, повторив "
        "\"CloseCheck\", или отмените командой \"ResetCheck\"";
    static constexpr const char* kTextNotOpen = "Чек не открыт: сначала выполните \"OpenCheck\"";

    std::shared_ptr<TrExch> exch_;
    std::shared_ptr<ServiceLayer> service_;
    std::shared_ptr<FrServiceLayer> frService_; // the same object, when it is one
    std::string printBuffer_;
    int lineLength_ = 0;
    NiboReceipt receipt_;
    // Between OpenCheck and the receipt's registration (or ResetCheck).
    bool receiptOpen_ = false;
    // A shift operation or a cash movement whose outcome stayed unknown: a
    // repeat of the same request settles it before anything goes out.
    FrUnsettled unsettled_;
    int shiftNum_ = -1;
    int checkNum_ = -1;
};

} // namespace lumo::trexch
