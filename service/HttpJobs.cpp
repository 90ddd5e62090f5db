/*
 * Runs posted jobs one at a time, in order, on a worker thread; one mutex guards the queue, the
 * stop flag and the thread handle that callers and worker share.
 */
#include "service/HttpJobs.h"

#include "common/Logger.h"

namespace tilvard {

HttpJobs::~HttpJobs()
{
    stop();
}

void HttpJobs::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

bool HttpJobs::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !thread_.joinable())
            return false;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
}

void HttpJobs::stop()
{
    // Joined outside the lock, because run() needs the mutex to empty the queue.
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ending.swap(thread_);
    }
    cv_.notify_all();
    if (ending.joinable())
        ending.join();
}

void HttpJobs::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Testing the queue, not stopping_, lets jobs queued before stop() still run.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // An exception leaving the thread function would end the process.
        try {
            job();
        } catch (...) {
            LogLine(LogTimestamp(), "HttpJobs::run() a job let an exception out");
        }
    }
}

} // namespace tilvard
