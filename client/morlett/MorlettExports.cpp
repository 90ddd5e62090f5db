// The C-linkage exports of the C API. Calls on different threads never wait
// for each other's exchanges: each has its own conversation object and
// connections, and only the state they really share (the log switches, the
// pending receipt attributes, the host resolution cache) is locked, briefly,
// where it lives. No exception crosses into the application: an unexpected
// failure reads as a failed exchange (2004).
#include "client/morlett/morlett.h"

#include "client/ClientCodes.h"
#include "client/SharedClients.h"
#include "client/morlett/CApi.h"

namespace {

namespace capi = morlettlib::capi;

// Every export runs its work through here. The lambdas capture by reference, which is sound
// because the call finishes before the export returns. A new export has to do the same, since an
// exception must not unwind into C code.
template <typename Call>
int guarded(Call call) noexcept
{
    // Creating the shared clients is inside the try as well, so a failure there also comes back as
    // 2004. It happens for calls that send nothing too, such as morlett_set_value.
    try {
        // The transport, and with it the log folders, exist before the
        // first request.
        morlettlib::sharedClients();
        return call();
    } catch (...) {
        return morlettlib::kNetworkError;
    }
}

} // namespace

extern "C" {

// The exports check no arguments themselves; null pointers are passed on and judged by the capi
// function.
int morlett_open(morlett_conn* conn)
{
    return guarded([&] { return capi::open(conn); });
}

// The key stays the caller's until morlett_closesession takes it back, and it is what the receipt
// calls expect as sessionKey.
int morlett_opensession(morlett_conn* conn, char** sessionKey)
{
    return guarded([&] { return capi::opensession(conn, sessionKey); });
}

// Needs the address of the key pointer, not the key, because the pointer is set to null after a
// successful close.
int morlett_closesession(morlett_conn* conn, char** sessionKey)
{
    return guarded([&] { return capi::closesession(conn, sessionKey); });
}

int morlett_getcommon_info(morlett_conn* conn, morlett_commoninfo* info)
{
    return guarded([&] { return capi::getcommon_info(conn, info); });
}

// Heap texts in the record come from the library's allocator, so they are released here and not by
// the application's own runtime.
int morlett_free_commoninfo(morlett_commoninfo* info)
{
    return guarded([&] { return capi::free_commoninfo(info); });
}

int morlett_getstatus(morlett_conn* conn, morlett_status* status)
{
    return guarded([&] { return capi::getstatus(conn, status); });
}

int morlett_registerkkt(morlett_conn* conn, const morlett_regparams* params)
{
    return guarded([&] { return capi::registerkkt(conn, params); });
}

int morlett_re_registerkkt(morlett_conn* conn, const morlett_regparams* params, uint8_t reason)
{
    return guarded([&] { return capi::re_registerkkt(conn, params, reason); });
}

int morlett_get_reginfo(morlett_conn* conn, morlett_reginfo* info)
{
    return guarded([&] { return capi::get_reginfo(conn, info); });
}

// Counterpart of morlett_get_reginfo for the heap text in its record.
int morlett_free_reginfo(morlett_reginfo* info)
{
    return guarded([&] { return capi::free_reginfo(info); });
}

int morlett_getdatetime(morlett_conn* conn, morlett_datetime* dateTime)
{
    return guarded([&] { return capi::getdatetime(conn, dateTime); });
}

int morlett_setdatetime(morlett_conn* conn, const morlett_datetime* dateTime)
{
    return guarded([&] { return capi::setdatetime(conn, dateTime); });
}

int morlett_bringmoney(morlett_conn* conn, uint32_t cash)
{
    return guarded([&] { return capi::bringmoney(conn, cash); });
}

int morlett_withdrawmoney(morlett_conn* conn, uint32_t cash)
{
    return guarded([&] { return capi::withdrawmoney(conn, cash); });
}

// Shift calls take no session key, unlike the receipt calls, so an application need not hold a
// session for them.
int morlett_openshift(morlett_conn* conn, int32_t* shiftNum)
{
    return guarded([&] { return capi::openshift(conn, shiftNum); });
}

int morlett_closeshift(morlett_conn* conn, int32_t* shiftNum)
{
    return guarded([&] { return capi::closeshift(conn, shiftNum); });
}

int morlett_openbox(morlett_conn* conn, const char* sessionKey)
{
    return guarded([&] { return capi::openbox(conn, sessionKey); });
}

// Takes no connection: the value is shared by the whole process and goes to whichever receipt is
// opened next. Threads that open receipts in parallel must agree on who sets what.
int morlett_set_value(const char* key, const char* value)
{
    return guarded([&] { return capi::set_value(key, value); });
}

// An agent block must be in the error buffer before this call. The call clears the first bytes of
// that buffer once its arguments pass the checks, so anything else stored there is lost.
int morlett_opencheck(morlett_conn* conn, const char* sessionKey, uint8_t checkType, uint8_t taxSystem,
                      uint8_t correctionType, const char* causeName, const morlett_datetime* causeDocDate,
                      const char* causeDocNum, int32_t* numbers)
{
    return guarded([&] {
        return capi::opencheck(conn, sessionKey, checkType, taxSystem, correctionType, causeName, causeDocDate,
                               causeDocNum, numbers);
    });
}

// Comes after morlett_opencheck, with a goods block written to the buffer in between if the
// product type is to differ from 1.
int morlett_addgoods(morlett_conn* conn, const char* sessionKey, const morlett_goods* goods,
                     morlett_goods_result* result)
{
    return guarded([&] { return capi::addgoods(conn, sessionKey, goods, result); });
}

int morlett_resetcheck(morlett_conn* conn, const char* sessionKey)
{
    return guarded([&] { return capi::resetcheck(conn, sessionKey); });
}

int morlett_repeatprint(morlett_conn* conn, const char* sessionKey)
{
    return guarded([&] { return capi::repeatprint(conn, sessionKey); });
}

// `result` must be prepared by the caller: its roundingSum is read before the request and replaced
// by the change afterwards. A return of 0 also covers a receipt closed with the warning 1003.
int morlett_closecheck(morlett_conn* conn, const char* sessionKey, const char* sendCheckTo, int64_t cash,
                       int64_t ecash, int64_t prepayment, int64_t credit, int64_t consideration, const char* addInfo,
                       morlett_check_result* result)
{
    return guarded([&] {
        return capi::closecheck(conn, sessionKey, sendCheckTo, cash, ecash, prepayment, credit, consideration,
                                addInfo, result);
    });
}

int morlett_print_qrcode(morlett_conn* conn, const char* sessionKey, const char* text, int8_t scale)
{
    return guarded([&] { return capi::print_qrcode(conn, sessionKey, text, scale); });
}

int morlett_print_str(morlett_conn* conn, const char* sessionKey, const char* str, uint8_t forcePrint)
{
    return guarded([&] { return capi::print_str(conn, sessionKey, str, forcePrint); });
}

int morlett_print_control(morlett_conn* conn, const char* sessionKey, const char* line, uint8_t forcePrint)
{
    return guarded([&] { return capi::print_control(conn, sessionKey, line, forcePrint); });
}

int morlett_printegaisslip(morlett_conn* conn, const char* sessionKey, uint32_t shiftNum, uint32_t checkNum,
                           const char* kpp, const char* url, const char* sign, int8_t scale)
{
    return guarded([&] { return capi::printegaisslip(conn, sessionKey, shiftNum, checkNum, kpp, url, sign, scale); });
}

int morlett_print_report(morlett_conn* conn, uint32_t reportCode)
{
    return guarded([&] { return capi::print_report(conn, reportCode); });
}

// Works without a session key; the buzzer inside morlett_closecheck does not come through here but
// uses the receipt's own session.
int morlett_beep(morlett_conn* conn, int32_t playingTime, int32_t silenceTime, int32_t repeatCount)
{
    return guarded([&] { return capi::beep(conn, playingTime, silenceTime, repeatCount); });
}

int morlett_status_of_settlements(morlett_conn* conn, morlett_settlements_result* result)
{
    return guarded([&] { return capi::status_of_settlements(conn, result); });
}

int morlett_get_check_status(morlett_conn* conn, const char* checkId, int32_t checkCount,
                             morlett_check_status* status)
{
    return guarded([&] { return capi::get_check_status(conn, checkId, checkCount, status); });
}

// The log switches also pass through guarded, so the shared clients already exist when the flag is
// changed.
int morlett_set_debug(int32_t flag)
{
    return guarded([&] { return capi::set_debug(flag); });
}

int morlett_set_logfile(const char* path)
{
    return guarded([&] { return capi::set_logfile(path); });
}

} // extern "C"
