#pragma once
// The commands that make a fiscal document or move cash: the service answers
// them within fiscal_bound (common/FiscalBound.h), and a client waits for
// their answer at least that long. This is the one list of them; a command
// not named here is waited for as its caller's time-out says.

#include <array>
#include <string_view>

namespace fiscal_bound {

inline constexpr std::array<std::string_view, 18> kFiscalCommands = {
    // JSON commands. A correction receipt is an "OpenCheck" of a correction
    // type; its document is made by the "CloseCheck" that follows.
    "OpenShift",
    "CloseShift",
    "BringMoney",
    "WithdrawMoney",
    "CloseCheck",
    "ReportStatusOfSettlements",
    "RegisterKKT",
    "ReregisterKKT",
    "CloseFN",
    // 1C commands that print or register.
    "C1_OpenShift",
    "C1_CloseShift",
    "C1_ProcessCheck",
    "C1_ProcessCorrectionCheck",
    "C1_CashInOutcome",
    "C1_PrintXReport",
    "C1_PrintTextDocument",
    "C1_ReportCurrentStatusOfSettlements",
    "C1_OperationFN",
};

// True for a command of the list; the service matches command names without
// regard to ASCII letter case, and so does this.
constexpr bool isFiscalCommand(std::string_view name)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::string_view fiscal : kFiscalCommands) {
        if (fiscal.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = upper(fiscal[i]) == upper(name[i]);
        if (same)
            return true;
    }
    return false;
}

} // namespace fiscal_bound
