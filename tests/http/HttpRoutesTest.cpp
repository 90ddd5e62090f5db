// The JSON endpoints and uploads of the settings page against a server in
// the test process.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "common/Base64.h"
#include "service/HttpConfigCheck.h"
#include "service/HttpDevices.h"
#include "tests/http/HttpClient.h"
#include "tests/http/HttpServerFixture.h"

namespace tvhttp {
namespace {

// The three escaped bytes are the UTF-8 form of the curly apostrophe. A hex escape runs on over
// hex digits, so it ends here only because "t" is not one.
const std::string kBadRequest = "<html><body>This doesn\xE2\x80\x99t seem to be right.</body></html>";

HttpReply postJson(std::uint16_t port, const std::string& path, const std::string& body)
{
    return rawRequest(port, "POST", path, {{"Content-Type", "application/json"}}, body);
}

// A function that returns a value cannot use ASSERT, so a text that does not parse marks the test
// failed, is printed, and the caller goes on with v as the reader left it.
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
        // The name alone decides: "holder" is sent as a plain field, any other name as a file.
        if (name != "holder")
            body += "; filename=\"f.bin\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + value + "\r\n";
    }
    // The two dashes after the last boundary end the form; with no fields the body is just this
    // line.
    return body + "--" + boundary + "--\r\n";
}

// One boundary goes into both the header and the body, since the server finds the parts by it. A
// file's content must not contain it.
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

// Only the start of the problem is compared, so the wording after it may change freely.
struct ValueCheckCase {
    std::string document;
    std::string problemStart;  // empty: accepted
};

// Values the converters would drop (wrong kind) or cut (out of range) are
// named; what the register keeps as given passes.
TEST(HttpConfigCheck, DroppedOrCutValuesAreNamed)
{
    // 5464 characters are 1366 groups of four, each giving three bytes: 4098, with no padding
    // needed.
    const std::string bigCerts(5464, 'A');  // 4098 bytes once decoded
    // A problem names its place as a path. List entries count from 1 by position, not by "Num":
    // the second wifi item is WiFiItems[2]. 4294967296 is the first number past 32 unsigned bits,
    // 2147483648 the first past 31. Negative numbers are not refused as such: an address of -1 is,
    // a time zone of -300 is not.
    const std::vector<ValueCheckCase> cases = {
        {R"({"ofd":{"IpAddrServer":167815360,"PortServer":7777}})", ""},
        {R"({"ofd":{"IpAddrServer":"192.168.1.10"}})", "ofd.IpAddrServer: нужно целое число"},
        {R"({"ofd":{"IpAddrServer":-1}})", "ofd.IpAddrServer: число -1"},
        {R"({"ofd":{"PortServer":70000}})", "ofd.PortServer: порт 70000"},
        {R"({"ofd":{"OismPort":0}})", ""},
        {R"({"ofd":{"OismSaleWithoutMark":1}})", "ofd.OismSaleWithoutMark"},
        {R"({"usrs":[{"Num":1,"Passw":30}]})", "usrs[1].Passw: нужен текст"},
        {R"({"usrs":[1]})", "usrs[1]: нужна запись"},
        {R"({"wifi":{"WiFiItems":[{"Num":1},{"IpAddr":4294967296}]}})", "wifi.WiFiItems[2].IpAddr"},
        {R"({"ntp":{"Timezone":-300}})", ""},
        {R"({"agents":[{"RewVal":2147483648}]})", "agents[1].RewVal"},
        {R"({"tlscert":{"Certs":"QUJD"}})", ""},
        {R"({"tlscert":{"Certs":"not base64!"}})", "tlscert.Certs: сертификаты должны"},
        {R"({"tlscert":{"Certs":")" + bigCerts + R"("}})", "tlscert.Certs: сертификаты занимают 4098"},
        {R"({"port":"/dev/ttyS0","baudrate":115200,"debug":false})", ""},
    };
    for (const ValueCheckCase& c : cases) {
        // Cut to 80 characters, as the row with the large certificates would flood the trace.
        SCOPED_TRACE(c.document.substr(0, 80));
        json::Value doc;
        ASSERT_TRUE(json::read(c.document, doc));
        const std::string problem = tilvard::configValueProblem(doc);
        // An accepted value needs a comparison of its own: every text begins with the empty one,
        // so the test for a prefix would pass for any problem.
        if (c.problemStart.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
    }
}

// The certificates pass the check exactly when the converter's decoder
// takes them: the check is that decoder, not a grammar of its own.
TEST(HttpConfigCheck, CertificatesPassAsTheConvertersDecoderReadsThem)
{
    // The texts vary padding, line breaks, blanks and length. What is expected of each is not
    // written down but taken from decode64 in the loop, so a change of the decoder changes the
    // expectation with it.
    for (const std::string text : {"QUJD", "QUJDRA==", "QUJDRA=", "QUJD\nQUJD", "QUJD\r\n", "QU JD", "QUJDR", "Q",
                                   "", "QUJD====", "QU=JD", "!!!!"}) {
        SCOPED_TRACE(text);
        bool decodes = true;
        try {
            (void)decode64(text);
        } catch (...) {
            decodes = false;
        }
        // The document is built from values, not from JSON text, so line breaks inside a
        // certificate need no escaping.
        json::Object certs;
        certs.emplace_back("Certs", json::Value(text));
        json::Object doc;
        doc.emplace_back("tlscert", json::Value(std::move(certs)));
        EXPECT_EQ(tilvard::configValueProblem(json::Value(std::move(doc))).empty(), decodes);
    }
}

TEST(HttpConfigCheck, MissingSectionsFollowTheVersionGates)
{
    // The nine sections that are asked for whatever the versions are.
    const std::string always =
        R"("usrs":[],"opts":[],"gprs":{},"wifi":{},"ofd":{},"fmem":{},"agents":[],"hdrs":[],"ends":[])";
    // With no versions at all, the two version fields and the nine sections are missing, but none
    // of the gated ones. Going from format 768 to 769 adds four sections. In the last row those
    // four and "buyers" are present, and the higher versions ask for three more.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "verProto, FileVerFormat, usrs, opts, gprs, wifi, ofd, fmem, agents, hdrs, ends"},
        {R"({"verProto":131329,"FileVerFormat":768,)" + always + "}", ""},
        {R"({"verProto":131329,"FileVerFormat":769,)" + always + "}", "sbppay, pospay, ntp, tlscert"},
        {R"({"verProto":655360,"FileVerFormat":1536,)" + always +
             R"(,"sbppay":{},"pospay":{},"ntp":{},"tlscert":{},"buyers":[]})",
         "egais_dmdk, gismt, sales"},
    };
    for (const auto& [text, missing] : cases) {
        SCOPED_TRACE(text);
        json::Value doc;
        ASSERT_TRUE(json::read(text, doc));
        // The names come in a fixed order, joined by a comma and a blank; an empty text means a
        // complete document.
        EXPECT_EQ(tilvard::missingSections(doc), missing);
    }
}

TEST(HttpSerialDevices, PresentDevicesInNaturalOrder)
{
    // The process id keeps test programs that run side by side out of each other's directory, and
    // removing it first clears what a broken run left behind.
    const std::string root = ::testing::TempDir() + "tv_dev_" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/serial/by-id");
    // Ordinary files are enough here: the entries are chosen by name. "tty", "ttyprintk" and
    // "null" must not appear in the list.
    for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "tty", "ttyprintk", "null",
                             "serial/by-id/usb-Vcom_245K-if00"})
        std::ofstream(root + "/" + name).put('\n');
    // Numbers compare as numbers, so ttyS2 comes before ttyS10, where plain text order would
    // reverse them. The by-id names follow the tty names.
    const std::vector<std::string> expected = {
        root + "/ttyACM1", root + "/ttyS2", root + "/ttyS10", root + "/ttyUSB0",
        root + "/serial/by-id/usb-Vcom_245K-if00"};
    EXPECT_EQ(tilvard::serialDevicePaths(root), expected);
    std::filesystem::remove_all(root);
    // A directory that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(tilvard::serialDevicePaths(root).empty());
}

TEST_F(HttpServerTest, ServiceSettingsRoundTrip)
{
    const HttpReply set = postJson(
        port(), "/settings_app_set.json",
        "{\"app_cfg\":{\"cors_origins\":[\"http://\\u043a\\u0430\\u0441\\u0441\\u0430\"],"
        "\"web_iface_port\":51010,\"cmd_srv_port\":51009}}");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "{\"result\" : 0, \"description\" : \"Успешное выполнение\"}");
    // The server lives in this process, so its settings can be read directly, without asking it.
    ASSERT_EQ(::corsOrigins(), std::vector<std::string>{"http://касса"});

    const HttpReply get = rawRequest(port(), "GET", "/settings_app_get.json");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("content-type"), "application/json");
    EXPECT_EQ(get.body, "{\"result\":0,\"description\":\"Успешное выполнение\",\"app_cfg\":"
                        "{\"cors_origins\":[\"http://касса\"],\"web_iface_port\":51010,"
                        "\"cmd_srv_port\":51009}}");
    // The settings file holds them too.
    json::Value file = parsed(readFile(::settingsPath()));
    // Both sides are written compactly before the comparison, so the layout of the file does not
    // matter.
    EXPECT_EQ(json::writeCompact(file), json::writeCompact(::settingsFileJson()));

    // A body that is not an object, and ports that would be saved as other
    // numbers, change nothing and answer a failure with words.
    const std::vector<std::string> refused = {
        "[1]",
        "{\"app_cfg\":{\"cors_origins\":[],\"web_iface_port\":0,\"cmd_srv_port\":51009}}",
        "{\"app_cfg\":{\"cors_origins\":[],\"web_iface_port\":99999,\"cmd_srv_port\":51009}}",
        "{\"app_cfg\":{\"cors_origins\":[],\"web_iface_port\":\"8O8O\",\"cmd_srv_port\":51009}}",
        "{\"app_cfg\":{\"cors_origins\":[],\"web_iface_port\":51010}}",
    };
    for (const std::string& body : refused) {
        SCOPED_TRACE(body);
        json::Value answer = parsed(postJson(port(), "/settings_app_set.json", body).body);
        // A refusal must have the code -1 and some text; which text is left open.
        EXPECT_EQ(answer.findLast("result")->getInt(), -1);
        EXPECT_FALSE(answer.findLast("description")->getString().empty());
    }
    // Four of the refused bodies carry an empty list of origins. If one had been applied in part,
    // before its ports were checked, the origin would be gone.
    EXPECT_EQ(::corsOrigins(), std::vector<std::string>{"http://касса"});
    EXPECT_EQ(::webIfacePort(), 51010);
}

TEST_F(HttpServerTest, VersionAndPortLists)
{
    json::Value ver = parsed(rawRequest(port(), "GET", "/ver.json").body);
    EXPECT_EQ(ver.findFirst("ver")->getString(), ::driverVersion());
    // This number is fixed by the test; the two below need only be integers.
    EXPECT_EQ(ver.findFirst("FileVerFormatMax105")->getInt(), 768);
    EXPECT_TRUE(ver.findFirst("FileVerFormatMax12")->isInteger());
    EXPECT_TRUE(ver.findFirst("BaseVerMax")->isInteger());

    json::Value ports = parsed(rawRequest(port(), "GET", "/ports.json").body);
    const json::Array& list = ports.findFirst("ports")->getArray();
    // The devices depend on the machine, so the expected list is made by the same function that
    // the server's answer is compared with.
    const std::vector<std::string> devices = tilvard::serialDevicePaths();
    // "USB" and COM1 to COM32 make 33 fixed entries, so device i stands at 33 + i. The assertion
    // keeps the indexes below in range.
    ASSERT_EQ(list.size(), 33u + devices.size());
    EXPECT_EQ(list[0].getString(), "USB");
    EXPECT_EQ(list[1].getString(), "COM1");
    EXPECT_EQ(list[32].getString(), "COM32");
    for (std::size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(list[33 + i].getString(), devices[i]);
    EXPECT_EQ(ports.findFirst("logpath")->getString(), ::logDirPath());
}

// One request and the complete body expected for it; body is not sent for GET.
struct RouteCase {
    std::string method;
    std::string path;
    std::string body;
    std::string answer;
};

TEST_F(HttpServerTest, RoutesWithoutAnActionAnswerResultZero)
{
    // An unknown path is no error here: it answers 200 and a zero result. The same holds for a
    // name that begins like a settings route but has no action behind it.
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
    // The path contains both words, and the driver version in the answer shows that it was run as
    // a command.
    EXPECT_NE(api.body.find("\"driverVer\""), std::string::npos);
    // Unparsable commands answer as the dispatcher does.
    std::string direct;
    // Called directly, the dispatcher gives the text to compare with, so the test does not repeat
    // its wording.
    tilvard::parse_message("not json", direct);
    EXPECT_EQ(postJson(port(), "/api.json", "not json").body, direct);
}

// The answer while there is no web configuration. The lifecycle test compares with it to show that
// a step left nothing behind.
const char* const kNothingImported =
    "{\"result\" : -1, \"description\" : \"Конфигурация не загружена: импортируйте файл или "
    "создайте новую\", \"cfg\":[]}";

// The steps build on each other: nothing loaded, a new configuration that is only handed out, a
// refused and an accepted one, the download, and the import of the downloaded file.
TEST_F(HttpServerTest, WebConfigurationLifecycle)
{
    EXPECT_EQ(postJson(port(), "/settings_gui_get.json", "{}").body, kNothingImported);
    const HttpReply noCfg = rawRequest(port(), "GET", "/full.cfg");
    // With nothing to download the answer is the error page, not an empty file.
    EXPECT_EQ(noCfg.status, 400);
    EXPECT_EQ(noCfg.body, kBadRequest);

    // A new configuration does not become the web configuration.
    json::Value fresh = parsed(postJson(port(), "/settings_new.json",
                                        "{\"verProto\":131329}").body);
    // Asserted, because the members of this object are taken out further down.
    ASSERT_TRUE(fresh.isObject());
    EXPECT_EQ(fresh.findLast("result")->getInt(), 0);
    EXPECT_EQ(fresh.findLast("description")->getString(), "Успешное выполнение");
    EXPECT_EQ(postJson(port(), "/settings_gui_get.json", "{}").body, kNothingImported);

    EXPECT_EQ(postJson(port(), "/settings_gui_set.json", "[]").body,
              "{\"result\": -1, \"description\" : \"Ошибка парсера\"}");
    // An incomplete document would download a file that import refuses.
    json::Value partial = parsed(postJson(port(), "/settings_gui_set.json",
                                          "{\"verProto\":131329,\"FileVerFormat\":768,\"usrs\":[]}").body);
    // "usrs" is present, so "opts" is the first section that the text must name.
    EXPECT_EQ(partial.findLast("result")->getInt(), -515);
    EXPECT_NE(partial.findLast("description")->getString().find("opts"), std::string::npos);
    EXPECT_EQ(postJson(port(), "/settings_gui_get.json", "{}").body, kNothingImported);

    // Its JSON goes back as the web configuration and downloads once.
    json::Object doc = fresh.getObject();
    // The answer mixed its result and description into the configuration. They are taken out
    // again, and the other members keep their order.
    doc.erase(std::remove_if(doc.begin(), doc.end(),
                             [](const json::Member& m) {
                                 return m.first == "result" || m.first == "description";
                             }),
              doc.end());
    const HttpReply set =
        postJson(port(), "/settings_gui_set.json", json::writeCompact(json::Value(doc)));
    EXPECT_EQ(set.body, "{\"result\" : 0, \"description\" : \"Успешное выполнение\"}");
    json::Value back = parsed(postJson(port(), "/settings_gui_get.json", "{}").body);
    EXPECT_EQ(back.findLast("result")->getInt(), 0);

    // The download answers under this longer name as well as under full.cfg, the name used for the
    // refused attempts.
    const HttpReply download = rawRequest(port(), "GET", "/full_0001.cfg");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-type"), "application/octet-stream");
    EXPECT_GT(download.body.size(), 512u);
    // The first download used the file up, so another one is refused even under the other name.
    EXPECT_EQ(rawRequest(port(), "GET", "/full.cfg").status, 400);

    // The downloaded store file imports again.
    const HttpReply imported = upload(port(), "importcfg.html", {{"importfile", download.body}});
    EXPECT_EQ(imported.status, 200);
    EXPECT_EQ(imported.body, "{\"result\": 0}");
    // Kept as raw text, so that the comparison after the failed import is byte for byte.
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
    // A file of the wrong kind is an answered failure with status 200; the status 400 further down
    // is for forms that do not fit the page, and for the goods base.
    EXPECT_EQ(badCfg.status, 200);
    EXPECT_NE(badCfg.body.find("\"description\" : \"Неверный формат файла!\"}"), std::string::npos);

    const HttpReply badLogo = upload(port(), "importlogo.html", {{"importlogo", "not a png"}});
    EXPECT_NE(badLogo.body.find("Неверный формат файла!"), std::string::npos);

    const HttpReply badGoods = upload(port(), "db2json.html", {{"dbfile", "not a base"}});
    // This page differs from the two above: status 400, though the body says result 0.
    EXPECT_EQ(badGoods.status, 400);
    EXPECT_EQ(badGoods.body, "{\"result\": 0}");

    const HttpReply empty = upload(port(), "importcfg.html", {{"importfile", ""}});
    // An empty file is answered like a success.
    EXPECT_EQ(empty.body, "{\"result\": 0}");

    const HttpReply wrongField = upload(port(), "importcfg.html", {{"other", "x"}});
    // The field's name must be the one the page expects; here the form is well made, but the name
    // is not.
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

    // Three mebibytes, more than this page accepts. The refusal is still a readable answer, not a
    // dropped connection.
    const HttpReply tooBig =
        upload(port(), "importcfg.html", {{"importfile", std::string(3 * 1024 * 1024, 'x')}});
    EXPECT_EQ(tooBig.status, 400);
    EXPECT_EQ(tooBig.body, kBadRequest);

    // Firmware needs its register: refused like a page that takes no upload.
    EXPECT_EQ(upload(port(), "updatesoft.html", {{"updatefile", "x"}}).status, 0);
    // Status 0 means that no response came at all, unlike the error page of the cases above.
    EXPECT_EQ(upload(port(), "other.html", {{"importfile", "x"}}).status, 0);

    // Valid JSON, but an array. This refusal has an empty body where the upload pages send their
    // error page.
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
    // The test does not fix whether a picture is there after the clearing: a picture must have the
    // right type, and anything else must be the error page.
    if (png.status == 200) {
        EXPECT_EQ(png.header("content-type"), "image/png");
    } else {
        EXPECT_EQ(png.body, kBadRequest);
    }
}

}  // namespace
}  // namespace tvhttp
