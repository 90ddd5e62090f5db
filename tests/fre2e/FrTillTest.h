/*
 * Starts an emulator, the service and a session before each test and takes them down afterwards.
 * Requests built by command() carry the key that SetUp stored and go through call(), one exchange
 * each. Tests can then compare the answer with the documents in the emulator's own state.
 */
#pragma once
// The till of the FR end-to-end tests: the real tilvard (its twin with short
// link waits) with one JSON session open on the FR register emulator, reached
// over the exchange port as a shop's program reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/emulators/fr/FrEmulator.h"
#include "tests/support/FramedExchange.h"
#include "tests/support/JsonAnswer.h"
#include "tests/support/TilvardProcess.h"

namespace tvtest {

class FrTillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace std::chrono_literals;
        // The emulator comes first because the session needs its device path. A failed assertion
        // here skips the test body, but TearDown still runs.
        ASSERT_TRUE(emu.start());
        emu.setShift(true, 5, emu.state().clock - 3600, 7);
        TilvardProcess::Options options;
        options.shortLinkWaits = true;
        ASSERT_TRUE(service.start(options));
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();
        const json::Value opened = openSession();
        ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
        sessionKey = textOf(opened, "sessionKey");
    }

    void TearDown() override
    {
        using namespace std::chrono_literals;
        // The output is searched after the exit, so sanitizer reports written at shutdown are
        // included.
        service.terminate();
        EXPECT_EQ(service.waitExit(20s), 0) << service.output();
        EXPECT_EQ(service.output().find("Sanitizer"), std::string::npos) << service.output();
        EXPECT_EQ(service.output().find("runtime error"), std::string::npos) << service.output();
        emu.stop();
    }

    json::Value openSession()
    {
        return call(R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
                    emu.devicePath() + R"(","baudRate":115200})");
    }

    // A missing answer is recorded as a failure and gives an empty object, so the test runs on.
    json::Value call(const std::string& request)
    {
        using namespace std::chrono_literals;
        const std::optional<std::string> text = exchange(service.commandPort(), request, 30s);
        if (!text) {
            ADD_FAILURE() << "no answer to " << request << "\n" << service.output();
            return json::Value::object();
        }
        return parse(*text);
    }

    // members is raw JSON without braces, such as "a":1; nothing is escaped.
    json::Value command(const std::string& name, const std::string& members = "")
    {
        return call(R"({"sessionKey":")" + sessionKey + R"(","command":")" + name + "\"" +
                    (members.empty() ? "" : "," + members) + "}");
    }

    // The register answers plainly again.
    void recover()
    {
        // The observer goes first, since it may inject a fault again.
        emu.setObserver({});
        emu.clearFaults();
    }

    std::vector<tv::fremu::FiscalDocument> documents(tv::fremu::DocType type) const
    {
        std::vector<tv::fremu::FiscalDocument> out;
        for (const auto& [number, doc] : emu.state().documents)
            if (doc.type == type)
                out.push_back(doc);
        return out;
    }
    std::vector<tv::fremu::FiscalDocument> receipts() const { return documents(tv::fremu::DocType::Receipt); }

    // Declared before the service, so it is destroyed after it.
    tv::fremu::FrEmulator emu;
    TilvardProcess service;
    std::string sessionKey;
};

} // namespace tvtest
