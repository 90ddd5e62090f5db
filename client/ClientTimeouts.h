#pragma once
// Time-outs and size bounds of the client library, with their production
// values. Tests pass shorter values through the parameters that take them;
// these numbers never change for tests.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/FiscalBound.h"

namespace morlettlib {

struct ClientTimeouts {
    // Reply time-out of a new device entry before "Timeout" is set: the value
    // the settings page shows, long enough for a receipt the register took.
    static constexpr std::int32_t kDefaultReplyMs = 30000;
    // Connect time-out for every reply time-out below 65536 ms.
    static constexpr std::int32_t kDefaultConnectMs = 3000;
    // Whole time allowed for the HTTP/1.0 fetch of the fiscal-drive file.
    static constexpr std::chrono::milliseconds kHttpGet{30000};
    // The least reply wait of a command that makes a fiscal document or
    // moves cash (common/FiscalCommands.h): the service's answer bound and a
    // margin. A shorter wait would report 2003 while the register still
    // makes the receipt, and the till would make it a second time.
    static constexpr std::chrono::milliseconds kFiscalReplyWait =
        fiscal_bound::kAnswerBound + fiscal_bound::kClientMargin;
};

// The reply wait of `command` for the caller's time-out `timeoutMs`: the
// time-out itself, but never less than the fiscal reply wait for a fiscal
// command. The connect time-out stays the caller's in either case.
std::int32_t replyWaitMs(std::string_view command, std::int32_t timeoutMs);

// Divides the fiscal reply wait. Only the library's test twin calls it, as
// it loads, with the divisor by which the service's test twin divides its
// link waits, so that the two keep their production ratio.
void divideFiscalReplyWait(unsigned divisor);

// No answer of the service and no fetched file may exceed this many bytes;
// a peer announcing more is refused before anything is allocated.
inline constexpr std::uint32_t kMaxAnswerBytes = 15000000;

} // namespace morlettlib
