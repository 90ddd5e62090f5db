/*
 * Runs the service as a child process and follows it from spawn to exit. The constructor prepares
 * the folder, the settings and a bound datagram socket, so start only has to build the environment
 * and spawn. waitReady then reads that socket before it probes the command port, and waitExit
 * collects the status after terminate or an exit of the program's own. They share pid_, which is
 * positive only while there is a child that has not been reaped.
 */
#include "tests/support/TilvardProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// Makes one attempt and closes the connection at once, so the listener sees a client that sends
// nothing.
bool connects(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The environment of this process, with the service manager's variables
// replaced.
std::vector<std::string> childEnvironment(const std::string& appData, const std::string& notify)
{
    std::vector<std::string> env{"TILVARD_APPDATA=" + appData};
    // With an empty `notify` the variable is absent from the result, even if this process
    // inherited one.
    if (!notify.empty())
        env.push_back("NOTIFY_SOCKET=" + notify);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        // rfind with position 0 matches only at the start: "NOTIFY_SOCKET=/run/x" is dropped,
        // while "MY_NOTIFY_SOCKET=/run/x" is kept.
        if (v.rfind("NOTIFY_SOCKET=", 0) != 0 && v.rfind("TILVARD_APPDATA=", 0) != 0)
            env.emplace_back(v);
    }
    return env;
}

} // namespace

std::uint16_t freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose, and getsockname reads the choice back. Closing the socket
    // releases the port, so it is not reserved for the caller.
    sockaddr_in addr = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool waitForTcpPort(std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The probe comes before the deadline check, so a time-out of zero still gets one attempt.
    while (!connects(port)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TilvardProcess::TilvardProcess()
{
    std::string pattern = (fs::temp_directory_path() / "tv-tilvard-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    const std::uint16_t commandPort = freeTcpPort();
    std::uint16_t webPort = freeTcpPort();
    // The first port has already been released, so the kernel may hand out the same number again.
    while (webPort == commandPort)
        webPort = freeTcpPort();
    writeSettings(commandPort, webPort);

    notifyPath_ = folder_ / "notify.sock";
    // The socket is bound before any spawn, so a datagram sent early waits in its queue until
    // datagram() reads it.
    notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, notifyPath_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(notifyFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind the readiness socket");
}

TilvardProcess::~TilvardProcess()
{
    // The guard matters because kill with -1 would signal every process this user may signal.
    // Waiting after SIGKILL reaps the child and ensures it no longer writes into the folder when
    // that is removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(notifyFd_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void TilvardProcess::writeSettings(std::uint16_t commandPort, std::uint16_t webPort)
{
    commandPort_ = commandPort;
    webPort_ = webPort;
    const fs::path settings = folder_ / "travon" / "tilvard";
    fs::create_directories(settings);
    // Ports 9090 and 8080 give {"cors_origins":[],"web_iface_port":8080,"cmd_srv_port":9090}. The
    // temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(settings / "tilvard.conf") << R"({"cors_origins":[],"web_iface_port":)" << webPort
                                             << R"(,"cmd_srv_port":)" << commandPort << "}";
}

bool TilvardProcess::start(const Options& options)
{
    std::vector<std::string> env = childEnvironment(options.appData.empty() ? folder_.string() : options.appData,
                                                    options.withNotify ? notifyPath_.string() : std::string());
    // These pointers lead into the strings of `env`, which must stay alive and unchanged until the
    // spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = (folder_ / "service.out").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The actions run in the child in this order. Standard error is duplicated from the opened
    // output file, so both share one offset and do not overwrite each other. O_TRUNC drops the
    // output of an earlier start.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    const char* program = options.shortLinkWaits ? TV_TILVARD_SHORT_WAITS_EXE : TV_TILVARD_EXE;
    char* argv[] = {const_cast<char*>(program), nullptr};
    const int rc = ::posix_spawn(&pid_, program, &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    // A failed posix_spawn leaves the pid unspecified, and the other methods would take a stray
    // positive value for a child.
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

std::optional<std::string> TilvardProcess::datagram(std::chrono::milliseconds timeout)
{
    pollfd p{notifyFd_, POLLIN, 0};
    // poll treats a negative time-out as endless, so callers must pass zero or more.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buf[512];
    // One recv takes exactly one datagram, and anything past 512 bytes of it is lost.
    const ssize_t n = ::recv(notifyFd_, buf, sizeof buf, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool TilvardProcess::waitReady(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Datagrams without READY=1 are skipped, and the time they took counts: with 5000 ms in
        // all and another datagram after 1200 ms, the next wait is at most 3800 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (pid_ <= 0 || left.count() <= 0)
            return false;
        const auto d = datagram(left);
        if (!d)
            return false;
        if (d->find("READY=1") != std::string::npos)
            break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The clamp turns an overrun deadline into zero, which still allows one connection attempt.
    return waitForTcpPort(commandPort_, std::max(left, std::chrono::milliseconds(0)));
}

void TilvardProcess::terminate()
{
    if (pid_ > 0)
        ::kill(pid_, SIGTERM);
}

int TilvardProcess::waitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be reused by another process, so it is forgotten before
            // terminate or the destructor could signal it. A later waitExit returns -1 at once.
            pid_ = -1;
            // Exit statuses lie in 0 to 255, so signals cannot collide with them: SIGKILL, 9,
            // gives -1009.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
        }
        // On time-out the child is left running and pid_ is kept, so the caller can wait again.
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

std::string TilvardProcess::output() const
{
    // Reads the file afresh at each call, also while the program runs; before the first start
    // there is no file and the result is empty.
    std::ifstream in(folder_ / "service.out");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tvtest
