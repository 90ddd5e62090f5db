#pragma once
// The steady clock of the command server, behind an interface so that tests
// can move time (session expiry, client keepalive) without waiting.

#include <chrono>
#include <memory>
#include <optional>

namespace tilvard {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

// The real std::chrono::steady_clock.
class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

// When a command's message arrived, and the arrival of the oldest message
// still waiting for its turn (never later than the command's own). Empty for
// a command of a front end that does not stamp arrivals: "now" stands in.
struct CommandTiming {
    std::optional<Clock::time_point> arrival;
    std::optional<Clock::time_point> horizon;
};

// A shared instance of the real clock.
inline std::shared_ptr<const Clock> steadyClock()
{
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

} // namespace tilvard
