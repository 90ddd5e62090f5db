// A test fixture for the end-to-end command tests: the FR register emulator
// on a pseudo-terminal, an FR-family holder with shortened time-outs, the
// dispatcher, the exchange server and the command loop on a thread of its
// own, and a client that sends each request on a connection of its own, as
// the client library does. Header-only, so that the test programs that use
// it need no library of their own.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "devices/fr/FRHolder.h"
#include "service/CommandLoop.h"
#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/Exchanger.h"
#include "tests/emulators/fr/FrEmulator.h"

namespace tvtest {

// The holder's time-outs run 20 times shorter than in production.
inline constexpr unsigned kExchangeLoopScale = 20;

class ScaledFrFamily final : public tilvard::HolderFamily {
public:
    std::shared_ptr<lumo::trexch::Holder> makeSerial(const std::string& port, int baud, bool debug,
                                                     const std::string& logPath,
                                                     const std::string& sn) const override
    {
        return std::make_shared<lumo::trexch::FRHolder>(
            port, baud, debug, logPath, sn, lumo::trexch::PortClock::scaled(kExchangeLoopScale));
    }
};

inline bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool recvAll(int fd, char* out, std::size_t size,
                    std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One request on a new connection: 4-byte big-endian length, the JSON text
// and a NUL byte; the answer comes back framed the same way without the NUL.
inline std::optional<std::string> exchange(std::uint16_t port, const std::string& request)
{
    using namespace std::chrono_literals;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string body = request + std::string(1, '\0');
        const std::uint32_t len = htonl(static_cast<std::uint32_t>(body.size()));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        unsigned char head[4];
        if (sendAll(fd, std::string(reinterpret_cast<const char*>(&len), 4) + body) &&
            recvAll(fd, reinterpret_cast<char*>(head), 4, deadline)) {
            const std::uint32_t size = (std::uint32_t(head[0]) << 24) |
                                       (std::uint32_t(head[1]) << 16) |
                                       (std::uint32_t(head[2]) << 8) | head[3];
            std::string text(size, '\0');
            if (recvAll(fd, text.data(), size, deadline))
                answer = std::move(text);
        }
    }
    ::close(fd);
    return answer;
}

class ExchangeLoopFixture : public ::testing::Test {
protected:
    // Starts the emulator, then the server with the handlers `bind` puts
    // into the table, the exchange server and the command loop. Called from
    // the test's SetUp; a failed start fails the test before its body.
    void startLoop(const std::function<void(tilvard::CommandTable&)>& bind)
    {
        ASSERT_TRUE(emu.start());
        auto factories = std::make_shared<tilvard::HolderFactories>();
        factories->add(tilvard::HolderFactories::kFrModel, std::make_shared<ScaledFrFamily>());
        server = std::make_unique<tilvard::CommandServer>(factories);
        bind(table);
        dispatcher = std::make_unique<tilvard::Dispatcher>(*server, table);
        exchanger = std::make_shared<aexch::Exchanger>(0, tilvard::steadyClock(),
                                                       [this] { signal.notify(); });
        exchanger->start_server(true, 60000);
        ASSERT_TRUE(signal.waitUntil([this] { return exchanger->is_running(); }));
        loop = std::thread([this] {
            tilvard::CommandLoop commandLoop(
                *exchanger,
                [this](std::string request, std::string& answer) {
                    return dispatcher->parse_message(std::move(request), answer);
                },
                signal);
            commandLoop.run();
        });
    }

    void TearDown() override
    {
        signal.setStop();
        if (loop.joinable())
            loop.join();
        if (exchanger)
            exchanger->stop();
        dispatcher.reset();
        server.reset();
        emu.stop();
    }

    // The answer text of one request over the exchange port.
    std::string callText(const std::string& request)
    {
        const std::optional<std::string> text = exchange(exchanger->bound_port(), request);
        if (!text)
            throw std::runtime_error("no answer to " + request);
        return *text;
    }

    // A request on the open session with extra members ("" for none).
    std::string sessionRequest(const std::string& name, const std::string& members) const
    {
        return R"({"sessionKey":")" + sessionKey + R"(","command":")" + name + "\"" +
               (members.empty() ? "" : "," + members) + "}";
    }

    tv::fremu::FrEmulator emu;
    std::unique_ptr<tilvard::CommandServer> server;
    tilvard::CommandTable table;
    std::unique_ptr<tilvard::Dispatcher> dispatcher;
    std::shared_ptr<aexch::Exchanger> exchanger;
    tilvard::ServiceSignal signal;
    std::thread loop;
    std::string sessionKey;
};

} // namespace tvtest
