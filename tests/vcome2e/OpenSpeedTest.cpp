// A session opened without a port speed: "baudRate" 0, as a client that
// never set one sends it, or no "baudRate" at all. The register is opened at
// its family's default speed and answers; before, 0 reached the port and
// the open failed with 3001. Both families, each on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/emulators/fr/FrEmulator.h"
#include "tests/vcome2e/ServiceClient.h"

namespace {

using namespace vcome2e;

enum class Family { Fr, Vcom };

struct SpeedCase {
    const char* name;
    Family family;
    const char* baudMember;  // appended to the request; "" for none
};

void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenSpeed : public ::testing::TestWithParam<SpeedCase> {
protected:
    void TearDown() override
    {
        service.terminate();
        EXPECT_EQ(service.waitExit(20s), 0) << service.output();
    }

    tvtest::TilvardProcess service;
};

TEST_P(OpenSpeed, TheFamilysDefaultSpeedIsUsed)
{
    const SpeedCase& row = GetParam();
    tv::fremu::FrEmulator fr;
    Register vcom(kFr3);
    std::string members;
    if (row.family == Family::Fr) {
        ASSERT_TRUE(fr.start());
        members = R"("model":"211K","portName":")" + fr.devicePath() + "\"";
    } else {
        ASSERT_TRUE(vcom.emu.startPty());
        members = R"("model":"245K","portName":")" + vcom.emu.devicePath() + R"(","userPassword":")" + kPassword +
                  "\"";
    }
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();

    const std::string request =
        R"({"sessionKey":null,"command":"OpenSession",)" + members + row.baudMember + "}";
    const std::optional<std::string> text = tvtest::exchange(service.commandPort(), request, 60s);
    ASSERT_TRUE(text.has_value()) << service.output();
    const json::Value opened = parse(*text);
    EXPECT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    EXPECT_EQ(textOf(opened, "sessionKey").size(), 32u) << *text;
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenSpeed,
                         ::testing::Values(SpeedCase{"FrZero", Family::Fr, R"(,"baudRate":0)"},
                                           SpeedCase{"FrAbsent", Family::Fr, ""},
                                           SpeedCase{"VcomZero", Family::Vcom, R"(,"baudRate":0)"}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

} // namespace
