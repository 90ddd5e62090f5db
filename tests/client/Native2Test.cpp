// The built libtilvard64 through dlopen: its exports, and the 1C method set's
// conversations with a fake service (OpenSession, the commands, CloseSession;
// the cash-drawer rules; the X report before closing a shift), the last error
// and its text, and the pages.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/native2/native2.h"
#include "common/Base64.h"
#include "tests/client/FakeService.h"
#include "tests/client/LoadedLibrary.h"
#include "tests/client/TempEnv.h"

namespace {

using clienttest::FakeService;
using clienttest::Reply;
using namespace std::string_literals;

// Checked in both directions: each name must resolve through dlsym, and the dynamic symbol table
// may hold nothing beyond these and the names with the morlett_ prefix.
const std::vector<std::string> kExports = {
    "native2_GetLastError",       "native2_GetParameters",     "native2_SetParameter",
    "native2_Open",               "native2_Close",             "native2_DeviceTest",
    "native2_GetAdditionalActions", "native2_DoAdditionalAction", "native2_GetDataKKT",
    "native2_OperationFN",        "native2_OpenShift",         "native2_CloseShift",
    "native2_ProcessCheck",       "native2_ProcessCorrectionCheck", "native2_PrintTextDocument",
    "native2_CashInOutcome",      "native2_GetCurrentStatus",  "native2_ReportCurrentStatusOfSettlements",
    "native2_OpenCashDrawer",     "native2_GetLineLength",     "native2_PrintXReport",
    "native2_SendString"};

// The library, loaded once per process.
clienttest::HomedLibrary& lib()
{
    // Loaded on the first call and shared by the tests after it, so settings and the last error
    // carry over from one test to the next within a process.
    static clienttest::HomedLibrary library(TV_CLIENT_LIBRARY);
    return library;
}

// The type comes from the declaration in native2.h and the symbol name from the same token, so a
// call with the wrong arguments does not compile. The lookup runs again at each use.
#define N2(name) (*lib().fn<decltype(::name)>(#name))

struct LastError {
    int code;
    std::string text;
};

LastError lastError()
{
    char* text = nullptr;
    const int code = N2(native2_GetLastError)(&text);
    // A null text becomes a visible marker, so that it cannot pass for an empty one.
    return {code, text ? text : "<null>"};
}

// The key that the fixture's default OpenSession answer hands out; requests made within that
// session must carry it back.
const std::string kKey = "K1";

// Runs the shared library against a fake service that belongs to one test. A test puts its replies
// into answers by command name, calls an export, then looks at the requests the service recorded
// and at the last error.
class Native2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test here when the library did not load, before any call goes through a symbol
        // of a null handle.
        ASSERT_NE(lib().handle, nullptr) << ::dlerror();
        // The test's own answer comes first, then the OpenSession default with its key, then plain
        // success. The map is read when a request arrives, so a test can change its replies
        // between two calls.
        svc.setResponder([this](const clienttest::Received& r) {
            const auto it = answers.find(r.command);
            if (it != answers.end())
                return Reply::json(it->second);
            if (r.command == "OpenSession")
                return Reply::json(R"({"result":0,"sessionKey":"K1","protocolVer":"3.14"})");
            return Reply::json(R"({"result":0})");
        });
        // Every setting the tests rely on, since the library keeps them
        // between tests of one process.
        set("Uri", "127.0.0.1");
        set("Port", std::to_string(svc.port()));
        set("Timeout", "5");
        set("CashBox", "0");
        set("ExtCloseShift", "true");
        set("Debug", "false");
        set("ComDev", "");
        set("Baud", "0");
        set("Serial", "");
        set("Model", "");
        set("DevicePassword", "");
        set("Login", "");
        set("Password", "");
    }

    static void set(const std::string& name, const std::string& value)
    {
        // The name is part of the message because SetUp calls this for many settings in a row.
        ASSERT_TRUE(N2(native2_SetParameter)(name.c_str(), value.c_str())) << name;
    }

    std::string open()
    {
        char* id = nullptr;
        EXPECT_TRUE(N2(native2_Open)(&id));
        return id ? id : "";
    }

    // Opens a device, then forgets what the service saw so far.
    std::string openQuietly()
    {
        // Open itself makes two requests, OpenSession and CloseSession. Waiting for both before
        // counting keeps a late CloseSession out of the next call's list. The wait is for a total
        // of 2, so this has to be the first opening in a test.
        const std::string id = open();
        svc.waitFor(2);
        sent = svc.received().size();
        return id;
    }

    std::vector<std::string> commandsSince() const
    {
        // The slice starts at the count taken by openQuietly. Without that call sent is 0 and the
        // full list comes back.
        const auto all = svc.commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(sent), all.end());
    }

    std::vector<clienttest::Received> requestsSince() const
    {
        const auto all = svc.received();
        return std::vector<clienttest::Received>(all.begin() + static_cast<long>(sent), all.end());
    }

    static std::string member(const clienttest::Received& r, const char* name)
    {
        // Strings, booleans and integers are all turned into text, so one comparison form serves
        // every check. A missing member reads "<absent>", which keeps it apart from an empty
        // string. The JSON type itself is therefore not checked: a number 3 and a string "3" look
        // the same.
        const json::Value* v = r.request.findFirst(name);
        if (v == nullptr)
            return "<absent>";
        if (v->isString())
            return v->getString();
        if (v->isBool())
            return v->getBool() ? "true" : "false";
        if (v->isInteger())
            return std::to_string(v->getInt64());
        return "<other>";
    }

    FakeService svc;
    // Replies by command name; a command without an entry gets the responder's default.
    std::map<std::string, std::string> answers;
    // How many requests to skip when looking at what a later call sent.
    std::size_t sent = 0;
};

using Commands = std::vector<std::string>;

// ---- the library's face ----

TEST(Native2Library, EveryExportResolves)
{
    // dlsym with a null handle would search the test program instead, so the load is checked
    // first.
    ASSERT_NE(lib().handle, nullptr) << ::dlerror();
    for (const auto& name : kExports)
        EXPECT_NE(::dlsym(lib().handle, name.c_str()), nullptr) << name;
}

TEST(Native2Library, DynamicSymbolsAreExactlyTheExports)
{
    // Lists the symbols the built file defines for the dynamic linker. A helper that became
    // visible by accident shows up here, while dlsym alone would not reveal it.
    FILE* pipe = ::popen("nm -D --defined-only " TV_CLIENT_LIBRARY, "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> defined;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        std::string address, type, name;
        // A line of nm output is address, type and name; lines with fewer words are passed over.
        if (in >> address >> type >> name)
            defined.insert(name);
    }
    // A failing nm is reported as such instead of as a library without exports.
    ASSERT_EQ(::pclose(pipe), 0);
    std::set<std::string> expected(kExports.begin(), kExports.end());
    // The C API joins later under its own prefix.
    for (const auto& name : defined)
        if (name.rfind("morlett_", 0) == 0)
            expected.insert(name);
    // Equality of the sets catches a missing export as well as an unexpected one.
    EXPECT_EQ(defined, expected);
}

TEST(Native2Library, LastErrorBeforeAnyCallIsZeroAndEmpty)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
    // The threadsafe style runs the test program anew for the child, so no earlier test has set an
    // error there. The exit status carries both conditions: code 0 and an empty text. After a
    // successful call the text is "Нет ошибок" instead, so the two states can be told apart.
    EXPECT_EXIT(
        {
            const auto e = lastError();
            std::exit(e.code == 0 && e.text.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Native2Library, LoadCreatesTheLogFolder)
{
    ASSERT_NE(lib().handle, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(lib().home / "trv/w211/logs"));
}

// ---- settings ----

TEST_F(Native2, SettingNamesAreCaseSensitive)
{
    // The same name with a capital P is accepted on the next line, so the refusal is about the
    // spelling and not about the value.
    EXPECT_FALSE(N2(native2_SetParameter)("port", "50009"));
    EXPECT_TRUE(N2(native2_SetParameter)("Port", std::to_string(svc.port()).c_str()));
    EXPECT_FALSE(N2(native2_SetParameter)("LogPath", "/tmp"));
    // Null arguments are answered with false; the call must not read through them.
    EXPECT_FALSE(N2(native2_SetParameter)(nullptr, nullptr));
}

// "Baud" is 0 until the host sets it (SetUp puts it back there): no port runs
// at 0, so the registers' default speed goes out instead.
TEST_F(Native2, OpenWithoutASpeedSendsTheDefaultOne)
{
    open();
    const auto got = svc.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].command, "OpenSession");
    EXPECT_EQ(member(got[0], "baudRate"), "115200");
}

TEST_F(Native2, OpenSessionCarriesTheSettings)
{
    set("ComDev", "com7");
    set("Baud", " 57600bps");
    set("Serial", "0099");
    set("Model", "245K");
    set("DevicePassword", "dp");
    set("Login", "Кассир");
    set("Password", "pw");
    set("Debug", "True");  // only "true" is true
    open();
    const auto got = svc.received();
    // A session lasts for one call: Open starts it and ends it again. The identifier it gives the
    // host stands for the device, and later calls on that device open sessions of their own.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, "OpenSession");
    EXPECT_EQ(member(got[0], "portName"), "\\\\.\\com7");
    // The blank and the letters of " 57600bps" are gone: what is sent is the parsed number.
    EXPECT_EQ(member(got[0], "baudRate"), "57600");
    EXPECT_EQ(member(got[0], "serialNumber"), "0099");
    EXPECT_EQ(member(got[0], "model"), "245K");
    EXPECT_EQ(member(got[0], "connectionPassword"), "dp");
    EXPECT_EQ(member(got[0], "login"), "Кассир");
    EXPECT_EQ(member(got[0], "password"), "pw");
    // "True" was stored as false, and a debug flag that is off is left out of the request rather
    // than sent as false.
    EXPECT_EQ(member(got[0], "debug"), "<absent>");
    EXPECT_EQ(got[1].command, "CloseSession");
    EXPECT_EQ(member(got[1], "sessionKey"), kKey);
}

TEST_F(Native2, PortNamesOtherThanComStayUnchanged)
{
    for (const char* name : {"USB", "/dev/ttyACM0", "COMX"}) {
        set("ComDev", name);
        open();
    }
    const auto got = svc.received();
    // Three openings with two requests each; the OpenSession ones are at 0, 2 and 4.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(member(got[0], "portName"), "USB");
    EXPECT_EQ(member(got[2], "portName"), "/dev/ttyACM0");
    // The prefix depends on the leading COM alone, so a name without a port number gets it too.
    EXPECT_EQ(member(got[4], "portName"), "\\\\.\\COMX");
}

TEST_F(Native2, ModelRuleFallsBackTo211K)
{
    for (const char* model : {"211k", "XYZ", "", "245K"}) {
        set("Model", model);
        open();
    }
    const auto got = svc.received();
    // Four openings with two requests each, so the models are read at the even positions.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(member(got[0], "model"), "211K");
    EXPECT_EQ(member(got[2], "model"), "211K");
    EXPECT_EQ(member(got[4], "model"), "211K");
    EXPECT_EQ(member(got[6], "model"), "245K");
}

// ---- devices ----

TEST_F(Native2, OpenGivesANewRandomIdentifierEachTime)
{
    const std::string a = open();
    const std::string b = open();
    EXPECT_NE(a, b);
    // The layout is 8-4-4-4-12 with four dashes, 36 characters in all. Position 14 is the first
    // digit of the third group, where the version stands: 8 + 1 + 4 + 1.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');  // version 4
    for (char c : a)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << a;
    // Closing the first device must leave the second one usable, which the line length read below
    // confirms.
    EXPECT_TRUE(N2(native2_Close)(a.c_str()));
    int length = 0;
    answers["C1_GetLineLength"] = R"({"result":0,"LineLength":42})";
    EXPECT_TRUE(N2(native2_GetLineLength)(b.c_str(), &length));
    EXPECT_EQ(length, 42);
    // A closed identifier is treated like an unknown one. The error is read twice here, so reading
    // it must not clear it.
    EXPECT_FALSE(N2(native2_GetLineLength)(a.c_str(), &length));
    EXPECT_EQ(lastError().code, 2013);
    EXPECT_EQ(lastError().text, "Не найден экземпляр устройства (ИДУстройства)");
    // Closing an identifier that was never given out counts as success.
    EXPECT_TRUE(N2(native2_Close)("never-opened"));
}

TEST_F(Native2, OpenFailureReportsTheServiceAndStillClosesTheSession)
{
    answers["OpenSession"] = R"({"result":3001,"description":"X"})";
    // A marker address that is not dereferenced: if it is still there afterwards, the failed call
    // did not write its output.
    char* id = reinterpret_cast<char*>(0x1);
    EXPECT_FALSE(N2(native2_Open)(&id));
    EXPECT_EQ(id, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(lastError().code, 3001);
    EXPECT_EQ(lastError().text, "X");
    const auto got = svc.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].command, "CloseSession");
    // The failed OpenSession gave no key, yet Open still sends CloseSession, with an empty one.
    // Other methods differ: PrintTextDocument sends none in this situation.
    EXPECT_EQ(member(got[1], "sessionKey"), "");
}

TEST_F(Native2, UnitPriceCodeHasItsOwnText)
{
    // 624 has a text of its own, so the service's description must not come through.
    answers["OpenSession"] = R"({"result":624,"description":"anything"})";
    char* id = nullptr;
    EXPECT_FALSE(N2(native2_Open)(&id));
    EXPECT_EQ(lastError().code, 624);
    EXPECT_EQ(lastError().text, "Сумма за единицу предмета расчета не должна превышать 10 000 000,00");
}

TEST_F(Native2, UnresolvableHostSendsNothing)
{
    set("Uri", "no-such-host.invalid");
    char* id = nullptr;
    EXPECT_FALSE(N2(native2_Open)(&id));
    EXPECT_EQ(id, nullptr);
    // Names under .invalid are reserved and do not resolve. The port still belongs to the fake
    // service, so the empty request list shows that the call stopped at the lookup.
    EXPECT_EQ(lastError().code, 2007);
    EXPECT_EQ(lastError().text, "Ошибка поиска ККТ по URI");
    EXPECT_TRUE(svc.received().empty());
}

TEST_F(Native2, TransportFailureHasItsFixedText)
{
    const std::string id = openQuietly();
    // Valid JSON, but an array where an object is expected, which counts as a format error.
    answers["C1_GetLineLength"] = "[1]";
    int length = 7;
    EXPECT_FALSE(N2(native2_GetLineLength)(id.c_str(), &length));
    // The output keeps the caller's value when the command fails.
    EXPECT_EQ(length, 7);
    EXPECT_EQ(lastError().code, 2001);
    EXPECT_EQ(lastError().text, "Ошибка формата JSON");
    // The session was opened before the bad answer came, so it is still closed.
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_GetLineLength", "CloseSession"}));
}

TEST_F(Native2, SilentServiceIsATimeOutAndTheSessionIsStillClosed)
{
    set("Timeout", "1");  // the shortest the settings allow
    const std::string id = openQuietly();
    // Replaced after the device has been opened, so opening goes through normally and the line
    // length request is the one left without a reply. The new responder answers OpenSession
    // itself, because the call under test starts its own session.
    svc.setResponder([](const clienttest::Received& r) {
        if (r.command == "C1_GetLineLength")
            return Reply::silence();
        if (r.command == "OpenSession")
            return Reply::json(R"({"result":0,"sessionKey":"K1"})");
        return Reply::json(R"({"result":0})");
    });
    int length = 0;
    EXPECT_FALSE(N2(native2_GetLineLength)(id.c_str(), &length));
    EXPECT_EQ(lastError().code, 2003);
    EXPECT_EQ(lastError().text, "Превышен интервал ожидания ответа от ККТ");
    // sent is 2 after the opening, so this waits for the fifth request, the CloseSession that
    // follows the time-out.
    ASSERT_TRUE(svc.waitFor(sent + 3));
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_GetLineLength", "CloseSession"}));
}

TEST_F(Native2, DebugLogsTheConversationWithoutSecrets)
{
    set("Debug", "true");
    set("Password", "topsecret");
    set("DevicePassword", "devsecret");
    open();
    set("Debug", "false");
    open();  // switches the log off again
    const auto got = svc.received();
    // Two openings with two requests each: index 0 is OpenSession with the log on, index 2 the one
    // with it off.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(member(got[0], "debug"), "true");
    EXPECT_EQ(member(got[0], "logPath"), lib().home / "trv/w211/srv_logs");
    // The service receives the real password; the masking applies to the log and not to the
    // request.
    EXPECT_EQ(member(got[0], "password"), "topsecret");
    EXPECT_EQ(member(got[2], "debug"), "<absent>");

    // The files in the folder are joined, so the check does not depend on how a log file is named.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(lib().home / "trv/w211/logs"))
        log += clienttest::readFile(entry.path().string());
    EXPECT_NE(log.find(R"("password":"***")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("connectionPassword":"***")"), std::string::npos);
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
    EXPECT_EQ(log.find("devsecret"), std::string::npos);
    // The port belongs to this test's service, which ties the line to this conversation and not to
    // an earlier one in the same folder.
    EXPECT_NE(log.find(">> connect 127.0.0.1:" + std::to_string(svc.port())), std::string::npos);
}

// ---- receipts and the cash drawer ----

struct DrawerCase {
    const char* name;
    // "0" leaves the drawer alone, "1" opens it before the command and "2" after it.
    const char* cashBox;
    bool electronically;
    bool checkFails;
    // The complete expected sequence, so the place of the drawer command counts as well as its
    // presence.
    std::vector<std::string> commands;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const DrawerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds a case parameter to the fixture; the service, the default replies and the helpers stay as
// they are.
class Native2Drawer : public Native2, public ::testing::WithParamInterface<DrawerCase> {};

TEST_P(Native2Drawer, ProcessCheckFollowsTheDrawerRule)
{
    set("CashBox", GetParam().cashBox);
    const std::string id = openQuietly();
    // The failing reply has no output members, while the good one fills all four outputs.
    answers["C1_ProcessCheck"] = GetParam().checkFails ? R"({"result":2017,"description":"paper"})"
                                                       : R"({"result":0,"CheckNumber":5,"SessionNumber":6,)"
                                                         R"("FiscalSign":"123456","AddressSiteInspections":"nalog"})";
    // Starting values that no reply contains, so an output left alone can be told from one that
    // was written.
    int check = -1, shift = -1;
    char* sign = nullptr;
    char* address = nullptr;
    const bool ok = N2(native2_ProcessCheck)(id.c_str(), GetParam().electronically, "<CheckPackage/>", &check,
                                             &shift, &sign, &address);
    EXPECT_EQ(ok, !GetParam().checkFails);
    // The drawer command stands between OpenSession and CloseSession: it shares the receipt's
    // session.
    EXPECT_EQ(commandsSince(), GetParam().commands);
    if (ok) {
        EXPECT_EQ(check, 5);
        EXPECT_EQ(shift, 6);
        EXPECT_STREQ(sign, "123456");
        EXPECT_STREQ(address, "nalog");
    } else {
        EXPECT_EQ(check, -1);
        EXPECT_EQ(sign, nullptr);
        EXPECT_EQ(lastError().code, 2017);
        // The text comes from the library's table; the service's "paper" is dropped.
        EXPECT_EQ(lastError().text, "Нет бумаги");
    }
}

// With "1" the drawer opens even for a receipt that then fails, since its outcome is not yet
// known. With "2" it waits for the result and stays shut after a failure. An electronic receipt
// does not open it in either setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, Native2Drawer,
    ::testing::Values(
        DrawerCase{"NoDrawer", "0", false, false, {"OpenSession", "C1_ProcessCheck", "CloseSession"}},
        DrawerCase{"BeforePaper", "1", false, false,
                   {"OpenSession", "C1_OpenCashDrawer", "C1_ProcessCheck", "CloseSession"}},
        DrawerCase{"BeforeElectronic", "1", true, false, {"OpenSession", "C1_ProcessCheck", "CloseSession"}},
        DrawerCase{"AfterPaper", "2", false, false,
                   {"OpenSession", "C1_ProcessCheck", "C1_OpenCashDrawer", "CloseSession"}},
        DrawerCase{"AfterElectronic", "2", true, false, {"OpenSession", "C1_ProcessCheck", "CloseSession"}},
        DrawerCase{"AfterFailedReceipt", "2", false, true, {"OpenSession", "C1_ProcessCheck", "CloseSession"}},
        DrawerCase{"BeforeFailedReceipt", "1", false, true,
                   {"OpenSession", "C1_OpenCashDrawer", "C1_ProcessCheck", "CloseSession"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Native2, ProcessCheckSendsThePackageInBase64)
{
    const std::string id = openQuietly();
    int check = 0, shift = 0;
    char* sign = nullptr;
    char* address = nullptr;
    // Quotes and Cyrillic letters would show damage from JSON escaping or from a change of
    // encoding.
    const std::string package = "<?xml version=\"1.0\"?><CheckPackage Кассир=\"Иванов\"/>";
    ASSERT_TRUE(N2(native2_ProcessCheck)(id.c_str(), true, package.c_str(), &check, &shift, &sign, &address));
    const auto got = requestsSince();
    // One command makes three requests: OpenSession, the command, CloseSession. The command is
    // therefore at index 1.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(member(got[1], "sessionKey"), kKey);
    EXPECT_EQ(member(got[1], "Electronically"), "true");
    EXPECT_EQ(decode64(member(got[1], "CheckPackage")), package);
    EXPECT_EQ(member(got[2], "sessionKey"), kKey);
}

TEST_F(Native2, DrawerResultsNeverTouchTheLastError)
{
    set("CashBox", "2");
    const std::string id = openQuietly();
    // The receipt succeeds and the drawer after it fails. The method still returns true and the
    // last error stays that of the receipt.
    answers["C1_OpenCashDrawer"] = R"({"result":3001,"description":"drawer jammed"})";
    int check = 0, shift = 0;
    char* sign = nullptr;
    char* address = nullptr;
    EXPECT_TRUE(N2(native2_ProcessCheck)(id.c_str(), false, "<a/>", &check, &shift, &sign, &address));
    EXPECT_EQ(lastError().code, 0);
    EXPECT_EQ(lastError().text, "Нет ошибок");
}

TEST_F(Native2, CashInOutcomeOpensTheDrawerAfterEvenWhenItFailed)
{
    set("CashBox", "2");
    const std::string id = openQuietly();
    // The failed operation does not stop the drawer here, unlike a failed receipt under the same
    // setting.
    answers["C1_CashInOutcome"] = R"({"result":2025,"description":"closed"})";
    EXPECT_FALSE(N2(native2_CashInOutcome)(id.c_str(), "<InputParameters/>", -150075));
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_CashInOutcome", "C1_OpenCashDrawer", "CloseSession"}));
    // The drawer command answered with 0 after the failure, and that success must not replace
    // 2025.
    EXPECT_EQ(lastError().code, 2025);
    EXPECT_EQ(lastError().text, "Смена закрыта");
    // The negative amount goes out unchanged, sign included.
    EXPECT_EQ(member(requestsSince()[1], "Amount"), "-150075");
}

TEST_F(Native2, PrintXReportWithTheDrawerBefore)
{
    set("CashBox", "1");
    const std::string id = openQuietly();
    EXPECT_TRUE(N2(native2_PrintXReport)(id.c_str(), "<InputParameters/>"));
    // The report has no electronic variant in its arguments; the drawer setting alone decides.
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_OpenCashDrawer", "C1_PrintXReport", "CloseSession"}));
}

TEST_F(Native2, OpenCashDrawerIsTheCommandItself)
{
    set("CashBox", "2");
    const std::string id = openQuietly();
    // Called directly, the drawer command is the operation itself, so its failure is returned and
    // becomes the last error. The "2" setting adds no second opening.
    answers["C1_OpenCashDrawer"] = R"({"result":-3,"description":"no drawer"})";
    EXPECT_FALSE(N2(native2_OpenCashDrawer)(id.c_str()));
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_OpenCashDrawer", "CloseSession"}));
    EXPECT_EQ(lastError().code, -3);
    EXPECT_EQ(lastError().text, "no drawer");
}

// ---- shifts ----

TEST_F(Native2, CloseShiftPrintsTheXReportWithTheSameInput)
{
    set("CashBox", "1");
    const std::string id = openQuietly();
    // The s suffix keeps the two NULs inside the literal; a plain C string would end before them,
    // and there would be nothing to strip.
    answers["C1_CloseShift"] =
        R"({"result":0,"OutputParameters":")" + encode64("<OutputParameters/>\0\0"s) + R"(","SessionNumber":8,"DocumentNumber":9})";
    char* out = nullptr;
    int shift = 0, doc = 0;
    ASSERT_TRUE(N2(native2_CloseShift)(id.c_str(), "<InputParameters/>", &out, &shift, &doc));
    // SetUp left ExtCloseShift on, so the X report goes first. The drawer opens once, ahead of the
    // report, and all three commands share one session.
    EXPECT_EQ(commandsSince(),
              (Commands{"OpenSession", "C1_OpenCashDrawer", "C1_PrintXReport", "C1_CloseShift", "CloseSession"}));
    const auto got = requestsSince();
    // Index 2 is the X report and index 3 the closing; both carry the host's document.
    EXPECT_EQ(member(got[2], "InputParameters"), member(got[3], "InputParameters"));
    EXPECT_EQ(decode64(member(got[3], "InputParameters")), "<InputParameters/>");
    EXPECT_STREQ(out, "<OutputParameters/>");  // trailing NULs dropped
    EXPECT_EQ(shift, 8);
    EXPECT_EQ(doc, 9);
}

TEST_F(Native2, CloseShiftWithoutTheXReport)
{
    set("ExtCloseShift", "false");
    set("CashBox", "2");
    const std::string id = openQuietly();
    char* out = nullptr;
    int shift = 0, doc = 0;
    ASSERT_TRUE(N2(native2_CloseShift)(id.c_str(), "<a/>", &out, &shift, &doc));
    // With the X report switched off, closing is the one command left and the drawer follows it.
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_CloseShift", "C1_OpenCashDrawer", "CloseSession"}));
}

TEST_F(Native2, FailedXReportEndsCloseShift)
{
    const std::string id = openQuietly();
    answers["C1_PrintXReport"] = R"({"result":2018,"description":"x"})";
    char* out = nullptr;
    int shift = -1, doc = -1;
    EXPECT_FALSE(N2(native2_CloseShift)(id.c_str(), "<a/>", &out, &shift, &doc));
    // The shift is not closed after a failed report, but the session is.
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_PrintXReport", "CloseSession"}));
    EXPECT_EQ(lastError().code, 2018);
    // A text output is set to an empty string on failure while the numbers keep the caller's
    // values.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(shift, -1);
}

TEST_F(Native2, OpenShiftOutputs)
{
    const std::string id = openQuietly();
    // The document is encoded in the reply, so the plain text below shows that the library decoded
    // it.
    answers["C1_OpenShift"] = R"({"result":0,"OutputParameters":")" + encode64("<Out/>") +
                              R"(","SessionNumber":3,"DocumentNumber":4})";
    char* out = nullptr;
    int shift = 0, doc = 0;
    ASSERT_TRUE(N2(native2_OpenShift)(id.c_str(), "<In/>", &out, &shift, &doc));
    EXPECT_STREQ(out, "<Out/>");
    EXPECT_EQ(shift, 3);
    EXPECT_EQ(doc, 4);
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession", "C1_OpenShift", "CloseSession"}));
}

TEST_F(Native2, OpenShiftFailureAfterTheSessionGivesAnEmptyText)
{
    const std::string id = openQuietly();
    // The failing reply carries a document on purpose: it must not reach the caller.
    answers["C1_OpenShift"] = R"({"result":2018,"OutputParameters":")" + encode64("<Out/>") + R"("})";
    char* out = nullptr;
    int shift = -1, doc = -1;
    EXPECT_FALSE(N2(native2_OpenShift)(id.c_str(), "<In/>", &out, &shift, &doc));
    // Once the device has been found, the host gets a valid empty string rather than null.
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(shift, -1);
    EXPECT_EQ(lastError().text, "Смена открыта. Команда недопустима");

    // An unknown device fails earlier, and then the output pointer is not written at all.
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_FALSE(N2(native2_OpenShift)("unknown", "<In/>", &untouched, &shift, &doc));
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

// ---- other device methods ----

TEST_F(Native2, OperationFNChecksTheTypeBeforeSending)
{
    const std::string id = openQuietly();
    // 0 is a bad type as well, so the 2013 shows that the device is looked up before the type is
    // checked.
    EXPECT_FALSE(N2(native2_OperationFN)("unknown", 0, "<a/>"));
    EXPECT_EQ(lastError().code, 2013);
    // 0 and 4 are refused without a request, while 3 goes out below.
    for (unsigned type : {0u, 4u}) {
        EXPECT_FALSE(N2(native2_OperationFN)(id.c_str(), type, "<a/>"));
        EXPECT_EQ(lastError().code, 2006);
        EXPECT_EQ(lastError().text, "Данная команда не поддерживается");
    }
    // Neither refusal opened a session.
    EXPECT_TRUE(commandsSince().empty());
    EXPECT_TRUE(N2(native2_OperationFN)(id.c_str(), 3, "<ParametersFiscal/>"));
    const auto got = requestsSince();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(member(got[1], "OperationType"), "3");
    EXPECT_EQ(decode64(member(got[1], "ParametersFiscal")), "<ParametersFiscal/>");
}

TEST_F(Native2, PrintTextDocumentWantsXml)
{
    const std::string id = openQuietly();
    // Text without tags is refused before a session is opened, as the empty list of requests
    // shows.
    EXPECT_FALSE(N2(native2_PrintTextDocument)(id.c_str(), "plain words without tags"));
    EXPECT_EQ(lastError().code, 2000);
    EXPECT_EQ(lastError().text, "Ошибка обработки ответа от ККТ");
    EXPECT_TRUE(commandsSince().empty());

    answers["OpenSession"] = R"({"result":616,"description":"busy"})";
    EXPECT_FALSE(N2(native2_PrintTextDocument)(id.c_str(), "<Document><TextString Text=\"a\"/></Document>"));
    EXPECT_EQ(lastError().code, 616);
    EXPECT_EQ(commandsSince(), (Commands{"OpenSession"}));  // no key: no CloseSession either

    // Without the entry OpenSession falls back to the default answer, which has a key again.
    answers.erase("OpenSession");
    EXPECT_TRUE(N2(native2_PrintTextDocument)(id.c_str(), "<Document/>"));
    const auto got = requestsSince();
    // One request from the failed attempt and three from this one, so the command is at index 2.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].command, "C1_PrintTextDocument");
    EXPECT_EQ(decode64(member(got[2], "DocumentPackage")), "<Document/>");
}

// A count of 0 gives an empty string, which nested(1) relies on for a bare Document.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Past the XML limits the document is refused before any reader recurses
// through it: a 30,000-deep document once overflowed the host's stack.
TEST_F(Native2, PrintTextDocumentPastTheXmlLimitsAnswers2000)
{
    const auto nested = [](int levels) {
        // Document itself counts as a level, so nested(3) is a Document with two e elements inside
        // one another.
        return "<Document>" + repeated("<e>", levels - 1) + repeated("</e>", levels - 1) + "</Document>";
    };
    const std::string id = openQuietly();
    // 65 levels are one past the limit, 30000 are far past it. The third document is only two
    // levels deep but has 100000 elements, so it is refused for their number and not for its
    // depth.
    for (const std::string& document :
         {nested(65), nested(30000), "<Document>" + repeated("<e/>", 100000) + "</Document>"}) {
        EXPECT_FALSE(N2(native2_PrintTextDocument)(id.c_str(), document.c_str()));
        EXPECT_EQ(lastError().code, 2000);
        EXPECT_TRUE(commandsSince().empty());
    }
    // Exactly at the limit the document is accepted and reaches the service whole.
    const std::string within = nested(64);
    EXPECT_TRUE(N2(native2_PrintTextDocument)(id.c_str(), within.c_str()));
    const auto got = requestsSince();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].command, "C1_PrintTextDocument");
    EXPECT_EQ(decode64(member(got[1], "DocumentPackage")), within);
}

TEST_F(Native2, StatusAndDataOutputsAreDecoded)
{
    const std::string id = openQuietly();
    // The encoded status ends in a NUL, which the decoded output must not keep.
    answers["C1_GetCurrentStatus"] = R"({"result":0,"CheckNumber":11,"SessionNumber":12,"SessionState":2,)"
                                     R"("StatusParameters":")" + encode64("<Status/>\0"s) + R"("})";
    int check = 0, shift = 0, state = 0;
    char* status = nullptr;
    ASSERT_TRUE(N2(native2_GetCurrentStatus)(id.c_str(), &check, &shift, &state, &status));
    // Three different numbers, so outputs filled in the wrong order would be noticed.
    EXPECT_EQ(check, 11);
    EXPECT_EQ(shift, 12);
    EXPECT_EQ(state, 2);
    EXPECT_STREQ(status, "<Status/>");

    answers["C1_GetDataKKT"] = R"({"result":0,"TableParametersKKT":")" + encode64("<Table/>") + R"("})";
    char* table = nullptr;
    ASSERT_TRUE(N2(native2_GetDataKKT)(id.c_str(), &table));
    EXPECT_STREQ(table, "<Table/>");

    answers["C1_ReportCurrentStatusOfSettlements"] = R"({"result":0,"OutputParameters":")" + encode64("<R/>") + R"("})";
    char* report = nullptr;
    ASSERT_TRUE(N2(native2_ReportCurrentStatusOfSettlements)(id.c_str(), "<In/>", &report));
    EXPECT_STREQ(report, "<R/>");

    // A correction receipt returns the same four outputs as an ordinary one.
    answers["C1_ProcessCorrectionCheck"] =
        R"({"result":0,"CheckNumber":1,"SessionNumber":2,"FiscalSign":"77","AddressSiteInspections":"s"})";
    int c = 0, s = 0;
    char* sign = nullptr;
    char* site = nullptr;
    ASSERT_TRUE(N2(native2_ProcessCorrectionCheck)(id.c_str(), "<Corr/>", &c, &s, &sign, &site));
    EXPECT_EQ(c, 1);
    EXPECT_STREQ(sign, "77");
    EXPECT_STREQ(site, "s");
}

// ---- methods on the settings ----

TEST_F(Native2, DeviceTestReportsTheDescription)
{
    // This method takes no identifier: it works from the current settings, so no device is opened
    // first and the whole list of commands belongs to it.
    answers["C1_DeviceTest"] = R"({"result":0,"DeviceDescription":"Вельмар-211К","DemoModeIsActivated":"false"})";
    char* description = nullptr;
    char* demo = nullptr;
    ASSERT_TRUE(N2(native2_DeviceTest)(&description, &demo));
    EXPECT_STREQ(description, "Вельмар-211К");
    EXPECT_STREQ(demo, "false");
    EXPECT_EQ(svc.commands(), (Commands{"OpenSession", "C1_DeviceTest", "CloseSession"}));

    answers["OpenSession"] = R"({"result":3001,"description":"Ошибка доступа к порту"})";
    ASSERT_FALSE(N2(native2_DeviceTest)(&description, &demo));
    // On failure the description output carries the error text, so the host has something to show.
    // The same variables are passed again, and the first one is overwritten.
    EXPECT_STREQ(description, "Ошибка доступа к порту");
    EXPECT_STREQ(demo, "false");  // the last successful test's
}

TEST_F(Native2, AdditionalActions)
{
    char* page = nullptr;
    ASSERT_TRUE(N2(native2_GetAdditionalActions)(&page));
    EXPECT_NE(std::string(page).find("Name=\"CloseShift\" Caption=\"Закрыть смену\""), std::string::npos);

    ASSERT_TRUE(N2(native2_DoAdditionalAction)("CloseShift"));
    // The action sends no X report, although ExtCloseShift is on, and its input document is empty.
    EXPECT_EQ(svc.commands(), (Commands{"OpenSession", "C1_CloseShift", "CloseSession"}));
    EXPECT_EQ(member(svc.received()[1], "InputParameters"), "");

    answers["Shutdown"] = R"({"result":0})";
    ASSERT_TRUE(N2(native2_DoAdditionalAction)("FreeDevice"));
    // Three requests from the shift action and one more: Shutdown is sent by itself, with no
    // session around it and no sessionKey member.
    ASSERT_EQ(svc.received().size(), 4u);
    EXPECT_EQ(svc.received()[3].request.findFirst("sessionKey"), nullptr);
    EXPECT_EQ(svc.received()[3].command, "Shutdown");

    // Action names are matched with their case; an unknown one is refused without a request.
    EXPECT_FALSE(N2(native2_DoAdditionalAction)("freedevice"));
    EXPECT_EQ(svc.received().size(), 4u);
}

TEST_F(Native2, CloseShiftActionClosesTheSessionEvenWithoutAKey)
{
    answers["OpenSession"] = R"({"result":616,"description":"busy"})";
    EXPECT_FALSE(N2(native2_DoAdditionalAction)("CloseShift"));
    // CloseSession follows although no key was received. The last error stays the 616 from the
    // opening, not the success of the closing.
    EXPECT_EQ(svc.commands(), (Commands{"OpenSession", "CloseSession"}));
    EXPECT_EQ(lastError().code, 616);
}

TEST_F(Native2, SendStringReturnsTheServiceAnswerWhateverItSays)
{
    answers[""] = R"({"result":614,"description":"Неизвестная команда"})";
    char* answer = nullptr;
    // The text goes out as given and the answer comes back word for word. Its result 614 is left
    // for the caller to read: the call succeeds and the last error is 0.
    ASSERT_TRUE(N2(native2_SendString)("this is no request", &answer));
    EXPECT_STREQ(answer, R"({"result":614,"description":"Неизвестная команда"})");
    EXPECT_EQ(lastError().code, 0);
    EXPECT_EQ(svc.received()[0].text, "this is no request");
}

// ---- pages ----

bool xmllintAccepts(const std::string& xml)
{
    clienttest::TempDir dir;
    const std::string file = dir / "page.xml";
    {
        // The inner block closes the stream, so the file is complete on disk before xmllint opens
        // it.
        std::ofstream f(file, std::ios::binary);
        f << xml;
    }
    // The status is 0 when xmllint ran and accepted the page; if the program cannot be run, the
    // result is false as well.
    return std::system(("xmllint --noout " + file).c_str()) == 0;
}

TEST_F(Native2, SettingsPageIsWellFormedAndNamesTheLogFolder)
{
    char* page = nullptr;
    ASSERT_TRUE(N2(native2_GetParameters)(&page));
    const std::string text = page;
    EXPECT_TRUE(xmllintAccepts(text));
    // The page names the folder above logs, under the home the library was loaded with.
    EXPECT_NE(text.find("DefaultValue=\"" + (lib().home / "trv/w211") + "\""), std::string::npos);
    // The marker must be gone once the folder has been put into the page.
    EXPECT_EQ(text.find("%LP%"), std::string::npos);
}

TEST_F(Native2, ActionsPageIsWellFormed)
{
    char* page = nullptr;
    ASSERT_TRUE(N2(native2_GetAdditionalActions)(&page));
    // The test on the parts reads this page with Python; here it comes through the export, as the
    // host gets it.
    EXPECT_TRUE(xmllintAccepts(page));
}

} // namespace
