/*
 * Runs the service's command dispatcher against a scripted register held in memory. Harness
 * registers FakeFamily under the FR model, and a JSON request goes through the Dispatcher to the
 * command handlers, whose register calls are answered by FakeNiboMode and FakeServiceLayer. Both
 * fakes write what they are asked into one shared Register and take their answers from the codes,
 * texts and bare returns a test has put there. open() has to come before command(), which sends
 * the session key that open() stored. The free functions parse answers and get reference encodings
 * from Python.
 */
#include "tests/cmds/CmdsTestSupport.h"

#include <stdexcept>

#include "common/Logger.h"
#include "common/json/Reader.h"
#include "service/Cmds.h"
#include "service/Sessions.h"
#include "tests/support/HarnessLog.h"
#include "tests/support/ScriptedFrHolder.h"
#include "tests/support/TempAppData.h"

namespace cmdtest {

namespace {

class FakeNiboMode final : public NiboMode {
public:
    explicit FakeNiboMode(std::shared_ptr<Register> reg) : reg_(std::move(reg)) {}

    int OpenShift(NiboShiftRecord& r, bool close) override
    {
        // The flag is turned into the name, so a test can script and recognise a close made
        // through OpenShift apart from a direct CloseShift.
        return op(close ? "CloseShiftViaOpen" : "OpenShift", r);
    }
    int CloseShift(NiboShiftRecord& r) override { return op("CloseShift", r); }
    int GetStatus(NiboStatusRecord& r) override { return op("GetStatus", r); }
    int GetCommonInfo(NiboCommonInfo& r) override { return op("GetCommonInfo", r); }
    int GetRegistrationInfo(NiboRegistrationInfoRecord& r) override
    {
        return op("GetRegistrationInfo", r);
    }
    int BringMoney(NiboCashRecord& r, bool deposit) override
    {
        return op(deposit ? "BringMoney" : "BringMoneyOut", r);
    }
    int WithdrawMoney(NiboCashRecord& r) override { return op("WithdrawMoney", r); }
    int RepeatPrint(NiboResult& r) override { return op("RepeatPrint", r); }
    int OpenBox(NiboDeviceRecord& r) override { return op("OpenBox", r); }
    int RegisterKKT(NiboRegistrationRecord& r) override { return op("RegisterKKT", r); }
    int ReregisterKKT(NiboRegistrationRecord& r) override { return op("ReregisterKKT", r); }
    int PrintReport(NiboReportRecord& r, std::uint16_t format) override
    {
        // The format arrives beside the record, so the copy in records would not show it.
        reg_->reportFormat = format;
        return op("PrintReport", r);
    }
    int CloseFN(NiboFnReportRecord& r) override { return op("CloseFN", r); }
    int PrintEgaisSlip(NiboEgaisSlipRecord& r) override { return op("PrintEgaisSlip", r); }
    int PrintEgaisSlipEx(NiboEgaisSlipRecord& r) override { return op("PrintEgaisSlipEx", r); }
    int ReportStatusOfSettlements(NiboFnReportRecord& r) override
    {
        return op("ReportStatusOfSettlements", r);
    }
    int Print(NiboPrintElement& r) override { return op("Print", r); }
    int PrintText(NiboPrintElement& r) override { return op("PrintText", r); }
    int PrintBarCode(NiboBarcodeRecord& r) override { return op("PrintBarCode", r); }
    int FeedAndCut(NiboDeviceRecord& r) override { return op("FeedAndCut", r); }
    int OpenCheck(NiboOpenCheckParams& r) override { return op("OpenCheck", r); }
    int AddGoods(NiboGoodsItem& r) override { return op("AddGoods", r); }
    int CloseCheck(NiboCloseCheckParams& r) override { return op("CloseCheck", r); }
    int PrintFDCopy(NiboFdCopyRecord& r) override { return op("PrintFDCopy", r); }
    int CheckMarkingCode(NiboMarkingCodeRecord& r) override { return op("CheckMarkingCode", r); }
    int GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& r) override
    {
        return op("GetMarkingCodeCheckResult", r);
    }
    int AbortMarkingCodeChecking(NiboResult& r) override
    {
        return op("AbortMarkingCodeChecking", r);
    }
    int AcceptMarkingCode(NiboMarkingCodeResultRecord& r) override
    {
        return op("AcceptMarkingCode", r);
    }
    int RejectMarkingCode(NiboResult& r) override { return op("RejectMarkingCode", r); }
    int ClearMarkingCodeValidationTable(NiboResult& r) override
    {
        return op("ClearMarkingCodeValidationTable", r);
    }
    int TSPIOTSetChallenge(NiboChallengeRecord& r) override { return op("TSPIOTSetChallenge", r); }
    int TSPIOTCheckChallenge(NiboChallengeRecord& r) override
    {
        return op("TSPIOTCheckChallenge", r);
    }
    int TSPIOTSetDKMsg(NiboDkMsgRecord& r) override { return op("TSPIOTSetDKMsg", r); }
    int TSPIOTGetDKMsg(NiboDkMsgRecord& r) override { return op("TSPIOTGetDKMsg", r); }

private:
    // Common body of the overrides. With codes["OpenShift"] = 5 and texts["OpenShift"] = "busy",
    // the record gets result 5 and description "busy" and the call returns 5; with neither entry
    // it gets 0 and an empty description.
    template <class R>
    int op(const std::string& name, R& rec)
    {
        reg_->calls.push_back(name);
        // Copied before the fill runs, so records shows what the handler passed in, not the
        // scripted answer.
        reg_->records[name] = rec;
        // The fill gets the address of the caller's own record, so it must treat it as the record
        // type that this method takes. Whatever it writes to result or description is overwritten
        // below unless a bare return is scripted.
        if (auto f = reg_->fills.find(name); f != reg_->fills.end())
            f->second(&rec);
        // A bare return takes precedence over a scripted code and leaves the record's result and
        // description untouched, so the returned code and the record can disagree.
        if (auto b = reg_->bareReturns.find(name); b != reg_->bareReturns.end())
            return b->second;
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

    // Opening and closing a session succeed without being written to calls or records.
    int OpenSession(ResetCheckResult& rec) override
    {
        rec.sessionId = kDeviceSessionId;
        return 0;
    }
    int CloseSession(const std::string&) override { return 0; }
    int ResetCheck(ResetCheckResult& rec) override { return record("ResetCheck", rec); }
    int GetDateTime(ResetCheckResult& rec, std::string& dateTime) override
    {
        const int code = record("GetDateTime", rec);
        // The scripted clock is handed over only on code 0; after a failure the caller's string
        // stays as it was.
        if (code == 0)
            dateTime = reg_->clock;
        return code;
    }
    int SetDateTime(ResetCheckResult& rec, const std::string& dateTime) override
    {
        // Stored before the outcome is decided, so the requested time can be checked even when the
        // call is scripted to fail.
        reg_->setDateTime = dateTime;
        return record("SetDateTime", rec);
    }
    std::string GetErrorText(int code) override { return "text of " + std::to_string(code); }

private:
    // Same order of precedence as FakeNiboMode::op, but without the fills step: a fill scripted
    // for one of these names is not run.
    int record(const std::string& name, ResetCheckResult& rec)
    {
        reg_->calls.push_back(name);
        reg_->records[name] = rec;
        if (auto b = reg_->bareReturns.find(name); b != reg_->bareReturns.end())
            return b->second;
        const int code = reg_->codes.count(name) ? reg_->codes[name] : 0;
        rec.result = code;
        rec.description = reg_->texts.count(name) ? reg_->texts[name] : std::string();
        return code;
    }

    std::shared_ptr<Register> reg_;
};

class FakeHolder final : public tvtest::ScriptedFrHolder<Register> {
public:
    FakeHolder(const std::string& port, std::shared_ptr<Register> reg)
        : ScriptedFrHolder(port, reg)
    {
        // Both fakes get the same Register, so calls keeps the order of calls across the two
        // interfaces.
        niboMode_ = std::make_shared<FakeNiboMode>(reg);
        serviceLayer_ = std::make_shared<FakeServiceLayer>(reg);
    }
};

using FakeFamily = tvtest::ScriptedFrFamily<FakeHolder, Register>;

const std::string& tempFolder()
{
    // Made on the first call and kept until the process ends, so all harnesses of one test program
    // share the folder.
    static const tvtest::TempAppData folder("tv-cmds");
    return folder.path();
}

std::string readFile(const std::string& path)
{
    return tvtest::readWholeFile(path);
}

// The script stands between single quotes on a shell command line, so it must not contain a single
// quote itself; the scripts below use double quotes. The counter gives each run an input file of
// its own: py-in-1, then py-in-2.
std::string runPython(const std::string& script, const std::string& input)
{
    static int counter = 0;
    const std::string in = tempFolder() + "/py-in-" + std::to_string(++counter);
    return tvtest::runShellFilter("python3 -c '" + script + "'", input, in);
}

} // namespace

Harness::Harness(int y) : year(y)
{
    tempFolder();
    auto factories = std::make_shared<tilvard::HolderFactories>();
    factories->add(tilvard::HolderFactories::kFrModel, std::make_shared<FakeFamily>(reg));
    server = std::make_unique<tilvard::CommandServer>(factories, clock);
    tilvard::registerAllCommands(table);
    // The lambda reads year at each call, so a test may change it after construction. It holds
    // this, so the harness must stay at its address while the table is in use.
    tilvard::registerReceiptCommands(table, [this] { return year; });
    dispatcher = std::make_unique<tilvard::Dispatcher>(*server, table);
    logFile = tvtest::harnessLogFile(tempFolder(), "cmds");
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
    // Only a string counts as a key; a missing or null sessionKey in the answer is a failed open.
    const json::Value* key = a.findFirst("sessionKey", json::Kind::String);
    if (!key)
        throw std::runtime_error("OpenSession failed");
    sessionKey = key->getString();
    // Drops what opening the session left behind, so a test sees only its own calls. Codes, texts
    // and fills stay, so a script set up before open() still applies.
    reg->calls.clear();
    reg->records.clear();
    reg->refreshCount = 0;
    // OpenSession switches logging by its request; the tests read the lines
    // the handlers write from a file of their own.
    tvtest::restartHarnessLog(logFile);
    return sessionKey;
}

// members is raw JSON text without braces or a leading comma. With session key K,
// command("OpenBox", "\"a\":1") sends {"command":"OpenBox","sessionKey":"K","a":1}; nothing is
// escaped here, so the caller must pass valid JSON.
std::string Harness::command(const std::string& name, const std::string& members)
{
    std::string request = R"({"command":")" + name + R"(","sessionKey":")" + sessionKey + "\"";
    if (!members.empty())
        request += "," + members;
    request += "}";
    return call(request);
}

json::Value Harness::commandJson(const std::string& name, const std::string& members)
{
    return parse(command(name, members));
}

std::string Harness::logText() const
{
    return readFile(logFile);
}

json::Value parse(const std::string& text)
{
    json::Value v;
    // Throwing here makes a malformed answer fail at once, rather than as a missing member later
    // on.
    if (!json::read(text, v))
        throw std::runtime_error("not JSON: " + text);
    return v;
}

std::string pythonBase64(const std::string& bytes)
{
    // Reading through sys.stdin.buffer skips text decoding, so zero bytes and invalid UTF-8 are
    // encoded as they are.
    return runPython("import base64,sys; sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())",
                     bytes);
}

std::string pythonCompact(const std::string& jsonText)
{
    return runPython("import json,sys; sys.stdout.buffer.write(json.dumps(json.loads("
                     "sys.stdin.buffer.read().decode(\"utf-8\")), separators=(\",\",\":\"), "
                     "ensure_ascii=False).encode(\"utf-8\"))",
                     jsonText);
}

} // namespace cmdtest

namespace cmdtest {
// Keeps ASCII letters and digits only, so "type":1,"x":"A" becomes type1xA, and text without any
// gives "none". Members that differ only in punctuation, or only after the first 60 kept
// characters, get the same label.
std::string caseLabel(const std::string& members)
{
    std::string label;
    for (const char c : members)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            label += c;
    return label.empty() ? "none" : label.substr(0, 60);
}
} // namespace cmdtest
