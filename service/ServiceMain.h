#pragma once
// The service entry of tilvard: the process runs only as the service
// "TRV_tilvard" under the service-manager layer (platform/ServiceManager.h).
//
// ServiceMain brings the command front ends up in a fixed order, runs the
// command loop on the service thread until the STOP control arrives, and
// takes everything down again, reporting each state to the manager.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ServiceManager.h"
#include "service/Clock.h"
#include "service/HolderRegistry.h"
#include "service/ServiceTimes.h"

namespace tilvard {

class CommandServer;

inline constexpr const char* kServiceName = "TRV_tilvard";

// What the program plugs into the service entry.
struct ServiceParts {
    std::shared_ptr<const HolderFactories> holderFactories;
    std::shared_ptr<const Clock> clock = steadyClock();
    // The HTTP front end, when the program has one: started on the web port
    // before the exchange server, stopped first at the end.
    std::function<void(std::uint16_t webPort, CommandServer& server)> startWeb;
    std::function<void()> stopWeb;
    // How often the stop notice is renewed while a command runs after it
    // (the program's test twin shortens it with its link waits).
    std::chrono::milliseconds stopRenewPeriod = times::kStopRenewPeriod;
    // How long a session outlives its last command (shortened the same way).
    std::chrono::milliseconds sessionLifetime = times::kSessionLifetime;
};

// The process entry: hands ServiceMain to the service-manager layer and
// returns 0 after the service has stopped, -1 when the process was not
// started by the manager, -2 on any other failure (a start that could not
// complete included).
int runService(ServiceParts parts);

// The service's main function; runs on the service thread.
void ServiceMain(const ServiceParts& parts);
// The control handler: STOP reports STOP_PENDING and sets the stop event;
// other controls are ignored. While a command runs, the STOP_PENDING reports
// carry the stop wait hint (times::kStopWaitHint), which extends the
// manager's stop time-out; they are renewed every stop renewal period for as
// long as a command runs.
void ServiceCtrlHandler(std::uint32_t control);
// Fills the status record and reports it (a failed report is ignored).
void ReportServiceStatus(platform::ServiceState state, std::uint32_t exitCode,
                         std::uint32_t waitHintMs);

} // namespace tilvard
