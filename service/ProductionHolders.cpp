#include "service/ProductionHolders.h"

namespace tilvard {

std::shared_ptr<const HolderFactories> productionHolderFactories()
{
    auto factories = std::make_shared<HolderFactories>();
    // FR family ("211K" and every model text but "245K"): not wired yet; add
    //   factories->add(HolderFactories::kFrModel,
    //                  std::make_shared<SerialHolderFamily<lumo::trexch::FRHolder>>());
    // with #include "devices/fr/FRHolder.h". Until then such registers answer 3001.
    // The Vcom family ("245K", network registers) answers 3001 until it is wired.
    return factories;
}

} // namespace tilvard
