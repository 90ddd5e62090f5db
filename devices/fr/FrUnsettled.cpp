/*
 * Repeats an unsettled shift or cash command through resend, with the state remembered from before
 * it, and sends any other afresh.
 */
#include "devices/fr/FrUnsettled.h"

namespace lumo::trexch {

int FrUnsettled::sendShift(FrDocumentOutcome& outcome, bool close, std::uint8_t operation,
                           const TlvList& list, FrAnswer& answer)
{
    const FrExpectedDocument expected = FrExpectedDocument::shift(close);
    std::optional<unsigned> earlier;
    if (shift_ && shift_->close == close)
        earlier = shift_->before;
    // Cleared before sending, so a settled outcome or a change of direction leaves nothing for a
    // later call to resend.
    shift_.reset();
    const int r = earlier ? outcome.resend(*earlier, operation, list, expected, answer)
                          : outcome.send(operation, list, expected, answer);
    if (const auto since = outcome.unknownSince())
        shift_ = Shift{close, *since};
    return r;
}

int FrUnsettled::sendCash(FrCashOutcome& outcome, bool deposit, std::uint64_t amount,
                          const TlvList& list, FrAnswer& answer)
{
    std::optional<std::uint64_t> earlier;
    // A deposit of 500 after an unknown deposit of 700 is a new movement, not a repeat.
    if (cash_ && cash_->deposit == deposit && cash_->amount == amount)
        earlier = cash_->before;
    cash_.reset();
    const int r = earlier ? outcome.resend(*earlier, deposit, amount, list, answer)
                          : outcome.send(deposit, amount, list, answer);
    if (const auto since = outcome.unknownSince())
        cash_ = Cash{deposit, amount, *since};
    return r;
}

} // namespace lumo::trexch
