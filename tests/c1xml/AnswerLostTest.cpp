// A receipt package whose answer never reaches the till: over the exchange
// port, with the command loop as the service runs it, the register is told
// when the till reset or closed its connection before the answer was
// written, and not when the answer was written or for other commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/CommandLoop.h"
#include "service/Exchanger.h"
#include "tests/c1xml/C1TestSupport.h"
#include "tests/support/FramedExchange.h"

namespace {

using namespace std::chrono_literals;

// What the client does with its socket while the register is held in the gate. The two "BeforeIt"
// values both close before the gate opens and differ only in how the connection ends.
enum class Till { ReadsTheAnswer, ClosesBeforeIt, ResetsBeforeIt };

// The harness's command server behind an exchange port and a command loop.
class ExchangePort {
public:
    // The harness is captured by reference and used on the loop thread, so it must outlive this
    // object; the test declares it first for that reason.
    explicit ExchangePort(c1test::Harness& h)
    {
        // The exchanger's callback only wakes signal_, which serves both the wait below and the
        // command loop. signal_ is declared before exchanger_ and thread_, so it is destroyed
        // after them.
        exchanger_ = std::make_shared<aexch::Exchanger>(0, tilvard::steadyClock(),
                                                        [this] { signal_.notify(); });
        exchanger_->start_server(true, 60000);
        // Without this wait the constructor could return before the server runs, and port() might
        // be asked for a port not yet bound.
        signal_.waitUntil([this] { return exchanger_->is_running(); });
        thread_ = std::thread([this, &h] {
            tilvard::CommandLoop loop(
                *exchanger_,
                tilvard::NoticedDispatchFunction(
                    [&h](std::string request, std::string& answer, std::function<void()>& lost) {
                        // Passing the third argument on lets the dispatcher hand back a callback
                        // for an answer that is lost; Harness::call leaves it out.
                        return h.dispatcher->parse_message(std::move(request), answer, lost);
                    }),
                signal_);
            loop.run();
        });
    }
    // The loop thread uses both the signal and the exchanger, so it is stopped and joined before
    // the exchanger stops. Destroying a std::thread that is still joinable would end the process.
    ~ExchangePort()
    {
        signal_.setStop();
        thread_.join();
        exchanger_->stop();
    }
    std::uint16_t port() const { return exchanger_->bound_port(); }
    std::size_t clients() const { return exchanger_->client_count(); }

private:
    tilvard::ServiceSignal signal_;
    std::shared_ptr<aexch::Exchanger> exchanger_;
    std::thread thread_;
};

// Holds the register inside its operation until the test lets it go.
class Gate {
public:
    // Runs on the command loop's thread, through the fill hooks. It reports its arrival first and
    // then blocks without a time limit; open_ is never cleared, so an entry after open() passes
    // straight through.
    void enter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        inside_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // False means that no operation reached the gate within ten seconds, for instance because the
    // command was refused earlier.
    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return inside_; });
    }
    void open()
    {
        {
            // The flag changes under the mutex so that a thread between testing it and going to
            // sleep cannot miss the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool inside_ = false;
    bool open_ = false;
};

// Polls up to 400 times at 25 ms, about ten seconds in all, and returns at the first success.
bool eventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 400; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

const std::string kCheck =
    R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0" CashierName="Иванов"/>)"
    R"(<Positions><FiscalString Name="Молоко" Quantity="1" PriceWithDiscount="10" SumWithDiscount="10" Tax="20"/>)"
    R"(</Positions><Payments Cash="10"/></CheckPackage>)";
const std::string kCorrection =
    R"(<CheckCorrectionPackage><Parameters PaymentType="1"/></CheckCorrectionPackage>)";
const std::string kShift =
    R"(<InputParameters><Parameters CashierName="Иванов"/></InputParameters>)";

// `told` is the value expected in answersNotDelivered at the end; `name` becomes the suffix of the
// test's name and so must be unique and alphanumeric.
struct LostCase {
    const char* name;
    const char* command;
    Till till;
    int told;
};

class C1AnswerLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(C1AnswerLost, TheRegisterIsToldOnlyWhenTheTillCannotHaveTheAnswer)
{
    const LostCase c = GetParam();
    c1test::Harness h;
    h.open();
    Gate gate;
    // All three operations stop in the same gate, so each command under test is caught after its
    // record arrived and before its answer exists.
    h.reg->fillCheck = [&](lumo::trexch::C1CheckPackageRecord&) { gate.enter(); };
    h.reg->fillCorrection = [&](lumo::trexch::C1CorrectionRecord&) { gate.enter(); };
    h.reg->fillOpenShift = [&](lumo::trexch::C1ShiftRecord&) { gate.enter(); };
    ExchangePort port(h);

    const std::string command = c.command;
    std::string members;
    if (command == "C1_ProcessCheck")
        members = R"("Electronically":false,"CheckPackage":")" + c1test::pythonBase64(kCheck) + "\"";
    else if (command == "C1_ProcessCorrectionCheck")
        members = R"("CheckCorrectionPackage":")" + c1test::pythonBase64(kCorrection) + "\"";
    else
        members = R"("InputParameters":")" + c1test::pythonBase64(kShift) + "\"";
    const std::string request =
        R"({"command":")" + command + R"(","sessionKey":")" + h.sessionKey + "\"," + members + "}";

    const int till = tvtest::connectLoopback(port.port());
    ASSERT_GE(till, 0);
    ASSERT_TRUE(tvtest::sendAll(till, tvtest::framedRequest(request)));
    // Once the register is inside, the request has certainly been read and dispatched, so a close
    // from here on can cost only the answer, not the command.
    ASSERT_TRUE(gate.waitInside());
    if (c.till == Till::ResetsBeforeIt) {
        // Lingering switched on with a zero timeout makes close() drop the connection with a reset
        // instead of the ordinary orderly shutdown.
        linger hard{1, 0};
        ::setsockopt(till, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    // This must come before gate.open(), or the answer could be written while the till is still
    // connected.
    if (c.till != Till::ReadsTheAnswer)
        ::close(till);
    gate.open();
    if (c.till == Till::ReadsTheAnswer) {
        char length[4];
        // The first four bytes are enough to show that the answer was written; the rest of it is
        // not examined.
        EXPECT_TRUE(tvtest::recvAll(till, length, sizeof length,
                                    std::chrono::steady_clock::now() + 10s));
        ::close(till);
    }
    // The receipt's connection has to be gone from the server before the probe connects, so that
    // its outcome is already decided.
    EXPECT_TRUE(eventually([&] { return port.clients() == 0; }));
    // A command after it runs behind any notice of the receipt.
    const auto probe = tvtest::exchange(port.port(), R"({"command":"C1_GetLineLength","sessionKey":")" +
                                                         h.sessionKey + "\"}",
                                          std::chrono::seconds(10));
    // The count below is settled only if the probe was answered; otherwise an expected 0 could
    // pass merely because a notice was still waiting.
    EXPECT_TRUE(probe.has_value());
    EXPECT_EQ(h.reg->answersNotDelivered.load(), c.told);
}

// Each receipt command meets all three endings. Opening a shift is closed early too but expects 0,
// since losing its answer is not reported to the register.
INSTANTIATE_TEST_SUITE_P(
    Tills, C1AnswerLost,
    ::testing::Values(
        LostCase{"CheckAnswerRead", "C1_ProcessCheck", Till::ReadsTheAnswer, 0},
        LostCase{"CheckTillClosedFirst", "C1_ProcessCheck", Till::ClosesBeforeIt, 1},
        LostCase{"CheckTillReset", "C1_ProcessCheck", Till::ResetsBeforeIt, 1},
        LostCase{"CorrectionAnswerRead", "C1_ProcessCorrectionCheck", Till::ReadsTheAnswer, 0},
        LostCase{"CorrectionTillClosedFirst", "C1_ProcessCorrectionCheck", Till::ClosesBeforeIt, 1},
        LostCase{"CorrectionTillReset", "C1_ProcessCorrectionCheck", Till::ResetsBeforeIt, 1},
        LostCase{"OpenShiftTillClosedFirst", "C1_OpenShift", Till::ClosesBeforeIt, 0}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

} // namespace
