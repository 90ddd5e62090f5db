// The holder of an FR-family register (model "211K"): opens the register's
// serial or USB port, puts the port arbiter and the command engine in front
// of it, checks that the register is the one asked for, starts the OFD
// sender and builds the FR command sets, all sharing one engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/fr/Holder.h"
#include "devices/fr/TrExch.h"
#include "link/PortExch.h"
#include "link/ThreadPushForward.h"

namespace lumo::trexch {

class FrC1Mode;
class FrNiboMode;
class OfdSender;

class FRHolder : public Holder {
public:
    static constexpr const char* kModel = "211K";
    // Cached registration bytes before RefreshDeviceInfo has read any: the
    // receipts then skip the checks against them.
    static constexpr std::uint8_t kNotRead = 0xFF;

    // Throws std::logic_error("Wrong SN or error getting it") when a serial
    // number is given and the register does not answer with exactly it, and
    // the port's own errors (std::system_error, std::logic_error) when the
    // port cannot be opened.
    FRHolder(const std::string& portName, int baud, bool debug, const std::string& logPath,
             const std::string& serialNumber);
    // The same on a port clock of the caller's choosing; a scaled clock runs
    // every time-out of the holder, its engine and its OFD sender shorter.
    FRHolder(const std::string& portName, int baud, bool debug, const std::string& logPath,
             const std::string& serialNumber, std::shared_ptr<const PortClock> clock);
    ~FRHolder() override;

    bool RefreshDeviceInfo() override;
    bool PortIsValid() override;
    int CheckDevice() override;

    // These two pass the cached registration bytes along.
    int c1_ProcessCheck(C1CheckPackageRecord& rec) override;
    int CloseCheck(NiboCloseCheckParams& rec) override;

    std::uint8_t cachedTaxSystems() const { return taxSystems_; }
    std::uint8_t cachedAgentSigns() const { return agentSigns_; }
    const std::shared_ptr<OfdSender>& ofdSender() const { return ofdSender_; }
    const std::shared_ptr<TrExch>& exch() const { return exch_; }

private:
    static std::shared_ptr<PortExch> openPort(const std::string& portName, int baud,
                                              std::shared_ptr<const PortClock> clock);
    void checkSerialNumber(const std::string& serialNumber);
    void stopOfdSender();

    std::shared_ptr<TrExch> exch_;
    std::shared_ptr<OfdSender> ofdSender_;
    std::shared_ptr<ThreadPushForward> arbiter_;
    std::uint8_t taxSystems_ = kNotRead;
    std::uint8_t agentSigns_ = kNotRead;
    // Typed views of the mode objects, for the calls that pass cached bytes.
    std::shared_ptr<FrC1Mode> frC1Mode_;
    std::shared_ptr<FrNiboMode> frNiboMode_;
};

} // namespace lumo::trexch
