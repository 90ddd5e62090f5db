#include "service/ProductionHolders.h"

#include <utility>

#include "devices/fr/FRHolder.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/vcom/VelmHolder.h"
#include "link/VcomCommandTable.h"
#include "link/VcomTimes.h"
#include "service/ServiceTimes.h"

namespace tilvard {

namespace {

// The stop notice's wait hint is built on the longest exchange of the
// families compiled in; it must grow with their tables.
constexpr std::int64_t longestVcomAnswerMs()
{
    std::int64_t longest = 0;
#define TV_LONGEST_ANSWER(code, op, req, answ, timeoutMs) longest = longest > (timeoutMs) ? longest : (timeoutMs);
    TV_VCOM_FR2_COMMANDS(TV_LONGEST_ANSWER)
    TV_VCOM_FR3_COMMANDS(TV_LONGEST_ANSWER)
#undef TV_LONGEST_ANSWER
    return longest;
}
static_assert(times::kLongestLinkWait.count() >=
                  lumo::trexch::VcomTimes::kSendDataTimeout.count() + longestVcomAnswerMs(),
              "the stop wait hint no longer covers the longest Vcom exchange");
static_assert(times::kLongestLinkWait.count() >=
                  lumo::trexch::kFrTimeouts.commandWriteMs + lumo::trexch::kFrTimeouts.commandReadMs,
              "the stop wait hint no longer covers the longest FR exchange");

// The speed each family's registers are opened at when a client sends a
// baud rate of 0: both families run at the speed a session assumes when
// its request names none.
constexpr int kFrDefaultBaudRate = HolderFamily::kDefaultBaudRate;
constexpr int kVcomDefaultBaudRate = HolderFamily::kDefaultBaudRate;

// FR-family registers on a serial or USB port, on the given port clock.
class FrHolderFamily final : public HolderFamily {
public:
    explicit FrHolderFamily(std::shared_ptr<const lumo::trexch::PortClock> clock)
        : clock_(std::move(clock))
    {
    }
    std::shared_ptr<Holder> makeSerial(const std::string& port, int baud, bool debug,
                                       const std::string& logPath,
                                       const std::string& serialNumber) const override
    {
        return std::make_shared<lumo::trexch::FRHolder>(port, baud, debug, logPath, serialNumber,
                                                        clock_);
    }
    int defaultBaudRate() const override { return kFrDefaultBaudRate; }

private:
    std::shared_ptr<const lumo::trexch::PortClock> clock_;
};

// Vcom-family registers are reached over a serial port or a network address.
class VelmHolderFamily final : public HolderFamily {
public:
    explicit VelmHolderFamily(lumo::trexch::VcomTimeScale scale) : scale_(scale) {}

    std::shared_ptr<Holder> makeSerial(const std::string& port, int baud, bool debug,
                                       const std::string& logPath,
                                       const std::string& serialNumber) const override
    {
        return std::make_shared<lumo::trexch::VelmHolder>(port, static_cast<unsigned>(baud), debug,
                                                          logPath, serialNumber, scale_);
    }
    int defaultBaudRate() const override { return kVcomDefaultBaudRate; }
    std::shared_ptr<Holder> makeNetwork(std::uint16_t netPort, const std::string& netUrl, bool debug,
                                        const std::string& logPath,
                                        const std::string& serialNumber) const override
    {
        return std::make_shared<lumo::trexch::VelmHolder>(static_cast<int>(netPort), netUrl, debug,
                                                          logPath, serialNumber, scale_);
    }

private:
    lumo::trexch::VcomTimeScale scale_;
};

} // namespace

std::shared_ptr<const HolderFactories> productionHolderFactories(
    lumo::trexch::VcomTimeScale vcomScale, std::shared_ptr<const lumo::trexch::PortClock> frClock)
{
    auto factories = std::make_shared<HolderFactories>();
    // Every model text but "245K" is an FR-family register.
    factories->add(HolderFactories::kFrModel, std::make_shared<FrHolderFamily>(std::move(frClock)));
    // "245K" and every network register: the Vcom family.
    factories->add(HolderFactories::kVcomModel, std::make_shared<VelmHolderFamily>(vcomScale));
    return factories;
}

} // namespace tilvard
