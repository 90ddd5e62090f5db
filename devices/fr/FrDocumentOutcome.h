// What became of a fiscal document whose command failed on the link.
//
// A receipt's 0x53 command can reach the register and make the document
// while its answer is lost (silence, a cut or short frame, a bad CRC). The
// fiscal drive's last document number tells: it is read before the command
// goes out and read again after such a failure. Moved: the document exists;
// the same: it does not; unreadable: nobody knows, and the client is told so
// together with the number known before the send. A later send of the same
// document first asks whether the number has moved past that one since.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/fr/FrAnswer.h"

namespace lumo::trexch {

class ServiceLayer;
class TlvList;
class TrExch;

class FrDocumentOutcome {
public:
    FrDocumentOutcome(TrExch& exch, ServiceLayer& service);

    // Sends the fiscal document's 0x53 command and settles its outcome: 0
    // when the document was made (also when its answer was lost), else the
    // failure with its text in `answer`. Nothing is sent when the number
    // cannot be read first, since a failed send could not be told apart.
    int send(std::uint8_t operation, const TlvList& list, FrAnswer& answer);
    // Sends again a document whose earlier send left its outcome unknown;
    // `before` is the number known before that send. Moved since: that send
    // made the document, 0 and nothing goes out. Not moved: send(). Still
    // unreadable: the unknown outcome again, and nothing goes out.
    int resend(unsigned before, std::uint8_t operation, const TlvList& list, FrAnswer& answer);

    // After send() or resend(): the number known before the send whose
    // outcome stayed unknown; empty when the outcome is known.
    std::optional<unsigned> unknownSince() const;

private:
    enum class Outcome { Made, NotMade, Unknown };

    // True for a result that leaves the document's fate open: the engine's
    // and the port's own failures. The register's refusals are final.
    static bool linkFailure(int result);
    int readLastDocument(unsigned& number, FrAnswer& answer);
    // After a link failure: the number read again, a few times when the
    // reads fail too; the last failed read's result and answer are kept in
    // `failure` and `failed`.
    Outcome readAfter(int& failure, FrAnswer& failed);
    // Marks the outcome unknown and adds to the failure's text the number
    // known before the send; returns `failure`.
    int answerUnknown(int failure, FrAnswer& answer);

    TrExch& exch_;
    ServiceLayer& service_;
    unsigned before_ = 0;
    bool unknown_ = false;
};

} // namespace lumo::trexch
