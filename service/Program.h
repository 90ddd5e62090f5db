#pragma once
// The whole tilvard program around its device families: the protobuf log
// route, the web front end and the service entry. main() hands it the
// production families; a test twin of the program hands it the same
// families with shortened link waits.

#include <memory>

#include "service/HolderRegistry.h"

namespace tilvard {

// Runs the service until it stops; the result is main()'s (see runService).
// A test twin passes the divisor of its link waits as `hostTimeDivisor`, so
// that the service host's own periods shrink with them.
int runTilvard(std::shared_ptr<const HolderFactories> holderFactories, unsigned hostTimeDivisor = 1);

} // namespace tilvard
