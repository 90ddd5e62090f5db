// The number of threads of this process, for tests that check that code
// leaves no thread behind.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace tvtest {

namespace detail {

inline std::size_t taskCount()
{
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(dir);
    }
    return n;
}

}  // namespace detail

// Threads in /proc/self/task. ThreadSanitizer's runtime starts a thread of
// its own along with the first thread the program makes, and keeps it; in
// such a build the first call makes one short thread so that the runtime's
// thread is already there, and counts taken before and after the code under
// test compare.
inline std::size_t threadCount()
{
#if defined(__SANITIZE_THREAD__)
    static const bool runtimeThreadStarted = [] {
        const std::size_t before = detail::taskCount();
        std::thread([] {}).join();
        // The joined thread leaves the task list a moment after join returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (detail::taskCount() > before + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }();
    (void)runtimeThreadStarted;
#endif
    return detail::taskCount();
}

}  // namespace tvtest
