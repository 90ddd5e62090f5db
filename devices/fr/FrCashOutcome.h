// What became of a cash deposit or withdrawal whose command did not answer
// success. Neither makes a fiscal document; the register's cash counter
// (parameter 305) is read before the command goes out and again after any
// answer but success: moved by the amount, the cash moved; unchanged, it did
// not; unreadable (or moved by anything else), nobody knows, and the client
// is told so. A repeat of a command whose outcome stayed unknown reads the
// counter before anything goes out, so that cash is never moved twice.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrDocumentOutcome.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

class FrServiceLayer;
class TlvList;

class FrCashOutcome {
public:
    // Starts the command's clock (fiscal_bound::kFrAnswerBound).
    FrCashOutcome(TrExch& exch, FrServiceLayer& service);

    // deposit: operation 93, else 94; amount in kopecks.
    int send(bool deposit, std::uint64_t amount, const TlvList& list, FrAnswer& answer);
    // Again after an unknown outcome; `before` is the counter known before
    // that send.
    int resend(std::uint64_t before, bool deposit, std::uint64_t amount, const TlvList& list,
               FrAnswer& answer);
    // After send() or resend(): the counter known before the send whose
    // outcome stayed unknown.
    std::optional<std::uint64_t> unknownSince() const;

private:
    enum class Outcome { Moved, NotMoved, Unknown };

    int readCounter(std::uint64_t& cash, FrAnswer& answer);
    Outcome settle(bool deposit, std::uint64_t amount, int& failure, FrAnswer& failed);
    int answerUnknown(int failure, FrAnswer& answer);

    TrExch& exch_;
    FrServiceLayer& service_;
    FrAnswerBound bound_;
    std::uint64_t before_ = 0;
    bool unknown_ = false;
};

} // namespace lumo::trexch
