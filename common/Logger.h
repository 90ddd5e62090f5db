#pragma once
// Process-wide text log of the service.
//
// One Logger per process holds the current log file and one LogChannel per
// level (0, 1, 2). Lines are written whole under a recursive mutex, so lines
// of different threads never interleave and a value whose formatting logs
// again does not deadlock. While logging is off (no channels) every value is
// dropped.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

class LogChannel {
public:
    explicit LogChannel(std::shared_ptr<std::ostream> file);

    // The stream a value of this channel goes to, or null.
    std::ostream* stream() const;

private:
    bool toFile_ = true;
    std::shared_ptr<std::ostream> file_;
    std::ostream& console_;
};

class Logger {
public:
    static constexpr int kThreshold = 1;

    // The process's logger. With `set` the given level becomes the level of
    // the line being written; callers that only inspect pass set = false.
    static Logger& Get(int level = 1, bool set = false);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    template <class T>
    Logger& operator<<(const T& value);
    Logger& operator<<(std::ostream& (*manip)(std::ostream&));
    Logger& operator<<(std::ios_base& (*manip)(std::ios_base&));

    bool HasChannel(int level) const;

    // Opens `name` for appending (an empty name: today's "s%Y%m%d.log" in
    // the folder) and re-creates the channels of levels 0, 1 and 2. The same
    // name as the open file keeps the file open.
    void Open(const std::string& name);
    // Closes the file and removes every channel: logging is off.
    void Close();

    void SetFolder(const std::string& folder);
    std::string Folder() const;
    std::string FileName() const;

    // Ends the current line: CR LF and a flush.
    void EndLine();

    std::recursive_mutex& Mutex() const { return mutex_; }

private:
    Logger() = default;

    // Stream of the current level, or null when that line is dropped.
    std::ostream* currentStream() const;
    static void reportWriteFailure(const char* tag);

    std::map<int, std::shared_ptr<LogChannel>> channels_;
    std::shared_ptr<std::ofstream> file_;
    std::string folder_;
    std::string fileName_;
    std::atomic<int> currentLevel_{1};
    mutable std::recursive_mutex mutex_;
};

template <class T>
Logger& Logger::operator<<(const T& value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        if (std::ostream* os = currentStream())
            *os << value;
    } catch (const std::exception&) {
        reportWriteFailure("WHAT1 ?????? !!!");
    }
    return *this;
}

// The line prefix "[HH:MM:SS.mmm]" (14 characters): local wall-clock time,
// then the monotonic clock's milliseconds modulo 1000.
std::string LogTimestamp();

namespace logdetail {
template <class... Args>
void writeLine(int level, const Args&... args)
{
    Logger& logger = Logger::Get(level, false);
    std::lock_guard<std::recursive_mutex> lock(logger.Mutex());
    if (!logger.HasChannel(level))
        return;
    ((Logger::Get(level, true) << args << " "), ...);
    Logger::Get(level, true).EndLine();
}
}  // namespace logdetail

// Writes one line at level 1: every argument followed by one blank, CR LF.
template <class... Args>
void LogLine(const Args&... args)
{
    logdetail::writeLine(1, args...);
}

// The same at level 2 (received-message and TLV dumps).
template <class... Args>
void LogLine2(const Args&... args)
{
    logdetail::writeLine(2, args...);
}

// One level-1 line: timestamp, blank, prefix, then each byte as two
// lower-case hex digits and a blank.
void LogHexDump(std::string_view prefix, const void* data, std::uint32_t len);

// Switches logging on into `folder` (UTF-8) or off. A folder that does not
// resolve inside the service's own log folder is replaced by that folder.
// Throws std::filesystem::filesystem_error when the folder cannot be made.
void setupLogging(bool enable, const std::string& folder);
