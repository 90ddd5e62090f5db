// What became of a fiscal document whose command did not answer success.
//
// A document's 0x53 command can reach the register and make the document
// while its answer is lost (silence, a cut or short frame, a bad CRC, an
// answer that comes too late), and a register can even refuse a command it
// has already carried out. So the fiscal drive's last document number is
// read before the command goes out, and after any answer but success the
// document that follows that number is read back from the drive: made only
// when it is the document the command was to make (its kind, and for a
// receipt its operation type and total). Another document there means the
// command made nothing; a drive that cannot be asked leaves the outcome
// unknown, and the client is told so with the number known before the send.
// A later send of the same document settles the same way before anything
// goes out. After a success the made document is read back too, since its
// numbers are what the client keeps: a register that accepted the document
// but does not tell them leaves the outcome unknown, never a success
// without numbers.
//
// The whole command keeps to the FR family's answer bound: the object starts
// the command's clock, every exchange made while it lives stays within the
// bound, and a settlement ends within its own cap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

class TlvList;

// How the document a command is to make reads back from the drive.
struct FrExpectedDocument {
    std::vector<std::uint16_t> kinds;
    std::optional<std::uint8_t> operationType; // 1054
    std::optional<std::uint64_t> total;        // 1020

    // A receipt or a correction built from the list sent: its operation
    // type, and its total (1020 when the list carries one, else the sum of
    // its payments, which the register requires to equal the total).
    static FrExpectedDocument receipt(const TlvList& list);
    static FrExpectedDocument shift(bool close);

    bool matches(const FnDocument& document) const;
};

// Keeps a whole command that makes a fiscal document, prints or moves cash
// within the FR answer bound (fiscal_bound::kFrAnswerBound) from its start:
// every exchange it makes ends by then, the register's "working" stream
// included, and none starts after it.
class FrAnswerBound {
public:
    explicit FrAnswerBound(TrExch& exch);

private:
    TrExch::Deadline deadline_;
};

class FrDocumentOutcome {
public:
    // Starts the command's clock (fiscal_bound::kFrAnswerBound).
    FrDocumentOutcome(TrExch& exch, FrServiceLayer& service);
    FrDocumentOutcome(const FrDocumentOutcome&) = delete;
    FrDocumentOutcome& operator=(const FrDocumentOutcome&) = delete;

    // Sends the document's 0x53 command and settles its outcome: 0 when the
    // document was made (also when its answer was lost or a refusal came
    // after it was made), else the failure with its text in `answer`.
    // Nothing is sent when the number cannot be read first, since a failed
    // send could not be told apart. A success is answered only with the
    // made document read back: when the drive does not give it within the
    // settlement's cap, the outcome is unknown, as for a lost answer.
    int send(std::uint8_t operation, const TlvList& list, const FrExpectedDocument& expected,
             FrAnswer& answer);
    // Sends again a document whose earlier send left its outcome unknown;
    // `before` is the number known before that send. The document after it
    // is the one expected: 0 and nothing goes out. No document since, or
    // another one: send(). Still unreadable: the unknown outcome again, and
    // nothing goes out.
    int resend(unsigned before, std::uint8_t operation, const TlvList& list,
               const FrExpectedDocument& expected, FrAnswer& answer);

    // A document made earlier whose answer may not have reached the client:
    // still the drive's last document and the one expected, Made (settled()
    // holds it and nothing goes out); another document made since, Ended;
    // a drive that cannot be asked, Unknown with the failure in `answer`.
    enum class Recall { Made, Ended, Unknown };
    Recall recall(unsigned made, const FrExpectedDocument& expected, FrAnswer& answer, int& failure);

    // The number read before the last send.
    unsigned before() const { return before_; }
    // After send() or resend(): the number known before the send whose
    // outcome stayed unknown; empty when the outcome is known.
    std::optional<unsigned> unknownSince() const;
    // After a result of 0: the document made, read back from the drive (its
    // numbers are the ones to answer).
    const std::optional<FnDocument>& settled() const { return settled_; }

private:
    enum class Outcome { Made, NotMade, Other, Unknown };

    int readLastDocument(unsigned& number, FrAnswer& answer);
    // After the command answered success: reads the document that follows
    // `before_` within the settlement's cap; 0 with settled_ set, else the
    // unknown outcome.
    int readMade(std::uint8_t operation, const FrExpectedDocument& expected, FrAnswer& answer);
    // Reads the drive until it tells what follows `before_` or the
    // settlement's time is up; the document found goes into `found`, the
    // last failed read into `failed`.
    Outcome settle(const FrExpectedDocument& expected, FnDocument& found, int& failure,
                   FrAnswer& failed);
    Outcome readFollowing(PortClock::time_point deadline, const FrExpectedDocument& expected,
                          FnDocument& found, int& failure, FrAnswer& failed);
    void pauseBeforeRetry(PortClock::time_point deadline) const;
    // Adds to the failure's text what the drive holds in the document's
    // place.
    void answerOther(const FnDocument& found, FrAnswer& answer) const;
    // Marks the outcome unknown and adds to the failure's text the number
    // known before the send; returns `failure`.
    int answerUnknown(int failure, FrAnswer& answer);

    TrExch& exch_;
    FrServiceLayer& service_;
    FrAnswerBound bound_;
    unsigned before_ = 0;
    bool unknown_ = false;
    std::optional<FnDocument> settled_;
};

} // namespace lumo::trexch
