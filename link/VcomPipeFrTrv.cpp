/*
 * Defines the fr2 request and answer pipes, with one method per operation expanded from the
 * command table. A request goes out on pipe 60 through the transfer of VcomPipe, and its answer is
 * awaited on pipe 70 through VcomFiscalAnswerPipe. Both halves read the same rows, so a request
 * and its answer share one command code.
 */
#include "link/VcomPipeFrTrv.h"

#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace lumo::trexch {

// --- request pipe
// ----------------------------------------------------------------

std::shared_ptr<VcomPipeFrTrv> VcomPipeFrTrv::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeFrTrv>(core);
}

VcomPipeFrTrv::VcomPipeFrTrv(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomPipe(VCOM_PIPE_PB_FISK_CMD_REG, std::move(callbacks), scale)
{
}

VcomPipeFrTrv::~VcomPipeFrTrv() = default;

// The result is that of SendData: 0 for a completed transfer, negative for the host's own
// failures, positive for a status of the register. A 0 says nothing yet about the answer, which
// arrives on the other pipe.
#define TV_SEND(code, Op, Req, Answ, ms)                                                                               \
    int VcomPipeFrTrv::Send##Op(const fr2::Req& request)                                                               \
    {                                                                                                                  \
        return SendData(request, code);                                                                                \
    }
TV_VCOM_FR2_COMMANDS(TV_SEND)
#undef TV_SEND

// --- answer pipe
// -----------------------------------------------------------------

std::shared_ptr<VcomPipeFrTrvAnsw> VcomPipeFrTrvAnsw::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeFrTrvAnsw>(core);
}

VcomPipeFrTrvAnsw::VcomPipeFrTrvAnsw(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomFiscalAnswerPipe(VCOM_PIPE_PB_FISK_ANSW_REG, "VcomPipeFrTrvAnsw", std::move(callbacks), scale)
{
}

VcomPipeFrTrvAnsw::~VcomPipeFrTrvAnsw() = default;

// Code and time-out come from the row; the caller supplies only the RequestID and the message to
// fill.
#define TV_RECV(code, Op, Req, Answ, ms)                                                                               \
    int VcomPipeFrTrvAnsw::Recv##Op(std::uint32_t RequestID, fr2::Answ& answer)                                        \
    {                                                                                                                  \
        return Recv(RequestID, code, answer, ms);                                                                      \
    }
TV_VCOM_FR2_COMMANDS(TV_RECV)
#undef TV_RECV

}  // namespace lumo::trexch
