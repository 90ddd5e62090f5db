// A register on the emulator's pseudo-terminal driven through the JSON
// command set, as the holder wires it: one serial port behind the port
// arbiter, one frame engine, the FR service layer and FrNiboMode sharing it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/fr/FrNiboMode.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/TrExch.h"
#include "link/PortExchRS.h"
#include "link/ThreadPushForward.h"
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
        auto port = std::make_shared<lumo::trexch::PortExchRS>(
            emu.devicePath(), 115200, lumo::trexch::PortClock::scaled(kClockScale));
        arbiter = std::make_shared<lumo::trexch::ThreadPushForward>(port);
        exch = std::make_shared<lumo::trexch::TrExch>(arbiter, true);
        service = std::make_shared<lumo::trexch::FrServiceLayer>(exch);
        nibo = std::make_shared<FrNiboMode>(exch, service);
    }
    void TearDown() override
    {
        nibo.reset();
        service.reset();
        exch.reset();
        arbiter.reset();
        emu.stop();
    }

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
    std::shared_ptr<lumo::trexch::ThreadPushForward> arbiter;
    std::shared_ptr<lumo::trexch::TrExch> exch;
    std::shared_ptr<lumo::trexch::FrServiceLayer> service;
    std::shared_ptr<FrNiboMode> nibo;
};

inline Bytes bytesOf(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace frnibo
