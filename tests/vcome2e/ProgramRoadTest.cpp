// The tv-vcom-emulator program as the register of the real tilvard: the
// service reads its firmware date, and the page's clock routes read and set
// its clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json/Reader.h"
#include "tests/http/HttpClient.h"
#include "tests/support/TilvardProcess.h"

namespace {

using namespace std::chrono_literals;

// The program with its stdin held open; stopped by closing it.
class EmulatorProgram {
public:
    explicit EmulatorProgram(std::vector<std::string> args)
    {
        // Index 0 of a pipe is its read end and index 1 its write end: toChild feeds the program's
        // stdin, fromChild carries its stdout. If either pipe fails, the members keep their
        // defaults, so line() returns an empty string and the destructor has nothing to wait for.
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        pid_ = ::fork();
        // The child must drop its copy of toChild's write end; while it held one, its stdin would
        // never reach end of file.
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            std::vector<char*> argv{const_cast<char*>(TV_VCOM_EMULATOR_EXE)};
            for (auto& a : args)
                argv.push_back(a.data());
            // execv needs the null terminator and returns only on failure; _exit then ends the
            // child without running the test process's exit handlers.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~EmulatorProgram()
    {
        // Stdin closes before the wait, since the program runs until then and waitpid would
        // otherwise block.
        if (in_ >= 0)
            ::close(in_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_)
            std::fclose(out_);
    }
    // Blocks until a newline, 255 characters or end of output; a longer line comes back in pieces.
    std::string line()
    {
        char buf[256] = {};
        if (!out_ || !std::fgets(buf, sizeof buf, out_))
            return {};
        std::string l = buf;
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        return l;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

json::Value parseJson(const std::string& text)
{
    json::Value v;
    EXPECT_TRUE(json::read(text, v)) << text;
    return v;
}

TEST(ProgramRoad, ClockIsReadAndSetThroughTheService)
{
    ::setenv("TZ", "UTC", 1);
    EmulatorProgram program({"--pty", "--generation", "fr3", "--clock", "2025-06-07T08:09:10"});
    const std::string where = program.line();
    ASSERT_EQ(where.rfind("pty /dev/", 0), 0u) << where;
    // Declared after the emulator, so it is destroyed first, even when an ASSERT returns early.
    tvtest::TilvardProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitReady(20s)) << service.output();
    const auto post = [&](const std::string& path, const std::string& body) {
        return parseJson(tvhttp::rawRequest(service.webPort(), "POST", "/" + path,
                                            {{"Content-Type", "application/json"}}, body)
                             .body);
    };
    // substr(4) drops "pty ", so "pty /dev/pts/3" gives the port "/dev/pts/3".
    const std::string holder = R"("model":"245K","port":")" + where.substr(4) + R"(","baudrate":115200,"sn":"")";

    const json::Value read = post("hoper_time_get.json", "{" + holder + "}");
    ASSERT_NE(read.findFirst("result"), nullptr);
    EXPECT_EQ(read.findFirst("result")->getInt(), 0) << service.output();
    ASSERT_NE(read.findFirst("dateTime"), nullptr);
    const std::string first = read.findFirst("dateTime")->getString();
    // Sixteen characters stop at the minute; starting at second 10 leaves 50 seconds before that
    // minute changes.
    EXPECT_EQ(first.substr(0, 16), "2025-06-07T08:09") << first;

    // The new time differs in hour and minute, so the second read cannot match the starting clock.
    const json::Value set = post("hoper_time_set.json", "{" + holder + R"(,"dateTime":"2025-06-07T20:30:00"})");
    EXPECT_EQ(set.findFirst("result")->getInt(), 0) << service.output();
    const json::Value again = post("hoper_time_get.json", "{" + holder + "}");
    ASSERT_NE(again.findFirst("dateTime"), nullptr);
    EXPECT_EQ(again.findFirst("dateTime")->getString().substr(0, 16), "2025-06-07T20:30");

    service.terminate();
    EXPECT_EQ(service.waitExit(20s), 0) << service.output();
}

}  // namespace
