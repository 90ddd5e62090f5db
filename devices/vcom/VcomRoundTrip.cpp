// The two checks of a round trip; the templated steps live in the header.
#include "devices/vcom/VcomRoundTrip.h"

namespace lumo::trexch {

int VcomRoundTrip::checkSend(int linkResult)
{
    return layer_.CheckAnswer(kVcomSendCheckType, linkResult, result_, description_, PrError_T::default_instance());
}

int VcomRoundTrip::checkRecv(int linkResult, const PrError_T& err)
{
    return layer_.CheckAnswer(recvCheckType_, linkResult, result_, description_, err);
}

}  // namespace lumo::trexch
