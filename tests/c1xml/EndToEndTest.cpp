// End to end over the exchange port: a client speaking the framed protocol,
// the exchange server and command loop, the dispatcher with the C1_ handlers,
// an FR-family holder and the FR register emulator on a pseudo-terminal.
// Each command travels on a connection of its own, as the client library
// sends them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "c1xml/C1Commands.h"
#include "devices/fr/OfdSender.h"
#include "tests/c1xml/C1TestSupport.h"
#include "tests/support/ExchangeLoopFixture.h"

namespace {

using c1test::intMember;
using c1test::member;

class EndToEnd : public tvtest::ExchangeLoopFixture {
protected:
    void SetUp() override
    {
        c1test::Harness prepare;  // the temporary application-data folder
        startLoop([](tilvard::CommandTable& t) {
            tilvard::registerAllCommands(t);
            tilvard::registerC1Commands(t);
        });
    }

    json::Value call(const std::string& request) { return c1test::parse(callText(request)); }

    json::Value c1(const std::string& name, const std::string& members = "")
    {
        return call(sessionRequest(name, members));
    }
};

TEST_F(EndToEnd, ShiftReceiptStatusAndClose)
{
    const json::Value opened = call(R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
                                    emu.devicePath() + R"(","baudRate":115200})");
    ASSERT_EQ(intMember(opened, "result"), 0) << member(opened, "description");
    sessionKey = member(opened, "sessionKey");
    ASSERT_EQ(sessionKey.size(), 32u);

    const json::Value shift = c1("C1_OpenShift", R"("InputParameters":")" +
                                                     c1test::pythonBase64(R"(<InputParameters><Parameters CashierName="Иванов"/></InputParameters>)") +
                                                     "\"");
    ASSERT_EQ(intMember(shift, "result"), 0) << member(shift, "description");
    ASSERT_TRUE(emu.state().shift.open);
    const std::int64_t shiftNumber = intMember(shift, "SessionNumber");
    EXPECT_EQ(shiftNumber, emu.state().shift.number);
    EXPECT_EQ(c1test::pythonBase64Decode(member(shift, "OutputParameters")).find(
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OutputParameters><Parameters UrgentReplacementFN="),
              0u);

    const std::size_t textBlocksBefore = emu.state().printout.textBlocks.size();
    const std::string check =
        R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0" CashierName="Иванов"/>)"
        R"(<Positions><FiscalString Name="Молоко" Quantity="1.5" PriceWithDiscount="10" SumWithDiscount="15" Tax="20">)"
        R"(<GoodCodeData StampType="05" GTIN="4606068000032" SerialNumber="ABC123"/></FiscalString>)"
        R"(<TextString Text="Спасибо за покупку"/></Positions><Payments Cash="15"/></CheckPackage>)";
    const json::Value receipt =
        c1("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + c1test::pythonBase64(check) + "\"");
    ASSERT_EQ(intMember(receipt, "result"), 0) << member(receipt, "description");
    // Plain JSON values, the register's own.
    const json::Value* checkNumber = receipt.findFirst("CheckNumber", json::Kind::Int);
    const json::Value* sessionNumber = receipt.findFirst("SessionNumber", json::Kind::Int);
    const json::Value* fiscalSign = receipt.findFirst("FiscalSign", json::Kind::String);
    ASSERT_TRUE(checkNumber && sessionNumber && fiscalSign);
    EXPECT_EQ(sessionNumber->getInt64(), shiftNumber);
    const auto state = emu.state();
    const tv::fremu::FiscalDocument& doc = state.documents.rbegin()->second;
    EXPECT_EQ(doc.type, tv::fremu::DocType::Receipt);
    // Which of the receipt's numbers the FR family answers is its own choice.
    EXPECT_TRUE(checkNumber->getInt64() == doc.number || checkNumber->getInt64() == doc.receiptNumber)
        << checkNumber->getInt64();
    EXPECT_EQ(fiscalSign->getString(), std::to_string(doc.fiscalSign));
    // The text line went out after the receipt, as a document of its own.
    EXPECT_GT(state.printout.textBlocks.size(), textBlocksBefore);

    const json::Value status = c1("C1_GetCurrentStatus");
    ASSERT_EQ(intMember(status, "result"), 0) << member(status, "description");
    EXPECT_EQ(intMember(status, "SessionState"), 2);
    EXPECT_EQ(intMember(status, "SessionNumber"), shiftNumber);
    EXPECT_GT(intMember(status, "CheckNumber"), 0);
    EXPECT_TRUE(c1test::xmllintAccepts(c1test::pythonBase64Decode(member(status, "StatusParameters"))));

    const json::Value closed = c1("C1_CloseShift", R"("InputParameters":"")");
    ASSERT_EQ(intMember(closed, "result"), 0) << member(closed, "description");
    EXPECT_FALSE(emu.state().shift.open);
    EXPECT_EQ(intMember(closed, "SessionNumber"), shiftNumber);

    const json::Value bye = call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})");
    EXPECT_EQ(intMember(bye, "result"), 0);
    EXPECT_EQ(intMember(c1("C1_GetLineLength"), "result"), 618);
}

} // namespace
