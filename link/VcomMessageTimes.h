#pragma once
// Time-outs and pauses of the Vcom message layer (command pipes and relays)
// with their production values, in one table. The answer time-outs of the
// fiscal commands stand in their rows (VcomCommandTable.h). Tests shorten
// these through the VcomTimeScale that the pipes get from their link core;
// a time-out the register sends in an endpoint record is the register's own
// and is never scaled.

#include "link/VcomTimes.h"

#include <cstddef>

namespace lumo::trexch {

struct VcomMessageTimes {
    // Command pipes: pause after a matched answer before Recv returns.
    static constexpr Millis kRecvMatchPause{110};

    // Relays.
    static constexpr Millis kOfdExchange{10000};             // one OFD exchange
    static constexpr Millis kKktServDefaultExchange{10000};  // before a long-form record
    static constexpr Millis kRelayStopWait{5000};            // stop_*_sender
    static constexpr Millis kRelayPoll{1};                   // relay thread and exchange passes; never scaled
};

// Bounds of the relays' answers: a relay answer is read whole, up to this
// size, or the exchange fails.
inline constexpr std::size_t kRelayAnswerLimit = 64 * 1024;
// Packets waiting for the relay thread; more are refused with a log line.
inline constexpr std::size_t kRelayQueueLimit = 64;

}  // namespace lumo::trexch
