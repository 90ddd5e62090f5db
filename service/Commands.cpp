// Every handler group of the program binds its commands here.
#include "c1xml/C1Commands.h"
#include "service/Cmds.h"
#include "service/CommandTable.h"
#include "service/DriverInfo.h"
#include "service/Sessions.h"

namespace tilvard {

void registerAllCommands(CommandTable& table)
{
    registerSessionCommands(table);
    registerDriverInfoCommands(table);
    registerDeviceCommands(table);
    registerGoodsSalesCommands(table);
    registerC1Commands(table);
}

} // namespace tilvard
