// A 1C till whose receipt takes longer than its "Timeout": the register is
// slow on every step of the receipt, silent after the receipt's command, or
// silent after the close. The library waits for such a receipt as long as
// the service's answer bound allows it, so the till gets the receipt's
// numbers instead of 2003 (after which it would print the sale again).
//
// The service and the library are their test twins, with the service's
// waits and the library's fiscal reply wait divided by one factor; the
// till's "Timeout" of 1 s then stands for 20 s of production time.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/native2/native2.h"
#include "tests/client/C1Inputs.h"
#include "tests/client/LoadedLibrary.h"
#include "tests/client/TempEnv.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/support/TilvardProcess.h"
#include "tests/support/VcomFiscalRegister.h"

namespace {

using namespace std::chrono_literals;

#define N2(name) (*lib->fn<decltype(::name)>(#name))

constexpr std::uint8_t kTlvCommand = 0x53;     // FR: the document command
constexpr std::uint8_t kTlvQuery = 0x57;       // FR: a read the receipt makes
constexpr std::uint16_t kSaleOperation = 4;   // FR: the receipt's operation
constexpr std::uint16_t kTicketClose = 107;   // Vcom: the receipt's close
constexpr const char* kServicePassword = "1";  // the service's default user password

using clienttest::kCheckPackage;
using clienttest::kShiftInput;

enum class Slowness {
    FrSlowRegister,        // every document command and query answers late
    FrSilentAfterCommand,  // the receipt's command and the next two go unanswered
    VcomSilentAfterClose,  // TicketClose is carried out but never answered
};

struct SlowCase {
    const char* name;
    Slowness slowness;
};

void PrintTo(const SlowCase& c, std::ostream* os)
{
    *os << c.name;
}

// The numbers of the receipt the register made.
struct Made {
    long number = -1;
    long shift = -1;
    std::string sign;
};

class SlowReceipt : public ::testing::TestWithParam<SlowCase> {
protected:
    bool vcom() const { return GetParam().slowness == Slowness::VcomSilentAfterClose; }

    void SetUp() override
    {
        std::string device;
        if (vcom()) {
            fiscal = tvtest::installFiscalRegister(vcomReg, 0x20102, kServicePassword);
            ASSERT_TRUE(vcomReg.startPty());
            device = vcomReg.devicePath();
        } else {
            ASSERT_TRUE(frReg.start());
            device = frReg.devicePath();
        }
        tvtest::TilvardProcess::Options options;
        options.shortLinkWaits = true;
        ASSERT_TRUE(service.start(options));
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();
        lib.emplace(TV_CLIENT_LIBRARY);
        ASSERT_NE(lib->handle, nullptr) << ::dlerror();

        const std::pair<const char*, std::string> settings[] = {
            {"Uri", "127.0.0.1"}, {"Port", std::to_string(service.commandPort())},
            {"Model", vcom() ? "245K" : "211K"}, {"ComDev", device}, {"Baud", "115200"},
            {"Timeout", "1"}, {"CashBox", "0"}, {"ExtCloseShift", "true"}};
        for (const auto& [name, value] : settings)
            ASSERT_TRUE(N2(native2_SetParameter)(name, value.c_str())) << name;
        char* id = nullptr;
        ASSERT_TRUE(N2(native2_Open)(&id)) << lastError();
        deviceId = id;
        char* output = nullptr;
        int shiftNumber = -1, documentNumber = -1;
        ASSERT_TRUE(N2(native2_OpenShift)(deviceId.c_str(), kShiftInput, &output, &shiftNumber, &documentNumber))
            << lastError();
    }

    void TearDown() override
    {
        if (lib)
            N2(native2_Close)(deviceId.c_str());
        service.terminate();
        EXPECT_EQ(service.waitExit(20s), 0) << service.output();
        frReg.stop();
        vcomReg.stop();
    }

    std::string lastError()
    {
        char* text = nullptr;
        const int code = N2(native2_GetLastError)(&text);
        return std::to_string(code) + " " + (text ? text : "");
    }

    // Makes the register slow in the row's way from the receipt's command on.
    void slowDown()
    {
        switch (GetParam().slowness) {
        case Slowness::FrSlowRegister: {
            // The receipt's commands are taken at once (their 0x06) and
            // answered after 400 ms of the 500 ms the twin waits: 8 s of a
            // production register's 10 s, on each step of the receipt.
            tv::fremu::WireShape shape;
            shape.commandDelays = {{kTlvCommand, 400ms}, {kTlvQuery, 400ms}};
            frReg.setWireShape(shape);
            break;
        }
        case Slowness::FrSilentAfterCommand: {
            // The receipt's command is carried out but never answered, and
            // the two reads that follow it go unanswered too; the third read
            // finds the receipt.
            tv::fremu::FaultPlan silentSale(tv::fremu::Fault::Silence, kTlvCommand);
            silentSale.selector = kSaleOperation;
            frReg.injectFault(silentSale);
            frReg.setObserver([this](const tv::fremu::JournalEntry& e) {
                // Seen before the receipt's own (already silent) answer is
                // written: the plan holds for the answers after it.
                if (e.operation == kSaleOperation)
                    frReg.injectFault(tv::fremu::FaultPlan(tv::fremu::Fault::Silence, std::nullopt, 2));
            });
            break;
        }
        case Slowness::VcomSilentAfterClose:
            fiscal->silentOn(kTicketClose);
            break;
        }
    }

    std::optional<Made> receiptMade() const
    {
        if (vcom()) {
            for (const auto& doc : fiscal->documents())
                if (doc.cmd == kTicketClose)
                    return Made{static_cast<long>(doc.number), static_cast<long>(doc.shiftNumber),
                                std::to_string(0x5A5A0000u + doc.number)};
            return std::nullopt;
        }
        for (const auto& [number, doc] : frReg.state().documents)
            if (doc.type == tv::fremu::DocType::Receipt)
                return Made{static_cast<long>(doc.number), static_cast<long>(doc.shiftNumber),
                            std::to_string(doc.fiscalSign)};
        return std::nullopt;
    }

    clienttest::TempDir folder;
    clienttest::EnvVar xdg{"XDG_DATA_HOME", folder.path().c_str()};
    tv::fremu::FrEmulator frReg;
    vcomemu::VcomEmulator vcomReg;
    std::shared_ptr<vcomemu::FiscalModel> fiscal;
    tvtest::TilvardProcess service;
    std::optional<clienttest::ScopedLibrary> lib;
    std::string deviceId;
};

TEST_P(SlowReceipt, TheTillGetsTheReceiptsNumbers)
{
    slowDown();
    int checkNumber = -1, shiftNumber = -1;
    char* fiscalSign = nullptr;
    char* site = nullptr;
    ASSERT_TRUE(N2(native2_ProcessCheck)(deviceId.c_str(), false, kCheckPackage, &checkNumber, &shiftNumber,
                                         &fiscalSign, &site))
        << lastError() << "\n" << service.output();

    const std::optional<Made> made = receiptMade();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(checkNumber, made->number);
    EXPECT_EQ(shiftNumber, made->shift);
    ASSERT_NE(fiscalSign, nullptr);
    // A Vcom register's settlement reads the receipt's numbers back, not its
    // fiscal sign.
    if (!vcom()) {
        EXPECT_EQ(std::string(fiscalSign), made->sign);
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, SlowReceipt,
                         ::testing::Values(SlowCase{"FrSlowRegister", Slowness::FrSlowRegister},
                                           SlowCase{"FrSilentAfterCommand", Slowness::FrSilentAfterCommand},
                                           SlowCase{"VcomSilentAfterClose", Slowness::VcomSilentAfterClose}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

} // namespace
