#pragma once
// The one thread on which the web server's POST requests run, one after
// another, while libmicrohttpd's polling thread goes on serving (and
// answering "busy" while a POST runs). A POST's body still arrives on the
// polling thread; only the work that the finished body starts comes here.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tilvard {

class HttpJobs {
public:
    HttpJobs() = default;
    ~HttpJobs();
    HttpJobs(const HttpJobs&) = delete;
    HttpJobs& operator=(const HttpJobs&) = delete;

    void start();
    // Queues a job; false once stop() has begun (the job is not taken).
    bool post(std::function<void()> job);
    // Runs the jobs already queued, then ends the thread. Idempotent.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tilvard
