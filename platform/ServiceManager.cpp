/*
 * Runs a service body on its own thread while the calling thread turns termination signals into
 * calls of a stop handler, and sends status reports to the service manager as datagrams.
 * runServiceDispatcher blocks the signals, opens a signalfd and an eventfd, marks the shared state
 * as running and then starts the thread; the thread's end, written to the eventfd, ends the wait.
 * The handler and the socket name sit in one mutex-guarded state, so registering a handler and
 * reporting a status work only between the dispatcher's start and its end.
 */
#include "platform/ServiceManager.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// What the dispatcher shares with the service thread.
struct DispatcherState {
    std::mutex mutex;
    bool running = false;
    std::string notifySocket;
    ServiceControlHandler handler;
};

DispatcherState& dispatcher()
{
    static DispatcherState s;
    return s;
}

// Fills a Unix socket address from NOTIFY_SOCKET's text; a leading '@' names
// the abstract namespace. False when the name does not fit.
bool notifyAddress(const std::string& name, sockaddr_un& addr, socklen_t& len)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@')
        addr.sun_path[0] = '\0';
    // The length counts the name without a terminating zero: in the abstract namespace every
    // counted byte is part of the name, so "@abc" gives the path offset plus 4, with the '@'
    // already turned into a zero byte.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return true;
}

bool sendDatagram(const std::string& socketName, const std::string& text)
{
    sockaddr_un addr;
    socklen_t len = 0;
    if (!notifyAddress(socketName, addr, len))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t n = ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), len);
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

// Blocks the control signals in the calling thread (and in every thread it
// starts afterwards) so that only the signalfd sees them.
bool blockControlSignals(sigset_t& set)
{
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    for (int ignored : {SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2})
        ::signal(ignored, SIG_IGN);
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void deliverControl(std::uint32_t control)
{
    // The handler is copied under the lock and called after its release, because a handler that
    // reports a status takes the same non-recursive mutex and would deadlock otherwise.
    ServiceControlHandler handler;
    {
        std::lock_guard<std::mutex> lock(dispatcher().mutex);
        handler = dispatcher().handler;
    }
    if (!handler)
        return;
    try {
        handler(control);
    } catch (...) {
        // A failing handler must not end the dispatcher.
    }
}

// Waits for control signals until the service thread reports its end
// through `doneFd`.
void serveControls(int signalFd, int doneFd)
{
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {doneFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The end is checked before the signal, so a stop that arrives together with it is dropped
        // rather than handed to a service body that has already finished.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            // Reading takes the signal off the descriptor; left there, it would make poll return
            // at once again and again. SIGTERM and SIGINT both become the same stop control.
            if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                deliverControl(kServiceControlStop);
        }
    }
}

} // namespace

std::string notifyMessage(const ServiceStatus& status)
{
    switch (status.currentState) {
    case ServiceState::StartPending:
        // Widened before the multiplication: a hint of 5000000 ms gives 5000000000 us, which 32
        // bits cannot hold.
        return "STATUS=starting\nEXTEND_TIMEOUT_USEC=" +
               std::to_string(static_cast<std::uint64_t>(status.waitHint) * 1000);
    case ServiceState::Running:
        return "READY=1\nSTATUS=running";
    case ServiceState::StopPending:
        if (status.waitHint != 0)
            return "STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=" +
                   std::to_string(static_cast<std::uint64_t>(status.waitHint) * 1000);
        return "STOPPING=1\nSTATUS=stopping";
    case ServiceState::Stopped:
        if (status.win32ExitCode != 0)
            return "STATUS=stopped\nEXIT_STATUS=" + std::to_string(status.win32ExitCode);
        return "STATUS=stopped";
    }
    return "STATUS=unknown";
}

int runServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain)
{
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (notify == nullptr || *notify == '\0')
        return kErrorFailedServiceControllerConnect;

    sigset_t set;
    if (!blockControlSignals(set))
        return errno != 0 ? errno : EINVAL;
    const int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0)
        return errno;
    const int doneFd = ::eventfd(0, EFD_CLOEXEC);
    if (doneFd < 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(signalFd);
        return err;
    }
    {
        std::lock_guard<std::mutex> lock(dispatcher().mutex);
        // Set before the thread starts, so that the service body can register its handler and
        // report its status right away.
        dispatcher().running = true;
        dispatcher().notifySocket = notify;
        dispatcher().handler = nullptr;
    }

    int result = 0;
    try {
        std::thread service([&serviceMain, doneFd] {
            try {
                serviceMain();
            } catch (...) {
                // The service thread's edge: nothing crosses it.
            }
            const std::uint64_t one = 1;
            (void)!::write(doneFd, &one, sizeof one);
        });
        serveControls(signalFd, doneFd);
        // Joined before the function goes on, because the thread uses serviceMain by reference and
        // writes to doneFd, which is closed below.
        service.join();
    } catch (const std::system_error& e) {
        // Reached when the thread could not be started; the state is still reset and both
        // descriptors are closed.
        result = e.code().value();
    }
    {
        std::lock_guard<std::mutex> lock(dispatcher().mutex);
        dispatcher().running = false;
        dispatcher().handler = nullptr;
    }
    ::close(doneFd);
    ::close(signalFd);
    (void)serviceName;
    return result;
}

bool registerServiceControlHandler(const std::string& serviceName, ServiceControlHandler handler)
{
    (void)serviceName;
    std::lock_guard<std::mutex> lock(dispatcher().mutex);
    if (!dispatcher().running)
        return false;
    dispatcher().handler = std::move(handler);
    return true;
}

bool reportServiceStatus(const ServiceStatus& status)
{
    std::string socketName;
    {
        std::lock_guard<std::mutex> lock(dispatcher().mutex);
        if (!dispatcher().running)
            return false;
        socketName = dispatcher().notifySocket;
    }
    return sendDatagram(socketName, notifyMessage(status));
}

} // namespace platform
