/*
 * Uses the reentrant localtime_r; a failed conversion gives an all-zero tm.
 */
#include "platform/ClientLocalTime.h"

namespace platform {

std::tm clientLocalTime(std::time_t t)
{
    std::tm out{};
    if (localtime_r(&t, &out) == nullptr)
        out = std::tm{};
    return out;
}

} // namespace platform
