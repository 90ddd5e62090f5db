#include "devices/fr/FrDocumentOutcome.h"

#include "common/Logger.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrParams.h"
#include "devices/fr/FrReceiptTlv.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

const FrTimeouts& T = kFrTimeouts;

// Reads of the number after a failure. The first read can meet the tail of
// the lost answer on the line; each read is a whole command of its own.
constexpr int kReadsAfterFailure = 3;

} // namespace

FrDocumentOutcome::FrDocumentOutcome(TrExch& exch, ServiceLayer& service)
    : exch_(exch), service_(service)
{
}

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

int FrDocumentOutcome::send(std::uint8_t operation, const TlvList& list, FrAnswer& answer)
{
    if (const int r = readLastDocument(before_, answer); r != 0)
        return r;
    const int r = exch_.SendTlvCommand(operation, list, answer, T.commandWriteMs, T.commandReadMs);
    if (r == 0 || !linkFailure(r))
        return r;
    int readFailure = 0;
    FrAnswer read;
    switch (readAfter(readFailure, read)) {
    case Outcome::Made:
        LogLine(LogTimestamp(), "FrDocumentOutcome::send() operation", int{operation},
                "failed with", r, "but the document was made");
        return 0;
    case Outcome::NotMade:
        return r;
    case Outcome::Unknown:
        break;
    }
    return answerUnknown(r, answer);
}

int FrDocumentOutcome::resend(unsigned before, std::uint8_t operation, const TlvList& list,
                              FrAnswer& answer)
{
    before_ = before;
    int failure = 0;
    FrAnswer read;
    switch (readAfter(failure, read)) {
    case Outcome::Made:
        LogLine(LogTimestamp(), "FrDocumentOutcome::resend() operation", int{operation},
                "not sent: the earlier send made the document");
        return 0;
    case Outcome::NotMade:
        return send(operation, list, answer);
    case Outcome::Unknown:
        break;
    }
    answer = read;
    return answerUnknown(failure, answer);
}

std::optional<unsigned> FrDocumentOutcome::unknownSince() const
{
    return unknown_ ? std::optional<unsigned>(before_) : std::nullopt;
}

bool FrDocumentOutcome::linkFailure(int result)
{
    return result < 0;
}

FrDocumentOutcome::Outcome FrDocumentOutcome::readAfter(int& failure, FrAnswer& failed)
{
    for (int attempt = 1; attempt <= kReadsAfterFailure; ++attempt) {
        unsigned now = 0;
        FrAnswer answer;
        const int r = readLastDocument(now, answer);
        LogLine(LogTimestamp(), "FrDocumentOutcome::readAfter() attempt", attempt, "result =", r,
                "last document before =", before_, "now =", now);
        if (r == 0)
            return now != before_ ? Outcome::Made : Outcome::NotMade;
        failure = r;
        failed = answer;
    }
    return Outcome::Unknown;
}

int FrDocumentOutcome::answerUnknown(int failure, FrAnswer& answer)
{
    unknown_ = true;
    answer.description += ". Результат операции неизвестен: номер последнего фискального документа "
                          "до отправки " +
                          std::to_string(before_);
    return failure;
}

} // namespace lumo::trexch
