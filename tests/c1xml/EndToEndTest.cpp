// End to end over the exchange port: a client speaking the framed protocol,
// the exchange server and command loop, the dispatcher with the C1_ handlers,
// an FR-family holder and the FR register emulator on a pseudo-terminal.
// Each command travels on a connection of its own, as the client library
// sends them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "c1xml/C1Commands.h"
#include "devices/fr/FRHolder.h"
#include "devices/fr/OfdSender.h"
#include "service/CommandLoop.h"
#include "service/Exchanger.h"
#include "tests/c1xml/C1TestSupport.h"
#include "tests/emulators/fr/FrEmulator.h"

namespace {

using namespace std::chrono_literals;
using c1test::intMember;
using c1test::member;

// The holder's time-outs run 20 times shorter than in production.
constexpr unsigned kScale = 20;

class ScaledFrFamily final : public tilvard::HolderFamily {
public:
    std::shared_ptr<lumo::trexch::Holder> makeSerial(const std::string& port, int baud, bool debug,
                                                     const std::string& logPath,
                                                     const std::string& sn) const override
    {
        return std::make_shared<lumo::trexch::FRHolder>(port, baud, debug, logPath, sn,
                                                        lumo::trexch::PortClock::scaled(kScale));
    }
};

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool recvAll(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One request on a new connection: 4-byte big-endian length, the JSON text
// and a NUL byte; the answer comes back framed the same way without the NUL.
std::optional<std::string> exchange(std::uint16_t port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string body = request + std::string(1, '\0');
        const std::uint32_t len = htonl(static_cast<std::uint32_t>(body.size()));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        unsigned char head[4];
        if (sendAll(fd, std::string(reinterpret_cast<const char*>(&len), 4) + body) &&
            recvAll(fd, reinterpret_cast<char*>(head), 4, deadline)) {
            const std::uint32_t size = (std::uint32_t(head[0]) << 24) |
                                       (std::uint32_t(head[1]) << 16) |
                                       (std::uint32_t(head[2]) << 8) | head[3];
            std::string text(size, '\0');
            if (recvAll(fd, text.data(), size, deadline))
                answer = std::move(text);
        }
    }
    ::close(fd);
    return answer;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        c1test::Harness prepare;  // the temporary application-data folder
        ASSERT_TRUE(emu.start());
        auto factories = std::make_shared<tilvard::HolderFactories>();
        factories->add(tilvard::HolderFactories::kFrModel, std::make_shared<ScaledFrFamily>());
        server = std::make_unique<tilvard::CommandServer>(factories);
        tilvard::registerAllCommands(table);
        tilvard::registerC1Commands(table);
        dispatcher = std::make_unique<tilvard::Dispatcher>(*server, table);
        exchanger = std::make_shared<aexch::Exchanger>(0, tilvard::steadyClock(),
                                                       [this] { signal.notify(); });
        exchanger->start_server(true, 60000);
        ASSERT_TRUE(signal.waitUntil([this] { return exchanger->is_running(); }));
        loop = std::thread([this] {
            tilvard::CommandLoop commandLoop(
                *exchanger,
                [this](std::string request, std::string& answer) {
                    return dispatcher->parse_message(std::move(request), answer);
                },
                signal);
            commandLoop.run();
        });
    }

    void TearDown() override
    {
        signal.setStop();
        if (loop.joinable())
            loop.join();
        if (exchanger)
            exchanger->stop();
        dispatcher.reset();
        server.reset();
        emu.stop();
    }

    json::Value call(const std::string& request)
    {
        const std::optional<std::string> text = exchange(exchanger->bound_port(), request);
        if (!text)
            throw std::runtime_error("no answer to " + request);
        return c1test::parse(*text);
    }

    json::Value c1(const std::string& name, const std::string& members = "")
    {
        return call(R"({"sessionKey":")" + sessionKey + R"(","command":")" + name + "\"" +
                    (members.empty() ? "" : "," + members) + "}");
    }

    tv::fremu::FrEmulator emu;
    std::unique_ptr<tilvard::CommandServer> server;
    tilvard::CommandTable table;
    std::unique_ptr<tilvard::Dispatcher> dispatcher;
    std::shared_ptr<aexch::Exchanger> exchanger;
    tilvard::ServiceSignal signal;
    std::thread loop;
    std::string sessionKey;
};

TEST_F(EndToEnd, ShiftReceiptStatusAndClose)
{
    const json::Value opened = call(R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
                                    emu.devicePath() + R"(","baudRate":115200})");
    ASSERT_EQ(intMember(opened, "result"), 0) << member(opened, "description");
    sessionKey = member(opened, "sessionKey");
    ASSERT_EQ(sessionKey.size(), 32u);

    const json::Value shift = c1("C1_OpenShift", R"("InputParameters":")" +
                                                     c1test::pythonBase64(R"(<InputParameters><Parameters CashierName="Иванов"/></InputParameters>)") +
                                                     "\"");
    ASSERT_EQ(intMember(shift, "result"), 0) << member(shift, "description");
    ASSERT_TRUE(emu.state().shift.open);
    const std::int64_t shiftNumber = intMember(shift, "SessionNumber");
    EXPECT_EQ(shiftNumber, emu.state().shift.number);
    EXPECT_EQ(c1test::pythonBase64Decode(member(shift, "OutputParameters")).find(
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OutputParameters><Parameters UrgentReplacementFN="),
              0u);

    const std::size_t textBlocksBefore = emu.state().printout.textBlocks.size();
    const std::string check =
        R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0" CashierName="Иванов"/>)"
        R"(<Positions><FiscalString Name="Молоко" Quantity="1.5" PriceWithDiscount="10" SumWithDiscount="15" Tax="20">)"
        R"(<GoodCodeData StampType="05" GTIN="4606068000032" SerialNumber="ABC123"/></FiscalString>)"
        R"(<TextString Text="Спасибо за покупку"/></Positions><Payments Cash="15"/></CheckPackage>)";
    const json::Value receipt =
        c1("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + c1test::pythonBase64(check) + "\"");
    ASSERT_EQ(intMember(receipt, "result"), 0) << member(receipt, "description");
    // Plain JSON values, the register's own.
    const json::Value* checkNumber = receipt.findFirst("CheckNumber", json::Kind::Int);
    const json::Value* sessionNumber = receipt.findFirst("SessionNumber", json::Kind::Int);
    const json::Value* fiscalSign = receipt.findFirst("FiscalSign", json::Kind::String);
    ASSERT_TRUE(checkNumber && sessionNumber && fiscalSign);
    EXPECT_EQ(sessionNumber->getInt64(), shiftNumber);
    const auto state = emu.state();
    const tv::fremu::FiscalDocument& doc = state.documents.rbegin()->second;
    EXPECT_EQ(doc.type, tv::fremu::DocType::Receipt);
    // Which of the receipt's numbers the FR family answers is its own choice.
    EXPECT_TRUE(checkNumber->getInt64() == doc.number || checkNumber->getInt64() == doc.receiptNumber)
        << checkNumber->getInt64();
    EXPECT_EQ(fiscalSign->getString(), std::to_string(doc.fiscalSign));
    // The text line went out after the receipt, as a document of its own.
    EXPECT_GT(state.printout.textBlocks.size(), textBlocksBefore);

    const json::Value status = c1("C1_GetCurrentStatus");
    ASSERT_EQ(intMember(status, "result"), 0) << member(status, "description");
    EXPECT_EQ(intMember(status, "SessionState"), 2);
    EXPECT_EQ(intMember(status, "SessionNumber"), shiftNumber);
    EXPECT_GT(intMember(status, "CheckNumber"), 0);
    EXPECT_TRUE(c1test::xmllintAccepts(c1test::pythonBase64Decode(member(status, "StatusParameters"))));

    const json::Value closed = c1("C1_CloseShift", R"("InputParameters":"")");
    ASSERT_EQ(intMember(closed, "result"), 0) << member(closed, "description");
    EXPECT_FALSE(emu.state().shift.open);
    EXPECT_EQ(intMember(closed, "SessionNumber"), shiftNumber);

    const json::Value bye = call(R"({"sessionKey":")" + sessionKey + R"(","command":"CloseSession"})");
    EXPECT_EQ(intMember(bye, "result"), 0);
    EXPECT_EQ(intMember(c1("C1_GetLineLength"), "result"), 618);
}

} // namespace
