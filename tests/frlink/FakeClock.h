// A simulated port clock: time stands still until a port sleeps (or the test
// advances it), so time-outs of the production table run instantly and
// exactly.
#pragma once

#include <atomic>
#include <chrono>

#include "link/PortExch.h"

namespace frlinktest {

class FakeClock : public lumo::trexch::PortClock {
public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void sleepFor(nanoseconds d) const override { ns_ += d.count(); }
    bool isRealTime() const override { return false; }

    void advance(nanoseconds d) { ns_ += d.count(); }
    // Time passed since the clock's creation.
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(ns_.load() - start_));
    }

private:
    static constexpr long long start_ = 1'000'000'000'000LL;
    mutable std::atomic<long long> ns_{start_};
};

}  // namespace frlinktest
