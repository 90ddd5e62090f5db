// The HTTP server of the real service: started with it on the web port of
// its settings, answering commands as the exchange port does.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/http/HttpClient.h"
#include "tests/support/TilvardProcess.h"

namespace tvhttp {
namespace {

const std::string kDriverInfo = "{\"command\":\"GetDriverInfo\"}";

// One command over the exchange port: a 4-byte big-endian length each way.
std::string exchange(std::uint16_t port, const std::string& request)
{
    RawConnection c(port);
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(request.size()));
    if (!c.send(std::string(reinterpret_cast<const char*>(&len), 4) + request))
        return std::string();
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        answer += c.readAll(std::chrono::milliseconds(200));
        if (answer.size() >= 4) {
            std::uint32_t n;
            std::memcpy(&n, answer.data(), 4);
            if (answer.size() >= 4 + ntohl(n))
                return answer.substr(4, ntohl(n));
        }
    }
    return std::string();
}

TEST(HttpProcess, TheServiceServesThePageAndCommands)
{
    tvtest::TilvardProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitReady(std::chrono::seconds(20))) << service.output();
    ASSERT_TRUE(tvtest::waitForTcpPort(service.webPort(), std::chrono::seconds(10)));

    const std::string base = "http://127.0.0.1:" + std::to_string(service.webPort());
    const HttpReply page = curl(base + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html");
    EXPECT_EQ(page.body, readFile(std::string(TV_SOURCE_DIR) + "/service/web/index.html"));

    const HttpReply api = curl("-H 'Content-Type: application/json' --data-binary '" +
                               kDriverInfo + "' " + base + "/api.json");
    EXPECT_EQ(api.status, 200);
    const std::string overExchange = exchange(service.commandPort(), kDriverInfo);
    ASSERT_FALSE(overExchange.empty());
    EXPECT_EQ(api.body, overExchange);

    // The settings file of the test lists no origin: a browser page of
    // another origin may not post, and its preflight is refused.
    const HttpReply foreign = curl("-H 'Content-Type: application/json' -H 'Origin: http://evil' "
                                   "--data-binary '" + kDriverInfo + "' " + base + "/api.json");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(curl("-X OPTIONS -H 'Origin: http://evil' " + base + "/api.json").status, 400);

    const HttpReply settings = curl(base + "/settings_app_get.json");
    EXPECT_EQ(settings.status, 200);
    EXPECT_NE(settings.body.find("\"web_iface_port\":" + std::to_string(service.webPort())),
              std::string::npos)
        << settings.body;

    service.terminate();
    EXPECT_EQ(service.waitExit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(curl(base + "/").status, 0);
}

}  // namespace
}  // namespace tvhttp
