#pragma once
// The real tilvard program started the way its service manager starts it:
// a temporary application-data folder holding a settings file with free
// ports, and a datagram socket of the test's own as the readiness socket.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tvtest {

// The twin program (Options::shortLinkWaits) divides the Vcom family's link
// waits and every FR time-out by this: a TicketClose answer is waited for 2 s
// instead of 40 s, an FR answer 0.5 s instead of 10 s, and a session expires
// 2.9 s after its last command instead of 58 s.
inline constexpr std::uint32_t kShortWaitDivisor = 20;

// A loopback TCP port that was free a moment ago.
std::uint16_t freeTcpPort();

// True once something accepts connections on 127.0.0.1:port.
bool waitForTcpPort(std::uint16_t port, std::chrono::milliseconds timeout);

class TilvardProcess {
public:
    struct Options {
        bool withNotify = true;   // set NOTIFY_SOCKET, as the service manager does
        std::string appData;      // TILVARD_APPDATA; empty: the process's own folder
        bool shortLinkWaits = false;  // run the twin with shortened link waits
    };

    // Makes the folder, the settings file (free command and web ports) and
    // the readiness socket; starts nothing.
    TilvardProcess();
    // Kills a program still running and removes the folder.
    ~TilvardProcess();

    TilvardProcess(const TilvardProcess&) = delete;
    TilvardProcess& operator=(const TilvardProcess&) = delete;

    // Rewrites the settings file with the given ports.
    void writeSettings(std::uint16_t commandPort, std::uint16_t webPort);

    // Spawns the program; its standard output and error go to a file of the
    // folder (see output()).
    bool start(const Options& options);
    bool start() { return start(Options{}); }

    // The next readiness datagram, or nothing within the time-out.
    std::optional<std::string> datagram(std::chrono::milliseconds timeout);

    // Readiness is reported before the exchange server has bound its port,
    // so a client that connects at once can be refused: this waits for the
    // "READY=1" datagram and then for the command port to accept.
    bool waitReady(std::chrono::milliseconds timeout);

    void terminate();   // SIGTERM: the service manager's stop
    // The exit status, -1000 - signal for a killed program, -1 on time-out.
    int waitExit(std::chrono::milliseconds timeout);

    // What the program printed so far.
    std::string output() const;

    const std::filesystem::path& folder() const { return folder_; }
    std::uint16_t commandPort() const { return commandPort_; }
    std::uint16_t webPort() const { return webPort_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path notifyPath_;
    int notifyFd_ = -1;
    std::uint16_t commandPort_ = 0;
    std::uint16_t webPort_ = 0;
    pid_t pid_ = -1;
};

} // namespace tvtest
