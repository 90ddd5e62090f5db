#pragma once
// The JSON device command handlers: receipts, shifts, cash, status and
// information, marking codes, printing, challenge and DK messages, and
// registration. Each group binds its commands with one registration
// function; registerAllCommands calls them all.
//
// The handlers are generic over the Holder interface: every device family
// serves them through its NiboMode command set and its ServiceLayer.

#include <functional>

namespace tilvard {

class CommandTable;

// The local calendar year now. "AddGoods" refuses the 22 % VAT rates before
// 2026; tests put another year source in place.
using YearSource = std::function<int()>;
int localCalendarYear();

// "OpenCheck", "AddGoods", "CloseCheck".
void registerReceiptCommands(CommandTable& table, YearSource year = localCalendarYear);
// "OpenShift", "CloseShift", "BringMoney", "WithdrawMoney", "CloseFN",
// "GetDateTime", "SetDateTime", "ResetCheck", "ReportStatusOfSettlements".
void registerShiftCashCommands(CommandTable& table);
// "GetStatus", "GetCommonInfo", "GetRegistrationInfo".
void registerStatusInfoCommands(CommandTable& table);
// "CheckMarkingCode", "GetMarkingCodeCheckResult", "AbortMarkingCodeChecking",
// "AcceptMarkingCode", "RejectMarkingCode", "ClearMarkingCodeValidationTable".
void registerMarkingCommands(CommandTable& table);
// "OpenBox", "Print", "PrintBarCode", "PrintEgaisSlip", "PrintText",
// "PrintReport", "RepeatPrint", "PrintFDCopy", "PrintDocFromFN".
void registerPrintingCommands(CommandTable& table);
// "TSPIOTSetChallenge", "TSPIOTCheckChallenge", "TSPIOTSetDKMsg",
// "TSPIOTGetDKMsg".
void registerChallengeCommands(CommandTable& table);
// "RegisterKKT", "ReregisterKKT".
void registerRegistrationCommands(CommandTable& table);
// The goods-base, sales, transfer-progress and version commands and the
// goods-base and sales converters.
void registerGoodsSalesCommands(CommandTable& table);

// Every group above.
void registerDeviceCommands(CommandTable& table);

} // namespace tilvard
