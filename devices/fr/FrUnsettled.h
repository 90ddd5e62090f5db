#pragma once
// The shift operation and the cash movement whose outcome stayed unknown,
// kept by a command set between its requests.

#include <cstdint>
#include <optional>

#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrCashOutcome.h"
#include "devices/fr/FrDocumentOutcome.h"

namespace lumo::trexch {

// Only a repeat of the same request settles an unknown outcome (nothing goes
// out again when the drive shows it was made); any other request of the same
// kind leaves it to the drive's state and is sent afresh.
class FrUnsettled {
public:
    // Sends the shift operation through `outcome`, as a repeat when the last
    // one of the same direction stayed unknown.
    int sendShift(FrDocumentOutcome& outcome, bool close, std::uint8_t operation, const TlvList& list,
                  FrAnswer& answer);
    // Sends the cash movement through `outcome`, as a repeat when the last one
    // of the same direction and amount stayed unknown.
    int sendCash(FrCashOutcome& outcome, bool deposit, std::uint64_t amount, const TlvList& list,
                 FrAnswer& answer);

private:
    struct Shift {
        bool close;
        unsigned before;
    };
    struct Cash {
        bool deposit;
        std::uint64_t amount;
        std::uint64_t before;
    };
    std::optional<Shift> shift_;
    std::optional<Cash> cash_;
};

} // namespace lumo::trexch
