/*
 * Builds the shared command state, with steadyClock() standing in for a null clock.
 */
#include "service/CommandServer.h"

namespace tilvard {

// clock_ and options_ must stay declared before sessions_, whose initialiser reads both.
CommandServer::CommandServer(std::shared_ptr<const HolderFactories> factories,
                             std::shared_ptr<const Clock> clock, CommandServerOptions options)
    : clock_(clock ? std::move(clock) : steadyClock()),
      options_(std::move(options)),
      holders_(std::move(factories)),
      sessions_(*clock_, options_.sessionLifetime)
{
}

} // namespace tilvard
