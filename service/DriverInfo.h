#pragma once
// "GetDriverInfo": the driver's version texts; needs no session.

#include <string>

#include "common/json/Value.h"

namespace tilvard {

class CommandServer;
class CommandTable;

inline constexpr const char* kDriverBaseVersion = "0.6.1";
inline constexpr const char* kSalesVersion = "0.1.0";

// {"result":0,"driverVer":"1.14.0.720","protocolVer":"3.14","driverBaseVer":"0.6.1","salesVer":"0.1.0"}
bool cmdGetDriverInfo(CommandServer& server, const json::Value& request, std::string& answer);

void registerDriverInfoCommands(CommandTable& table);

} // namespace tilvard
