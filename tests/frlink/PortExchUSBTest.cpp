/*
 * Drives PortExchUSB through a scripted USB backend and a simulated clock, so that transfer errors
 * and time-outs of up to 60 s play out without a register. A test fills the shared script with
 * devices, results and callbacks, opens a port on it, then checks the port's return codes and what
 * the script recorded. Script and clock stay in the test's hands after the port is built, so a
 * case can change the register's behaviour between two calls. The last test goes to the real
 * library instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "link/PortExchUSB.h"
#include "tests/frlink/FakeClock.h"
#include "tests/frlink/ScriptedUsb.h"

namespace {

using namespace std::chrono_literals;
using frlinktest::FakeClock;
using frlinktest::UsbScript;
using lumo::trexch::PortExchUSB;

class FrlinkUsbPort : public ::testing::Test {
protected:
    // The backend gets whatever `script` points to at this moment, so a case that wants a new
    // script must assign it before calling open().
    std::unique_ptr<PortExchUSB> open(const std::string& name = "USB1")
    {
        return std::make_unique<PortExchUSB>(name, std::make_unique<frlinktest::ScriptedUsb>(script),
                                             clock);
    }
    void SetUp() override { script->devices = {frlinktest::frDevice(4)}; }

    // The time since the test's start.
    std::chrono::milliseconds elapsed() const { return clock->elapsed(); }

    std::shared_ptr<UsbScript> script = std::make_shared<UsbScript>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

struct SelectCase {
    const char* name;
    // Zero-based index in the script's device list, not the number given to frDevice().
    long position;  // -1: "Can't open needed device"
};

TEST_F(FrlinkUsbPort, PortNameSelectsTheNthRegister)
{
    // The registers sit at indexes 1 and 4. The entry at index 3 must not be counted: if it were,
    // "USB2" would open 3 instead of 4.
    script->devices = {frlinktest::otherDevice(1), frlinktest::frDevice(2), frlinktest::otherDevice(3),
                       {false, 0x0483, 0xFFF0, 1, 4}, frlinktest::frDevice(5)};
    // A missing, zero or non-numeric number selects the first register, blanks before the number
    // and letters after it are ignored, and a negative number or one beyond the two registers is
    // refused.
    const SelectCase cases[] = {
        {"USB", 1},  {"usb", 1},  {"USB1", 1}, {"uSb2", 4}, {"USB0", 1}, {"USBx", 1},
        {"USB 2", 4}, {"USB2abc", 4}, {"USB3", -1}, {"USB-1", -1},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each name, otherwise the index left by the previous case could pass for this
        // one's.
        script->openedPosition = -1;
        if (c.position < 0) {
            try {
                open(c.name);
                ADD_FAILURE() << "opened";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Can't open needed device");
            }
            continue;
        }
        EXPECT_NO_THROW(open(c.name));
        EXPECT_EQ(script->openedPosition, c.position);
    }
}

TEST_F(FrlinkUsbPort, ConstructorFailuresAreLogicErrors)
{
    struct Case {
        const char* what;
        std::function<void(UsbScript&)> setup;
        const char* text;
    };
    const Case cases[] = {
        {"init fails", [](UsbScript& s) { s.initResult = -99; }, "Can't init libusb"},
        {"no devices", [](UsbScript& s) { s.devices.clear(); }, "Dont found usb-devs"},
        {"listing fails", [](UsbScript& s) { s.listError = -1; }, "Dont found usb-devs"},
        {"no register", [](UsbScript& s) { s.devices = {frlinktest::otherDevice(1)}; }, "Can't open needed device"},
        {"open fails", [](UsbScript& s) { s.openResult = -3; }, "Can't open needed device"},
        {"claim fails", [](UsbScript& s) { s.claimResult = -6; }, "Can't open needed device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new script per case keeps one case's failure out of the next. SetUp() filled just the
        // first script, so the device list is set again, and before setup() because some cases
        // replace it.
        script = std::make_shared<UsbScript>();
        script->devices = {frlinktest::frDevice(4)};
        c.setup(*script);
        try {
            open();
            ADD_FAILURE() << "opened";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // A failed claim leaves nothing open.
    EXPECT_TRUE(script->closed);
    // `script` still belongs to the last case here, the failed claim: the device had been opened
    // by then, so both the handle and the library context have to be given back.
    EXPECT_TRUE(script->exited);
}

TEST_F(FrlinkUsbPort, DestructorReleasesTheRegister)
{
    // The temporary port is destroyed on this line, and the script outlives it to show what the
    // destructor did.
    open().reset();
    EXPECT_TRUE(script->released);
    EXPECT_TRUE(script->closed);
    EXPECT_TRUE(script->exited);
}

TEST_F(FrlinkUsbPort, ReadsAnAnswerOfTheAnnouncedLength)
{
    // Length field 8 covers itself, the command and five more bytes; with the STX and two trailing
    // bytes that makes 11 in all.
    const std::vector<uint8_t> answer{0x02, 0x08, 0x00, 0x45, 0, 0, 0, 0, 0, 0x11, 0x22};
    // The announced length goes out through the reference, while the 2 returned is the size of the
    // reply itself; a negative return stands for a failed request.
    script->answerLength = [&](uint16_t& n) {
        n = static_cast<uint16_t>(answer.size());
        return 2;
    };
    script->bulkIn = [&](uint8_t* buf, int len, int& t) {
        // The port must ask for the 11 announced bytes, not for the 256 the caller's buffer could
        // take.
        EXPECT_EQ(len, static_cast<int>(answer.size()));
        std::memcpy(buf, answer.data(), answer.size());
        t = len;
        return 0;
    };
    auto port = open();
    std::vector<uint8_t> buf(256);
    EXPECT_EQ(port->ReadFunc(1000, buf.data(), 256), static_cast<int>(answer.size()));
    buf.resize(answer.size());
    EXPECT_EQ(buf, answer);
    EXPECT_FALSE(port->in_operation);
}

TEST_F(FrlinkUsbPort, WorkingStatusExtendsTheReadPastTheCallersTimeout)
{
    // 0x06 for 5 s (reported every 50 ms), then done; the caller gave 1 s.
    const auto start = clock->now();
    // The status depends on the clock, so this read ends because the port's own polling moves
    // simulated time past 5 s.
    script->status = [&](std::array<uint8_t, 2>& s) {
        s = {static_cast<uint8_t>(clock->now() - start < 5s ? 0x06 : 0x00), 0};
        return 2;
    };
    script->answerLength = [](uint16_t& n) { n = 9; return 2; };
    script->bulkIn = [](uint8_t* buf, int len, int& t) {
        std::memset(buf, 0x02, static_cast<size_t>(len));
        t = len;
        return 0;
    };
    auto port = open();
    uint8_t buf[64];
    EXPECT_EQ(port->ReadFunc(1000, buf, sizeof buf), 9);
    EXPECT_GE(elapsed(), 5s);
}

TEST_F(FrlinkUsbPort, StopStatusReturnsItsTwoBytes)
{
    // No answer length is scripted: a stop status ends the read at once, and its two bytes are
    // handed over as the data.
    script->status = [](std::array<uint8_t, 2>& s) { s = {0x05, 0x2A}; return 2; };
    auto port = open();
    uint8_t buf[64] = {};
    EXPECT_EQ(port->ReadFunc(1000, buf, sizeof buf), 2);
    EXPECT_EQ(buf[0], 0x05);
    EXPECT_EQ(buf[1], 0x2A);
}

struct ReadFailCase {
    const char* what;
    std::function<void(UsbScript&, FakeClock&)> setup;
    uint32_t size;
    int result;
};

TEST_F(FrlinkUsbPort, ReadFailuresByPhase)
{
    // Ordered by the phase that fails: buffer check, status, length, bulk read. A callback left
    // unset keeps the script's default, with which the status phase passes and the length stays 0.
    const ReadFailCase cases[] = {
        {"buffer too small for a stop status", [](UsbScript&, FakeClock&) {}, 1, -7},
        {"status request fails",
         [](UsbScript& s, FakeClock&) { s.status = [](std::array<uint8_t, 2>&) { return -7; }; }, 64, -9},
        {"never done",
         [](UsbScript& s, FakeClock&) {
             // 0x11 means neither working, stopped nor done, so it does not extend the wait and
             // the caller's 1 s runs out.
             s.status = [](std::array<uint8_t, 2>& st) { st = {0x11, 0}; return 2; };
         },
         64, -2},
        {"length request fails", [](UsbScript& s, FakeClock&) { s.answerLength = [](uint16_t&) { return -1; }; }, 64, -10},
        {"length stays 0", [](UsbScript&, FakeClock&) {}, 64, -3},
        {"answer longer than the buffer",
         [](UsbScript& s, FakeClock&) {
             // 300 bytes do not fit into 256, and this has to be noticed before the bulk read
             // starts, hence the failure planted in bulkIn.
             s.answerLength = [](uint16_t& n) { n = 300; return 2; };
             s.bulkIn = [](uint8_t*, int, int& t) {
                 ADD_FAILURE() << "bulk read of an answer that does not fit";
                 t = 0;
                 return -1;
             };
         },
         256, -4},
        {"bulk read fails",
         [](UsbScript& s, FakeClock&) {
             s.answerLength = [](uint16_t& n) { n = 9; return 2; };
             s.bulkIn = [](uint8_t*, int, int& t) { t = 0; return -7; };
         },
         64, -2},
        {"bulk read short",
         [](UsbScript& s, FakeClock&) {
             s.answerLength = [](uint16_t& n) { n = 9; return 2; };
             // The transfer reports success but brings 4 of 9 bytes; a partial answer gives the
             // same -2 as a failed transfer.
             s.bulkIn = [](uint8_t*, int, int& t) { t = 4; return 0; };
         },
         64, -2},
        {"no data within 300 ms",
         [](UsbScript& s, FakeClock&) { s.answerLength = [](uint16_t& n) { n = 9; return 2; }; }, 64, -6},
    };
    for (const ReadFailCase& c : cases) {
        SCOPED_TRACE(c.what);
        script = std::make_shared<UsbScript>();
        script->devices = {frlinktest::frDevice(4)};
        c.setup(*script, *clock);
        auto port = open();
        std::vector<uint8_t> buf(c.size);
        EXPECT_EQ(port->ReadFunc(1000, buf.data(), c.size), c.result);
        EXPECT_FALSE(port->in_operation);
    }
}

TEST_F(FrlinkUsbPort, GlobalLimitOfSixtySecondsEndsEveryPhase)
{
    // The clock is not reset between reads, so the limit is measured from here. Each 0x06 extends
    // the 1 s time-out, and the 60 s cap is what ends the read.
    const auto start = clock->now();
    // Status: working for ever.
    script->status = [](std::array<uint8_t, 2>& s) { s = {0x06, 0}; return 2; };
    auto port = open();
    uint8_t buf[64];
    EXPECT_EQ(port->ReadFunc(1000, buf, sizeof buf), -6);
    EXPECT_GE(clock->now() - start, 60s);
    EXPECT_LT(clock->now() - start, 61s);
}

TEST_F(FrlinkUsbPort, GlobalLimitDecidesOnlyForPhasesShortOfTheirGoal)
{
    // Captured by reference below, so assigning it again restarts the 59.9 s of working status for
    // a later read.
    auto origin = clock->now();
    script->status = [&](std::array<uint8_t, 2>& s) {
        s = {static_cast<uint8_t>(clock->now() - origin < 59900ms ? 0x06 : 0x00), 0};
        return 2;
    };
    // Data that arrives in the poll during which the limit passes is returned.
    script->answerLength = [](uint16_t& n) { n = 9; return 2; };
    script->bulkIn = [&](uint8_t* buf, int len, int& t) {
        // The status phase ends at about 59.9 s and this step carries the clock to about 60.1 s,
        // past the limit, yet the complete answer still counts.
        clock->advance(200ms);
        std::memset(buf, 0x02, static_cast<size_t>(len));
        t = len;
        return 0;
    };
    auto port = open();
    uint8_t buf[64];
    EXPECT_EQ(port->ReadFunc(1000, buf, sizeof buf), 9);

    // A length that is still 0 when the limit passes is a time-out, not -3.
    script->answerLength = [](uint16_t& n) { n = 0; return 2; };
    // With the working phase restarted, about 0.1 s is left for the length. The read after this
    // one keeps the same origin, finds the status done at once and so fails with -3.
    origin = clock->now();
    EXPECT_EQ(port->ReadFunc(1000, buf, sizeof buf), -6);
    // Without the limit close by, the same register gives -3.
    EXPECT_EQ(port->ReadFunc(1000, buf, sizeof buf), -3);
}

TEST_F(FrlinkUsbPort, WritesCommandsInOneBulkTransfer)
{
    auto port = open();
    const uint8_t frame[] = {0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D};
    EXPECT_EQ(port->WriteFunc(3000, frame, sizeof frame), 6);
    ASSERT_EQ(script->bulkOut.size(), 1u);
    EXPECT_EQ(script->bulkOut[0], std::vector<uint8_t>(frame, frame + 6));
    EXPECT_EQ(script->lastBulkOutTimeout, 3000u);
    EXPECT_FALSE(port->in_operation);
}

TEST_F(FrlinkUsbPort, OneByteWriteIsAContinueSignal)
{
    // A busy register would refuse a whole frame with -9; a single byte skips that check and
    // travels as a continue request, not as bulk data.
    script->status = [](std::array<uint8_t, 2>& s) { s = {0x06, 0}; return 2; };  // busy
    auto port = open();
    const uint8_t reply = 0x04;
    EXPECT_EQ(port->WriteFunc(3000, &reply, 1), 1);
    EXPECT_TRUE(script->bulkOut.empty());
    EXPECT_EQ(script->continues, std::vector<uint8_t>{0x04});
    script->continueResult = -1;
    EXPECT_EQ(port->WriteFunc(3000, &reply, 1), -1);
}

TEST_F(FrlinkUsbPort, WriteFailures)
{
    const uint8_t frame[] = {0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D};
    {
        script->status = [](std::array<uint8_t, 2>& s) { s = {0x06, 0}; return 2; };
        auto port = open();
        // Busy is reported before anything is sent, so the caller can repeat the frame without the
        // register having seen part of it.
        EXPECT_EQ(port->WriteFunc(3000, frame, sizeof frame), -9);
        EXPECT_TRUE(script->bulkOut.empty());
    }
    {
        // The first script would keep answering busy and hide the failures tested below.
        script = std::make_shared<UsbScript>();
        script->devices = {frlinktest::frDevice(4)};
        auto port = open();
        port->reset_request = true;
        EXPECT_EQ(port->WriteFunc(3000, frame, sizeof frame), -50);
        EXPECT_TRUE(script->bulkOut.empty());
        port->reset_request = false;
        // A short bulk transfer is an error, not a partial count as on the serial port.
        script->bulkOutShort = 1;
        EXPECT_EQ(port->WriteFunc(3000, frame, sizeof frame), -1);
        // Cleared so that the next -1 comes from the transfer result alone.
        script->bulkOutShort = 0;
        script->bulkOutResult = -7;
        EXPECT_EQ(port->WriteFunc(3000, frame, sizeof frame), -1);
        EXPECT_FALSE(port->in_operation);
    }
}

TEST_F(FrlinkUsbPort, TestPortTriesUntilItsTimeout)
{
    auto port = open();
    EXPECT_EQ(port->TestPort(500), 0);
    script->status = [](std::array<uint8_t, 2>&) { return -4; };  // unplugged
    const auto start = clock->now();
    // A failing status is retried until the 500 ms are used up; the upper bound of 600 ms limits
    // how far the last try may overrun.
    EXPECT_EQ(port->TestPort(500), -1);
    EXPECT_GE(clock->now() - start, 500ms);
    EXPECT_LT(clock->now() - start, 600ms);
}

TEST(FrlinkUsbLibusb, ConstructorFailsCleanlyWithoutARegister)
{
    // No FR register is attached to a build machine; whether libusb starts
    // at all (no USB bus in a container) or finds no register, the port
    // refuses with a logic error and leaks nothing.
    EXPECT_THROW(PortExchUSB("USB1"), std::logic_error);
    EXPECT_THROW(PortExchUSB("USB7"), std::logic_error);
}

}  // namespace
