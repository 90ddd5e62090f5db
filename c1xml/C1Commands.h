#pragma once
// The fourteen C1_ commands: each carries one method of the 1C driver
// interface. Every handler takes the request object and fills the answer
// text; each returns true.

#include <string>

#include "common/json/Value.h"

namespace tilvard {

class CommandServer;
class CommandTable;

// Binds the fourteen C1_ names of the command table to their handlers.
void registerC1Commands(CommandTable& table);

namespace c1xml {

bool cmd1cDeviceTest(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cGetCurrentStatus(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cGetLineLength(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cOpenCashDrawer(CommandServer& server, const json::Value& request, std::string& out);

bool cmd1cOpenShift(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cCloseShift(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cCashInOutcome(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cPrintXReport(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cReportCurrentStatusOfSettlements(CommandServer& server, const json::Value& request,
                                           std::string& out);

bool cmd1cGetDataKKT(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cOperationFN(CommandServer& server, const json::Value& request, std::string& out);

bool cmd1cPrintTextDocument(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cProcessCheck(CommandServer& server, const json::Value& request, std::string& out);
bool cmd1cProcessCorrectionCheck(CommandServer& server, const json::Value& request,
                                 std::string& out);

} // namespace c1xml
} // namespace tilvard
