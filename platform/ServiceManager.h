#pragma once
// The service-manager layer: what the service entry needs of a service
// control manager, over systemd's readiness protocol.
//
// The process counts as started by the service manager when NOTIFY_SOCKET
// names a Unix datagram socket; every status report becomes one datagram on
// it:
//   START_PENDING  "STATUS=starting\nEXTEND_TIMEOUT_USEC=<wait hint in us>"
//   RUNNING        "READY=1\nSTATUS=running"
//   STOP_PENDING   "STOPPING=1\nSTATUS=stopping", plus
//                  "\nEXTEND_TIMEOUT_USEC=<wait hint in us>" when the wait
//                  hint is not 0 (a command still runs: the manager's stop
//                  time-out is extended so that its answer gets out)
//   STOPPED        "STATUS=stopped" (plus "\nEXIT_STATUS=<code>" when the
//                  Win32 exit code is not 0)
// SIGTERM and SIGINT are the STOP control; SIGHUP, SIGPIPE, SIGUSR1 and
// SIGUSR2 are ignored, so a lost terminal or a closed peer never ends the
// service.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

inline constexpr std::uint32_t kServiceOwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAcceptStop = 1;
inline constexpr std::uint32_t kServiceControlStop = 1;
// The dispatcher's error when the process was not started by the manager.
inline constexpr int kErrorFailedServiceControllerConnect = 1063;

struct ServiceStatus {
    std::uint32_t serviceType = kServiceOwnProcess;
    ServiceState currentState = ServiceState::StartPending;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// The datagram text of one status report (see above).
std::string notifyMessage(const ServiceStatus& status);

using ServiceMainFunction = std::function<void()>;
using ServiceControlHandler = std::function<void(std::uint32_t control)>;

// Runs `serviceMain` on a service thread while the calling thread waits for
// control signals and hands them to the registered control handler. Returns
// 0 after the service thread has ended; kErrorFailedServiceControllerConnect
// when NOTIFY_SOCKET is not set; an errno value when the signal plumbing
// cannot be set up. Never throws; an exception that leaves `serviceMain` is
// swallowed at the thread's edge.
int runServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain);

// Registers the control handler of the running service; false when the
// dispatcher is not running. The handler runs on the dispatcher's thread.
bool registerServiceControlHandler(const std::string& serviceName, ServiceControlHandler handler);

// Sends one status report; false when it could not be delivered.
bool reportServiceStatus(const ServiceStatus& status);

} // namespace platform
