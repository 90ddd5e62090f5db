// The register routes and the firmware upload against a server in the test
// process whose command server makes fake registers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/Reader.h"
#include "service/HttpServer.h"
#include "tests/http/HttpClient.h"
#include "tests/service/ServiceTestSupport.h"

namespace tvhttp {
namespace {

// The register that nearly all requests below name. Its port is also the one given to
// harness_.open, so the routes and the sessions opened beside them meet on the same fake register.
const std::string kHolder =
    "{\"model\":\"211K\",\"port\":\"/dev/fake0\",\"baudrate\":115200,\"sn\":\"\",\"debug\":false}";
// Answers are compared as whole texts, so spacing and key order count: this one has no space after
// its colons, while the failure text below has one on both sides.
const std::string kNoHolders =
    "{\"result\":0,\"description\":\"Успешное выполнение\",\"holders\":[]}";
// Every failure carries the service layer's own text for its code.
const std::string kUnsupported =
    "{\"result\" : -501, \"description\" : \"Неподдерживаемый тип протокола\"}";

// Each test gets a fresh fixture, so the fake's log and script start clean. harness_ is declared
// before server_ and so destroyed after it: the command server that server_ was given outlives it.
class HttpRegisterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dispatcher and the command server are in place before httpstart, so the first
        // request already finds both. Port 0 lets the system choose a free port, which boundPort
        // then tells.
        tilvard::installDispatcher(harness_.dispatcher.get());
        server_.setCommandServer(harness_.server.get());
        server_.httpstart(0);
        port_ = server_.boundPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        // The server stops first, so that no request is still running when the dispatcher is taken
        // away. The dispatcher is shared by the process; left installed, it would point into a
        // harness that is about to be destroyed.
        server_.stop();
        tilvard::installDispatcher(nullptr);
    }

    HttpReply post(const std::string& path, const std::string& body)
    {
        return rawRequest(port_, "POST", path, {{"Content-Type", "application/json"}}, body);
    }

    // Counts through the list route, as a client would see it. An answer without "holders" also
    // counts as 0, so a zero alone does not prove that the list was there.
    std::size_t holderCount()
    {
        json::Value list;
        EXPECT_TRUE(json::read(rawRequest(port_, "GET", "/hgets.json").body, list));
        const json::Value* holders = list.findFirst("holders");
        return holders ? holders->getArray().size() : 0;
    }

    svctest::Harness harness_;
    tilvard::HttpServer server_;
    std::uint16_t port_ = 0;
};

TEST_F(HttpRegisterTest, HolderListCheckAndRelease)
{
    EXPECT_EQ(rawRequest(port_, "GET", "/hgets.json").body, kNoHolders);

    json::Value list;
    ASSERT_TRUE(json::read(post("/hoper.json", kHolder).body, list));
    // holders and h refer into list, so list must stay unchanged while they are used.
    const json::Array& holders = list.findFirst("holders")->getArray();
    ASSERT_EQ(holders.size(), 1u);
    const json::Object& h = holders[0].getObject();
    // The members of an object keep their order and are compared by index, so this checks the
    // order of the names as well as their presence. The size is asserted first to keep h[i] in
    // range.
    const std::vector<std::string> names = {"model", "port", "baudrate", "sn", "buildDate",
                                            "baseVer", "verProto", "FileVerFormat", "debug",
                                            "log_path"};
    ASSERT_EQ(h.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(h[i].first, names[i]);
    EXPECT_EQ(holders[0].findFirst("port")->getString(), "/dev/fake0");
    EXPECT_EQ(holders[0].findFirst("baudrate")->getInt(), 115200);

    // A second check uses the same holder.
    post("/hoper.json", kHolder);
    // The log counts the registers that were made: two checks, one creation.
    EXPECT_EQ(harness_.log->created.size(), 1u);

    // A release answers with the list that remains after it, here an empty one.
    EXPECT_EQ(post("/hclose.json", kHolder).body, kNoHolders);

    // A live session keeps its holder.
    ASSERT_FALSE(harness_.open("/dev/fake0").empty());
    // The release above emptied the list, so this one holder was made by opening the session.
    EXPECT_EQ(holderCount(), 1u);
    post("/hclose.json", kHolder);
    EXPECT_EQ(holderCount(), 1u);
}

// One call of a route; answer is the complete body expected, not a part of it.
struct RegisterCase {
    std::string path;
    std::string body;
    std::string answer;
};

TEST_F(HttpRegisterTest, RoutesCallTheServiceLayerAndAnswerItsResult)
{
    // The parser's failures have two codes: 1 for text that is not JSON ("not json", "["), 2 for
    // JSON that is not an object ("[1]", "7"). The last row asks about a port without a holder and
    // gets zeros, not an error.
    const std::vector<RegisterCase> cases = {
        {"/hoper_cfg_get.json", kHolder,
         "{\"result\" : -501, \"description\" : \"Неподдерживаемый тип протокола\", \"cfg\":[]}"},
        // A whole configuration without its sections never reaches a register.
        {"/hoper_cfg_set.json", kHolder,
         "{\"result\" : -515, \"description\" : \"Неверный формат файла настроек ККТ: в конфигурации нет "
         "разделов verProto, FileVerFormat, usrs, opts, gprs, wifi, ofd, fmem, agents, hdrs, ends\"}"},
        {"/hoper_opts_set.json", kHolder, kUnsupported},
        {"/hoper_users_set.json", kHolder, kUnsupported},
        {"/hoper_egais_dmdk_set.json", kHolder, kUnsupported},
        {"/hoper_buyers_set.json", kHolder, kUnsupported},
        {"/hoper.json", "not json", "{\"result\": 1, \"description\" : \"Ошибка парсера\"}"},
        {"/hoper_opts_set.json", "[1]", "{\"result\": 2, \"description\" : \"Ошибка парсера\"}"},
        {"/hclose.json", "[", "{\"result\": 1, \"description\" : \"Ошибка парсера\"}"},
        {"/hprogress.json", "7",
         "{\"result\": 2, \"description\" : \"Ошибка парсера\", \"run\" : 0}"},
        {"/hprogress.json", "{\"port\":\"/dev/none\"}",
         "{\"result\" : 0, \"description\" : \"\",\"run\" : 0,\"progress\" : 0,\"oper\" : 0}"},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        const HttpReply r = post(c.path, c.body);
        // Failures travel in the body; the HTTP status stays 200 for all these rows.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.answer);
    }
    json::Value time;
    ASSERT_TRUE(json::read(post("/hoper_time_set.json", kHolder).body, time));
    // The time routes are held to the kinds of their values, not to a certain code or text.
    EXPECT_TRUE(time.findFirst("result")->isInteger());
    EXPECT_TRUE(time.findFirst("description")->isString());
    ASSERT_TRUE(json::read(post("/hoper_time_get.json", kHolder).body, time));
    EXPECT_TRUE(time.findFirst("result")->isInteger());
    // rfind with position 0 can match only at the start, so this asks whether the body begins with
    // the text. The earlier posts made a holder for this port, hence -501 here and not the zeros
    // of "/dev/none".
    EXPECT_EQ(post("/hprogress.json", kHolder).body.rfind("{\"result\" : -501, ", 0), 0u);
}

// The page polls while "run" is positive and its text empty: a transfer
// that ended, badly or with a status of the link's own, must carry its text.
TEST_F(HttpRegisterTest, ProgressOfAnEndedTransferCarriesItsText)
{
    // The check makes the holder first; without one, progress would answer zeros whatever the
    // script says.
    ASSERT_EQ(post("/hoper.json", kHolder).status, 200);
    harness_.frScript->progressReturn = 0;
    struct Row {
        int run;
        bool text;
    };
    // The sign of run does not decide about the text: 10 is a transfer still going on and has
    // none, 7 is positive too but has one, -512 has one, and 0 ended well without.
    for (const Row& row : {Row{10, false}, Row{7, true}, Row{-512, true}, Row{0, false}}) {
        SCOPED_TRACE(row.run);
        harness_.frScript->progressRun = row.run;
        json::Value a;
        ASSERT_TRUE(json::read(post("/hprogress.json", kHolder).body, a));
        EXPECT_EQ(a.findFirst("run")->getInt64(), row.run);
        // The progress and the operation must come through unchanged in all four rows, also when
        // run is a failure.
        EXPECT_EQ(a.findFirst("progress")->getInt64(), 40);
        EXPECT_EQ(a.findFirst("oper")->getInt64(), 4);
        EXPECT_EQ(!a.findFirst("description")->getString().empty(), row.text);
    }
}

// Both failures answer -1, but they differ in what happens to the holder: a silent register keeps
// it, a lost port drops it.
TEST_F(HttpRegisterTest, RegistersThatDoNotAnswerOrLoseTheirPort)
{
    harness_.frScript->checkDevice = 5;
    EXPECT_EQ(post("/hoper_opts_set.json", kHolder).body,
              "{\"result\" : -1, \"description\" : \"ККТ не отвечает\"}");
    EXPECT_EQ(holderCount(), 1u);

    // checkDevice is still 5 here, so the answer also shows that a bad port is reported ahead of a
    // register that does not answer.
    harness_.frScript->portValid = false;
    EXPECT_EQ(post("/hoper_opts_set.json", kHolder).body,
              "{\"result\" : -1, \"description\" : \"Ошибка порта\"}");
    EXPECT_EQ(holderCount(), 0u);
}

// The page limits receipt lines to the register's own width: asked inside a
// session (a client's when one is open on the register, else a short one of
// the service's default user), 32 with the reason when the register cannot say.
TEST_F(HttpRegisterTest, LineWidthComesFromTheRegister)
{
    // lineReturn and width script the register's answer about its width, openResult the opening of
    // the session that must come before it.
    struct Row {
        const char* what;
        int lineReturn;
        int width;
        int openResult;
        std::string answer;
    };
    const std::string fallback32 = ", \"lineLength\" : 32}";
    // A width counts only if it is plausible: 0 and 100000 come with a successful return, yet
    // answer -218, name the number and fall back to 32. In the last row the register could say 40,
    // but without a session it is not asked.
    const std::vector<Row> rows = {
        {"its own width", 0, 40, 0, "{\"result\" : 0, \"description\" : \"Успешное выполнение\", \"lineLength\" : 40}"},
        {"another register's width", 0, 48, 0,
         "{\"result\" : 0, \"description\" : \"Успешное выполнение\", \"lineLength\" : 48}"},
        {"cannot say", lumo::trexch::SvcUnsupported, 0, 0,
         "{\"result\" : -501, \"description\" : \"Неподдерживаемый тип протокола\"" + fallback32},
        {"no width", 0, 0, 0, "{\"result\" : -218, \"description\" : \"ККТ назвала ширину строки 0\"" + fallback32},
        {"an absurd width", 0, 100000, 0,
         "{\"result\" : -218, \"description\" : \"ККТ назвала ширину строки 100000\"" + fallback32},
        {"no session", 0, 40, 3, "{\"result\" : 3, \"description\" : \"Неверный пароль\"" + fallback32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The log runs on through the whole test, so it is emptied for each row; otherwise the
        // exact comparisons below would see the calls of earlier rows.
        harness_.log->lineLengthSessions.clear();
        harness_.log->closedIds.clear();
        harness_.log->openPasswords.clear();
        harness_.frScript->lineLengthReturn = row.lineReturn;
        harness_.frScript->lineLength = row.width;
        harness_.frScript->openRecordResult = row.openResult;
        harness_.frScript->openDescription = row.openResult ? "Неверный пароль" : "";
        EXPECT_EQ(post("/hoper_line_get.json", kHolder).body, row.answer);
        // One attempt to open with the default user's password, logged in the refused row too.
        EXPECT_EQ(harness_.log->openPasswords, std::vector<std::string>{"7"});
        if (row.openResult == 0) {
            // Asked inside the session opened for it, which is closed again.
            EXPECT_EQ(harness_.log->lineLengthSessions, std::vector<std::string>{"101112+131"});
            EXPECT_EQ(harness_.log->closedIds, std::vector<std::string>{"101112+131"});
        } else {
            // A refused opening leaves nothing to ask in and nothing to close.
            EXPECT_TRUE(harness_.log->lineLengthSessions.empty());
            EXPECT_TRUE(harness_.log->closedIds.empty());
        }
    }

    // A client's session on the register is used as it is: never replaced
    // by a second one, never closed.
    harness_.frScript->openRecordResult = 0;
    harness_.frScript->lineLengthReturn = 0;
    harness_.frScript->lineLength = 48;
    // An id unlike that of the short session, so that the log tells which of the two the route
    // used.
    harness_.frScript->deviceSessionId = "client-session";
    ASSERT_FALSE(harness_.open("/dev/fake0").empty());
    // Emptied after the client's session is open, so that whatever its opening logged is not taken
    // for the work of the route.
    harness_.log->lineLengthSessions.clear();
    harness_.log->closedIds.clear();
    harness_.log->openPasswords.clear();
    EXPECT_EQ(post("/hoper_line_get.json", kHolder).body,
              "{\"result\" : 0, \"description\" : \"Успешное выполнение\", \"lineLength\" : 48}");
    EXPECT_EQ(harness_.log->lineLengthSessions, std::vector<std::string>{"client-session"});
    EXPECT_TRUE(harness_.log->openPasswords.empty());
    EXPECT_TRUE(harness_.log->closedIds.empty());
}

// Writes the form by hand with the boundary b1, which must match the one in the request's
// Content-Type. An empty holder leaves that part out altogether instead of sending it empty. The
// file's bytes go in as they are, so they must not contain the boundary line.
std::string firmwareForm(const std::string& holder, const std::string& file)
{
    std::string body;
    if (!holder.empty())
        body += "--b1\r\nContent-Disposition: form-data; name=\"holder\"\r\n\r\n" + holder + "\r\n";
    body += "--b1\r\nContent-Disposition: form-data; name=\"dbfile\"; filename=\"fw.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--b1--\r\n";
    return body;
}

TEST_F(HttpRegisterTest, FirmwareUploadNeedsItsRegister)
{
    const std::map<std::string, std::string> form = {
        {"Content-Type", "multipart/form-data; boundary=b1"}};
    // A form without its holder part answers like a JSON route whose body does not parse.
    EXPECT_EQ(rawRequest(port_, "POST", "/updatesoft.html", form, firmwareForm("", "x")).body,
              "{\"result\": 1, \"description\" : \"Ошибка парсера\"}");
    const HttpReply refused =
        rawRequest(port_, "POST", "/updatesoft.html", form, firmwareForm(kHolder, "firmware"));
    EXPECT_EQ(refused.status, 200);
    // The code is fixed here, the text after it is left open.
    EXPECT_EQ(refused.body.rfind("{\"result\": -1, \"description\" : \"", 0), 0u);
    // Texts placed into an answer are escaped as JSON.
    harness_.frScript->firmwareReturn = lumo::trexch::SvcCashierMissing;
    // The answer's code is -1 and not the one the firmware call returned; the cause shows in the
    // text alone. On the wire each quote inside it has one backslash.
    EXPECT_EQ(rawRequest(port_, "POST", "/updatesoft.html", form, firmwareForm(kHolder, "x")).body,
              "{\"result\": -1, \"description\" : \"Параметр \\\"Кассир\\\" не заполнен\"}");
    // firmwareReturn is still set from the step above. Its text no longer appears, so the register
    // is checked before the firmware is handed to it.
    harness_.frScript->checkDevice = 5;
    EXPECT_EQ(rawRequest(port_, "POST", "/updatesoft.html", form, firmwareForm(kHolder, "x")).body,
              "{\"result\" : -1, \"description\" : \"ККТ не отвечает\"}");
}

}  // namespace
}  // namespace tvhttp
