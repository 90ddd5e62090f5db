// A holder of the FR family on the FR register emulator, over a real
// pseudo-terminal, with every time-out of the holder, its engine, its port
// and its OFD sender shortened by the same factor.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/Logger.h"
#include "devices/fr/FRHolder.h"
#include "devices/fr/OfdSender.h"
#include "tests/emulators/fr/FrEmulator.h"

namespace frholder_test {

// 3000/10000 ms become 150/500 ms, the sender's 10 s turns 500 ms.
constexpr unsigned kScale = 20;

// TV_FRHOLDER_LOG=<file> writes the holder's log lines there, to follow a
// failing exchange.
inline void logFromEnvironment()
{
    if (const char* file = std::getenv("TV_FRHOLDER_LOG"))
        Logger::Get().Open(file);
}

inline std::shared_ptr<lumo::trexch::FRHolder> makeHolder(const std::string& device,
                                                          const std::string& serial = "",
                                                          unsigned scale = kScale)
{
    logFromEnvironment();
    return std::make_shared<lumo::trexch::FRHolder>(device, 115200, false, "", serial,
                                                    lumo::trexch::PortClock::scaled(scale));
}

// The emulator's clock and a shift opened an hour before it.
inline void openShift(tv::fremu::FrEmulator& emu, uint16_t number = 5, uint16_t receipts = 0)
{
    const uint32_t now = emu.state().clock;
    emu.setShift(true, number, now - 3600, receipts);
}

// The holder with its OFD sender stopped, so that the journal holds only
// what the command under test sent.
class HolderOnEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emu.start());
        holder = makeHolder(emu.devicePath());
        ASSERT_TRUE(holder->ofdSender()->wait_stop(2000));
        emu.clearJournal();
    }
    void TearDown() override
    {
        holder.reset();
        emu.stop();
    }

    // Every call goes through the holder's interface, as the command server's.
    lumo::trexch::Holder& h() { return *holder; }

    tv::fremu::FrEmulator emu;
    std::shared_ptr<lumo::trexch::FRHolder> holder;
};

} // namespace frholder_test
