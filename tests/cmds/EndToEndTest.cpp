// End to end over the exchange port: a client speaking the framed protocol,
// the exchange server and command loop, the dispatcher with the device
// handlers, an FR-family holder and the FR register emulator on a
// pseudo-terminal. Each command travels on a connection of its own.
#include <gtest/gtest.h>

#include "tests/cmds/CmdsTestSupport.h"
#include "tests/support/ExchangeLoopFixture.h"

namespace {

// Runs three register scenarios through the full command path and checks both ends: the JSON
// answer the client gets and the state and operations the emulator recorded. Each test puts the
// emulator into a starting state where it needs one, calls openSession, sends its commands and
// ends with closeSession. openSession must come first because it stores the session key that the
// later steps work with. intOf and textOf read answer members and turn a missing one into a marker
// value, so a bad answer fails a comparison instead of dereferencing null.
std::int64_t intOf(const json::Value& v, const char* name)
{
    // Null here means no Int member of that name; -999999 matches none of the values the tests
    // expect.
    const json::Value* m = v.findFirst(name, json::Kind::Int);
    return m ? m->getInt64() : -999999;
}

// The marker also keeps failure messages readable: a successful answer has no description, so
// streaming textOf(answer, "description") prints "<absent>".
std::string textOf(const json::Value& v, const char* name)
{
    const json::Value* m = v.findFirst(name, json::Kind::String);
    return m ? m->getString() : std::string("<absent>");
}

class EndToEnd : public tvtest::ExchangeLoopFixture {
protected:
    // The harness is built before the loop starts, so the folder it prepares is in place by then.
    // It is a local, so its destructor runs when SetUp returns; the tests can rely only on what
    // outlasts it.
    void SetUp() override
    {
        cmdtest::Harness prepare;  // the temporary application-data folder
        startLoop([](tilvard::CommandTable& t) { tilvard::registerAllCommands(t); });
    }

    // Takes a complete request text. Opening and closing a session use it because they write their
    // own envelope; the other commands go through command().
    json::Value call(const std::string& request) { return cmdtest::parse(callText(request)); }

    // Returns the raw answer so that a test can compare it byte for byte, or parse it when only
    // some members matter. The members argument is JSON text without the outer braces, such as
    // "text":"Hello".
    std::string command(const std::string& name, const std::string& members = "")
    {
        return callText(sessionRequest(name, members));
    }

    // Google Test's ASSERT macros need a function returning void, so the key is handed over
    // through sessionKey and not as a return value.
    void openSession()
    {
        // The session key is null because no session exists yet, and the port is the emulator's
        // own device path, which differs from run to run.
        const json::Value opened = call(R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
                                        emu.devicePath() + R"(","baudRate":115200})");
        ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
        sessionKey = textOf(opened, "sessionKey");
        ASSERT_EQ(sessionKey.size(), 32u);
    }

    // Leaves sessionKey unchanged, which lets a test send the old key again and check that it is
    // refused.
    void closeSession()
    {
        const json::Value closed = call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})");
        EXPECT_EQ(intOf(closed, "result"), 0);
    }
};

TEST_F(EndToEnd, ShiftReceiptStatusAndClose)
{
    // The last shift is number 11 and closed, so the OpenShift below must answer 12.
    emu.setShift(false, 11, 0);
    openSession();

    const json::Value shift = cmdtest::parse(
        command("OpenShift", R"("cashierInfo":{"cashierName":"Иванова","cashierINN":"500100732259"})"));
    ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
    EXPECT_EQ(shift.findFirst("description"), nullptr);
    EXPECT_EQ(intOf(shift, "shiftNum"), 12);
    {
        // The state is read after the answer has arrived, and the block keeps this snapshot apart
        // from the later one of the same name.
        const auto state = emu.state();
        EXPECT_TRUE(state.shift.open);
        EXPECT_EQ(intOf(shift, "fiscalDocNum"), state.lastDocumentNumber);
        // The answer carries the fiscal sign as a JSON string while the emulator holds a number,
        // hence the conversion.
        EXPECT_EQ(textOf(shift, "fiscalSign"),
                  std::to_string(state.documents.at(state.lastDocumentNumber).fiscalSign));
        ASSERT_EQ(emu.operations(2).size(), 1u);
    }

    const json::Value opened = cmdtest::parse(command(
        "OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})"));
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
    EXPECT_EQ(intOf(opened, "shiftNum"), 12);

    // A qty of 10000 is one unit: 1 x 8990 = 8990, 2 x 4500 = 9000 and 0.5 x 100000 = 50000. The
    // receipt total is therefore 67990.
    const char* goods[] = {
        R"("productName":"Молоко","qty":10000,"price":8990,"sum":8990,"taxCode":1)",
        R"("productName":"Хлеб","qty":20000,"price":4500,"sum":9000,"taxCode":6)",
        R"("productName":"Сыр","qty":5000,"price":100000,"sum":50000,"taxCode":6,"productTypeCode":1)"};
    for (int n = 0; n < 3; ++n) {
        const json::Value added = cmdtest::parse(command("AddGoods", goods[n]));
        ASSERT_EQ(intOf(added, "result"), 0) << textOf(added, "description");
        EXPECT_EQ(intOf(added, "goodsNum"), n + 1);
    }
    // Positions gather in the service until the receipt is closed.
    EXPECT_TRUE(emu.operations(4).empty());

    // The cash of 70000 exceeds the total of 67990 by 2010, so the tag 1031 check below can tell
    // the amount handed over from the amount due.
    const json::Value closed =
        cmdtest::parse(command("CloseCheck", R"("payment":{"cash":70000,"ecash":0})"));
    ASSERT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
    const auto state = emu.state();
    // All three positions must arrive in one operation; the size is asserted first because the
    // next line takes element 0.
    ASSERT_EQ(emu.operations(4).size(), 1u);
    const auto receipt = emu.operations(4).at(0).tlv;
    EXPECT_EQ(intOf(closed, "fiscalDocNum"), state.lastDocumentNumber);
    EXPECT_EQ(textOf(closed, "fiscalSign"),
              std::to_string(state.documents.at(state.lastDocumentNumber).fiscalSign));
    int positions = 0;
    for (const auto& node : receipt)
        positions += node.tag == 1059 ? 1 : 0;
    EXPECT_EQ(positions, 3);
    ASSERT_NE(tv::fremu::findTag(receipt, 1031), nullptr);
    EXPECT_EQ(tv::fremu::findTag(receipt, 1031)->number(), 70000u);

    const json::Value status = cmdtest::parse(command("GetStatus"));
    ASSERT_EQ(intOf(status, "result"), 0) << textOf(status, "description");
    const json::Value* shiftInfo = status.findFirst("shiftInfo", json::Kind::Object);
    ASSERT_NE(shiftInfo, nullptr);
    EXPECT_TRUE(shiftInfo->findFirst("isOpen")->getBool());
    EXPECT_EQ(intOf(*shiftInfo, "num"), 12);
    const json::Value* fnInfo = status.findFirst("fnInfo", json::Kind::Object);
    ASSERT_NE(fnInfo, nullptr);
    EXPECT_EQ(textOf(*fnInfo, "fnNum"), state.fnSerial);
    // Compares with the snapshot taken after CloseCheck, so GetStatus must not have produced a
    // document of its own.
    EXPECT_EQ(intOf(*fnInfo->findFirst("lastDoc"), "num"), state.lastDocumentNumber);

    const json::Value shiftClosed = cmdtest::parse(command("CloseShift"));
    ASSERT_EQ(intOf(shiftClosed, "result"), 0) << textOf(shiftClosed, "description");
    EXPECT_EQ(intOf(shiftClosed, "shiftNum"), 12);
    // Asks for the state again, since the local copy still shows the shift open.
    EXPECT_FALSE(emu.state().shift.open);
    EXPECT_EQ(emu.operations(8).size(), 1u);

    closeSession();
    EXPECT_EQ(command("GetStatus"), R"({"result":618,"description":"Неверный ключ сессии"})");
}

TEST_F(EndToEnd, RegisterThenReadTheRegistration)
{
    // Must precede the registration, so that the values read back later come from this RegisterKKT
    // and not from an earlier setup.
    emu.setUnregistered();
    openSession();
    const json::Value registered = cmdtest::parse(command(
        "RegisterKKT",
        R"("owner":{"name":"ООО \"Ромашка\"","inn":"6950000001"},)"
        R"("kkt":{"regNum":"0000000002012345","address":"г. Тверь","location":"Зал 2",)"
        R"("mode":{"encryptData":true,"forInternet":true}},)"
        R"("ofd":{"name":"ОФД","inn":"7704211201","url":"ofd.ru","port":7777},)"
        R"("taxSystem":[0,2],"cashierInfo":{"cashierName":"Иванова"})"));
    ASSERT_EQ(intOf(registered, "result"), 0) << textOf(registered, "description");
    const auto state = emu.state();
    EXPECT_EQ(intOf(registered, "fiscalDocNum"), state.registration.documentNumber);
    EXPECT_EQ(textOf(registered, "fiscalSign"),
              std::to_string(state.documents.at(state.registration.documentNumber).fiscalSign));
    ASSERT_EQ(emu.operations(1).size(), 1u);
    const auto list = emu.operations(1).at(0).tlv;
    // The request has no member for tag 1060 or 1117, so the service has to supply both values
    // itself.
    ASSERT_NE(tv::fremu::findTag(list, 1060), nullptr);
    EXPECT_EQ(tv::fremu::findTag(list, 1060)->text(), "www.nalog.gov.ru");
    ASSERT_NE(tv::fremu::findTag(list, 1117), nullptr);
    EXPECT_EQ(tv::fremu::findTag(list, 1117)->text(), "noreply@nalog.ru");

    // Reads the data back through a separate command. The owner's escaped quotes must return as
    // plain quotes, and regNum is compared as text so that its leading zeros count.
    const json::Value info = cmdtest::parse(command("GetRegistrationInfo"));
    ASSERT_EQ(intOf(info, "result"), 0) << textOf(info, "description");
    EXPECT_TRUE(info.findFirst("isRegistered")->getBool());
    const json::Value* reg = info.findFirst("registrationInfo", json::Kind::Object);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(textOf(*reg->findFirst("owner"), "name"), "ООО \"Ромашка\"");
    EXPECT_EQ(textOf(*reg->findFirst("owner"), "inn"), "6950000001");
    EXPECT_EQ(textOf(*reg->findFirst("kkt"), "regNum"), "0000000002012345");
    const json::Value* taxSystem = reg->findFirst("taxSystem", json::Kind::Array);
    ASSERT_NE(taxSystem, nullptr);
    // The size is asserted before element 1 is read; the two tax systems must come back in the
    // order they were sent.
    ASSERT_EQ(taxSystem->getArray().size(), 2u);
    EXPECT_EQ(taxSystem->getArray()[1].getInt64(), 2);
    closeSession();
}

TEST_F(EndToEnd, PrintTextAndBarCode)
{
    openSession();
    EXPECT_EQ(command("PrintText", R"("text":"Hello")"), R"({"result":0})");
    EXPECT_EQ(command("PrintBarCode", R"("bcType":4,"value":"ABC1")"), R"({"result":0})");
    const auto printout = emu.state().printout;
    ASSERT_FALSE(printout.textBlocks.empty());
    // Searches the block instead of comparing it whole, so other bytes around the text do not
    // matter.
    const std::string block(printout.textBlocks[0].begin(), printout.textBlocks[0].end());
    EXPECT_NE(block.find("Hello"), std::string::npos);
    ASSERT_EQ(printout.barcodes.size(), 1u);
    EXPECT_EQ(printout.barcodes[0].kind, 4);
    EXPECT_EQ(std::string(printout.barcodes[0].data.begin(), printout.barcodes[0].data.end()),
              "ABC1");
    closeSession();
}

} // namespace
