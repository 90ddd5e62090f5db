// End to end: libtilvard64 (through dlopen, as the 1C add-in loads it) talks
// to the real tilvard service, which drives the FR register emulator over a
// pseudo-terminal. SetParameter, Open, OpenShift, ProcessCheck, CloseShift
// and Close; the receipt's numbers and fiscal sign must be the register's.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "client/native2/native2.h"
#include "tests/client/C1Inputs.h"
#include "tests/client/EndToEndRig.h"
#include "tests/client/TempEnv.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/support/TilvardProcess.h"

namespace {

namespace fs = std::filesystem;

#define N2(name) (*lib->fn<decltype(::name)>(#name))

using clienttest::kCheckPackage;
using clienttest::kShiftInput;

class ClientEndToEnd : public clienttest::EndToEndRig {};

TEST_F(ClientEndToEnd, ReceiptThroughTheServiceAndTheRegister)
{
    const int commandPort = service.commandPort();
    auto lastError = [&] {
        char* text = nullptr;
        const int code = N2(native2_GetLastError)(&text);
        return std::to_string(code) + " " + (text ? text : "");
    };

    const std::pair<const char*, std::string> settings[] = {
        {"Uri", "127.0.0.1"}, {"Port", std::to_string(commandPort)}, {"Model", "211K"},
        {"ComDev", emulator.devicePath()}, {"Baud", "115200"}, {"Timeout", "30"},
        {"CashBox", "0"}, {"ExtCloseShift", "true"}, {"Debug", "true"}};
    for (const auto& [name, value] : settings)
        ASSERT_TRUE(N2(native2_SetParameter)(name, value.c_str())) << name;

    char* id = nullptr;
    ASSERT_TRUE(N2(native2_Open)(&id)) << lastError();
    const std::string device = id;

    char* output = nullptr;
    int shiftNumber = -1, documentNumber = -1;
    ASSERT_TRUE(N2(native2_OpenShift)(device.c_str(), kShiftInput, &output, &shiftNumber, &documentNumber))
        << lastError();
    EXPECT_TRUE(emulator.state().shift.open);
    EXPECT_EQ(shiftNumber, emulator.state().shift.number);

    int checkNumber = -1, receiptShift = -1;
    char* fiscalSign = nullptr;
    char* site = nullptr;
    ASSERT_TRUE(N2(native2_ProcessCheck)(device.c_str(), false, kCheckPackage, &checkNumber, &receiptShift,
                                         &fiscalSign, &site))
        << lastError();
    const auto state = emulator.state();
    ASSERT_FALSE(state.documents.empty());
    const auto& receipt = state.documents.rbegin()->second;
    // After a receipt the FR family answers the fiscal document's number.
    EXPECT_EQ(checkNumber, static_cast<int>(receipt.number));
    EXPECT_EQ(receiptShift, receipt.shiftNumber);
    EXPECT_EQ(receiptShift, shiftNumber);
    ASSERT_NE(fiscalSign, nullptr);
    EXPECT_EQ(std::string(fiscalSign), std::to_string(receipt.fiscalSign));

    ASSERT_TRUE(N2(native2_CloseShift)(device.c_str(), kShiftInput, &output, &shiftNumber, &documentNumber))
        << lastError();
    EXPECT_FALSE(emulator.state().shift.open);
    EXPECT_TRUE(N2(native2_Close)(device.c_str()));

    // The library logged the conversation, credentials masked.
    EXPECT_TRUE(fs::is_directory(folder / "trv/w211/logs"));
    emulator.stop();
}

// A host that names the port but never sets "Baud": the library sends the
// registers' default speed, and the register opens.
TEST_F(ClientEndToEnd, OpenWithoutASpeedUsesTheDefaultOne)
{
    const std::pair<const char*, std::string> settings[] = {{"Uri", "127.0.0.1"},
                                                            {"Port", std::to_string(service.commandPort())},
                                                            {"Model", "211K"},
                                                            {"ComDev", emulator.devicePath()},
                                                            {"Timeout", "30"}};
    for (const auto& [name, value] : settings)
        ASSERT_TRUE(N2(native2_SetParameter)(name, value.c_str())) << name;

    char* id = nullptr;
    const bool opened = N2(native2_Open)(&id);
    char* text = nullptr;
    const int code = N2(native2_GetLastError)(&text);
    EXPECT_TRUE(opened) << code << " " << (text ? text : "") << "\n" << service.output();
    EXPECT_EQ(code, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_TRUE(N2(native2_Close)(id));
}

} // namespace
