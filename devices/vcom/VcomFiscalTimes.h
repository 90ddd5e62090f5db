#pragma once
// How the Vcom family keeps a command that makes a fiscal document or moves
// cash within its stated answer bound (fiscal_bound::kVcomAnswerBound).
//
// The time of an exchange is its answer wait (the register acknowledges a
// request transfer at once, or the send fails and the command ends there).
// The waits are the rows of the command table; the checks below tie them to
// the bound, so that a longer wait in the table cannot silently break it.
//
//   - a receipt close: the state read before it, the close, and the
//     settlement, whose total time is capped by fiscal_bound::kSettlementCap;
//   - a shift or cash document: its one exchange, after the settlement of a
//     receipt whose outcome is still unknown;
//   - a close repeated after an unknown outcome: the settlement, then the
//     close as above when the receipt was not made;
//   - a receipt built in one command (a 1C package): the ticket open and one
//     step per position, each started only while the step and the close's
//     rest still fit in the bound.

#include <chrono>
#include <cstdint>

#include "common/FiscalBound.h"
#include "link/VcomCommandTable.h"
#include "link/VcomTimes.h"

namespace lumo::trexch::vcom_fiscal_times {

using std::chrono::milliseconds;

// The answer wait of a command code in either generation's table (the
// longer of the two), in production milliseconds; 0 for a code no table has.
constexpr milliseconds answerWait(std::uint16_t code)
{
    std::uint32_t longest = 0;
#define TV_WAIT_OF(c, Op, Req, Answ, ms)                                                                               \
    if (code == (c) && (ms) > longest)                                                                                 \
        longest = (ms);
    TV_VCOM_FR2_COMMANDS(TV_WAIT_OF)
    TV_VCOM_FR3_COMMANDS(TV_WAIT_OF)
#undef TV_WAIT_OF
    return milliseconds(longest);
}

inline constexpr std::uint16_t kShiftOpenCode = 103;
inline constexpr std::uint16_t kShiftCloseCode = 104;
inline constexpr std::uint16_t kTicketOpenCode = 105;
inline constexpr std::uint16_t kTicketOperCode = 106;
inline constexpr std::uint16_t kTicketCloseCode = 107;
inline constexpr std::uint16_t kTicketResetCode = 108;
inline constexpr std::uint16_t kStatusCode = 110;
inline constexpr std::uint16_t kCashCode = 112;

inline constexpr milliseconds kStateRead = answerWait(kStatusCode);
inline constexpr milliseconds kClose = answerWait(kTicketCloseCode);
inline constexpr milliseconds kSettlement = fiscal_bound::kSettlementCap;
// What a receipt still needs once its last position is in: the state read
// before the close, the close and its settlement.
inline constexpr milliseconds kCloseRest = kStateRead + kClose + kSettlement;
// One step of a receipt built in one command.
inline constexpr milliseconds kReceiptStep =
    answerWait(kTicketOpenCode) > answerWait(kTicketOperCode) ? answerWait(kTicketOpenCode)
                                                               : answerWait(kTicketOperCode);
inline constexpr milliseconds kBound = fiscal_bound::kVcomAnswerBound;
// What the 1C command does before the package reaches the register's
// command set: it drops a ticket left open (one exchange).
inline constexpr milliseconds kPackagePrelude = answerWait(kTicketResetCode);

static_assert(kStateRead.count() > 0 && kClose.count() > 0 && kReceiptStep.count() > 0,
              "the codes above are rows of the command table");
// A settlement gets at least one whole state read.
static_assert(kStateRead <= kSettlement);
// A receipt of at least one position fits: the prelude, open, one position,
// close, settlement.
static_assert(kPackagePrelude + 2 * kReceiptStep + kCloseRest <= kBound);
// A close repeated after an unknown outcome settles first and may then
// close the receipt after all.
static_assert(kSettlement + kCloseRest <= kBound);
// Shift and cash documents are one exchange each, after the settlement of a
// receipt whose outcome is still unknown.
static_assert(kSettlement + answerWait(kShiftOpenCode) <= kBound);
static_assert(kSettlement + answerWait(kShiftCloseCode) <= kBound);
static_assert(kSettlement + answerWait(kCashCode) <= kBound);

// True while a step of `step` started now, followed by the close's rest,
// still ends within the bound of a command that started at `started`.
// `scale` is the link's (tests shorten every wait by one factor).
inline bool stepFits(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point now,
                     milliseconds step, const VcomTimeScale& scale)
{
    return now + scale(step + kCloseRest) <= started + scale(kBound);
}

}  // namespace lumo::trexch::vcom_fiscal_times
