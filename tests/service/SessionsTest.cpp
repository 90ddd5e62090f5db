// Sessions and the holder registry with fake holders on a manual clock:
// OpenSession's outcome table, expiry after 58 s, CloseSession, Shutdown and
// the session command frame.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <system_error>

#include "common/Settings.h"
#include "devices/fr/Records.h"
#include "service/Answer.h"
#include "service/HandlerFrame.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using svctest::Harness;
using svctest::parse;
using namespace std::chrono_literals;

// The null sessionKey is mandatory for OpenSession, and "211K" selects the FR family, which
// Harness wires in either mode.
constexpr const char* kOpenFr =
    R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":"/dev/fake0"})";

// The key goes in verbatim, so tests can pass upper-case, unknown or stale keys as they are.
std::string closeRequest(const std::string& key)
{
    return R"({"command":"CloseSession","sessionKey":")" + key + "\"}";
}

std::string statusRequest(const std::string& key)
{
    return R"({"command":"GetStatus","sessionKey":")" + key + "\"}";
}

// "GetStatus" through the handler frame; the fake holder has no Nibo mode,
// so the operation answers -501 without touching its record.
void bindFrameProbe(Harness& h, tilvard::FrameVariant variant = tilvard::FrameVariant::Device)
{
    // variant is captured by value because the handler stays in the table after this function
    // returns.
    h.table.bind("GetStatus", [variant](tilvard::CommandServer& server, const json::Value& request,
                                        std::string& out) {
        json::Value answer = json::Value::object();
        // On refusal the frame has already put the result into answer, so an empty target only
        // needs the answer written out.
        auto target = tilvard::openSessionFrame(server, request, answer, variant);
        if (!target)
            return tilvard::writeAnswer(answer, out);
        lumo::trexch::NiboStatusRecord rec;
        // The client sent the service's key; from here on the register's own session id is used,
        // and the two must not be mixed up.
        rec.sessionId = target->deviceSessionId;
        const int rc = target->holder->GetStatus(rec);
        tilvard::fillOutcome(answer, *target, rc, rec);
        // Echoing the device id lets the expected text prove that the key was resolved to the
        // right device session.
        answer.push("device", target->deviceSessionId);
        return tilvard::writeAnswer(answer, out);
    });
}

// Needs an answer with an integer "result". The parsed temporary lives until the end of the full
// expression, so the pointer into it is still valid when it is read.
int intOfResult(const std::string& answer)
{
    return static_cast<int>(parse(answer).findFirst("result", json::Kind::Int)->getInt64());
}

// Compared as whole text, so the order of the fields matters: "device" comes last because the
// probe pushes it after fillOutcome.
const std::string kUnsupported =
    R"({"result":-501,"description":"Неподдерживаемый тип протокола","device":"101112+131"})";

TEST(OpenSession, HandsOutARandomKeyAndKeepsTheDeviceIdInside)
{
    Harness h;
    const json::Value a = h.callJson(kOpenFr);
    // Three fields, because the default script leaves programDate and ffdTotalVersion empty and
    // such fields are omitted from the answer.
    ASSERT_EQ(a.getObject().size(), 3u) << json::Value(a).getObject().size();
    EXPECT_EQ(a.getObject()[0].first, "result");
    EXPECT_EQ(a.getObject()[0].second.getInt(), 0);
    EXPECT_EQ(a.getObject()[1].first, "sessionKey");
    const std::string key = a.getObject()[1].second.getString();
    // The key has 32 lower-case hexadecimal digits, while the device id "101112+131" has another
    // shape and must not reach the client.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
    EXPECT_NE(key, h.frScript->deviceSessionId);
    EXPECT_EQ(a.getObject()[2].first, "protocolVer");
    EXPECT_EQ(a.getObject()[2].second.getString(), "3.14");
    // The default user number and the service's default password went to the register.
    ASSERT_EQ(h.log->openUserNumbers.size(), 1u);
    // The request names neither user nor password: 1 is the default number, and "7" comes from the
    // options that Harness sets.
    EXPECT_EQ(h.log->openUserNumbers[0], 1);
    EXPECT_EQ(h.log->openPasswords[0], "7");
    // A second session gets another key.
    const std::string second = h.open("/dev/fake1");
    EXPECT_EQ(second.size(), 32u);
    EXPECT_NE(second, key);
}

TEST(OpenSession, ProgramDateAndFfdVersionOnlyWhenFilled)
{
    Harness h;
    h.frScript->programDate = "2024-01-02";
    h.frScript->ffdTotalVersion = "1.2";
    // Model "x" still reaches the FR family, because only "245K" selects the other one. User 3 and
    // password "30" replace the defaults.
    const std::string text =
        h.call(R"({"command":"OpenSession","sessionKey":null,"portName":"/dev/fake0","model":"x","userNumber":3,"userPassword":"30"})");
    const json::Value a = parse(text);
    // The optional fields follow result, sessionKey and protocolVer, hence the indexes 3 and 4.
    EXPECT_EQ(a.getObject()[3].first, "programDate");
    EXPECT_EQ(a.getObject()[3].second.getString(), "2024-01-02");
    EXPECT_EQ(a.getObject()[4].first, "ffdTotalVer");
    EXPECT_EQ(a.getObject()[4].second.getString(), "1.2");
    EXPECT_EQ(h.log->openUserNumbers.back(), 3);
    EXPECT_EQ(h.log->openPasswords.back(), "30");
}

TEST(OpenSession, SecondOpenIsRefusedUntilTheFirstExpires)
{
    Harness h;
    ASSERT_FALSE(h.open().empty());
    // A refused open carries an explicit null key, so a client cannot take the other user's
    // session from the answer.
    const std::string busy =
        R"({"result":616,"description":"Сессия открыта другим пользователем","sessionKey":null,"protocolVer":"3.14"})";
    EXPECT_EQ(h.call(kOpenFr), busy);
    h.clock->advance(58s);  // the deadline itself still counts as live
    EXPECT_EQ(h.call(kOpenFr), busy);
    // One nanosecond past 58 s the port is free. This also shows that the two refused attempts did
    // not extend the session, or this open would be answered with 616 as well.
    h.clock->advance(1ns);
    EXPECT_EQ(h.callJson(kOpenFr).findFirst("result")->getInt(), 0);
    // The holder was reused, not made again.
    EXPECT_EQ(h.log->created.size(), 1u);
}

TEST(OpenSession, NeedsANullSessionKey)
{
    Harness h;
    const std::string refused =
        R"({"result":618,"description":"Неверный ключ сессии","sessionKey":null,"protocolVer":"3.14"})";
    // A missing key is refused just like a string key; absence does not count as null.
    EXPECT_EQ(h.call(R"({"command":"OpenSession","portName":"/dev/fake0"})"), refused);
    EXPECT_EQ(h.call(R"({"command":"OpenSession","sessionKey":"abc","portName":"/dev/fake0"})"), refused);
    // One null pair among others suffices.
    EXPECT_EQ(h.callJson(R"({"command":"OpenSession","sessionKey":"abc","sessionKey":null,"model":"211K","portName":"/dev/fake0"})")
                  .findFirst("result")->getInt(),
              0);
    // One holder for three requests: the two refused ones were turned away before a holder was
    // made.
    EXPECT_EQ(h.log->created.size(), 1u);
}

// One row of the outcome table: how to set up the fake register, the exact answer to kOpenFr, and
// whether the registry keeps the holder afterwards.
struct OutcomeCase {
    // Also used as the test's name suffix, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Applied before the request is sent, since throwOnCreate takes effect while the holder is
    // being constructed.
    std::function<void(svctest::FakeScript&)> script;
    std::string expected;
    // False where the failure comes from making the holder, refreshing it or its port; true once
    // the register has been reached that far and only the identity check or the session open
    // fails.
    bool holderKept;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// OutcomeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OpenOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OpenOutcome, AnswersAndLeavesTheMaps)
{
    Harness h;
    GetParam().script(*h.frScript);
    EXPECT_EQ(h.call(kOpenFr), GetParam().expected);
    EXPECT_EQ(h.server->holders().contains("/dev/fake0"), GetParam().holderKept);
    // Holds for every row: a failed open must not leave a session behind, or the next attempt
    // would be refused with 616.
    EXPECT_TRUE(h.server->sessions().empty());
}

// Failures met before the service layer answer with a null sessionKey and protocolVer, while those
// reported by the layer carry only result and description. The rows compare whole texts, so the
// two shapes must not be merged.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenOutcome,
    ::testing::Values(
        OutcomeCase{"RegisterSilent", [](auto& s) { s.refreshOk = false; },
                    R"({"result":3003,"description":"ККТ не отвечает","sessionKey":null,"protocolVer":"3.14"})",
                    false},
        OutcomeCase{"PortProblem",
                    [](auto& s) {
                        s.throwOnCreate = [] {
                            // A system error while opening is reported as a port problem, 3001.
                            throw std::system_error(std::make_error_code(std::errc::no_such_device), "open");
                        };
                    },
                    R"({"result":3001,"description":"Ошибка доступа к порту","sessionKey":null,"protocolVer":"3.14"})",
                    false},
        OutcomeCase{"WrongSerial",
                    [](auto& s) {
                        // This wording is what leads to 3002. The next row throws the same type
                        // with the text "Wrong SN" and gets 3001, so the message decides and not
                        // the exception type.
                        s.throwOnCreate = [] { throw std::runtime_error("wrong sn or error getting it"); };
                    },
                    R"({"result":3002,"description":"Неверный серийный номер ККТ","sessionKey":null,"protocolVer":"3.14"})",
                    false},
        OutcomeCase{"OtherException",
                    [](auto& s) { s.throwOnCreate = [] { throw std::runtime_error("Wrong SN"); }; },
                    R"({"result":3001,"description":"Ошибка доступа к порту","sessionKey":null,"protocolVer":"3.14"})",
                    false},
        OutcomeCase{"PortInvalid", [](auto& s) { s.portValid = false; },
                    R"({"result":3001,"description":"Ошибка доступа к порту","sessionKey":null,"protocolVer":"3.14"})",
                    false},
        // A silent register keeps its holder, and with it the receipt it holds.
        OutcomeCase{"NoIdentity", [](auto& s) { s.checkDevice = -1; },
                    R"({"result":2002,"description":"Нет ответа от ККТ","sessionKey":null,"protocolVer":"3.14"})",
                    true},
        OutcomeCase{"LayerRefuses",
                    [](auto& s) {
                        // Here return value and record agree on 7, and the layer's own description
                        // is passed through unchanged. In the last row only the return value
                        // fails, and the text for -501 is supplied although the script gives none.
                        s.openReturn = 7;
                        s.openRecordResult = 7;
                        s.openDescription = "Неверный пароль";
                    },
                    R"({"result":7,"description":"Неверный пароль"})", true},
        // A non-zero return with the record left at 0 is still a failure.
        OutcomeCase{"LayerReturnsOnly", [](auto& s) { s.openReturn = -501; },
                    R"({"result":-501,"description":"Неподдерживаемый тип протокола"})", true}),
    [](const auto& info) { return info.param.name; });

TEST(OpenSession, OnlyTheExactVcomModelSelectsTheVcomFamily)
{
    Harness h;  // no Vcom family wired: its registers answer 3001
    const std::string noFamily =
        R"({"result":3001,"description":"Ошибка доступа к порту","sessionKey":null,"protocolVer":"3.14"})";
    EXPECT_EQ(h.call(R"({"command":"OpenSession","sessionKey":null,"portName":"/dev/fake0","model":"245K"})"),
              noFamily);
    // Leaving the model out must behave like naming "245K", so it meets the same absent family.
    EXPECT_EQ(h.call(R"({"command":"OpenSession","sessionKey":null,"portName":"/dev/fake0"})"), noFamily)
        << "an absent model means 245K";
    // The match is exact: a lower-case k differs, and so does the second entry, whose last letter
    // is Cyrillic. Each of these must fall through to the FR family.
    for (const char* model : {"245k", "245К", "211K", "anything"}) {
        // A fresh harness per model, since a session left on /dev/fake0 by the previous round
        // would turn the answer into 616.
        Harness fr;
        const std::string req = std::string(R"({"command":"OpenSession","sessionKey":null,"portName":"/dev/fake0","model":")") +
                                model + "\"}";
        EXPECT_EQ(fr.callJson(req).findFirst("result")->getInt(), 0) << model;
    }
}

TEST(OpenSession, PortNamesAreTransformedIntoHolderKeys)
{
    Harness h;
    // COM numbers start at 1 and ttyS numbers at 0, so "com3" becomes /dev/ttyS2, whatever the
    // letter case.
    ASSERT_FALSE(h.open("com3").empty());
    EXPECT_TRUE(h.server->holders().contains("/dev/ttyS2"));
    // "COM3" in another spelling names the same holder, which has a session.
    EXPECT_EQ(h.callJson(R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":"\\\\.\\COM3"})")
                  .findFirst("result")->getInt(),
              616);
    // Without "portName" and "netUrl" the port is COM3.
    EXPECT_EQ(h.callJson(R"({"command":"OpenSession","sessionKey":null,"model":"211K"})")
                  .findFirst("result")->getInt(),
              616);
    // Three spellings of one port must share a single holder; two holders would compete for the
    // same device.
    EXPECT_EQ(h.log->created.size(), 1u);
    // 115200 is the baud rate used when the request gives none, and the trailing space comes from
    // the empty serial number.
    EXPECT_EQ(h.log->created[0], "serial /dev/ttyS2 115200 ");
}

TEST(OpenSession, NetworkRegistersAreKeyedByAddressAndPort)
{
    Harness h(true);
    // No model is sent, which means "245K", so this test needs the harness with the Vcom family.
    auto openNet = [&](const std::string& extra) {
        return h.callJson(R"({"command":"OpenSession","sessionKey":null,"portName":"tcp","netUrl":"10.0.0.5")" +
                          extra + "}");
    };
    EXPECT_EQ(openNet("").findFirst("result")->getInt(), 0);
    // Without "netPort" the port is 1, and it is part of the holder's key, so the same address
    // with port 5555 is a separate register with its own session.
    EXPECT_TRUE(h.server->holders().contains("10.0.0.5:1"));
    EXPECT_EQ(openNet(R"(,"netPort":5555)").findFirst("result")->getInt(), 0);
    EXPECT_TRUE(h.server->holders().contains("10.0.0.5:5555"));
    EXPECT_EQ(openNet(R"(,"netPort":5555)").findFirst("result")->getInt(), 616);
    // 70000 does not fit into 16 bits and would wrap to 4464. It has to be refused instead, and
    // the count of two holders below shows that none was made for it.
    EXPECT_EQ(openNet(R"(,"netPort":70000)").findFirst("result")->getInt(), 3001);
    ASSERT_EQ(h.log->created.size(), 2u);
    EXPECT_EQ(h.log->created[0], "net 10.0.0.5 1");
    EXPECT_EQ(h.log->created[1], "net 10.0.0.5 5555");
}

// A network register whose link is down keeps its holder while the holder
// holds a receipt (its port reconnects by itself); one holding none, or a
// serial one, is made again.
TEST(OpenSession, ANetworkHolderHoldingAReceiptOutlivesALinkLoss)
{
    Harness h(true);
    const std::string open = R"({"command":"OpenSession","sessionKey":null,"portName":"tcp","netUrl":"10.0.0.5"})";
    const std::string key = h.callJson(open).findFirst("sessionKey")->getString();
    // The session is closed first so that the following opens are judged by the state of the
    // holder and not refused with 616.
    ASSERT_EQ(h.callJson(closeRequest(key)).findFirst("result")->getInt(), 0);
    h.vcomScript->holdsReceipt = true;
    h.vcomScript->portValid = false;
    // The open fails with 3001 while the link is down, yet the holder must survive, because making
    // a new one would lose the receipt it holds.
    EXPECT_EQ(h.callJson(open).findFirst("result")->getInt(), 3001);
    EXPECT_TRUE(h.server->holders().contains("10.0.0.5:1"));
    h.vcomScript->portValid = true;
    // Once the port is valid again the same holder serves the open; created stays at 1.
    EXPECT_EQ(h.callJson(open).findFirst("result")->getInt(), 0);
    EXPECT_EQ(h.log->created.size(), 1u) << "the holder was made again";

    h.vcomScript->holdsReceipt = false;
    // Removes the session that the last open left, so the next result depends only on the lost
    // link and the missing receipt.
    h.server->sessions().clear();
    h.vcomScript->portValid = false;
    EXPECT_EQ(h.callJson(open).findFirst("result")->getInt(), 3001);
    EXPECT_FALSE(h.server->holders().contains("10.0.0.5:1"));
}

TEST(OpenSession, OnlyNetUrlRunsTheSerialPathWithAnEmptyPort)
{
    Harness h(true);
    h.call(R"({"command":"OpenSession","sessionKey":null,"model":"211K","netUrl":"10.0.0.5"})");
    ASSERT_EQ(h.log->created.size(), 1u);
    // Only the port name "tcp" selects the network path. The two spaces after "serial" enclose the
    // empty port name.
    EXPECT_EQ(h.log->created[0], "serial  115200 ");
}

TEST(OpenSession, AClientLogFolderOutsideTheServiceFolderIsNotHandedOn)
{
    Harness h;
    // Each request uses its own port, because a reused holder would not be made again and its log
    // folder would not be recorded.
    h.call(R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":"/dev/fake0","debug":true,"logPath":"/tmp/elsewhere"})");
    h.call(R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":"/dev/fake1","debug":true,"logPath":"sub"})");
    h.call(R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":"/dev/fake2","debug":false})");
    ASSERT_EQ(h.log->logPaths.size(), 3u);
    // An outside folder is replaced by the service's own, a relative one is placed beneath it, and
    // without a client path the service folder is used even with debug off.
    EXPECT_EQ(h.log->logPaths[0], logDirPath());
    EXPECT_EQ(h.log->logPaths[1], logDirPath() + "/sub");
    EXPECT_EQ(h.log->logPaths[2], logDirPath());
}

TEST(Sessions, ExpireFiftyEightSecondsAfterTheLastCommand)
{
    Harness h;
    bindFrameProbe(h);
    const std::string key = h.open();
    // Counted from the open: the command at 50 s moves the deadline to 108 s, the one at exactly
    // 108 s is still served and moves it to 166 s, and the last comes 1 ns after that.
    h.clock->advance(50s);
    EXPECT_EQ(h.call(statusRequest(key)), kUnsupported);  // extends to now + 58 s
    h.clock->advance(58s);
    EXPECT_EQ(h.call(statusRequest(key)), kUnsupported);
    h.clock->advance(58s + 1ns);
    EXPECT_EQ(h.call(statusRequest(key)), R"({"result":618,"description":"Неверный ключ сессии"})");
    // The refused command also swept the expired session, so the map is empty without an explicit
    // close.
    EXPECT_TRUE(h.server->sessions().empty());
    // The holder stays for the next OpenSession, which now succeeds.
    EXPECT_TRUE(h.server->holders().contains("/dev/fake0"));
    EXPECT_FALSE(h.open().empty());
}

// A command that runs `length` on the manual clock (a receipt whose
// settlement waits for a slow register) inside the session frame.
void bindLongCommand(Harness& h, std::chrono::nanoseconds length)
{
    // h is captured by reference, which works because the table holding this handler is a member
    // of the same harness.
    h.table.bind("CloseCheck", [&h, length](tilvard::CommandServer& server, const json::Value& request,
                                       std::string& out) {
        json::Value answer = json::Value::object();
        auto target = tilvard::openSessionFrame(server, request, answer, tilvard::FrameVariant::Device);
        if (target) {
            // The clock moves while the frame is open, which makes the command itself seem slow
            // instead of adding idle time between commands.
            h.clock->advance(length);
            tilvard::fillResult(answer, 0, "ok");
        }
        return tilvard::writeAnswer(answer, out);
    });
}

// Names the command that bindLongCommand binds, so it takes effect only after that call.
std::string settleRequest(const std::string& key)
{
    return R"({"command":"CloseCheck","sessionKey":")" + key + "\"}";
}

TEST(Sessions, IdleTimeStartsWhenTheCommandEnds)
{
    Harness h;
    bindFrameProbe(h);
    bindLongCommand(h, 100s);  // longer than the session's idle time
    const std::string key = h.open();
    // Runs from 0 s to 100 s. Counted from its arrival the session would end at 58 s; counted from
    // its end it lasts until 158 s.
    EXPECT_EQ(intOfResult(h.call(settleRequest(key))), 0);
    // At 157 s the session is still live, and this command moves the deadline to 215 s; the next
    // one comes 1 ns after that.
    h.clock->advance(57s);
    EXPECT_EQ(h.call(statusRequest(key)), kUnsupported) << "the long command expired its own session";
    h.clock->advance(58s + 1ns);
    EXPECT_EQ(h.call(statusRequest(key)), R"({"result":618,"description":"Неверный ключ сессии"})");
}

TEST(Sessions, ACommandThatArrivedInTimeKeepsItsSessionWhateverItsWait)
{
    Harness h(true);
    bindFrameProbe(h);
    const std::string first = h.open("/dev/fake0");
    const std::string second = h.open("/dev/fake1");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Both sessions' commands arrive at 50 s; the first's command then runs
    // for 80 s, so the second's is served at 130 s, past its deadline (58 s).
    h.clock->advance(50s);
    // Taken before the clock moves on, so both commands carry 50 s as their arrival although they
    // are served at 130 s.
    const tilvard::Clock::time_point arrived = h.clock->now();
    h.clock->advance(80s);
    tilvard::CommandTiming timing;
    timing.arrival = arrived;
    // The horizon keeps the sweep from going past messages that still wait: with it at 50 s, a
    // session whose deadline is 58 s must stay.
    timing.horizon = arrived;  // the second's message still waits
    std::string answer;
    h.dispatcher->parse_message(statusRequest(first), answer, timing);
    EXPECT_EQ(answer, kUnsupported) << "a session was swept under a waiting command";
    // Judged by its arrival at 50 s, this command is in time, although the clock shows 130 s.
    h.dispatcher->parse_message(statusRequest(second), answer, timing);
    EXPECT_EQ(answer, kUnsupported);
    // A command that arrived after the deadline finds its session gone.
    const std::string third = h.open("/dev/fake2");
    h.clock->advance(59s);
    // Opened at 130 s, the third session lasts until 188 s. At 189 s both arrival and horizon are
    // current, so nothing shields it from expiry.
    timing.arrival = timing.horizon = h.clock->now();
    h.dispatcher->parse_message(statusRequest(third), answer, timing);
    EXPECT_EQ(answer, R"({"result":618,"description":"Неверный ключ сессии"})");
}

TEST(Sessions, FrameFindsKeysIgnoringCaseAndRefusesOthers)
{
    Harness h;
    bindFrameProbe(h);
    const std::string key = h.open();
    std::string upper = key;
    // The cast to unsigned char is required, because toupper is undefined for negative char
    // values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(h.call(statusRequest(upper)), kUnsupported);
    const std::string wrong = R"({"result":618,"description":"Неверный ключ сессии"})";
    // A missing key, a number and null are refused alike; only a string can name a session.
    EXPECT_EQ(h.call(R"({"command":"GetStatus"})"), wrong);
    EXPECT_EQ(h.call(R"({"command":"GetStatus","sessionKey":5})"), wrong);
    EXPECT_EQ(h.call(R"({"command":"GetStatus","sessionKey":null})"), wrong);
    EXPECT_EQ(h.call(statusRequest(h.frScript->deviceSessionId)), wrong)
        << "the register's own session id is no key";
    // The last string "sessionKey" counts.
    EXPECT_EQ(h.call(R"({"command":"GetStatus","sessionKey":"nope","sessionKey":")" + key + R"(","sessionKey":1})"),
              kUnsupported);
    // The same two strings in reverse order: now "nope" is last and decides, even though a valid
    // key stands before it.
    EXPECT_EQ(h.call(R"({"command":"GetStatus","sessionKey":")" + key + R"(","sessionKey":"nope"})"), wrong);
}

TEST(Sessions, UnusablePortAnswers3001AndStillExtendsTheSession)
{
    Harness h;
    bindFrameProbe(h);
    const std::string key = h.open();
    h.frScript->portValid = false;
    // The first refusal at 40 s moves the deadline from 58 s to 98 s. That is why the second, at
    // 80 s, gets 3001 again and not 618.
    h.clock->advance(40s);
    EXPECT_EQ(h.call(statusRequest(key)), R"({"result":3001,"description":"Ошибка доступа к порту"})");
    h.clock->advance(40s);
    EXPECT_EQ(h.call(statusRequest(key)), R"({"result":3001,"description":"Ошибка доступа к порту"})");
    // The service variant skips the port check.
    bindFrameProbe(h, tilvard::FrameVariant::Service);
    // The port is still invalid here, so reaching the operation shows that this variant did not
    // look at it.
    EXPECT_EQ(h.call(statusRequest(key)), kUnsupported);
    // A new OpenSession for the port replaces nothing while the session lives...
    EXPECT_EQ(h.callJson(kOpenFr).findFirst("result")->getInt(), 3001);
    // ... and has dropped the dead holder together with its session.
    EXPECT_FALSE(h.server->holders().contains("/dev/fake0"));
    EXPECT_TRUE(h.server->sessions().empty());
}

TEST(CloseSession, ClosesByKeyInAnyCaseWithTheDeviceId)
{
    Harness h;
    const std::string key = h.open();
    std::string upper = key;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Keys are matched without regard to case, and success is answered with the bare result,
    // without a description.
    EXPECT_EQ(h.call(closeRequest(upper)), R"({"result":0})");
    ASSERT_EQ(h.log->closedIds.size(), 1u);
    // The layer must be given the register's own id, not the key the client sent.
    EXPECT_EQ(h.log->closedIds[0], h.frScript->deviceSessionId);
    EXPECT_TRUE(h.server->sessions().empty());
    // Closing ends the session only; the holder stays for the next open on that port.
    EXPECT_TRUE(h.server->holders().contains("/dev/fake0"));
    EXPECT_EQ(h.call(closeRequest(key)), R"({"result":618,"description":"Неверный ключ сессии"})");
}

TEST(CloseSession, UnknownKeysChangeNothing)
{
    Harness h;
    h.open();
    const std::string wrong = R"({"result":618,"description":"Неверный ключ сессии"})";
    // Unknown, missing and empty keys give the same answer, and the open session and the register
    // are left alone.
    EXPECT_EQ(h.call(closeRequest("0123")), wrong);
    EXPECT_EQ(h.call(R"({"command":"CloseSession"})"), wrong);
    EXPECT_EQ(h.call(R"({"command":"CloseSession","sessionKey":""})"), wrong);
    EXPECT_EQ(h.server->sessions().size(), 1u);
    EXPECT_TRUE(h.log->closedIds.empty());
}

TEST(CloseSession, ExpiredButUnsweptSessionsCanBeClosed)
{
    Harness h;
    const std::string key = h.open();
    // Far past the 58 s limit, but no command has swept the session yet. Closing does not refuse
    // it for its age, so the register's session is still ended properly.
    h.clock->advance(10min);
    EXPECT_EQ(h.call(closeRequest(key)), R"({"result":0})");
}

TEST(CloseSession, ServiceLayerErrorsAreAnsweredAndTheSessionGoes)
{
    Harness h;
    const std::string key = h.open();
    // The error and its description reach the client, but the session is removed all the same;
    // keeping it would block the port until it expired.
    h.frScript->closeReturn = -507;
    EXPECT_EQ(h.call(closeRequest(key)),
              R"({"result":-507,"description":"Команда не реализована в данной ККТ"})");
    EXPECT_TRUE(h.server->sessions().empty());
}

TEST(Shutdown, RefusedWhileASessionLivesThenReleasesEverything)
{
    Harness h;
    const std::string key = h.open();
    // This refusal has no sessionKey or protocolVer, unlike the 616 that OpenSession gives.
    const std::string busy = R"({"result":616,"description":"Сессия открыта другим пользователем"})";
    EXPECT_EQ(h.call(R"({"command":"Shutdown"})"), busy);
    // ClosePorts obeys the same rule as Shutdown, and neither refused call may release a holder.
    EXPECT_EQ(h.call(R"({"command":"ClosePorts"})"), busy);
    EXPECT_EQ(h.server->holders().size(), 1u);
    EXPECT_EQ(h.call(closeRequest(key)), R"({"result":0})");
    // Closing the session left the holder in place; this call is what empties the registry.
    EXPECT_EQ(h.call(R"({"command":"Shutdown"})"), R"({"result":0,"sessionKey":null,"protocolVer":"3.14"})");
    EXPECT_EQ(h.server->holders().size(), 0u);
    // The next OpenSession builds a new holder.
    EXPECT_FALSE(h.open().empty());
    // Two creations show that the first holder was really dropped and not taken up again.
    EXPECT_EQ(h.log->created.size(), 2u);
}

TEST(Shutdown, ExpiredSessionsDoNotBlockIt)
{
    Harness h;
    h.open();
    // One second past the limit and not yet swept, so Shutdown has to check expiry itself before
    // it decides.
    h.clock->advance(59s);
    // The lower-case spelling also checks that command names are matched without regard to case.
    EXPECT_EQ(h.call(R"({"command":"closeports"})"), R"({"result":0,"sessionKey":null,"protocolVer":"3.14"})");
}

} // namespace

namespace {

TEST(WebHelpers, IdleHoldersAreReleasedAndLiveOnesKept)
{
    Harness h;
    const std::string key = h.open("com4");
    // The lookup applies the same name conversion as OpenSession: "COM4" leads to the holder
    // stored under /dev/ttyS3, although it was opened as "com4".
    EXPECT_EQ(tilvard::findPortHolder(*h.server, "COM4"), h.server->holders().find("/dev/ttyS3"));
    EXPECT_NE(tilvard::findPortHolder(*h.server, "com4"), nullptr);
    EXPECT_EQ(tilvard::findPortHolder(*h.server, "COM5"), nullptr);
    // False means the holder is in use: a live session protects it, and the next line checks that
    // it was not released.
    EXPECT_FALSE(tilvard::closeIdleHolder(*h.server, "COM4"));
    EXPECT_NE(tilvard::findPortHolder(*h.server, "COM4"), nullptr);
    // An expired session that was not swept yet does not hold the port.
    h.clock->advance(59s);
    // Releasing the port also removes the expired session, so no session is left pointing to a
    // holder that has gone.
    EXPECT_TRUE(tilvard::closeIdleHolder(*h.server, "com4"));
    EXPECT_EQ(tilvard::findPortHolder(*h.server, "COM4"), nullptr);
    EXPECT_TRUE(h.server->sessions().empty());
    EXPECT_TRUE(tilvard::closeIdleHolder(*h.server, "COM9")) << "a port without a holder is free";
}

} // namespace
