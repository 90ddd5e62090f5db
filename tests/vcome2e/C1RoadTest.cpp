// End to end over the exchange port of the real tilvard with the 1C
// commands: a network register of the Vcom family (model "245K", fr2)
// played by the register emulator on loopback TCP. OpenSession,
// C1_OpenShift, C1_ProcessCheck with a small receipt package, C1_CloseShift
// and CloseSession; the answers must carry the register's numbers.
#include "tests/vcome2e/ServiceClient.h"

#include "common/Base64.h"

namespace {

using namespace vcome2e;

class C1Road : public ServiceRoad {
protected:
    // The 1C command set speaks fr2.
    C1Road() : ServiceRoad(kFr2) {}
};

TEST_F(C1Road, ShiftReceiptAndClose)
{
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    sessionKey = textOf(opened, "sessionKey");
    ASSERT_EQ(sessionKey.size(), 32u);

    const json::Value shift =
        command("C1_OpenShift", R"("InputParameters":")" + encode64(kShiftInput) + "\"");
    ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
    EXPECT_TRUE(reg.fiscal->state().shiftOpen);
    EXPECT_EQ(intOf(shift, "SessionNumber"), 42);
    EXPECT_NE(decode64(textOf(shift, "OutputParameters")).find("<OutputParameters>"), std::string::npos);

    const json::Value receipt =
        command("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(kCheckPackage) + "\"");
    ASSERT_EQ(intOf(receipt, "result"), 0) << textOf(receipt, "description");
    const auto state = reg.fiscal->state();
    EXPECT_FALSE(state.ticketOpen);
    EXPECT_EQ(state.goodsNum, 2u);
    EXPECT_EQ(state.checkSum, 22480u);
    // Plain JSON values, the register's own.
    ASSERT_NE(receipt.findFirst("CheckNumber", json::Kind::Int), nullptr) << "no CheckNumber";
    ASSERT_NE(receipt.findFirst("SessionNumber", json::Kind::Int), nullptr) << "no SessionNumber";
    ASSERT_NE(receipt.findFirst("FiscalSign", json::Kind::String), nullptr) << "no FiscalSign";
    const std::int64_t checkNumber = intOf(receipt, "CheckNumber");
    EXPECT_TRUE(checkNumber == state.checkNumber || checkNumber == state.documentNumber) << checkNumber;
    EXPECT_EQ(intOf(receipt, "SessionNumber"), 42);
    EXPECT_EQ(textOf(receipt, "FiscalSign"), std::to_string(0x5A5A0000u + state.documentNumber));

    const json::Value closed = command("C1_CloseShift", R"("InputParameters":")" + encode64(kShiftInput) + "\"");
    ASSERT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
    EXPECT_FALSE(reg.fiscal->state().shiftOpen);
    EXPECT_EQ(intOf(closed, "SessionNumber"), 42);

    const json::Value bye = call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})");
    EXPECT_EQ(intOf(bye, "result"), 0) << textOf(bye, "description");
    EXPECT_TRUE(reg.fiscal->state().sessionId.empty());

    // Every request reached the register whole, on its session, as fr2.
    bool sawOpen = false, sawOper = false, sawClose = false;
    for (const auto& r : reg.fiscal->requests()) {
        EXPECT_TRUE(r.parsed) << "command " << r.cmd;
        EXPECT_EQ(r.generation, vcomemu::Generation::Fr2) << "command " << r.cmd;
        sawOpen |= r.cmd == kTicketOpen;
        sawOper |= r.cmd == kTicketOper;
        sawClose |= r.cmd == kTicketClose;
    }
    EXPECT_TRUE(sawOpen && sawOper && sawClose);
}

}  // namespace
