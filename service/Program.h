#pragma once
// The whole tilvard program around its device families: the protobuf log
// route, the web front end and the service entry. main() hands it the
// production families; a test twin of the program hands it the same
// families with shortened link waits.

#include <memory>

#include "service/HolderRegistry.h"

namespace tilvard {

// Runs the service until it stops; the result is main()'s (see runService).
int runTilvard(std::shared_ptr<const HolderFactories> holderFactories);

} // namespace tilvard
