// A register on the emulator's pseudo-terminal driven through its holder, as
// the command server drives it: every operation goes through the Holder's
// NiboMode slots, which forward to the FR holder's FrNiboMode.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/fr/FRHolder.h"
#include "devices/fr/FrNiboMode.h"
#include "devices/fr/OfdSender.h"
#include "link/PortExch.h"
#include "tests/emulators/fr/FrEmulator.h"

namespace frnibo {

using lumo::trexch::FrNiboMode;
using tv::fremu::Bytes;
using tv::fremu::TlvNode;
using tv::fremu::TlvTree;

// The port runs every production span five times faster (3000/10000 ms
// command time-outs become 600/2000 ms).
constexpr unsigned kClockScale = 5;

// 2026-01-01T10:00:00 counted as UTC, the emulator's default clock.
constexpr uint32_t kClock = 1767261600;

inline const std::string kOk = "Успешное выполнение команды";

class NiboEmu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emu.start());
        holder = std::make_shared<lumo::trexch::FRHolder>(
            emu.devicePath(), 115200, false, "", "", lumo::trexch::PortClock::scaled(kClockScale));
        // The OFD sender would put its own polls among the commands under test.
        ASSERT_TRUE(holder->ofdSender()->wait_stop(2000));
        ASSERT_NE(mode(), nullptr) << "the holder has no JSON command set";
        emu.clearJournal();
    }
    void TearDown() override
    {
        holder.reset();
        emu.stop();
    }

    // The holder's own JSON command set, for what only it can tell.
    std::shared_ptr<FrNiboMode> mode() const
    {
        return std::dynamic_pointer_cast<FrNiboMode>(holder->niboMode());
    }
    std::string textOf(int code) const { return holder->serviceLayer()->GetErrorText(code); }

    // The lists of every 0x53 command with this operation code.
    std::vector<TlvTree> sentLists(uint16_t op) const
    {
        std::vector<TlvTree> out;
        for (const auto& e : emu.operations(op)) {
            EXPECT_TRUE(e.tlvOk);
            out.push_back(e.tlv);
        }
        return out;
    }
    // 0x53 commands other than reading documents back (op 87).
    size_t documentCommands() const
    {
        size_t n = 0;
        for (const auto& e : emu.commands(0x53))
            if (e.operation && *e.operation != 87)
                ++n;
        return n;
    }

    tv::fremu::FrEmulator emu;
    std::shared_ptr<lumo::trexch::FRHolder> holder;
};

inline Bytes bytesOf(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace frnibo
