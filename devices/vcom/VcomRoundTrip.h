#pragma once
// One Vcom round trip: a request sent on a request pipe, its answer taken
// from the answer pipe by RequestID, and both outcomes turned into the
// operation's result code and text by VelmServiceLayer::CheckAnswer.
//
//   VcomFr2Pipes pipes(core);                       // registered for the whole operation
//   fr2::PrCmdShiftOpen req;  fr2::PrAnswShiftOpen answ;
//   ... operation fields ...
//   if (VcomRoundTrip(layer, rec.result, rec.description)
//           .run(pipes, &VcomPipeFrTrv::SendShiftOpen, &VcomPipeFrTrvAnsw::RecvShiftOpen,
//                req, rec.sessionKey, answ) == 0) { ... copy answ into rec ... }
//   // pipes unregister themselves (request pipe first) on every way out
//
// Operations of several steps run several round trips on the same pair.

#include <cstdint>
#include <memory>
#include <string>

#include "devices/vcom/VelmServiceLayer.h"
#include "link/VcomAnswerStore.h"
#include "link/VcomCore.h"
#include "link/VcomPipe.h"
#include "link/VcomPipeFr3Trv.h"
#include "link/VcomPipeFrTrv.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace lumo::trexch {

// Message set of a register, by the upper half of its protocol version.
enum class VcomProtocol { Unsupported, Fr2, Fr3 };

constexpr VcomProtocol vcomProtocolOf(std::uint32_t verProto)
{
    switch (verProto >> 16) {
    case 2: return VcomProtocol::Fr2;
    case 10: return VcomProtocol::Fr3;
    default: return VcomProtocol::Unsupported;
    }
}

// The request and answer pipe of one operation, registered with the link
// core for the object's life. Unregistering in the destructor (request pipe
// first) makes every early return of an operation leave the core clean.
template <class ReqPipe, class AnswPipe>
class VcomPipePair {
public:
    explicit VcomPipePair(std::shared_ptr<VcomCore> core)
        : core_(std::move(core)), request_(ReqPipe::create(core_)), answer_(AnswPipe::create(core_))
    {
        // A second registration of a TYPE keeps the older pipe; the
        // operation then gets no answers and ends on its time-out.
        core_->pipe_reg(request_);
        core_->pipe_reg(answer_);
    }
    ~VcomPipePair()
    {
        core_->pipe_unreg(request_);
        core_->pipe_unreg(answer_);
    }
    VcomPipePair(const VcomPipePair&) = delete;
    VcomPipePair& operator=(const VcomPipePair&) = delete;

    ReqPipe& request() { return *request_; }
    AnswPipe& answer() { return *answer_; }

private:
    std::shared_ptr<VcomCore> core_;
    std::shared_ptr<ReqPipe> request_;
    std::shared_ptr<AnswPipe> answer_;
};

using VcomFr2Pipes = VcomPipePair<VcomPipeFrTrv, VcomPipeFrTrvAnsw>;
using VcomFr3Pipes = VcomPipePair<VcomPipeFr3Trv, VcomPipeFr3TrvAnsw>;

// Writes a fresh RequestID and the session key into whichever request header
// the message carries: its own fields, or the QueryParams header. Returns
// the RequestID that the answer must carry.
template <class Msg>
std::uint32_t stampVcomRequest(Msg& request, const std::string& sessionKey)
{
    if constexpr (requires { request.mutable_queryparams(); }) {
        return stampVcomRequest(*request.mutable_queryparams(), sessionKey);
    } else {
        const std::uint32_t id = vcom_next_request_id();
        request.set_requestid(id);
        if constexpr (requires { request.set_sessionid(sessionKey); })
            request.set_sessionid(sessionKey);
        return id;
    }
}

// The register's outcome of an answer; answers without one count as success.
template <class Answ>
const PrError_T& vcomAnswerError(const Answ& answer)
{
    if constexpr (requires { answer.err(); })
        return answer.err();
    else
        return PrError_T::default_instance();
}

// Pipe TYPEs told to CheckAnswer. Sends are always checked as TYPE 60 (also
// for fr3), so that a register without an open fiscal request pipe answers
// -504; receives as 70 or 60, which give the same result.
inline constexpr std::uint16_t kVcomSendCheckType = VcomPipe::VCOM_PIPE_PB_FISK_CMD_REG;
inline constexpr std::uint16_t kVcomRecvCheckType = VcomPipe::VCOM_PIPE_PB_FISK_ANSW_REG;

class VcomRoundTrip {
public:
    // `result` and `description` are the operation record's first members;
    // each step overwrites them with its outcome.
    VcomRoundTrip(VelmServiceLayer& layer, int& result, std::string& description,
                  std::uint16_t recvCheckType = kVcomRecvCheckType)
        : layer_(layer), result_(result), description_(description), recvCheckType_(recvCheckType)
    {
    }

    // Stamps the request (RequestID, session key), sends it, and on success
    // receives the answer of the same RequestID. Returns the result code,
    // which is also in the record; 0 means `answer` holds the register's
    // answer.
    template <class ReqPipe, class AnswPipe, class Req, class Answ>
    int run(VcomPipePair<ReqPipe, AnswPipe>& pipes, int (ReqPipe::*send)(const Req&),
            int (AnswPipe::*recv)(std::uint32_t, Answ&), Req& request, const std::string& sessionKey,
            Answ& answer)
    {
        const std::uint32_t id = stampVcomRequest(request, sessionKey);
        const int sent = (pipes.request().*send)(request);
        if (checkSend(sent) != 0)
            return result_;
        const int received = (pipes.answer().*recv)(id, answer);
        return checkRecv(received, received == 0 ? vcomAnswerError(answer) : PrError_T::default_instance());
    }

    // The two checks on their own, for operations that shape a step
    // differently.
    int checkSend(int linkResult);
    int checkRecv(int linkResult, const PrError_T& err);

private:
    VelmServiceLayer& layer_;
    int& result_;
    std::string& description_;
    std::uint16_t recvCheckType_;
};

}  // namespace lumo::trexch
