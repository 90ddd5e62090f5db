/*
 * Reports port bind failures to the operator only on a change, by remembering the last reason
 * until the bind succeeds.
 */
#include "service/BindReport.h"

#include <cstdio>

#include "common/Logger.h"

namespace tilvard {

void reportToOperator(const std::string& line)
{
    std::fprintf(stderr, "tilvard: %s\n", line.c_str());
    std::fflush(stderr);
    LogLine(LogTimestamp(), line);
}

void BindReport::failed(std::uint16_t port, const std::string& reason)
{
    // With the reasons A, A, B in a row, the first and third calls report and the second returns
    // here.
    if (failing_ && reason == lastReason_)
        return;
    failing_ = true;
    lastReason_ = reason;
    reportToOperator("the " + what_ + " " + std::to_string(port) + " cannot be bound (" + reason +
                     "); retrying until it is free");
}

void BindReport::bound(std::uint16_t port)
{
    if (!failing_)
        return;
    failing_ = false;
    lastReason_.clear();
    reportToOperator("the " + what_ + " " + std::to_string(port) + " is bound now");
}

} // namespace tilvard
