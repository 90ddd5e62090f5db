// The service manager's stop while a receipt is in flight: the register has
// taken TicketClose and stays silent, SIGTERM arrives. The stop notices must
// extend the manager's stop time-out, and the client must get its answer
// before the service exits. The twin program with shortened link waits
// keeps the silent register's wait to seconds.
#include "tests/vcome2e/ServiceClient.h"

#include <algorithm>
#include <future>
#include <thread>

#include "common/Base64.h"

namespace {

using namespace vcome2e;

// The production wait hint of a stop notice while a command runs, in
// microseconds.
constexpr const char* kExtension = "EXTEND_TIMEOUT_USEC=240000000";

class StopRoad : public ServiceRoad {
protected:
    explicit StopRoad(std::uint32_t verProto = kFr3) : ServiceRoad(verProto) {}

    void SetUp() override
    {
        ASSERT_TRUE(reg.emu.startTcp());
        tvtest::TilvardProcess::Options options;
        options.shortLinkWaits = true;
        ASSERT_TRUE(service.start(options));
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();
    }

    void TearDown() override
    {
        if (service.pid() > 0)
            ServiceRoad::TearDown();
        reg.emu.stop();
    }

    bool registerReceived(std::uint16_t cmd, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const auto& r : reg.fiscal->requests())
                if (r.cmd == cmd)
                    return true;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Readiness datagrams up to and including "STATUS=stopped".
    std::vector<std::string> datagramsUntilStopped()
    {
        std::vector<std::string> seen;
        while (auto d = service.datagram(30s)) {
            seen.push_back(*d);
            if (d->rfind("STATUS=stopped", 0) == 0)
                break;
        }
        return seen;
    }
};

TEST_F(StopRoad, ReceiptInFlightIsAnsweredBeforeTheServiceExits)
{
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    sessionKey = textOf(opened, "sessionKey");
    ASSERT_EQ(intOf(command("OpenShift", R"("cashierInfo":{"cashierName":"Иванова"})"), "result"), 0);
    ASSERT_EQ(intOf(command("OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})"),
                    "result"),
              0);
    ASSERT_EQ(intOf(command("AddGoods", R"("productName":"Хлеб","qty":10000,"price":4500,"sum":4500,"taxCode":6)"),
                    "result"),
              0);

    reg.fiscal->silentOn(kTicketClose);
    const std::string closeCheck =
        R"({"sessionKey":")" + sessionKey + R"(","command":"CloseCheck","payment":{"cash":4500,"ecash":0}})";
    const std::uint16_t port = service.commandPort();
    auto answer = std::async(std::launch::async, [port, closeCheck] {
        return tvtest::exchange(port, closeCheck, 60s);
    });
    ASSERT_TRUE(registerReceived(kTicketClose, 10s)) << service.output();

    service.terminate();
    const std::vector<std::string> seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty()) << service.output();
    EXPECT_EQ(seen.front(), std::string("STOPPING=1\nSTATUS=stopping\n") + kExtension);
    EXPECT_EQ(seen.back(), "STATUS=stopped");

    // The answer reached the client although the stop came first; what it
    // says is the receipt's own business.
    const std::optional<std::string> text = answer.get();
    ASSERT_TRUE(text.has_value()) << "the client got no answer\n" << service.output();
    EXPECT_NE(parse(*text).findFirst("result"), nullptr) << *text;
    EXPECT_EQ(service.waitExit(20s), 0) << service.output();
}

// The 1C command set speaks fr2.
class C1StopRoad : public StopRoad {
protected:
    C1StopRoad() : StopRoad(kFr2) {}
};

// A receipt package of `count` positions of 10.00 each, paid exactly in cash.
std::string packageOf(int count)
{
    std::string package = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                          R"(<CheckPackage><Parameters CashierName="Иванов И.И." PaymentType="1" TaxVariant="0"/>)"
                          R"(<Positions>)";
    for (int i = 0; i < count; ++i)
        package += R"(<FiscalString Name="Товар )" + std::to_string(i + 1) +
                   R"(" Quantity="1" PriceWithDiscount="10.00" SumWithDiscount="10.00" Tax="none")"
                   R"( SignMethodCalculation="4" SignCalculationObject="1"/>)";
    package += R"(</Positions><Payments Cash=")" + std::to_string(count * 10) +
               R"(.00" ElectronicPayment="0" AdvancePayment="0" Credit="0" CashProvision="0"/></CheckPackage>)";
    return package;
}

// A 1C receipt of many exchanges, whose close the register never answers,
// is under way when the stop comes: the stop notice is renewed while it runs
// (more notices with the extension than the stop's own two), and the till
// gets its answer before the service exits.
TEST_F(C1StopRoad, LongReceiptKeepsTheStopExtensionRenewedAndIsAnswered)
{
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    sessionKey = textOf(opened, "sessionKey");
    ASSERT_EQ(intOf(command("C1_OpenShift", R"("InputParameters":")" + encode64(kShiftInput) + "\""), "result"), 0);

    reg.fiscal->silentOn(kTicketClose);
    const std::string request = R"({"sessionKey":")" + sessionKey +
                                R"(","command":"C1_ProcessCheck","Electronically":false,"CheckPackage":")" +
                                encode64(packageOf(12)) + R"("})";
    const std::uint16_t port = service.commandPort();
    auto answer = std::async(std::launch::async, [port, request] { return tvtest::exchange(port, request, 60s); });
    ASSERT_TRUE(registerReceived(kTicketOpen, 10s)) << service.output();

    service.terminate();
    const std::vector<std::string> seen = datagramsUntilStopped();
    ASSERT_FALSE(seen.empty()) << service.output();
    const auto extensions = std::count_if(seen.begin(), seen.end(), [](const std::string& d) {
        return d.find(kExtension) != std::string::npos;
    });
    EXPECT_GT(extensions, 2) << "the stop notice was not renewed while the receipt ran";
    EXPECT_EQ(seen.back(), "STATUS=stopped");

    const std::optional<std::string> text = answer.get();
    ASSERT_TRUE(text.has_value()) << "the till got no answer\n" << service.output();
    EXPECT_NE(parse(*text).findFirst("result"), nullptr) << *text;
    EXPECT_EQ(service.waitExit(20s), 0) << service.output();
}

} // namespace
