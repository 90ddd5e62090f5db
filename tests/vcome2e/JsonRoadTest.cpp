// End to end over the exchange port of the real tilvard: a network register
// of the Vcom family (model "245K") played by the register emulator on
// loopback TCP. OpenSession, GetStatus, OpenShift, OpenCheck, two AddGoods,
// CloseCheck, CloseShift and CloseSession; the answers must carry the
// register's numbers, and the register must have received the matching
// fiscal commands on its session.
#include "tests/vcome2e/ServiceClient.h"

#include <algorithm>

namespace {

using namespace vcome2e;

class JsonRoad : public ServiceRoad, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    JsonRoad() : ServiceRoad(GetParam()) {}
};

TEST_P(JsonRoad, SessionShiftReceiptAndClose)
{
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    EXPECT_EQ(opened.findFirst("description"), nullptr);
    sessionKey = textOf(opened, "sessionKey");
    // The client gets a token of the service's own; the register's session
    // id stays inside the service.
    ASSERT_EQ(sessionKey.size(), 32u);
    EXPECT_TRUE(std::all_of(sessionKey.begin(), sessionKey.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_EQ(textOf(opened, "protocolVer"), "3.14");
    EXPECT_EQ(textOf(opened, "ffdTotalVer"), GetParam() == kFr3 ? "1.2" : "1.05");
    const auto afterOpen = reg.fiscal->state();
    ASSERT_FALSE(afterOpen.sessionId.empty());
    EXPECT_EQ(afterOpen.sessionsOpened, 1u);
    EXPECT_EQ(sessionKey.find(std::string(afterOpen.sessionId.begin(), afterOpen.sessionId.end())),
              std::string::npos);

    const json::Value status = command("GetStatus");
    ASSERT_EQ(intOf(status, "result"), 0) << textOf(status, "description");
    const json::Value* shiftInfo = status.findFirst("shiftInfo", json::Kind::Object);
    ASSERT_NE(shiftInfo, nullptr);
    ASSERT_NE(shiftInfo->findFirst("isOpen", json::Kind::Bool), nullptr);
    EXPECT_FALSE(shiftInfo->findFirst("isOpen", json::Kind::Bool)->getBool());
    EXPECT_EQ(intOf(*shiftInfo, "num"), 41);
    const json::Value* checkInfo = status.findFirst("checkInfo", json::Kind::Object);
    ASSERT_NE(checkInfo, nullptr);
    EXPECT_FALSE(checkInfo->findFirst("isOpen", json::Kind::Bool)->getBool());
    EXPECT_NE(status.findFirst("fnInfo", json::Kind::Object), nullptr);

    const json::Value shift =
        command("OpenShift", R"("cashierInfo":{"cashierName":"Иванова","cashierINN":"500100732259"})");
    ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
    EXPECT_EQ(shift.findFirst("description"), nullptr);
    EXPECT_EQ(intOf(shift, "shiftNum"), 42);
    EXPECT_EQ(intOf(shift, "fiscalDocNum"), 301);
    EXPECT_EQ(textOf(shift, "fiscalSign"), std::to_string(0x5A5A0000u + 301));
    EXPECT_NE(shift.findFirst("dateTime", json::Kind::String), nullptr);
    EXPECT_TRUE(reg.fiscal->state().shiftOpen);

    const json::Value check =
        command("OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
    ASSERT_EQ(intOf(check, "result"), 0) << textOf(check, "description");
    EXPECT_EQ(intOf(check, "shiftNum"), 42);
    EXPECT_EQ(intOf(check, "checkNum"), 1);

    const char* goods[] = {
        R"("productName":"Молоко","qty":10000,"price":8990,"sum":8990,"taxCode":1)",
        R"("productName":"Хлеб","qty":20000,"price":4500,"sum":9000,"taxCode":6)"};
    for (int n = 0; n < 2; ++n) {
        const json::Value added = command("AddGoods", goods[n]);
        ASSERT_EQ(intOf(added, "result"), 0) << textOf(added, "description");
        EXPECT_EQ(intOf(added, "goodsNum"), n + 1);
        EXPECT_EQ(intOf(added, "shiftNum"), 42);
    }

    const json::Value closed = command("CloseCheck", R"("payment":{"cash":20000,"ecash":0})");
    ASSERT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
    const auto afterReceipt = reg.fiscal->state();
    EXPECT_FALSE(afterReceipt.ticketOpen);
    EXPECT_EQ(afterReceipt.checkSum, 17990u);
    EXPECT_EQ(afterReceipt.goodsNum, 2u);
    EXPECT_EQ(intOf(closed, "shiftNum"), 42);
    EXPECT_EQ(intOf(closed, "checkNum"), 1);
    EXPECT_EQ(intOf(closed, "fiscalDocNum"), afterReceipt.documentNumber);
    EXPECT_EQ(textOf(closed, "fiscalSign"), std::to_string(0x5A5A0000u + afterReceipt.documentNumber));
    // The Vcom family never reports change.
    EXPECT_EQ(closed.findFirst("changeSum"), nullptr);

    const json::Value shiftClosed = command("CloseShift");
    ASSERT_EQ(intOf(shiftClosed, "result"), 0) << textOf(shiftClosed, "description");
    EXPECT_EQ(intOf(shiftClosed, "shiftNum"), 42);
    const auto afterShift = reg.fiscal->state();
    EXPECT_FALSE(afterShift.shiftOpen);
    EXPECT_EQ(intOf(shiftClosed, "fiscalDocNum"), afterShift.documentNumber);
    EXPECT_EQ(textOf(shiftClosed, "fiscalSign"), std::to_string(0x5A5A0000u + afterShift.documentNumber));

    const json::Value bye = call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})");
    EXPECT_EQ(intOf(bye, "result"), 0) << textOf(bye, "description");
    EXPECT_TRUE(reg.fiscal->state().sessionId.empty());
    EXPECT_EQ(callText(R"({"sessionKey":")" + sessionKey + R"(","command":"GetStatus"})"),
              R"({"result":618,"description":"Неверный ключ сессии"})");

    // What the register received, in order, each request parsed whole and
    // of the generation the register speaks; status and parameter reads may
    // come between.
    const auto requests = reg.fiscal->requests();
    const auto generation = GetParam() == kFr3 ? vcomemu::Generation::Fr3 : vcomemu::Generation::Fr2;
    std::vector<std::uint16_t> fiscalSteps;
    for (const auto& r : requests) {
        EXPECT_TRUE(r.parsed) << "command " << r.cmd;
        EXPECT_EQ(r.generation, generation) << "command " << r.cmd;
        if (r.cmd != kGetStatus && r.cmd != kTableParam)
            fiscalSteps.push_back(r.cmd);
    }
    const std::vector<std::uint16_t> expected = {kSessionOpen, kShiftOpen,  kTicketOpen,  kTicketOper,
                                                 kTicketOper,  kTicketClose, kShiftClose, kSessionClose};
    // A receipt may be reset before it is opened, as a safety step.
    fiscalSteps.erase(std::remove(fiscalSteps.begin(), fiscalSteps.end(), kTicketReset), fiscalSteps.end());
    EXPECT_EQ(fiscalSteps, expected);
}

INSTANTIATE_TEST_SUITE_P(Generations, JsonRoad, ::testing::Values(kFr2, kFr3),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return info.param == kFr3 ? std::string("Fr3") : std::string("Fr2");
                         });

}  // namespace

namespace {

using namespace vcome2e;

class JsonSessions : public ServiceRoad {
protected:
    JsonSessions() : ServiceRoad(kFr3) {}
};

// One session per register: a second client is refused while the first
// session lives; after CloseSession the holder is reused for a new session.
TEST_F(JsonSessions, SecondClientWaitsForTheFirstSession)
{
    const json::Value first = call(openSessionRequest());
    ASSERT_EQ(intOf(first, "result"), 0) << textOf(first, "description") << "\n" << service.output();
    sessionKey = textOf(first, "sessionKey");

    EXPECT_EQ(callText(openSessionRequest()),
              R"({"result":616,"description":"Сессия открыта другим пользователем","sessionKey":null,)"
              R"("protocolVer":"3.14"})");

    EXPECT_EQ(intOf(call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})"), "result"), 0);
    const json::Value second = call(openSessionRequest());
    ASSERT_EQ(intOf(second, "result"), 0) << textOf(second, "description");
    EXPECT_NE(textOf(second, "sessionKey"), sessionKey);
    EXPECT_EQ(reg.fiscal->state().sessionsOpened, 2u);
    // The holder stayed: the register saw one link start-up only.
    EXPECT_EQ(reg.emu.state().hostStartups, 1u);
    sessionKey = textOf(second, "sessionKey");
    EXPECT_EQ(intOf(call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})"), "result"), 0);
}

// A wrong password is the register's refusal: its code comes back and no
// session is kept.
TEST_F(JsonSessions, WrongPasswordIsRefusedByTheRegister)
{
    const json::Value refused = call(
        R"({"sessionKey":null,"command":"OpenSession","portName":"TCP","netUrl":"127.0.0.1","netPort":)" +
        std::to_string(reg.emu.tcpPort()) + R"(,"model":"245K","userNumber":1,"userPassword":"31"})");
    EXPECT_NE(intOf(refused, "result"), 0);
    EXPECT_EQ(refused.findFirst("sessionKey"), nullptr);
    EXPECT_TRUE(reg.fiscal->state().sessionId.empty());
    // The holder is kept, so the right password opens at once.
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
    sessionKey = textOf(opened, "sessionKey");
    EXPECT_EQ(intOf(call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})"), "result"), 0);
}

}  // namespace

namespace {

using namespace vcome2e;

class JsonNoRegister : public ServiceRoad {
protected:
    JsonNoRegister() : ServiceRoad(kFr3) {}
};

// Nothing listens at the network address: the registry answers that the
// register does not answer, and keeps no holder, so the next try starts
// from scratch and succeeds once the register is there.
TEST_F(JsonNoRegister, SilentAddressGivesNoAnswerThenTheRegisterIsFound)
{
    const std::uint16_t nobody = tvtest::freeTcpPort();
    const std::string request =
        R"({"sessionKey":null,"command":"OpenSession","portName":"TCP","netUrl":"127.0.0.2","netPort":)" +
        std::to_string(nobody) + R"(,"model":"245K","userNumber":1,"userPassword":"30"})";
    EXPECT_EQ(callText(request),
              R"({"result":3003,"description":"ККТ не отвечает","sessionKey":null,"protocolVer":"3.14"})");

    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
    sessionKey = textOf(opened, "sessionKey");
    EXPECT_EQ(intOf(call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})"), "result"), 0);
}

}  // namespace
