// The reply wait of the commands that make a fiscal document or move cash:
// never shorter than the service's answer bound, whatever the record's
// time-out says; every other command keeps the record's time-out. The
// library is its test twin, whose fiscal wait is divided by the factor of
// the service's twin, so that a service slower than the time-out but within
// the bound answers in a fraction of a second.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/morlett/CApiSupport.h"

namespace {

using namespace morletttest;
using namespace std::chrono_literals;

// The record's time-out, and how long the service takes over the one slow
// command: longer than the time-out, far within the twin's fiscal wait.
constexpr std::uint32_t kTimeoutMs = 200;
constexpr auto kServiceTakes = 700ms;

struct WaitCase {
    const char* name;
    const char* slowCommand;
    int (*call)(morlett_conn*);
    int rc;  // 0: the answer was waited for; 2003: given up at the time-out
};

class FiscalWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(FiscalWait, OnlyFiscalCommandsOutwaitTheTimeout)
{
    const WaitCase& row = GetParam();
    Service svc;
    svc.svc.setResponder([&row](const clienttest::Received& r) {
        if (r.command == row.slowCommand)
            std::this_thread::sleep_for(kServiceTakes);
        if (r.command == "OpenSession")
            return Reply::json(R"({"result":0,"sessionKey":"K1"})");
        return Reply::json(R"({"result":0,"shiftNum":7})");
    });
    Conn conn(svc.port());
    conn.c.timeout_ms = kTimeoutMs;
    EXPECT_EQ(row.call(conn.p()), row.rc) << conn.error();
    const std::vector<std::string> sent = svc.commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], row.slowCommand);
}

std::int32_t gShift = 0;

INSTANTIATE_TEST_SUITE_P(
    Commands, FiscalWait,
    ::testing::Values(
        WaitCase{"OpenShift", "OpenShift", [](morlett_conn* c) { return M(morlett_openshift)(c, &gShift); }, 0},
        WaitCase{"CloseShift", "CloseShift", [](morlett_conn* c) { return M(morlett_closeshift)(c, &gShift); }, 0},
        WaitCase{"BringMoney", "BringMoney", [](morlett_conn* c) { return M(morlett_bringmoney)(c, 100); }, 0},
        WaitCase{"WithdrawMoney", "WithdrawMoney", [](morlett_conn* c) { return M(morlett_withdrawmoney)(c, 100); },
                 0},
        // Printing a report makes no fiscal document: the time-out holds.
        WaitCase{"PrintReport", "PrintReport", [](morlett_conn* c) { return M(morlett_print_report)(c, 1); }, 2003},
        WaitCase{"GetDateTime", "GetDateTime",
                 [](morlett_conn* c) {
                     morlett_datetime t{};
                     return M(morlett_getdatetime)(c, &t);
                 },
                 2003}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

} // namespace
