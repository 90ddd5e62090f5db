#pragma once
// How long the service may take to answer a command that makes a fiscal
// document or moves cash (JSON "CloseCheck", "OpenShift", "CloseShift",
// "BringMoney", "WithdrawMoney", corrections, and every "C1_" command that
// prints or registers), from the moment it starts running the command.
//
// The bound is the longest normal exchange of either register family (the
// register's "working" stream included) plus a settlement whose own total
// time is capped. A command of several exchanges keeps to it by checking the
// time left before each step it may still leave out. The client library
// never gives up on such a command sooner than the bound plus its margin, and
// the service manager's stop time-out covers it.

#include <chrono>

namespace fiscal_bound {

using std::chrono::seconds;

// Everything a settlement does after a lost or refused answer (re-reads of
// the last document number, the document read back, the register's state)
// ends within this.
inline constexpr seconds kSettlementCap{30};

// FR family: the number read before the send (one transaction), the document
// command with the port's 60 s global read limit on its "working" stream, and
// the settlement.
inline constexpr seconds kFrAnswerBound{120};

// Vcom family: the state read before the close (20 s), the close exchange
// (40 s) or a shift exchange (up to 120 s on the newer message set), the
// settlement, and the steps of a multi-step command, which stop being
// started once the rest could no longer fit.
inline constexpr seconds kVcomAnswerBound{150};

// The bound a client holds to when it does not know the register's family.
inline constexpr seconds kAnswerBound =
    kFrAnswerBound > kVcomAnswerBound ? kFrAnswerBound : kVcomAnswerBound;

// What a client adds to the bound for the network and the service's queue.
inline constexpr seconds kClientMargin{15};

static_assert(kSettlementCap < kFrAnswerBound && kSettlementCap < kVcomAnswerBound);

} // namespace fiscal_bound
