// Small helpers the in-process service test programs share: a temporary
// application-data folder, whole-file reads and shell filters used as
// oracles. Header-only, so that each test-support library takes them
// without a library of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tvtest {

// A fresh folder "<temp>/<prefix>-XXXXXX" with TILVARD_APPDATA pointed at
// it, so that settings and log folders of the code under test never touch
// the machine's own. Callers keep it in a function-local static: one folder
// per test program, removed with everything in it when the program exits
// (by the process that made it only, not by a forked child that exits).
class TempAppData {
public:
    explicit TempAppData(const std::string& prefix) : owner_(::getpid())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        ::setenv("TILVARD_APPDATA", pattern.c_str(), 1);
        path_ = pattern;
    }
    ~TempAppData()
    {
        if (::getpid() != owner_)
            return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempAppData(const TempAppData&) = delete;
    TempAppData& operator=(const TempAppData&) = delete;

    const std::string& path() const { return path_; }

private:
    pid_t owner_;
    std::string path_;
};

// The bytes of a file; "" when it cannot be read.
inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command with `input` on its standard input, passed through
// the file `inputPath` (removed afterwards); returns its standard output and,
// when asked, its exit status as pclose gives it.
inline std::string runShellFilter(const std::string& command, const std::string& input,
                                  const std::string& inputPath, int* status = nullptr)
{
    {
        std::ofstream out(inputPath, std::ios::binary | std::ios::trunc);
        out << input;
    }
    FILE* p = ::popen((command + " < '" + inputPath + "'").c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    if (status)
        *status = rc;
    std::filesystem::remove(inputPath);
    return out;
}

} // namespace tvtest
