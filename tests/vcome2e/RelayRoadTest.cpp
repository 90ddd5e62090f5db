// The register's relay to the programming server through the real tilvard:
// the register (the emulator) hands the service an endpoint and packets on
// its relay pipe, a fake programming server answers each packet and then
// keeps writing bytes nobody asked for. The service must not spend itself on
// them: the register's next packet is answered within the relay's time-out,
// the service stays nearly idle and its logs small, and CloseSession and the
// service manager's stop end promptly.
#include "tests/vcome2e/ServiceClient.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/emulators/vcom/FakeServers.h"

namespace {

using namespace vcome2e;
using vcomemu::Bytes;
using vcomemu::FakeServer;
using vcomemu::RelayClient;
using vcomemu::ServerFraming;
using vcomemu::ServerReply;
using SteadyClock = std::chrono::steady_clock;

constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};
// The register's own time-out for one exchange with the server.
constexpr std::uint16_t kRelayTimeoutMs = 3000;
// How long the service is watched while the server streams.
constexpr auto kWatch = 5s;
// What the service may spend and log meanwhile: a relay thread reading the
// stream spends the whole window on a core and logs megabytes.
constexpr double kThreadCpuLimitSeconds = 2.5;
constexpr std::uintmax_t kLogGrowthLimit = 256 * 1024;
// CloseSession and the stop, with nothing of the relay left to wait for.
constexpr auto kPromptly = 2s;

// User plus system CPU time, in seconds, from a /proc stat file.
double cpuSecondsOf(const std::string& statPath)
{
    std::ifstream in(statPath);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size())
        return 0;
    // Fields after the command name start with the state (field 3); utime
    // and stime are fields 14 and 15.
    std::istringstream fields(all.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of every thread of the process so far, by thread id.
std::map<std::string, double> threadCpu(pid_t pid)
{
    std::map<std::string, double> out;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        out[it->path().filename().string()] = cpuSecondsOf(it->path().string() + "/stat");
    return out;
}

// The most CPU time one thread spent between two samples: a thread that
// spins shows here whatever the service's many pollers spend together.
double busiestThread(const std::map<std::string, double>& before, const std::map<std::string, double>& after)
{
    double most = 0;
    for (const auto& [tid, cpu] : after) {
        const auto it = before.find(tid);
        most = std::max(most, cpu - (it == before.end() ? 0.0 : it->second));
    }
    return most;
}

// Bytes of every file below the folder (the service's logs among them).
std::uintmax_t folderBytes(const std::filesystem::path& folder)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError))
            total += it->file_size(sizeError);
    }
    return total;
}

Bytes answerFor(unsigned index)
{
    return vcomemu::header9Packet(12, 501, 0, static_cast<std::uint8_t>(index));
}

Bytes packet(std::uint32_t position)
{
    return vcomemu::header9Packet(20, 500, position);
}

class RelayRoad : public ServiceRoad {
protected:
    RelayRoad()
        : ServiceRoad(kFr3),
          server(ServerFraming::Header9, [](const Bytes&, unsigned index) { return ServerReply::whole(answerFor(index)); })
    {
        server.streamAfterAnswers(true);
    }

    void SetUp() override
    {
        ServiceRoad::SetUp();
        if (HasFatalFailure())
            return;
        // The session opens the register's link and its relays.
        std::string request = openSessionRequest();
        request.insert(request.size() - 1, R"(,"debug":true)");
        const json::Value opened = call(request);
        ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
        sessionKey = textOf(opened, "sessionKey");
        ASSERT_TRUE(relay.connect(vcomemu::encodeEndpoint("", kLoopback, server.port(), kRelayTimeoutMs)));
    }

    void TearDown() override
    {
        if (service.pid() > 0)
            ServiceRoad::TearDown();  // the clean stop and its checks
        reg.emu.stop();
    }

    // One packet and the register's reads until its outcome, within the
    // relay's time-out (and a little for the reads themselves).
    std::optional<vcomemu::RelayRead> exchange(std::uint32_t position)
    {
        if (!relay.push(packet(position)))
            return std::nullopt;
        std::vector<std::uint8_t> statuses;
        return relay.readUntilDone(statuses, std::chrono::milliseconds(kRelayTimeoutMs) + 1s);
    }

    // The first packet answered, and the server streaming until the
    // connection's buffers are full.
    void answeredThenStreaming()
    {
        const auto first = exchange(0);
        ASSERT_TRUE(first.has_value()) << service.output();
        ASSERT_TRUE(first->data.has_value()) << "status " << int(first->status.value_or(0));
        EXPECT_EQ(*first->data, answerFor(0));
        const auto deadline = SteadyClock::now() + 10s;
        while (server.streamedBytes() < 64 * 1024 && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(server.streamedBytes(), 64u * 1024u);
    }

    FakeServer server;
    RelayClient relay{reg.emu, vcomemu::pipe::kKktSrv};
};

TEST_F(RelayRoad, StreamingServerLeavesTheServiceIdleAndTheNextPacketAnswered)
{
    answeredThenStreaming();
    if (HasFatalFailure())
        return;
    const auto cpuBefore = threadCpu(service.pid());
    const std::uintmax_t logBefore = folderBytes(service.folder());
    const auto watchStart = SteadyClock::now();

    // The register's next packet: bytes wait on the idle connection.
    const auto second = exchange(1000);
    ASSERT_TRUE(second.has_value()) << "no outcome within the relay's time-out";
    if (second->data)
        EXPECT_EQ(*second->data, answerFor(1));
    else
        EXPECT_EQ(second->status, vcomemu::status::kNoData);

    std::this_thread::sleep_until(watchStart + kWatch);
    const double cpu = busiestThread(cpuBefore, threadCpu(service.pid()));
    const std::uintmax_t logGrowth = folderBytes(service.folder()) - logBefore;
    RecordProperty("busiest_thread_cpu_ms", static_cast<int>(cpu * 1000));
    RecordProperty("service_log_growth", static_cast<int>(logGrowth));
    EXPECT_LT(cpu, kThreadCpuLimitSeconds) << "CPU seconds of the service's busiest thread while the server streamed";
    EXPECT_LT(logGrowth, kLogGrowthLimit) << "bytes the service logged while the server streamed";

    // A packet in flight towards the streaming server, then the session's
    // end: the relay lets go at once.
    ASSERT_TRUE(relay.push(packet(2000)));
    const auto closeStart = SteadyClock::now();
    const json::Value closed = command("CloseSession");
    const auto closeTook = SteadyClock::now() - closeStart;
    EXPECT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
    EXPECT_LT(closeTook, kPromptly);
}

TEST_F(RelayRoad, StopWhileTheServerStreamsEndsPromptly)
{
    answeredThenStreaming();
    if (HasFatalFailure())
        return;
    // The register's next packet meets the stream; whatever its outcome,
    // the stop comes while the server still writes.
    std::vector<std::uint8_t> statuses;
    ASSERT_TRUE(relay.push(packet(1000)));
    relay.readUntilDone(statuses, std::chrono::milliseconds(kRelayTimeoutMs) + 1s);
    const auto stopStart = SteadyClock::now();
    service.terminate();
    EXPECT_EQ(service.waitExit(20s), 0) << service.output();
    EXPECT_LT(SteadyClock::now() - stopStart, kPromptly);
}

} // namespace
