// The transport: frames, answers, deadlines, the connect time-out, address
// literals, resolution and the HTTP/1.0 fetch, against loopback peers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/ClientCodes.h"
#include "client/ClientTimeouts.h"
#include "client/Clients.h"
#include "client/Frame.h"
#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "tests/client/FakeService.h"
#include "tests/client/LoopbackPeers.h"
#include "tests/client/StdStreamsCapture.h"
#include "tests/client/TempEnv.h"

namespace {

using clienttest::FakeService;
using clienttest::Reply;
using morlettlib::Clients;
using morlettlib::KktProtocol;

constexpr int kShortMs = 250;   // replies that are expected never to come
// Also the default limit of send(), generous so that a slow machine does not turn an expected
// answer into a time-out.
constexpr int kLongMs = 5000;   // replies that do come

// What one request gave back. The answer stays empty unless the call succeeded, while length is
// whatever write() left there, so a test can check the announced size apart from the text.
struct Exchange {
    int rc = -1;
    std::string answer;
    std::uint64_t length = 0;
};

// Frames the text and makes one write() call. timeoutMs limits the whole exchange and connectMs
// the connection alone. The address is a parameter so that a test can pass something that is not a
// literal.
Exchange send(Clients& clients, std::uint16_t port, const std::string& text, int timeoutMs = kLongMs,
              int connectMs = morlettlib::ClientTimeouts::kDefaultConnectMs, const std::string& ip = "127.0.0.1")
{
    std::uint32_t frameLen = 0;
    std::shared_ptr<std::uint8_t[]> frameBytes;
    KktProtocol::MakeFrame(text, frameLen, frameBytes);
    Exchange ex;
    std::shared_ptr<std::uint8_t[]> answer;
    ex.rc = clients.write(ip, port, frameBytes, frameLen, timeoutMs, answer, ex.length, connectMs);
    // The bytes are taken by length, not up to the first NUL, so an answer with a NUL inside
    // arrives whole.
    if (ex.rc == 0 && answer)
        ex.answer.assign(reinterpret_cast<const char*>(answer.get()), static_cast<std::size_t>(ex.length));
    return ex;
}

TEST(ClientFrame, EmptyObjectIsSevenBytes)
{
    std::uint32_t len = 0;
    std::shared_ptr<std::uint8_t[]> f;
    KktProtocol::MakeFrame("{}", len, f);
    // Four bytes of prefix, two of text and the closing NUL. The prefix holds 3, not 2, because it
    // counts the NUL but not itself.
    ASSERT_EQ(len, 7u);
    const std::uint8_t expected[] = {0x00, 0x00, 0x00, 0x03, 0x7B, 0x7D, 0x00};
    EXPECT_EQ(std::memcmp(f.get(), expected, 7), 0);
}

TEST(ClientFrame, EmptyTextIsLengthOneAndANul)
{
    std::uint32_t len = 0;
    std::shared_ptr<std::uint8_t[]> f;
    KktProtocol::MakeFrame("", len, f);
    ASSERT_EQ(len, 5u);
    const std::uint8_t expected[] = {0x00, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(f.get(), expected, 5), 0);
}

TEST(ClientFrame, AnswerTextStopsAtNul)
{
    // With length 4 the text ends at the NUL and the 'x' is dropped. With length 2 there is no NUL
    // in range, so the length has to end it. A null pointer with length 0 gives empty text.
    const std::uint8_t body[] = {'{', '}', 0, 'x'};
    EXPECT_EQ(morlettlib::frame::answerText(body, 4), "{}");
    EXPECT_EQ(morlettlib::frame::answerText(body, 2), "{}");
    EXPECT_EQ(morlettlib::frame::answerText(nullptr, 0), "");
}

TEST(ClientTransport, SendsTheFrameAndReturnsTheAnswer)
{
    FakeService svc;
    svc.script(Reply::json(R"({"result":0})"));
    Clients clients;
    const auto ex = send(clients, svc.port(), "{}");
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.answer, R"({"result":0})");
    const auto got = svc.received();
    ASSERT_EQ(got.size(), 1u);
    // The length 7 is passed explicitly because the expected frame starts with a NUL; built from
    // the bare literal, the string would be empty.
    EXPECT_EQ(got[0].frame, std::string("\x00\x00\x00\x03{}\x00", 7));
}

TEST(ClientTransport, OneConnectionPerRequestInARow)
{
    FakeService svc;
    Clients clients;
    for (int i = 0; i < 5; ++i) {
        // Scripted before the send, since the service picks its reply while it handles the
        // request. It closes each connection after replying, so every round needs a new one.
        svc.script(Reply::json("{\"n\":" + std::to_string(i) + "}"));
        const auto ex = send(clients, svc.port(), "{}");
        EXPECT_EQ(ex.rc, 0);
        EXPECT_EQ(ex.answer, "{\"n\":" + std::to_string(i) + "}");
    }
    // No wait is needed: the service records a request before it sends the reply, so five answers
    // mean five records.
    EXPECT_EQ(svc.received().size(), 5u);
}

TEST(ClientTransport, ZeroLengthAnswerIsAnAnswer)
{
    FakeService svc;
    // This goes out as four zero bytes and nothing more. The client must take it as a finished
    // answer of no bytes, not as a connection closed early.
    svc.script(Reply::json(""));
    Clients clients;
    const auto ex = send(clients, svc.port(), "{}");
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.length, 0u);
}

TEST(ClientTransport, AnswerWithNulKeepsItsBytes)
{
    FakeService svc;
    // Two characters, a NUL and two more make 5. The reported length must count past the NUL; only
    // answerText() cuts there.
    svc.script(Reply::json(std::string("{}\0zz", 5)));
    Clients clients;
    const auto ex = send(clients, svc.port(), "{}");
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.length, 5u);
}

// One way for the service to fail, the time allowed and the code expected. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits or underscores.
struct FailureCase {
    const char* name;
    Reply reply;
    int timeoutMs;
    int expected;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of a dump of
// the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientTransportFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClientTransportFailure, GivesItsCode)
{
    FakeService svc;
    svc.script(GetParam().reply);
    Clients clients;
    const auto ex = send(clients, svc.port(), "{}", GetParam().timeoutMs);
    EXPECT_EQ(ex.rc, GetParam().expected);
}

// The code depends on how the exchange ends, not on how much arrived. The two broken bodies send
// the same bytes: a prefix announcing 16, then 6 of them, the last being the literal's own
// terminator. Closed after that, the result is kNetworkError; held open until the deadline, it is
// kTimedOut. Cases that wait for the deadline use kShortMs to keep the run quick, the others
// kLongMs so that the deadline cannot be what ends them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientTransportFailure,
    ::testing::Values(
        FailureCase{"SilentServiceTimesOut", Reply::silence(), kShortMs, morlettlib::kTimedOut},
        FailureCase{"DeafServiceTimesOut", Reply::deaf(), kShortMs, morlettlib::kTimedOut},
        FailureCase{"ClosedWithoutAnswer", Reply::close(), kLongMs, morlettlib::kNetworkError},
        FailureCase{"BrokenInTheBody", Reply::raw(std::string("\x00\x00\x00\x10{\"res", 10)), kLongMs,
                    morlettlib::kNetworkError},
        FailureCase{"ShortLengthPrefix", Reply::raw(std::string("\x00\x00", 2)), kLongMs,
                    morlettlib::kNetworkError},
        // 15,000,001 announced: refused before any allocation.
        FailureCase{"LengthOverTheBound", Reply::raw(std::string("\x00\xE4\xE1\xC1", 4)), kLongMs,
                    morlettlib::kNetworkError},
        FailureCase{"IncompleteBodyAtTheDeadline", Reply::rawHold(std::string("\x00\x00\x00\x10{\"res", 10)),
                    kShortMs, morlettlib::kTimedOut},
        FailureCase{"LengthOnlyAtTheDeadline", Reply::rawHold(std::string("\x00\x00\x00\x02", 4)), kShortMs,
                    morlettlib::kTimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientTransport, RefusedConnectionIsANetworkError)
{
    Clients clients;
    EXPECT_EQ(send(clients, clienttest::closedPort(), "{}").rc, morlettlib::kNetworkError);
}

TEST(ClientTransport, HostNameInsteadOfLiteralIsANetworkError)
{
    FakeService svc;
    Clients clients;
    // write() accepts address literals only; names go through resolve() first. The service is
    // listening on this port, so the empty record below shows that the name was refused and not
    // looked up.
    EXPECT_EQ(send(clients, svc.port(), "{}", kLongMs, 3000, "localhost").rc, morlettlib::kNetworkError);
    EXPECT_TRUE(svc.received().empty());
}

TEST(ClientTransport, ConnectNotUpWithinConnectTimeOutIsANetworkError)
{
    clienttest::FullBacklogListener hang;
    Clients clients;
    // Two limits run at once and the one that expires first picks the code. Here the connection's
    // 100 ms end before the 3000 ms of the whole exchange, which gives kNetworkError.
    EXPECT_EQ(send(clients, hang.port(), "{}", 3000, 100).rc, morlettlib::kNetworkError);
}

TEST(ClientTransport, TimeOutShorterThanConnectTimeOutIsATimeOut)
{
    clienttest::FullBacklogListener hang;
    Clients clients;
    // The reverse of the case above: the whole exchange ends at 150 ms, long before the 3000 ms
    // for connecting, so the result is kTimedOut.
    EXPECT_EQ(send(clients, hang.port(), "{}", 150, 3000).rc, morlettlib::kTimedOut);
}

TEST(ClientTransport, WorksAgainAfterAFailure)
{
    FakeService svc;
    // The silent reply holds its connection until the client hangs up, and the service handles one
    // connection at a time. The second request is therefore answered only if the client closed its
    // socket after the time-out.
    svc.script(Reply::silence());
    svc.script(Reply::json("{}"));
    Clients clients;
    EXPECT_EQ(send(clients, svc.port(), "{}", kShortMs).rc, morlettlib::kTimedOut);
    const auto ex = send(clients, svc.port(), "{}");
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.answer, "{}");
}

struct LiteralCase {
    const char* text;
    bool literal;
};

void PrintTo(const LiteralCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ClientAddressLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(ClientAddressLiteral, IsRecognised)
{
    EXPECT_EQ(Clients::is_ip_address(GetParam().text), GetParam().literal) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientAddressLiteral,
                         ::testing::Values(LiteralCase{"127.0.0.1", true}, LiteralCase{"::1", true},
                                           LiteralCase{"fe80::1", true}, LiteralCase{"10.0.0.256", false},
                                           LiteralCase{"localhost", false}, LiteralCase{"", false},
                                           LiteralCase{"example.com", false}));

TEST(ClientResolve, LocalhostGivesALoopbackAddress)
{
    Clients clients;
    std::string ip;
    ASSERT_EQ(clients.resolve("localhost", 50009, ip), 0);
    // Which family comes first depends on the host's resolver settings, so either loopback address
    // passes. A literal, below, must come back unchanged.
    EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip;
    ASSERT_EQ(clients.resolve("127.0.0.1", 50009, ip), 0);
    EXPECT_EQ(ip, "127.0.0.1");
}

TEST(ClientResolve, UnknownNameGives2007AndLeavesTheOutput)
{
    Clients clients;
    // A marker value: a failed lookup must not touch the caller's string. The .invalid domain is
    // reserved and never resolves.
    std::string ip = "unchanged";
    EXPECT_EQ(clients.resolve("no-such-host.invalid", 50009, ip), morlettlib::kResolveFailed);
    EXPECT_EQ(ip, "unchanged");
}

TEST(ClientHttpGet, FetchesTheWholeResponseWithANul)
{
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nvar x={\"fncfg\":1}";
    clienttest::OneShotHttpServer server(response);
    Clients clients;
    std::shared_ptr<std::uint8_t[]> out;
    std::uint64_t len = 0;
    // The path has no leading slash, and the request checked below shows that it is sent exactly
    // as given.
    ASSERT_EQ(clients.http_get("127.0.0.1", "..cfg/fn.cfg", out, len, server.port(), std::chrono::seconds(5)), 0);
    // The output is the raw response, status line and headers included, plus one NUL that the
    // length counts.
    ASSERT_EQ(len, response.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.get()), response.size()), response);
    EXPECT_EQ(out[response.size()], 0);
    EXPECT_EQ(server.request(),
              "GET ..cfg/fn.cfg HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(ClientHttpGet, NoServerIsANetworkError)
{
    Clients clients;
    std::shared_ptr<std::uint8_t[]> out;
    // A marker value that shows a failed fetch leaves the length alone.
    std::uint64_t len = 77;
    EXPECT_EQ(clients.http_get("127.0.0.1", "/", out, len, clienttest::closedPort(), std::chrono::seconds(5)),
              morlettlib::kNetworkError);
    EXPECT_EQ(len, 77u);
}

TEST(ClientHttpGet, ServerThatNeverClosesEndsAtTheDeadline)
{
    // The response announces no length, so only the closing of the connection marks its end, and a
    // partial body must not pass as a whole one. Unlike write(), http_get() reports its deadline
    // as kNetworkError.
    clienttest::OneShotHttpServer server("HTTP/1.0 200 OK\r\n\r\npartial", true);
    Clients clients;
    std::shared_ptr<std::uint8_t[]> out;
    std::uint64_t len = 0;
    EXPECT_EQ(clients.http_get("127.0.0.1", "/", out, len, server.port(), std::chrono::milliseconds(kShortMs)),
              morlettlib::kNetworkError);
}

TEST(ClientHttpGet, LineBreakInThePathIsRefusedBeforeConnecting)
{
    clienttest::OneShotHttpServer server("HTTP/1.0 200 OK\r\n\r\n");
    Clients clients;
    std::shared_ptr<std::uint8_t[]> out;
    std::uint64_t len = 0;
    // Sent as it is, this path would end the request line early and add a header of its own. The
    // server's empty request shows that nothing was sent.
    EXPECT_EQ(clients.http_get("127.0.0.1", "/a HTTP/1.0\r\nX-Evil: 1\r\n", out, len, server.port(),
                               std::chrono::seconds(1)),
              morlettlib::kNetworkError);
    EXPECT_EQ(server.request(), "");
}

TEST(ClientHttpGet, ResponseOverTheBoundIsRefused)
{
    std::string response = "HTTP/1.0 200 OK\r\n\r\n";
    // The body alone fills the bound, so the 19 bytes of status line and blank line push the
    // response over it.
    response.append(morlettlib::kMaxAnswerBytes, 'x');
    clienttest::OneShotHttpServer server(response);
    Clients clients;
    std::shared_ptr<std::uint8_t[]> out;
    std::uint64_t len = 0;
    // A missed deadline gives the same code, so the time is long enough for the transfer to reach
    // the bound first.
    EXPECT_EQ(clients.http_get("127.0.0.1", "/", out, len, server.port(), std::chrono::seconds(20)),
              morlettlib::kNetworkError);
    EXPECT_LE(len, std::uint64_t(morlettlib::kMaxAnswerBytes) + 1);
}

} // namespace

namespace {

// The transport's failures, each run with the standard streams captured.
struct QuietFailure {
    const char* what;
    std::function<int(Clients&)> call;
    int rc;
};

} // namespace

TEST(ClientQuiet, FailuresWriteNothingToTheHostsStandardStreams)
{
    // With the client log on, too: its lines go to its own file only.
    clienttest::TempDir dir;
    morlettlib::SetLogFile(dir / "client.log");
    // Each case makes its own call on a fresh client. A closed port stands in for the server where
    // none should answer.
    const std::vector<QuietFailure> cases = {
        {"unresolvable host",
         [](Clients& c) {
             std::string ip;
             return c.resolve("no-such-host.invalid", 50009, ip);
         },
         morlettlib::kResolveFailed},
        {"fetch from an unresolvable host",
         [](Clients& c) {
             std::shared_ptr<std::uint8_t[]> out;
             std::uint64_t len = 0;
             return c.http_get("no-such-host.invalid", "/", out, len, 80, std::chrono::seconds(5));
         },
         morlettlib::kNetworkError},
        {"fetch from a closed port",
         [](Clients& c) {
             std::shared_ptr<std::uint8_t[]> out;
             std::uint64_t len = 0;
             return c.http_get("127.0.0.1", "/", out, len, clienttest::closedPort(), std::chrono::seconds(5));
         },
         morlettlib::kNetworkError},
        {"fetch with a line break in the path",
         [](Clients& c) {
             std::shared_ptr<std::uint8_t[]> out;
             std::uint64_t len = 0;
             return c.http_get("127.0.0.1", "/\r\n", out, len, clienttest::closedPort(), std::chrono::seconds(1));
         },
         morlettlib::kNetworkError},
    };
    for (const auto& c : cases) {
        Clients clients;
        clienttest::StdStreamsCapture capture;
        const int rc = c.call(clients);
        // The capture ends before the checks, so that GoogleTest's own failure messages reach the
        // real streams and are not taken for the library's output.
        const std::string printed = capture.finish();
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(printed, "") << c.what;
    }
    morlettlib::SetLogFile("");
    const std::string log = clienttest::readFile(dir / "client.log");
    // Shows that the log was really on during the run; without this, silent streams would prove
    // less.
    EXPECT_NE(log.find("no-such-host.invalid"), std::string::npos) << log;
}
