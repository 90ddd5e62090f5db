// Exchange-server benchmarks.
//
// RoundTripRatio: "GetDriverInfo" over the exchange port (exchanger, command
// loop, dispatcher) against a bare loopback TCP echo that answers the same
// request with the same answer bytes, both measured in the same run on one
// persistent connection each. Goal: ratio within 2.
//
// IdleCpu: the tilvard program with one FR session open (the FR register
// emulator behind a pseudo-terminal), left alone for 10 s; CPU time from
// /proc in percent of one core. Goal: below 0.5 %.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/CommandLoop.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/Exchanger.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/support/FramedExchange.h"
#include "tests/support/TilvardProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The closing NUL belongs to the body, so frame() counts it in the length. It is added as a
// separate char because a NUL inside the literal would end the string there.
const std::string kRequest = std::string(R"({"sessionKey":null,"command":"GetDriverInfo"})") + '\0';

// send() may take only part of the buffer, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer show up as an error return; without it SIGPIPE would end the whole benchmark
// process.
bool sendAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Succeeds only with exactly n bytes. A peer that closes early gives 0 from recv() and counts as
// failure; n = 0 succeeds without touching the socket.
bool recvAll(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Puts the body's length in front as four big-endian bytes. kRequest has 45 characters and its
// NUL, 46 bytes in all, so its frame starts 00 00 00 2E.
std::string frame(const std::string& body)
{
    const std::uint32_t be = htonl(static_cast<std::uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&be), 4) + body;
}

// One framed round trip; the answer's body is returned.
std::string roundTrip(int fd, const std::string& framedRequest)
{
    std::string answer;
    if (!sendAll(fd, framedRequest.data(), framedRequest.size()))
        return answer;
    unsigned char len[4];
    if (!recvAll(fd, reinterpret_cast<char*>(len), 4))
        return answer;
    // The bytes are widened before the shift: an unsigned char would be promoted to signed int,
    // and a first byte of 0x80 or more shifted by 24 would run into the sign bit.
    answer.resize((std::uint32_t(len[0]) << 24) | (std::uint32_t(len[1]) << 16) |
                  (std::uint32_t(len[2]) << 8) | len[3]);
    recvAll(fd, answer.data(), answer.size());
    return answer;
}

// Both measured connections are made here, so they have the same options. TCP_NODELAY keeps small
// frames from waiting for earlier data to be acknowledged, which would swamp the times compared.
int connectLoopback(std::uint16_t port)
{
    const int fd = tvtest::connectLoopback(port);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A bare echo peer: reads one framed request, writes a fixed framed answer.
class EchoServer {
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname()
    // reads it back. The socket listens before the constructor returns, so a client can connect at
    // once, even if serve() has not reached accept() yet.
    explicit EchoServer(std::string framedAnswer) : answer_(std::move(framedAnswer))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() uses listen_ and answer_ from the new thread without a
        // lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer()
    {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        // Shutting down the listening socket wakes a serve() still waiting in accept(). One that
        // already has a client leaves its loop only when that connection ends, so the client must
        // close its socket before this object is destroyed, or the join never returns.
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve()
    {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string body;
        for (;;) {
            unsigned char len[4];
            if (!recvAll(fd, reinterpret_cast<char*>(len), 4))
                break;
            body.resize((std::uint32_t(len[0]) << 24) | (std::uint32_t(len[1]) << 16) |
                        (std::uint32_t(len[2]) << 8) | len[3]);
            if (!recvAll(fd, body.data(), body.size()) ||
                !sendAll(fd, answer_.data(), answer_.size()))
                break;
        }
        ::close(fd);
    }

    std::string answer_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void RoundTripRatio(benchmark::State& state)
{
    tilvard::CommandServer server(std::make_shared<tilvard::HolderFactories>());
    tilvard::CommandTable table;
    tilvard::registerAllCommands(table);
    tilvard::Dispatcher dispatcher(server, table);
    tilvard::ServiceSignal signal;
    // Port 0 asks for a free port, read back through bound_port() once is_running() is true. The
    // callback holds a reference to signal, which is therefore declared first and outlives it.
    auto exchanger = std::make_shared<aexch::Exchanger>(0, tilvard::steadyClock(),
                                                        [&] { signal.notify(); });
    exchanger->start_server(true, 60000);
    while (!exchanger->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tilvard::CommandLoop loop(*exchanger, [&](std::string r, std::string& a) {
        return dispatcher.parse_message(std::move(r), a);
    }, signal);
    std::thread loopThread([&] { loop.run(); });

    const std::string framedRequest = frame(kRequest);
    const int serviceFd = connectLoopback(exchanger->bound_port());
    // This untimed first answer becomes the echo's fixed reply, so both peers send the same bytes
    // during the measurement.
    const std::string answer = roundTrip(serviceFd, framedRequest);
    EchoServer echo(frame(answer));
    const int echoFd = connectLoopback(echo.port());

    Clock::duration serviceTime{}, echoTime{};
    for (auto _ : state) {
        // Each iteration times one trip to either peer, back to back, so a change in the machine's
        // load falls on both sums rather than on one side of the ratio.
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(roundTrip(echoFd, framedRequest));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(roundTrip(serviceFd, framedRequest));
        const auto t2 = Clock::now();
        echoTime += t1 - t0;
        serviceTime += t2 - t1;
    }
    // Counters set without flags are reported as stored, so the averages are formed here. The
    // ratio needs no division by n: sums of 30 ms for the service and 20 ms for the echo give 1.5,
    // within the goal of 2.
    const double n = static_cast<double>(state.iterations());
    state.counters["service_us"] = std::chrono::duration<double, std::micro>(serviceTime).count() / n;
    state.counters["echo_us"] = std::chrono::duration<double, std::micro>(echoTime).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(serviceTime).count() /
                              std::chrono::duration<double>(echoTime).count();
    state.counters["goal_ratio"] = 2.0;
    if (answer.find("\"driverVer\"") == std::string::npos)
        state.SkipWithError("the service did not answer GetDriverInfo");

    ::close(echoFd);
    ::close(serviceFd);
    // The loop thread uses exchanger, dispatcher and signal by reference, so it is told to stop
    // and joined before the exchanger stops and the locals go. Destroying a thread that is still
    // joinable would end the program.
    signal.setStop();
    loopThread.join();
    exchanger->stop();
}
BENCHMARK(RoundTripRatio)->MinTime(2.0);

// CPU seconds (user + system) of a process from /proc/<pid>/stat.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so counting
    // starts after the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    std::string f;
    while (rest >> f)
        fields.push_back(f);
    // Fields after the name start at field 3 (state); utime and stime are 14 and 15.
    if (fields.size() < 13)
        return -1;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Index 0 is field 3, so 11 and 12 are fields 14 and 15. With 100 ticks a second, 120 user and
    // 30 system ticks give 1.5 s.
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

void IdleCpuWithFrSession(benchmark::State& state)
{
    tv::fremu::FrEmulator emu;
    emu.start();
    tvtest::TilvardProcess service;
    service.start();
    if (!service.waitReady(std::chrono::seconds(20))) {
        state.SkipWithError("tilvard did not become ready");
        return;
    }
    const pid_t pid = service.pid();
    const std::uint16_t port = service.commandPort();

    // Up to 5000 tries, 2 ms apart, allow at least ten seconds for the command port to accept.
    int fd = -1;
    for (int i = 0; i < 5000 && fd < 0; ++i) {
        fd = connectLoopback(port);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The connection is closed after this one request, so the measured window holds no command
    // traffic from the benchmark.
    const std::string open = roundTrip(
        fd, frame(R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
                  emu.devicePath() + R"(","serialNumber":"0123456789"})"));
    ::close(fd);
    if (open.find("\"result\":0") == std::string::npos)
        state.SkipWithError(("OpenSession failed: " + open).c_str());

    for (auto _ : state) {
        const double before = cpuSeconds(pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // The kernel counts in ticks: at 100 a second, one tick over the 10 s window is 0.1 %, so
        // 0.04 s of CPU time reads as 0.4 %.
        const double used = cpuSeconds(pid) - before;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * used / wall;
        state.counters["goal_percent"] = 0.5;
    }

    // The service is ended first, so the emulated register is still there while it shuts down.
    service.terminate();
    service.waitExit(std::chrono::seconds(10));
    emu.stop();
}
BENCHMARK(IdleCpuWithFrSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
