/*
 * Ties each 1C command name to the handler that serves it, in the table the caller passes in. The
 * names are the ones clients send, so renaming a handler is harmless while changing a string is
 * not. The handlers bound here share one signature: server, request and output text.
 */
#include "c1xml/C1Commands.h"

#include "service/CommandTable.h"

namespace tilvard {

void registerC1Commands(CommandTable& table)
{
    using namespace c1xml;
    table.bind("C1_DeviceTest", cmd1cDeviceTest);
    table.bind("C1_GetDataKKT", cmd1cGetDataKKT);
    table.bind("C1_OpenShift", cmd1cOpenShift);
    table.bind("C1_CloseShift", cmd1cCloseShift);
    table.bind("C1_GetCurrentStatus", cmd1cGetCurrentStatus);
    table.bind("C1_PrintTextDocument", cmd1cPrintTextDocument);
    table.bind("C1_ProcessCheck", cmd1cProcessCheck);
    table.bind("C1_GetLineLength", cmd1cGetLineLength);
    table.bind("C1_PrintXReport", cmd1cPrintXReport);
    table.bind("C1_ReportCurrentStatusOfSettlements", cmd1cReportCurrentStatusOfSettlements);
    table.bind("C1_OperationFN", cmd1cOperationFN);
    table.bind("C1_ProcessCorrectionCheck", cmd1cProcessCorrectionCheck);
    table.bind("C1_CashInOutcome", cmd1cCashInOutcome);
    table.bind("C1_OpenCashDrawer", cmd1cOpenCashDrawer);
}

} // namespace tilvard
