// VelmServiceLayer: the register's own session (open, close) and the reset
// of a receipt left open, on the fr2 or fr3 pipes chosen by the cached
// protocol version.
#include "common/Logger.h"
#include "common/MarkingCode.h"
#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VelmServiceLayer.h"

namespace lumo::trexch {

namespace {

// Opens and closes the register's session and resets a ticket, taking the pipe set from the
// protocol in verProto_ and handing the matching send and receive methods to one template per
// operation. OpenSession puts the session id into the caller's record; ResetCheck sends that id
// with its request, and CloseSession is given it as a string. verProto_ must have been read
// beforehand: while it is 0, OpenSession refuses just as it does for an old register.
constexpr int kUpdateFirmware = 3009;
constexpr int kUpdateService = 3007;

// Both message sets name their session messages alike; one template serves
// each operation for fr2 and fr3.
template <class Pipes, class ReqPipe, class AnswPipe, class Open, class Answ>
int openSession(VelmServiceLayer& layer, ResetCheckResult& rec, int (ReqPipe::*send)(const Open&),
                int (AnswPipe::*recv)(std::uint32_t, Answ&), bool& notFrMode)
{
    // One pair of pipes serves both directions and stays in scope until the answer has been read.
    Pipes pipes(layer.core());
    Open request;
    request.set_usernum(static_cast<std::uint32_t>(rec.userNumber));
    request.set_userpasswd(rec.userPassword);
    // No session exists yet, so the request is stamped with an empty one; the returned id is what
    // the receive call uses to ask for the answer to this request.
    const std::uint32_t id = stampVcomRequest(request, std::string());
    const int sent = (pipes.request().*send)(request);
    // A send result of 1 is no error here: it is passed back through notFrMode, and rec.result is
    // left for OpenSession to set.
    if (sent == 1) {
        notFrMode = true;
        return SvcOk;
    }
    // Nothing was received after a failed send, so CheckAnswer gets an empty error message and
    // works from the link code alone.
    if (sent != 0)
        return layer.CheckAnswer(kVcomSendCheckType, sent, rec.result, rec.description,
                                 PrError_T::default_instance());
    Answ answer;
    const int received = (pipes.answer().*recv)(id, answer);
    // The answer's own error is looked at only when the receive gave 0; otherwise answer may hold
    // nothing.
    layer.CheckAnswer(kVcomRecvCheckType, received, rec.result, rec.description,
                      received == 0 ? answer.err() : PrError_T::default_instance());
    // On a refusal the record keeps whatever session id it had before.
    if (rec.result == 0)
        rec.sessionId = answer.sessionid();
    return rec.result;
}

// There is no record to fill, so the plain link code is returned: that of the send if it failed,
// else that of the receive.
template <class Pipes, class ReqPipe, class AnswPipe, class Req, class Answ>
int closeSession(VelmServiceLayer& layer, const std::string& sessionId, int (ReqPipe::*send)(const Req&),
                 int (AnswPipe::*recv)(std::uint32_t, Answ&))
{
    Pipes pipes(layer.core());
    Req request;
    const std::uint32_t id = stampVcomRequest(request, sessionId);
    const int sent = (pipes.request().*send)(request);
    if (sent != 0)
        return sent;
    Answ answer;
    return (pipes.answer().*recv)(id, answer);
}

template <class Pipes, class ReqPipe, class AnswPipe, class Req, class Answ>
int resetTicket(VelmServiceLayer& layer, ResetCheckResult& rec, int (ReqPipe::*send)(const Req&),
                int (AnswPipe::*recv)(std::uint32_t, Answ&))
{
    Pipes pipes(layer.core());
    Req request;
    Answ answer;
    // The round trip stamps the request with the session id and leaves its outcome in rec.result
    // and rec.description.
    return VcomRoundTrip(layer, rec.result, rec.description).run(pipes, send, recv, request, rec.sessionId, answer);
}

}  // namespace

int VelmServiceLayer::OpenSession(ResetCheckResult& rec)
{
    // The major version sits above the low 16 bits: 0x20000 gives 2 and goes on, 0x10000 gives 1
    // and is refused.
    const std::uint32_t proto = verProto_ >> 16;
    if (proto < 2) {
        rec.result = kUpdateFirmware;
        rec.description = "Необходимо обновить ПО ККТ для работы со службой";
        return rec.result;
    }
    // Old protocols are already gone, so Unsupported here means major version 2 or higher that
    // this service does not know, hence the other message.
    const VcomProtocol protocol = vcomProtocolOf(verProto_);
    if (protocol == VcomProtocol::Unsupported) {
        rec.result = kUpdateService;
        rec.description = "Для работы с этой ККТ нужно обновить службу TILVARD";
        return rec.result;
    }
    // Set before the register is asked, so it is filled in even when opening then fails.
    rec.ffdTotalVersion = protocol == VcomProtocol::Fr2 ? "1.05" : "1.2";
    bool notFrMode = false;
    if (protocol == VcomProtocol::Fr2)
        openSession<VcomFr2Pipes>(*this, rec, &VcomPipeFrTrv::SendSessionOpen, &VcomPipeFrTrvAnsw::RecvSessionOpen,
                                  notFrMode);
    else
        openSession<VcomFr3Pipes>(*this, rec, &VcomPipeFr3Trv::SendSessionOpen,
                                  &VcomPipeFr3TrvAnsw::RecvSessionOpen, notFrMode);
    if (notFrMode) {
        // Outside fiscal-register mode the register keeps no session; a local
        // id (it always holds a "+") marks that, so closing sends nothing.
        LogLine(LogTimestamp(), "VelmHolder::OpenSession() FR2 but not in fr mode");
        rec.sessionId = timeStampUtc();
        // openSession left without calling CheckAnswer in this case, so the result must be set
        // here or the test below would see the caller's old value.
        rec.result = SvcOk;
        rec.description = GetErrorText(SvcOk);
    }
    if (rec.result == SvcOk)
        rec.programDate = programDateText();
    return rec.result;
}

int VelmServiceLayer::CloseSession(const std::string& sessionIdentifier)
{
    // Tested before the protocol, so a local session ends without a pipe being opened.
    if (sessionIdentifier.find('+') != std::string::npos)
        return SvcOk;
    switch (vcomProtocolOf(verProto_)) {
    case VcomProtocol::Fr2:
        return closeSession<VcomFr2Pipes>(*this, sessionIdentifier, &VcomPipeFrTrv::SendSessionClose,
                                          &VcomPipeFrTrvAnsw::RecvSessionClose);
    case VcomProtocol::Fr3:
        return closeSession<VcomFr3Pipes>(*this, sessionIdentifier, &VcomPipeFr3Trv::SendSessionClose,
                                          &VcomPipeFr3TrvAnsw::RecvSessionClose);
    // OpenSession opens nothing on the register for such a protocol, so there is nothing to close.
    default:
        return SvcOk;
    }
}

int VelmServiceLayer::ResetCheck(ResetCheckResult& rec)
{
    // The callback is optional and runs before any request, even when the protocol is unsupported
    // and the register is not asked.
    if (onResetCheck_)
        onResetCheck_(rec.dropHeldReceipt);
    // Clears a code left by an earlier operation, which the default branch would otherwise return.
    rec.result = SvcOk;
    switch (vcomProtocolOf(verProto_)) {
    case VcomProtocol::Fr2:
        return resetTicket<VcomFr2Pipes>(*this, rec, &VcomPipeFrTrv::SendTicketReset,
                                         &VcomPipeFrTrvAnsw::RecvTicketReset);
    case VcomProtocol::Fr3:
        return resetTicket<VcomFr3Pipes>(*this, rec, &VcomPipeFr3Trv::SendTicketReset,
                                         &VcomPipeFr3TrvAnsw::RecvTicketReset);
    default:
        return rec.result;
    }
}

}  // namespace lumo::trexch
