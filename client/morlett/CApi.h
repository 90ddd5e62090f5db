/*
 * Declares the operations the library offers on a connection record, answering with an int code.
 * Cash, shift, report and query calls open a session with the record's credentials, run one
 * command in it and close it again. The drawer and text-printing calls instead run under a key the
 * application already holds, and leave that session open. Answers reach the application's records
 * once the command has succeeded, and texts allocated in them go back through the matching free_
 * call.
 */
#pragma once
// The bodies of the morlett_* exports, one per export and with its
// arguments. The exports add the library lock and the exception edge.

#include <cstdint>

#include "client/morlett/morlett.h"

namespace morlettlib::capi {

int open(morlett_conn* conn);
int opensession(morlett_conn* conn, char** sessionKey);
int closesession(morlett_conn* conn, char** sessionKey);

int getcommon_info(morlett_conn* conn, morlett_commoninfo* info);
// Frees cpl and the four texts that getcommon_info allocated and nulls the pointers; the record
// itself stays the application's.
int free_commoninfo(morlett_commoninfo* info);
int getstatus(morlett_conn* conn, morlett_status* status);
// Takes the address already held in resolved_ip, so that slot has to be filled before, for
// instance by an earlier getstatus.
int registerkkt(morlett_conn* conn, const morlett_regparams* params);
int re_registerkkt(morlett_conn* conn, const morlett_regparams* params, std::uint8_t reason);
int get_reginfo(morlett_conn* conn, morlett_reginfo* info);
int free_reginfo(morlett_reginfo* info);
int getdatetime(morlett_conn* conn, morlett_datetime* dateTime);
int setdatetime(morlett_conn* conn, const morlett_datetime* dateTime);

int bringmoney(morlett_conn* conn, std::uint32_t cash);
int withdrawmoney(morlett_conn* conn, std::uint32_t cash);
int openshift(morlett_conn* conn, std::int32_t* shiftNum);
// shiftNum is written as soon as the command succeeds, even if closing the session then fails.
int closeshift(morlett_conn* conn, std::int32_t* shiftNum);
int openbox(morlett_conn* conn, const char* sessionKey);

int set_value(const char* key, const char* value);
int opencheck(morlett_conn* conn, const char* sessionKey, std::uint8_t checkType, std::uint8_t taxSystem,
              std::uint8_t correctionType, const char* causeName, const morlett_datetime* causeDocDate,
              const char* causeDocNum, std::int32_t* numbers);
int addgoods(morlett_conn* conn, const char* sessionKey, const morlett_goods* goods, morlett_goods_result* result);
int resetcheck(morlett_conn* conn, const char* sessionKey);
int repeatprint(morlett_conn* conn, const char* sessionKey);
int closecheck(morlett_conn* conn, const char* sessionKey, const char* sendCheckTo, std::int64_t cash,
               std::int64_t ecash, std::int64_t prepayment, std::int64_t credit, std::int64_t consideration,
               const char* addInfo, morlett_check_result* result);

int print_qrcode(morlett_conn* conn, const char* sessionKey, const char* text, std::int8_t scale);
int print_str(morlett_conn* conn, const char* sessionKey, const char* str, std::uint8_t forcePrint);
int print_control(morlett_conn* conn, const char* sessionKey, const char* line, std::uint8_t forcePrint);
int printegaisslip(morlett_conn* conn, const char* sessionKey, std::uint32_t shiftNum, std::uint32_t checkNum,
                   const char* kpp, const char* url, const char* sign, std::int8_t scale);
int print_report(morlett_conn* conn, std::uint32_t reportCode);
int beep(morlett_conn* conn, std::int32_t playingTime, std::int32_t silenceTime, std::int32_t repeatCount);
int status_of_settlements(morlett_conn* conn, morlett_settlements_result* result);
int get_check_status(morlett_conn* conn, const char* checkId, std::int32_t checkCount,
                     morlett_check_status* status);
// Any nonzero flag counts as on; no connection is involved.
int set_debug(std::int32_t flag);
int set_logfile(const char* path);

// Tests: the pending receipt attributes back to their state at load.
void resetPendingForTests();

} // namespace morlettlib::capi
