// The OFD sender turning every few milliseconds beside thousands of commands
// on one register: the port arbiter keeps every exchange whole.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "devices/fr/OfdSender.h"
#include "devices/fr/TrExch.h"
#include "link/PortExchRS.h"
#include "tests/frholder/HolderFixture.h"
#include "tests/frholder/OfdServer.h"

namespace frholder_test {
namespace {

using namespace std::chrono_literals;
using tv::fremu::RegisterState;

TEST(OfdSenderBesideCommands, NoCommandLosesItsAnswerAndEveryMessageIsRelayed)
{
    // The sender turns every 2 ms instead of every 10 s while the command
    // side runs 3000 commands back to back on the same register: a command
    // that comes while the sender's exchange runs waits for it, so no
    // command reads the sender's answer (-5) or loses its own (-2, -1), and
    // a sender exchange that gives way before it wrote comes again.
    tv::fremu::FrEmulator emu;
    ASSERT_TRUE(emu.start());
    // A register that takes a moment over each answer, as a real one does,
    // and longer over the sender's fetch, so that the other side's turn can
    // fall between a command and its answer.
    tv::fremu::WireShape shape;
    shape.answerDelay = 2ms;
    shape.commandDelays[0xA1] = 2ms;
    emu.setWireShape(shape);
    constexpr int kMessages = 25;
    OfdServer server;
    OfdServer::Reply reply;
    reply.pieces.push_back(ofdPacket(6, 0x33));
    std::vector<OfdServer::Reply> script(kMessages * 4, reply);
    ASSERT_TRUE(server.start(script));
    emu.updateState([&](RegisterState& s) {
        s.ofdHost = "127.0.0.1";
        s.ofdPort = server.port();
    });
    for (int i = 0; i < kMessages; ++i)
        emu.queueOfdMessage(ofdPacket(8, static_cast<uint8_t>(i)));

    logFromEnvironment();
    auto port = std::make_shared<lumo::trexch::PortExchRS>(emu.devicePath(), 115200);
    auto arbiter = std::make_shared<lumo::trexch::ThreadPushForward>(port);
    lumo::trexch::TrExch commands(arbiter, true);
    lumo::trexch::FrTimeouts fast;
    fast.senderStartPause = 0ms;
    fast.senderPeriod = 2ms;
    auto sender = lumo::trexch::OfdSender::create(arbiter, fast);
    sender->start_thread();

    std::map<int, int> results;
    for (int i = 0; i < 3000; ++i) {
        lumo::trexch::FrAnswer a;
        ++results[commands.GetDeviceInfo(a, 3000, 10000)];
    }
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (emu.state().ofd.answers.size() < kMessages && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sender->wait_stop(2000));
    sender->wait_ended();

    EXPECT_EQ(results[0], 3000) << "-1: " << results[-1] << ", -2: " << results[-2]
                                << ", -5: " << results[-5];
    EXPECT_EQ(emu.state().ofd.answers.size(), static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(emu.state().ofd.outgoing.empty());
    EXPECT_EQ(emu.commands(0x45).size(), 3000u) << "every command reached the register once";
    for (const auto& e : emu.journal()) {
        EXPECT_EQ(e.kind, tv::fremu::JournalEntry::Command) << "stray byte or ENQ reply";
        EXPECT_TRUE(e.crcOk);
        EXPECT_TRUE(e.answered);
    }
    sender.reset();
    server.stop();
    emu.stop();
}

} // namespace
} // namespace frholder_test
