// The 1C driver command set: one operation per 1C driver method.
#pragma once

#include "devices/fr/Records.h"

namespace lumo::trexch {

// Each operation takes its record by reference, writes the result code and its
// text into the record's head and returns the same code. The slot order is a
// contract between the device families and the command server.
class C1Mode {
public:
    virtual ~C1Mode() = default;

    virtual int c1_GetDataKKT(C1DataKktRecord& rec) = 0;
    virtual int c1_OperationFN(C1OperationFnRecord& rec) = 0;
    virtual int c1_OpenShift(C1ShiftRecord& rec) = 0;
    virtual int c1_CloseShift(C1ShiftResultRecord& rec) = 0;
    virtual int c1_ProcessCheck(C1CheckPackageRecord& rec) = 0;
    virtual int c1_ProcessCorrectionCheck(C1CorrectionRecord& rec) = 0;
    virtual int c1_PrintTextDocument(C1TextDocumentRecord& rec) = 0;
    virtual int c1_CashInOutCome(C1CashRecord& rec) = 0;
    virtual int c1_PrintXReport(C1CashierRecord& rec) = 0;
    virtual int c1_GetCurrentStatus(C1StatusRecord& rec) = 0;
    virtual int c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec) = 0;
    virtual int c1_OpenCashDrawer(C1CommonRecord& rec) = 0;
    virtual int c1_GetLineLength(C1LineLengthRecord& rec) = 0;
    virtual int c1_DeviceTest(C1DeviceTestRecord& rec) = 0;

    // The answer of the last receipt or correction package never reached the
    // client (it had gone before the answer was written), so the till may not
    // know that the document was made: the package stays remembered, and the
    // same package sent again answers the first document's numbers.
    virtual void c1_AnswerNotDelivered() {}
};

} // namespace lumo::trexch
