/*
 * Sends a cash movement and, when the command fails, decides from the cash counter whether the
 * money moved. send() stores the counter in before_, sends, and after a failure lets settle() poll
 * the counter until it gives a verdict or time runs out. resend() starts with settle() on the
 * caller's older counter and passes on to send() only if nothing moved. An unknown verdict sets
 * unknown_, and unknownSince() then hands out before_ for a later resend().
 */
#include "devices/fr/FrCashOutcome.h"

#include <string>

#include "common/FiscalBound.h"
#include "common/Logger.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/fr/Tlv.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

} // namespace

FrCashOutcome::FrCashOutcome(TrExch& exch, FrServiceLayer& service)
    : exch_(exch), service_(service), bound_(exch)
{
}

int FrCashOutcome::readCounter(std::uint64_t& cash, FrAnswer& answer)
{
    if (const int r = readParamTlv(exch_, answer, ParamCash); r != 0)
        return r;
    const auto bytes = answer.tlv.value();
    // An empty value or one over eight bytes cannot be a counter. The text is set here because the
    // read itself succeeded and left no failure to describe.
    if (bytes.empty() || bytes.size() > sizeof cash) {
        answer.description = service_.GetErrorText(FrSvcTlvParse);
        return FrSvcTlvParse;
    }
    cash = 0;
    // The lowest byte comes first, so the loop runs from the last byte down: 10 27 in hex gives
    // 0x2710, which is 10000.
    for (std::size_t i = bytes.size(); i > 0; --i)
        cash = (cash << 8) | bytes[i - 1];
    return 0;
}

int FrCashOutcome::send(bool deposit, std::uint64_t amount, const TlvList& list, FrAnswer& answer)
{
    unknown_ = false;
    // Without a starting value no outcome could be judged, so a failed read ends the call before
    // any cash command is sent.
    if (const int r = readCounter(before_, answer); r != 0)
        return r;
    const int r = exch_.SendTlvCommand(deposit ? OpCashIn : OpCashOut, list, answer,
                                       T.commandWriteMs, T.commandReadMs);
    if (r == 0)
        return 0;
    int failure = r;
    // Kept apart from `answer`, so that the reads in settle() do not replace the register's own
    // reply to the cash command.
    FrAnswer failed;
    switch (settle(deposit, amount, failure, failed)) {
    case Outcome::Moved:
        LogLine(LogTimestamp(), "FrCashOutcome::send() answered", r, "but the cash moved");
        return 0;
    case Outcome::NotMoved:
        return r;
    case Outcome::Unknown:
        break;
    }
    return answerUnknown(r, answer);
}

int FrCashOutcome::resend(std::uint64_t before, bool deposit, std::uint64_t amount,
                          const TlvList& list, FrAnswer& answer)
{
    before_ = before;
    unknown_ = false;
    // Answered when settle() ends without a failed read, as when the counter changed by some other
    // sum.
    int failure = FR_ERR_READ;
    FrAnswer failed;
    switch (settle(deposit, amount, failure, failed)) {
    case Outcome::Moved:
        LogLine(LogTimestamp(), "FrCashOutcome::resend() not sent: the earlier send moved the cash");
        return 0;
    case Outcome::NotMoved:
        // send() reads the counter afresh, so before_ then belongs to the new attempt.
        return send(deposit, amount, list, answer);
    case Outcome::Unknown:
        break;
    }
    answer = failed;
    return answerUnknown(failure, answer);
}

std::optional<std::uint64_t> FrCashOutcome::unknownSince() const
{
    return unknown_ ? std::optional<std::uint64_t>(before_) : std::nullopt;
}

FrCashOutcome::Outcome FrCashOutcome::settle(bool deposit, std::uint64_t amount, int& failure,
                                             FrAnswer& failed)
{
    const PortClock& clock = exch_.clock();
    const auto deadline = clock.now() + clock.span(fiscal_bound::kSettlementCap);
    const TrExch::Deadline cap(exch_, deadline);
    const TrExch::ReadBack readBack(exch_);
    // Unsigned, so a withdrawal larger than the counter wraps round: 500 less 800 is a huge
    // number. The test of `amount` against before_ below keeps such a value from counting as
    // moved.
    const std::uint64_t moved = deposit ? before_ + amount : before_ - amount;
    while (clock.now() < deadline) {
        std::uint64_t now = 0;
        FrAnswer answer;
        const int r = readCounter(now, answer);
        LogLine(LogTimestamp(), "FrCashOutcome::settle() result =", r, "cash before =", before_,
                "now =", now);
        if (r == 0) {
            if (now == before_)
                return Outcome::NotMoved;
            if (now == moved && (deposit || amount <= before_))
                return Outcome::Moved;
            // Moved by something else: the counter cannot tell.
            failed = answer;
            failed.description = "Счётчик наличных в кассе изменился иначе, чем на сумму операции";
            return Outcome::Unknown;
        }
        failure = r;
        failed = answer;
        const auto left = deadline - clock.now();
        // The pause is cut to the time left, so waiting does not run past the deadline.
        if (left > PortClock::nanoseconds::zero())
            clock.sleepFor(std::min<PortClock::nanoseconds>(clock.span(T.settlementRetryPause), left));
    }
    return Outcome::Unknown;
}

int FrCashOutcome::answerUnknown(int failure, FrAnswer& answer)
{
    unknown_ = true;
    // Adds to the failure text instead of replacing it, putting a full stop and a space between
    // the two; with no text the sentence stands alone.
    std::string& text = answer.description;
    if (!text.empty() && text.back() != '.')
        text += '.';
    if (!text.empty())
        text += ' ';
    text += "Результат операции неизвестен: сумма наличных в кассе до отправки " +
            std::to_string(before_);
    return failure;
}

} // namespace lumo::trexch
