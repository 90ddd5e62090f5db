#pragma once
// Keeps the service manager waiting while a command that was running at the
// stop notice, or that started after it, has not answered yet.
//
// The manager gives a stopping service EXTEND_TIMEOUT_USEC more time from
// the moment each such notice arrives. One notice at the stop and one as each
// command starts is not enough for a command of many register exchanges, so
// once the stop notice has come a thread of its own renews the notice every
// period for as long as a command runs, until the service leaves its command
// loop.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tilvard {

class StopRenewal {
public:
    // `commandRunning` tells whether a command runs now; `renew` sends one
    // stop notice with the wait hint. Both are called on the renewal thread,
    // never under a lock of this object.
    StopRenewal(std::chrono::milliseconds period, std::function<bool()> commandRunning,
                std::function<void()> renew);
    // Ends the renewals (see end()).
    ~StopRenewal();

    StopRenewal(const StopRenewal&) = delete;
    StopRenewal& operator=(const StopRenewal&) = delete;

    // The stop notice came: renewals start, one period from now. Further
    // calls change nothing.
    void begin();
    // No more renewals; returns once the renewal thread has ended. Later
    // calls of begin() start nothing.
    void end();

private:
    void run();

    const std::chrono::milliseconds period_;
    const std::function<bool()> commandRunning_;
    const std::function<void()> renew_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::thread thread_;
};

} // namespace tilvard
