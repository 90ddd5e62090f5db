#include "service/CommandLoop.h"

#include "service/Exchanger.h"

namespace tilvard {

void ServiceSignal::setStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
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
    }
    cv_.notify_all();
}

bool ServiceSignal::wait(std::uint64_t& seen)
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return stop_ || events_ != seen; });
    seen = events_;
    return stop_;
}

bool ServiceSignal::waitUntil(const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (ready())
            return true;
        if (stop_)
            return false;
        const std::uint64_t seen = events_;
        cv_.wait(lock, [&] { return stop_ || events_ != seen; });
    }
}

CommandLoop::CommandLoop(aexch::Exchanger& exchanger, DispatchFunction dispatch,
                         ServiceSignal& signal)
    : exchanger_(exchanger), dispatch_(std::move(dispatch)), signal_(signal)
{
}

void CommandLoop::run()
{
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
    exchanger_.take_new_clients();
    int served = 0;
    for (const auto& client : exchanger_.clients()) {
        aexch::ClientMessage message;
        if (!client->recv_query(message))
            continue;
        std::string answer;
        if (dispatch_(std::move(message.body), answer))
            client->send_answer(answer);
        ++served;
    }
    return served;
}

} // namespace tilvard
