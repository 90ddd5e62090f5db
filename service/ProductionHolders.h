#pragma once
// The device families the program is built with.

#include <memory>

#include "link/PortExch.h"
#include "link/VcomTimes.h"
#include "service/HolderRegistry.h"

namespace tilvard {

// `vcomScale` shortens the Vcom family's link waits and `frClock` (a scaled
// port clock) every time-out of the FR family; only the test twin of the
// program passes them.
std::shared_ptr<const HolderFactories> productionHolderFactories(
    lumo::trexch::VcomTimeScale vcomScale = {},
    std::shared_ptr<const lumo::trexch::PortClock> frClock = lumo::trexch::PortClock::system());

} // namespace tilvard
