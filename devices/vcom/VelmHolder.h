#pragma once
// The device holder of a Vcom-family register (model "245K"): one register
// connection, a serial port or a TCP address. Its constructor builds the
// whole Vcom stack in a fixed order (port, frame cutter, link core, service
// layer, the two command sets, and the four pipes that live as long as the
// holder: link start-up and the OFD, OISM and programming-server relays);
// its destructor stops the relays first and only then the link, so no relay
// thread writes to a link that is already gone.

#include <cstdint>
#include <memory>
#include <string>

#include "devices/fr/Holder.h"
#include "link/VcomTimes.h"

namespace lumo::trexch {

class PortExch_Sync;
class VcomCore;
class VcomPipeBroadcast;
class VcomPipeOfd;
class VcomPipeOism;
class VcomPipeKktServ;
class VelmNiboMode;

class VelmHolder : public Holder {
public:
    // Serial register. Throws std::system_error when the port cannot be
    // opened. `scale` shortens the link's waits in tests only.
    VelmHolder(const std::string& port, unsigned baud, bool debug, const std::string& logPath,
               const std::string& serialNumber, VcomTimeScale scale = {});
    // Network register; the port keeps connecting by itself.
    VelmHolder(int netPort, const std::string& address, bool debug, const std::string& logPath,
               const std::string& serialNumber, VcomTimeScale scale = {});
    ~VelmHolder() override;

    // Link start-up on the broadcast pipe; true when the register answered
    // with status 0 within the start-up wait.
    bool RefreshDeviceInfo() override;
    // True while the port reports itself usable.
    bool PortIsValid() override;
    // Result code of the version read of the service layer.
    int CheckDevice() override;

    const std::shared_ptr<VcomCore>& core() const { return core_; }

    // The 1C road's fiscal documents. A Vcom register tells a receipt's
    // outcome only by its last document number, which any document moves: a
    // close of the JSON road whose outcome is still unknown is settled before
    // such a document is made, or the document is refused while it stays
    // unknown.
    int c1_OpenShift(C1ShiftRecord& rec) override;
    int c1_CloseShift(C1ShiftResultRecord& rec) override;
    int c1_ProcessCheck(C1CheckPackageRecord& rec) override;
    int c1_ProcessCorrectionCheck(C1CorrectionRecord& rec) override;
    int c1_CashInOutCome(C1CashRecord& rec) override;
    int c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec) override;

private:
    void Init(bool debug, const std::string& logPath, const std::string& serialNumber);
    void InitOrUndo(bool debug, const std::string& logPath, const std::string& serialNumber);
    void DeInit();
    // Settles the JSON road's unknown close (see above): 0 to go on.
    int settleJsonClose(NiboResult& rec);

    VcomTimeScale scale_;
    std::shared_ptr<PortExch_Sync> port_;
    std::shared_ptr<VcomCore> core_;
    std::shared_ptr<VcomPipeBroadcast> broadcast_;
    std::shared_ptr<VcomPipeOfd> ofd_;
    std::shared_ptr<VcomPipeOism> oism_;
    std::shared_ptr<VcomPipeKktServ> kktServ_;
    std::shared_ptr<VelmNiboMode> jsonMode_;  // niboMode_, with its own type
};

}  // namespace lumo::trexch
