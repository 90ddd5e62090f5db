#pragma once
// The protocol conversation object: one per library call, on the service's
// address, port and reply time-out. Every command method has one shape:
// build the request object ("sessionKey" first, "command" second), write it
// in the form fixed for the command, log it, frame it, send it through the
// shared transport, check and log the answer, copy its typed members into the
// command's record, and return the record's code, a transport result
// (2003, 2004), 2002 for an empty answer, 2000 for an answer that is not
// JSON or 2001 for one that is not an object.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/KktRecords.h"
#include "common/json/Value.h"

namespace morlettlib {

class Clients;
class AnswerWalk;

class KktProtocol : public KktRecords {
public:
    // `ip` must be an address literal (callers resolve host names first).
    KktProtocol(const std::string& ip, std::uint16_t port, const std::int32_t& timeout,
                std::shared_ptr<Clients> clients);
    ~KktProtocol();

    // Connect time-out for a reply time-out: its bits 16..31 shifted right by
    // 8, in ms, or 3000 ms when that is 0.
    static std::int32_t connectTimeoutFor(std::int32_t timeout);
    std::int32_t timeout() const { return timeout_; }
    std::int32_t connectTimeout() const { return connectTimeout_; }

    static void MakeFrame(const std::string& text, std::uint32_t& frameLen, std::shared_ptr<std::uint8_t[]>& frame);

    // Log lines (when the client log is on); JSON secrets are masked.
    void LogJson(const std::string& prefix, const json::Value& object);
    void LogText(const std::string& prefix, const std::string& text);

    // Sessions, status, device information and registration.
    int OpenSession(const std::string& connectionPassword, const std::string& login, const std::string& password,
                    SESSION_OPEN_INFO& info);
    int CloseSession(RESULT_INFO& info, const std::string& sessionKey);
    int GetStatus(STATUS_INFO& info, const std::string& sessionKey);
    int GetCommonInfo(COMMON_INFO& info, const std::string& sessionKey);
    int RegisterKKT(RESULT_INFO& answer, const NEW_REGINFO& reg, const std::string& sessionKey);
    int ReregisterKKT(RESULT_INFO& answer, const NEW_REGINFO& reg, const std::string& sessionKey);

    // Clock, cash and shifts.
    int GetDateTime(DATETIME_INFO& info, const std::string& sessionKey);
    int SetDateTime(RESULT_INFO& info, const std::string& dateTime, const std::string& sessionKey);
    int BringMoney(RESULT_INFO& info, std::uint32_t cash, const std::string& sessionKey);
    int WithdrawMoney(RESULT_INFO& info, std::uint32_t cash, const std::string& sessionKey);
    int OpenShift(SHIFT_INFO& info, const std::string& sessionKey);
    int CloseShift(SHIFT_INFO& info, const std::string& sessionKey);

    // Reports, printing, settlements and the status of a receipt.
    int PrintEgaisSlip(RESULT_INFO& info, std::uint32_t shiftNum, std::uint32_t checkNum, const std::string& kpp,
                       const std::string& url, const std::string& sign, std::int8_t scale,
                       const std::string& sessionKey);
    int PrintReport(RESULT_INFO& info, std::int32_t reportCode, const std::string& sessionKey);
    int Print(RESULT_INFO& info, const std::string& line, std::uint8_t forcePrint, const std::string& sessionKey);
    int Beep(RESULT_INFO& info, std::int32_t playingTime, std::int32_t silenceTime, std::int32_t repeatCount,
             const std::string& sessionKey);
    int ReportStatusOfSettlements(SETTLEMENTS_INFO& info, const std::string& sessionKey);
    int GetCheckStatus(CHECK_STATUS_INFO& info, const std::string& sessionKey);
    int PrintQRCode(RESULT_INFO& info, const std::string& text, std::int8_t scale, const std::string& sessionKey);
    int PrintString(RESULT_INFO& info, const std::string& text, std::uint8_t forcePrint,
                    const std::string& sessionKey);
    int OpenBox(RESULT_INFO& info, const std::string& sessionKey);

    // Receipts.
    int OpenCheck(CHECK_INFO& info, std::uint8_t checkType, std::uint8_t taxSystem, std::uint8_t correctionType,
                  const std::string& causeName, const std::string& causeDocDate, const std::string& causeDocNum,
                  const std::string& sessionKey);
    int AddGoods(GOODS_RESULT_INFO& answer, const GOODS_INFO& goods, const std::string& sessionKey);
    int CloseCheck(CHECK_INFO& info, std::int64_t cash, std::int64_t ecash, std::int64_t prepayment,
                   std::int64_t credit, std::int64_t consideration, const std::string& sendCheckTo,
                   const std::string& addInfo, const std::string& sessionKey);
    int ResetCheck(RESULT_INFO& info, const std::string& sessionKey);
    int RepeatPrint(RESULT_INFO& info, const std::string& sessionKey);

    // Registration data: the service's answer, the fiscal-drive
    // configuration file of the service's computer (HTTP port 80; tests name
    // another port), and the two together.
    int GetRegistrationInfo(REGSTATUS_INFO& info, const std::string& sessionKey);
    int ReadFnCfg(REGSTATUS_INFO& info);
    int ReadFnCfg(REGSTATUS_INFO& info, std::uint16_t httpPort);
    int GetRegistrationInfoWithFnCfg(REGSTATUS_INFO& info, const std::string& sessionKey);
    // The configuration keys of "fncfg" in `text` (a fetched response) into
    // `info`; 0, 2000 (no JSON) or 2001 (not an object).
    int FillFromFnCfg(REGSTATUS_INFO& info, std::string_view text);

    // The 1C commands.
    int C1_DeviceTest(C1_DEVICE_TEST_INFO& info, const std::string& sessionKey);
    int C1_GetDataKKT(C1_DATA_KKT_INFO& info, const std::string& sessionKey);
    int C1_PrintTextDocument(C1_TEXT_DOC_INFO& info, const std::string& sessionKey);
    int C1_OpenShift(C1_SHIFT_INFO& info, const std::string& sessionKey);
    int C1_CloseShift(C1_SHIFT_INFO& info, const std::string& sessionKey);
    int C1_GetCurrentStatus(C1_CURRENT_STATUS_INFO& info, const std::string& sessionKey);
    int C1_ProcessCheck(C1_CHECK_INFO& info, const std::string& sessionKey);
    int C1_GetLineLength(C1_LINE_LENGTH_INFO& info, const std::string& sessionKey);
    int C1_PrintXReport(C1_X_REPORT_INFO& info, const std::string& sessionKey);
    int C1_ReportCurrentStatusOfSettlements(C1_SETTLEMENTS_INFO& info, const std::string& sessionKey);
    int C1_OperationFN(C1_OPERATION_FN_INFO& info, const std::string& sessionKey);
    int C1_ProcessCorrectionCheck(C1_CORRECTION_CHECK_INFO& info, const std::string& sessionKey);
    int C1_OpenCashDrawer(RESULT_INFO& info, const std::string& sessionKey);
    int C1_CashInOutcome(C1_CASH_INFO& info, const std::string& sessionKey);

    // Service shutdown (no session) and a caller-made request text.
    int Shutdown(RESULT_INFO& info);
    int SendString(SEND_STRING_INFO& info);

    // One counter group of "GetStatus": "qty" and "sum" when integers.
    static void ReadCounter(const json::Value& counter, std::int32_t& qty, std::int64_t& sum);

protected:
    enum class Form { Compact, Indented };

    // A request object with "sessionKey" (the key, or null) and "command".
    static json::Value request(const std::string* sessionKey, std::string_view command);
    static json::Value request(const std::string& sessionKey, std::string_view command)
    {
        return request(&sessionKey, command);
    }

    // The whole command shape: send, check, log, walk "result",
    // "description" and `walk` into `head` and the record.
    int command(const json::Value& request, Form form, RESULT_INFO& head, const AnswerWalk& walk);
    int command(const json::Value& request, Form form, RESULT_INFO& head);
    // command() with a request log line of its own prefix.
    int command(const json::Value& request, Form form, RESULT_INFO& head, const AnswerWalk& walk,
                const std::string& logPrefix);

    // Frames and sends `text`, the request of `commandName`; 0 with the
    // answer bytes, or 2003/2004. The answer is waited for as replyWaitMs
    // says for the command (ClientTimeouts.h).
    int transfer(std::string_view commandName, const std::string& text, std::shared_ptr<std::uint8_t[]>& answer,
                 std::uint64_t& answerLen);

    // Whether the last command() got an answer object (and logged it).
    bool answered() const { return answered_; }

private:
    int registration(std::string_view name, bool reregister, RESULT_INFO& answer, const NEW_REGINFO& reg,
                     const std::string& sessionKey);
    // Command pairs that differ only in the command's name.
    int cashCommand(std::string_view name, RESULT_INFO& info, std::uint32_t cash, const std::string& sessionKey);
    int shiftCommand(std::string_view name, SHIFT_INFO& info, const std::string& sessionKey);
    int printLine(std::string_view name, RESULT_INFO& info, const std::string& text, std::uint8_t forcePrint,
                  const std::string& sessionKey);
    int c1ShiftCommand(std::string_view name, C1_SHIFT_INFO& info, const std::string& sessionKey);

    std::shared_ptr<Clients> clients_;
    std::string ip_;
    std::uint16_t port_;
    std::int32_t timeout_;
    std::int32_t connectTimeout_;
    bool answered_ = false;
};

} // namespace morlettlib
