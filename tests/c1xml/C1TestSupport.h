// Shared pieces of the C1_ command tests: a register whose 1C command set
// records every record it receives and answers as the test scripts it, the
// command server with the session and C1_ handlers bound, and the Python
// and xmllint oracles.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/Value.h"
#include "devices/fr/Holder.h"
#include "devices/fr/ServiceLayer.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"

namespace c1test {

using namespace lumo::trexch;

// What the fake register saw and how it answers.
struct Register {
    std::vector<std::string> calls;  // operation names in call order
    std::vector<std::string> resetSessionIds;
    int refreshCount = 0;
    bool portValid = true;
    // A holder whose family has no 1C command set: its forwarders answer -501.
    bool noC1Mode = false;

    // Per operation name ("c1_ProcessCheck", ...): the code returned and put
    // into the record, its text, and whether the operation throws.
    std::map<std::string, int> codes;
    std::map<std::string, std::string> texts;
    std::string throwIn;

    // Outputs the operations write before the code.
    std::function<void(C1StatusRecord&)> fillStatus;
    std::function<void(C1ShiftRecord&)> fillOpenShift;
    std::function<void(C1ShiftResultRecord&)> fillShiftResult;
    std::function<void(C1DataKktRecord&)> fillDataKkt;
    std::function<void(C1CheckPackageRecord&)> fillCheck;
    std::function<void(C1CorrectionRecord&)> fillCorrection;
    std::function<void(C1DeviceTestRecord&)> fillDeviceTest;
    std::function<void(C1LineLengthRecord&)> fillLineLength;

    // Copies of the records as the operations received them.
    std::optional<C1DataKktRecord> dataKkt;
    std::optional<C1OperationFnRecord> operationFn;
    std::optional<C1ShiftRecord> openShift;
    std::optional<C1ShiftResultRecord> closeShift;
    std::optional<C1CheckPackageRecord> check;
    std::optional<C1CorrectionRecord> correction;
    std::optional<C1CheckPositionsRecord> textDocument;
    std::optional<C1CashRecord> cash;
    std::optional<C1CashierRecord> xReport;
    std::optional<C1StatusRecord> status;
    std::optional<C1ShiftResultRecord> settlements;
    std::optional<C1CommonRecord> cashDrawer;
    std::optional<C1LineLengthRecord> lineLength;
    std::optional<C1DeviceTestRecord> deviceTest;

    // Times the server said that a receipt's answer never reached the till.
    std::atomic<int> answersNotDelivered{0};
};

// The device session identifier the fake service layer hands out.
inline constexpr const char* kDeviceSessionId = "dev-session-7";

// A whole command server with a fake FR-family register on "/dev/fake0".
struct Harness {
    Harness();
    ~Harness();

    std::string call(const std::string& request);
    json::Value callJson(const std::string& request);
    // OpenSession; returns the session key.
    std::string open();
    // A C1_ command on the open session with extra members ("" for none),
    // e.g. command("C1_OpenShift", R"("InputParameters":"...")").
    json::Value command(const std::string& name, const std::string& members = "");
    // Log lines written since the last open() or clearLog().
    std::string logText() const;
    void clearLog();

    std::shared_ptr<Register> reg = std::make_shared<Register>();
    std::unique_ptr<tilvard::CommandServer> server;
    tilvard::CommandTable table;
    std::unique_ptr<tilvard::Dispatcher> dispatcher;
    std::string sessionKey;
    std::string logFile;
};

json::Value parse(const std::string& text);
// The string member `name` of an answer ("" when absent).
std::string member(const json::Value& answer, const std::string& name);
bool has(const json::Value& answer, const std::string& name);
std::int64_t intMember(const json::Value& answer, const std::string& name);

// Oracles: Python's base64 and xmllint.
std::string pythonBase64(const std::string& bytes);
std::string pythonBase64Decode(const std::string& text);
// True when xmllint --noout accepts the document.
bool xmllintAccepts(const std::string& xml);

// A fixture file of tests/c1xml/fixtures.
std::string fixture(const std::string& name);

} // namespace c1test
