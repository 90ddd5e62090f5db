#pragma once
// Helpers shared by the VelmNiboMode*.cpp files: the two message sets as
// types (so that one operation body serves fr2 and fr3, with the fields that
// only one set has chosen by `if constexpr`), the request and answer types of
// a command read off its pipe operations, and the text, date and phone rules
// that every request builder applies.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Encoding.h"
#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VelmNiboMode.h"
#include "devices/vcom/VelmServiceLayer.h"

namespace lumo::trexch::nibo {

struct Fr2Set {
    using ReqPipe = VcomPipeFrTrv;
    using AnswPipe = VcomPipeFrTrvAnsw;
    using Pipes = VcomFr2Pipes;
    static constexpr bool fr3 = false;
};

struct Fr3Set {
    using ReqPipe = VcomPipeFr3Trv;
    using AnswPipe = VcomPipeFr3TrvAnsw;
    using Pipes = VcomFr3Pipes;
    static constexpr bool fr3 = true;
};

// Request type of a Send operation and answer type of a Recv operation.
template <class M> struct SendArg;
template <class P, class R> struct SendArg<int (P::*)(const R&)> {
    using type = R;
};
template <class M> struct RecvArg;
template <class P, class A> struct RecvArg<int (P::*)(std::uint32_t, A&)> {
    using type = A;
};
template <auto Send> using RequestOf = typename SendArg<decltype(Send)>::type;
template <auto Recv> using AnswerOf = typename RecvArg<decltype(Recv)>::type;

// The first `n` bytes of a text (the register's limits count bytes).
inline std::string firstBytes(const std::string& text, std::size_t n)
{
    return text.size() <= n ? text : text.substr(0, n);
}

// A UTF-8 text as the register takes it: CP1251, cut to `n` bytes after the
// conversion.
inline std::string toRegister(const std::string& utf8, std::size_t n = std::string::npos)
{
    return firstBytes(utf8ToCp1251(utf8), n);
}

// A JSON date ("%Y-%m-%dT%H:%M:%S" when it holds a T, else "%Y-%m-%d") into
// the register's date and time; false when the text does not read.
bool readDate(const std::string& text, PrDate_T& date);
bool readDateTime(const std::string& text, PrDateTime_T& value);

// A phone list's first element when it begins with "+", without the "+";
// empty otherwise (the register takes only international numbers).
std::string agentPhone(const std::vector<std::string>& phones);

// A contact for the electronic receipt: digits only, or "+" and digits.
bool isPhoneNumber(const std::string& text);

// One round trip of an operation on its pipe pair; the outcome goes into the
// record's result pair. Receives are checked as TYPE 60 unless told.
template <class Pipes, class Send, class Recv, class Req, class Answ>
int step(VelmServiceLayer& service, Pipes& pipes, Send send, Recv recv, Req& request, Answ& answer,
         NiboResult& rec, std::uint16_t recvCheckType = kVcomSendCheckType)
{
    return VcomRoundTrip(service, rec.result, rec.description, recvCheckType)
        .run(pipes, send, recv, request, rec.sessionId, answer);
}

// The two halves of a round trip, for operations that act between the send
// and the receive. sendStep returns the result and leaves the RequestID that
// the answer must carry in `id`.
template <class Pipes, class Send, class Req>
int sendStep(VelmServiceLayer& service, Pipes& pipes, Send send, Req& request, NiboResult& rec, std::uint32_t& id)
{
    id = stampVcomRequest(request, rec.sessionId);
    return VcomRoundTrip(service, rec.result, rec.description).checkSend((pipes.request().*send)(request));
}

// `withErr` false checks only the link result, leaving the answer's Err to
// the caller.
template <class Pipes, class Recv, class Answ>
int recvStep(VelmServiceLayer& service, Pipes& pipes, Recv recv, std::uint32_t id, Answ& answer, NiboResult& rec,
             bool withErr = true)
{
    const int received = (pipes.answer().*recv)(id, answer);
    const PrError_T& err =
        received == 0 && withErr ? vcomAnswerError(answer) : PrError_T::default_instance();
    return VcomRoundTrip(service, rec.result, rec.description, kVcomSendCheckType).checkRecv(received, err);
}

// The device information of a GetTableParamKKT answer (status and
// information file); OpenCheck fills its cache with it too. `organization`
// gets the owner's name as the register sent it.
void takeCommonInfo(VelmServiceLayer& service, const fr2::PrAnswGetTableParamKKT& answer, NiboCommonInfo& info,
                    std::string& organization);
void takeCommonInfo(VelmServiceLayer& service, const fr3::PrAnswGetTableParamKKT& answer, NiboCommonInfo& info,
                    std::string& organization);

} // namespace lumo::trexch::nibo

namespace lumo::trexch {

// Runs `fn` with the message set of the register, or answers -507 when it
// speaks neither.
template <class Fn>
int VelmNiboMode::onProtocol(NiboResult& rec, Fn&& fn)
{
    switch (vcomProtocolOf(service_->GetVerProto())) {
    case VcomProtocol::Fr2: return fn(nibo::Fr2Set{});
    case VcomProtocol::Fr3: return fn(nibo::Fr3Set{});
    default: return codeResult(rec, -507);
    }
}

} // namespace lumo::trexch
