// A test fixture for the end-to-end command tests: the FR register emulator
// on a pseudo-terminal, an FR-family holder with shortened time-outs, the
// dispatcher, the exchange server and the command loop on a thread of its
// own, and a client that sends each request on a connection of its own, as
// the client library does. Header-only, so that the test programs that use
// it need no library of their own.
#pragma once

#include <gtest/gtest.h>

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
#include "tests/support/FramedExchange.h"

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
        using namespace std::chrono_literals;
        const std::optional<std::string> text = exchange(exchanger->bound_port(), request, 30s);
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
