/*
 * Turns each row of the fr3 command table into two methods, one that sends the request and one
 * that waits for its answer. Requests use the link transfer of VcomPipe, while answers are picked
 * out by VcomFiscalAnswerPipe. The generated protobuf header is needed here because the pipe
 * header only forward-declares the message classes.
 */
#include "link/VcomPipeFr3Trv.h"

#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"

namespace lumo::trexch {

// --- request pipe
// ----------------------------------------------------------------

std::shared_ptr<VcomPipeFr3Trv> VcomPipeFr3Trv::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeFr3Trv>(core);
}

VcomPipeFr3Trv::VcomPipeFr3Trv(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomPipe(VCOM_PIPE_PB_FISK12_CMD_REG, std::move(callbacks), scale)
{
}

VcomPipeFr3Trv::~VcomPipeFr3Trv() = default;

// A row expands to one method that calls the two-argument SendData template, so no overall
// deadline applies. The Answ and ms columns are not used on this side.
#define TV_SEND(code, Op, Req, Answ, ms)                                                                               \
    int VcomPipeFr3Trv::Send##Op(const fr3::Req& request)                                                              \
    {                                                                                                                  \
        return SendData(request, code);                                                                                \
    }
// The header expands the same table for the declarations, so a new row needs no edit here.
TV_VCOM_FR3_COMMANDS(TV_SEND)
#undef TV_SEND

// --- answer pipe
// -----------------------------------------------------------------

std::shared_ptr<VcomPipeFr3TrvAnsw> VcomPipeFr3TrvAnsw::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeFr3TrvAnsw>(core);
}

VcomPipeFr3TrvAnsw::VcomPipeFr3TrvAnsw(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomFiscalAnswerPipe(VCOM_PIPE_PB_FISK12_ANSW_REG, "VcomPipeFr3TrvAnsw", std::move(callbacks), scale)
{
}

VcomPipeFr3TrvAnsw::~VcomPipeFr3TrvAnsw() = default;

// The row's ms is passed on as the time-out, so changing it in the table changes this wait.
#define TV_RECV(code, Op, Req, Answ, ms)                                                                               \
    int VcomPipeFr3TrvAnsw::Recv##Op(std::uint32_t RequestID, fr3::Answ& answer)                                       \
    {                                                                                                                  \
        return Recv(RequestID, code, answer, ms);                                                                      \
    }
TV_VCOM_FR3_COMMANDS(TV_RECV)
#undef TV_RECV

}  // namespace lumo::trexch
