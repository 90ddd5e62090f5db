/*
 * Supplies the real-time sleep, the shared clocks and the wait by which another thread asks a port
 * operation to let go.
 */
#include "link/PortExch.h"

#include <thread>
#include <utility>

#include "common/Logger.h"

namespace lumo::trexch {

void PortClock::sleepFor(nanoseconds d) const
{
    std::this_thread::sleep_for(d);
}

std::shared_ptr<const PortClock> PortClock::system()
{
    static const auto clock = std::make_shared<const PortClock>();
    return clock;
}

std::shared_ptr<const PortClock> PortClock::scaled(unsigned divisor)
{
    return std::make_shared<const PortClock>(divisor);
}

// A null clock falls back to the system clock, because clock() dereferences the pointer.
PortExch::PortExch(std::string name, std::shared_ptr<const PortClock> clock)
    : portname(std::move(name)), clock_(clock ? std::move(clock) : PortClock::system())
{
}

PortExch::~PortExch() = default;

bool PortExch::WaitResetOp(uint32_t timeout_ms)
{
    if (tracing())
        LogLine(LogTimestamp(), "PortExch::WaitResetOp() ENTER timeout_ms =", timeout_ms, "ms");
    const PortClock& c = clock();
    const auto deadline = c.now() + c.spanMs(timeout_ms);
    reset_request = true;
    while (c.now() < deadline && in_operation.load())
        c.sleepFor(c.span(kPortTimes.resetPoll));
    // Withdrawn even after a time-out; left set, it would make a later PortExchRS::WriteFunc()
    // abort.
    reset_request = false;
    return !in_operation.load();
}

}  // namespace lumo::trexch
