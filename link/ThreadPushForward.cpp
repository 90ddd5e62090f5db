/*
 * Port operations from a main and a sub caller are serialized, so one exchange at a time uses the
 * port. A caller either wraps several operations between BeginExchange() and EndExchange(), or
 * lets a single read or write take and release the turn itself. Main waits a bounded time for a
 * running sub exchange, while sub is refused at once. The flags and the holder's thread id change
 * under take_lock, but the port operation runs without it.
 */
#include "link/ThreadPushForward.h"

#include <sstream>
#include <utility>

#include "common/Logger.h"

namespace lumo::trexch {
namespace {

const char* yesNo(bool v)
{
    return v ? "TRUE" : "FALSE";
}

std::string threadId()
{
    std::ostringstream os;
    os << std::this_thread::get_id();
    return os.str();
}

}  // namespace

// The port must not be null, since the methods dereference it without a check.
ThreadPushForward::ThreadPushForward(std::shared_ptr<PortExch> port) : port_(std::move(port)) {}

ThreadPushForward::~ThreadPushForward() = default;

// Runs op inside the caller's open exchange, or takes the turn for this one call. timeout_ms is
// only logged here; the wait for the turn has its own limit.
int ThreadPushForward::RWFuncForward(const std::function<int()>& op, uint32_t timeout_ms,
                                     bool main_thread, bool trace)
{
    if (trace) {
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() ENTER thread_id = ", threadId(),
                "timeout_ms =", timeout_ms, "main_thread =", yesNo(main_thread));
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() main_work.load() =", yesNo(main_work));
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() sub_work.load() =", yesNo(sub_work));
    }
    if (!op)
        return BUSY_BY_ANOTHER_THREAD;
    // Inside an open exchange the turn is neither taken nor released, so it lasts until the
    // caller's EndExchange(). The main_thread value must match the one given to BeginExchange(),
    // or the call competes with its own exchange.
    if (heldByCaller(main_thread))
        return run(op, trace);
    const int taken = main_thread ? takeMain(trace) : takeSub(trace);
    if (taken != 0)
        return taken;
    const int result = run(op, trace);
    EndExchange();
    return result;
}

// Returns 0 when the turn is taken, and only then does the caller owe an EndExchange().
int ThreadPushForward::BeginExchange(bool main_thread)
{
    const bool trace = port_->trace_enabled.load();
    return main_thread ? takeMain(trace) : takeSub(trace);
}

// Clears both roles without checking the holder, so it belongs only to the thread whose
// BeginExchange() returned 0.
void ThreadPushForward::EndExchange()
{
    {
        std::lock_guard<std::mutex> lock(take_lock);
        main_work = false;
        sub_work = false;
        holder_ = {};
        subWrote_ = false;
    }
    released_.notify_all();
}

int ThreadPushForward::takeMain(bool trace)
{
    std::unique_lock<std::mutex> lock(take_lock);
    if (main_work || main_waiting) {
        if (trace)
            LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : main thread already");
        return BUSY_BY_ANOTHER_THREAD;
    }
    if (sub_work) {
        if (trace)
            LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() enter from main thread, but sub working! Wait its exchange end");
        // While this is set, new sub exchanges and a second main caller are refused, and a sub
        // that has not written yet must give way.
        main_waiting = true;
        const bool released = awaitSubRelease(lock);
        main_waiting = false;
        if (!released) {
            if (trace)
                LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : 1_Cant stop SUB thread!");
            return BUSY_BY_ANOTHER_THREAD;
        }
        if (trace)
            LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() sub_work flag down! Break");
    }
    // The lock is held again when the wait returns, so nobody can take the turn between the sub's
    // release and this line.
    main_work = true;
    holder_ = std::this_thread::get_id();
    return 0;
}

int ThreadPushForward::takeSub(bool trace)
{
    std::lock_guard<std::mutex> lock(take_lock);
    if (main_work || sub_work || main_waiting) {
        if (trace)
            LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : any thread already working",
                    "MAIN =", yesNo(main_work || main_waiting), " SUB =", yesNo(sub_work));
        return BUSY_BY_ANOTHER_THREAD;
    }
    sub_work = true;
    holder_ = std::this_thread::get_id();
    subWrote_ = false;
    return 0;
}

// Returns with the lock held in either case. The loop tests sub_work before the deadline, so a
// release seen late still counts as success.
bool ThreadPushForward::awaitSubRelease(std::unique_lock<std::mutex>& lock)
{
    const PortClock& c = port_->clock();
    const auto deadline = c.now() + c.span(kPortTimes.subExchangeWait);
    while (sub_work) {
        const auto now = c.now();
        if (now >= deadline)
            return false;
        if (c.isRealTime()) {
            // A real-time clock reads the steady clock, so its deadline can
            // be waited for directly.
            released_.wait_for(lock, deadline - now);
        } else {
            // Other clocks are polled through their own sleep. The lock is dropped meanwhile,
            // because EndExchange() needs it to clear sub_work.
            lock.unlock();
            c.sleepFor(c.span(kPortTimes.subLetGoPoll));
            lock.lock();
        }
    }
    return true;
}

// The role and the thread id must both match, so another thread using the same role does not slip
// into this exchange.
bool ThreadPushForward::heldByCaller(bool main_thread) const
{
    std::lock_guard<std::mutex> lock(take_lock);
    const bool held = main_thread ? main_work.load() : sub_work.load();
    return held && holder_ == std::this_thread::get_id();
}

// Decides whether a sub write may go out. If main starts waiting before the first write, the
// answer is false; if one write was already let through, later ones pass although main waits, so
// the exchange is not cut in half.
bool ThreadPushForward::subMayWrite()
{
    std::lock_guard<std::mutex> lock(take_lock);
    if (main_waiting && !subWrote_)
        return false;
    subWrote_ = true;
    return true;
}

int ThreadPushForward::run(const std::function<int()>& op, bool trace)
{
    if (trace)
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() LOCK thread_id = ", threadId(),
                "MAIN =", main_work.load(), " SUB =", sub_work.load());
    int result = BUSY_BY_ANOTHER_THREAD;
    try {
        // Catching whatever op throws also lets RWFuncForward() go on to EndExchange(), without
        // which the turn would stay taken.
        result = op();
    } catch (...) {
        // A port operation never throws; should one, the caller sees a
        // failed read or write.
        result = ERR_RECV_PACK;
    }
    if (trace) {
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() UNLOCK thread_id = ", threadId(),
                "MAIN =", main_work.load(), " SUB =", sub_work.load());
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN ", result);
    }
    return result;
}

int ThreadPushForward::ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size, bool main_thread)
{
    port_->trace_enabled = true;
    PortExch& port = *port_;
    // Reads have no give-way check, so a sub that has sent its request can still collect the
    // answer while main waits. Capturing by reference works because the operation finishes before
    // this call returns.
    return RWFuncForward([&port, timeout_ms, buf, size] { return port.ReadFunc(timeout_ms, buf, size); },
                         timeout_ms, main_thread, port.trace_enabled.load());
}

int ThreadPushForward::WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count,
                                 bool main_thread)
{
    port_->trace_enabled = true;
    PortExch& port = *port_;
    const bool trace = port.trace_enabled.load();
    return RWFuncForward(
        [this, &port, timeout_ms, data, count, main_thread, trace] {
            // A sub exchange that has sent nothing yet gives way to a
            // waiting command at once; once it has written, it runs to its end.
            if (!main_thread && !subMayWrite()) {
                if (trace)
                    LogLine(LogTimestamp(), "ThreadPushForward::WriteFunc() main thread waits, RETURN : ABORT_BY_ANOTHER_THREAD -50");
                // The abort does not release an exchange opened with BeginExchange(); main goes on
                // waiting until the sub calls EndExchange() or the wait runs out.
                return static_cast<int>(ABORT_BY_ANOTHER_THREAD);
            }
            return port.WriteFunc(timeout_ms, data, count);
        },
        timeout_ms, main_thread, trace);
}

// The test runs in the main role, so it may first wait for a sub exchange. A busy port also gives
// false, because only a result of 0 counts as valid.
bool ThreadPushForward::PortIsValid(uint32_t timeout_ms)
{
    port_->trace_enabled = true;
    LogLine(LogTimestamp(), "ThreadPushForward::PortIsValid() Try test port");
    PortExch& port = *port_;
    const int result =
        RWFuncForward([&port, timeout_ms] { return port.TestPort(timeout_ms); }, timeout_ms, true, true);
    LogLine(LogTimestamp(), "ThreadPushForward::PortIsValid() Test result =", result);
    LogLine(LogTimestamp(), result == 0 ? "ThreadPushForward::PortIsValid() RETURN TRUE"
                                        : "ThreadPushForward::PortIsValid() RETURN FALSE");
    return result == 0;
}

}  // namespace lumo::trexch
