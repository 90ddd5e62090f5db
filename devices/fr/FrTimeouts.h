// Every time-out, pause and polling period of the FR holder, its command
// sets and its OFD sender, with the values the registers and the OFD servers
// are built for.
//
// The values never change for tests. A test runs the holder on a scaled
// PortClock instead: the port divides the command time-outs it is handed,
// and the holder and the OFD sender divide their own waits through the same
// clock (PortClock::span).
#pragma once

#include <chrono>
#include <cstdint>

namespace lumo::trexch {

struct FrTimeouts {
    using ms = std::chrono::milliseconds;

    // One FR transaction: the write, then the answer.
    int commandWriteMs = 3000;
    int commandReadMs = 10000;
    // The identity query of CheckDevice.
    int checkWriteMs = 1000;
    int checkReadMs = 3000;
    // The port test of PortIsValid.
    std::uint32_t portTestMs = 500;

    // OFD sender: the pause after its start and between two relay turns.
    ms senderStartPause{10000};
    ms senderPeriod{10000};
    // OFD sender: the whole TCP exchange, and the connect within it.
    ms ofdExchange{10000};
    ms ofdConnect{10000};
    // OFD sender: polling period of the TCP exchange loop.
    ms ofdPoll{1};
    // How long the holder and the sender's destructor wait for the sender's
    // thread after asking it to stop, before logging that it has not.
    ms senderStopWait{2000};
    // How long a stop request may take to pull the sender off the port.
    ms senderPortRelease{50};

    // Settlement of a fiscal document's command: the pause between two
    // reads of the drive that failed (a register that refuses at once must
    // not be asked in a tight loop).
    ms settlementRetryPause{1000};
};

inline constexpr FrTimeouts kFrTimeouts{};

} // namespace lumo::trexch
