#pragma once
// The client side of the exchange port of a running tilvard, and the Vcom
// register emulator set up as a network register that speaks one fiscal
// protocol generation. Header-only: both test programs include it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/Reader.h"
#include "common/json/Value.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/support/FramedExchange.h"
#include "tests/support/JsonAnswer.h"
#include "tests/support/TilvardProcess.h"
#include "tests/support/VcomFiscalRegister.h"

namespace vcome2e {

using namespace std::chrono_literals;

// Protocol versions as the register reports them: the generation in the
// high half.
inline constexpr std::uint32_t kFr2 = 0x20102;
inline constexpr std::uint32_t kFr3 = 0xA0003;
// The register user's password the sessions are opened with.
inline constexpr const char* kPassword = "30";

// fr2/fr3 command codes the register receives.
enum Cmd : std::uint16_t {
    kSessionOpen = 101,
    kSessionClose = 102,
    kShiftOpen = 103,
    kShiftClose = 104,
    kTicketOpen = 105,
    kTicketOper = 106,
    kTicketClose = 107,
    kTicketReset = 108,
    kTableParam = 109,
    kGetStatus = 110,
};

using tvtest::intOf;
using tvtest::parse;
using tvtest::textOf;

// The 1C parameters of a shift operation.
inline constexpr const char* kShiftInput =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<InputParameters><Parameters CashierName="Иванов И.И." CashierVATIN="500100732259"/></InputParameters>)";

// A 1C receipt package of two positions worth 224.80, paid 300.00 in cash.
inline constexpr const char* kCheckPackage =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<CheckPackage><Parameters CashierName="Иванов И.И." PaymentType="1" TaxVariant="0"/>)"
    R"(<Positions>)"
    R"(<FiscalString Name="Молоко" Quantity="2" PriceWithDiscount="89.90" SumWithDiscount="179.80" Tax="20")"
    R"( SignMethodCalculation="4" SignCalculationObject="1"/>)"
    R"(<FiscalString Name="Хлеб" Quantity="1" PriceWithDiscount="45.00" SumWithDiscount="45.00" Tax="none")"
    R"( SignMethodCalculation="4" SignCalculationObject="1"/>)"
    R"(</Positions>)"
    R"(<Payments Cash="300.00" ElectronicPayment="0" AdvancePayment="0" Credit="0" CashProvision="0"/>)"
    R"(</CheckPackage>)";

// The register's side: the emulator with its fiscal model on the fr2 and
// fr3 pipes, reporting the given protocol version.
struct Register {
    explicit Register(std::uint32_t verProto)
    {
        fiscal = tvtest::installFiscalRegister(emu, verProto, kPassword);
    }
    ~Register() { emu.stop(); }

    std::vector<std::uint16_t> commands() const
    {
        std::vector<std::uint16_t> out;
        for (const auto& r : fiscal->requests())
            out.push_back(r.cmd);
        return out;
    }

    // The receipts the register made, oldest first.
    std::vector<vcomemu::FiscalDocument> receipts() const
    {
        std::vector<vcomemu::FiscalDocument> out;
        for (const auto& d : fiscal->documents())
            if (d.cmd == kTicketClose)
                out.push_back(d);
        return out;
    }

    vcomemu::VcomEmulator emu;
    std::shared_ptr<vcomemu::FiscalModel> fiscal;
};

// The real service with its exchange port and the register as a network
// register at 127.0.0.1:<emulator port>.
class ServiceRoad : public ::testing::Test {
protected:
    explicit ServiceRoad(std::uint32_t verProto) : reg(verProto) {}

    void SetUp() override
    {
        ASSERT_TRUE(reg.emu.startTcp());
        ASSERT_TRUE(service.start(startOptions));
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();
    }

    void TearDown() override
    {
        // The service stops cleanly with its Vcom holders still open (and,
        // in a sanitizer build, reports nothing).
        service.terminate();
        EXPECT_EQ(service.waitExit(20s), 0) << service.output();
        EXPECT_EQ(service.output().find("Sanitizer"), std::string::npos) << service.output();
        EXPECT_EQ(service.output().find("runtime error"), std::string::npos) << service.output();
        reg.emu.stop();
    }

    std::string callText(const std::string& request)
    {
        // The wait is generous: a command waits for the service's own link
        // time-outs, which stay at their production values.
        const std::optional<std::string> text = tvtest::exchange(service.commandPort(), request, 60s);
        if (!text) {
            ADD_FAILURE() << "no answer to " << request << "\n" << service.output();
            return "{}";
        }
        return *text;
    }
    json::Value call(const std::string& request) { return parse(callText(request)); }

    std::string openSessionRequest() const
    {
        return R"({"sessionKey":null,"command":"OpenSession","portName":"TCP","netUrl":"127.0.0.1","netPort":)" +
               std::to_string(reg.emu.tcpPort()) + R"(,"model":"245K","userNumber":1,"userPassword":")" +
               kPassword + R"("})";
    }

    // A request on the open session with extra members ("" for none).
    json::Value command(const std::string& name, const std::string& members = "")
    {
        return call(R"({"sessionKey":")" + sessionKey + R"(","command":")" + name + "\"" +
                    (members.empty() ? "" : "," + members) + "}");
    }

    Register reg;
    tvtest::TilvardProcess service;
    tvtest::TilvardProcess::Options startOptions;  // set before SetUp runs
    std::string sessionKey;
};

}  // namespace vcome2e
