// Shared helpers of the goods-base, sales, progress and version command tests:
// a register whose service layer records every call it receives and answers
// as the test scripts it, and a command server with every handler bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json/Value.h"
#include "devices/fr/Records.h"
#include "service/Clock.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"

namespace gsvtest {

using lumo::trexch::EcrVersionRecord;

// The layer's script and what it saw.
struct Layer {
    std::vector<std::string> calls;   // service-layer slots in call order
    std::map<std::string, int> codes; // code a slot returns (0 when absent)

    // Members GetGoodsBaseJSONAsync, GetSalesJSONAsync and ClearSales add to
    // the answer object they are given.
    json::Object adds;

    // AsyncProgress's outputs.
    int run = 0;
    std::uint8_t progress = 0;
    std::uint8_t kind = 0;

    // ReadEcrVersions's outputs: the version on success, the text on failure.
    std::string baseVersion = "0.6.0";
    std::string versionText;

    // GetEcrVer fills the record from this on success; on failure it puts
    // the code and `versionText` into the record, unless `bareEcrVer`, which
    // returns the code with the record left at 0.
    EcrVersionRecord ecr;
    bool bareEcrVer = false;

    json::Value written; // WriteGoodsBaseJSON's argument

    // Every slot behaves as the base service layer (-501, nothing written),
    // as on a register family without goods base and sales.
    bool unsupported = false;
    bool portValid = true;
};

// Time stands still until the test moves it (session expiry).
class ManualClock final : public tilvard::Clock {
public:
    time_point now() const override { return now_; }
    void advance(std::chrono::seconds d) { now_ += d; }

private:
    time_point now_ = time_point(std::chrono::hours(1000));
};

// A command server with a fake register on "/dev/fake0".
struct Harness {
    Harness();
    // Holders of every model come from `family` instead of the fake.
    explicit Harness(std::shared_ptr<const tilvard::HolderFamily> family);
    ~Harness();

    std::string call(const std::string& request);
    // OpenSession with extra members ("" for none); returns the session key
    // and forgets the calls it made.
    std::string open(const std::string& members = "");
    // A command on the open session with extra members ("" for none).
    std::string command(const std::string& name, const std::string& members = "");
    // The open session's holder loses its service layer.
    void dropServiceLayer();

    std::shared_ptr<Layer> layer = std::make_shared<Layer>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<tilvard::CommandServer> server;
    tilvard::CommandTable table;
    std::unique_ptr<tilvard::Dispatcher> dispatcher;
    std::string sessionKey;
};

json::Value parse(const std::string& text);
std::string compact(const json::Value& value);

// The letters and digits of a text: a readable name for a parameterised case.
std::string caseLabel(const std::string& text);

} // namespace gsvtest
