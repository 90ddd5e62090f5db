#pragma once
// Local broken-down time for the client library's log stamps and dated file
// names.

#include <ctime>

namespace platform {

std::tm clientLocalTime(std::time_t t);

} // namespace platform
