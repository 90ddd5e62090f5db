#pragma once
// Time-outs, pauses and periods of the service host, with their production
// values. Tests never change these; they move an injected Clock instead.

#include <chrono>

#include "common/FiscalBound.h"

namespace tilvard::times {

using namespace std::chrono_literals;

// Wait hint of the START_PENDING report.
inline constexpr std::chrono::milliseconds kStartWaitHint = 10000ms;
// Keepalive period of exchange-server clients as the service starts it.
inline constexpr std::chrono::milliseconds kClientKeepalive = 60000ms;
// Until its port is bound the exchange server retries this often.
inline constexpr std::chrono::milliseconds kBindRetry = 100ms;
// An accept that failed for want of descriptors (or memory) is tried again
// after this pause: at once it would fail again, and again.
inline constexpr std::chrono::milliseconds kAcceptBackoff = 100ms;
// A log line that a peer can make the service repeat (a failing accept, a
// refused client) is written at most once per this interval.
inline constexpr std::chrono::milliseconds kRepeatedLogInterval = 10000ms;
// Longest real-time pause between keepalive sweeps, so that a deadline is
// noticed even when the clock is not the real steady clock.
inline constexpr std::chrono::milliseconds kSweepCap = 1000ms;
// The longest one register exchange can keep a command waiting: a Vcom
// message's send (20 s) and the longest answer time-out of its command table
// (the X report's 180 s). The FR family's exchanges are shorter (13 s).
inline constexpr std::chrono::milliseconds kLongestLinkWait = 200000ms;
// Room for what a command does after its slowest exchange failed (reading
// the receipt's outcome back from the register) and for writing the answer.
inline constexpr std::chrono::milliseconds kStopMargin = 40000ms;
// How long the service, once stopping, waits for answers already queued to be
// written out before it closes the connections.
inline constexpr std::chrono::milliseconds kAnswerFlushWait = 2000ms;
// Wait hint of a stop notice while a command runs: the service manager then
// gives the command this long to answer before the service ends.
inline constexpr std::chrono::milliseconds kStopWaitHint = kLongestLinkWait + kStopMargin;
// While a command runs after the stop notice, the notice is sent again this
// often, so that a command of many exchanges is never cut off mid-receipt.
inline constexpr std::chrono::milliseconds kStopRenewPeriod = 20000ms;
static_assert(2 * kStopRenewPeriod <= kStopWaitHint,
              "a renewal must arrive well before the last notice's extension lapses");
// TimeoutStopSec of scripts/tilvard.service (a test compares the file with
// it): the manager's own stop wait, which holds even when no notice arrives.
inline constexpr std::chrono::seconds kUnitStopTimeout = 250s;
static_assert(kUnitStopTimeout >= fiscal_bound::kAnswerBound + kAnswerFlushWait,
              "the unit's stop time-out must cover the answer bound of a fiscal command");
static_assert(kUnitStopTimeout >= kStopWaitHint,
              "the unit's stop time-out must cover one stop notice's extension");
// A session lives this long after its last command.
inline constexpr std::chrono::seconds kSessionLifetime = 58s;

// A web client that sends nothing for this long is let go, so that a POST
// whose body never completes does not hold the web server's busy gate.
inline constexpr std::chrono::seconds kHttpConnectionTimeout = 30s;
// A request's whole body must arrive within this (a 15 MB body at about
// 1 Mbit/s), however it trickles: the idle time-out above restarts with
// every byte.
inline constexpr std::chrono::seconds kHttpBodyDeadline = 120s;

} // namespace tilvard::times
