// Settling a receipt close whose request or answer was lost: the parts that
// do not depend on the message set.
#include "devices/vcom/VcomReceiptClose.h"

#include "common/Logger.h"
#include "link/VcomPipe.h"

namespace lumo::trexch {

namespace {

// One body serves both message sets because their status answers share these accessors. Only
// lastDocNum keeps an absent number apart from zero, since decide() must know whether it was
// reported; the check and shift numbers fall back to 0 and the date to an empty text.
template <class Answ>
void takeStateOf(const Answ& answer, VcomTicketState& state)
{
    state.ticketOpen = answer.checkisopen();
    state.lastDocNum = answer.has_lastdocnum() ? std::optional<std::uint32_t>(answer.lastdocnum()) : std::nullopt;
    state.checkNum = answer.has_checklastnum() ? answer.checklastnum() : 0;
    state.shiftNum = answer.has_shiftnumber() ? answer.shiftnumber() : 0;
    state.lastDocDateTime = answer.has_lastdocdate() ? VelmServiceLayer::DateTimeToText(answer.lastdocdate()) : "";
}

}  // namespace

// Zero, positive results and kParseError give false; other negative results leave open whether the
// request got through.
bool VcomReceiptClose::sendMayHaveArrived(int linkResult)
{
    return linkResult < 0 && linkResult != VcomPipe::kParseError;
}

void VcomReceiptClose::takeState(const fr2::PrAnswGetStatusKKT& answer, VcomTicketState& state)
{
    takeStateOf(answer, state);
}

void VcomReceiptClose::takeState(const fr3::PrAnswGetStatusKKT& answer, VcomTicketState& state)
{
    takeStateOf(answer, state);
}

// Needs before_ and after_ filled first. With the ticket closed, document 120 before and 121 after
// means the receipt was made, and the close is reported with code 0; 120 both times lets the
// failure stand.
int VcomReceiptClose::decide(int failure, const std::string& failureText)
{
    // An open ticket was never closed into a document, whatever else moved.
    if (!after_.ticketOpen) {
        // Without both numbers nothing tells the receipt from no document.
        if (!after_.lastDocNum || !before_.lastDocNum)
            return answerUnknown(failure, failureText);
        if (*after_.lastDocNum > *before_.lastDocNum) {
            LogLine(LogTimestamp(), "VcomReceiptClose: the close failed with", failure,
                    "but the register made document", *after_.lastDocNum);
            settled_ = true;
            unknown_ = false;
            return layer_.CheckAnswer(kVcomRecvCheckType, 0, result_, description_, PrError_T::default_instance());
        }
    }
    unknown_ = false;
    result_ = failure;
    description_ = failureText;
    return result_;
}

// The original failure code is returned, so only unknown_ and the added text tell this outcome
// from a plain failure.
int VcomReceiptClose::answerUnknown(int failure, const std::string& failureText)
{
    unknown_ = true;
    result_ = failure;
    description_ = unknownText(failureText);
    return result_;
}

void VcomReceiptClose::logRead(int attempt, int read) const
{
    LogLine(LogTimestamp(), "VcomReceiptClose: state read", attempt, "after the failed close: result =", read,
            "ticket open =", after_.ticketOpen, "last document before =", numberText(before_.lastDocNum),
            "now =", numberText(after_.lastDocNum));
}

// Trailing dots and spaces are cut first so that exactly one separator follows: "Сбой.. " becomes
// "Сбой. " before the added sentence, and an empty text gets none.
std::string VcomReceiptClose::unknownText(const std::string& failureText) const
{
    std::string text = failureText;
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (!text.empty())
        text += ". ";
    return text + "Результат операции неизвестен: номер последнего фискального документа до отправки " +
           numberText(before_.lastDocNum);
}

// A missing number is spelled out in words, so it cannot be read as document 0.
std::string VcomReceiptClose::numberText(const std::optional<std::uint32_t>& number)
{
    return number ? std::to_string(*number) : std::string("не получен");
}

}  // namespace lumo::trexch
