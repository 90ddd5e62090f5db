#pragma once
// The fr3 fiscal command pipes: requests go out on VcomPipeFr3Trv (TYPE
// VCOM_PIPE_PB_FISK12_CMD_REG), the register's answers come back on
// VcomPipeFr3TrvAnsw (TYPE VCOM_PIPE_PB_FISK12_ANSW_REG), one protobuf message
// (package lumo.trexch.fr3) per transfer under the command code of its row in
// the command table. The answer pipe keeps every answer it receives;
// Recv picks the caller's own out by command code and RequestID.
//
// A caller registers one pair for an operation, and for each round trip
// writes vcom_next_request_id() into the request, calls Send<Operation> and,
// on 0, Recv<Operation> with the same RequestID.

#include "link/VcomCommandTable.h"
#include "link/VcomFiscalAnswerPipe.h"
#include "link/VcomPipe.h"

namespace lumo::trexch::fr3 {
#define TV_FORWARD(code, Op, Req, Answ, ms)                                                                            \
    class Req;                                                                                                         \
    class Answ;
TV_VCOM_FR3_COMMANDS(TV_FORWARD)
#undef TV_FORWARD
}  // namespace lumo::trexch::fr3

namespace lumo::trexch {

class VcomPipeFr3Trv : public VcomPipe {
public:
    static std::shared_ptr<VcomPipeFr3Trv> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeFr3Trv(LinkCallbacks callbacks, VcomTimeScale scale);
    ~VcomPipeFr3Trv() override;

    // SendData of the row's request under the row's code: 0 once the
    // register confirmed the whole transfer, otherwise the link result.
#define TV_SEND(code, Op, Req, Answ, ms) int Send##Op(const fr3::Req& request);
    TV_VCOM_FR3_COMMANDS(TV_SEND)
#undef TV_SEND
};

class VcomPipeFr3TrvAnsw : public VcomFiscalAnswerPipe {
public:
    static std::shared_ptr<VcomPipeFr3TrvAnsw> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeFr3TrvAnsw(LinkCallbacks callbacks, VcomTimeScale scale);
    ~VcomPipeFr3TrvAnsw() override;

    // Recv of the row's answer under the row's code, with the row's time-out.
#define TV_RECV(code, Op, Req, Answ, ms) int Recv##Op(std::uint32_t RequestID, fr3::Answ& answer);
    TV_VCOM_FR3_COMMANDS(TV_RECV)
#undef TV_RECV
};

}  // namespace lumo::trexch
