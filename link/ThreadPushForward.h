// The port arbiter of one FR-family register. The command thread (main side)
// and the register's OFD sender (sub side) share one synchronous port; the
// arbiter lets one operation run at a time and gives the main side
// precedence: it asks a running sub operation to let go, and while it waits
// for the port the sub side cannot start anything new.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "link/PortExch.h"

namespace lumo::trexch {

class ThreadPushForward {
public:
    explicit ThreadPushForward(std::shared_ptr<PortExch> port);
    virtual ~ThreadPushForward();
    ThreadPushForward(const ThreadPushForward&) = delete;
    ThreadPushForward& operator=(const ThreadPushForward&) = delete;

    // Runs `op` when the rules allow and returns its result, or
    // BUSY_BY_ANOTHER_THREAD (-51) when the port is not to be had.
    int RWFuncForward(const std::function<int()>& op, uint32_t timeout_ms, bool main_thread,
                      bool trace);

    int ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size, bool main_thread);
    int WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count, bool main_thread);
    // Tests the port as the main side; true when it is usable.
    bool PortIsValid(uint32_t timeout_ms);

    const std::shared_ptr<PortExch>& port() const { return port_; }
    bool mainWorking() const { return main_work.load(); }
    bool subWorking() const { return sub_work.load(); }

private:
    int forwardMain(const std::function<int()>& op, uint32_t timeout_ms, bool trace);
    int forwardSub(const std::function<int()>& op, bool trace);
    int run(const std::function<int()>& op, std::atomic<bool>& flag, bool trace);
    bool waitSubDown();

    std::shared_ptr<PortExch> port_;
    std::atomic<bool> main_work{false};
    std::atomic<bool> sub_work{false};
    // Raised while the main side waits for a sub operation to end, so that
    // the sub side cannot slip in a new operation before the main side.
    std::atomic<bool> main_waiting{false};
    std::mutex take_lock;
};

}  // namespace lumo::trexch
