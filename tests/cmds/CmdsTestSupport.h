// Shared pieces of the device command tests: a register whose JSON command
// set records every record it receives and answers as the test scripts it,
// and the command server with the session and device handlers bound.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/Value.h"
#include "devices/fr/Holder.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"

namespace cmdtest {

using namespace lumo::trexch;

// The register's own session identifier; records must carry it.
inline constexpr const char* kDeviceSessionId = "dev-session-42";

// What the fake register saw and how it answers.
struct Register {
    std::vector<std::string> calls;  // operation names in call order
    std::map<std::string, std::any> records;  // the record each operation received
    std::map<std::string, std::function<void(void*)>> fills;
    std::map<std::string, int> codes;         // code returned and put into the record
    std::map<std::string, std::string> texts; // its text
    std::map<std::string, int> bareReturns;   // code returned with the record left at 0
    std::uint16_t reportFormat = 0xFFFF;      // PrintReport's second argument
    std::string setDateTime;                  // SetDateTime's text
    std::string clock = "2026-03-01T12:00:00";
    bool portValid = true;
    int refreshCount = 0;

    // Outputs an operation writes before its code, e.g.
    // reg.fill<NiboStatusRecord>("GetStatus", [](auto& r) { r.shiftNum = 4; });
    template <class R>
    void fill(const std::string& op, std::function<void(R&)> f)
    {
        fills[op] = [f = std::move(f)](void* rec) { f(*static_cast<R*>(rec)); };
    }

    // The record an operation last received (as it arrived, before filling).
    template <class R>
    const R& seen(const std::string& op) const
    {
        return std::any_cast<const R&>(records.at(op));
    }
    bool called(const std::string& op) const { return records.count(op) != 0; }
};

// Time stands still until the test advances it (session expiry).
class ManualClock final : public tilvard::Clock {
public:
    time_point now() const override { return now_; }
    void advance(std::chrono::seconds d) { now_ += d; }

private:
    time_point now_ = time_point(std::chrono::hours(1000));
};

// A whole command server with a fake FR-family register on "/dev/fake0".
struct Harness {
    // The handlers' calendar year ("AddGoods" refuses the 22 % rates
    // before 2026).
    explicit Harness(int year = 2026);
    ~Harness();

    std::string call(const std::string& request);
    json::Value callJson(const std::string& request);
    // OpenSession; returns the session key.
    std::string open();
    // A command on the open session with extra members ("" for none).
    std::string command(const std::string& name, const std::string& members = "");
    json::Value commandJson(const std::string& name, const std::string& members = "");

    std::string logText() const;

    std::shared_ptr<Register> reg = std::make_shared<Register>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    int year;
    std::unique_ptr<tilvard::CommandServer> server;
    tilvard::CommandTable table;
    std::unique_ptr<tilvard::Dispatcher> dispatcher;
    std::string sessionKey;
    std::string logFile;
};

json::Value parse(const std::string& text);
// Python's base64 of some bytes (the oracle of the marking-code tests).
std::string pythonBase64(const std::string& bytes);
// Python's compact JSON text of a JSON text (separators "," and ":",
// ensure_ascii off): what a conforming answer must equal byte for byte.
std::string pythonCompact(const std::string& json);

} // namespace cmdtest

namespace cmdtest {
// The letters and digits of a request's members: a readable, stable name
// for a parameterised case.
std::string caseLabel(const std::string& members);
} // namespace cmdtest
