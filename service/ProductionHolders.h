#pragma once
// The device families the program is built with.

#include <memory>

#include "link/VcomTimes.h"
#include "service/HolderRegistry.h"

namespace tilvard {

// `vcomScale` shortens the Vcom family's link waits; only the test twin of
// the program passes one.
std::shared_ptr<const HolderFactories> productionHolderFactories(lumo::trexch::VcomTimeScale vcomScale = {});

} // namespace tilvard
