#pragma once
// The command loop of the service thread: every complete message of the
// exchange server runs through the dispatcher, one at a time, and its answer
// is queued on the same connection.
//
// Instead of polling every millisecond the loop sleeps on a ServiceSignal
// that the exchange server pokes when a message is complete and the control
// handler pokes when the service is to stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "service/Clock.h"

namespace aexch {
class Exchanger;
}

namespace tilvard {

// The stop event (manual reset) and a counter of "something happened".
class ServiceSignal {
public:
    void setStop();
    bool stopRequested() const;
    // Counts one event and wakes the waiter.
    void notify();
    // Waits until the stop event is set or an event newer than `seen` was
    // counted; updates `seen`. True when the stop event is set.
    bool wait(std::uint64_t& seen);
    // Waits until the stop event is set or `ready` returns true (checked on
    // every event). True when `ready` holds.
    bool waitUntil(const std::function<bool()>& ready);

private:
    // Events are counted atomically as well, so that a waiter that has just
    // served a command can look for the next one for a moment without
    // sleeping: back-to-back commands then skip a thread wake-up.
    bool spinFor(std::uint64_t seen) const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::uint64_t events_ = 0;
    std::atomic<std::uint64_t> eventsSeen_{0};
    std::atomic<bool> stopSeen_{false};
};

using DispatchFunction = std::function<bool(std::string request, std::string& answer)>;
// A dispatch that may also return what to do when its answer cannot reach
// the client (see Client::send_answer).
using NoticedDispatchFunction =
    std::function<bool(std::string request, std::string& answer, std::function<void()>& lost)>;
// A dispatch that is told the message's arrival and the oldest waiting one.
using TimedDispatchFunction =
    std::function<bool(std::string request, std::string& answer, const CommandTiming& timing)>;
// Both at once: what the service itself runs.
using FullDispatchFunction = std::function<bool(std::string request, std::string& answer,
                                                const CommandTiming& timing, std::function<void()>& lost)>;

class CommandLoop {
public:
    CommandLoop(aexch::Exchanger& exchanger, DispatchFunction dispatch, ServiceSignal& signal);
    CommandLoop(aexch::Exchanger& exchanger, NoticedDispatchFunction dispatch,
                ServiceSignal& signal);
    CommandLoop(aexch::Exchanger& exchanger, TimedDispatchFunction dispatch, ServiceSignal& signal);
    CommandLoop(aexch::Exchanger& exchanger, FullDispatchFunction dispatch, ServiceSignal& signal);

    // Serves until the stop event is set; the pass under way is finished
    // first.
    void run();
    // One pass over the client list; returns the number of messages served.
    int servePass();
    // Runs the notices of answers that could not reach their clients; each
    // pass starts with it, and the service runs it once more after the
    // exchange server has stopped.
    void runLostNotices();
    // Runs before each command that starts after the stop event was set (the
    // rest of the pass is still served).
    void onCommandWhileStopping(std::function<void()> hook) { whileStopping_ = std::move(hook); }

private:
    aexch::Exchanger& exchanger_;
    FullDispatchFunction dispatch_;
    ServiceSignal& signal_;
    std::function<void()> whileStopping_;
};

} // namespace tilvard
