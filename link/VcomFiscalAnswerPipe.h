#pragma once
// What the fr2 and fr3 answer pipes share: the answer list and the generic
// Recv over it. The two differ only in their TYPE, the name they log under
// and the message set of their Recv<Operation> methods, which stay on the
// pipes themselves so that callers can take their member pointers.

#include "link/VcomAnswerStore.h"
#include "link/VcomMessageTimes.h"
#include "link/VcomPipe.h"

namespace lumo::trexch {

class VcomFiscalAnswerPipe : public VcomPipe {
public:
    // Every completed answer transfer on the TYPE goes into the answer list.
    void push_data(ByteChunk data, std::uint16_t cmd) override { store_.add(cmd, std::move(data)); }

    // 0 when the answer of `code` with `RequestID` arrived and parsed into
    // `answer`; -1 when the time-out passed (-3 when only unreadable answers
    // of the code came). The time-out counts from this call.
    int Recv(std::uint32_t RequestID, std::uint16_t code, google::protobuf::Message& answer, std::uint32_t timeout_ms)
    {
        return store_.recv(RequestID, code, answer, scale_(Millis(timeout_ms)),
                           scale_(VcomMessageTimes::kRecvMatchPause));
    }

    // The same with a wait that is already on the caller's clock (not
    // scaled again): a settlement that must end by its own deadline.
    int RecvWithin(std::uint32_t RequestID, std::uint16_t code, google::protobuf::Message& answer, Millis timeout)
    {
        return store_.recv(RequestID, code, answer, timeout, scale_(VcomMessageTimes::kRecvMatchPause));
    }

    // Answers of `code` still waiting in the list (tests).
    std::size_t pending(std::uint16_t code) const { return store_.pending(code); }

protected:
    // `owner` is the pipe's class name, which the answer list logs under.
    VcomFiscalAnswerPipe(std::uint16_t type, const char* owner, LinkCallbacks callbacks, VcomTimeScale scale)
        : VcomPipe(type, std::move(callbacks), scale), store_(owner)
    {
    }

private:
    VcomAnswerStore store_;
};

}  // namespace lumo::trexch
