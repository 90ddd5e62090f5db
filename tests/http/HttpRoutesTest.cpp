// The JSON endpoints and uploads of the settings page against a server in
// the test process.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "tests/http/HttpClient.h"
#include "tests/http/HttpServerFixture.h"

namespace tvhttp {
namespace {

const std::string kBadRequest = "<html><body>This doesn\xE2\x80\x99t seem to be right.</body></html>";

HttpReply postJson(std::uint16_t port, const std::string& path, const std::string& body)
{
    return rawRequest(port, "POST", path, {{"Content-Type", "application/json"}}, body);
}

json::Value parsed(const std::string& text)
{
    json::Value v;
    EXPECT_TRUE(json::read(text, v)) << text;
    return v;
}

// A multipart form with the given fields (name, value); file fields carry a
// file name.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& boundary)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (name != "holder")
            body += "; filename=\"f.bin\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

HttpReply upload(std::uint16_t port, const std::string& page,
                 const std::vector<std::pair<std::string, std::string>>& fields)
{
    const std::string boundary = "tvboundary42";
    return rawRequest(port, "POST", "/" + page,
                      {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                      multipart(fields, boundary));
}

struct UnescapeCase {
    std::string in;
    std::string out;
};

TEST(HttpUnescape, BackslashUEscapesBecomeUtf8)
{
    const std::vector<UnescapeCase> cases = {
        {"", ""},
        {"plain", "plain"},
        {"\\u0041", "A"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u0430\\u0431", "\xD0\xB0\xD0\xB1"},
        {"x\\u20ACy", "x\xE2\x82\xACy"},
        {"\\u004", "\\u004"},
        {"a\\u00zz\\u0041", "a\\u00zz\\u0041"},
        {"\\u0041\\u12", "A\\u12"},
        {"\\\\u0041", "\\A"},
    };
    for (const UnescapeCase& c : cases)
        EXPECT_EQ(tilvard::unescapeJsonUnicode(c.in), c.out) << c.in;
}

TEST_F(HttpServerTest, ServiceSettingsRoundTrip)
{
    const HttpReply set = postJson(
        port(), "/settings_app_set.json",
        "{\"app_cfg\":{\"cors_origins\":[\"http://\\u043a\\u0430\\u0441\\u0441\\u0430\"],"
        "\"web_iface_port\":51010,\"cmd_srv_port\":51009}}");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "{\"result\": 0}");
    ASSERT_EQ(::corsOrigins(), std::vector<std::string>{"http://касса"});

    const HttpReply get = rawRequest(port(), "GET", "/settings_app_get.json");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("content-type"), "application/json");
    EXPECT_EQ(get.body, "{\"result\":0,\"description\":\"Успешное выполнение\",\"app_cfg\":"
                        "{\"cors_origins\":[\"http://касса\"],\"web_iface_port\":51010,"
                        "\"cmd_srv_port\":51009}}");
    // The settings file holds them too.
    json::Value file = parsed(readFile(::settingsPath()));
    EXPECT_EQ(json::writeCompact(file), json::writeCompact(::settingsFileJson()));

    // A body that is not an object changes nothing and still answers 0.
    EXPECT_EQ(postJson(port(), "/settings_app_set.json", "[1]").body, "{\"result\": 0}");
    EXPECT_EQ(::corsOrigins(), std::vector<std::string>{"http://касса"});
}

TEST_F(HttpServerTest, VersionAndPortLists)
{
    json::Value ver = parsed(rawRequest(port(), "GET", "/ver.json").body);
    EXPECT_EQ(ver.findFirst("ver")->getString(), ::driverVersion());
    EXPECT_EQ(ver.findFirst("FileVerFormatMax105")->getInt(), 768);
    EXPECT_TRUE(ver.findFirst("FileVerFormatMax12")->isInteger());
    EXPECT_TRUE(ver.findFirst("BaseVerMax")->isInteger());

    json::Value ports = parsed(rawRequest(port(), "GET", "/ports.json").body);
    const json::Array& list = ports.findFirst("ports")->getArray();
    ASSERT_EQ(list.size(), 33u);
    EXPECT_EQ(list[0].getString(), "USB");
    EXPECT_EQ(list[1].getString(), "COM1");
    EXPECT_EQ(list[32].getString(), "COM32");
    EXPECT_EQ(ports.findFirst("logpath")->getString(), ::logDirPath());
}

struct RouteCase {
    std::string method;
    std::string path;
    std::string body;
    std::string answer;
};

TEST_F(HttpServerTest, RoutesWithoutAnActionAnswerResultZero)
{
    const std::vector<RouteCase> cases = {
        {"POST", "/nothing.json", "{}", "{\"result\": 0}"},
        {"POST", "/logo.json", "{}", "{\"result\": 0}"},
        {"POST", "/settings_other.json", "{}", "{\"result\": 0}"},
        {"GET", "/nothing.json", "", "{\"result\": 0}"},
        // The register routes wait for their device helpers.
        {"POST", "/hoper.json", "{\"port\":\"COM1\"}", "{\"result\": 0}"},
        {"POST", "/hclose.json", "{\"port\":\"COM1\"}", "{\"result\": 0}"},
        {"POST", "/hprogress.json", "{\"port\":\"COM1\"}", "{\"result\": 0}"},
        {"GET", "/hgets.json", "", "{\"result\": 0}"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpReply r = c.method == "GET" ? rawRequest(port(), "GET", c.path)
                                              : postJson(port(), c.path, c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.answer);
    }
    // "api" comes before "settings".
    const HttpReply api = postJson(port(), "/api_settings.json", "{\"command\":\"GetDriverInfo\"}");
    EXPECT_NE(api.body.find("\"driverVer\""), std::string::npos);
    // Unparsable commands answer as the dispatcher does.
    std::string direct;
    tilvard::parse_message("not json", direct);
    EXPECT_EQ(postJson(port(), "/api.json", "not json").body, direct);
}

TEST_F(HttpServerTest, WebConfigurationLifecycle)
{
    EXPECT_EQ(postJson(port(), "/settings_gui_get.json", "{}").body,
              "{\"result\" : -1, \"description\" : \"\", \"cfg\":[]}");
    const HttpReply noCfg = rawRequest(port(), "GET", "/full.cfg");
    EXPECT_EQ(noCfg.status, 400);
    EXPECT_EQ(noCfg.body, kBadRequest);

    // A new configuration does not become the web configuration.
    json::Value fresh = parsed(postJson(port(), "/settings_new.json",
                                        "{\"verProto\":131329}").body);
    ASSERT_TRUE(fresh.isObject());
    EXPECT_EQ(fresh.findLast("result")->getInt(), 0);
    EXPECT_EQ(fresh.findLast("description")->getString(), "Успешное выполнение");
    EXPECT_EQ(postJson(port(), "/settings_gui_get.json", "{}").body,
              "{\"result\" : -1, \"description\" : \"\", \"cfg\":[]}");

    EXPECT_EQ(postJson(port(), "/settings_gui_set.json", "[]").body, "{\"result\": -1}");

    // Its JSON goes back as the web configuration and downloads once.
    json::Object doc = fresh.getObject();
    doc.erase(std::remove_if(doc.begin(), doc.end(),
                             [](const json::Member& m) {
                                 return m.first == "result" || m.first == "description";
                             }),
              doc.end());
    const HttpReply set =
        postJson(port(), "/settings_gui_set.json", json::writeCompact(json::Value(doc)));
    EXPECT_EQ(set.body, "{\"result\" : 0, \"description\" : \"\"}");
    json::Value back = parsed(postJson(port(), "/settings_gui_get.json", "{}").body);
    EXPECT_EQ(back.findLast("result")->getInt(), 0);

    const HttpReply download = rawRequest(port(), "GET", "/full_0001.cfg");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-type"), "application/octet-stream");
    EXPECT_GT(download.body.size(), 512u);
    EXPECT_EQ(rawRequest(port(), "GET", "/full.cfg").status, 400);

    // The downloaded store file imports again.
    const HttpReply imported = upload(port(), "importcfg.html", {{"importfile", download.body}});
    EXPECT_EQ(imported.status, 200);
    EXPECT_EQ(imported.body, "{\"result\": 0}");
    const std::string kept = postJson(port(), "/settings_gui_get.json", "{}").body;
    EXPECT_EQ(parsed(kept).findLast("result")->getInt(), 0);

    // A file that does not parse leaves the imported configuration as it was.
    EXPECT_NE(upload(port(), "importcfg.html", {{"importfile", "not a store"}}).body,
              "{\"result\": 0}");
    EXPECT_EQ(postJson(port(), "/settings_gui_get.json", "{}").body, kept);
}

TEST_F(HttpServerTest, UploadsRefuseWhatTheyCannotUse)
{
    const HttpReply badCfg = upload(port(), "importcfg.html", {{"importfile", "not a store"}});
    EXPECT_EQ(badCfg.status, 200);
    EXPECT_NE(badCfg.body.find("\"description\" : \"Неверный формат файла!\"}"), std::string::npos);

    const HttpReply badLogo = upload(port(), "importlogo.html", {{"importlogo", "not a png"}});
    EXPECT_NE(badLogo.body.find("Неверный формат файла!"), std::string::npos);

    const HttpReply badGoods = upload(port(), "db2json.html", {{"dbfile", "not a base"}});
    EXPECT_EQ(badGoods.status, 400);
    EXPECT_EQ(badGoods.body, "{\"result\": 0}");

    const HttpReply empty = upload(port(), "importcfg.html", {{"importfile", ""}});
    EXPECT_EQ(empty.body, "{\"result\": 0}");

    const HttpReply wrongField = upload(port(), "importcfg.html", {{"other", "x"}});
    EXPECT_EQ(wrongField.status, 400);
    EXPECT_EQ(wrongField.body, kBadRequest);

    // One file per form: a second file field would be joined into the first.
    const HttpReply twoFiles =
        upload(port(), "importlogo.html", {{"importlogo", "abc"}, {"importfile", "def"}});
    EXPECT_EQ(twoFiles.status, 400);
    EXPECT_EQ(twoFiles.body, kBadRequest);

    // Nor a second part of the same name, which would be spliced into it.
    const HttpReply twoParts =
        upload(port(), "importlogo.html", {{"importlogo", "abcdef"}, {"importlogo", "xyz"}});
    EXPECT_EQ(twoParts.status, 400);
    EXPECT_EQ(twoParts.body, kBadRequest);

    const HttpReply tooBig =
        upload(port(), "importcfg.html", {{"importfile", std::string(3 * 1024 * 1024, 'x')}});
    EXPECT_EQ(tooBig.status, 400);
    EXPECT_EQ(tooBig.body, kBadRequest);

    // Firmware needs its register: refused like a page that takes no upload.
    EXPECT_EQ(upload(port(), "updatesoft.html", {{"updatefile", "x"}}).status, 0);
    EXPECT_EQ(upload(port(), "other.html", {{"importfile", "x"}}).status, 0);

    const HttpReply db2cfg = postJson(port(), "/db2cfg.json", "[1,2]");
    EXPECT_EQ(db2cfg.status, 400);
    EXPECT_TRUE(db2cfg.body.empty());
    EXPECT_EQ(db2cfg.header("content-type"), "text/html");

    // The server serves on after every refusal.
    EXPECT_EQ(rawRequest(port(), "GET", "/").status, 200);
}

TEST_F(HttpServerTest, LogoClearAndPicture)
{
    const HttpReply clear = postJson(port(), "/logo_clear.json", "{}");
    EXPECT_EQ(clear.body, "{\"result\":0,\"description\":\"Успешное выполнение\"}");
    const HttpReply png = rawRequest(port(), "GET", "/holder_logo.png");
    if (png.status == 200) {
        EXPECT_EQ(png.header("content-type"), "image/png");
    } else {
        EXPECT_EQ(png.body, kBadRequest);
    }
}

}  // namespace
}  // namespace tvhttp
