// Sessions on a real FR holder behind the FR register emulator's
// pseudo-terminal, with the production holder families and a manual clock
// for the session expiry.
#include <gtest/gtest.h>

#include <regex>

#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/ProductionHolders.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;
using svctest::parse;

class FrSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        svctest::tempAppData();
        ASSERT_TRUE(emu_.start());
        server_ = std::make_unique<tilvard::CommandServer>(tilvard::productionHolderFactories(),
                                                           clock_);
        tilvard::registerAllCommands(table_);
        dispatcher_ = std::make_unique<tilvard::Dispatcher>(*server_, table_);
    }
    void TearDown() override
    {
        dispatcher_.reset();
        server_.reset();  // releases the holder before the emulator goes
        emu_.stop();
    }

    json::Value call(const std::string& request)
    {
        std::string answer;
        dispatcher_->parse_message(request, answer);
        return parse(answer);
    }
    std::string openRequest(const std::string& serial = "0123456789")
    {
        return R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
               emu_.devicePath() + R"(","serialNumber":")" + serial + "\"}";
    }
    static int result(const json::Value& a) { return a.findFirst("result")->getInt(); }

    tv::fremu::FrEmulator emu_;
    std::shared_ptr<svctest::ManualClock> clock_ = std::make_shared<svctest::ManualClock>();
    std::unique_ptr<tilvard::CommandServer> server_;
    tilvard::CommandTable table_;
    std::unique_ptr<tilvard::Dispatcher> dispatcher_;
};

TEST_F(FrSession, OpensExpiresClosesAndShutsDown)
{
    const json::Value opened = call(openRequest());
    ASSERT_EQ(result(opened), 0) << json::Value(opened).getObject().size();
    const std::string key = opened.findFirst("sessionKey")->getString();
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
    // The FR family's time-of-day key stays inside the service.
    EXPECT_FALSE(std::regex_match(key, std::regex(R"(\d{6}\+\d{3})")));
    EXPECT_TRUE(server_->holders().contains(emu_.devicePath()));

    EXPECT_EQ(result(call(openRequest())), 616);
    const std::string status = R"({"command":"GetStatus","sessionKey":")" + key + "\"}";
    EXPECT_NE(result(call(status)), 618);
    clock_->advance(58s + 1ms);
    EXPECT_EQ(result(call(status)), 618) << "idle for more than 58 s";
    const json::Value reopened = call(openRequest());
    ASSERT_EQ(result(reopened), 0);
    const std::string key2 = reopened.findFirst("sessionKey")->getString();
    EXPECT_NE(key2, key);

    EXPECT_EQ(result(call(R"({"command":"Shutdown"})")), 616);
    EXPECT_EQ(result(call(R"({"command":"CloseSession","sessionKey":")" + key + "\"}")), 618);
    EXPECT_EQ(result(call(R"({"command":"CloseSession","sessionKey":")" + key2 + "\"}")), 0);
    std::string answer;
    dispatcher_->parse_message(R"({"command":"Shutdown"})", answer);
    EXPECT_EQ(answer, R"({"result":0,"sessionKey":null,"protocolVer":"3.14"})");
    EXPECT_EQ(server_->holders().size(), 0u);
}

TEST_F(FrSession, WrongSerialNumberIsRefused)
{
    EXPECT_EQ(call(openRequest("999")).findFirst("description")->getString(),
              "Неверный серийный номер ККТ");
    EXPECT_EQ(server_->holders().size(), 0u);
}

TEST_F(FrSession, PortThatIsNoDeviceIsAPortError)
{
    const json::Value a = call(
        R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":"/dev/null","serialNumber":"0123456789"})");
    EXPECT_EQ(result(a), 3001);
    EXPECT_EQ(a.findFirst("protocolVer")->getString(), "3.14");
}

} // namespace
