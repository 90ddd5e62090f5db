/*
 * Runs C1_ commands through the real dispatcher and command server against a scripted register,
 * without a network port. Harness wires a fake device family into the server, and the holder, its
 * command set and its service layer share one Register with the test. A test sets codes, texts and
 * fill hooks there, sends JSON through call() or command(), and then reads the recorded calls and
 * records. open() has to come before command(), which uses the session key it stores. The helpers
 * at the end read answers and check encodings with outside tools.
 */
#include "tests/c1xml/C1TestSupport.h"

#include <cstdlib>
#include <stdexcept>

#include "c1xml/C1Commands.h"
#include "common/Logger.h"
#include "common/json/Reader.h"
#include "service/Sessions.h"
#include "tests/support/HarnessLog.h"
#include "tests/support/ScriptedFrHolder.h"
#include "tests/support/TempAppData.h"

namespace c1test {

namespace {

// Each operation only chooses its name, its slot for the received record and its fill hook; op()
// does the rest, so recording and scripting work the same for all of them.
class FakeC1Mode final : public C1Mode {
public:
    explicit FakeC1Mode(std::shared_ptr<Register> reg) : reg_(std::move(reg)) {}

    int c1_GetDataKKT(C1DataKktRecord& r) override
    {
        return op("c1_GetDataKKT", r, reg_->dataKkt, reg_->fillDataKkt);
    }
    int c1_OperationFN(C1OperationFnRecord& r) override
    {
        return op("c1_OperationFN", r, reg_->operationFn, noFill<C1OperationFnRecord>());
    }
    int c1_OpenShift(C1ShiftRecord& r) override
    {
        return op("c1_OpenShift", r, reg_->openShift, reg_->fillOpenShift);
    }
    int c1_CloseShift(C1ShiftResultRecord& r) override
    {
        return op("c1_CloseShift", r, reg_->closeShift, reg_->fillShiftResult);
    }
    int c1_ProcessCheck(C1CheckPackageRecord& r) override
    {
        return op("c1_ProcessCheck", r, reg_->check, reg_->fillCheck);
    }
    int c1_ProcessCorrectionCheck(C1CorrectionRecord& r) override
    {
        return op("c1_ProcessCorrectionCheck", r, reg_->correction, reg_->fillCorrection);
    }
    int c1_PrintTextDocument(C1TextDocumentRecord& r) override
    {
        return op("c1_PrintTextDocument", r, reg_->textDocument, noFill<C1TextDocumentRecord>());
    }
    int c1_CashInOutCome(C1CashRecord& r) override
    {
        return op("c1_CashInOutCome", r, reg_->cash, noFill<C1CashRecord>());
    }
    int c1_PrintXReport(C1CashierRecord& r) override
    {
        return op("c1_PrintXReport", r, reg_->xReport, noFill<C1CashierRecord>());
    }
    int c1_GetCurrentStatus(C1StatusRecord& r) override
    {
        return op("c1_GetCurrentStatus", r, reg_->status, reg_->fillStatus);
    }
    // Shares fillShiftResult with c1_CloseShift but keeps its record in a slot of its own, so a
    // test can script both alike and still tell them apart.
    int c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& r) override
    {
        return op("c1_ReportCurrentStatusOfSettlements", r, reg_->settlements,
                  reg_->fillShiftResult);
    }
    int c1_OpenCashDrawer(C1CommonRecord& r) override
    {
        return op("c1_OpenCashDrawer", r, reg_->cashDrawer, noFill<C1CommonRecord>());
    }
    int c1_GetLineLength(C1LineLengthRecord& r) override
    {
        return op("c1_GetLineLength", r, reg_->lineLength, reg_->fillLineLength);
    }
    int c1_DeviceTest(C1DeviceTestRecord& r) override
    {
        return op("c1_DeviceTest", r, reg_->deviceTest, reg_->fillDeviceTest);
    }
    // Not entered in calls, so lists of expected operations stay unaffected. The counter is atomic
    // because the command loop may run this on another thread than the test.
    void c1_AnswerNotDelivered() override { ++reg_->answersNotDelivered; }

private:
    // An empty function, which op() tests for and skips; used by operations that have no outputs
    // to script.
    template <class R>
    static std::function<void(R&)> noFill()
    {
        return {};
    }

    // The order matters: the call and its record are noted first, so they are there even when the
    // operation throws, and the scripted code and text are written last, so they override whatever
    // the hook put there.
    template <class R>
    int op(const std::string& name, R& rec, std::optional<R>& seen,
           const std::function<void(R&)>& fill)
    {
        reg_->calls.push_back(name);
        // Copied before the hook runs, so the test sees what the command passed in and not the
        // outputs.
        seen = rec;
        // throwIn is empty by default and then matches no operation.
        if (reg_->throwIn == name)
            throw std::runtime_error("register fell over in " + name);
        if (fill)
            fill(rec);
        // An unscripted operation succeeds with code 0 and an empty text. With
        // codes["c1_ProcessCheck"] = -507, both the return value and rec.result are -507. count()
        // comes first because operator[] would insert an entry.
        const int code = reg_->codes.count(name) ? reg_->codes[name] : 0;
        rec.result = code;
        rec.description = reg_->texts.count(name) ? reg_->texts[name] : std::string();
        return code;
    }

    std::shared_ptr<Register> reg_;
};

class FakeServiceLayer final : public ServiceLayer {
public:
    explicit FakeServiceLayer(std::shared_ptr<Register> reg) : reg_(std::move(reg)) {}

    int OpenSession(ResetCheckResult& rec) override
    {
        rec.sessionId = kDeviceSessionId;
        return 0;
    }
    int CloseSession(const std::string&) override { return 0; }
    int ResetCheck(ResetCheckResult& rec) override
    {
        // Goes into the same list as the C1 operations, so a test can check that the reset came
        // before the command.
        reg_->calls.push_back("ResetCheck");
        reg_->resetSessionIds.push_back(rec.sessionId);
        // The reset's failure must never reach the answer.
        rec.result = 77;
        rec.description = "reset failed";
        return 77;
    }

private:
    std::shared_ptr<Register> reg_;
};

// With noC1Mode set, c1Mode_ is left as the base class has it. The flag is read only here, so it
// must be set before the session opens.
class FakeHolder final : public tvtest::ScriptedFrHolder<Register> {
public:
    FakeHolder(const std::string& port, std::shared_ptr<Register> reg)
        : ScriptedFrHolder(port, reg)
    {
        if (!reg->noC1Mode)
            c1Mode_ = std::make_shared<FakeC1Mode>(reg);
        serviceLayer_ = std::make_shared<FakeServiceLayer>(reg);
    }
};

using FakeFamily = tvtest::ScriptedFrFamily<FakeHolder, Register>;

// Created on first use and shared by every harness in the process until it exits.
const std::string& tempFolder()
{
    static const tvtest::TempAppData folder("tv-c1xml");
    return folder.path();
}

std::string readFile(const std::string& path)
{
    return tvtest::readWholeFile(path);
}

// Runs a shell command with `input` on its standard input; its output.
std::string runFilter(const std::string& command, const std::string& input, int* status = nullptr)
{
    // Gives each call an input file of its own: filter-in-1, filter-in-2 and so on. The counter is
    // unguarded, so calls must not overlap on different threads.
    static int counter = 0;
    const std::string in = tempFolder() + "/filter-in-" + std::to_string(++counter);
    return tvtest::runShellFilter(command, input, in, status);
}

} // namespace

Harness::Harness()
{
    // Called for its effect: the folder must exist before the server is built.
    tempFolder();
    auto factories = std::make_shared<tilvard::HolderFactories>();
    factories->add(tilvard::HolderFactories::kFrModel, std::make_shared<FakeFamily>(reg));
    server = std::make_unique<tilvard::CommandServer>(factories);
    // Both sets of handlers are registered before the dispatcher receives the table.
    tilvard::registerSessionCommands(table);
    tilvard::registerC1Commands(table);
    dispatcher = std::make_unique<tilvard::Dispatcher>(*server, table);
    logFile = tvtest::harnessLogFile(tempFolder(), "c1");
}

Harness::~Harness()
{
    Logger::Get(1, false).Close();
}

std::string Harness::call(const std::string& request)
{
    std::string answer;
    dispatcher->parse_message(request, answer);
    return answer;
}

json::Value Harness::callJson(const std::string& request)
{
    return parse(call(request));
}

std::string Harness::open()
{
    const json::Value a = callJson(
        R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":"/dev/fake0"})");
    // member() gives "" for a missing or non-string key as well, so one test covers every way of
    // failing to open.
    sessionKey = member(a, "sessionKey");
    if (sessionKey.empty())
        throw std::runtime_error("OpenSession failed");
    // Drops what opening the session recorded, so a test's expected list starts with its own first
    // command. The saved records and the scripted answers are kept.
    reg->calls.clear();
    reg->refreshCount = 0;
    // OpenSession switches logging by its own request; the tests read the
    // lines the commands write into a file of their own.
    clearLog();
    return sessionKey;
}

// `members` is pasted in as raw JSON without escaping, so the caller supplies the quotes and any
// commas between members, but no leading comma.
json::Value Harness::command(const std::string& name, const std::string& members)
{
    std::string request = R"({"command":")" + name + R"(","sessionKey":")" + sessionKey + "\"";
    if (!members.empty())
        request += "," + members;
    request += "}";
    return callJson(request);
}

std::string Harness::logText() const
{
    return readFile(logFile);
}

void Harness::clearLog()
{
    tvtest::restartHarnessLog(logFile);
}

json::Value parse(const std::string& text)
{
    json::Value v;
    if (!json::read(text, v))
        throw std::runtime_error("not JSON: " + text.substr(0, 200));
    return v;
}

// An absent member, an empty one and one of another kind all give ""; has() tells whether the name
// is there at all.
std::string member(const json::Value& answer, const std::string& name)
{
    const json::Value* v = answer.findFirst(name, json::Kind::String);
    return v ? v->getString() : std::string();
}

bool has(const json::Value& answer, const std::string& name)
{
    return answer.findFirst(name) != nullptr;
}

// Throws rather than returning 0, because 0 is the success code and a missing "result" would pass
// for it.
std::int64_t intMember(const json::Value& answer, const std::string& name)
{
    const json::Value* v = answer.findFirst(name, json::Kind::Int);
    if (!v)
        throw std::runtime_error("no integer member " + name);
    return v->getInt64();
}

// The output has no line breaks or quotes, so it can be placed straight into a JSON string.
std::string pythonBase64(const std::string& bytes)
{
    return runFilter("python3 -c 'import base64,sys; "
                     "sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())'",
                     bytes);
}

// validate=True makes Python refuse characters outside the alphabet, which it would otherwise skip
// silently.
std::string pythonBase64Decode(const std::string& text)
{
    return runFilter("python3 -c 'import base64,sys; "
                     "sys.stdout.buffer.write(base64.b64decode(sys.stdin.read(), validate=True))'",
                     text);
}

bool xmllintAccepts(const std::string& xml)
{
    // Starts as a failure, so only a reported exit status of 0 counts as acceptance.
    int status = -1;
    runFilter("xmllint --noout - 2>/dev/null", xml, &status);
    return status == 0;
}

// The environment variable takes precedence over the compiled-in source path. An empty fixture
// file is treated like a missing one.
std::string fixture(const std::string& name)
{
    const char* root = std::getenv("TV_SOURCE_DIR");
    const std::string base = root ? root : TV_SOURCE_DIR;
    const std::string text = readFile(base + "/tests/c1xml/fixtures/" + name);
    if (text.empty())
        throw std::runtime_error("missing fixture " + name);
    return text;
}

} // namespace c1test
