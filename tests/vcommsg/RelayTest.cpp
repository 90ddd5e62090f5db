// The relay pipes against fake servers on loopback, driven by the register
// emulator the way a register drives them: command 0 with the endpoint,
// command 1 with a packet, read requests until the answer comes back.

#include <atomic>
#include <functional>

#include "link/ConnectSettings.h"
#include "link/VcomPipeKktServ.h"
#include "link/VcomPipeRelay.h"
#include "link/VcomRelayConnection.h"
#include "tests/emulators/vcom/FakeServers.h"
#include "tests/vcommsg/MsgRig.h"

using namespace vcommsg;
using vcomemu::FakeServer;
using vcomemu::RelayClient;
using vcomemu::ServerFraming;
using vcomemu::ServerReply;

namespace {

constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};
// Stands for no address given: a record with this and no name leads nowhere.
constexpr std::array<std::uint8_t, 4> kNoIp{0, 0, 0, 0};
// A read that brings no answer bytes brings a status: busy while an exchange runs, nothing when
// there is no answer to fetch, whether it was already read or the exchange failed.
constexpr std::uint8_t kBusy = 2;
constexpr std::uint8_t kNothing = 7;
const milliseconds kReadFor{8000};

// The base constructor has the link up before the relay pipes are registered and their senders
// started. On the way out the order turns round: this destructor stops the three senders first,
// and only then does the base shut down the core and the emulator.
struct RelayRig : MsgRig {
    RelayRig()
    {
        ofd = pipe<VcomPipeOfd>();
        oism = pipe<VcomPipeOism>();
        kkt = pipe<VcomPipeKktServ>();
        ofd->start_ofd_sender();
        oism->start_oism_sender();
        kkt->start_kktserv_sender();
    }
    ~RelayRig()
    {
        ofd->stop_ofd_sender();
        oism->stop_oism_sender();
        kkt->stop_kktserv_sender();
    }
    std::shared_ptr<VcomPipeOfd> ofd;
    std::shared_ptr<VcomPipeOism> oism;
    std::shared_ptr<VcomPipeKktServ> kkt;
};

// A server that answers every request with `answer`, in `pieces`, `gap` apart.
vcomemu::Responder answering(Bytes answer, std::vector<std::size_t> pieces = {}, milliseconds gap = milliseconds(0))
{
    // Captured by value, since the responder is called after the arguments are gone. With no
    // pieces the answer goes out whole; the false keeps the connection open after it.
    return [=](const Bytes&, unsigned) { return ServerReply{vcomemu::splitAt(answer, pieces), gap, false}; };
}

// Reads until the relay is done; the answer bytes, or empty after a status.
struct Outcome {
    std::vector<std::uint8_t> statuses;
    std::optional<Bytes> data;
    // If the reads run out of time, neither this nor data is set, so a comparison with kNothing
    // fails as well and does not pass by accident.
    std::optional<std::uint8_t> final_status;
};

// Pushes one packet and polls until an answer or a final status comes. The checks are EXPECTs
// because the function returns a value, so callers get an Outcome even after a failure and must
// look at data before using it.
Outcome relay(RelayClient& client, const Bytes& packet)
{
    Outcome o;
    EXPECT_TRUE(client.push(packet));
    auto r = client.readUntilDone(o.statuses, kReadFor);
    EXPECT_TRUE(r.has_value());
    if (r) {
        o.data = r->data;
        o.final_status = r->status;
    }
    return o;
}

}  // namespace

// --- OFD -----------------------------------------------------------------------

TEST(VcommsgRelayOfd, AnswerInSplitPiecesThenNothingMore)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {{"10-10-130", {10, 10, 130}}, {"60-60-30", {60, 60, 30}}, {"whole", {}}};
    // One rig and one client serve all cases: each case starts a new server on its own port, and
    // the new connect record redirects the relay.
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    for (const auto& c : cases) {
        const Bytes answer = vcomemu::header30Message(120, 3);  // 150 bytes
        // The pauses keep the exchange running across the first read.
        FakeServer server(ServerFraming::Header30, answering(answer, c.pieces, milliseconds(150)));
        ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port())));
        const Bytes packet = vcomemu::header30Message(40, 9);
        Outcome o = relay(client, packet);
        ASSERT_TRUE(o.data.has_value()) << c.name;
        EXPECT_EQ(*o.data, answer) << c.name;
        // Two pauses of 150 ms keep a split answer under way for about 300 ms, so the first read
        // has to find it unfinished. The whole answer has no pause, and whether a read comes
        // before it is a matter of timing, so nothing is claimed for that case.
        if (!c.pieces.empty()) {
            ASSERT_FALSE(o.statuses.empty()) << c.name;
            EXPECT_EQ(o.statuses.front(), kBusy) << c.name;
        }
        // Fetched: the register now reads "no data".
        auto after = client.read();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->status, kNothing) << c.name;
        // The relay passes the register's packet on unchanged and once, over a single connection.
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_EQ(server.requests()[0], packet) << c.name;
        EXPECT_EQ(server.connections(), 1u) << c.name;
    }
}

TEST(VcommsgRelayOfd, AnswerLongerThanTheOldBufferIsReadWhole)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    const Bytes answer = vcomemu::header30Message(2000, 5);
    // Cut into 700, 700 and the remaining 630 bytes: 2000 of body and 30 of header make 2030.
    FakeServer server(ServerFraming::Header30, answering(answer, {700, 700}, milliseconds(20)));
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port())));
    Outcome o = relay(client, vcomemu::header30Message(10, 1));
    ASSERT_TRUE(o.data.has_value());
    EXPECT_EQ(o.data->size(), 2030u);
    EXPECT_EQ(*o.data, answer);
}

TEST(VcommsgRelayOfd, AnswerBeyondTheBoundFailsAsNoData)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    // 65535 + 30 bytes announced: more than a relay answer may hold.
    FakeServer server(ServerFraming::Header30, answering(vcomemu::header30Message(65535, 5, 100)));
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port())));
    // The announced size of 65565 alone is enough to fail the exchange. The register gets a status
    // and no truncated part of the answer.
    Outcome o = relay(client, vcomemu::header30Message(10, 1));
    EXPECT_FALSE(o.data.has_value());
    EXPECT_EQ(o.final_status, kNothing);
}

TEST(VcommsgRelayOfd, AnswerWithLengthZeroNeverCompletes)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    // A header that announces nothing, then the server hangs up: no answer
    // is cut out of it.
    FakeServer server(ServerFraming::Header30, [](const Bytes&, unsigned) {
        return ServerReply{{vcomemu::header30Message(0, 4, 40)}, milliseconds(0), true};
    });
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port())));
    // A length of 0 gives size 0, the same as a header that is not complete yet (see
    // AnswerSizeFromTheHeader), so no answer can be cut out and the exchange ends as a failure
    // once the server hangs up.
    Outcome o = relay(client, vcomemu::header30Message(10, 1));
    EXPECT_FALSE(o.data.has_value());
    EXPECT_EQ(o.final_status, kNothing);
}

TEST(VcommsgRelayOfd, UnreachableEndpointsEndWithNoData)
{
    struct Case {
        const char* name;
        std::string host;
        std::array<std::uint8_t, 4> ip;
        bool refused_port;
    };
    // This server works, and its port is used in every case but the refused one, so those cases
    // can fail only because of the name or the missing address.
    FakeServer live(ServerFraming::Header30, answering(vcomemu::header30Message(4, 1)));
    const Case cases[] = {
        {"refused", "", kLoopback, true},
        {"unresolvable name", "nosuchhost.invalid", kNoIp, false},
        // With both given the name is used, even when the address would work.
        {"name wins over address", "nosuchhost.invalid", kLoopback, false},
        {"no address at all", "", kNoIp, false},
    };
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    for (const auto& c : cases) {
        const std::uint16_t port = c.refused_port ? vcomemu::refusedPort() : live.port();
        ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint(c.host, c.ip, port))) << c.name;
        Outcome o = relay(client, vcomemu::header30Message(10, 1));
        EXPECT_FALSE(o.data.has_value()) << c.name;
        EXPECT_EQ(o.final_status, kNothing) << c.name;
    }
    // A fallback from the failed name to the loopback address would have left a request here.
    EXPECT_EQ(live.requests().size(), 0u);
}

TEST(VcommsgRelayOfd, RecordOfTheWrongSizeIsIgnored)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    // connect succeeds for both records, the ignored one included, so its result does not tell
    // whether the relay took the endpoint; the settings do. No packet is pushed, so nothing needs
    // to listen on these ports.
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, 4000)));
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, 5000, std::uint16_t{100})));  // long form
    EXPECT_EQ(rig.ofd->settings().port, 4000);
}

TEST(VcommsgRelayOfd, PacketsThatArriveTogetherAreAllRelayedInOrder)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOfdSrv);
    // The request number goes into the seed, 50 for the first answer and 51 for the second, which
    // makes the order visible. Ten bytes, a 100 ms pause and then the rest keep the first exchange
    // running while the second packet arrives.
    FakeServer server(ServerFraming::Header30, [](const Bytes&, unsigned index) {
        return ServerReply{vcomemu::splitAt(vcomemu::header30Message(20, static_cast<std::uint8_t>(50 + index)), {10}),
                           milliseconds(100), false};
    });
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port())));
    ASSERT_TRUE(client.push(vcomemu::header30Message(8, 1)));
    // This packet comes while the first exchange is still running, so it waits its turn. Had the
    // first answer been complete and unfetched, the new packet would have dropped it, as
    // NewPacketDropsAnAnswerNotYetFetched shows.
    ASSERT_TRUE(client.push(vcomemu::header30Message(8, 2)));
    for (std::uint8_t seed : {50, 51}) {
        std::vector<std::uint8_t> statuses;
        auto r = client.readUntilDone(statuses, kReadFor);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->data.has_value()) << int(seed);
        EXPECT_EQ(*r->data, vcomemu::header30Message(20, seed));
    }
    auto after = client.read();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, kNothing);
    EXPECT_EQ(server.connections(), 2u);  // one connection per packet
}

// --- OISM ----------------------------------------------------------------------

TEST(VcommsgRelayOism, RecordTimeOutBoundsTheExchange)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOismSrv);
    FakeServer silent(ServerFraming::Header30, [](const Bytes&, unsigned) { return ServerReply::silent(); });
    // The server takes the packet and never replies, so the 300 in the record is what ends the
    // exchange.
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, silent.port(), std::uint16_t{300})));
    Outcome o = relay(client, vcomemu::header30Message(10, 1));
    EXPECT_FALSE(o.data.has_value());
    EXPECT_EQ(o.final_status, kNothing);
    // The packet did go out: the failure comes from the wait for the answer, not from connecting.
    EXPECT_EQ(silent.requests().size(), 1u);

    // A time-out of 0 fails every exchange at once.
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, silent.port(), std::uint16_t{0})));
    o = relay(client, vcomemu::header30Message(10, 1));
    EXPECT_EQ(o.final_status, kNothing);
}

TEST(VcommsgRelayOism, AnswerWithinTheRecordTimeOut)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kOismSrv);
    const Bytes answer = vcomemu::header30Message(64, 8);
    // The first piece ends at byte 26, where the length has just become readable, the second at
    // byte 30, the end of the header, and the 64 bytes of body follow. The relay has to carry on
    // correctly from both borders.
    FakeServer server(ServerFraming::Header30, answering(answer, {26, 4}, milliseconds(20)));
    // The short form is the OFD's: the OISM relay ignores it.
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, 1)));
    // Port 0 is the state without an endpoint, so the ignored record left nothing behind.
    EXPECT_EQ(rig.oism->settings().port, 0);
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port(), std::uint16_t{5000})));
    Outcome o = relay(client, vcomemu::header30Message(10, 1));
    ASSERT_TRUE(o.data.has_value());
    EXPECT_EQ(*o.data, answer);
}

// --- all three relays ------------------------------------------------------------

// The register left A's answer unfetched and sends packet B: the answer is
// lost, the next read says "busy", and what comes at last is B's answer,
// never A's.
TEST(VcommsgRelayAll, NewPacketDropsAnAnswerNotYetFetched)
{
    struct Case {
        const char* name;
        std::uint16_t pipe;
        ServerFraming framing;
        std::optional<std::uint16_t> recordTimeout;  // the long record, where the relay takes it
        std::function<Bytes(std::uint8_t seed)> message;
        // Gives the relay as the common base type, so one test body can watch answer_waiting on
        // each of the three.
        std::function<VcomRelayPipe&(RelayRig&)> relay;
    };
    const auto header30 = [](std::uint8_t seed) { return vcomemu::header30Message(20, seed); };
    const auto header9 = [](std::uint8_t seed) { return vcomemu::header9Packet(20, 501, 0, seed); };
    const Case cases[] = {
        {"OFD", vcomemu::pipe::kOfdSrv, ServerFraming::Header30, std::nullopt, header30,
         [](RelayRig& r) -> VcomRelayPipe& { return *r.ofd; }},
        {"OISM", vcomemu::pipe::kOismSrv, ServerFraming::Header30, std::uint16_t{5000}, header30,
         [](RelayRig& r) -> VcomRelayPipe& { return *r.oism; }},
        {"programming server", vcomemu::pipe::kKktSrv, ServerFraming::Header9, std::uint16_t{5000}, header9,
         [](RelayRig& r) -> VcomRelayPipe& { return *r.kkt; }},
    };
    RelayRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayClient client(rig.emu, c.pipe);
        // A is answered at once; B only once the register's first read is
        // done, so that the read finds B's exchange still running.
        std::atomic<bool> answerB{false};
        // index counts requests across connections, so 0 is A and 1 is B even where each packet
        // gets its own connection. The lambda refers to answerB, which is declared before the
        // server and so outlives it. If the test leaves early, eventually still bounds the wait.
        FakeServer server(c.framing, [&c, &answerB](const Bytes&, unsigned index) {
            if (index != 0)
                eventually([&] { return answerB.load(); });
            return ServerReply::whole(c.message(static_cast<std::uint8_t>(60 + index)));
        });
        ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port(), c.recordTimeout)));
        VcomRelayPipe& relay = c.relay(rig);
        ASSERT_TRUE(client.push(c.message(1)));
        // A's answer has to be complete before B is pushed; otherwise B would just queue behind it
        // and both answers would be relayed.
        ASSERT_TRUE(eventually([&] { return relay.answer_waiting(); })) << "A's answer never came";

        ASSERT_TRUE(client.push(c.message(2)));
        // The drop has already happened when push returns; it does not wait for B's exchange to
        // end.
        EXPECT_FALSE(relay.answer_waiting());
        auto first = client.read();
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(first->data.has_value()) << "A's answer was read after B";
        EXPECT_EQ(first->status, kBusy);
        answerB.store(true);
        std::vector<std::uint8_t> statuses;
        auto last = client.readUntilDone(statuses, kReadFor);
        ASSERT_TRUE(last.has_value());
        ASSERT_TRUE(last->data.has_value());
        // Seed 61 is 60 plus index 1, which is B's answer; A's would carry 60.
        EXPECT_EQ(*last->data, c.message(61));
        ASSERT_TRUE(client.close());
    }
}

// --- programming server ----------------------------------------------------------

TEST(VcommsgRelayKktServ, OneConnectionForTwoPacketsThenReconnectAfterServerClose)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kKktSrv);
    FakeServer server(ServerFraming::Header9, [](const Bytes& req, unsigned index) {
        return ServerReply::whole(vcomemu::header9Packet(12, 501, 0, static_cast<std::uint8_t>(index)));
    });
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port(), std::uint16_t{3000})));
    for (unsigned i = 0; i < 2; ++i) {
        // The third argument is the position that a type 500 packet carries, 0 and then 1000, so
        // the two packets differ.
        Outcome o = relay(client, vcomemu::header9Packet(20, 500, 1000 * i));
        ASSERT_TRUE(o.data.has_value()) << i;
        EXPECT_EQ(*o.data, vcomemu::header9Packet(12, 501, 0, static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(server.connections(), 1u);

    server.dropClients();
    // The wait makes sure that the old connection is gone on the server's side before the next
    // packet. The relay then has to open a second one and deliver the answer without the register
    // seeing a failure.
    ASSERT_TRUE(eventually([&] { return server.openClients() == 0; }));
    Outcome o = relay(client, vcomemu::header9Packet(20, 500, 3000));
    ASSERT_TRUE(o.data.has_value());
    EXPECT_EQ(server.connections(), 2u);
    // Three packets and three requests: the reconnect did not deliver any of them twice.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(VcommsgRelayKktServ, SameEndpointAgainKeepsTheConnection)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kKktSrv);
    FakeServer server(ServerFraming::Header9,
                      [](const Bytes&, unsigned) { return ServerReply::whole(vcomemu::header9Packet(0, 7)); });
    // The same bytes are sent as the connect command twice. A relay that reconnected on every such
    // command would show a second connection at the end.
    const Bytes record = vcomemu::encodeEndpoint("", kLoopback, server.port(), std::uint16_t{3000});
    ASSERT_TRUE(client.connect(record));
    Outcome o = relay(client, vcomemu::header9Packet(4, 7));
    ASSERT_TRUE(o.data.has_value());
    EXPECT_EQ(o.data->size(), 9u);  // DataSize 0: nine bytes make the answer
    ASSERT_TRUE(client.connect(record));
    o = relay(client, vcomemu::header9Packet(4, 7));
    ASSERT_TRUE(o.data.has_value());
    EXPECT_EQ(server.connections(), 1u);
}

TEST(VcommsgRelayKktServ, CloseCommandForgetsTheEndpoint)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kKktSrv);
    FakeServer server(ServerFraming::Header9,
                      [](const Bytes&, unsigned) { return ServerReply::whole(vcomemu::header9Packet(3, 7)); });
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port(), std::uint16_t{4000})));
    ASSERT_TRUE(relay(client, vcomemu::header9Packet(4, 7)).data.has_value());
    ASSERT_TRUE(client.close());
    // The close command itself lets the connection go; no further packet is needed for that.
    ASSERT_TRUE(eventually([&] { return server.openClients() == 0; }));
    // With the endpoint forgotten this packet has nowhere to go, so it fails although the server
    // is still listening.
    Outcome o = relay(client, vcomemu::header9Packet(4, 7));
    EXPECT_FALSE(o.data.has_value());
    EXPECT_EQ(o.final_status, kNothing);
    EXPECT_EQ(rig.kkt->settings().port, 0);
    EXPECT_EQ(rig.kkt->settings().timeout, std::optional<std::uint16_t>(4000));  // the time-out stays
}

TEST(VcommsgRelayKktServ, RefusedEndpointFailsEachPacketAndRetries)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kKktSrv);
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, vcomemu::refusedPort(), std::uint16_t{2000})));
    for (int i = 0; i < 2; ++i) {
        Outcome o = relay(client, vcomemu::header9Packet(4, 7));
        EXPECT_EQ(o.final_status, kNothing) << i;
    }
    // Nothing accepts on this port, so the counter takes in failed attempts as well: at least one
    // for each of the two packets. A failure must not keep the relay from trying again.
    EXPECT_GE(rig.kkt->connections_opened(), 2u);
}

// A server that keeps writing after its answer: the next packet finds bytes
// on the idle connection, gives that connection up and is answered on a new
// one; the relay thread stays free to stop.
TEST(VcommsgRelayKktServ, ServerStreamingAfterItsAnswerCostsOneReconnect)
{
    RelayRig rig;
    RelayClient client(rig.emu, vcomemu::pipe::kKktSrv);
    FakeServer server(ServerFraming::Header9, [](const Bytes&, unsigned index) {
        return ServerReply::whole(vcomemu::header9Packet(12, 501, 0, static_cast<std::uint8_t>(index)));
    });
    server.streamAfterAnswers(true);
    ASSERT_TRUE(client.connect(vcomemu::encodeEndpoint("", kLoopback, server.port(), std::uint16_t{3000})));
    Outcome first = relay(client, vcomemu::header9Packet(20, 500, 0));
    ASSERT_TRUE(first.data.has_value());
    EXPECT_EQ(*first.data, vcomemu::header9Packet(12, 501, 0, 0));
    // Enough that the connection's buffers are full and the server waits.
    ASSERT_TRUE(eventually([&] { return server.streamedBytes() >= 64 * 1024; }));

    Outcome second = relay(client, vcomemu::header9Packet(20, 500, 1000));
    ASSERT_TRUE(second.data.has_value());
    EXPECT_EQ(*second.data, vcomemu::header9Packet(12, 501, 0, 1));
    EXPECT_EQ(server.connections(), 2u);
    // Two requests for two packets: the second one was not also delivered over the connection that
    // was given up.
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_TRUE(eventually([&] { return server.openClients() == 1; }));  // the first one was let go

    // The rig's destructor calls stop again after this, so stopping a relay that has already
    // stopped must be harmless.
    EXPECT_TRUE(rig.kkt->wait_stop(1000));
}

// --- pieces without the link ---------------------------------------------------------

TEST(VcommsgRelayUnits, AnswerSizeFromTheHeader)
{
    struct Case {
        const char* name;
        RelayFraming framing;
        Bytes bytes;
        std::size_t expected;
    };
    // 120 bytes of body and 30 of header make 150. The size can be told from 26 bytes on; with
    // fewer the result is 0, which means not known yet.
    const Bytes ofd150 = vcomemu::header30Message(120, 1);
    const Bytes ofd0 = vcomemu::header30Message(0, 1);
    // 5 bytes of data and 9 of header make 14, known as soon as 5 bytes are there. In this framing
    // a length of 0 is a complete answer of nine bytes, while in the other one it never completes.
    const Bytes kkt14 = vcomemu::header9Packet(5, 1);
    const Bytes kkt9 = vcomemu::header9Packet(0, 1);
    const Case cases[] = {
        {"ofd, 25 bytes: length not here yet", kServerAnswerFraming, Bytes(ofd150.begin(), ofd150.begin() + 25), 0},
        {"ofd, 26 bytes", kServerAnswerFraming, Bytes(ofd150.begin(), ofd150.begin() + 26), 150},
        {"ofd, length 0 never completes", kServerAnswerFraming, ofd0, 0},
        {"kkt, 4 bytes", kKktServAnswerFraming, Bytes(kkt14.begin(), kkt14.begin() + 4), 0},
        {"kkt, 5 bytes", kKktServAnswerFraming, Bytes(kkt14.begin(), kkt14.begin() + 5), 14},
        {"kkt, length 0 is nine bytes", kKktServAnswerFraming, kkt9, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relay_answer_size(c.framing, c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

TEST(VcommsgRelayUnits, ProgrammingServerTrace)
{
    struct Case {
        const char* name;
        Bytes packet;
        std::vector<std::string> lines;
    };
    // Lines appear only as far as the packet reaches and its type allows: type 500 adds a position
    // and type 17 does not, 2 bytes of data are too few to hold one, and four bytes do not even
    // cover the length. The vectors are compared whole, so a surplus line fails too.
    const Case cases[] = {
        {"file block", vcomemu::header9Packet(20, 500, 4096),
         {"\t\t\t>> PktHeader::DataSize 20", "\t\t\t>> Union_Header::Type 500",
          "\t\t\t>> T_PrgSrv_CmdFileBlock::position 4096"}},
        {"other type", vcomemu::header9Packet(20, 17), {"\t\t\t>> PktHeader::DataSize 20", "\t\t\t>> Union_Header::Type 17"}},
        {"position beyond the end", vcomemu::header9Packet(2, 500),
         {"\t\t\t>> PktHeader::DataSize 2", "\t\t\t>> Union_Header::Type 500"}},
        {"four bytes", Bytes{1, 2, 3, 4}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kktserv_trace(as_chunk(c.packet), ">> "), c.lines) << c.name;
}

TEST(VcommsgRelayUnits, EndpointRecordParsing)
{
    // The offsets show the layout: the name takes bytes 0 to 256, the address 257 to 260 and the
    // port 261 and 262, low byte first, so 0x50 0x00 is 80. Without a zero byte the name has to
    // stop at the end of its field and not run on into the address.
    Bytes long_name(263, 'a');  // no zero byte in the name field at all
    long_name[257] = 10;
    long_name[261] = 0x50;
    long_name[262] = 0x00;
    const Bytes short_ip = vcomemu::encodeEndpoint("", {10, 0, 0, 5}, 80);
    // In both the port and the time-out the two bytes differ, so a swapped byte order would show.
    const Bytes long_both = vcomemu::encodeEndpoint("ofd.example", {1, 2, 3, 4}, 0x1234, std::uint16_t{0xBEEF});

    auto a = ConnectSettings::parse(short_ip.data(), short_ip.size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ServerURL, "");
    EXPECT_EQ(a->ip_text(), "10.0.0.5");
    EXPECT_EQ(a->port, 80);
    // The short form carries no time-out, and that must stay distinct from a time-out of 0, which
    // fails an exchange at once.
    EXPECT_FALSE(a->timeout);
    EXPECT_TRUE(a->usable());

    auto b = ConnectSettings::parse(long_both.data(), long_both.size());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ServerURL, "ofd.example");
    EXPECT_EQ(b->port, 0x1234);
    EXPECT_EQ(b->timeout, std::optional<std::uint16_t>(0xBEEF));
    // Writing the parsed settings back in the long form must give the same bytes, so no field is
    // lost or moved on the way.
    EXPECT_EQ(b->encode(true), long_both);

    auto c = ConnectSettings::parse(long_name.data(), long_name.size());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ServerURL.size(), 257u);  // bounded by its field
    EXPECT_EQ(c->port, 80);

    // A record counts only at its exact length: 262 and 264 lie on either side of the 263 byte
    // short form and are refused, as is an empty one.
    for (std::size_t n : {0u, 262u, 264u, 271u, 273u}) {
        const Bytes any(n, 0);
        EXPECT_FALSE(ConnectSettings::parse(any.data(), any.size())) << n;
    }
    // A copy that differs from the usable settings in the port alone, so the missing port is what
    // makes it unusable.
    ConnectSettings no_port = *a;
    no_port.port = 0;
    EXPECT_FALSE(no_port.usable());
}

TEST(VcommsgRelayUnits, StartAndStopOnce)
{
    // There is no core and no link here: the sender can be started and stopped on its own, with
    // nothing to relay.
    auto pipe = std::make_shared<VcomPipeOfd>(VcomPipe::LinkCallbacks{}, kTestScale);
    // With no sender running there is nothing to wait for, and that counts as stopped.
    EXPECT_TRUE(pipe->wait_stop(100));  // never started
    pipe->start_ofd_sender();
    pipe->start_ofd_sender();  // already running: refused
    EXPECT_TRUE(pipe->running());
    pipe->stop_ofd_sender();
    // One stop is enough after two starts, so starts are not counted.
    EXPECT_FALSE(pipe->running());
}
