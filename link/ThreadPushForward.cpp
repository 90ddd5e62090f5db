#include "link/ThreadPushForward.h"

#include <sstream>
#include <thread>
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

// Lowers a side's flag whatever the operation returns (or throws).
class FlagScope {
public:
    explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) {}
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

ThreadPushForward::ThreadPushForward(std::shared_ptr<PortExch> port) : port_(std::move(port)) {}

ThreadPushForward::~ThreadPushForward() = default;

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
    return main_thread ? forwardMain(op, timeout_ms, trace) : forwardSub(op, trace);
}

int ThreadPushForward::forwardMain(const std::function<int()>& op, uint32_t timeout_ms, bool trace)
{
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(take_lock);
        if (main_work || main_waiting) {
            if (trace)
                LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : main thread already");
            return BUSY_BY_ANOTHER_THREAD;
        }
        if (!sub_work)
            taken = main_work = true;
        else
            main_waiting = true;
    }
    if (taken)
        return run(op, main_work, trace);
    FlagScope waiting(main_waiting);

    if (trace)
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() enter from main thread, but sub working! WaitResetOp()");
    if (!port_->WaitResetOp(timeout_ms)) {
        if (trace)
            LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : 2_Cant stop SUB thread!");
        return BUSY_BY_ANOTHER_THREAD;
    }
    if (trace)
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() WaitResetOp() return TRUE, wait sub_work flag down!");
    if (waitSubDown() && trace)
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() sub_work flag down! Break");

    std::unique_lock<std::mutex> lock(take_lock);
    if (sub_work) {
        if (trace)
            LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : 1_Cant stop SUB thread!");
        return BUSY_BY_ANOTHER_THREAD;
    }
    main_work = true;
    main_waiting = false;
    lock.unlock();
    return run(op, main_work, trace);
}

bool ThreadPushForward::waitSubDown()
{
    const PortClock& c = port_->clock();
    const auto deadline = c.now() + c.span(kPortTimes.subLetGo);
    while (sub_work) {
        if (c.now() >= deadline)
            return false;
        c.sleepFor(c.span(kPortTimes.subLetGoPoll));
    }
    return true;
}

int ThreadPushForward::forwardSub(const std::function<int()>& op, bool trace)
{
    {
        std::lock_guard<std::mutex> lock(take_lock);
        if (main_work || sub_work || main_waiting) {
            if (trace)
                LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() RETURN BUSY_BY_ANOTHER_THREAD : any thread already working",
                        "MAIN =", yesNo(main_work || main_waiting), " SUB =", yesNo(sub_work));
            return BUSY_BY_ANOTHER_THREAD;
        }
        sub_work = true;
    }
    return run(op, sub_work, trace);
}

int ThreadPushForward::run(const std::function<int()>& op, std::atomic<bool>& flag, bool trace)
{
    FlagScope scope(flag);
    if (trace)
        LogLine(LogTimestamp(), "ThreadPushForward::RWFuncForward() LOCK thread_id = ", threadId(),
                "MAIN =", main_work.load(), " SUB =", sub_work.load());
    int result = BUSY_BY_ANOTHER_THREAD;
    try {
        result = op();
    } catch (...) {
        // A port operation never throws; should one, the port is released
        // and the caller sees a failed read or write.
        result = ERR_RECV_PACK;
    }
    flag = false;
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
    return RWFuncForward([&port, timeout_ms, buf, size] { return port.ReadFunc(timeout_ms, buf, size); },
                         timeout_ms, main_thread, port.trace_enabled.load());
}

int ThreadPushForward::WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count,
                                 bool main_thread)
{
    port_->trace_enabled = true;
    PortExch& port = *port_;
    return RWFuncForward([&port, timeout_ms, data, count] { return port.WriteFunc(timeout_ms, data, count); },
                         timeout_ms, main_thread, port.trace_enabled.load());
}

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
