// The OFD sender end to end: the register (emulator on a pseudo-terminal)
// queues a message, the sender relays it to a loopback OFD server and hands
// the server's answer back; the answer rule, the failures of the server and
// the resolver, and the sharing of the port with commands.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "devices/fr/OfdSender.h"
#include "tests/frholder/HolderFixture.h"
#include "tests/frholder/OfdServer.h"

namespace frholder_test {
namespace {

using namespace std::chrono_literals;
using lumo::trexch::OfdAnswerRule;
using tv::fremu::Fault;
using tv::fremu::FaultPlan;
using tv::fremu::RegisterState;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The answer rule alone

struct RuleCase {
    const char* name;
    Bytes received;
    OfdAnswerRule::Verdict verdict;
    std::size_t wanted; // More only
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class OfdRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OfdRule, HowMuchIsStillToCome)
{
    const OfdAnswerRule rule(lumo::trexch::OfdSender::kMaxAnswer);
    std::size_t wanted = 0;
    EXPECT_EQ(rule.check(GetParam().received, wanted), GetParam().verdict);
    if (GetParam().verdict == OfdAnswerRule::Verdict::More) {
        EXPECT_EQ(wanted, GetParam().wanted);
    }
}

Bytes firstOf(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, OfdRule,
    ::testing::Values(RuleCase{"Nothing", {}, OfdAnswerRule::Verdict::More, 30},
                      RuleCase{"TwentyOfSixty", firstOf(ofdPacket(30, 1), 20),
                               OfdAnswerRule::Verdict::More, 10},
                      RuleCase{"HeaderOfSixty", firstOf(ofdPacket(30, 1), 30),
                               OfdAnswerRule::Verdict::More, 30},
                      RuleCase{"WholeSixty", ofdPacket(30, 1), OfdAnswerRule::Verdict::Complete, 0},
                      RuleCase{"HeaderOnly", ofdHeader(0), OfdAnswerRule::Verdict::Complete, 0},
                      RuleCase{"Over1024", firstOf(ofdPacket(1500, 1), 1024),
                               OfdAnswerRule::Verdict::More, 506},
                      RuleCase{"LargestBlock", firstOf(ofdPacket(19462, 1), 26),
                               OfdAnswerRule::Verdict::More, 19466},
                      RuleCase{"PastTheLargestBlock", ofdHeader(19463), OfdAnswerRule::Verdict::TooLong, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Resolution and the exchange without a register

TEST(OfdSenderAlone, ResolvesToTheFirstAddress)
{
    auto sender = lumo::trexch::OfdSender::create(nullptr);
    std::string address;
    EXPECT_EQ(sender->resolve("127.0.0.1", 21101, address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(sender->resolve("no-such-host.invalid", 21101, address), -1);
}

TEST(OfdSenderAlone, MalformedAddressFailsTheExchange)
{
    auto sender = lumo::trexch::OfdSender::create(nullptr);
    std::vector<uint8_t> answer{1, 2, 3};
    uint32_t length = 3;
    const uint8_t message[] = {0};
    EXPECT_FALSE(sender->send_to_ofd("not an address", 21101, message, 1, answer, length));
    EXPECT_EQ(answer, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(length, 3u);
}

TEST(OfdSenderAlone, StopBeforeStartAnswersAtOnce)
{
    auto sender = lumo::trexch::OfdSender::create(nullptr);
    EXPECT_FALSE(sender->running());
    EXPECT_TRUE(sender->wait_stop(2000));
}

// ---------------------------------------------------------------------------
// The relay

class OfdRelay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emu.start()); }
    void TearDown() override
    {
        holder.reset();
        server.stop();
        emu.stop();
    }

    // The register names the server; the holder (and its sender) start.
    void startWith(std::vector<OfdServer::Reply> script, const std::string& host = "127.0.0.1",
                   uint16_t port = 0)
    {
        ASSERT_TRUE(server.start(std::move(script)));
        const uint16_t target = port ? port : server.port();
        emu.updateState([&](RegisterState& s) {
            s.ofdHost = host;
            s.ofdPort = target;
        });
        holder = makeHolder(emu.devicePath());
    }
    std::vector<Bytes> answers() const { return emu.state().ofd.answers; }
    bool answered(std::size_t n) const
    {
        return eventually([&] { return answers().size() >= n; });
    }

    tv::fremu::FrEmulator emu;
    OfdServer server;
    std::shared_ptr<lumo::trexch::FRHolder> holder;
};

OfdServer::Reply answer(Bytes bytes)
{
    OfdServer::Reply r;
    r.pieces.push_back(std::move(bytes));
    return r;
}

TEST_F(OfdRelay, MessageGoesOutAndTheAnswerComesBack)
{
    const Bytes message = ofdPacket(10, 0x10);
    const Bytes reply = ofdPacket(20, 0x40);
    emu.queueOfdMessage(message);
    startWith({answer(reply)});
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0), reply);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0], message);
    EXPECT_TRUE(emu.state().ofd.outgoing.empty());
    const auto blocks = emu.commands(0xA2);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].parameter, 0) << "block kind 0";
}

TEST_F(OfdRelay, AnswerInTwoPieces)
{
    const Bytes reply = ofdPacket(30, 0x50);
    OfdServer::Reply split;
    split.pieces = {firstOf(reply, 20), Bytes(reply.begin() + 20, reply.end())};
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({split});
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0), reply);
}

TEST_F(OfdRelay, AnswerOver1024BytesArrivesWhole)
{
    const Bytes reply = ofdPacket(1500, 0x60);
    OfdServer::Reply split;
    split.pieces = {firstOf(reply, 1000), Bytes(reply.begin() + 1000, reply.end())};
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({split});
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0).size(), 1530u);
    EXPECT_EQ(answers().at(0), reply);
}

TEST_F(OfdRelay, HeaderWithEmptyBodyIsAWholeAnswer)
{
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({answer(ofdHeader(0))});
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0), ofdHeader(0));
}

TEST_F(OfdRelay, BytesPastTheAnswerAreNotHandedOn)
{
    const Bytes reply = ofdPacket(8, 0x70);
    Bytes more = reply;
    more.insert(more.end(), 10, 0xEE);
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({answer(more)});
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0), reply);
}

// A failed exchange hands nothing to the register; the message stays queued
// and the next turn's exchange delivers the second connection's answer.
struct FailureCase {
    const char* name;
    OfdServer::Reply first;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class OfdRelayFailure : public OfdRelay, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OfdRelayFailure, NothingIsHandedOnThenTheNextTurnRelays)
{
    const Bytes reply = ofdPacket(12, 0x33);
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({GetParam().first, answer(reply)});
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(server.connections(), 2);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0], reply);
}

OfdServer::Reply closing()
{
    OfdServer::Reply r;
    r.closeAtOnce = true;
    return r;
}
OfdServer::Reply silent()
{
    OfdServer::Reply r;
    r.silent = true;
    return r;
}
OfdServer::Reply cutShort()
{
    OfdServer::Reply r;
    r.pieces = {firstOf(ofdPacket(40, 1), 50)}; // then the server waits, and the time runs out
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OfdRelayFailure,
    ::testing::Values(FailureCase{"ClosesWithoutAnswer", closing()}, FailureCase{"Silent", silent()},
                      FailureCase{"AnswerCutShort", cutShort()},
                      FailureCase{"TooLongForTheRegister", answer(ofdHeader(20000))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfdRelay, RefusedConnectionHandsNothingOn)
{
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({}, "127.0.0.1", closedPort());
    ASSERT_TRUE(eventually([&] { return emu.commands(0xA1).size() >= 2; }));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(emu.state().ofd.outgoing.size(), 1u) << "the register keeps its message";
}

TEST_F(OfdRelay, ResolverFailureHandsNothingOn)
{
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({answer(ofdPacket(1, 1))}, "no-such-host.invalid");
    ASSERT_TRUE(eventually([&] { return emu.commands(0xA1).size() >= 2; }));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(OfdRelay, NoRelayBeforeThePortIsKnown)
{
    emu.queueOfdMessage(ofdPacket(5, 1));
    ASSERT_TRUE(server.start({}));
    emu.updateState([](RegisterState& s) { s.ofdPort = 0; });
    holder = makeHolder(emu.devicePath());
    ASSERT_TRUE(eventually([&] { return emu.commands(0x5C).size() >= 4; }))
        << "the address is asked for again every turn";
    EXPECT_TRUE(emu.commands(0xA1).empty());
}

TEST_F(OfdRelay, SenderHoldsNoPortDuringItsServerExchange)
{
    // The server keeps silent: the sender waits on the network, not on the
    // register, and a command gets the port straight away.
    emu.queueOfdMessage(ofdPacket(5, 1));
    startWith({silent(), answer(ofdPacket(3, 9))});
    ASSERT_TRUE(server.waitConnections(1, 10s));
    lumo::trexch::C1LineLengthRecord r;
    EXPECT_EQ(holder->c1_GetLineLength(r), 0) << r.description;
    EXPECT_EQ(r.LineLength, 40);
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0), ofdPacket(3, 9));
}

TEST_F(OfdRelay, CommandWaitsOutItsOwnSendersExchange)
{
    // The register takes a while over the sender's fetch; the command comes
    // in the middle of it, waits for the port and gets it.
    tv::fremu::WireShape shape;
    shape.commandDelays[0xA1] = 50ms;
    emu.setWireShape(shape);
    const Bytes reply = ofdPacket(4, 0x21);
    emu.queueOfdMessage(ofdPacket(5, 1));
    // When the command holds the port just as the sender hands the answer
    // back, the register refuses that write and keeps the message queued:
    // the sender relays it again at a later turn, so the server answers
    // every connection alike.
    startWith({answer(reply), answer(reply), answer(reply), answer(reply)});
    ASSERT_TRUE(emu.waitForCommand(0xA1, 10s));
    lumo::trexch::C1DeviceTestRecord r;
    EXPECT_EQ(holder->c1_DeviceTest(r), 0) << r.description;
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers().at(0), reply);
}

TEST_F(OfdRelay, AnotherRegistersSenderDoesNotHoldUpACommand)
{
    // Register B's sender hangs in a fetch the register never answers.
    tv::fremu::FrEmulator emuB;
    ASSERT_TRUE(emuB.start());
    emuB.updateState([](RegisterState& s) { s.ofdPort = 1; });
    emuB.injectFault(FaultPlan(Fault::Silence, 0xA1, -1));
    // B runs a quarter as fast as A, so its fetch waits 2 s for the answer.
    auto holderB = makeHolder(emuB.devicePath(), "", 5);
    ASSERT_TRUE(emuB.waitForCommand(0xA1, 10s));

    ASSERT_TRUE(server.start({}));
    holder = makeHolder(emu.devicePath());
    ASSERT_TRUE(holder->ofdSender()->wait_stop(2000));
    const auto& arbiterB = holderB->exch()->arbiter();
    ASSERT_TRUE(arbiterB->subWorking());
    lumo::trexch::C1DeviceTestRecord r;
    EXPECT_EQ(holder->c1_DeviceTest(r), 0) << r.description;
    EXPECT_TRUE(arbiterB->subWorking()) << "A's command ran while B's sender held B's port";
    holderB.reset();
    emuB.stop();
}

} // namespace
} // namespace frholder_test
