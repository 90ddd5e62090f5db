// The HTTP mechanics against a server in the test process: static files,
// unknown paths, methods, CORS, media types, body limits and the busy gate.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json/Value.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "tests/http/HttpClient.h"
#include "tests/http/HttpServerFixture.h"

namespace tvhttp {
namespace {

const std::string kNotFound = "<html><body>404 error.</body></html>";
const std::string kBusy =
    "<html><body>This server is busy (running: a command), please try again later.</body></html>";
// The escapes are the UTF-8 bytes of the curly apostrophe. The last one ends before "t" because
// that is not a hex digit; a following letter from a to f would be swallowed by it.
const std::string kBadRequest = "<html><body>This doesn\xE2\x80\x99t seem to be right.</body></html>";
const std::string kDriverInfo = "{\"command\":\"GetDriverInfo\"}";

std::string sourceFile(const std::string& relative)
{
    return readFile(std::string(TV_SOURCE_DIR) + "/" + relative);
}

// One path and the reply it must get. A body to compare with comes from a file, so the test
// follows edits to the page, or from `expectedBody` for replies that have no file behind them.
struct StaticCase {
    std::string path;
    int status;
    std::string contentType;
    std::string expectedFile;  // absolute or source-relative; empty: compare with `expectedBody`
    std::string expectedBody;
};

std::string expected(const StaticCase& c)
{
    // Returning here for an empty name also keeps the index into its first character below valid.
    if (c.expectedFile.empty())
        return c.expectedBody;
    return c.expectedFile[0] == '/' ? readFile(c.expectedFile) : sourceFile(c.expectedFile);
}

// The table pins the odd cases too: the .ico and .gif files go out as text/html, paths are
// case-sensitive (/INDEX.html is a 404), and an unknown .json path is not a 404 but a 200 with a
// result of 0. The jQuery files are compared with the copies installed under /usr/share, so those
// must be present and match the embedded ones.
TEST_F(HttpServerTest, StaticFilesAnswerTheirEmbeddedBytesAndMimeTypes)
{
    const std::string ui = "/usr/share/javascript/jquery-ui/";
    const std::vector<StaticCase> cases = {
        {"/", 200, "text/html", "service/web/index.html", ""},
        {"/index.html", 200, "text/html", "service/web/index.html", ""},
        {"/favicon.ico", 200, "text/html", "service/web/favicon.ico", ""},
        {"/jquery-3.2.1.min.js", 200, "application/javascript",
         "/usr/share/javascript/jquery/jquery.min.js", ""},
        {"/jquery-ui.min.js", 200, "application/javascript", ui + "jquery-ui.min.js", ""},
        {"/jquery-ui.min.css", 200, "text/css", ui + "themes/base/jquery-ui.min.css", ""},
        {"/logo.png", 200, "image/png", "service/web/logo.png", ""},
        {"/images/ui-icons_444444_256x240.png", 200, "image/png",
         ui + "themes/base/images/ui-icons_444444_256x240.png", ""},
        {"/images/ui-icons_ffffff_256x240.png", 200, "image/png",
         ui + "themes/base/images/ui-icons_ffffff_256x240.png", ""},
        {"/images/select.png", 200, "image/png", "service/web/images/select.png", ""},
        {"/images/wait.gif", 200, "text/html", "service/web/images/wait.gif", ""},
        {"/missing.png", 404, "text/html", "", kNotFound},
        {"/INDEX.html", 404, "text/html", "", kNotFound},
        {"/images/", 404, "text/html", "", kNotFound},
        {"/unknown.json", 200, "application/json", "", "{\"result\": 0}"},
    };
    for (const StaticCase& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpReply r = curl("http://127.0.0.1:" + std::to_string(port()) + c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("content-type"), c.contentType);
        // The fixture leaves the origin list empty and these are plain GETs, so no CORS header may
        // appear.
        EXPECT_FALSE(r.hasHeader("access-control-allow-origin"));
        const std::string body = expected(c);
        // Without this stop, an expected file that gave no bytes would match an empty reply and
        // the case would pass for nothing.
        ASSERT_FALSE(body.empty());
        // Compared as a bool so that a mismatch prints the size rather than whole images and
        // scripts.
        EXPECT_TRUE(r.body == body) << "body of " << r.body.size() << " bytes";
    }
}

TEST_F(HttpServerTest, ThePageHasItsFourteenTabsAndScripts)
{
    const HttpReply r = rawRequest(port(), "GET", "/");
    ASSERT_EQ(r.status, 200);
    for (const char* part : {"ККТ", "ОПЕРАТОРЫ", "ОПЦИИ", "РЕКВИЗИТЫ", "WIFI/GPRS", "ОФД/ОИСМ/ГИС МТ",
                             "ФН", "АГЕНТЫ", "ПОКУПАТЕЛИ", "СЕРВЕРЫ/УТМ", "POS/СБП", "ПРОДАЖИ",
                             "НАСТРОЙКИ", "КОМАНДЫ", "/jquery-3.2.1.min.js", "/jquery-ui.min.js",
                             "/jquery-ui.min.css", "id=\"status\""})
        EXPECT_NE(r.body.find(part), std::string::npos) << part;
}

struct MethodCase {
    std::string method;
    int status;
    std::string body;
};

TEST_F(HttpServerTest, MethodsOtherThanGetPostAndOptionsAreBadRequests)
{
    // The star lets OPTIONS succeed without an Origin header, so the 200s below depend on the
    // method alone. The mixed-case spellings show that OPTIONS is recognised whatever its case.
    setCorsOrigins({"*"});
    const std::vector<MethodCase> cases = {
        {"DELETE", 400, kBadRequest},
        {"PUT", 400, kBadRequest},
        {"options", 200, ""},
        {"OpTiOnS", 200, ""},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.method);
        const HttpReply r = rawRequest(port(), c.method, "/index.html");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("content-type"), "text/html");
    }
    // Kept out of the table because a reply to HEAD carries no body in HTTP, so only the status
    // can be compared.
    EXPECT_EQ(rawRequest(port(), "HEAD", "/index.html").status, 400);
}

// One request against one origin list. An empty `originHeader` sends no Origin at all, while an
// empty `origin` with a header name sends the header with no value; the two differ, as a POST to a
// listed server gets 200 for the first and 403 for the second.
struct CorsCase {
    std::string name;
    std::vector<std::string> origins;
    std::string method;
    std::string originHeader;  // header name; empty: none sent
    std::string origin;
    int status;
    std::string allowOrigin;  // empty: no CORS headers expected
};

TEST_F(HttpServerTest, CorsHeadersFollowTheOriginList)
{
    const std::vector<CorsCase> cases = {
        {"star preflight without origin", {"*"}, "OPTIONS", "", "", 200, "*"},
        {"star preflight", {"*"}, "OPTIONS", "Origin", "http://a", 200, "*"},
        {"listed preflight", {"http://a"}, "OPTIONS", "Origin", "http://a", 200, "http://a"},
        {"second entry", {"http://b", "http://a"}, "OPTIONS", "Origin", "http://a", 200, "http://a"},
        {"lower-case header", {"http://a"}, "OPTIONS", "origin", "http://a", 200, "http://a"},
        {"refused preflight", {"http://a"}, "OPTIONS", "Origin", "http://b", 400, ""},
        {"origins compared exactly", {"http://a"}, "OPTIONS", "Origin", "HTTP://A", 400, ""},
        {"empty list preflight", {}, "OPTIONS", "Origin", "http://a", 400, ""},
        {"star post without origin", {"*"}, "POST", "", "", 200, "*"},
        {"listed post", {"http://a"}, "POST", "Origin", "http://a", 200, "http://a"},
        {"refused post", {"http://a"}, "POST", "Origin", "http://b", 403, ""},
        {"refused post lower-case", {"http://a"}, "POST", "origin", "http://b", 403, ""},
        {"empty list post with origin", {}, "POST", "Origin", "http://a", 403, ""},
        {"empty origin value", {"http://a"}, "POST", "Origin", "", 403, ""},
        {"post without origin", {"http://a"}, "POST", "", "", 200, ""},
        // The client sends "Host: 127.0.0.1": that origin is the page itself.
        {"same-origin post, empty list", {}, "POST", "Origin", "http://127.0.0.1", 200, ""},
        {"same-origin post, star", {"*"}, "POST", "Origin", "http://127.0.0.1", 200, "*"},
        {"same host, other port", {}, "POST", "Origin", "http://127.0.0.1:1", 403, ""},
        {"same host, other scheme", {}, "POST", "Origin", "https://127.0.0.1", 403, ""},
        {"get never carries cors", {"*"}, "GET", "Origin", "http://a", 200, ""},
    };
    for (const CorsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is already running, so this also relies on the list being looked up for each
        // request rather than once at the start.
        setCorsOrigins(c.origins);
        std::map<std::string, std::string> headers;
        if (!c.originHeader.empty())
            headers[c.originHeader] = c.origin;
        std::string path = "/index.html";
        std::string body;
        // Only a POST goes to the command interface; the JSON media type is needed so that a
        // refusal can come from the origin and not from a 415.
        if (c.method == "POST") {
            headers["Content-Type"] = "application/json";
            path = "/api.json";
            body = kDriverInfo;
        }
        const HttpReply r = rawRequest(port(), c.method, path, headers, body);
        EXPECT_EQ(r.status, c.status);
        // An absent header is expected to read as an empty string, which is how the cases with an
        // empty `allowOrigin` match.
        EXPECT_EQ(r.header("access-control-allow-origin"), c.allowOrigin);
        if (!c.allowOrigin.empty()) {
            EXPECT_EQ(r.header("access-control-allow-methods"), "POST, GET, OPTIONS");
            EXPECT_EQ(r.header("access-control-allow-headers"),
                      "X-Requested-With, origin, content-type, accept");
            EXPECT_EQ(r.header("access-control-max-age"), "1000");
        } else {
            EXPECT_FALSE(r.hasHeader("access-control-allow-methods"));
        }
        // The status alone would not show that the command's answer was withheld; "driverVer" is a
        // field of that answer.
        if (c.status == 403) {
            EXPECT_EQ(r.body.find("driverVer"), std::string::npos);
        }
    }
}

// The same rules seen through a real client. A refusal must have an empty body and no allow-origin
// header, which is what makes a browser block the page's request.
TEST_F(HttpServerTest, PreflightThroughCurl)
{
    setCorsOrigins({"http://shop.example"});
    const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/api.json";
    HttpReply ok = curl("-X OPTIONS -H 'Origin: http://shop.example' "
                        "-H 'Access-Control-Request-Method: POST' " + url);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("access-control-allow-origin"), "http://shop.example");
    HttpReply refused = curl("-X OPTIONS -H 'Origin: http://evil.example' " + url);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_FALSE(refused.hasHeader("access-control-allow-origin"));
}

struct MediaCase {
    std::string contentType;  // empty: no header
    int status;               // 0: connection closed without an answer
};

// The type is compared whole, without regard to case, after the parameters and surrounding blanks
// are cut off. " application/json ;charset=UTF-8" becomes application/json and passes;
// "application/jsonx" shows that a matching start is not enough, and "text/plain;
// x=application/json" that a match further on does not count.
TEST_F(HttpServerTest, AJsonBodyNeedsTheJsonMediaType)
{
    const std::vector<MediaCase> cases = {
        {"application/json", 200},
        {"application/json; charset=utf-8", 200},
        {"Application/JSON", 200},
        {" application/json ;charset=UTF-8", 200},
        {"text/plain", 415},
        {"text/plain; x=application/json", 415},
        {"application/jsonx", 415},
        {"", 415},
        // A form posted to a page that takes no upload is dropped.
        {"application/x-www-form-urlencoded", 0},
    };
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.contentType);
        std::map<std::string, std::string> headers;
        if (!c.contentType.empty())
            headers["Content-Type"] = c.contentType;
        const HttpReply r = rawRequest(port(), "POST", "/api.json", headers, kDriverInfo);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_NE(r.body.find("\"driverVer\""), std::string::npos);
        } else {
            EXPECT_EQ(r.body.find("driverVer"), std::string::npos);
        }
    }
    // Header names are case-insensitive in HTTP, so the lower-case spelling must be found as well.
    const HttpReply lower =
        rawRequest(port(), "POST", "/api.json", {{"content-type", "application/json"}}, kDriverInfo);
    EXPECT_EQ(lower.status, 200);
}

// The expected answer comes from calling the installed dispatcher directly, in this process, so
// the test holds whatever the driver information says. It fails if the HTTP layer alters the
// answer in any way.
TEST_F(HttpServerTest, ApiAnswersAsTheDispatcher)
{
    std::string direct;
    ASSERT_TRUE(tilvard::parse_message(kDriverInfo, direct));
    const HttpReply r = curl("-H 'Content-Type: application/json' --data-binary '" + kDriverInfo +
                             "' http://127.0.0.1:" + std::to_string(port()) + "/api.json");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, direct);
    // A body that arrives in pieces is joined before the dispatcher sees it.
    RawConnection c(port());
    ASSERT_TRUE(c.send("POST /api.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: " +
                       std::to_string(kDriverInfo.size()) + "\r\n\r\n" + kDriverInfo.substr(0, 9)));
    // The pause makes it likely that the two pieces are read apart; sent back to back, TCP could
    // deliver them as one. The cut after 9 bytes leaves {"command in the first piece, which is not
    // valid JSON by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(c.send(kDriverInfo.substr(9)));
    EXPECT_EQ(parseReply(c.readAll()).body, direct);
}

TEST_F(HttpServerTest, BodiesAboveTheLimitAreRefused)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/api.json";
    // Declared too large: refused before the body is read.
    RawConnection c(port());
    // No body byte follows the head, so an answer can only come from the declared length.
    ASSERT_TRUE(c.send("POST /api.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: 15000001\r\n\r\n"));
    EXPECT_EQ(parseReply(c.readAll()).status, 413);

    // Exactly at the limit, padded with blanks: still a command.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("tv_http_body_" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        // The command is 27 bytes long, so kMaxBodySize - 27 blanks fill the file to exactly the
        // limit. Blanks after a JSON value are ignored, so it still parses. The stream closes with
        // its block, which writes everything out before curl reads the file.
        out << kDriverInfo << std::string(tilvard::HttpServer::kMaxBodySize - kDriverInfo.size(), ' ');
    }
    // The empty "Expect:" takes out the header with which curl would otherwise ask for leave
    // before sending a large body.
    HttpReply atLimit = curl("-H 'Content-Type: application/json' -H 'Expect:' --data-binary @" +
                             file.string() + " " + url);
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_NE(atLimit.body.find("\"driverVer\""), std::string::npos);

    // One byte more, sent chunked so that no length is declared.
    {
        // Appending makes the file kMaxBodySize + 1 bytes long, the smallest body that must be
        // refused.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << ' ';
    }
    HttpReply chunked = curl("-H 'Content-Type: application/json' -H 'Transfer-Encoding: chunked' "
                             "-H 'Expect:' --data-binary @" + file.string() + " " + url);
    EXPECT_EQ(chunked.status, 413);
    // The same file with its length declared, so both ways of finding the excess are covered:
    // counting while reading and looking at the header.
    HttpReply declared = curl("-H 'Content-Type: application/json' --data-binary @" +
                              file.string() + " " + url);
    EXPECT_EQ(declared.status, 413);
    std::filesystem::remove(file);

    // The server serves on afterwards.
    EXPECT_EQ(rawRequest(port(), "GET", "/").status, 200);
}

// A command bound in place of "GetEcrVer" that runs until the test lets it
// end, and may leave an answer-lost notice as the receipt commands do.
class HeldCommand {
public:
    // Must be called before the request is sent. The handler captures `this`, so the object has to
    // outlive the run. The flags are never reset: one object holds one run, and a second call
    // after release() would pass straight through.
    void bind(tilvard::CommandTable& table, bool notice)
    {
        table.bind("GetEcrVer", [this, notice](tilvard::CommandServer& server, const json::Value&,
                                              std::string& answer) {
            std::unique_lock<std::mutex> lock(mutex_);
            running_ = true;
            cv_.notify_all();
            // The wait gives up the mutex while it sleeps, which is what lets waitRunning() and
            // release() take it in the meantime.
            cv_.wait(lock, [&] { return released_; });
            // Set only after the release, while the command still runs, so the notice belongs to
            // this command's answer.
            if (notice)
                server.setAnswerLostNotice([this] { ++lost_; });
            answer = "{\"result\":0}";
            return true;
        });
    }
    // Returns false after 10 seconds instead of hanging when the command never starts. A start
    // before this call is not missed, because the flag is tested before the wait.
    bool waitRunning()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return running_; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }
    int lost() const { return lost_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false;
    bool released_ = false;
    // Atomic because the notice counts up without taking the mutex while the test polls the value
    // from its own thread.
    std::atomic<int> lost_{0};
};

const std::string kHeldCommand = "{\"command\":\"GetEcrVer\"}";

// Builds the head only, so that a test can send the body late, in pieces or not in full.
// "Connection: close" makes the server end the connection after its answer, which lets readAll()
// finish.
std::string postHead(const std::string& path, std::size_t length)
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// Tries the predicate at once and then every 25 ms, up to 200 times: about 5 seconds, plus the
// time the predicate itself takes. It is meant for effects the server brings about in its own
// time, such as noticing a closed connection.
bool eventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 200; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_F(HttpServerTest, EveryRequestWaitsWhileAPostRunsAndTheAnswerNamesIt)
{
    HeldCommand held;
    held.bind(*table_, false);
    RawConnection post(port());
    ASSERT_TRUE(post.send(postHead("/api.json", kHeldCommand.size()) + kHeldCommand));
    // The requests below must not be sent before the command is really running, or they could be
    // served normally.
    ASSERT_TRUE(held.waitRunning());

    // A DELETE gets 400 from an idle server but 503 here, so the busy check comes before the
    // method check.
    for (const char* method : {"GET", "OPTIONS", "DELETE"}) {
        SCOPED_TRACE(method);
        const HttpReply busy = rawRequest(port(), method, "/index.html");
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.body, kBusy);
        EXPECT_EQ(busy.header("content-type"), "text/html");
    }
    EXPECT_EQ(rawRequest(port(), "POST", "/api.json", {{"Content-Type", "application/json"}},
                         kDriverInfo).body, kBusy);

    held.release();
    EXPECT_EQ(parseReply(post.readAll()).body, "{\"result\":0}");
    // Reading the whole answer first matters: the command has ended by then, so this request must
    // no longer find the server busy.
    EXPECT_EQ(rawRequest(port(), "GET", "/").status, 200);
}

// The counterpart of the busy test above: a POST makes others wait only while its command runs,
// not while its body is still arriving.
TEST_F(HttpServerTest, APostWhoseBodyTricklesInBlocksNobody)
{
    // Two uploads drip their bodies; the page and its files are served, and
    // other commands run, all the while.
    const std::string config = "--bound\r\nContent-Disposition: form-data; name=\"importfile\"; "
                               "filename=\"a.cfg\"\r\n\r\nxx\r\n--bound--\r\n";
    RawConnection upload(port());
    // The first 10 bytes are "--bound", the line end and one letter, so the upload stalls inside
    // the part's headers.
    ASSERT_TRUE(upload.send("POST /importcfg.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                            "Content-Type: multipart/form-data; boundary=bound\r\nContent-Length: " +
                            std::to_string(config.size()) + "\r\n\r\n" + config.substr(0, 10)));
    RawConnection api(port());
    ASSERT_TRUE(api.send(postHead("/api.json", kDriverInfo.size()) + kDriverInfo.substr(0, 3)));
    for (int round = 0; round < 3; ++round) {
        for (const char* path : {"/", "/jquery-3.2.1.min.js", "/logo.png", "/ver.json"})
            EXPECT_EQ(rawRequest(port(), "GET", path).status, 200) << path;
        EXPECT_EQ(rawRequest(port(), "POST", "/api.json", {{"Content-Type", "application/json"}},
                             kDriverInfo).status, 200);
        // Rounds 0, 1 and 2 send the bytes at 10, 11 and 12, one each, and the remainder from 13
        // follows below. Together they must add up to the declared length, or the upload would
        // never complete.
        ASSERT_TRUE(upload.send(config.substr(10 + static_cast<std::size_t>(round), 1)));
    }
    ASSERT_TRUE(api.send(kDriverInfo.substr(3)));
    EXPECT_EQ(parseReply(api.readAll()).status, 200);
    ASSERT_TRUE(upload.send(config.substr(13)));
    EXPECT_EQ(parseReply(upload.readAll()).status, 200);
}

TEST_F(HttpServerTest, ABodyMustArriveWithinItsDeadlineHoweverItTrickles)
{
    // The fixture's server is replaced by one with short times. `port_` has to be read again
    // because port() returns the stored number, and the new server gets a port of its own.
    // TearDown then stops this one.
    server_->stop();
    server_ = std::make_unique<tilvard::HttpServer>(
        tilvard::HttpServer::Times{std::chrono::seconds(2), std::chrono::seconds(1)});
    server_->httpstart(0);
    port_ = server_->boundPort();
    ASSERT_NE(port_, 0);

    RawConnection drip(port());
    // 100 bytes are declared, but the brace and at most 20 blanks are sent, so the body can never
    // be complete and no answer is due.
    ASSERT_TRUE(drip.send(postHead("/api.json", 100) + "{"));
    // A byte every 300 ms keeps the idle time-out from ever passing; the
    // body's own deadline ends it.
    bool dropped = false;
    // Twenty steps of 300 ms span 6 seconds, well past both configured times. A single send would
    // not do as a test: the first one after the peer has closed can still succeed, and only a
    // later one fails.
    for (int i = 0; i < 20 && !dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        dropped = !drip.send(" ");
        // Other clients must be served at each step, while the slow body is pending as well as
        // after it was dropped.
        EXPECT_EQ(rawRequest(port(), "GET", "/").status, 200);
    }
    EXPECT_TRUE(dropped) << "the server let the dripping client go";
    EXPECT_EQ(parseReply(drip.readAll(std::chrono::seconds(3))).status, 0)
        << "closed without an answer";
}

// Time spent in a command must not count as idle time of the connection, or a slow device
// operation would lose its answer.
TEST_F(HttpServerTest, ARunLongerThanTheIdleTimeOutStillAnswers)
{
    server_->stop();
    server_ = std::make_unique<tilvard::HttpServer>(
        tilvard::HttpServer::Times{std::chrono::seconds(1), std::chrono::seconds(1)});
    server_->httpstart(0);
    port_ = server_->boundPort();
    ASSERT_NE(port_, 0);
    HeldCommand held;
    held.bind(*table_, false);
    RawConnection post(port());
    ASSERT_TRUE(post.send(postHead("/api.json", kHeldCommand.size()) + kHeldCommand));
    ASSERT_TRUE(held.waitRunning());
    // 2.5 seconds are past both times, which are set to 1 second here, so any time-out still
    // running would have fired.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    held.release();
    EXPECT_EQ(parseReply(post.readAll()).status, 200);
}

TEST_F(HttpServerTest, OneAddressHoldsAtMostItsShareOfConnections)
{
    // Each held connection is served once and stays open (keep-alive), so
    // the server counts it.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (unsigned i = 0; i < tilvard::HttpServer::kConnectionsPerAddress; ++i) {
        held.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(held.back()->send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    // The server keeps these connections open, so the read cannot end on a close and is limited to
    // 100 ms. Checking each answer proves that the connections were accepted before the extra one
    // is tried.
    for (auto& connection : held)
        ASSERT_EQ(parseReply(connection->readAll(std::chrono::milliseconds(100))).status, 200);
    EXPECT_EQ(rawRequest(port(), "GET", "/").status, 0) << "one more is refused";
    held.pop_back();
    // Destroying one connection frees its place, but the server learns of that a little later, so
    // the request is repeated until it gets through.
    EXPECT_TRUE(eventually([&] { return rawRequest(port(), "GET", "/").status == 200; }));
}

// `lost` is how often the notice must have run at the end, given whether the command left one and
// whether the client went away before the answer.
struct LostCase {
    const char* name;
    bool notice;
    bool clientLeaves;
    int lost;
};

class HttpLostAnswer : public HttpServerTest, public ::testing::WithParamInterface<LostCase> {};

// With a notice set, a client that reads its answer gives 0 and one that closed early gives 1.
// Without a notice an early close gives 0, since there is nothing to run.
TEST_P(HttpLostAnswer, TheNoticeRunsOnlyWhenTheAnswerCannotArrive)
{
    const LostCase c = GetParam();
    HeldCommand held;
    held.bind(*table_, c.notice);
    RawConnection post(port());
    ASSERT_TRUE(post.send(postHead("/api.json", kHeldCommand.size()) + kHeldCommand));
    ASSERT_TRUE(held.waitRunning());
    // Closed while the command is still held, so the client is gone before there is an answer to
    // write.
    if (c.clientLeaves)
        post.close();
    held.release();
    if (!c.clientLeaves) {
        EXPECT_EQ(parseReply(post.readAll()).status, 200);
    }
    // The next command runs once the held one has ended (busy until then),
    // and after any notice of it.
    EXPECT_TRUE(eventually([&] {
        return rawRequest(port(), "POST", "/api.json", {{"Content-Type", "application/json"}},
                          kDriverInfo).status == 200;
    }));
    // An expected 0 is met at the first try, so it is the finished command above that makes it
    // meaningful: a notice wrongly run would have been counted by then. The plain comparison after
    // it prints both numbers on failure.
    EXPECT_TRUE(eventually([&] { return held.lost() == c.lost; }));
    EXPECT_EQ(held.lost(), c.lost);
}

// The case names become part of the test names, where GoogleTest wants letters, digits or
// underscores and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Departures, HttpLostAnswer,
    ::testing::Values(LostCase{"AnswerWritten", true, false, 0},
                      LostCase{"ClientClosedBeforeTheAnswer", true, true, 1},
                      LostCase{"ClosedWithoutNotice", false, true, 0}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// A client that sends its request and shuts its side has gone once it has
// its answer: the server closes the connection then, rather than holding it
// until its idle time-out (30 s, past the 10 s the read waits here).
TEST_F(HttpServerTest, AClientThatShutItsSideIsLetGoAfterItsAnswer)
{
    // Neither request asks for a close: the first relies on HTTP/1.1 keeping connections open by
    // default, the second says so outright. The close can therefore only follow from the client's
    // shut side.
    for (const char* request : {"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                                "GET /ver HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"}) {
        RawConnection connection(port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send(request));
        connection.shutdownWrite();
        const std::string raw = connection.readAll(std::chrono::seconds(10));
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix. The status code is left open, as only the presence of an answer matters.
        EXPECT_EQ(raw.rfind("HTTP/1.1 ", 0), 0u) << request;
        EXPECT_TRUE(connection.closedByPeer()) << request;
    }
}

TEST_F(HttpServerTest, StopTwiceIsHarmless)
{
    server_->stop();
    server_->stop();
    EXPECT_EQ(server_->boundPort(), 0);
    // port() still returns the number stored at start-up, so this tries the old port and must get
    // no answer. TearDown will stop the server yet another time.
    EXPECT_EQ(rawRequest(port(), "GET", "/").status, 0);
}

struct MimeCase {
    std::string path;
    int kind;
};

// Needs no fixture, as the functions are called without a server. The ending is matched without
// regard to case, and endings outside the list fall to kind 3 together with .html. That is why
// favicon.ico and wait.gif are served as text/html in the static file test.
TEST(HttpMimeType, EndingsChooseTheKind)
{
    const std::vector<MimeCase> cases = {
        {"/a.js", 0},   {"/A.JS", 0},   {"/a.css", 1}, {"/a.png", 2},  {"/a.html", 3},
        {"/a.json", 4}, {"/a.exe", 5},  {"/a.rpm", 6}, {"/a.deb", 7},  {"/a.db", 8},
        {"/a.cfg", 9},  {"/a.ico", 3},  {"/", 3},      {"/a.gif", 3},  {"/a.Json", 4},
    };
    for (const MimeCase& c : cases)
        EXPECT_EQ(tilvard::HttpServer::MimeType(c.path), c.kind) << c.path;
    // A number that is no known kind also falls back to text/html instead of reading past the
    // list.
    EXPECT_STREQ(tilvard::HttpServer::MimeText(42), "text/html");
    EXPECT_STREQ(tilvard::HttpServer::MimeText(5), "application/vnd.microsoft.portable-executable");
}

}  // namespace
}  // namespace tvhttp
