// Requests on the web port: the input is the raw request (request line,
// headers, body), sent over loopback to the service's HTTP server running in
// this process with the command dispatcher installed, so that the routes,
// the JSON endpoints and the upload handlers all take it. Every answer must
// be a well-formed HTTP status line, and the server must go on answering.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/HttpServer.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/http/HttpClient.h"
#include "tests/http/HttpServerFixture.h"

namespace {

struct WebPort {
    WebPort()
    {
        tvhttp::useTemporaryAppData();
        tvhttp::setCorsOrigins({});
        tilvard::registerAllCommands(table);
        tilvard::installDispatcher(&dispatcher);
        server.setCommandServer(&commands);
        server.httpstart(0);
        FUZZ_CHECK(server.boundPort() != 0);
    }

    tilvard::CommandServer commands{std::make_shared<tilvard::HolderFactories>()};
    tilvard::CommandTable table;
    tilvard::Dispatcher dispatcher{commands, table};
    tilvard::HttpServer server;
};

std::uint16_t port()
{
    // Kept for the whole run; the server's thread serves every input.
    static WebPort* web = new WebPort();
    return web->server.boundPort();
}

void checkStatusLine(const std::string& raw)
{
    if (raw.empty())
        return;  // the server may close on a request it cannot read
    FUZZ_CHECK(raw.rfind("HTTP/1.", 0) == 0);
    const tvhttp::HttpReply reply = tvhttp::parseReply(raw);
    FUZZ_CHECK(reply.status >= 100 && reply.status <= 599);
}

// A connection to the web port. A busy machine can refuse one for a moment
// (local ports still held, a full listen queue); a server that stays
// unreachable for two seconds has stopped answering.
std::unique_ptr<tvhttp::RawConnection> connect()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        auto connection = std::make_unique<tvhttp::RawConnection>(port());
        if (connection->connected())
            return connection;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::perror("connect to the web port");
            FUZZ_CHECK(!"the web port takes connections");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto connection = connect();
    connection->send(std::string(tvfuzz::asText(data, size)));
    connection->shutdownWrite();
    checkStatusLine(connection->readAll(std::chrono::seconds(5)));
    // Tens of thousands of connections a minute: as few as can be wait in
    // TIME_WAIT.
    connection->closeWithReset();
    return 0;
}
