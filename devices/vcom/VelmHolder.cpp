// VelmHolder: building and tearing down the Vcom stack of one register.
#include "devices/vcom/VelmHolder.h"

#include "common/Logger.h"
#include "devices/vcom/VelmC1Mode.h"
#include "devices/vcom/VelmNiboMode.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "link/PortExchRS_Sync.h"
#include "link/PortExchTCP_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "link/VcomPipeKktServ.h"
#include "link/VcomPipeRelay.h"
#include "link/VcomServicePipes.h"

namespace lumo::trexch {

namespace {

// Builds the stack of link objects for one register, takes it down again, and puts a gate before
// the 1C documents. Both constructors start a port, serial or TCP, and then share one start-up
// that lays the framer, the core, the service layer, the command modes and the relays on it, each
// made from those before it. Teardown stops the relays first and the core after them. A 1C
// document goes on to the base class only once the JSON mode has nothing left to settle.
constexpr const char* kModel = "245K";

// The link start-up the holder offers: protocol 100, application 100, no
// cipher, 512-byte packets, 1000 ms link time-out.
struct StartUpParams {
    static constexpr std::uint16_t Version = 100;
    static constexpr std::uint16_t VerApl = 100;
    static constexpr std::uint16_t Cypher = 0;
    static constexpr std::uint16_t PktSize = 512;
    static constexpr std::uint32_t TimeOut = 1000;
};

}  // namespace

VelmHolder::VelmHolder(const std::string& port, unsigned baud, bool debug, const std::string& logPath,
                       const std::string& serialNumber, VcomTimeScale scale)
    : Holder(port, static_cast<int>(baud), debug, logPath, serialNumber), scale_(scale)
{
    model_ = kModel;
    LogLine(LogTimestamp(), "VelmHolder::VelmHolder() Create VelmHolder class with params port =", port,
            "baud =", baud, "SN =", serialNumber);
    // The port must be running before InitOrUndo, because Init builds the framer on port_. The
    // same scale_ goes to the port, the framer and the core, so the layers keep one measure of
    // time.
    port_ = PortExchRS_Sync::create(port, baud, scale_);
    port_->start();
    InitOrUndo(debug, logPath, serialNumber);
}

VelmHolder::VelmHolder(int netPort, const std::string& address, bool debug, const std::string& logPath,
                       const std::string& serialNumber, VcomTimeScale scale)
    : Holder(static_cast<std::uint16_t>(netPort), address, debug, logPath, serialNumber), scale_(scale)
{
    model_ = kModel;
    LogLine(LogTimestamp(), "VelmHolder::VelmHolder() Create VelmHolder class with params ip =", address, ":",
            netPort, "SN =", serialNumber);
    port_ = PortExchTCP_Sync::create(static_cast<std::uint16_t>(netPort), address, scale_);
    port_->start();
    InitOrUndo(debug, logPath, serialNumber);
}

VelmHolder::~VelmHolder()
{
    LogLine(LogTimestamp(), "VelmHolder::~VelmHolder()");
    DeInit();
}

void VelmHolder::InitOrUndo(bool debug, const std::string& logPath, const std::string& serialNumber)
{
    // A half-built stack would keep its threads running with no holder to
    // stop them: undo it before the failure leaves the constructor.
    try {
        Init(debug, logPath, serialNumber);
    } catch (...) {
        // C++ runs no destructor for an object whose constructor throws, so ~VelmHolder would not
        // get to call DeInit here. DeInit tests what exists, so it copes with Init stopping at any
        // step.
        DeInit();
        throw;
    }
}

void VelmHolder::Init(bool, const std::string&, const std::string&)
{
    auto framer = PortRW_FIFO::create(port_, scale_);
    framer->start();
    core_ = VcomCore::create(framer, scale_);
    core_->init();

    auto service = VelmServiceLayer::create(core_);
    // The member keeps the layer under a more general type, which CheckDevice casts back; the
    // local keeps the concrete type that the modes and the reset hook need.
    serviceLayer_ = service;
    c1Mode_ = std::make_shared<VelmC1Mode>(core_, service);
    auto niboMode = std::make_shared<VelmNiboMode>(core_, service);
    niboMode_ = niboMode;
    // ResetCheck also lets go of the receipt the JSON command set holds;
    // the 1C road's own reset keeps a close whose outcome is still owed.
    service->setOnResetCheck([mode = std::weak_ptr<VelmNiboMode>(niboMode)](bool dropHeld) {
        // The mode was itself given the service, so a strong pointer in this hook could keep both
        // alive in a cycle. Once the mode is gone, lock() yields null and a reset does nothing
        // here.
        if (auto held = mode.lock()) {
            if (dropHeld)
                held->DropReceipt();
            else
                held->DropOpenReceipt();
        }
    });
    // The same object as niboMode_: the close settled before a 1C document and the receipt dropped
    // by the reset hook belong to one mode.
    jsonMode_ = niboMode;

    broadcast_ = VcomPipeBroadcast::create(core_);
    core_->pipe_reg(broadcast_);
    ofd_ = VcomPipeOfd::create(core_);
    core_->pipe_reg(ofd_);
    // The relay is registered with the core before its sender starts; the two relays below keep
    // the same order.
    ofd_->start_ofd_sender();
    oism_ = VcomPipeOism::create(core_);
    core_->pipe_reg(oism_);
    oism_->start_oism_sender();
    kktServ_ = VcomPipeKktServ::create(core_);
    core_->pipe_reg(kktServ_);
    kktServ_->start_kktserv_sender();
}

// Reached from the destructor and from a failed Init, so each part is tested before use. The
// pointers are cleared on the way, and a second call finds nothing left to stop.
void VelmHolder::DeInit()
{
    LogLine(LogTimestamp(), "VelmHolder::DeInit()");
    // The relays go first: each stop waits for its thread, which may still
    // be writing to the link.
    if (ofd_) {
        ofd_->stop_ofd_sender();
        ofd_.reset();
    }
    if (kktServ_) {
        kktServ_->stop_kktserv_sender();
        kktServ_.reset();
    }
    if (oism_) {
        oism_->stop_oism_sender();
        oism_.reset();
    }
    broadcast_.reset();
    if (core_) {
        core_->deinit();
        core_.reset();
    } else if (port_) {
        // A stack that never got its core: nothing else stops the port.
        port_->stop();
    }
    port_.reset();
}

bool VelmHolder::RefreshDeviceInfo()
{
    // Needs the broadcast pipe that Init makes, so it may be called only between construction and
    // DeInit.
    return broadcast_->StartUp(StartUpParams::Version, StartUpParams::VerApl, StartUpParams::Cypher,
                               StartUpParams::PktSize, StartUpParams::TimeOut);
}

bool VelmHolder::PortIsValid()
{
    LogLine(LogTimestamp(), "VelmHolder::PortIsValid() ENTER");
    // A missing port answers FALSE without being tested; otherwise only a zero from TestPort
    // counts as valid.
    const bool valid = port_ && port_->TestPort() == 0;
    LogLine(LogTimestamp(), "VelmHolder::PortIsValid() RETURN", valid ? "TRUE" : "FALSE");
    return valid;
}

int VelmHolder::CheckDevice()
{
    auto service = std::dynamic_pointer_cast<VelmServiceLayer>(serviceLayer_);
    if (!service)
        return SvcUnknown;
    std::string baseVersion;
    std::string text;
    // The version texts are read only to make the register answer; they are dropped, and the
    // exchange's code is the result.
    return service->ReadEcrVersions(baseVersion, text);
}

// ---- the 1C road's documents ---------------------------------------------------

int VelmHolder::settleJsonClose(NiboResult& rec)
{
    // Zero lets the document go on, and so does having no JSON mode. On any other value the
    // callers return rec.result, not this value, so the reason has to be in the record.
    return jsonMode_ ? jsonMode_->settleBeforeDocument(rec) : 0;
}

// Pattern of the 1C documents below: a non-zero settle ends the call with the record's result, and
// the base class is not entered, so the new document is not started.
int VelmHolder::c1_OpenShift(C1ShiftRecord& rec)
{
    return settleJsonClose(rec) != 0 ? rec.result : Holder::c1_OpenShift(rec);
}

int VelmHolder::c1_CloseShift(C1ShiftResultRecord& rec)
{
    return settleJsonClose(rec) != 0 ? rec.result : Holder::c1_CloseShift(rec);
}

int VelmHolder::c1_ProcessCheck(C1CheckPackageRecord& rec)
{
    return settleJsonClose(rec) != 0 ? rec.result : Holder::c1_ProcessCheck(rec);
}

int VelmHolder::c1_ProcessCorrectionCheck(C1CorrectionRecord& rec)
{
    return settleJsonClose(rec) != 0 ? rec.result : Holder::c1_ProcessCorrectionCheck(rec);
}

int VelmHolder::c1_CashInOutCome(C1CashRecord& rec)
{
    return settleJsonClose(rec) != 0 ? rec.result : Holder::c1_CashInOutCome(rec);
}

int VelmHolder::c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec)
{
    return settleJsonClose(rec) != 0 ? rec.result : Holder::c1_ReportCurrentStatusOfSettlements(rec);
}

}  // namespace lumo::trexch
