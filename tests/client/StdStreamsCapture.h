#pragma once
// The process's standard output and error, both sent into one temporary file
// for as long as the capture lives: what a call writes to either stream of
// its host program is read back afterwards.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace clienttest {

class StdStreamsCapture {
public:
    StdStreamsCapture()
    {
        char pattern[] = "/tmp/tv_client_std_XXXXXX";
        const int fd = ::mkstemp(pattern);
        path_ = pattern;
        flushAll();
        savedOut_ = ::dup(STDOUT_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }

    ~StdStreamsCapture()
    {
        restore();
        ::unlink(path_.c_str());
    }

    StdStreamsCapture(const StdStreamsCapture&) = delete;
    StdStreamsCapture& operator=(const StdStreamsCapture&) = delete;

    // Puts the streams back and returns what reached them meanwhile.
    std::string finish()
    {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    static void flushAll()
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    }

    void restore()
    {
        if (savedOut_ < 0)
            return;
        flushAll();
        ::dup2(savedOut_, STDOUT_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedOut_);
        ::close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }

    std::string path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

} // namespace clienttest
