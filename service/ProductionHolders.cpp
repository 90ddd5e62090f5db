#include "service/ProductionHolders.h"

#include "devices/fr/FRHolder.h"
#include "devices/vcom/VelmHolder.h"

namespace tilvard {

namespace {

// Vcom-family registers are reached over a serial port or a network address.
class VelmHolderFamily final : public HolderFamily {
public:
    std::shared_ptr<Holder> makeSerial(const std::string& port, int baud, bool debug,
                                       const std::string& logPath,
                                       const std::string& serialNumber) const override
    {
        return std::make_shared<lumo::trexch::VelmHolder>(port, static_cast<unsigned>(baud), debug,
                                                          logPath, serialNumber);
    }
    std::shared_ptr<Holder> makeNetwork(std::uint16_t netPort, const std::string& netUrl, bool debug,
                                        const std::string& logPath,
                                        const std::string& serialNumber) const override
    {
        return std::make_shared<lumo::trexch::VelmHolder>(static_cast<int>(netPort), netUrl, debug,
                                                          logPath, serialNumber);
    }
};

} // namespace

std::shared_ptr<const HolderFactories> productionHolderFactories()
{
    auto factories = std::make_shared<HolderFactories>();
    // Every model text but "245K" is an FR-family register.
    factories->add(HolderFactories::kFrModel,
                   std::make_shared<SerialHolderFamily<lumo::trexch::FRHolder>>());
    // "245K" and every network register: the Vcom family.
    factories->add(HolderFactories::kVcomModel, std::make_shared<VelmHolderFamily>());
    return factories;
}

} // namespace tilvard
