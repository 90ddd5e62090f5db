/*
 * Builds a complete link for a test: emulator, TCP port, FIFO, core and broadcast pipe, each set
 * up on top of the one before. The constructor then waits for both ends to see the connection, so
 * a test can send at once. Tests add their own pipes through the rig, which registers them with
 * the core; small helpers poll for conditions and convert between byte types.
 */
#pragma once
// A Vcom link over loopback TCP to the register emulator with its message
// layer, built the way the device family builds it, with shortened times.

#include "link/PortExchTCP_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "link/VcomServicePipes.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vcommsg {

using namespace lumo::trexch;
using vcomemu::Bytes;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every time-out of the link and the message layer at a tenth.
inline constexpr VcomTimeScale kTestScale{1, 10};

// The predicate is tried once more after the deadline, so a change during the last 2 ms sleep
// still counts, and even a zero time-out tests it once.
template <class Pred>
bool eventually(Pred pred, milliseconds timeout = milliseconds(5000))
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return pred();
}

inline ByteChunk as_chunk(const Bytes& b) { return ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size())); }
inline Bytes as_bytes(const ByteChunk& c) { return c.is_null() ? Bytes{} : Bytes(c.bytes(), c.bytes() + c.len); }

struct MsgRig {
    explicit MsgRig(VcomTimeScale scale = kTestScale)
    {
        fiscal = vcomemu::installFiscalPipes(emu);
        EXPECT_TRUE(emu.startTcp());
        port = PortExchTCP_Sync::create(emu.tcpPort(), "127.0.0.1", scale);
        port->start();
        fifo = PortRW_FIFO::create(port, scale);
        fifo->start();
        core = VcomCore::create(fifo, scale);
        core->init();
        broadcast = VcomPipeBroadcast::create(core);
        core->pipe_reg(broadcast);
        EXPECT_TRUE(eventually([&] { return port->TestPort() == 0; }));
        EXPECT_TRUE(emu.waitConnected(milliseconds(5000)));
    }
    ~MsgRig()
    {
        // The core goes down first, while the other end of the link still exists.
        core->deinit();
        emu.stop();
    }

    template <class P>
    std::shared_ptr<P> pipe()
    {
        auto p = P::create(core);
        EXPECT_TRUE(core->pipe_reg(p));
        return p;
    }

    // Declared first and so destroyed last, after the link objects that talk to it.
    vcomemu::VcomEmulator emu;
    std::shared_ptr<vcomemu::FiscalModel> fiscal;
    std::shared_ptr<PortExchTCP_Sync> port;
    std::shared_ptr<PortRW_FIFO> fifo;
    std::shared_ptr<VcomCore> core;
    std::shared_ptr<VcomPipeBroadcast> broadcast;
};

}  // namespace vcommsg
