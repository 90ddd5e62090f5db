// The dispatcher: unknown-command answers, name matching, the answer builder
// and the compact writer's exact text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/Logger.h"
#include "common/Settings.h"
#include <string>

#include "service/Answer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/DriverInfo.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using svctest::Harness;

// Compared byte for byte, so member order, the null session key and the absence of blanks are all
// part of the expectation. The tests below also expect this text when a handler throws and when no
// dispatcher is installed.
const std::string kUnknown =
    R"({"result":614,"description":"Неизвестная команда","sessionKey":null,"protocolVer":"3.14"})";

// A harness whose "GetStatus" answers which name reached it.
struct EchoHarness : Harness {
    EchoHarness()
    {
        // Echoes the name as the request spelled it, not as it was bound: "getstatus" comes back
        // as "GetStatus:getstatus". One comparison therefore shows both which handler ran and what
        // it was given.
        table.bind("GetStatus", [](tilvard::CommandServer&, const json::Value& request,
                                   std::string& out) {
            // The lookup asks for a String value, so a numeric "command" placed earlier is passed
            // over. The result is dereferenced unchecked because a handler is reached after a
            // string command has matched its name.
            out = "GetStatus:" + request.findFirst("command", json::Kind::String)->getString();
            return true;
        });
        table.bind("PrintFDCopy", [](tilvard::CommandServer&, const json::Value&, std::string& out) {
            out = "fdcopy";
            return true;
        });
        // PrintFDCopy must be bound before this line: find() gives null for a name without a
        // handler, and the result is dereferenced here.
        table.bind("PrintDocFromFN", *table.find("PrintFDCopy"));
    }
};

struct UnknownCase {
    const char* name;
    std::string request;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it the parameter would be shown as raw bytes.
void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

class UnknownAnswer : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownAnswer, Answers614WithNullSession)
{
    EchoHarness h;
    EXPECT_EQ(h.call(GetParam().request), kUnknown);
}

// TruncatedObject and TwoValues contain a perfectly good GetStatus command, so their 614 shows
// that the whole request has to parse before a name counts. OnlyNul is built with an explicit
// length because a plain "\0" literal converts to an empty string and would duplicate
// EmptyRequest. The lambda supplies the test name suffixes, which must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnknownAnswer,
    ::testing::Values(
        UnknownCase{"NumericCommand", R"({"command":5,"sessionKey":"x"})"},
        UnknownCase{"EmptyObject", "{}"},
        UnknownCase{"NoCommand", R"({"sessionKey":"abc"})"},
        UnknownCase{"UnknownName", R"({"command":"NoSuchCommand"})"},
        UnknownCase{"EmptyName", R"({"command":""})"},
        UnknownCase{"NameWithBlank", R"({"command":"GetStatus "})"},
        UnknownCase{"NullCommand", R"({"command":null})"},
        UnknownCase{"Array", R"([{"command":"GetStatus"}])"},
        UnknownCase{"NotJson", "hello"},
        UnknownCase{"EmptyRequest", ""},
        UnknownCase{"OnlyNul", std::string(1, '\0')},
        UnknownCase{"TruncatedObject", R"({"command":"GetStatus")"},
        UnknownCase{"TwoValues", R"({"command":"GetStatus"} {})"},
        UnknownCase{"BareString", R"("GetStatus")"}),
    [](const auto& info) { return info.param.name; });

TEST(Dispatcher, KnownNameWithoutAHandlerIsUnknown)
{
    Harness h;
    tilvard::CommandTable bare;  // every name, no handler bound
    // A second dispatcher on the same server that looks names up in the bare table, so the
    // handlers of the harness play no part.
    tilvard::Dispatcher dispatcher(*h.server, bare);
    std::string out;
    // The return value is true for an error answer too; the failure is carried by the text in out.
    EXPECT_TRUE(dispatcher.parse_message(R"({"command":"OpenShift"})", out));
    EXPECT_EQ(out, kUnknown);
}

TEST(Dispatcher, NamesMatchIgnoringAsciiCase)
{
    EchoHarness h;
    EXPECT_EQ(h.call(R"({"command":"getstatus"})"), "GetStatus:getstatus");
    EXPECT_EQ(h.call(R"({"command":"GETSTATUS"})"), "GetStatus:GETSTATUS");
    EXPECT_EQ(h.call(R"({"command":"gEtStAtUs"})"), "GetStatus:gEtStAtUs");
    // Only ASCII letters fold: a Cyrillic "С" is not "C".
    EXPECT_EQ(h.call(R"({"command":"GetStatu\u0441"})"), kUnknown);
}

TEST(Dispatcher, TwoNamesShareOneHandler)
{
    EchoHarness h;
    EXPECT_EQ(h.call(R"({"command":"PrintFDCopy"})"), "fdcopy");
    EXPECT_EQ(h.call(R"({"command":"printdocfromfn"})"), "fdcopy");
}

TEST(Dispatcher, FirstStringCommandCounts)
{
    EchoHarness h;
    // The number is skipped and the second member, the first one holding a string, decides.
    EXPECT_EQ(h.call(R"({"command":1,"command":"GetStatus"})"), "GetStatus:GetStatus");
    EXPECT_EQ(h.call(R"({"command":"GetStatus","command":"Nothing"})"), "GetStatus:GetStatus");
    // Once a string is found the search ends: "Nothing" matches no name, and the valid GetStatus
    // after it is not tried.
    EXPECT_EQ(h.call(R"({"command":"Nothing","command":"GetStatus"})"), kUnknown);
}

TEST(Dispatcher, TrailingNulBytesAreIgnored)
{
    EchoHarness h;
    // The bytes are appended as a counted string because a literal would stop at the first NUL.
    // Compare OnlyNul above, where nothing is left once the NUL is ignored and the answer is 614.
    EXPECT_EQ(h.call(std::string(R"({"command":"GetStatus"})") + std::string(3, '\0')),
              "GetStatus:GetStatus");
}

TEST(Dispatcher, EscapesInsideStringsAreDecodedByTheReader)
{
    EchoHarness h;
    // \u0053 is "S": the name is matched after decoding.
    EXPECT_EQ(h.call(R"({"command":"Get\u0053tatus"})"), "GetStatus:GetStatus");
    // An escaped quotation mark is an ordinary character of a valid request.
    EXPECT_EQ(h.call(R"({"command":"GetStatus","text":"say \u0022hi\u0022"})"),
              "GetStatus:GetStatus");
}

TEST(Dispatcher, HandlerExceptionsAnswer614)
{
    EchoHarness h;
    // Binding a name again replaces the handler from EchoHarness. The text written before the
    // throw must not survive, which the exact comparison with kUnknown checks. The return type is
    // spelled out because a body without a return statement would be deduced as void.
    h.table.bind("GetStatus", [](tilvard::CommandServer&, const json::Value&, std::string& out) -> bool {
        out = "partial";
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(h.call(R"({"command":"GetStatus"})"), kUnknown);
    // An int is not caught by a handler for std::exception, so this case needs the dispatcher to
    // catch everything.
    h.table.bind("GetStatus", [](tilvard::CommandServer&, const json::Value&, std::string&) -> bool {
        throw 42;  // not a standard exception
    });
    EXPECT_EQ(h.call(R"({"command":"GetStatus"})"), kUnknown);
}

TEST(Dispatcher, HoldsTheCommandLockAroundTheHandler)
{
    EchoHarness h;
    bool lockedInside = false;
    // The probe needs its own thread: try_lock() from the thread that already owns the mutex is
    // undefined for std::mutex and would succeed on a recursive one, so neither would prove
    // anything.
    h.table.bind("GetStatus", [&](tilvard::CommandServer& server, const json::Value&, std::string& out) {
        // Another thread cannot take the lock while the command runs.
        std::thread probe([&] { lockedInside = !server.mutex().try_lock(); });
        // Joining here keeps the command running, and so the lock held, for as long as the probe
        // tries; it also makes the probe's write to lockedInside visible to the test.
        probe.join();
        out = "{}";
        return true;
    });
    h.call(R"({"command":"GetStatus"})");
    EXPECT_TRUE(lockedInside);
}

TEST(Dispatcher, WrongJsonIsLoggedButNotItsPasswords)
{
    EchoHarness h;
    setupLogging(true, logDirPath());
    // The name is taken while logging is on, since the file is read after logging has been
    // switched off.
    const std::string logFile = Logger::Get(1, false).FileName();
    // The request breaks off inside the password string, so the value has to be masked in text
    // that never parsed as JSON.
    h.call(R"({"command":"OpenSession","userPassword":"cut-secret-5)");
    h.call(std::string(900, 'z'));
    setupLogging(false, std::string());
    std::ifstream in(logFile, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("cut-secret-5"), std::string::npos);
    EXPECT_NE(log.find("parse_message() Wrong JSON: "), std::string::npos);
    // Only the first 800 bytes of a wrong request are logged.
    EXPECT_NE(log.find(std::string(800, 'z')), std::string::npos);
    // Together with the search above this fixes the cut exactly: of the 900 bytes sent, a run of
    // 800 is found and a run of 801 is not.
    EXPECT_EQ(log.find(std::string(801, 'z')), std::string::npos);
}

TEST(CommandTable, KnowsTheSixtyEightNamesInDispatchOrder)
{
    const auto& names = tilvard::CommandTable::commandNames();
    // An ASSERT, because front() and back() on an empty list would be undefined.
    ASSERT_EQ(names.size(), 68u);
    EXPECT_EQ(names.front(), "OpenSession");
    EXPECT_EQ(names.back(), "GetEcrVer");
    tilvard::CommandTable table;
    // A name outside the fixed list is rejected with false instead of being added.
    EXPECT_FALSE(table.bind("NoSuchName", nullptr));
    EXPECT_EQ(table.find("GetDriverInfo"), nullptr);  // not bound yet
    tilvard::registerAllCommands(table);
    for (const char* bound : {"OpenSession", "CloseSession", "Shutdown", "ClosePorts", "GetDriverInfo"})
        EXPECT_NE(table.find(bound), nullptr) << bound;
}

// The code and text go into fillResult(), and expected is the exact JSON that writeAnswer() must
// then produce.
struct FillCase {
    const char* name;
    int code;
    std::string text;
    std::string expected;
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillResult : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillResult, WritesResultAndDescription)
{
    json::Value answer = json::Value::object();
    tilvard::fillResult(answer, GetParam().code, GetParam().text);
    std::string out;
    tilvard::writeAnswer(answer, out);
    EXPECT_EQ(out, GetParam().expected);
}

// Code 0 drops the description even when a text is given. Any other code here keeps its text, or,
// when that is empty, gets one built from the signed number: -501 becomes "Ошибка -501".
INSTANTIATE_TEST_SUITE_P(
    Codes, FillResult,
    ::testing::Values(
        FillCase{"SuccessDropsText", 0, "Успешно завершено", R"({"result":0})"},
        FillCase{"SuccessEmptyText", 0, "", R"({"result":0})"},
        FillCase{"ErrorWithText", 618, "Неверный ключ сессии",
                 R"({"result":618,"description":"Неверный ключ сессии"})"},
        FillCase{"ErrorWithoutText", 3001, "", R"({"result":3001,"description":"Ошибка 3001"})"},
        FillCase{"NegativeWithoutText", -501, "", R"({"result":-501,"description":"Ошибка -501"})"}),
    [](const auto& info) { return info.param.name; });

TEST(FillResult, AppendsUnlessCleared)
{
    json::Value answer = json::Value::object();
    answer.push("base", "x");
    tilvard::fillResult(answer, 0, "");
    std::string out;
    tilvard::writeAnswer(answer, out);
    EXPECT_EQ(out, R"({"base":"x","result":0})");
    // The final true empties the object first, so "base" and the earlier result 0 are gone and
    // "result" appears once.
    tilvard::fillResult(answer, 5, "текст", true);
    // The same string is reused: writeAnswer() replaces its content, or the first answer would
    // still precede the second.
    tilvard::writeAnswer(answer, out);
    EXPECT_EQ(out, R"({"result":5,"description":"текст"})");
}

TEST(AnswerWriter, CompactWithRawUtf8AndRequiredEscapesOnly)
{
    json::Value answer = json::Value::object();
    answer.push("result", 0);
    answer.push("text", "Касса \"№1\"\n\\ ok");
    answer.push("list", json::Value(json::Array{json::Value(1), json::Value(true), json::Value(nullptr)}));
    // This is 2^64 - 1, the largest unsigned 64-bit value. It would come out wrong if the writer
    // passed it through a signed integer or a double.
    answer.push("sum", std::uint64_t(18446744073709551615ull));
    std::string out;
    EXPECT_TRUE(tilvard::writeAnswer(answer, out));
    // Cyrillic letters and the № sign stay as raw UTF-8, while the quotation marks, the newline
    // and the backslash are escaped.
    EXPECT_EQ(out, "{\"result\":0,\"text\":\"Касса \\\"№1\\\"\\n\\\\ ok\","
                   "\"list\":[1,true,null],\"sum\":18446744073709551615}");
}

TEST(AnswerWriter, FixedAnswers)
{
    // The starting text shows that both functions overwrite the output rather than append to it.
    std::string out = "old";
    EXPECT_TRUE(tilvard::cmdUnknown(out));
    EXPECT_EQ(out, kUnknown);
    EXPECT_TRUE(tilvard::closePortsAnswer(out));
    EXPECT_EQ(out, R"({"result":0,"sessionKey":null,"protocolVer":"3.14"})");
}

TEST(DriverInfo, AnswersTheVersionsWhateverTheRequest)
{
    Harness h;
    const std::string expected =
        R"({"result":0,"driverVer":"1.14.0.720","protocolVer":"3.14","driverBaseVer":"0.6.1","salesVer":"0.1.0"})";
    EXPECT_EQ(h.call(R"({"command":"GetDriverInfo"})"), expected);
    // A session key that no session was opened for and an unrelated member change nothing, and the
    // name is again matched without regard to case.
    EXPECT_EQ(h.call(R"({"command":"getdriverinfo","sessionKey":"nothing","x":[1,2]})"), expected);
}

TEST(ProcessDispatcher, AnswersUnknownWhileNoneIsInstalled)
{
    // The installed dispatcher is shared by the whole process, so the test clears it first instead
    // of relying on what ran before.
    tilvard::installDispatcher(nullptr);
    std::string out;
    EXPECT_TRUE(tilvard::parse_message(R"({"command":"GetDriverInfo"})", out));
    EXPECT_EQ(out, kUnknown);
    Harness h;
    tilvard::installDispatcher(h.dispatcher.get());
    EXPECT_TRUE(tilvard::parse_message(R"({"command":"GetDriverInfo"})", out));
    EXPECT_NE(out.find("\"driverVer\""), std::string::npos);
    // Compares addresses: with a dispatcher installed, the free function hands out the server's
    // own mutex, not a second one.
    EXPECT_EQ(&tilvard::commandMutex(), &h.server->mutex());
    // The installed pointer is a raw one into h, so it is cleared while h is still alive. The
    // checks above are EXPECTs, which let a failing test still get here.
    tilvard::installDispatcher(nullptr);
}

} // namespace
