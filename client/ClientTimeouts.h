#pragma once
// Time-outs and size bounds of the client library, with their production
// values. Tests pass shorter values through the parameters that take them;
// these numbers never change for tests.

#include <chrono>
#include <cstdint>

namespace morlettlib {

struct ClientTimeouts {
    // Reply time-out of a new device entry before "Timeout" is set: the value
    // the settings page shows, long enough for a receipt the register took.
    static constexpr std::int32_t kDefaultReplyMs = 30000;
    // Connect time-out for every reply time-out below 65536 ms.
    static constexpr std::int32_t kDefaultConnectMs = 3000;
    // Whole time allowed for the HTTP/1.0 fetch of the fiscal-drive file.
    static constexpr std::chrono::milliseconds kHttpGet{30000};
};

// No answer of the service and no fetched file may exceed this many bytes;
// a peer announcing more is refused before anything is allocated.
inline constexpr std::uint32_t kMaxAnswerBytes = 15000000;

} // namespace morlettlib
