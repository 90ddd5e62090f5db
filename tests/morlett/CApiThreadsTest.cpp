// C API calls on different threads: a call waiting for a slow service holds
// up no call of another thread to another service, and time-outs past the
// signed range wait instead of failing at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/morlett/CApiSupport.h"

namespace {

using namespace morletttest;

// The order in which the two calls and the slow service reach their steps,
// and a gate that keeps the slow service's answer back until it is opened.
class Steps {
public:
    void note(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
        changed_.notify_all();
    }
    // Waits (boundedly, so that a fault fails the test instead of hanging
    // it) until `step` was noted.
    bool awaitStep(const std::string& step)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return seen(step); });
    }
    void open()
    {
        note("gate opened");
    }
    void awaitOpen() { awaitStep("gate opened"); }
    std::vector<std::string> steps()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }

private:
    static constexpr std::chrono::seconds kBound{20};
    bool seen(const std::string& step) const
    {
        for (const auto& s : steps_)
            if (s == step)
                return true;
        return false;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> steps_;
};

TEST(MorlettThreads, ASlowServiceHoldsUpOnlyTheCallWaitingForIt)
{
    clienttest::TempDir dir;
    const std::string logFile = dir / "threads.log";
    // Both calls write log lines while they run.
    ASSERT_EQ(M(morlett_set_logfile)(logFile.c_str()), 0);

    Steps steps;
    FakeService slow;
    slow.setResponder([&](const clienttest::Received& r) {
        if (r.command == "OpenSession") {
            steps.note("slow service holds its answer");
            steps.awaitOpen();
            return Reply::json(R"({"result":0,"sessionKey":"S1"})");
        }
        return Reply::json(R"({"result":0})");
    });
    Service quick;

    Conn slowConn(slow.port());
    slowConn.c.timeout_ms = 30000;
    Conn quickConn(quick.port());

    int slowResult = -1;
    std::thread slowCaller([&] {
        slowResult = M(morlett_open)(slowConn.p());
        steps.note("slow call returned");
    });
    ASSERT_TRUE(steps.awaitStep("slow service holds its answer"));

    int quickResult = -1;
    std::thread quickCaller([&] {
        quickResult = M(morlett_open)(quickConn.p());
        steps.note("quick call returned");
    });
    steps.awaitStep("quick call returned");
    steps.open();
    quickCaller.join();
    slowCaller.join();
    EXPECT_EQ(M(morlett_set_logfile)(""), 0);

    EXPECT_EQ(steps.steps(), (std::vector<std::string>{"slow service holds its answer", "quick call returned",
                                                       "gate opened", "slow call returned"}));
    EXPECT_EQ(quickResult, 0);
    EXPECT_EQ(slowResult, 0);
    EXPECT_EQ(quick.commands(), (std::vector<std::string>{"OpenSession", "CloseSession"}));
    EXPECT_EQ(slow.commands(), (std::vector<std::string>{"OpenSession", "CloseSession"}));
    const std::string log = clienttest::readFile(logFile);
    EXPECT_NE(log.find(R"("sessionKey":"S1")"), std::string::npos) << log;
}

// A registration record with every text the calls need.
morlett_regparams registration()
{
    morlett_regparams p{};
    p.dateTime = {5, 4, 3, 2, 1, 2021};
    p.ofdUrl = "ofd.ru";
    p.ofdName = "ОФД";
    p.ownerName = "ООО";
    p.address = "адрес";
    p.location = "место";
    std::strcpy(p.ofdInn, "7700000000");
    std::strcpy(p.regNum, "0000000001012345");
    std::strcpy(p.ownerInn, "7711111111");
    return p;
}

struct SaturationCase {
    const char* name;
    int (*call)(morlett_conn*);
    const char* command;
};

// 2^31 ms and more would turn negative as a signed time-out and fail before
// anything is sent; they wait as long as the signed range allows instead,
// in every call, the registrations included.
TEST(MorlettTimeouts, ValuesPastTheSignedRangeSaturate)
{
    const SaturationCase cases[] = {
        {"open", [](morlett_conn* c) { return M(morlett_open)(c); }, "OpenSession"},
        {"registerkkt",
         [](morlett_conn* c) {
             const morlett_regparams p = registration();
             return M(morlett_registerkkt)(c, &p);
         },
         "RegisterKKT"},
        {"re_registerkkt",
         [](morlett_conn* c) {
             const morlett_regparams p = registration();
             return M(morlett_re_registerkkt)(c, &p, 1);
         },
         "ReregisterKKT"},
    };
    for (const auto& row : cases) {
        for (const std::uint32_t timeout : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(timeout));
            Service svc;
            Conn conn(svc.port());
            conn.c.timeout_ms = timeout;
            EXPECT_EQ(row.call(conn.p()), 0) << conn.error();
            const std::vector<std::string> sent = svc.commands();
            EXPECT_NE(std::find(sent.begin(), sent.end(), row.command), sent.end());
            EXPECT_EQ(sent.back(), "CloseSession");
        }
    }
}

} // namespace
