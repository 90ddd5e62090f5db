/*
 * Stands up a whole link for one test and takes it down again. A test builds the rig, scripts the
 * register through reg, takes a record with the session filled in and passes it to an operation of
 * mode; afterwards it checks the record and what reg received. The codes in Cmd are shared with
 * the register's table, and dateTime builds the dates for scripted answers.
 */
#pragma once
// A VelmC1Mode on a Vcom link over loopback TCP to the register emulator,
// whose fr2 pipes are played by Fr2Register; every time-out and pause of the
// link and the command set runs at a twentieth.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/Encoding.h"
#include "devices/vcom/VelmC1Mode.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "link/PortExchTCP_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "link/VcomServicePipes.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/vcom-c/Fr2Register.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace vcomc {

using namespace lumo::trexch;

inline constexpr VcomTimeScale kTestScale{1, 20};
inline const std::string kSession = "sess-1-7f3a";

// fr2 command codes.
enum Cmd : std::uint16_t {
    // Each code needs a row in the register's command table; a request without one is neither
    // recorded nor answered.
    kShiftOpen = 103,
    kShiftClose = 104,
    kTicketOpen = 105,
    kTicketOper = 106,
    kTicketClose = 107,
    kTicketReset = 108,
    kTableParam = 109,
    kStatus = 110,
    kSettlements = 111,
    kCashInOut = 112,
    kPrintText = 113,
    kPrintBarcode = 114,
    kLineLength = 115,
    kXReport = 116,
};

// Polls until the condition holds. The last check after the deadline counts a condition that came
// true during the final sleep.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

struct C1Rig {
    // Built from the bottom up: each layer takes the one below it. The fr2 handlers go in before
    // the emulator starts to listen, and its port number is read only after that.
    explicit C1Rig(vcomemu::Options options = {}) : emu(std::move(options))
    {
        reg = Fr2Register::install(emu);
        EXPECT_TRUE(emu.startTcp());
        port = PortExchTCP_Sync::create(emu.tcpPort(), "127.0.0.1", kTestScale);
        port->start();
        fifo = PortRW_FIFO::create(port, kTestScale);
        fifo->start();
        core = VcomCore::create(fifo, kTestScale);
        core->init();
        broadcast = VcomPipeBroadcast::create(core);
        core->pipe_reg(broadcast);
        // Both ends must see the connection before the first operation, or a test could fail on a
        // link still being set up.
        EXPECT_TRUE(eventually([&] { return port->TestPort() == 0; }));
        EXPECT_TRUE(emu.waitConnected(std::chrono::milliseconds(5000)));
        layer = VelmServiceLayer::create(core);
        mode = std::make_unique<VelmC1Mode>(core, layer);
    }
    // The users of the core go first, then the core is shut down, and the emulator stops last so
    // that the link still has its peer until then.
    ~C1Rig()
    {
        mode.reset();
        layer.reset();
        core->deinit();
        emu.stop();
    }

    // A record head as the 1C handlers hand it over.
    template <class Record>
    Record record() const
    {
        Record rec;
        rec.sessionId = kSession;
        return rec;
    }

    vcomemu::VcomEmulator emu;
    std::shared_ptr<Fr2Register> reg;
    std::shared_ptr<PortExchTCP_Sync> port;
    std::shared_ptr<PortRW_FIFO> fifo;
    std::shared_ptr<VcomCore> core;
    std::shared_ptr<VcomPipeBroadcast> broadcast;
    std::shared_ptr<VelmServiceLayer> layer;
    std::unique_ptr<VelmC1Mode> mode;
};

// Checks no ranges, so a test can build a date with year 26 or second 75.
inline PrDateTime_T dateTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s)
{
    PrDateTime_T t;
    t.mutable_date()->set_year(y);
    t.mutable_date()->set_month(mo);
    t.mutable_date()->set_day(d);
    t.mutable_time()->set_hour(h);
    t.mutable_time()->set_min(mi);
    t.mutable_time()->set_sec(s);
    return t;
}

}  // namespace vcomc
