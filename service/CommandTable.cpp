/*
 * Turns the fixed name list into rows and attaches handlers to them. Binding needs the exact
 * spelling, while lookup of a client's command name ignores ASCII case; both scan the rows in
 * order.
 */
#include "service/CommandTable.h"

namespace tilvard {

namespace {

// Independent of the locale; bytes outside a to z, including those of UTF-8 sequences, pass
// unchanged.
char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    // The size check also keeps b[i] in range in the loop below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    return true;
}

const std::vector<std::string_view>& CommandTable::commandNames()
{
    // Built once, on first use. The views point at string literals, so the rows can keep them for
    // the whole run.
    static const std::vector<std::string_view> names = {
        "OpenSession", "CloseSession", "GetCommonInfo", "GetStatus", "GetRegistrationInfo",
        "OpenShift", "CloseShift", "BringMoney", "WithdrawMoney", "OpenCheck", "CloseCheck",
        "AddGoods", "RepeatPrint", "OpenBox", "ResetCheck", "PrintReport", "RegisterKKT",
        "ReregisterKKT", "CloseFN", "Print", "ReportStatusOfSettlements", "PrintEgaisSlip",
        "PrintText", "PrintBarCode", "SetDateTime", "GetDateTime", "PrintFDCopy",
        "PrintDocFromFN", "CheckMarkingCode", "GetMarkingCodeCheckResult",
        "AbortMarkingCodeChecking", "AcceptMarkingCode", "RejectMarkingCode",
        "ClearMarkingCodeValidationTable", "TSPIOTSetChallenge", "TSPIOTCheckChallenge",
        "TSPIOTSetDKMsg", "TSPIOTGetDKMsg", "C1_DeviceTest", "C1_GetDataKKT", "C1_OpenShift",
        "C1_CloseShift", "C1_GetCurrentStatus", "C1_PrintTextDocument", "C1_ProcessCheck",
        "C1_GetLineLength", "C1_PrintXReport", "C1_ReportCurrentStatusOfSettlements",
        "C1_OperationFN", "C1_ProcessCorrectionCheck", "C1_CashInOutcome", "C1_OpenCashDrawer",
        "getBaseVer", "readGoodsBase", "writeGoodsBase", "getProgress", "getGoodsBase",
        "breakOperation", "ConvertBaseToBin", "ConvertBaseFromBin", "ConvertSalesFromBin",
        "ReadSales", "GetSales", "ClearSales", "Shutdown", "ClosePorts", "GetDriverInfo",
        "GetEcrVer",
    };
    return names;
}

CommandTable::CommandTable()
{
    for (std::string_view name : commandNames())
        rows_.push_back(Row{name, nullptr});
}

// Binding an empty handler makes the name unknown to find() again.
bool CommandTable::bind(std::string_view name, CommandHandler handler)
{
    for (Row& row : rows_) {
        if (row.name == name) {
            row.handler = std::move(handler);
            return true;
        }
    }
    return false;
}

// The pointer leads into rows_, which does not grow after construction, so it stays valid as long
// as the table; a later bind() changes the handler behind it. "getstatus" finds "GetStatus".
const CommandHandler* CommandTable::find(std::string_view name) const
{
    for (const Row& row : rows_) {
        // The search ends at the first matching name even when it is unbound, so names that differ
        // only in case would hide one another.
        if (equalsIgnoreAsciiCase(row.name, name))
            return row.handler ? &row.handler : nullptr;
    }
    return nullptr;
}

} // namespace tilvard
