// Peak memory of reading one large message of small values: a 15 MB array
// of zeros (7.5 million elements), read by our reader and, as the baseline
// of the same run, by boost::json::parse. Each read runs in a child process
// of its own, so that one cannot leave memory behind for the other. The
// figure is the rise of the child's peak resident set over its resident set
// just before the read (the text is already in memory then), divided by
// the message's size.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <boost/json.hpp>

#include "common/json/Reader.h"

namespace {

constexpr std::size_t kMessageSize = 15 * 1000 * 1000;
constexpr double kTargetRatio = 10.0;

// An array of `item` repeated to about kMessageSize bytes.
std::string arrayOf(const std::string& item)
{
    const std::size_t count = (kMessageSize - 1) / (item.size() + 1);
    std::string text;
    text.reserve(count * (item.size() + 1) + 1);
    text += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            text += ',';
        text += item;
    }
    text += ']';
    return text;
}

// A "VmXXX:   1234 kB" line of /proc/self/status, in bytes.
long statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size()) * 1024;
    return -1;
}

// Sets the peak resident set back to the current one.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

// The peak rise, in bytes, of running `reader` on `text` in a child; -1 when
// the child fails.
long peakRise(const std::string& text, const std::function<bool(const std::string&)>& reader)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long rise = -1;
        if (resetPeak()) {
            const long before = statusBytes("VmRSS");
            if (reader(text))
                rise = statusBytes("VmHWM") - before;
        }
        const ssize_t written = ::write(fds[1], &rise, sizeof rise);
        _exit(written == sizeof rise ? 0 : 1);
    }
    close(fds[1]);
    long rise = -1;
    if (child < 0 || ::read(fds[0], &rise, sizeof rise) != sizeof rise)
        rise = -1;
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return rise;
}

bool readOurs(const std::string& text)
{
    json::Value v;
    return json::read(text, v) && !v.getArray().empty();
}

bool readBoost(const std::string& text)
{
    boost::json::error_code ec;
    const boost::json::value v = boost::json::parse(text, ec);
    return !ec && !v.as_array().empty();
}

struct Rise {
    double ours = -1;
    double boost = -1;
};

// Both peak rises for `text`, as multiples of its size.
Rise measure(const std::string& text)
{
    const double size = static_cast<double>(text.size());
    const long ours = peakRise(text, readOurs);
    const long boost = peakRise(text, readBoost);
    Rise r;
    if (ours >= 0)
        r.ours = static_cast<double>(ours) / size;
    if (boost >= 0)
        r.boost = static_cast<double>(boost) / size;
    return r;
}

} // namespace

int main()
{
    const std::string text = arrayOf("0");
    std::printf("message: %zu bytes, an array of %zu zeros\n", text.size(), (text.size() - 1) / 2);
    const Rise zeros = measure(text);
    if (zeros.ours < 0 || zeros.boost < 0) {
        std::printf("a read failed, or the peak resident set cannot be read\n");
        return 1;
    }
    std::printf("peak rise tilvard:    %6.2f x the message (%.1f MB; target <= %.0f)\n", zeros.ours,
                zeros.ours * static_cast<double>(text.size()) / 1e6, kTargetRatio);
    std::printf("peak rise boost.json: %6.2f x the message\n", zeros.boost);
    std::printf("peak memory ratio tilvard/boost.json: %.2f\n", zeros.ours / zeros.boost);

    // Other small values, for comparison only.
    for (const char* item : {"\"\"", "\"abc\"", "{\"a\":0}", "[]"}) {
        const Rise r = measure(arrayOf(item));
        std::printf("15 MB of %-9s tilvard %6.2f x, boost.json %6.2f x\n", item, r.ours, r.boost);
    }
    return zeros.ours <= kTargetRatio ? 0 : 2;
}
