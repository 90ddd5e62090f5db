// The FR holder's life: the identity check, the port choice, the port test,
// the device check and a tear-down that leaves the port free at once.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/frholder/HolderFixture.h"

namespace frholder_test {
namespace {

using namespace std::chrono_literals;
using lumo::trexch::FRHolder;
using tv::fremu::Fault;
using tv::fremu::FaultPlan;

class FrHolderLife : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emu.start()); }
    void TearDown() override { emu.stop(); }

    tv::fremu::FrEmulator emu;
};

TEST_F(FrHolderLife, MatchingSerialNumberMakesAHolder)
{
    auto holder = makeHolder(emu.devicePath(), "0123456789");
    EXPECT_EQ(holder->model(), "211K");
    EXPECT_EQ(holder->portName(), emu.devicePath());
    EXPECT_EQ(holder->baudRate(), 115200);
    EXPECT_EQ(holder->serialNumber(), "0123456789");
    EXPECT_EQ(holder->netPort(), 0);
    EXPECT_TRUE(holder->netAddress().empty());
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
    EXPECT_NE(holder->c1Mode(), nullptr);
    EXPECT_NE(holder->serviceLayer(), nullptr);
    EXPECT_EQ(holder->cachedTaxSystems(), 0xFF);
}

TEST_F(FrHolderLife, SerialNumberDifferingInCaseRefusesTheHolder)
{
    tv::fremu::Identity id;
    id.serialNumber = "ABC123";
    emu.setIdentity(id);
    try {
        makeHolder(emu.devicePath(), "abc123");
        FAIL() << "a holder was made";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Wrong SN or error getting it");
    }
    // The refused holder let go of the port.
    EXPECT_NO_THROW(makeHolder(emu.devicePath(), "ABC123"));
}

TEST_F(FrHolderLife, UnreadableSerialNumberRefusesTheHolder)
{
    emu.failCommand(0x45, 6, 1);
    EXPECT_THROW(makeHolder(emu.devicePath(), "0123456789"), std::logic_error);
}

TEST_F(FrHolderLife, NoSerialNumberNoIdentityQuery)
{
    auto holder = makeHolder(emu.devicePath());
    EXPECT_TRUE(emu.commands(0x45).empty());
}

TEST_F(FrHolderLife, UsbNamesSelectTheUsbPort)
{
    // No register on the bus: the USB port, not the serial one, refuses.
    for (const char* name : {"USB1", "usb1", "Usb2"})
        EXPECT_THROW(makeHolder(name), std::logic_error) << name;
}

TEST_F(FrHolderLife, OtherNamesSelectTheSerialPort)
{
    // A path that is no device: the serial port refuses with the system's
    // error, not the USB port's.
    EXPECT_THROW(makeHolder("/nonexistent/ttyFR"), std::system_error);
}

TEST_F(FrHolderLife, PortTestAndDeviceCheck)
{
    auto holder = makeHolder(emu.devicePath());
    holder->ofdSender()->wait_stop(2000);
    lumo::trexch::Holder& h = *holder;
    EXPECT_TRUE(h.PortIsValid());
    EXPECT_EQ(h.CheckDevice(), 0);
    emu.injectFault(Fault::Silence);
    EXPECT_EQ(h.CheckDevice(), -2);
}

TEST_F(FrHolderLife, CloseCheckPassesTheCachedTaxSystems)
{
    auto holder = makeHolder(emu.devicePath());
    holder->ofdSender()->wait_stop(2000);
    openShift(emu);
    ASSERT_TRUE(holder->RefreshDeviceInfo());
    lumo::trexch::Holder& h = *holder;
    lumo::trexch::NiboOpenCheckParams open;
    open.checkType = 1;
    open.taxSystem = 2; // not among the registered systems (0x01)
    open.cashierName = "Иванов";
    h.OpenCheck(open);
    lumo::trexch::NiboGoodsItem item;
    item.productName = "Хлеб";
    item.price = 100;
    item.sum = 100;
    h.AddGoods(item);
    lumo::trexch::NiboCloseCheckParams close;
    close.cash = 100;
    EXPECT_EQ(h.CloseCheck(close), -219);
    EXPECT_TRUE(emu.commands(0x53).empty());
}

TEST_F(FrHolderLife, TearDownFreesThePortAtOnce)
{
    auto holder = makeHolder(emu.devicePath());
    holder.reset();
    EXPECT_NO_THROW(holder = makeHolder(emu.devicePath()));
}

TEST_F(FrHolderLife, TearDownPullsTheSenderOffTheRegister)
{
    // The sender's first read of the OFD address gets no answer, so it is in
    // the middle of an exchange when the holder goes.
    emu.injectFault(FaultPlan(Fault::Silence, 0x5C, 1));
    auto holder = makeHolder(emu.devicePath());
    ASSERT_TRUE(emu.waitForCommand(0x5C, 5s));
    auto sender = holder->ofdSender();
    EXPECT_TRUE(sender->running());
    holder.reset();
    EXPECT_FALSE(sender->running()) << "the holder waits for its sender";
    sender.reset(); // the last hold on the port
    EXPECT_NO_THROW(holder = makeHolder(emu.devicePath()));
}

TEST_F(FrHolderLife, SenderStopsDuringItsPause)
{
    auto holder = makeHolder(emu.devicePath());
    auto sender = holder->ofdSender();
    EXPECT_TRUE(sender->running());
    EXPECT_TRUE(sender->wait_stop(2000));
    EXPECT_FALSE(sender->running());
    EXPECT_TRUE(sender->wait_stop(2000)) << "a stopped sender answers at once";
    EXPECT_TRUE(emu.commands(0x5C).empty()) << "stopped before its first turn";
}

} // namespace
} // namespace frholder_test
