// Cash in and out, shifts, and the cash drawer.
#include "client/ClientCodes.h"
#include "client/morlett/CApi.h"
#include "client/morlett/CApiFrame.h"

namespace morlettlib::capi {

namespace {

using CashCommand = int (KktProtocol::*)(KktProtocol::RESULT_INFO&, std::uint32_t, const std::string&);
using ShiftCommand = int (KktProtocol::*)(KktProtocol::SHIFT_INFO&, const std::string&);

// A cash movement prints a document: a printer that needs its last document
// repeated (620) gets "RepeatPrint" and one more try.
int moveCash(morlett_conn* conn, std::uint32_t cash, CashCommand send)
{
    // Checked before any traffic, because the session is opened from these credentials.
    if (conn == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // Both tries run inside one session and share r, whose description is read after the last try.
    // A failing CloseSession makes the result nonzero although the command succeeded, so a nonzero
    // code alone does not prove that no cash was moved.
    return plainStandAlone(*conn, [cash, send](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return withRepeatPrint(p, r, k, [&] { return (p.*send)(r, cash, k); });
    });
}

// Runs either shift command in a session of its own; unlike moveCash it sends once, with no repeat
// on 620.
int shift(morlett_conn* conn, std::int32_t* shiftNum, ShiftCommand send)
{
    if (conn == nullptr || shiftNum == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // Runs only on success, so a failed command leaves the caller's number as it was.
    const auto take = [shiftNum](const KktProtocol::SHIFT_INFO& a) { *shiftNum = a.shiftNum; };
    return callStandAlone(*conn, answerCommand<KktProtocol::SHIFT_INFO>(send, take));
}

} // namespace

int bringmoney(morlett_conn* conn, std::uint32_t cash)
{
    return moveCash(conn, cash, &KktProtocol::BringMoney);
}

int withdrawmoney(morlett_conn* conn, std::uint32_t cash)
{
    return moveCash(conn, cash, &KktProtocol::WithdrawMoney);
}

int openshift(morlett_conn* conn, std::int32_t* shiftNum)
{
    return shift(conn, shiftNum, &KktProtocol::OpenShift);
}

int closeshift(morlett_conn* conn, std::int32_t* shiftNum)
{
    return shift(conn, shiftNum, &KktProtocol::CloseShift);
}

int openbox(morlett_conn* conn, const char* sessionKey)
{
    // No credentials are asked for, since the key stands for a session opened earlier.
    if (conn == nullptr || !hasKey(sessionKey))
        return kBadParameter;
    return plainInSession(*conn, sessionKey, &KktProtocol::OpenBox);
}

} // namespace morlettlib::capi
