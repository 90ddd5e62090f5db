// The JSON driver command set: one operation per JSON device command.
#pragma once

#include <cstdint>

#include "devices/fr/Records.h"

namespace lumo::trexch {

// Each operation takes its record by reference, writes the result code and its
// text into the record's head and returns the same code. The slot order is a
// contract between the device families and the command server.
class NiboMode {
public:
    virtual ~NiboMode() = default;

    // A receipt this command set holds between commands (open, or its
    // close's outcome not yet answered), which a new holder would not know.
    virtual bool holdsReceipt() const { return false; }

    // close: false opens the shift, true closes it.
    virtual int OpenShift(NiboShiftRecord& rec, bool close) = 0;
    virtual int CloseShift(NiboShiftRecord& rec) = 0;
    virtual int GetStatus(NiboStatusRecord& rec) = 0;
    virtual int GetCommonInfo(NiboCommonInfo& rec) = 0;
    virtual int GetRegistrationInfo(NiboRegistrationInfoRecord& rec) = 0;
    // deposit: true deposits, false withdraws.
    virtual int BringMoney(NiboCashRecord& rec, bool deposit) = 0;
    virtual int WithdrawMoney(NiboCashRecord& rec) = 0;
    virtual int RepeatPrint(NiboResult& rec) = 0;
    virtual int OpenBox(NiboDeviceRecord& rec) = 0;
    virtual int RegisterKKT(NiboRegistrationRecord& rec) = 0;
    virtual int ReregisterKKT(NiboRegistrationRecord& rec) = 0;
    // format: written to register parameter 14 before an X report.
    virtual int PrintReport(NiboReportRecord& rec, std::uint16_t format) = 0;
    virtual int CloseFN(NiboFnReportRecord& rec) = 0;
    virtual int PrintEgaisSlip(NiboEgaisSlipRecord& rec) = 0;
    virtual int PrintEgaisSlipEx(NiboEgaisSlipRecord& rec) = 0;
    virtual int ReportStatusOfSettlements(NiboFnReportRecord& rec) = 0;
    virtual int Print(NiboPrintElement& rec) = 0;
    virtual int PrintText(NiboPrintElement& rec) = 0;
    virtual int PrintBarCode(NiboBarcodeRecord& rec) = 0;
    virtual int FeedAndCut(NiboDeviceRecord& rec) = 0;
    virtual int OpenCheck(NiboOpenCheckParams& rec) = 0;
    virtual int AddGoods(NiboGoodsItem& rec) = 0;
    virtual int CloseCheck(NiboCloseCheckParams& rec) = 0;
    virtual int PrintFDCopy(NiboFdCopyRecord& rec) = 0;
    virtual int CheckMarkingCode(NiboMarkingCodeRecord& rec) = 0;
    virtual int GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& rec) = 0;
    virtual int AbortMarkingCodeChecking(NiboResult& rec) = 0;
    virtual int AcceptMarkingCode(NiboMarkingCodeResultRecord& rec) = 0;
    virtual int RejectMarkingCode(NiboResult& rec) = 0;
    virtual int ClearMarkingCodeValidationTable(NiboResult& rec) = 0;
    virtual int TSPIOTSetChallenge(NiboChallengeRecord& rec) = 0;
    virtual int TSPIOTCheckChallenge(NiboChallengeRecord& rec) = 0;
    virtual int TSPIOTSetDKMsg(NiboDkMsgRecord& rec) = 0;
    virtual int TSPIOTGetDKMsg(NiboDkMsgRecord& rec) = 0;
};

} // namespace lumo::trexch
