// A 1C till that never got the answer to its receipt package runs the same
// package again; one that did get it, or that sends another package, makes a
// new sale. Through the real tilvard (its twin, the link waits divided by
// tvtest::kShortWaitDivisor) and the register emulators of both families:
//
//   - the till's process is killed while the receipt runs: its connection is
//     closed the normal way before the answer (the register is slow, so the
//     close comes first);
//   - the connection is reset (SO_LINGER 0, then close);
//   - the register goes silent after the receipt: the outcome is unknown.
//
// In each, the repeat answers the first receipt's own numbers and nothing is
// printed again. Each row asserts the register's documents: exactly one
// receipt per sale.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Base64.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/support/FramedExchange.h"
#include "tests/support/JsonAnswer.h"
#include "tests/support/TilvardProcess.h"
#include "tests/support/VcomFiscalRegister.h"

namespace {

using namespace std::chrono_literals;
using tvtest::intOf;
using tvtest::parse;
using tvtest::textOf;

constexpr const char* kUnknownWords = "Результат операции неизвестен";
// What the service logs when a receipt answer could not reach its till.
constexpr const char* kNoticeLogged = "c1_AnswerNotDelivered() document";

// FR: the document command and the receipt's operation.
constexpr std::uint8_t kFrTlvCommand = 0x53;
constexpr std::uint16_t kFrSaleOperation = 4;
// Vcom: fr2 command codes the register receives.
constexpr std::uint16_t kVcomTicketOpen = 105;
constexpr std::uint16_t kVcomTicketClose = 107;
constexpr std::uint16_t kVcomGetStatus = 110;
constexpr const char* kVcomPassword = "30";

enum class Family { Fr, Vcom };

// How the first run of the package ends for the till.
enum class First {
    ClientClosed,    // the till's process died: its side closed normally
    ConnectionReset, // the connection was reset under the answer
    OutcomeUnknown,  // the register fell silent after the receipt
    Delivered,       // the answer reached the till
};

struct Row {
    const char* name;
    Family family;
    First first;
    bool samePackage;  // the second run sends the first run's package
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// A receipt the register made, as the till should hear it.
struct Receipt {
    long number = 0;
    long shift = 0;
    std::string sign;  // empty: the family's answer need not carry one
};

std::string package(const char* name, int roubles)
{
    const std::string sum = std::to_string(roubles) + ".00";
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><CheckPackage>)") +
           R"(<Parameters CashierName="Иванова" PaymentType="1" TaxVariant="0"/><Positions>)" +
           R"(<FiscalString Name=")" + name + R"(" Quantity="1" PriceWithDiscount=")" + sum +
           R"(" SumWithDiscount=")" + sum +
           R"(" Tax="none" SignMethodCalculation="4" SignCalculationObject="1"/></Positions>)" +
           R"(<Payments Cash=")" + sum +
           R"(" ElectronicPayment="0" AdvancePayment="0" Credit="0" CashProvision="0"/></CheckPackage>)";
}

// A connection that sent one framed request and is then dropped by the till.
class TillConnection {
public:
    explicit TillConnection(std::uint16_t port) : fd_(tvtest::connectLoopback(port)) {}
    ~TillConnection() { drop(false); }
    TillConnection(const TillConnection&) = delete;
    TillConnection& operator=(const TillConnection&) = delete;

    bool send(const std::string& request)
    {
        return fd_ >= 0 && tvtest::sendAll(fd_, tvtest::framedRequest(request));
    }

    // The till goes: a normal close (a killed process), or a reset.
    void drop(bool reset)
    {
        if (fd_ < 0)
            return;
        if (reset) {
            const linger hard{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class LostAnswer : public ::testing::TestWithParam<Row> {
protected:
    bool vcom() const { return GetParam().family == Family::Vcom; }

    // The sessions are opened with the service's log on ("debug"): the test
    // reads there when the service took note of a lost answer.
    void SetUp() override
    {
        if (vcom()) {
            fiscal = tvtest::installFiscalRegister(vcomReg, 0x20102, kVcomPassword);
            ASSERT_TRUE(vcomReg.startTcp());
        } else {
            ASSERT_TRUE(frReg.start());
            frReg.setShift(true, 5, frReg.state().clock - 3600, 7);
        }
        tvtest::TilvardProcess::Options options;
        options.shortLinkWaits = true;
        ASSERT_TRUE(service.start(options));
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();

        const std::string open =
            vcom() ? R"({"sessionKey":null,"command":"OpenSession","portName":"TCP","netUrl":"127.0.0.1","netPort":)" +
                         std::to_string(vcomReg.tcpPort()) + R"(,"model":"245K","userNumber":1,"userPassword":")" +
                         kVcomPassword + R"(","debug":true})"
                   : R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
                         frReg.devicePath() + R"(","baudRate":115200,"debug":true})";
        const json::Value opened = call(open);
        ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
        sessionKey = textOf(opened, "sessionKey");
        if (vcom()) {
            const json::Value shift = call(request("OpenShift", R"("cashierInfo":{"cashierName":"Иванова"})"));
            ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
        }
    }

    void TearDown() override
    {
        service.terminate();
        EXPECT_EQ(service.waitExit(20s), 0) << service.output();
        EXPECT_EQ(service.output().find("Sanitizer"), std::string::npos) << service.output();
        EXPECT_EQ(service.output().find("runtime error"), std::string::npos) << service.output();
        frReg.stop();
        vcomReg.stop();
    }

    std::string request(const std::string& name, const std::string& members) const
    {
        return R"({"sessionKey":")" + sessionKey + R"(","command":")" + name + "\"," + members + "}";
    }
    std::string packageRequest(const std::string& xml) const
    {
        return request("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(xml) + "\"");
    }

    json::Value call(const std::string& text)
    {
        const std::optional<std::string> answer = tvtest::exchange(service.commandPort(), text, 30s);
        if (!answer) {
            ADD_FAILURE() << "no answer to " << text << "\n" << service.output();
            return json::Value::object();
        }
        return parse(*answer);
    }

    std::vector<Receipt> receipts() const
    {
        std::vector<Receipt> out;
        if (vcom()) {
            for (const auto& doc : fiscal->documents())
                if (doc.cmd == kVcomTicketClose)
                    out.push_back(Receipt{static_cast<long>(doc.number), static_cast<long>(doc.shiftNumber),
                                          std::to_string(0x5A5A0000u + doc.number)});
            return out;
        }
        for (const auto& [number, doc] : frReg.state().documents)
            if (doc.type == tv::fremu::DocType::Receipt)
                out.push_back(Receipt{static_cast<long>(doc.number), static_cast<long>(doc.shiftNumber),
                                      std::to_string(doc.fiscalSign)});
        return out;
    }

    // How many receipts the register was asked to begin.
    std::size_t receiptsBegun() const
    {
        if (!vcom())
            return frReg.operations(kFrSaleOperation).size();
        std::size_t n = 0;
        for (const auto& r : fiscal->requests())
            n += r.cmd == kVcomTicketOpen ? 1 : 0;
        return n;
    }

    // The receipt's closing command has reached the register.
    bool waitForReceiptCommand()
    {
        if (!vcom())
            return frReg.waitFor(
                [](const tv::fremu::JournalEntry& e) {
                    return e.command == kFrTlvCommand && e.operation == kFrSaleOperation;
                },
                10s);
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            for (const auto& r : fiscal->requests())
                if (r.cmd == kVcomTicketClose)
                    return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The register answers every step late, well inside the twin's waits.
    void slowRegister(bool slow)
    {
        if (vcom()) {
            vcomemu::Timing timing;
            timing.blockDelay = slow ? 150ms : 0ms;
            vcomReg.setTiming(timing);
            return;
        }
        tv::fremu::WireShape shape;
        if (slow)
            shape.commandDelays = {{kFrTlvCommand, 250ms}};
        frReg.setWireShape(shape);
    }

    // The register makes the receipt and then answers nothing, neither the
    // receipt nor the reads that would settle it.
    void silentAfterReceipt(bool silent)
    {
        if (vcom()) {
            if (silent) {
                fiscal->cutLinkOn(kVcomTicketClose, vcomemu::LinkCut::AfterAcknowledge);
                fiscal->silentOnTimes(kVcomGetStatus, 3, 1);
            }
            return;
        }
        if (!silent) {
            frReg.setObserver({});
            frReg.clearFaults();
            return;
        }
        tv::fremu::FaultPlan plan(tv::fremu::Fault::Silence, kFrTlvCommand);
        plan.selector = kFrSaleOperation;
        frReg.injectFault(plan);
        frReg.setObserver([this](const tv::fremu::JournalEntry& e) {
            if (e.command == kFrTlvCommand && e.operation == kFrSaleOperation)
                frReg.injectFault(tv::fremu::FaultPlan(tv::fremu::Fault::Silence, std::nullopt, -1));
        });
    }

    // What the service logged so far.
    std::string serviceLog() const
    {
        std::string all;
        std::error_code ec;
        const auto folder = service.folder() / "travon" / "tilvard" / "srv_logs";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    // The service has taken note that the answer never reached the till:
    // a till that comes back later finds the package remembered.
    bool waitForLostNotice()
    {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (serviceLog().find(kNoticeLogged) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The first run of the package, as the row's till lives it.
    void firstRun(const std::string& xml)
    {
        switch (GetParam().first) {
        case First::ClientClosed:
        case First::ConnectionReset: {
            slowRegister(true);
            TillConnection till(service.commandPort());
            ASSERT_TRUE(till.send(packageRequest(xml)));
            ASSERT_TRUE(waitForReceiptCommand()) << service.output();
            till.drop(GetParam().first == First::ConnectionReset);
            ASSERT_TRUE(waitForLostNotice()) << "the lost answer went unnoticed\n" << service.output();
            slowRegister(false);
            break;
        }
        case First::OutcomeUnknown: {
            silentAfterReceipt(true);
            const json::Value first = call(packageRequest(xml));
            silentAfterReceipt(false);
            EXPECT_NE(intOf(first, "result"), 0);
            EXPECT_NE(textOf(first, "description").find(kUnknownWords), std::string::npos)
                << textOf(first, "description");
            break;
        }
        case First::Delivered: {
            const json::Value first = call(packageRequest(xml));
            const std::vector<Receipt> made = receipts();
            ASSERT_EQ(made.size(), 1u) << textOf(first, "description");
            expectNumbers(made.front(), first);
            break;
        }
        }
    }

    void expectNumbers(const Receipt& receipt, const json::Value& answer)
    {
        ASSERT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description") << "\n" << service.output();
        EXPECT_EQ(intOf(answer, "CheckNumber"), receipt.number);
        EXPECT_EQ(intOf(answer, "SessionNumber"), receipt.shift);
        const std::string sign = textOf(answer, "FiscalSign");
        // A Vcom register's settlement reads the numbers back, not the sign:
        // none then, never another document's.
        if (vcom())
            EXPECT_TRUE(sign.empty() || sign == receipt.sign) << sign;
        else
            EXPECT_EQ(sign, receipt.sign);
    }

    tv::fremu::FrEmulator frReg;
    vcomemu::VcomEmulator vcomReg;
    std::shared_ptr<vcomemu::FiscalModel> fiscal;
    tvtest::TilvardProcess service;
    std::string sessionKey;
};

TEST_P(LostAnswer, TheTillHearsEachSaleOnceAndEachReceiptIsItsOwn)
{
    const Row& row = GetParam();
    const std::string sale = package("Хлеб", 45);
    firstRun(sale);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(receipts().size(), 1u) << "the first run made no receipt\n" << service.output();
    const std::size_t begun = receiptsBegun();

    const json::Value second = call(packageRequest(row.samePackage ? sale : package("Молоко", 80)));
    const std::vector<Receipt> made = receipts();
    const bool printsAgain = row.first == First::Delivered || !row.samePackage;
    if (printsAgain) {
        ASSERT_EQ(made.size(), 2u) << textOf(second, "description");
        expectNumbers(made.back(), second);
    } else {
        ASSERT_EQ(made.size(), 1u) << "the package was printed twice";
        expectNumbers(made.front(), second);
        EXPECT_EQ(receiptsBegun(), begun) << "a receipt was begun again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LostAnswer,
    ::testing::Values(Row{"FrTillKilled", Family::Fr, First::ClientClosed, true},
                      Row{"FrConnectionReset", Family::Fr, First::ConnectionReset, true},
                      Row{"FrOutcomeUnknown", Family::Fr, First::OutcomeUnknown, true},
                      Row{"FrAnswerDelivered", Family::Fr, First::Delivered, true},
                      Row{"FrTillKilledThenAnotherPackage", Family::Fr, First::ClientClosed, false},
                      Row{"VcomTillKilled", Family::Vcom, First::ClientClosed, true},
                      Row{"VcomConnectionReset", Family::Vcom, First::ConnectionReset, true},
                      Row{"VcomOutcomeUnknown", Family::Vcom, First::OutcomeUnknown, true},
                      Row{"VcomAnswerDelivered", Family::Vcom, First::Delivered, true},
                      Row{"VcomTillKilledThenAnotherPackage", Family::Vcom, First::ClientClosed, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
