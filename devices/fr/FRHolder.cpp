/*
 * Brings a register from a port name to working command sets, and takes it down again. The
 * constructor stacks the layers in order: the port, the arbiter over it, the engine over the
 * arbiter, then the sender thread and the command sets. Sender and engine share one arbiter, so
 * the port cannot be freed while the sender runs; the destructor and the constructor's failure
 * path both stop it first. RefreshDeviceInfo fills two cached registration bytes, which the
 * receipt calls hand to the command sets.
 */
#include "devices/fr/FRHolder.h"

#include <stdexcept>
#include <utility>

#include "common/Logger.h"
#include "devices/fr/FrC1Mode.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrNiboMode.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/fr/OfdSender.h"
#include "link/PortExchRS.h"
#include "link/PortExchUSB.h"
#include "platform/SerialDevice.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

// Life phases of a fiscal drive that is not registered yet.
constexpr std::uint8_t kPhaseNew = 0;
constexpr std::uint8_t kPhaseReady = 1;

const char* yesNo(bool v)
{
    return v ? "TRUE" : "FALSE";
}

} // namespace

FRHolder::FRHolder(const std::string& portName, int baud, bool debug, const std::string& logPath,
                   const std::string& serialNumber)
    : FRHolder(portName, baud, debug, logPath, serialNumber, PortClock::system())
{
}

FRHolder::FRHolder(const std::string& portName, int baud, bool debug, const std::string& logPath,
                   const std::string& serialNumber, std::shared_ptr<const PortClock> clock)
    : Holder(portName, baud, debug, logPath, serialNumber)
{
    model_ = kModel;
    LogLine(LogTimestamp(), "FRHolder::FRHolder() Create FRHolder class with params port =", portName,
            "baud =", baud, "SN =", serialNumber);
    arbiter_ = std::make_shared<ThreadPushForward>(openPort(portName, baud, std::move(clock)));
    LogLine(LogTimestamp(), "FRHolder::FRHolder() ThreadPushForward created!");
    exch_ = std::make_shared<TrExch>(arbiter_, true);
    LogLine(LogTimestamp(), "FRHolder::FRHolder() TrExch created!");
    // Done before the sender exists, so a wrong register throws with no thread to stop. With an
    // empty number nothing is asked of the register here.
    if (!serialNumber.empty())
        checkSerialNumber(serialNumber);

    ofdSender_ = OfdSender::create(arbiter_);
    LogLine(LogTimestamp(), "FRHolder::FRHolder() OfdSender created!");
    ofdSender_->start_thread();
    LogLine(LogTimestamp(), "FRHolder::FRHolder() OfdSender start_thread!");
    // A constructor that throws never gets its destructor run, so from here on the started thread
    // has to be stopped by hand.
    try {
        auto service = std::make_shared<FrServiceLayer>(exch_);
        serviceLayer_ = service;
        frC1Mode_ = std::make_shared<FrC1Mode>(exch_, service);
        c1Mode_ = frC1Mode_;
        frNiboMode_ = std::make_shared<FrNiboMode>(exch_, service);
        niboMode_ = frNiboMode_;
        // ResetCheck also lets go of the receipt the JSON command set holds.
        service->setOnResetCheck([mode = std::weak_ptr<FrNiboMode>(frNiboMode_)] {
            // The callback holds the mode weakly and so does not keep it alive; once the mode is
            // gone, lock gives null and nothing is reset.
            if (const auto held = mode.lock())
                held->ResetReceipt();
        });
    } catch (...) {
        // A half-built holder must not leave its sender on the port.
        stopOfdSender();
        throw;
    }
}

std::shared_ptr<PortExch> FRHolder::openPort(const std::string& portName, int baud,
                                             std::shared_ptr<const PortClock> clock)
{
    std::shared_ptr<PortExch> port;
    if (platform::isUsbPortName(portName)) {
        LogLine(LogTimestamp(), "FRHolder::FRHolder() switch to USB config");
        port = std::make_shared<PortExchUSB>(portName, nullptr, std::move(clock));
    } else {
        LogLine(LogTimestamp(), "FRHolder::FRHolder() switch to RS232 config");
        // A negative baud becomes 0, because the bare cast would turn -1 into 4294967295. The USB
        // branch does not use the baud at all.
        port = std::make_shared<PortExchRS>(portName, static_cast<std::uint32_t>(baud < 0 ? 0 : baud),
                                            std::move(clock));
    }
    LogLine(LogTimestamp(), "FRHolder::FRHolder() PortExch created!");
    return port;
}

// The caller must pass a non-empty number: an empty one would equal the empty serial left by a
// register error and pass the check.
void FRHolder::checkSerialNumber(const std::string& serialNumber)
{
    LogLine(LogTimestamp(), "FRHolder::FRHolder() Found SN=", serialNumber);
    FrAnswer answer;
    const int r = exch_->GetDeviceInfo(answer, T.commandWriteMs, T.commandReadMs);
    // A register error leaves the answer's serial empty, which fails the
    // comparison as well.
    if (r < 0 || answer.serialNumber != serialNumber) {
        LogLine(LogTimestamp(), "FRHolder::FRHolder() Check SN error result =", r, "getitsn =",
                answer.serialNumber);
        LogLine(LogTimestamp(), "FRHolder::FRHolder() Exception!");
        throw std::logic_error("Wrong SN or error getting it");
    }
}

// Waits in two stages: first for a limited time, whose result goes to the log, then until the
// thread has ended. Without a sender it returns at once.
void FRHolder::stopOfdSender()
{
    if (!ofdSender_)
        return;
    LogLine(LogTimestamp(), "FRHolder::DeInit() try stop OfdSender thread");
    const bool stopped = ofdSender_->wait_stop(static_cast<std::uint32_t>(T.senderStopWait.count()));
    LogLine(LogTimestamp(), "FRHolder::DeInit() OfdSender thread stop result =", yesNo(stopped));
    // The port must be free when the holder is gone, so that the register
    // can be opened again at once: wait for the sender to let go of it.
    if (!stopped)
        ofdSender_->wait_ended();
}

FRHolder::~FRHolder()
{
    LogLine(LogTimestamp(), "FRHolder::~FRHolder()");
    stopOfdSender();
    // These drop only the holder's own references. The command sets were built on the same engine
    // and are released after this body, with the other members.
    arbiter_.reset();
    ofdSender_.reset();
    exch_.reset();
}

// Returns true on each path, so only the cached bytes show whether a registration was read. A
// failed read leaves them as they were, kNotRead if none has succeeded yet.
bool FRHolder::RefreshDeviceInfo()
{
    FrAnswer answer;
    if (exch_->ReadParamTlv(answer, ParamFnStatus, kParamTagBase + ParamFnStatus) != 0)
        return true;
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn))
        return true;
    // A drive in these phases has no registration to read, so the second query is skipped.
    if (fn.phase == kPhaseNew || fn.phase == kPhaseReady)
        return true;
    if (exch_->ReadParamTlv(answer, ParamRegistration, kParamTagBase + ParamRegistration) != 0)
        return true;
    RegistrationInfo reg;
    // Both bytes change together, and only after the whole item has parsed.
    if (ParseRegistrationInfo(answer.tlv.data(), answer.tlv.len_value(), reg)) {
        taxSystems_ = reg.taxSystems;
        agentSigns_ = reg.agents;
    }
    return true;
}

bool FRHolder::PortIsValid()
{
    LogLine(LogTimestamp(), "FRHolder::PortIsValid() ENTER");
    const bool valid = arbiter_->PortIsValid(T.portTestMs);
    LogLine(LogTimestamp(), std::string("FRHolder::PortIsValid() RETURN ") + yesNo(valid));
    return valid;
}

int FRHolder::CheckDevice()
{
    FrAnswer answer;
    return exch_->GetDeviceInfo(answer, T.checkWriteMs, T.checkReadMs);
}

int FRHolder::c1_ProcessCheck(C1CheckPackageRecord& rec)
{
    // The local copy keeps the mode alive for the length of the call.
    const std::shared_ptr<FrC1Mode> mode = frC1Mode_;
    if (!mode)
        return SvcUnsupported;
    return mode->c1_ProcessCheck(rec, taxSystems_, agentSigns_);
}

int FRHolder::CloseCheck(NiboCloseCheckParams& rec)
{
    const std::shared_ptr<FrNiboMode> mode = frNiboMode_;
    if (!mode)
        return SvcUnsupported;
    return mode->CloseCheck(rec, taxSystems_);
}

} // namespace lumo::trexch
