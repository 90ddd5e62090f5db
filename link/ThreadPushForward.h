// The port arbiter of one FR-family register. The command thread (main side)
// and the register's OFD sender (sub side) share one synchronous port; the
// arbiter lets one side use it at a time and gives the main side precedence.
//
// A side holds the port for a whole exchange (its command, the register's ENQ
// rounds and the answer), so that the other side can never write between a
// command and its answer: such a write purges the answer on its way in, or
// reads it as its own. A main-side call that finds a sub exchange running
// waits for it to end (every exchange ends on its own deadlines) and then
// goes first; a sub exchange that has not yet written anything is refused
// (-50) instead. A sub-side call while the port is taken, or while the main
// side waits for it, is refused at once (-51).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/PortExch.h"

namespace lumo::trexch {

class ThreadPushForward {
public:
    explicit ThreadPushForward(std::shared_ptr<PortExch> port);
    virtual ~ThreadPushForward();
    ThreadPushForward(const ThreadPushForward&) = delete;
    ThreadPushForward& operator=(const ThreadPushForward&) = delete;

    // Runs `op` when the rules allow and returns its result, or
    // BUSY_BY_ANOTHER_THREAD (-51) when the port is not to be had. Inside an
    // exchange that the calling thread holds, `op` runs at once; otherwise
    // the call is an exchange of its own.
    int RWFuncForward(const std::function<int()>& op, uint32_t timeout_ms, bool main_thread,
                      bool trace);

    int ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size, bool main_thread);
    int WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count, bool main_thread);
    // Tests the port as the main side; true when it is usable.
    bool PortIsValid(uint32_t timeout_ms);

    // Takes the port for a whole exchange of the calling thread: 0, or -51.
    // Every BeginExchange that returned 0 is paired with one EndExchange.
    int BeginExchange(bool main_thread);
    void EndExchange();

    // Holds the port for the scope of one exchange.
    class Exchange {
    public:
        Exchange(ThreadPushForward& arbiter, bool main_thread)
            : arbiter_(arbiter), result_(arbiter.BeginExchange(main_thread))
        {
        }
        ~Exchange()
        {
            if (result_ == 0)
                arbiter_.EndExchange();
        }
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;
        // 0 when the port is held.
        int result() const { return result_; }

    private:
        ThreadPushForward& arbiter_;
        int result_;
    };

    const std::shared_ptr<PortExch>& port() const { return port_; }
    bool mainWorking() const { return main_work.load(); }
    bool subWorking() const { return sub_work.load(); }
    bool mainWaiting() const { return main_waiting.load(); }

private:
    int takeMain(bool trace);
    int takeSub(bool trace);
    // Waits (take lock held) until the sub side lets go; false when it has
    // not within the longest exchange it can run.
    bool awaitSubRelease(std::unique_lock<std::mutex>& lock);
    bool heldByCaller(bool main_thread) const;
    // Whether a sub-side write may go out: not when the main side waits and
    // the sub exchange has put nothing on the wire yet.
    bool subMayWrite();
    int run(const std::function<int()>& op, bool trace);

    std::shared_ptr<PortExch> port_;
    std::atomic<bool> main_work{false};
    std::atomic<bool> sub_work{false};
    // Raised while the main side waits for a sub exchange to end, so that
    // the sub side cannot slip in a new exchange before the main side.
    std::atomic<bool> main_waiting{false};
    mutable std::mutex take_lock;
    std::condition_variable released_;
    // The thread holding the running exchange, and whether the sub side's
    // exchange has written to the register.
    std::thread::id holder_;
    bool subWrote_ = false;
};

}  // namespace lumo::trexch
