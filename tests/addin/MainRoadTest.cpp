// The main road of a 1C receipt: our host loads velm211kWin64_1_0, which
// binds the real libtilvard64 found through the install location; the
// library talks to the real tilvard service, which drives the FR register
// emulator over a pseudo-terminal. The numbers 1C gets back must be the ones
// the emulator issued.

#include "tests/addin/AddInTestSupport.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/support/TilvardProcess.h"

#include <gtest/gtest.h>


namespace tv::addin {
namespace {

using host::HostedComponent;
using host::Params;
using namespace std::chrono_literals;

// Builds text such as "code 2012: ..." for failure messages. The message is read only if the
// parameter really holds a string, so a call that left it untouched yields the code with no text.
std::u16string lastErrorOf(HostedComponent& component)
{
    tVariant code = host::emptyVariant();
    Params text(1);
    component.call(u"GetLastError", code, text);
    return u"code " + host::utf16Of(std::to_string(code.ulVal)) + u": " +
           (text[0].vt == VTYPE_PWSTR ? host::textOf(text[0]) : u"");
}

// Used for both opening and closing the shift.
constexpr const char16_t* kShiftInput =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    u"<InputParameters><Parameters CashierName=\"Иванов И.И.\" CashierVATIN=\"\"/></InputParameters>";

// The amounts have to agree: 2 x 35.50 gives the line sum of 71.00, and the cash payment covers
// exactly that.
constexpr const char16_t* kCheckPackage =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    u"<CheckPackage>"
    u"<Parameters CashierName=\"Иванов И.И.\" PaymentType=\"1\" TaxVariant=\"0\"/>"
    u"<Positions>"
    u"<FiscalString Name=\"Хлеб\" Quantity=\"2\" PriceWithDiscount=\"35.50\" SumWithDiscount=\"71.00\""
    u" Tax=\"none\" SignMethodCalculation=\"4\" SignCalculationObject=\"1\"/>"
    u"</Positions>"
    u"<Payments Cash=\"71.00\" ElectronicPayment=\"0\" AdvancePayment=\"0\" Credit=\"0\" CashProvision=\"0\"/>"
    u"</CheckPackage>";

TEST(AddInMainRoad, ReceiptNumbersComeFromTheRegister)
{
    // Started first because the path of its pseudo-terminal is passed to the component as ComDev
    // below.
    fremu::FrEmulator emulator;
    ASSERT_TRUE(emulator.start());

    tvtest::TilvardProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitReady(20s)) << "the service did not become ready\n" << service.output();
    // Read after the service has reported ready, then handed to the component as its Port.
    const int commandPort = service.commandPort();

    test::installAt(TV_ADDIN_E2E_INSTALL);
    {
        // The inner block ends the component before the module that holds its code, as locals are
        // destroyed in reverse order, and both before the install location and the emulator go
        // away.
        host::AddInModule module(TV_ADDIN_SET1);
        HostedComponent component(module);
        tVariant result = host::emptyVariant();

        // Every value is passed as text, numbers included. All of them must be set before Open,
        // which uses them to reach the service and the device.
        const std::pair<std::u16string, std::u16string> settings[] = {
            {u"Uri", u"127.0.0.1"},
            {u"Port", host::utf16Of(std::to_string(commandPort))},
            {u"Model", u"211K"},
            {u"ComDev", host::utf16Of(emulator.devicePath())},
            {u"Baud", u"115200"},
        };
        for (const auto& [name, value] : settings) {
            Params p(2);
            p.text(0, name).text(1, value);
            // Two separate checks: call() tells whether the method could be run, result.bVal
            // whether it succeeded.
            ASSERT_TRUE(component.call(u"SetParameter", result, p));
            ASSERT_TRUE(result.bVal) << host::utf8Of(name);
        }

        Params open(1);
        ASSERT_TRUE(component.call(u"Open", result, open));
        ASSERT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component)) << "\n" << service.output();
        // The identifier returned by Open goes into parameter 0 of each later call, so nothing
        // below works without it.
        const std::u16string device = host::textOf(open[0]);

        Params shift(5);
        shift.text(0, device).text(1, kShiftInput);
        ASSERT_TRUE(component.call(u"OpenShift", result, shift));
        ASSERT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component));
        // Parameter 3 returns the shift number, which is compared with the receipt's further down.
        EXPECT_EQ(shift[3].vt, VTYPE_I4);

        Params check(7);
        check.text(0, device).boolean(1, false).text(2, kCheckPackage);
        ASSERT_TRUE(component.call(u"ProcessCheck", result, check));
        ASSERT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component));

        // Kept in a local because receipt refers into it; taking the reference from a temporary
        // would leave it dangling.
        const auto state = emulator.state();
        ASSERT_FALSE(state.documents.empty());
        // The last entry of the ordered container is the receipt, as it was the latest document
        // issued; opening the shift came before it.
        const fremu::FiscalDocument& receipt = state.documents.rbegin()->second;
        EXPECT_EQ(check[3].vt, VTYPE_I4);
        // A receipt's check number is its fiscal document number.
        EXPECT_EQ(check[3].lVal, static_cast<std::int32_t>(receipt.number));
        EXPECT_EQ(check[4].vt, VTYPE_I4);
        EXPECT_EQ(check[4].lVal, receipt.shiftNumber);
        // Ties the two calls together: the receipt must belong to the shift that OpenShift
        // announced.
        EXPECT_EQ(check[4].lVal, shift[3].lVal);
        // The fiscal sign is handed over as text, unlike the two numbers before it, so it is
        // compared in decimal form.
        EXPECT_EQ(host::utf8Of(host::textOf(check[5])), std::to_string(receipt.fiscalSign));

        Params close(5);
        close.text(0, device).text(1, kShiftInput);
        ASSERT_TRUE(component.call(u"CloseShift", result, close));
        EXPECT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component));
        // Asks the emulator again, since the state taken earlier is a copy from before the shift
        // was closed.
        EXPECT_FALSE(emulator.state().shift.open);

        Params done(1);
        done.text(0, device);
        ASSERT_TRUE(component.call(u"Close", result, done));
        EXPECT_TRUE(result.bVal);
    }
    test::uninstall();
    emulator.stop();
}

} // namespace
} // namespace tv::addin
