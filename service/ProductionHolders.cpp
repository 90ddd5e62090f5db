#include "service/ProductionHolders.h"

#include "devices/fr/FRHolder.h"

namespace tilvard {

std::shared_ptr<const HolderFactories> productionHolderFactories()
{
    auto factories = std::make_shared<HolderFactories>();
    // Every model text but "245K" is an FR-family register.
    factories->add(HolderFactories::kFrModel,
                   std::make_shared<SerialHolderFamily<lumo::trexch::FRHolder>>());
    // The Vcom family ("245K" and network registers) answers 3001 until its
    // holder is added here.
    return factories;
}

} // namespace tilvard
