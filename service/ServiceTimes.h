#pragma once
// Time-outs, pauses and periods of the service host, with their production
// values. Tests never change these; they move an injected Clock instead.

#include <chrono>

namespace tilvard::times {

using namespace std::chrono_literals;

// Wait hint of the START_PENDING report.
inline constexpr std::chrono::milliseconds kStartWaitHint = 10000ms;
// Keepalive period of exchange-server clients as the service starts it.
inline constexpr std::chrono::milliseconds kClientKeepalive = 60000ms;
// Until its port is bound the exchange server retries this often.
inline constexpr std::chrono::milliseconds kBindRetry = 100ms;
// Longest real-time pause between keepalive sweeps, so that a deadline is
// noticed even when the clock is not the real steady clock.
inline constexpr std::chrono::milliseconds kSweepCap = 1000ms;
// A session lives this long after its last command.
inline constexpr std::chrono::seconds kSessionLifetime = 58s;

} // namespace tilvard::times
