#pragma once
// The log file of an in-process command harness. OpenSession switches
// logging by its own request, so a harness points the logger at a file of
// its own afterwards and the tests read only the lines its commands wrote.
// Header-only, like the other pieces the test-support libraries share.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/Logger.h"

namespace tvtest {

// "<folder>/<prefix>-<pid>-<n>.log", n counting the harnesses of the program,
// so that no two harnesses (nor two runs side by side) share a file.
inline std::string harnessLogFile(const std::string& folder, const std::string& prefix)
{
    static int counter = 0;
    return folder + "/" + prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log";
}

// Starts `path` afresh as the process log.
inline void restartHarnessLog(const std::string& path)
{
    std::filesystem::remove(path);
    Logger::Get(1, false).Close();
    Logger::Get(1, false).Open(path);
}

} // namespace tvtest
