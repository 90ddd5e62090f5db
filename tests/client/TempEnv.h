/*
 * Both guards act in the constructor and undo it in the destructor, so several in one scope are
 * undone in reverse order of declaration. readFile returns a file's raw bytes, or an empty string
 * when it cannot be opened.
 */
#pragma once
// A temporary folder removed afterwards, and environment variables restored
// afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace clienttest {

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/tv_client_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        // With an error_code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& more) const { return path_ + "/" + more; }

private:
    std::string path_;
};

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = ::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable was not set before, in which case the destructor unsets it again.
    std::optional<std::string> old_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace clienttest
