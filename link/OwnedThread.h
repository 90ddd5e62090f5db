#pragma once
// Start and bounded stop-wait of a worker thread that an object owns and that
// owns the object back: the ports and the frame cutter of the Vcom link each
// run one detached thread, flagged by an atomic "work" member, and stop it by
// a flag of their own. The log texts stay with the owners, which pass them in.

#include "common/Logger.h"
#include "link/VcomTimes.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lumo::trexch {

struct OwnedThreadStartTexts {
    const char* trying;   // logged before the thread is started
    const char* refused;  // logged when a thread of the owner already runs
};

// Starts (owner.*body)() on a detached thread unless (owner.*work) says a
// thread already runs. Returns false, having logged the refusal, in that case.
// The thread holds a reference to the owner, so the owner outlives its body
// however its last outside reference is dropped; the body clears the work
// flag when it ends. Throws, with the work flag cleared again, when no thread
// can be started or no shared pointer holds the owner.
template <class Owner>
bool start_owned_thread(Owner& owner, std::atomic<bool> Owner::*work, void (Owner::*body)(),
                        const OwnedThreadStartTexts& texts)
{
    std::atomic<bool>& flag = owner.*work;
    if (flag.load()) {
        LogLine(LogTimestamp(), texts.refused);
        return false;
    }
    LogLine(LogTimestamp(), texts.trying);
    // The check above only spares a log line; this one decides between two
    // concurrent starts.
    if (flag.exchange(true)) {
        LogLine(LogTimestamp(), texts.refused);
        return false;
    }
    try {
        std::thread([self = owner.shared_from_this(), work, body] {
            // Nothing may leave a thread: an escaped exception would end the process.
            try {
                ((*self).*body)();
            } catch (...) {
                ((*self).*work).store(false);
            }
        }).detach();
    } catch (...) {
        flag.store(false);
        throw;
    }
    return true;
}

struct OwnedThreadStopTexts {
    const char* not_running;  // logged on returning at once; nullptr: the wait runs anyway
    const char* waiting;      // logged before the wait
    const char* ended;        // logged when the thread is seen to have ended
    const char* result;       // logged last, followed by TRUE or FALSE
};

// Waits, polling every period, until the owner's work flag drops or `bound`
// has passed, after the owner has raised its stop flag. A thread that is
// still running then is left to finish on its own: it holds its owner.
// Returns whether the thread was seen to end.
inline bool wait_owned_thread_end(const std::atomic<bool>& work, Millis bound, const OwnedThreadStopTexts& texts)
{
    if (texts.not_running != nullptr && !work.load()) {
        LogLine(LogTimestamp(), texts.not_running);
        return true;
    }
    LogLine(LogTimestamp(), texts.waiting);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!work.load()) {
            LogLine(LogTimestamp(), texts.ended);
            ended = true;
            break;
        }
        std::this_thread::sleep_for(VcomTimes::kPollPeriod);
    }
    LogLine(LogTimestamp(), texts.result, ended ? "TRUE" : "FALSE");
    return ended;
}

}  // namespace lumo::trexch
