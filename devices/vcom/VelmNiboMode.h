// The JSON driver command set of a Vcom-family register (model code 245K).
//
// Every operation is one or more protobuf round trips through the fr2 or fr3
// pipes of the holder's link core; the message set is chosen per operation by
// the protocol version that the service layer has cached. Between JSON
// commands the object keeps only what the register cannot keep for us: the
// open receipt's parameters and print flag, the running total of its
// positions, a cache of the device information and, on fr3 registers, the
// table of marking-code checks the cashier has accepted.
//
// One object per VelmHolder; the command server runs one command at a time,
// so the members need no lock. The operations are split by group over
// VelmNiboMode*.cpp files: receipts, shifts and cash, status and
// information, marking codes, challenges, printing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devices/fr/NiboMode.h"
#include "devices/fr/Records.h"
#include "devices/vcom/VcomTicketState.h"

namespace lumo::trexch {

class VcomCore;
class VelmServiceLayer;

// One marking code checked by the register, with its verdict.
struct MarkingCodeCheck {
    struct ProdCode {
        std::uint32_t type = 0;
        std::string code;
    };
    std::uint8_t FNCheckRes = 0;
    std::uint8_t MarkReqCode = 0;
    std::uint8_t MarkReqRes = 255;
    std::uint8_t MarkCheckRes = 0;
    std::uint32_t StatusOISMAnswer = 0;
    std::uint8_t Status = 0; // planned status of the item
    std::uint8_t ProcessingMode = 0;
    std::uint8_t MarkCodeType = 0;
    std::vector<ProdCode> ProdCodes;
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;
    std::string MarkCode; // as the register returned it
    std::string MarkFull; // as the cashier presented it
    std::uint64_t count = 0; // ten-thousandths
    std::uint32_t Measure = 0;
};

// The key under which an accepted check is filed and found again: the SHA-1
// of the code followed by the decimal quantity, numerator, denominator and
// planned status, in lower-case hex.
std::string markingCheckKey(const std::string& code, std::uint64_t count, std::uint64_t numerator,
                            std::uint64_t denominator, unsigned plannedStatus);

class VelmNiboMode : public NiboMode {
public:
    static std::shared_ptr<VelmNiboMode> create(std::shared_ptr<VcomCore> core,
                                                std::shared_ptr<VelmServiceLayer> service);
    // Nothing is sent to the register.
    VelmNiboMode(std::shared_ptr<VcomCore> core, std::shared_ptr<VelmServiceLayer> service);
    ~VelmNiboMode() override;

    VelmNiboMode(const VelmNiboMode&) = delete;
    VelmNiboMode& operator=(const VelmNiboMode&) = delete;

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

    bool holdsReceipt() const override { return heldUnknown_ || settledClose_ || ticket_ == Ticket::Open; }

    // Forgets the receipt being built (print flag true, empty parameters).
    void ResetReceipt();
    // ResetCheck: the client drops the receipt, and with it whatever is held
    // about its close (an unknown outcome, a settled one not yet answered).
    void DropReceipt();
    // The 1C road's reset ahead of its own commands: the register's ticket
    // goes, but what is held about the last close stays until its repeated
    // CloseCheck (or the client's own ResetCheck) answers it.
    void DropOpenReceipt();

    // A fiscal document other than the receipt may not hide the receipt's
    // outcome: with the last close unknown, the state is read first (the
    // receipt's numbers are kept for the repeated CloseCheck when it was
    // made). 0 to go on; the refusal when the outcome stays unknown. The 1C
    // road's documents call it too.
    int settleBeforeDocument(NiboResult& rec);

    // Result codes of the receipt's own state, answered without the register.
    static constexpr int kNoOpenReceipt = -525;     // no OpenCheck since the last close or reset
    static constexpr int kReceiptUnsettled = -526;  // the last close's outcome is not yet answered

    // State between commands, read by tests and by nothing else.
    std::uint64_t receiptTotal() const { return receiptTotal_; }
    const NiboReceipt& receipt() const { return receipt_; }
    const NiboCommonInfo& deviceInfo() const { return deviceInfo_; }
    std::size_t markingCheckCount() const { return markingChecks_.size(); }
    const MarkingCodeCheck* findMarkingCheck(const std::string& key) const;
    const std::string& organizationName() const { return organizationName_; }

private:
    // Runs fn(nibo::Fr2Set{}) or fn(nibo::Fr3Set{}) by the register's
    // protocol version; -507 without an exchange for any other version.
    template <class Fn> int onProtocol(NiboResult& rec, Fn&& fn);
    bool isFr3() const;
    std::uint32_t verProto() const;
    // Fills rec with `code` and the service layer's text for it.
    int codeResult(NiboResult& rec, int code) const;

    // Receipts (VelmNiboModeReceipt.cpp).
    template <class Set> int openCheckOn(NiboOpenCheckParams& rec);
    template <class Set> void readDeviceInfo(typename Set::Pipes& pipes, const std::string& sessionId);
    template <class Set> int addGoodsOn(NiboGoodsItem& rec, std::int64_t positionSum);
    template <class Req> int fillGoodCode(Req& request, const NiboGoodsItem& rec);
    const MarkingCodeCheck* findAcceptedCheck(const NiboGoodsItem& rec, int& code) const;
    template <class Set> int closeCheckOn(NiboCloseCheckParams& rec);
    template <class Set> int closeHeldOn(NiboCloseCheckParams& rec);
    template <class Set> int settleBeforeDocumentOn(NiboResult& rec);
    // The refusals of OpenCheck/AddGoods/CloseCheck by the receipt's state.
    int refuseUnsettled(NiboResult& rec) const;
    int refuseNoReceipt(NiboResult& rec) const;
    void forgetReceipt();
    template <class Set> int printFdCopyOn(NiboFdCopyRecord& rec);

    // Printing (VelmNiboModePrint.cpp): sends printBuffer with `force` and
    // empties it whatever the outcome, which goes into rec.
    int FlushPrintBuffer(int force, NiboResult& rec);

    std::shared_ptr<VcomCore> core_;
    std::shared_ptr<VelmServiceLayer> service_;
    std::string organizationName_; // CP1251, as the register sent it
    std::string printBuffer_;
    NiboReceipt receipt_;
    std::uint64_t receiptTotal_ = 0;
    // What is known of the register's ticket, kept across sessions. Unknown
    // until this object opened or ended one (the register may hold a ticket
    // opened before the service started): only a receipt known to be closed
    // makes AddGoods and CloseCheck answer "no receipt" without asking it.
    enum class Ticket { Unknown, Open, Closed };
    Ticket ticket_ = Ticket::Unknown;
    // The last close's outcome is unknown: the state read before it. The
    // held receipt is frozen until a repeated CloseCheck settles it.
    std::optional<VcomTicketState> heldUnknown_;
    // The receipt's numbers when a settlement found it made before the
    // repeated CloseCheck came (another document was asked for first).
    std::optional<NiboCloseCheckParams> settledClose_;
    NiboCommonInfo deviceInfo_;
    MarkingCodeCheck pendingCheck_;
    std::unordered_map<std::string, MarkingCodeCheck> markingChecks_;
    std::unique_ptr<NiboMarkingCodeRecord> lastCheckRequest_;
};

} // namespace lumo::trexch
