// The device holder: one per connected register.
//
// A holder is at once the register's C1Mode and NiboMode, forwarding each
// operation to the mode object it owns, and it owns the register's
// ServiceLayer. The command server drives registers only through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/fr/C1Mode.h"
#include "devices/fr/NiboMode.h"
#include "devices/fr/ServiceLayer.h"

namespace lumo::trexch {

class Holder : public C1Mode, public NiboMode, public std::enable_shared_from_this<Holder> {
public:
    // Serial register.
    Holder(const std::string& port, int baud, bool debug, const std::string& logPath,
           const std::string& serialNumber);
    // Network register.
    Holder(std::uint16_t netPort, const std::string& ip, bool debug, const std::string& logPath,
           const std::string& serialNumber);
    ~Holder() override;

    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The device name of a port as the command server keys holders by it:
    // "COMn" (n 1..256, any letter case, also with the "\\.\" prefix) becomes
    // /dev/ttyS<n-1>; an absolute path is kept exactly as given; any other
    // name (a "USB..." name among them) is upper-cased.
    static std::string TransformPort(const std::string& port);

    // C1Mode: forwarded to the C1 mode object; -501 without touching the
    // record while there is none.
    int c1_GetDataKKT(C1DataKktRecord& rec) override;
    int c1_OperationFN(C1OperationFnRecord& rec) override;
    int c1_OpenShift(C1ShiftRecord& rec) override;
    int c1_CloseShift(C1ShiftResultRecord& rec) override;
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
    void c1_AnswerNotDelivered() override;

    // Re-reads the data the holder caches about the register.
    virtual bool RefreshDeviceInfo() = 0;
    // True while the register's port is usable.
    virtual bool PortIsValid() = 0;
    // Result code of an identity query of the register.
    virtual int CheckDevice() = 0;

    // NiboMode: forwarded to the Nibo mode object; -501 without touching the
    // record while there is none.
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
    // Reaches the mode's RegisterKKT: the record tells a registration from a
    // re-registration.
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

    // Whether the JSON command set holds a receipt (see NiboMode): dropping
    // the holder would forget it.
    bool holdsReceipt() const override { return niboMode_ && niboMode_->holdsReceipt(); }

    const std::shared_ptr<C1Mode>& c1Mode() const { return c1Mode_; }
    const std::shared_ptr<NiboMode>& niboMode() const { return niboMode_; }
    const std::shared_ptr<ServiceLayer>& serviceLayer() const { return serviceLayer_; }

    const std::string& portName() const { return portName_; }
    const std::string& netAddress() const { return netAddress_; }
    int baudRate() const { return baudRate_; }
    std::uint16_t netPort() const { return netPort_; }
    const std::string& model() const { return model_; }
    bool debug() const { return debug_; }
    const std::string& logPath() const { return logPath_; }
    const std::string& serialNumber() const { return serialNumber_; }

protected:
    // Filled by the derived holder's constructor; until then every forwarder
    // answers -501.
    std::shared_ptr<C1Mode> c1Mode_;
    std::shared_ptr<NiboMode> niboMode_;
    std::shared_ptr<ServiceLayer> serviceLayer_;

    std::string portName_;   // empty for a network holder
    std::string netAddress_; // empty for a serial holder
    int baudRate_ = 0;       // 0 for a network holder
    std::uint16_t netPort_ = 0; // 0 for a serial holder
    std::string model_;      // "211K" (FR) or "245K" (Vcom), set by the derived holder
    bool debug_ = false;
    std::string logPath_;
    std::string serialNumber_; // expected by the command server; empty when none
};

} // namespace lumo::trexch
