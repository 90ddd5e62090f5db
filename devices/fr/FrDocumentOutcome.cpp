/*
 * Decides whether a fiscal document exists by comparing the drive's last document number before
 * and after the command, then reading the document that follows the earlier number. That number,
 * before_, is the pivot: send() reads it, resend() and recall() derive it from their argument, and
 * every later read asks for before_ + 1. After a failed command settle() finds the outcome, after
 * a success readMade() does, and both leave the comparison to readFollowing(). Each entry point
 * first clears unknown_ and settled_, so unknownSince() and settled() speak of the latest call
 * only.
 */
#include "devices/fr/FrDocumentOutcome.h"

#include <string>

#include "common/FiscalBound.h"
#include "common/Logger.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/fr/Tlv.h"
#include "link/PortExch.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

using std::chrono::milliseconds;
using std::chrono::seconds;

// The longest the number read before the send and the document's command
// take on their own: each a write and a read, the command's read held up to
// the port's global limit by the register's "working" stream, and the rest
// of its frame. A settlement gets its whole cap after them; after a success
// the same cap reads the made document back instead, and what is left of the
// bound serves the reads a command adds (a closed shift's counters).
constexpr milliseconds kDocumentPhase = milliseconds(T.commandWriteMs + T.commandReadMs) +
                                        milliseconds(T.commandWriteMs) + kPortTimes.readGlobal +
                                        kPortTimes.frameRest;
// One more transaction at least for those reads.
constexpr milliseconds kNumbersReadBack = milliseconds(T.commandWriteMs + T.commandReadMs);
static_assert(kDocumentPhase + fiscal_bound::kSettlementCap + kNumbersReadBack <=
                  fiscal_bound::kFrAnswerBound,
              "a fiscal document's command, its settlement and a read of its numbers fit the bound");
static_assert(T.commandWriteMs + T.commandReadMs <
                  std::chrono::duration_cast<milliseconds>(fiscal_bound::kSettlementCap).count(),
              "a settlement has room for at least one whole read");

// The payments of a receipt's list: their sum is the receipt's total.
constexpr std::uint16_t kPaymentTags[] = {TagCash, TagEcash, TagPrepayment, TagCredit,
                                          TagConsideration};

// Adds a sentence to a client text, one full stop between them.
void appendSentence(std::string& text, const std::string& sentence)
{
    // An empty text gets neither stop nor space: "" and "B" give "B", while "A" and "A." both give
    // "A. B".
    if (!text.empty() && text.back() != '.')
        text += '.';
    if (!text.empty())
        text += ' ';
    text += sentence;
}

// Reads the value as little-endian: bytes 10 27 give 0x27, then 0x2710, which is 10000. An empty
// value gives 0, and bytes past the eighth are ignored.
std::uint64_t numberOf(const TlvElement& e)
{
    std::uint64_t v = 0;
    const auto bytes = e.value();
    const std::size_t n = std::min<std::size_t>(bytes.size(), sizeof v);
    for (std::size_t i = n; i > 0; --i)
        v = (v << 8) | bytes[i - 1];
    return v;
}

} // namespace

FrExpectedDocument FrExpectedDocument::receipt(const TlvList& list)
{
    FrExpectedDocument e;
    // Both kinds are accepted, because nothing here tells whether the list makes a receipt or a
    // correction.
    e.kinds = {FnDocReceipt, FnDocCorrection};
    // A missing sign, or one that is not a single byte, leaves operationType empty, and matches()
    // then skips that check.
    if (const TlvElement* sign = list.find(TagCalculationSign); sign && sign->len_value() == 1)
        e.operationType = sign->value()[0];
    // An explicit sum wins, and the payments are not added up at all.
    if (const TlvElement* total = list.find(TagCorrectionSum)) {
        e.total = numberOf(*total);
        return e;
    }
    // Repeated tags add up, so cash of 5000 and 1000 with ecash of 2000 expects 8000. A list
    // without payments expects a total of 0, which is still compared, unlike an empty one.
    std::uint64_t sum = 0;
    for (const TlvElement& item : list)
        for (std::uint16_t tag : kPaymentTags)
            if (item.tag_value == tag)
                sum += numberOf(item);
    e.total = sum;
    return e;
}

// Operation type and total stay empty, so the kind alone decides whether a shift document matches.
FrExpectedDocument FrExpectedDocument::shift(bool close)
{
    FrExpectedDocument e;
    e.kinds = {close ? FnDocShiftClose : FnDocShiftOpen};
    return e;
}

bool FrExpectedDocument::matches(const FnDocument& doc) const
{
    // With no kinds listed nothing can match, whereas an empty operation type or total below
    // accepts any value.
    bool kindOk = false;
    for (std::uint16_t k : kinds)
        kindOk = kindOk || k == doc.kind;
    if (!kindOk)
        return false;
    if (operationType && doc.operationType != operationType)
        return false;
    if (total && doc.total != total)
        return false;
    return true;
}

// The time counts from construction, so create the object when the command starts, not earlier.
FrAnswerBound::FrAnswerBound(TrExch& exch)
    : deadline_(exch, exch.clock().now() + exch.clock().span(fiscal_bound::kFrAnswerBound))
{
}

FrDocumentOutcome::FrDocumentOutcome(TrExch& exch, FrServiceLayer& service)
    : exch_(exch), service_(service), bound_(exch)
{
}

// Sets `number` only on success. A status that arrives but does not parse is a failure too, with
// its text taken from the service layer because the exchange itself succeeded.
int FrDocumentOutcome::readLastDocument(unsigned& number, FrAnswer& answer)
{
    if (const int r = readParamTlv(exch_, answer, ParamFnStatus); r != 0)
        return r;
    FnStatus fn;
    if (!ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn)) {
        answer.description = service_.GetErrorText(FrSvcFnParse);
        return FrSvcFnParse;
    }
    number = fn.lastDocumentNumber;
    return 0;
}

int FrDocumentOutcome::send(std::uint8_t operation, const TlvList& list,
                            const FrExpectedDocument& expected, FrAnswer& answer)
{
    unknown_ = false;
    settled_.reset();
    const PortClock& clock = exch_.clock();
    int r = 0;
    {
        // The settlement keeps its whole cap whatever this phase costs.
        const TrExch::Deadline phase(exch_, clock.now() + clock.span(kDocumentPhase));
        // A failure here returns with unknown_ still false: the command has not gone out, so
        // nothing is in doubt.
        if (r = readLastDocument(before_, answer); r != 0)
            return r;
        r = exch_.SendTlvCommand(operation, list, answer, T.commandWriteMs, T.commandReadMs);
    }
    // Even a success is not final yet: readMade() can still turn it into an unknown outcome.
    if (r == 0)
        return readMade(operation, expected, answer);
    LogLine(LogTimestamp(), "FrDocumentOutcome::send() operation", int{operation}, "answered", r,
            "; reading back what follows document", before_);
    FnDocument found;
    int failure = 0;
    FrAnswer failed;
    switch (settle(expected, found, failure, failed)) {
    case Outcome::Made:
        LogLine(LogTimestamp(), "FrDocumentOutcome::send() operation", int{operation},
                "answered", r, "but made document", found.number);
        // The result becomes 0, but `answer` still holds the failed command's answer; the
        // document's data has to come from settled().
        settled_ = found;
        return 0;
    case Outcome::NotMade:
        // The drive confirms that nothing was made, so the command's own code and text stand as
        // they are.
        return r;
    case Outcome::Other:
        answerOther(found, answer);
        return r;
    case Outcome::Unknown:
        break;
    }
    // The client gets the command's failure r, not the read failure that settle() left in
    // `failure` and `failed`.
    return answerUnknown(r, answer);
}

int FrDocumentOutcome::resend(unsigned before, std::uint8_t operation, const TlvList& list,
                              const FrExpectedDocument& expected, FrAnswer& answer)
{
    // The caller's number replaces whatever this object held, so a new object can settle a send
    // made by an earlier one.
    before_ = before;
    unknown_ = false;
    settled_.reset();
    FnDocument found;
    // A starting code, in case the time runs out before any read has failed and set its own.
    int failure = FR_ERR_READ;
    FrAnswer failed;
    switch (settle(expected, found, failure, failed)) {
    case Outcome::Made:
        LogLine(LogTimestamp(), "FrDocumentOutcome::resend() operation", int{operation},
                "not sent: the earlier send made document", found.number);
        settled_ = found;
        return 0;
    case Outcome::Other:
        LogLine(LogTimestamp(), "FrDocumentOutcome::resend() document", found.number, "is of kind",
                found.kind, ": the earlier send of operation", int{operation}, "made nothing");
        // send() reads the last number afresh, which moves before_ past the foreign document. With
        // the old number, settling would find that same document again and take the new one for
        // not made.
        return send(operation, list, expected, answer);
    case Outcome::NotMade:
        return send(operation, list, expected, answer);
    case Outcome::Unknown:
        break;
    }
    // No command went out in this call, so the text comes from the failed read instead.
    answer = failed;
    return answerUnknown(failure, answer);
}

FrDocumentOutcome::Recall FrDocumentOutcome::recall(unsigned made, const FrExpectedDocument& expected,
                                                    FrAnswer& answer, int& failure)
{
    // readFollowing() asks for before_ + 1, so for document 120 this must be 119.
    before_ = made - 1;
    unknown_ = false;
    settled_.reset();
    FnDocument found;
    FrAnswer failed;
    failure = FR_ERR_READ;
    const PortClock& clock = exch_.clock();
    const auto deadline = clock.now() + clock.span(fiscal_bound::kSettlementCap);
    const TrExch::Deadline cap(exch_, deadline);
    const TrExch::ReadBack readBack(exch_);
    while (clock.now() < deadline) {
        unsigned last = 0;
        FrAnswer read;
        const int r = readLastDocument(last, read);
        if (r == 0) {
            // Any other last number ends the recall, whether higher or lower, without reading the
            // document itself.
            if (last != made)
                return Recall::Ended;
            const Outcome o = readFollowing(deadline, expected, found, failure, failed);
            if (o == Outcome::Made) {
                settled_ = found;
                return Recall::Made;
            }
            // NotMade cannot come from readFollowing(), so this is the case of a document with the
            // right number but the wrong kind, type or total.
            if (o != Outcome::Unknown)
                return Recall::Ended;
            break;
        }
        failure = r;
        failed = read;
        pauseBeforeRetry(deadline);
    }
    answer = failed;
    // Sets unknown_ as well, so unknownSince() then gives made - 1. The returned code is dropped
    // because the caller already has it in `failure`.
    answerUnknown(failure, answer);
    return Recall::Unknown;
}

std::optional<unsigned> FrDocumentOutcome::unknownSince() const
{
    return unknown_ ? std::optional<unsigned>(before_) : std::nullopt;
}

void FrDocumentOutcome::pauseBeforeRetry(PortClock::time_point deadline) const
{
    const PortClock& clock = exch_.clock();
    const auto now = clock.now();
    // The pause is cut to the time left, and past the deadline there is none, so a retry loop does
    // not oversleep its cap.
    if (now < deadline)
        clock.sleepFor(std::min<PortClock::nanoseconds>(clock.span(T.settlementRetryPause),
                                                       deadline - now));
}

FrDocumentOutcome::Outcome FrDocumentOutcome::settle(const FrExpectedDocument& expected,
                                                     FnDocument& found, int& failure,
                                                     FrAnswer& failed)
{
    const PortClock& clock = exch_.clock();
    // A deadline, not a count of tries: however the reads fail or drag, the
    // settlement ends within its cap (and within the command's bound).
    const auto deadline = clock.now() + clock.span(fiscal_bound::kSettlementCap);
    const TrExch::Deadline cap(exch_, deadline);
    const TrExch::ReadBack readBack(exch_);
    for (int attempt = 1; clock.now() < deadline; ++attempt) {
        unsigned now = 0;
        FrAnswer answer;
        const int r = readLastDocument(now, answer);
        LogLine(LogTimestamp(), "FrDocumentOutcome::settle() attempt", attempt, "result =", r,
                "last document before =", before_, "now =", now);
        if (r == 0) {
            // With 41 before the send, 41 now means nothing was made, while 42 or more means
            // document 42 exists and must be read.
            if (now == before_)
                return Outcome::NotMade;
            if (now > before_)
                return readFollowing(deadline, expected, found, failure, failed);
            // A drive whose count went back is no drive to trust.
            failure = FrSvcFnParse;
            // Returns at once instead of retrying, unlike a failed read, which is repeated until
            // the deadline.
            failed.description = service_.GetErrorText(FrSvcFnParse);
            return Outcome::Unknown;
        }
        failure = r;
        failed = answer;
        pauseBeforeRetry(deadline);
    }
    return Outcome::Unknown;
}

// Retries only failed reads; the first document read decides. If the deadline has already passed,
// it returns Unknown and leaves `failure` and `failed` as the caller set them, which is why
// callers that report them give them starting values.
FrDocumentOutcome::Outcome FrDocumentOutcome::readFollowing(PortClock::time_point deadline,
                                                            const FrExpectedDocument& expected,
                                                            FnDocument& found, int& failure,
                                                            FrAnswer& failed)
{
    const PortClock& clock = exch_.clock();
    while (clock.now() < deadline) {
        FnDocument doc;
        // Asks for the number right after before_, not for the last document, since others may
        // have been made since.
        const int r = service_.ReadFnDocument(before_ + 1, doc, T.commandReadMs);
        LogLine(LogTimestamp(), "FrDocumentOutcome::readFollowing() document", before_ + 1,
                "result =", r, "kind =", doc.kind);
        if (r == 0) {
            // Filled before the comparison, because callers name the number and kind of a document
            // that does not match.
            found = doc;
            return expected.matches(doc) ? Outcome::Made : Outcome::Other;
        }
        failure = r;
        failed = FrAnswer{};
        // A parse failure is a service layer code, so its text comes from there; other codes get
        // the exchange's text.
        failed.description = r == FrSvcTlvParse ? service_.GetErrorText(r) : exch_.ErrorText(r);
        pauseBeforeRetry(deadline);
    }
    return Outcome::Unknown;
}

int FrDocumentOutcome::readMade(std::uint8_t operation, const FrExpectedDocument& expected,
                                FrAnswer& answer)
{
    // The command's success says which kind of document it made; its
    // operation type and total are the register's business from here on.
    FrExpectedDocument made;
    // Type and total stay empty, so a register that stored a different total after accepting the
    // command still counts as having made the document.
    made.kinds = expected.kinds;
    const PortClock& clock = exch_.clock();
    const auto deadline = clock.now() + clock.span(fiscal_bound::kSettlementCap);
    const TrExch::Deadline cap(exch_, deadline);
    const TrExch::ReadBack readBack(exch_);
    int failure = FR_ERR_READ;
    FrAnswer failed;
    failed.description = exch_.ErrorText(FR_ERR_READ);
    while (clock.now() < deadline) {
        unsigned last = 0;
        FrAnswer read;
        const int r = readLastDocument(last, read);
        // A count that has not moved yet is a drive still busy with the
        // document (or an answer from before it): asked again.
        if (r == 0 && last > before_) {
            FnDocument found;
            const Outcome o = readFollowing(deadline, made, found, failure, failed);
            if (o == Outcome::Made) {
                settled_ = found;
                return 0;
            }
            // A foreign document after a success is reported as a read failure. Clearing `failed`
            // drops the text of earlier failed tries, which would mislead here.
            if (o == Outcome::Other) {
                LogLine(LogTimestamp(), "FrDocumentOutcome::readMade() operation", int{operation},
                        "answered success, yet document", found.number, "is of kind", found.kind);
                failure = FR_ERR_READ;
                failed = FrAnswer{};
            }
            // No further round is useful: readFollowing() has either given its verdict or used up
            // the time.
            break;
        }
        if (r != 0) {
            failure = r;
            failed = read;
        }
        pauseBeforeRetry(deadline);
    }
    LogLine(LogTimestamp(), "FrDocumentOutcome::readMade() operation", int{operation},
            "answered success, but the numbers of the document after", before_,
            "could not be read; result", failure);
    // A success without the document's numbers would leave the till with a
    // sale it cannot tell apart from one never made: the outcome stays
    // unknown, and a repeat settles it by the document read back.
    answer = failed;
    // The read failure's text comes first, then this sentence, then the one with the earlier
    // number from answerUnknown().
    appendSentence(answer.description,
                   "ККТ приняла документ, но прочитать его номера не удалось");
    return answerUnknown(failure, answer);
}

// Only the text grows; send() still returns the command's own code.
void FrDocumentOutcome::answerOther(const FnDocument& found, FrAnswer& answer) const
{
    appendSentence(answer.description,
                   "Документ не сформирован: следующим за номером " + std::to_string(before_) +
                       " фискальный накопитель хранит документ " + std::to_string(found.number) +
                       " (" + fnDocumentKindName(found.kind) + ")");
}

// `failure` must not be 0, or callers would take an unknown outcome for a made document.
int FrDocumentOutcome::answerUnknown(int failure, FrAnswer& answer)
{
    unknown_ = true;
    appendSentence(answer.description,
                   "Результат операции неизвестен: номер последнего фискального документа до отправки " +
                       std::to_string(before_));
    return failure;
}
} // namespace lumo::trexch
