#include "service/ServiceMain.h"

#include <exception>
#include <filesystem>
#include <mutex>

#include "common/Logger.h"
#include "common/Settings.h"
#include "service/CommandLoop.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/Exchanger.h"
#include "service/ServiceTimes.h"
#include "service/StopRenewal.h"

namespace tilvard {

namespace {

using platform::ServiceState;

// Win32 exit code of a start that could not complete.
constexpr std::uint32_t kStartFailedExitCode = 1;

// The process's status record and stop event, shared by the service thread
// and the control handler.
struct ServiceRun {
    std::mutex mutex;
    platform::ServiceStatus status;
    std::uint32_t checkpoint = 1;
    ServiceSignal signal;
    bool failed = false;
    // Set while ServiceMain runs; the control handler starts it.
    StopRenewal* renewal = nullptr;
};

ServiceRun& run()
{
    static ServiceRun r;
    return r;
}

// The settings' default user password; when the settings cannot be loaded the
// built-in one stands, and the start fails at the first port getter anyway.
std::string defaultUserPasswordSetting()
{
    try {
        return defaultUserPassword();
    } catch (const std::exception&) {
        return kDefaultUserPassword;
    }
}

// Settings, sales folder and the exchanger's port; throws what the file
// system throws.
std::uint16_t prepareFolders()
{
    const std::uint16_t port = cmdSrvPort();
    const std::string sales = salesDirPath();
    if (sales.empty())
        throw std::runtime_error("the sales folder cannot be determined");
    std::filesystem::create_directories(sales);
    return port;
}

// True while a command holds the command lock, on either front end.
bool commandRunning()
{
    std::unique_lock<std::recursive_mutex> lock(commandMutex(), std::try_to_lock);
    return !lock.owns_lock();
}

// The stop notice's wait hint: while a command runs, long enough for its
// slowest register exchange and its answer.
std::uint32_t stopWaitHint()
{
    return commandRunning() ? static_cast<std::uint32_t>(times::kStopWaitHint.count()) : 0;
}

void stopWith(const ServiceParts& parts, aexch::Exchanger* exchanger, std::uint32_t exitCode)
{
    if (parts.stopWeb)
        parts.stopWeb();
    ReportServiceStatus(ServiceState::StopPending, exitCode, 0);
    if (exchanger) {
        // The last commands' answers go out before the connections close.
        exchanger->flush_answers(times::kAnswerFlushWait);
        exchanger->stop();
    }
    installDispatcher(nullptr);
    ReportServiceStatus(ServiceState::Stopped, exitCode, 0);
}

} // namespace

void ReportServiceStatus(ServiceState state, std::uint32_t exitCode, std::uint32_t waitHintMs)
{
    ServiceRun& r = run();
    platform::ServiceStatus status;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.status.currentState = state;
        r.status.win32ExitCode = exitCode;
        r.status.waitHint = waitHintMs;
        r.status.controlsAccepted =
            state == ServiceState::StartPending ? 0 : platform::kServiceAcceptStop;
        if (state == ServiceState::Running || state == ServiceState::Stopped)
            r.status.checkPoint = 0;
        else
            r.status.checkPoint = r.checkpoint++;
        status = r.status;
    }
    platform::reportServiceStatus(status);
}

void ServiceCtrlHandler(std::uint32_t control)
{
    if (control != platform::kServiceControlStop)
        return;
    // While a command runs, both notices extend the manager's stop time-out:
    // a receipt in flight gets its answer before the service ends.
    const std::uint32_t waitHint = stopWaitHint();
    ReportServiceStatus(ServiceState::StopPending, 0, waitHint);
    run().signal.setStop();
    ReportServiceStatus(ServiceState::StopPending, 0, waitHint);
    std::lock_guard<std::mutex> lock(run().mutex);
    if (run().renewal != nullptr)
        run().renewal->begin();
}

namespace {

// Makes the renewal reachable from the control handler while ServiceMain
// runs, and ends it (joining its thread) before ServiceMain returns.
class RenewalInstalled {
public:
    explicit RenewalInstalled(std::chrono::milliseconds period)
        : renewal_(period, commandRunning, [] {
              ReportServiceStatus(ServiceState::StopPending, 0,
                                  static_cast<std::uint32_t>(times::kStopWaitHint.count()));
          })
    {
        std::lock_guard<std::mutex> lock(run().mutex);
        run().renewal = &renewal_;
    }
    ~RenewalInstalled() { finish(); }
    // No renewal after this: the service is past its command loop, and the
    // manager must see "stopped" last.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(run().mutex);
            run().renewal = nullptr;
        }
        renewal_.end();
    }
    RenewalInstalled(const RenewalInstalled&) = delete;
    RenewalInstalled& operator=(const RenewalInstalled&) = delete;

private:
    StopRenewal renewal_;
};

} // namespace

void ServiceMain(const ServiceParts& parts)
{
    RenewalInstalled renewal(parts.stopRenewPeriod);
    if (!platform::registerServiceControlHandler(kServiceName, ServiceCtrlHandler))
        return;
    ReportServiceStatus(ServiceState::StartPending, 0,
                        static_cast<std::uint32_t>(times::kStartWaitHint.count()));
    ServiceSignal& signal = run().signal;
    ReportServiceStatus(ServiceState::Running, 0, 0);

    // The dispatcher is in place before either front end can call it.
    CommandServerOptions options;
    options.defaultUserPassword = defaultUserPasswordSetting();
    options.sessionLifetime = parts.sessionLifetime;
    CommandServer server(parts.holderFactories, parts.clock, options);
    CommandTable table;
    registerAllCommands(table);
    Dispatcher dispatcher(server, table);
    installDispatcher(&dispatcher);

    std::uint16_t port = 0;
    try {
        if (parts.startWeb)
            parts.startWeb(webIfacePort(), server);
        port = prepareFolders();
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "ServiceMain() start failed:", e.what());
        run().failed = true;
        renewal.finish();
        stopWith(parts, nullptr, kStartFailedExitCode);
        return;
    }

    auto exchanger =
        std::make_shared<aexch::Exchanger>(port, parts.clock, [&signal] { signal.notify(); });
    exchanger->start_server(true, static_cast<int>(times::kClientKeepalive.count()));
    // A stop request is honoured while the port is not bound yet.
    if (signal.waitUntil([&] { return exchanger->is_running(); })) {
        CommandLoop loop(*exchanger,
                         FullDispatchFunction([](std::string request, std::string& answer,
                                                 const CommandTiming& timing, std::function<void()>& lost) {
                             return parse_message(std::move(request), answer, timing, lost);
                         }),
                         signal);
        // A command that the loop still serves after the stop notice gets the
        // same room as one that was running when it came.
        loop.onCommandWhileStopping([] {
            ReportServiceStatus(ServiceState::StopPending, 0,
                                static_cast<std::uint32_t>(times::kStopWaitHint.count()));
        });
        loop.run();
        stopWith(parts, exchanger.get(), 0);
        // Answers that the stop kept from their clients count as lost too.
        loop.runLostNotices();
        return;
    }
    renewal.finish();
    stopWith(parts, exchanger.get(), 0);
}

int runService(ServiceParts parts)
{
    const int rc = platform::runServiceDispatcher(kServiceName, [&parts] { ServiceMain(parts); });
    if (rc == platform::kErrorFailedServiceControllerConnect)
        return -1;
    if (rc != 0 || run().failed)
        return -2;
    return 0;
}

} // namespace tilvard
