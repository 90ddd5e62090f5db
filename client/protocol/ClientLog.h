#pragma once
// The client library's log of its exchanges with the service: one line per
// request (">> "), answer ("<< ") or note, appended to a text file that is
// opened and closed for every line.
//
// Line:  "[" HH ":" m ":" s "." mmm "] " prefix text CR LF
//        (hour and milliseconds zero-padded, minute and second not)
// File:  the set log file, else <log folder>/<YYYYMMDD>.log
//
// The state is process-wide; its own lock guards it and keeps the lines of
// concurrent calls whole. No exchange runs under it.

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace morlettlib {

// Sub-folders of the roaming application-data folder. The transport sets the
// first at load; the two writers fall back on theirs when no folder is set.
inline constexpr std::string_view kLogBaseAtLoad = "trv/w211";
inline constexpr std::string_view kLogBaseJsonFallback = "travon";
inline constexpr std::string_view kLogBaseTextFallback = "trv/nibo";
inline constexpr std::string_view kLogsFolder = "logs";

class ClientLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static ClientLog& instance();

    void setDebug(bool on);
    void setLogFile(const std::string& path);
    bool enabled() const;
    std::string logFile() const;
    std::string baseFolder() const;
    std::string folder() const;

    // Base folder = roaming folder + `sub`, log folder = base + "logs", the
    // latter created with its parents. Both stay as they were when no roaming
    // folder is known.
    void setupFolders(std::string_view sub);

    // One line, when the switch is on. `fallbackSub` names the base folder to
    // set up first when no log folder is set. A line that has no file to go to
    // (no file name and no folder) or whose file cannot be opened is dropped.
    void writeLine(std::string_view fallbackSub, std::string_view prefix, std::string_view text);

    // Tests: the wall clock the stamps and dated names are read from, and a
    // return to the state at load.
    void setClock(Clock clock);
    void resetForTests();

    static std::string stamp(const std::tm& local, int millis);
    static std::string datedFileName(const std::tm& local);

private:
    ClientLog();
    std::string fileForLine(const std::tm& local) const;
    void setupFoldersLocked(std::string_view sub);

    bool enabled_ = false;
    std::string logFile_;
    std::string baseFolder_;
    std::string folder_;
    Clock clock_;
    mutable std::mutex mutex_;
};

void SetDebug(bool on);
void SetLogFile(const std::string& path);

} // namespace morlettlib
