#pragma once
// The close of a receipt whose request or answer is lost on the link. A Vcom
// register builds the receipt itself, so once TicketClose may have reached
// it only the register can tell whether the ticket was closed into a
// document. The close therefore reads the register's state (GetStatusKKT:
// ticket open, the fiscal drive's last document) before it goes out, and
// again after a link failure, and answers from what it reads:
//
//   - the ticket is closed and the last document number, present in the
//     answer, moved past the one read before: the receipt was made; success
//     with the numbers the register reports;
//   - the ticket is still open, or no document was made: the failure;
//   - the register cannot be asked within the settlement's time cap, or its
//     answer leaves out the last document number: the outcome is unknown;
//     the failure, its description saying so (the words "Результат операции
//     неизвестен", which a till looks for) and naming the last document
//     known before the close. unknownSince() then holds that state, which a
//     repeated close hands to settleHeld() before anything is sent again.
//
//   VcomReceiptClose close(layer, rec.result, rec.description);
//   if (close.run(pipes, &VcomPipeFrTrv::SendTicketClose, &VcomPipeFrTrvAnsw::RecvTicketClose,
//                 request, rec.sessionId, answer) == 0) {
//       if (close.settled()) ... numbers from close.state() ...
//       else ... numbers from the answer ...
//   }

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "devices/vcom/VcomFiscalTimes.h"
#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VcomTicketState.h"

namespace lumo::trexch {

class VcomReceiptClose {
public:
    // `result` and `description` are the operation record's; the close
    // writes its outcome there.
    VcomReceiptClose(VelmServiceLayer& layer, int& result, std::string& description)
        : layer_(layer), result_(result), description_(description)
    {
    }

    // Reads the state, sends the close and receives its answer; after a
    // link failure reads the state again and settles the outcome. Returns
    // the result, also in the record: 0 with `answer` filled when the
    // register answered, 0 with settled() true when the answer was lost but
    // the document was made. A failed first read answers its failure and
    // sends nothing.
    template <class ReqPipe, class AnswPipe, class Req, class Answ>
    int run(VcomPipePair<ReqPipe, AnswPipe>& pipes, int (ReqPipe::*send)(const Req&),
            int (AnswPipe::*recv)(std::uint32_t, Answ&), Req& request, const std::string& sessionKey,
            Answ& answer)
    {
        if (readState(pipes, sessionKey, before_) != 0)
            return result_;
        const std::uint32_t id = stampVcomRequest(request, sessionKey);
        const int sent = (pipes.request().*send)(request);
        VcomRoundTrip trip(layer_, result_, description_);
        if (sent != 0) {
            trip.checkSend(sent);
            return sendMayHaveArrived(sent) ? settle(pipes, sessionKey) : result_;
        }
        const int received = (pipes.answer().*recv)(id, answer);
        trip.checkRecv(received, received == 0 ? vcomAnswerError(answer) : PrError_T::default_instance());
        return received != 0 ? settle(pipes, sessionKey) : result_;
    }

    // A close repeated after an unknown outcome: reads the state and decides
    // against `before` (what was read before the first close) without
    // sending anything. Made: 0 with settled() true. Not made: the register's
    // state tells whether the ticket is still open (stillOpen()); the result
    // is then a failure that says so. Still unknown: the unknown failure.
    template <class ReqPipe, class AnswPipe>
    int settleHeld(VcomPipePair<ReqPipe, AnswPipe>& pipes, const std::string& sessionKey,
                   const VcomTicketState& before)
    {
        before_ = before;
        result_ = kNotSettled;
        description_ = "Чек не закрыт";
        return settle(pipes, sessionKey);
    }

    // One state read now, its outcome in the record.
    template <class ReqPipe, class AnswPipe>
    int readNow(VcomPipePair<ReqPipe, AnswPipe>& pipes, const std::string& sessionKey, VcomTicketState& state)
    {
        return readState(pipes, sessionKey, state);
    }

    // True when the answer was lost and the state read after it showed the
    // document made; state() then holds the numbers.
    bool settled() const { return settled_; }
    const VcomTicketState& state() const { return after_; }
    // The state read before the close, when the outcome stayed unknown.
    std::optional<VcomTicketState> unknownSince() const
    {
        return unknown_ ? std::optional<VcomTicketState>(before_) : std::nullopt;
    }
    // After a settlement that found the document not made: whether the
    // register still holds the ticket open (the receipt can still be closed).
    bool stillOpen() const { return readAfter_ && after_.ticketOpen; }
    // Whether a state read after the failure answered.
    bool readAfter() const { return readAfter_; }

    // The result of a settlement that found the receipt not made.
    static constexpr int kNotSettled = -2;

private:
    // Reads of the state after a failure: the first may meet the link still
    // coming back.
    static constexpr int kReadsAfterFailure = 3;

    // A send that the register refused with a status, or that could not be
    // encoded, never reached it; any other failure may have.
    static bool sendMayHaveArrived(int linkResult);

    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // One state read; with a deadline, its send and its answer both end by
    // it, otherwise each waits as long as the link's table says.
    template <class ReqPipe, class AnswPipe>
    int readState(VcomPipePair<ReqPipe, AnswPipe>& pipes, const std::string& sessionKey, VcomTicketState& state,
                  Deadline deadline = std::nullopt)
    {
        using StatusRequest = std::conditional_t<std::is_same_v<ReqPipe, VcomPipeFr3Trv>, fr3::PrCmdCommonSession,
                                                 fr2::PrCmdCommonSession>;
        using StatusAnswer = std::conditional_t<std::is_same_v<ReqPipe, VcomPipeFr3Trv>, fr3::PrAnswGetStatusKKT,
                                                fr2::PrAnswGetStatusKKT>;
        StatusRequest request;
        StatusAnswer answer;
        VcomRoundTrip trip(layer_, result_, description_);
        const std::uint32_t id = stampVcomRequest(request, sessionKey);
        const int sent = deadline ? pipes.request().SendDataBy(request, vcom_fiscal_times::kStatusCode, *deadline)
                                  : pipes.request().SendGetStatusKKT(request);
        if (trip.checkSend(sent) != 0)
            return result_;
        std::chrono::milliseconds wait = pipes.answer().time_scale()(vcom_fiscal_times::kStateRead);
        if (deadline)
            wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *deadline - std::chrono::steady_clock::now()),
                              std::chrono::milliseconds(0), wait);
        const int received = pipes.answer().RecvWithin(id, vcom_fiscal_times::kStatusCode, answer, wait);
        const int code =
            trip.checkRecv(received, received == 0 ? vcomAnswerError(answer) : PrError_T::default_instance());
        if (code == 0)
            takeState(answer, state);
        return code;
    }

    // The failure of the close stays in the record unless the state read
    // after it shows the document made. The reads end by the settlement's
    // cap: a read is started only while time is left, and neither its send
    // nor its answer waits past the cap.
    template <class ReqPipe, class AnswPipe>
    int settle(VcomPipePair<ReqPipe, AnswPipe>& pipes, const std::string& sessionKey)
    {
        using Clock = std::chrono::steady_clock;
        const int failure = result_;
        const std::string failureText = description_;
        const Clock::time_point deadline = Clock::now() + pipes.answer().time_scale()(vcom_fiscal_times::kSettlement);
        for (int attempt = 1; attempt <= kReadsAfterFailure; ++attempt) {
            if (Clock::now() >= deadline)
                break;
            const int read = readState(pipes, sessionKey, after_, deadline);
            logRead(attempt, read);
            if (read == 0) {
                readAfter_ = true;
                return decide(failure, failureText);
            }
        }
        return answerUnknown(failure, failureText);
    }

    int answerUnknown(int failure, const std::string& failureText);

    static void takeState(const fr2::PrAnswGetStatusKKT& answer, VcomTicketState& state);
    static void takeState(const fr3::PrAnswGetStatusKKT& answer, VcomTicketState& state);
    int decide(int failure, const std::string& failureText);
    void logRead(int attempt, int read) const;
    std::string unknownText(const std::string& failureText) const;
    static std::string numberText(const std::optional<std::uint32_t>& number);

    VelmServiceLayer& layer_;
    int& result_;
    std::string& description_;
    VcomTicketState before_;
    VcomTicketState after_;
    bool settled_ = false;
    bool unknown_ = false;
    bool readAfter_ = false;
};

}  // namespace lumo::trexch
