#include "service/StopRenewal.h"

#include <utility>

namespace tilvard {

StopRenewal::StopRenewal(std::chrono::milliseconds period, std::function<bool()> commandRunning,
                         std::function<void()> renew)
    : period_(period), commandRunning_(std::move(commandRunning)), renew_(std::move(renew))
{
}

StopRenewal::~StopRenewal()
{
    end();
}

void StopRenewal::begin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
}

void StopRenewal::end()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable())
        thread.join();
}

void StopRenewal::run()
{
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (wake_.wait_for(lock, period_, [this] { return ended_; }))
                return;
            // The notice goes out unlocked: sending it takes the status lock
            // of the service entry, whose control handler calls begin().
            lock.unlock();
            if (commandRunning_())
                renew_();
            lock.lock();
        }
    } catch (...) {
        // The thread's edge: a failed renewal leaves the manager's own wait.
    }
}

} // namespace tilvard
