// Printing inside a session, reports, the buzzer, the settlements report,
// the status of a receipt, and the two log switches.
#include "client/ClientCodes.h"
#include "client/morlett/CApi.h"
#include "client/morlett/CApiFrame.h"
#include "client/morlett/DateTimeText.h"
#include "client/protocol/ClientLog.h"

namespace morlettlib::capi {

namespace {

// Shared gate of the in-session printing calls. The key must be non-empty, while an empty text
// passes and only a null one is refused.
bool printable(const morlett_conn* conn, const char* sessionKey, const char* text)
{
    return conn != nullptr && hasKey(sessionKey) && text != nullptr;
}

// The receipt's date-time: a date and a time of day joined by 'T'; a
// fraction of a second is dropped.
void fillCheckStatus(const KktProtocol::CHECK_STATUS_INFO& a, morlett_check_status& out)
{
    morlett_datetime dt{};
    // A text that does not parse leaves out.dateTime as the caller had it; the other fields are
    // filled all the same.
    if (parseDateTime(a.dateTime, dt)) {
        std::tm tm{};
        tm.tm_sec = dt.second;
        tm.tm_min = dt.minute;
        tm.tm_hour = dt.hour;
        tm.tm_mday = dt.day;
        // std::tm counts months from 0 and years from 1900: March 2024 becomes tm_mon 2 and
        // tm_year 124.
        tm.tm_mon = dt.month - 1;
        tm.tm_year = dt.year - 1900;
        TmToDateTime(tm, &out.dateTime);
    }
    out.statusCode = a.statusCode;
    out.changeSum = a.changeSum;
    out.checkNum = a.checkNum;
    out.fiscalDocNum = a.fiscalDocNum;
    // Cut to the slot's size less one and terminated, like checkUrl below.
    errorCopy(a.fiscalSign, out.fiscalSign);
    out.shiftNum = a.shiftNum;
    errorCopy(a.checkUrl, out.checkUrl);
    out.checkSum = a.checkSum;
}

} // namespace

int print_qrcode(morlett_conn* conn, const char* sessionKey, const char* text, std::int8_t scale)
{
    if (!printable(conn, sessionKey, text))
        return kBadParameter;
    // Capturing by reference holds because the command runs before plainInSession returns.
    return plainInSession(*conn, sessionKey, [&](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return p.PrintQRCode(r, text, scale, k);
    });
}

int print_str(morlett_conn* conn, const char* sessionKey, const char* str, std::uint8_t forcePrint)
{
    if (!printable(conn, sessionKey, str))
        return kBadParameter;
    return plainInSession(*conn, sessionKey, [&](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return p.PrintString(r, str, forcePrint, k);
    });
}

// Differs from print_str only in sending Print instead of PrintString.
int print_control(morlett_conn* conn, const char* sessionKey, const char* line, std::uint8_t forcePrint)
{
    if (!printable(conn, sessionKey, line))
        return kBadParameter;
    return plainInSession(*conn, sessionKey, [&](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return p.Print(r, line, forcePrint, k);
    });
}

int printegaisslip(morlett_conn* conn, const char* sessionKey, std::uint32_t shiftNum, std::uint32_t checkNum,
                   const char* kpp, const char* url, const char* sign, std::int8_t scale)
{
    // kpp takes the place of the text in the shared check, so url and sign are tested here. The
    // shift and receipt numbers go on as given.
    if (!printable(conn, sessionKey, kpp) || url == nullptr || sign == nullptr)
        return kBadParameter;
    return plainInSession(*conn, sessionKey, [&](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return p.PrintEgaisSlip(r, shiftNum, checkNum, kpp, url, sign, scale, k);
    });
}

int print_report(morlett_conn* conn, std::uint32_t reportCode)
{
    // Credentials are needed instead of a key because the report runs in a session of its own.
    // Code 0 is refused before any connection is made.
    if (conn == nullptr || reportCode == 0 || !hasCredentials(*conn))
        return kBadParameter;
    return plainStandAlone(*conn, [&](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return p.PrintReport(r, static_cast<std::int32_t>(reportCode), k);
    });
}

// Opens a session just for the signal; both times and the count go to Beep unchanged.
int beep(morlett_conn* conn, std::int32_t playingTime, std::int32_t silenceTime, std::int32_t repeatCount)
{
    if (conn == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    return plainStandAlone(*conn, [&](KktProtocol& p, KktProtocol::RESULT_INFO& r, const std::string& k) {
        return p.Beep(r, playingTime, silenceTime, repeatCount, k);
    });
}

int status_of_settlements(morlett_conn* conn, morlett_settlements_result* result)
{
    if (conn == nullptr || result == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    const auto send = [](KktProtocol& p, KktProtocol::SETTLEMENTS_INFO& answer, const std::string& key) {
        // The settlements answer doubles as the result record for RepeatPrint, so one object
        // serves the first send, the repeat and the second send. Only the final code decides
        // whether take runs.
        return withRepeatPrint(p, answer, key, [&] { return p.ReportStatusOfSettlements(answer, key); });
    };
    // Runs before CloseSession, so result can be filled although the call then returns a close
    // failure.
    const auto take = [result](const KktProtocol::SETTLEMENTS_INFO& a) {
        result->fiscalDocNum = a.fiscalDocNum;
        errorCopy(a.fnNum, result->fnNum);
        errorCopy(a.fiscalSign, result->fiscalSign);
    };
    return callStandAlone(*conn, answerCommand<KktProtocol::SETTLEMENTS_INFO>(send, take));
}

int get_check_status(morlett_conn* conn, const char* checkId, std::int32_t checkCount,
                     morlett_check_status* status)
{
    // Only a null checkId is refused; an empty one and any checkCount are passed on to the
    // service.
    if (conn == nullptr || checkId == nullptr || status == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // The record carries the request's receipt identifier and count.
    const auto send = [checkId, checkCount](KktProtocol& p, KktProtocol::CHECK_STATUS_INFO& answer,
                                            const std::string& key) {
        // answerCommand makes the record itself, so the request fields have to be set here, before
        // GetCheckStatus, which receives nothing else but the key. The answer comes back in the
        // same record.
        answer.checkID = checkId;
        answer.checkCount = checkCount;
        return p.GetCheckStatus(answer, key);
    };
    const auto take = [status](const KktProtocol::CHECK_STATUS_INFO& a) { fillCheckStatus(a, *status); };
    return callStandAlone(*conn, answerCommand<KktProtocol::CHECK_STATUS_INFO>(send, take));
}

// Acts on the library's log, not on a connection: 2 or -1 counts as on, 0 as off.
int set_debug(std::int32_t flag)
{
    SetDebug(flag != 0);
    return kOk;
}

int set_logfile(const char* path)
{
    // A null path leaves the log setting as it is; an empty one is passed on.
    if (path == nullptr)
        return kBadParameter;
    SetLogFile(path);
    return kOk;
}

} // namespace morlettlib::capi
