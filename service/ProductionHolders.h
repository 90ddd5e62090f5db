#pragma once
// The device families the program is built with.

#include <memory>

#include "service/HolderRegistry.h"

namespace tilvard {

std::shared_ptr<const HolderFactories> productionHolderFactories();

} // namespace tilvard
