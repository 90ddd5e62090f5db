#pragma once
// What the add-in tests share: where the built add-ins and fake drivers
// are, the export names of each fake table, pointing the add-ins' registry
// lookup at a folder, the host side of the add-ins that answer with an
// address, the table-driven forwarding checks, and reading what a command
// prints (the dynamic symbols of a shared object, the 32-bit probe's lines).

#include "tests/addin-host/AddInHost.h"
#include "tests/addin-host/FakeDriverControl.h"
#include "tests/addin/MoneyTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tv::addin::test {

inline const std::vector<std::string>& set1ExportNames()
{
    static const std::vector<std::string> names = {
#define FAKE_EXPORT(result, name, params, args) #name,
#include "tests/addin-host/FakeNative2.def"
#undef FAKE_EXPORT
    };
    return names;
}

inline const std::vector<std::string>& set44ExportNames()
{
    static const std::vector<std::string> names = {
#define FAKE_EXPORT(result, name, params, args) #name,
#include "tests/addin-host/FakeNative44.def"
#undef FAKE_EXPORT
    };
    return names;
}

inline constexpr const char* kSet1Library = "libtilvard64.so";
inline constexpr const char* kSet44Library = "libtilvard64_v3.so";

// The installation folder as the add-ins read it from the registry.
inline void installAt(const std::string& folder)
{
    setenv("TILVARD_INSTALL_LOCATION", folder.c_str(), 1);
}

inline void uninstall()
{
    unsetenv("TILVARD_INSTALL_LOCATION");
}

// The fake's record as "name(arg, arg, ...)" lines, easy to compare.
inline std::vector<std::string> callLines(const host::FakeDriver& fake)
{
    std::vector<std::string> lines;
    for (const auto& call : fake.calls()) {
        std::string line = call.name + "(";
        for (std::size_t i = 0; i < call.args.size(); ++i)
            line += (i ? ", " : "") + call.args[i];
        lines.push_back(line + ")");
    }
    return lines;
}

// A component of an add-in installed over the full fake of its driver
// through the registry value, with the fake's record at hand.
class InstalledAddInTest : public ::testing::Test {
protected:
    InstalledAddInTest(const char* addin, const std::string& variant, const char* library)
        : module_(addin), fake_(host::fakeLibraryPath(variant, library))
    {
        installAt(host::fakeInstallFolder(variant));
        component_ = std::make_unique<host::HostedComponent>(module_);
    }
    ~InstalledAddInTest() override
    {
        component_.reset();
        uninstall();
    }

    std::vector<std::string> calls() const { return callLines(fake_); }

    host::AddInModule module_;
    host::FakeDriver fake_;
    std::unique_ptr<host::HostedComponent> component_;
    tVariant result_ = host::emptyVariant();
};

// The host side for add-ins whose GetClassObject answers with the object's
// address rather than 1.
class Hosted {
public:
    explicit Hosted(const host::AddInModule& module) : module_(module)
    {
        answer_ = module_.getClassObject(&component_);
        if (answer_ == 0 || component_ == nullptr)
            throw std::runtime_error("GetClassObject failed");
        component_->setMemManager(&memory_);
        component_->Init(host::hostConnection());
    }
    ~Hosted()
    {
        component_->Done();
        module_.destroyObject(&component_);
    }
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    IComponentBase* operator->() const { return component_; }
    long answer() const { return answer_; }
    IComponentBase* component() const { return component_; }
    host::RecordingMemoryManager& memory() { return memory_; }

    bool call(const std::u16string& method, tVariant& result, host::Params& params)
    {
        const long index = component_->FindMethod(method.c_str());
        if (index < 0)
            throw std::runtime_error("no such method: " + host::utf8Of(method));
        return component_->CallAsFunc(index, &result, params.data(), params.count());
    }

    // Whether a driver is bound: GetLastError answers the no-driver code
    // only while none is.
    bool bound()
    {
        tVariant result = host::emptyVariant();
        host::Params error(1);
        return call(u"GetLastError", result, error) && result.ulVal != 2012u;
    }

private:
    const host::AddInModule& module_;
    host::RecordingMemoryManager memory_;
    IComponentBase* component_ = nullptr;
    long answer_ = 0;
};

// What an add-in whose GetClassObject answers with the address reports of
// itself: its class names (the same text on every call), its extension name,
// info, no properties, and its methods with their parameter counts, all
// functions; the indices in `outside` name no method.
inline void checkNamesAndCounts(const host::AddInModule& module, Hosted& component, tVariant& result,
                                const std::u16string& classNames, const std::u16string& extensionName,
                                std::initializer_list<long> params, std::initializer_list<long> outside)
{
    EXPECT_EQ(std::u16string(module.classNames()), classNames);
    EXPECT_EQ(module.classNames(), module.classNames());

    EXPECT_EQ(component.answer(), reinterpret_cast<long>(component.component()));
    HostChar* extension = nullptr;
    ASSERT_TRUE(component->RegisterExtensionAs(&extension));
    EXPECT_EQ(std::u16string(extension), extensionName);
    EXPECT_EQ(component->GetInfo(), 100);
    EXPECT_EQ(component->GetNProps(), 0);
    EXPECT_EQ(component->GetNMethods(), static_cast<long>(params.size()));

    long i = 0;
    for (const long count : params) {
        EXPECT_EQ(component->GetNParams(i), count) << i;
        EXPECT_TRUE(component->HasRetVal(i)) << i;
        EXPECT_FALSE(component->CallAsProc(i, nullptr, 0)) << i;
        ++i;
    }
    for (long j : outside) {
        EXPECT_EQ(component->GetNParams(j), 0) << j;
        EXPECT_FALSE(component->HasRetVal(j)) << j;
        EXPECT_EQ(component->GetMethodName(j, 0), nullptr) << j;
        EXPECT_FALSE(component->CallAsFunc(j, &result, nullptr, 0)) << j;
    }
}

// A value a method writes into a parameter: a text, or a number for the
// method set that hands numbers back in parameters of their own.
using Written = std::variant<std::u16string, std::int32_t>;

inline void expectWritten(tVariant& value, const Written& expected)
{
    if (const auto* text = std::get_if<std::u16string>(&expected)) {
        EXPECT_EQ(host::textOf(value), *text);
    } else {
        EXPECT_EQ(value.vt, VTYPE_I4);
        EXPECT_EQ(value.lVal, std::get<std::int32_t>(expected));
    }
}

// One forwarding method: how to call it, the fake's record of the call, what
// the fake hands out and what the method writes back on success.
template <class Value>
struct ForwardCaseOf {
    const char* method;
    std::size_t count;
    std::function<void(host::Params&)> build;
    const char* exportName;
    std::string call;                                   // the fake's record of the call
    std::vector<std::pair<int, std::string>> outs;      // export argument -> text or number handed out
    std::vector<std::pair<std::size_t, Value>> written; // parameter -> value on success
};
using ForwardCase = ForwardCaseOf<std::u16string>;

// Runs `c` with the export succeeding and with it failing: the call reaches
// the fake as recorded, the result is the export's, and the outputs are
// written on success only. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
template <class Component, class Value>
void checkForwarding(Component& component, host::FakeDriver& fake, const ForwardCaseOf<Value>& c, tVariant& result)
{
    for (const bool succeed : {true, false}) {
        fake.reset();
        fake.setResult(c.exportName, succeed ? 1 : 0);
        for (const auto& [argument, text] : c.outs)
            fake.setOut(c.exportName, argument, text);
        host::Params params(c.count);
        c.build(params);
        std::vector<std::uint16_t> tagsBefore;
        for (std::size_t i = 0; i < c.count; ++i)
            tagsBefore.push_back(params[i].vt);
        result = host::emptyVariant();
        ASSERT_TRUE(component.call(host::utf16Of(c.method), result, params));
        EXPECT_EQ(callLines(fake), std::vector<std::string>{c.call});
        EXPECT_EQ(result.vt, VTYPE_BOOL);
        EXPECT_EQ(result.bVal, succeed);
        for (const auto& [index, value] : c.written) {
            if (succeed)
                expectWritten(params[index], Written(value));
            else
                EXPECT_EQ(params[index].vt, tagsBefore[index])
                    << "parameter " << index << " written although the export failed";
        }
    }
}

// Runs `c` with one parameter too many, and with its count but no parameter
// array: both are refused before the driver is called.
template <class Component, class Value>
void checkWrongCounts(Component& component, host::FakeDriver& fake, const ForwardCaseOf<Value>& c, tVariant& result)
{
    fake.reset();
    host::Params tooMany(c.count + 1);
    c.build(tooMany);
    EXPECT_FALSE(component.call(host::utf16Of(c.method), result, tooMany));
    const long index = component->FindMethod(host::utf16Of(c.method).c_str());
    EXPECT_FALSE(component->CallAsFunc(index, &result, nullptr, static_cast<long>(c.count)));
    EXPECT_TRUE(fake.calls().empty());
}

// A call that a method refuses for its parameter count or types.
struct RefusedCase {
    const char* method;
    std::size_t count;
    std::function<void(host::Params&)> build;
};

template <class Component>
void expectRefused(Component& component, const RefusedCase& c, tVariant& result)
{
    SCOPED_TRACE(c.method);
    host::Params params(c.count);
    c.build(params);
    EXPECT_FALSE(component.call(host::utf16Of(c.method), result, params));
}

// GetDescription without a driver answers with success and the built-in
// description: XML with these attribute values, spelled out here in full.
template <class Component>
void checkBuiltInDescription(Component& component, tVariant& result, const std::string& name,
                             const std::string& driverVersion, const std::string& componentVersion,
                             const std::string& downloadUrl)
{
    host::Params params(1);
    ASSERT_TRUE(component.call(u"GetDescription", result, params));
    EXPECT_EQ(result.vt, VTYPE_BOOL);
    EXPECT_TRUE(result.bVal);
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> \t<DriverDescription"
                                 "       Name=\"" + name + "\""
                                 "       Description=\"" + name + "\""
                                 "       EquipmentType=\"ККТ\""
                                 "       IntegrationComponent=\"true\""
                                 "       MainDriverInstalled=\"false\""
                                 "       DriverVersion=\"" + driverVersion + "\""
                                 "       IntegrationComponentVersion=\"" + componentVersion + "\""
                                 "       DownloadURL=\"" + downloadUrl + "\""
                                 "       LogIsEnabled=\"false\""
                                 "       LogPath=\"\"/>";
    EXPECT_EQ(host::utf8Of(host::textOf(params[0])), expected);
}

// GetInterfaceRevision answers the set's revision and takes no parameter.
template <class Component>
void checkInterfaceRevision(Component& component, tVariant& result, std::uint32_t revision)
{
    host::Params none;
    ASSERT_TRUE(component.call(u"GetInterfaceRevision", result, none));
    EXPECT_EQ(result.vt, VTYPE_UI4);
    EXPECT_EQ(result.ulVal, revision);
    host::Params one(1);
    EXPECT_FALSE(component.call(u"GetInterfaceRevision", result, one));
}

// GetLastError answers the export's code and hands its text back in
// parameter 0.
template <class Component>
void checkLastError(Component& component, host::FakeDriver& fake, tVariant& result, const char* exportName,
                    std::uint32_t code, const std::u16string& text)
{
    fake.setResult(exportName, code);
    fake.setOut(exportName, 0, host::utf8Of(text));
    host::Params params(1);
    ASSERT_TRUE(component.call(u"GetLastError", result, params));
    EXPECT_EQ(result.vt, VTYPE_UI4);
    EXPECT_EQ(result.ulVal, code);
    EXPECT_EQ(host::textOf(params[0]), text);
}

// GetLineLength of the native3_ sets: the length starts at 32 and is written
// whether or not the export succeeds.
template <class Component>
void checkLineLength(Component& component, host::FakeDriver& fake, tVariant& result)
{
    struct Case {
        long long result;
        const char* length; // what the fake writes, or null
        bool expectedResult;
        std::int32_t expectedLength;
    };
    const Case cases[] = {{1, "48", true, 48}, {1, nullptr, true, 32}, {0, "40", false, 40}, {0, nullptr, false, 32}};
    for (const auto& c : cases) {
        fake.reset();
        fake.setResult("native3_GetLineLength", c.result);
        if (c.length != nullptr)
            fake.setOut("native3_GetLineLength", 1, c.length);
        host::Params params(2);
        params.text(0, u"ид");
        ASSERT_TRUE(component.call(u"GetLineLength", result, params));
        EXPECT_EQ(callLines(fake), std::vector<std::string>{"native3_GetLineLength(ид, <in 32>)"});
        EXPECT_EQ(result.bVal, c.expectedResult);
        EXPECT_EQ(params[1].vt, VTYPE_I4);
        EXPECT_EQ(params[1].lVal, c.expectedLength);
    }
}

// An amount of CashInOutcome and what reaches native3_CashInOutcome.
struct AmountCase {
    std::function<void(host::Params&)> amount;
    const char* passed;
};

template <class Component>
void checkCashAmounts(Component& component, host::FakeDriver& fake, tVariant& result,
                      std::initializer_list<AmountCase> cases)
{
    for (const auto& c : cases) {
        fake.reset();
        host::Params params(3);
        params.text(0, u"ид").text(1, u"<Вход/>");
        c.amount(params);
        ASSERT_TRUE(component.call(u"CashInOutcome", result, params));
        EXPECT_EQ(callLines(fake),
                  std::vector<std::string>{std::string("native3_CashInOutcome(ид, <Вход/>, ") + c.passed + ")"});
    }
}

// Without host memory for its output, OpenShift still calls the driver and
// answers its result, leaving the output parameter untouched.
template <class Component>
void checkNoMemoryForOutputs(Component& component, host::FakeDriver& fake, tVariant& result)
{
    fake.setOut("native3_OpenShift", 2, "<Выход/>");
    component.memory().failAllocations(true);
    host::Params params(3);
    params.text(0, u"ид").text(1, u"<Вход/>");
    ASSERT_TRUE(component.call(u"OpenShift", result, params));
    EXPECT_TRUE(result.bVal);
    EXPECT_EQ(params[2].vt, VTYPE_EMPTY);
    EXPECT_EQ(callLines(fake).size(), 1u);
}

// What a shell command prints and how it ended; `started` is false when it
// could not be run at all.
struct CommandOutput {
    bool started = false;
    int status = -1;
    std::string text;
};

inline CommandOutput runCommand(const std::string& command)
{
    CommandOutput output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    output.started = true;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.text.append(buffer, n);
    output.status = pclose(pipe);
    return output;
}

// The symbol names of `nm` output lines ("address type name").
inline std::set<std::string> symbolNames(const std::string& nmOutput)
{
    std::set<std::string> names;
    std::istringstream lines(nmOutput);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty())
            names.insert(name);
    }
    return names;
}

// The dynamic symbols a shared object defines; "<nm failed>" when nm fails.
inline std::set<std::string> dynamicExports(const std::string& path)
{
    const CommandOutput output = runCommand("nm -D --defined-only " + path);
    if (!output.started)
        return {};
    if (output.status != 0)
        return {"<nm failed>"};
    return symbolNames(output.text);
}

// The lines of a command's output; a failed exit adds "<exit N>".
inline std::vector<std::string> outputLines(const CommandOutput& output)
{
    if (!output.started)
        return {"<popen failed>"};
    std::vector<std::string> lines;
    std::istringstream in(output.text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    if (output.status != 0)
        lines.push_back("<exit " + std::to_string(output.status) + ">");
    return lines;
}

// A script for the 32-bit probe host (see X86Probe.cpp): one command a line,
// fields separated by tabs.
class ProbeScript {
public:
    ProbeScript& line(std::initializer_list<std::string> fields)
    {
        std::string joined;
        for (const std::string& field : fields)
            joined += (joined.empty() ? "" : "\t") + field;
        text_ += joined + "\n";
        return *this;
    }
    // A "call" line with parameters already in the probe's notation.
    ProbeScript& call(const std::string& method, const std::vector<std::string>& params)
    {
        std::string joined = "call\t" + method;
        for (const std::string& p : params)
            joined += "\t" + p;
        text_ += joined + "\n";
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The bits of a double as the probe reads them: 16 hex digits.
inline std::string realBits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    return hex;
}

// A parameter in the probe's notation, and as the probe describes it.
inline std::string probeParam(const tVariant& v)
{
    switch (v.vt) {
    case VTYPE_PWSTR: return "text=" + host::utf8Of(host::textOf(v));
    case VTYPE_I4: return "i4=" + std::to_string(v.lVal);
    case VTYPE_BOOL: return std::string("bool=") + (v.bVal ? "1" : "0");
    case VTYPE_R8: return "r8=" + realBits(v.dblVal);
    default: return "empty";
    }
}

inline std::string probeDescription(const tVariant& v)
{
    switch (v.vt) {
    case VTYPE_PWSTR: return "text " + host::utf8Of(host::textOf(v));
    case VTYPE_I4: return "i4 " + std::to_string(v.lVal);
    case VTYPE_BOOL: return v.bVal ? "bool true" : "bool false";
    case VTYPE_R8: return "r8";
    default: return "empty";
    }
}

#ifdef TV_ADDIN_X86_PROBE
// Runs the 32-bit probe on `addin` and `driver` (set 1, 2 or 3) with the
// environment assignment `environment` (a shell word) and the script on
// its input; returns its lines.
inline std::vector<std::string> runProbe(const std::string& environment, const std::string& addin,
                                         const std::string& driver, const char* set, const ProbeScript& script)
{
    char path[] = "/tmp/tv-x86-probe-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {"<no script file>"};
    const std::string& text = script.text();
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::vector<std::string> lines = {"<script not written>"};
    if (written) {
        const std::string command = environment + " '" + std::string(TV_ADDIN_X86_PROBE) + "' '" + addin +
                                    "' '" + driver + "' " + set + " < '" + path + "'";
        lines = outputLines(runCommand(command));
    }
    ::unlink(path);
    return lines;
}
#endif

// The money table through a 32-bit add-in: the probe's own double2int64 for
// every row, and CashInOutcome of every two-decimal row reaching the export
// `cashExport` in hundredths. Returns the script and fills the lines it must
// print.
inline ProbeScript moneyScript(const std::string& cashExport, std::vector<std::string>& expected)
{
    ProbeScript script;
    script.line({"reset"});
    for (const MoneyCase& c : kMoneyCases) {
        script.line({"money", std::to_string(c.decimals), realBits(c.value)});
        expected.push_back("money " + std::to_string(c.expected));
    }
    std::vector<std::string> driverLines;
    for (const MoneyCase& c : kMoneyCases) {
        if (c.decimals != 2)
            continue;
        script.call("CashInOutcome", {"text=ид", "text=<Вход/>", "r8=" + realBits(c.value)});
        expected.push_back("CashInOutcome ok -> bool true | text ид | text <Вход/> | r8");
        driverLines.push_back("driver " + cashExport + "(ид, <Вход/>, " + std::to_string(c.expected) + ")");
    }
    script.line({"driver"});
    expected.insert(expected.end(), driverLines.begin(), driverLines.end());
    return script;
}

// The calls whose arguments depend on the i386 calling convention in the
// native3_ sets (one-byte booleans, 64-bit amounts, 32-bit numbers and their
// addresses, texts in and out), with the fake scripted for them; set 3 adds
// its marking-code methods.
inline ProbeScript native3ProbeScript(bool set3)
{
    ProbeScript script;
    script.line({"reset"})
        .line({"result", "native3_GetLastError", "3004"})
        .line({"out", "native3_GetLastError", "0", "Ошибка"})
        .line({"out", "native3_Open", "0", "ККТ-1"})
        .line({"out", "native3_GetLineLength", "1", "48"})
        .line({"result", "native3_ProcessCheck", "0"})
        .line({"out", "native3_GetProcessingKMResult", "2", "4000000000"})
        .line({"out", "native3_GetProcessingKMResult", "1", "<Итог/>"})
        .call("GetInterfaceRevision", {})
        .call("GetLastError", {"empty"})
        .call("Open", {"empty"})
        .call("CashInOutcome", {"text=ККТ-1", "text=<Вход/>", "i4=30000000"})
        .call("CashInOutcome", {"text=ККТ-1", "text=<Вход/>", "r8=" + realBits(-12.345)})
        .call("ProcessCheck", {"text=ККТ-1", "bool=1", "text=<Чек/>", "empty"})
        .call("OperationFN", {"text=ККТ-1", "i4=-2", "text=<ФН/>"})
        .call("GetLineLength", {"text=ККТ-1", "empty"});
    if (set3)
        script.call("GetProcessingKMResult", {"text=ККТ-1", "empty", "empty"})
            .call("ConfirmKM", {"text=ККТ-1", "text=guid-1", "i4=-1"});
    script.line({"driver"});
    return script;
}

// The file is a little-endian 32-bit ELF shared object for i386. Callers
// wrap it in ASSERT_NO_FATAL_FAILURE.
inline void expectI386SharedObject(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file);
    unsigned char header[20] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "\x7f" "ELF");
    EXPECT_EQ(header[4], 1) << "ELFCLASS32";
    EXPECT_EQ(header[5], 1) << "little endian";
    EXPECT_EQ(header[16] | header[17] << 8, 3) << "ET_DYN";
    EXPECT_EQ(header[18] | header[19] << 8, 3) << "EM_386";
}

} // namespace tv::addin::test
