/*
 * Appends time-stamped lines to a log file, either one set explicitly or a file per day in the log
 * folder. One mutex guards the switch, paths and clock, and is held for the whole of a write, so
 * lines from several threads do not mix. The folder may be set up beforehand; otherwise the first
 * enabled write does it. Failures to find a folder or open the file drop the line without telling
 * the caller.
 */
#include "client/protocol/ClientLog.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/ClientLocalTime.h"
#include "platform/Folders.h"

namespace morlettlib {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The error_code overload reports file-system errors without throwing, so logging does not fail
// the caller's work.
void createFolder(const std::string& path)
{
    if (path.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);  // a failure loses lines, nothing more
}

std::string twoDigits(int n)
{
    std::string s = std::to_string(n);
    return n < 10 ? "0" + s : s;
}

} // namespace

ClientLog::ClientLog() : clock_([] { return std::chrono::system_clock::now(); }) {}

ClientLog& ClientLog::instance()
{
    static ClientLog log;
    return log;
}

// Shares its switch with setLogFile, so the later call wins. After setLogFile("") has turned
// logging off, setDebug(true) resumes it in the dated files.
void ClientLog::setDebug(bool on)
{
    Lock lock(mutex_);
    enabled_ = on;
}

void ClientLog::setLogFile(const std::string& path)
{
    Lock lock(mutex_);
    logFile_ = path;
    enabled_ = !path.empty();
}

bool ClientLog::enabled() const
{
    Lock lock(mutex_);
    return enabled_;
}

// Returns a copy, because a reference would be read after the lock is released.
std::string ClientLog::logFile() const
{
    Lock lock(mutex_);
    return logFile_;
}

std::string ClientLog::baseFolder() const
{
    Lock lock(mutex_);
    return baseFolder_;
}

std::string ClientLog::folder() const
{
    Lock lock(mutex_);
    return folder_;
}

void ClientLog::setupFolders(std::string_view sub)
{
    Lock lock(mutex_);
    setupFoldersLocked(sub);
}

// The caller must hold mutex_. writeLine already does when it comes here, and locking the
// non-recursive mutex again would be undefined.
void ClientLog::setupFoldersLocked(std::string_view sub)
{
    // Without a roaming folder the members stay as they are; if folder_ is still empty, the next
    // enabled write tries again.
    const std::string roaming = platform::roamingAppDataFolder();
    if (roaming.empty())
        return;
    createFolder(roaming);
    baseFolder_ = platform::appendPath(roaming, sub);
    folder_ = platform::appendPath(baseFolder_, kLogsFolder);
    createFolder(folder_);
}

void ClientLog::setClock(Clock clock)
{
    Lock lock(mutex_);
    // Calling an empty std::function throws, so an empty clock selects the system clock.
    clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

void ClientLog::resetForTests()
{
    Lock lock(mutex_);
    enabled_ = false;
    logFile_.clear();
    baseFolder_.clear();
    folder_.clear();
    clock_ = [] { return std::chrono::system_clock::now(); };
}

// Only the hour and the milliseconds are padded: 9, 5, 7 and 42 give "[09:5:7.042] ".
std::string ClientLog::stamp(const std::tm& local, int millis)
{
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03d", millis);
    return "[" + twoDigits(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
           std::to_string(local.tm_sec) + "." + ms + "] ";
}

// tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give "20240305.log".
std::string ClientLog::datedFileName(const std::tm& local)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return name;
}

// An explicit file takes precedence over the folder; an empty result tells writeLine to drop the
// line. The caller holds mutex_.
std::string ClientLog::fileForLine(const std::tm& local) const
{
    if (!logFile_.empty())
        return logFile_;
    // Without a folder the dated name would land in the file-system root.
    if (folder_.empty())
        return {};
    return platform::appendPath(folder_, datedFileName(local));
}

void ClientLog::writeLine(std::string_view fallbackSub, std::string_view prefix, std::string_view text)
{
    Lock lock(mutex_);
    if (!enabled_)
        return;
    if (folder_.empty())
        setupFoldersLocked(fallbackSub);

    using namespace std::chrono;
    const auto now = clock_();
    const auto sinceEpoch = now.time_since_epoch();
    const auto secs = duration_cast<seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count());
    // Duration casts truncate towards zero: 250 ms before the epoch gives second 0 and -250 ms,
    // corrected here to second -1 and 750 ms.
    if (millis < 0) {  // times before 1970 round towards the earlier second
        millis += 1000;
        --t;
    }
    const std::tm local = platform::clientLocalTime(t);

    const std::string path = fileForLine(local);
    if (path.empty())
        return;
    std::string line = stamp(local, static_cast<int>(millis));
    line.append(prefix);
    line.append(text);
    line.append("\r\n");

    // Binary append keeps "\r\n" as written on Windows. Opening and closing for each line hands it
    // to the system at once and leaves no file open between calls.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void SetDebug(bool on)
{
    ClientLog::instance().setDebug(on);
}

void SetLogFile(const std::string& path)
{
    ClientLog::instance().setLogFile(path);
}

} // namespace morlettlib
