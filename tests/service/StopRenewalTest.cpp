// The stop notice's renewal: nothing before the stop notice, renewals only
// while a command runs, none once the service has left its command loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/StopRenewal.h"

namespace {

using namespace std::chrono_literals;

// Counts renewals and lets the test wait for a number of them.
class Renewals {
public:
    void count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool awaitAtLeast(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return count_ >= n; });
    }
    int seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(StopRenewal, RenewsWhileACommandRunsAndNeverAfterTheEnd)
{
    Renewals renewals;
    std::atomic<bool> running{true};
    std::atomic<int> asked{0};
    tilvard::StopRenewal renewal(
        1ms,
        [&] {
            ++asked;
            return running.load();
        },
        [&] { renewals.count(); });

    renewal.begin();
    renewal.begin();  // a second stop notice starts no second thread
    ASSERT_TRUE(renewals.awaitAtLeast(3));

    // Between two commands nothing is renewed, but the renewal goes on.
    running = false;
    const int idle = renewals.seen();
    const int askedBefore = asked.load();
    while (asked.load() < askedBefore + 3) {
    }
    EXPECT_LE(renewals.seen(), idle + 1);  // one may have been under way
    running = true;
    ASSERT_TRUE(renewals.awaitAtLeast(renewals.seen() + 2));

    renewal.end();
    const int atEnd = renewals.seen();
    renewal.begin();  // too late: the service has left its loop
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(renewals.seen(), atEnd);
}

TEST(StopRenewal, WithoutAStopNoticeNothingIsSent)
{
    Renewals renewals;
    {
        tilvard::StopRenewal renewal(1ms, [] { return true; }, [&] { renewals.count(); });
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(renewals.seen(), 0);
}

} // namespace
