#pragma once
// The close of a receipt whose request or answer is lost on the link. A Vcom
// register builds the receipt itself, so once TicketClose may have reached
// it only the register can tell whether the ticket was closed into a
// document. The close therefore reads the register's state (GetStatusKKT:
// ticket open, the fiscal drive's last document) before it goes out, and
// again after a link failure, and answers from what it reads:
//
//   - the ticket is closed and the last document moved: the receipt was
//     made; success with the numbers the register reports;
//   - the ticket is still open (or no document was made): the failure;
//   - the register cannot be asked: the failure, its description saying
//     that the outcome is unknown and naming the last document known before
//     the close.
//
//   VcomReceiptClose close(layer, rec.result, rec.description);
//   if (close.run(pipes, &VcomPipeFrTrv::SendTicketClose, &VcomPipeFrTrvAnsw::RecvTicketClose,
//                 request, rec.sessionId, answer) == 0) {
//       if (close.settled()) ... numbers from close.state() ...
//       else ... numbers from the answer ...
//   }

#include <cstdint>
#include <string>
#include <type_traits>

#include "devices/vcom/VcomRoundTrip.h"

namespace lumo::trexch {

// What the register's status says about receipts.
struct VcomTicketState {
    bool ticketOpen = false;
    std::uint32_t lastDocNum = 0;
    std::uint32_t checkNum = 0;  // the last receipt's number
    std::uint32_t shiftNum = 0;
    std::string lastDocDateTime;
};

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

    // True when the answer was lost and the state read after it showed the
    // document made; state() then holds the numbers.
    bool settled() const { return settled_; }
    const VcomTicketState& state() const { return after_; }

private:
    // Reads of the state after a failure: the first may meet the link still
    // coming back.
    static constexpr int kReadsAfterFailure = 3;

    // A send that the register refused with a status, or that could not be
    // encoded, never reached it; any other failure may have.
    static bool sendMayHaveArrived(int linkResult);

    template <class ReqPipe, class AnswPipe>
    int readState(VcomPipePair<ReqPipe, AnswPipe>& pipes, const std::string& sessionKey, VcomTicketState& state)
    {
        using StatusRequest = std::conditional_t<std::is_same_v<ReqPipe, VcomPipeFr3Trv>, fr3::PrCmdCommonSession,
                                                 fr2::PrCmdCommonSession>;
        using StatusAnswer = std::conditional_t<std::is_same_v<ReqPipe, VcomPipeFr3Trv>, fr3::PrAnswGetStatusKKT,
                                                fr2::PrAnswGetStatusKKT>;
        StatusRequest request;
        StatusAnswer answer;
        const int code = VcomRoundTrip(layer_, result_, description_)
                             .run(pipes, &ReqPipe::SendGetStatusKKT, &AnswPipe::RecvGetStatusKKT, request,
                                  sessionKey, answer);
        if (code == 0)
            takeState(answer, state);
        return code;
    }

    // The failure of the close stays in the record unless the state read
    // after it shows the document made.
    template <class ReqPipe, class AnswPipe>
    int settle(VcomPipePair<ReqPipe, AnswPipe>& pipes, const std::string& sessionKey)
    {
        const int failure = result_;
        const std::string failureText = description_;
        for (int attempt = 1; attempt <= kReadsAfterFailure; ++attempt) {
            const int read = readState(pipes, sessionKey, after_);
            logRead(attempt, read);
            if (read == 0)
                return decide(failure, failureText);
        }
        result_ = failure;
        description_ = unknownText(failureText);
        return result_;
    }

    static void takeState(const fr2::PrAnswGetStatusKKT& answer, VcomTicketState& state);
    static void takeState(const fr3::PrAnswGetStatusKKT& answer, VcomTicketState& state);
    int decide(int failure, const std::string& failureText);
    void logRead(int attempt, int read) const;
    std::string unknownText(const std::string& failureText) const;

    VelmServiceLayer& layer_;
    int& result_;
    std::string& description_;
    VcomTicketState before_;
    VcomTicketState after_;
    bool settled_ = false;
};

}  // namespace lumo::trexch
