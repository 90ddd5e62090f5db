// Challenge and DK message exchanges of the Vcom JSON command set (fr3
// only): the values pass between the client and the register's fiscal
// drive unchanged. A completed exchange invalidates the accepted
// marking-code checks, which must then be accepted again.
#include "devices/vcom/VelmNiboModeSteps.h"

namespace lumo::trexch {

using namespace nibo;

// On a register that is not fr3 this answers 0 without an exchange and leaves valueReceived
// untouched.
int VelmNiboMode::TSPIOTSetChallenge(NiboChallengeRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdSetChallenge request;
    request.set_challenge(rec.valueSent);
    fr3::PrAnswSetChallenge answer;
    // Both conditions must hold before anything is dropped: a failed round trip, or an answer
    // without the data, leaves the request and the accepted checks in place.
    if (step(*service_, pipes, &VcomPipeFr3Trv::SendSetChallenge, &VcomPipeFr3TrvAnsw::RecvSetChallenge, request,
             answer, rec) == 0 &&
        answer.has_cryptedfndata()) {
        rec.valueReceived = answer.cryptedfndata();
        // With the request gone, GetMarkingCodeCheckResult answers 3008 without asking the
        // register. The check in progress, pendingCheck_, is not touched here.
        lastCheckRequest_.reset();
        markingChecks_.clear();
    }
    return rec.result;
}

int VelmNiboMode::TSPIOTCheckChallenge(NiboChallengeRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdCheckChallenge request;
    request.set_cryptedgismtdata(rec.valueSent);
    fr3::PrAnswCheckChallenge answer;
    // The same rule as in TSPIOTSetChallenge: the checks are dropped only when the answer carries
    // the identifier that goes into valueReceived.
    if (step(*service_, pipes, &VcomPipeFr3Trv::SendCheckChallenge, &VcomPipeFr3TrvAnsw::RecvCheckChallenge, request,
             answer, rec) == 0 &&
        answer.has_xfnsid()) {
        rec.valueReceived = answer.xfnsid();
        lastCheckRequest_.reset();
        markingChecks_.clear();
    }
    return rec.result;
}

int VelmNiboMode::TSPIOTSetDKMsg(NiboDkMsgRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdSetDkMsg request;
    request.set_dkmsg1(rec.first);
    request.set_hash(rec.third);
    fr3::PrAnswSetDkMsg answer;
    std::uint32_t id = 0;
    // Send and receive are separate steps here because the state is dropped once the message is
    // out, even if the answer then fails. A failed send returns early and keeps everything.
    if (sendStep(*service_, pipes, &VcomPipeFr3Trv::SendSetDkMsg, request, rec, id) != 0)
        return rec.result;
    lastCheckRequest_.reset();
    if (recvStep(*service_, pipes, &VcomPipeFr3TrvAnsw::RecvSetDkMsg, id, answer, rec) == 0 && answer.has_dkctrl())
        rec.fourth = answer.dkctrl();
    // Reached after a failed receive too, so the accepted checks go whatever the answer says.
    markingChecks_.clear();
    return rec.result;
}

int VelmNiboMode::TSPIOTGetDKMsg(NiboDkMsgRecord& rec)
{
    if (!isFr3())
        return codeResult(rec, 0);
    VcomFr3Pipes pipes(core_);
    fr3::PrCmdGetDkMsg request;
    request.set_dkctrl(rec.first);
    fr3::PrAnswGetDkMsg answer;
    std::uint32_t id = 0;
    // Split as in TSPIOTSetDKMsg: a failed send changes no marking state, while a sent request
    // drops it whatever the answer.
    if (sendStep(*service_, pipes, &VcomPipeFr3Trv::SendGetDkMsg, request, rec, id) != 0)
        return rec.result;
    lastCheckRequest_.reset();
    if (recvStep(*service_, pipes, &VcomPipeFr3TrvAnsw::RecvGetDkMsg, id, answer, rec) == 0) {
        // A value missing from the answer leaves the caller's field as it was.
        if (answer.has_dkmsg1()) rec.second = answer.dkmsg1();
        if (answer.has_randar()) rec.third = answer.randar();
        if (answer.has_hash()) rec.fourth = answer.hash();
    }
    markingChecks_.clear();
    return rec.result;
}

} // namespace lumo::trexch
