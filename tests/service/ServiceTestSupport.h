// Shared pieces of the service host tests: a clock the test moves, fake
// holders whose answers the test scripts, a harness around the dispatcher,
// a framed TCP client and a temporary application-data folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json/Value.h"
#include "devices/fr/Holder.h"
#include "devices/fr/ServiceLayer.h"
#include "service/Clock.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/HolderRegistry.h"

namespace svctest {

using namespace std::chrono_literals;

// Time stands still until the test advances it.
class ManualClock final : public tilvard::Clock {
public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

private:
    std::atomic<long long> ns_{1'000'000'000'000LL};
};

// What the fake registers answer; shared by every holder a family makes.
struct FakeScript {
    bool refreshOk = true;
    bool portValid = true;
    int checkDevice = 0;
    bool holdsReceipt = false;
    // Thrown by the holder's constructor when set.
    std::function<void()> throwOnCreate;
    // ServiceLayer::OpenSession
    int openReturn = 0;
    int openRecordResult = 0;
    std::string openDescription;
    std::string deviceSessionId = "101112+131";
    std::string programDate;
    std::string ffdTotalVersion;
    // ServiceLayer::CloseSession
    int closeReturn = 0;
    // ServiceLayer::UpdateFirmwareAsync
    int firmwareReturn = lumo::trexch::SvcUnsupported;
    // ServiceLayer::AsyncProgress and AsyncRunning: the transfer's run state
    // and the one state that counts as still running.
    int progressReturn = lumo::trexch::SvcUnsupported;
    int progressRun = 0;
    int runningState = 10;
    // Holder::c1_GetLineLength: the result and the width it reports.
    int lineLengthReturn = lumo::trexch::SvcUnsupported;
    int lineLength = 0;
};

// What the fakes saw.
struct FakeLog {
    std::mutex mutex;
    std::vector<std::string> created;       // "serial <port> <baud> <sn>" / "net <url> <port>"
    std::vector<std::string> closedIds;     // CloseSession arguments
    std::vector<int> openUserNumbers;
    std::vector<std::string> openPasswords;
    std::vector<std::string> logPaths;
    std::vector<std::string> lineLengthSessions;  // session ids of c1_GetLineLength
};

class FakeServiceLayer : public lumo::trexch::ServiceLayer {
public:
    FakeServiceLayer(std::shared_ptr<FakeScript> script, std::shared_ptr<FakeLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}

    int OpenSession(lumo::trexch::ResetCheckResult& rec) override;
    int CloseSession(const std::string& id) override;
    int UpdateFirmwareAsync(std::shared_ptr<std::uint8_t[]>, std::uint32_t) override
    {
        return script_->firmwareReturn;
    }
    int AsyncProgress(int& run, std::uint8_t& progress, std::uint8_t& operation) override
    {
        run = script_->progressRun;
        progress = 40;
        operation = 4;
        return script_->progressReturn;
    }
    bool AsyncRunning(int run) const override { return run == script_->runningState; }

private:
    std::shared_ptr<FakeScript> script_;
    std::shared_ptr<FakeLog> log_;
};

class FakeHolder : public lumo::trexch::Holder {
public:
    FakeHolder(const std::string& port, int baud, bool debug, const std::string& logPath,
               const std::string& sn, std::shared_ptr<FakeScript> script,
               std::shared_ptr<FakeLog> log);
    FakeHolder(std::uint16_t netPort, const std::string& url, bool debug,
               const std::string& logPath, const std::string& sn,
               std::shared_ptr<FakeScript> script, std::shared_ptr<FakeLog> log);

    bool RefreshDeviceInfo() override { return script_->refreshOk; }
    bool PortIsValid() override { return script_->portValid; }
    int CheckDevice() override { return script_->checkDevice; }
    bool holdsReceipt() const override { return script_->holdsReceipt; }
    int c1_GetLineLength(lumo::trexch::C1LineLengthRecord& rec) override;

private:
    std::shared_ptr<FakeScript> script_;
    std::shared_ptr<FakeLog> log_;
};

class FakeFamily final : public tilvard::HolderFamily {
public:
    FakeFamily(std::shared_ptr<FakeScript> script, std::shared_ptr<FakeLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}

    std::shared_ptr<lumo::trexch::Holder> makeSerial(const std::string& port, int baud,
                                                     bool debug, const std::string& logPath,
                                                     const std::string& sn) const override;
    std::shared_ptr<lumo::trexch::Holder> makeNetwork(std::uint16_t netPort,
                                                      const std::string& url, bool debug,
                                                      const std::string& logPath,
                                                      const std::string& sn) const override;

private:
    std::shared_ptr<FakeScript> script_;
    std::shared_ptr<FakeLog> log_;
};

// TILVARD_APPDATA pointing at a fresh temporary folder for the whole test
// program (settings, log folder).
const std::string& tempAppData();

// The dispatcher with a fake FR family (every model but "245K") and,
// optionally, a fake Vcom family, on a manual clock.
struct Harness {
    explicit Harness(bool withVcom = false);

    std::string call(const std::string& request);
    json::Value callJson(const std::string& request);
    // OpenSession on a port; returns the session key ("" on failure).
    std::string open(const std::string& port = "/dev/fake0");

    std::shared_ptr<FakeScript> frScript = std::make_shared<FakeScript>();
    std::shared_ptr<FakeScript> vcomScript = std::make_shared<FakeScript>();
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<tilvard::CommandServer> server;
    tilvard::CommandTable table;
    std::unique_ptr<tilvard::Dispatcher> dispatcher;
};

json::Value parse(const std::string& text);

// A blocking loopback client of the exchange protocol.
class FramedClient {
public:
    explicit FramedClient(std::uint16_t port);
    ~FramedClient();
    FramedClient(const FramedClient&) = delete;
    FramedClient& operator=(const FramedClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool sendRaw(const void* data, std::size_t size);
    bool sendFramed(const std::string& body);
    // One framed answer, or nothing when the peer closed or `timeout` passed.
    std::optional<std::string> readFramed(std::chrono::milliseconds timeout = 10s);
    // True when the peer closed the connection within `timeout` (no bytes).
    bool closedByPeer(std::chrono::milliseconds timeout = 10s);
    void close();

private:
    bool readExact(char* out, std::size_t size, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
};

// A socket listening on `port` of every address, as another program holding
// the port (0: a port the system picks); -1 when it cannot be taken.
int takePort(std::uint16_t port);
// The port a socket is bound to.
std::uint16_t boundPort(int fd);

// Polls `pred` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);

} // namespace svctest
