/*
 * Takes messages from the clients, runs them through the dispatch function and queues the answers,
 * sleeping between passes until ServiceSignal reports an event or a stop. run() alternates
 * servePass() with wait() and carries the last event count it has seen from one wait to the next.
 * The signal holds its state twice: under the mutex, where the decisions are made, and in atomics
 * that only spinFor() reads. Three of the constructors wrap a shorter dispatch form into the full
 * one.
 */
#include "service/CommandLoop.h"

#include <chrono>

#include "service/Exchanger.h"

namespace tilvard {

namespace {

// How long a waiter looks for a new event before it sleeps.
constexpr auto kSpinWindow = std::chrono::microseconds(200);

} // namespace

bool ServiceSignal::spinFor(std::uint64_t seen) const
{
    // The steady clock keeps the window the same length when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + kSpinWindow;
    do {
        if (eventsSeen_.load(std::memory_order_acquire) != seen ||
            stopSeen_.load(std::memory_order_acquire))
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void ServiceSignal::setStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Stored under the lock together with stop_, so a spinning waiter that sees the flag also
        // finds stop_ set once it takes the mutex.
        stopSeen_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
}

bool ServiceSignal::stopRequested() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void ServiceSignal::notify()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++events_;
        // Storing under the lock keeps the copies in order; outside it, two notifiers could leave
        // the older count behind.
        eventsSeen_.store(events_, std::memory_order_release);
    }
    cv_.notify_all();
}

bool ServiceSignal::wait(std::uint64_t& seen)
{
    // The result is ignored on purpose: spinning only delays the sleep, and the predicate below
    // decides under the lock.
    spinFor(seen);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return stop_ || events_ != seen; });
    // Events that piled up count as one wake-up: with seen at 3 and events_ at 5, the wait returns
    // at once and seen becomes 5.
    seen = events_;
    return stop_;
}

// ready runs with the mutex held, so it must not call notify(), setStop() or stopRequested() on
// this signal, which would deadlock. It is tested before stop_, so a condition that already holds
// wins over a stop.
bool ServiceSignal::waitUntil(const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (ready())
            return true;
        if (stop_)
            return false;
        // Read under the same lock hold as ready(), so an event cannot slip in between the check
        // and the sleep.
        const std::uint64_t seen = events_;
        cv_.wait(lock, [&] { return stop_ || events_ != seen; });
    }
}

// The plain form drops timing and the lost notice, so its answers are sent with an empty notice.
CommandLoop::CommandLoop(aexch::Exchanger& exchanger, DispatchFunction dispatch,
                         ServiceSignal& signal)
    : CommandLoop(exchanger,
                  FullDispatchFunction([plain = std::move(dispatch)](std::string request, std::string& answer,
                                                                     const CommandTiming&, std::function<void()>&) {
                      return plain(std::move(request), answer);
                  }),
                  signal)
{
}

CommandLoop::CommandLoop(aexch::Exchanger& exchanger, NoticedDispatchFunction dispatch,
                         ServiceSignal& signal)
    : CommandLoop(exchanger,
                  FullDispatchFunction([noticed = std::move(dispatch)](std::string request, std::string& answer,
                                                                       const CommandTiming&,
                                                                       std::function<void()>& lost) {
                      return noticed(std::move(request), answer, lost);
                  }),
                  signal)
{
}

CommandLoop::CommandLoop(aexch::Exchanger& exchanger, TimedDispatchFunction dispatch,
                         ServiceSignal& signal)
    : CommandLoop(exchanger,
                  FullDispatchFunction([timed = std::move(dispatch)](std::string request, std::string& answer,
                                                                     const CommandTiming& timing,
                                                                     std::function<void()>&) {
                      return timed(std::move(request), answer, timing);
                  }),
                  signal)
{
}

CommandLoop::CommandLoop(aexch::Exchanger& exchanger, FullDispatchFunction dispatch,
                         ServiceSignal& signal)
    : exchanger_(exchanger), dispatch_(std::move(dispatch)), signal_(signal)
{
}

void CommandLoop::runLostNotices()
{
    // Empty entries are skipped because calling an empty std::function throws.
    for (const auto& notice : exchanger_.take_lost_notices())
        if (notice)
            notice();
}

void CommandLoop::run()
{
    // Starting at zero makes events counted before run() end the first wait immediately.
    std::uint64_t seen = 0;
    for (;;) {
        // Messages that completed before the wait are served first: an event
        // counted while the pass ran makes the next wait return at once.
        servePass();
        if (signal_.wait(seen))
            return;
    }
}

int CommandLoop::servePass()
{
    // Before any new command: a till that lost its answer may be sending the
    // same request again already.
    runLostNotices();
    exchanger_.take_new_clients();
    int served = 0;
    for (const auto& client : exchanger_.clients()) {
        // One message at most is taken from each client per pass, so a busy client cannot hold up
        // the others.
        aexch::ClientMessage message;
        if (!client->recv_query(message))
            continue;
        // The hook is tested first, so the signal's mutex is taken only when a hook is set.
        if (whileStopping_ && signal_.stopRequested())
            whileStopping_();
        std::string answer;
        // Sessions are judged by when their commands arrived: one queued
        // behind a long command keeps its session alive.
        CommandTiming timing;
        timing.arrival = message.arrived;
        timing.horizon = exchanger_.oldest_waiting_arrival(message.arrived);
        std::function<void()> lost;
        // A false result means no answer is sent: the client is resumed and any notice is dropped.
        if (dispatch_(std::move(message.body), answer, timing, lost))
            client->send_answer(answer, std::move(lost));
        else
            client->resume();
        ++served;
    }
    return served;
}

} // namespace tilvard
