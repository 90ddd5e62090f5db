/*
 * Builds a fixed set of version texts into one JSON answer, reading neither the server nor the
 * request.
 */
#include "service/DriverInfo.h"

#include "common/Settings.h"
#include "service/Answer.h"
#include "service/CommandTable.h"

namespace tilvard {

bool cmdGetDriverInfo(CommandServer&, const json::Value&, std::string& out)
{
    json::Value answer = json::Value::object();
    fillResult(answer, 0, kTextSuccess);
    answer.push("driverVer", driverVersion());
    answer.push("protocolVer", kProtocolVersion);
    answer.push("driverBaseVer", kDriverBaseVersion);
    answer.push("salesVer", kSalesVersion);
    return writeAnswer(answer, out);
}

void registerDriverInfoCommands(CommandTable& table)
{
    // The dispatcher ignores ASCII case in command names, so "getdriverinfo" reaches this handler
    // too.
    table.bind("GetDriverInfo", cmdGetDriverInfo);
}

} // namespace tilvard
