#pragma once
// The device helpers of the settings page: the list of open registers and
// the check that finds or opens the register of a serial port. Each takes
// the command lock of the server while it runs.

#include <memory>
#include <string>
#include <vector>

#include "devices/fr/Holder.h"

namespace tilvard {

class CommandServer;

// {"result":0,"description":"Успешное выполнение","holders":[...]}
std::string webConfigInfo(CommandServer& server);

// The holder of the port when it is open and answers; else null, with the
// text to send in `answer` (the success text when a holder is returned).
std::shared_ptr<lumo::trexch::Holder> webDeviceCheck(CommandServer& server, std::string model,
                                                     std::string port, int baudRate,
                                                     const std::string& serialNumber,
                                                     std::string& answer, bool debug);

// Drops the holder of a port unless a live session holds it.
void webHolderRelease(CommandServer& server, const std::string& port);
// The holder of a port, or null.
std::shared_ptr<lumo::trexch::Holder> webHolderFind(CommandServer& server,
                                                    const std::string& port);

// The print line width of a register in characters, as the register says
// it; `width` is the fallback of 32 with the reason in `description` when it
// cannot say.
struct WebLineWidth {
    static constexpr int kFallback = 32;
    int result = 0;
    std::string description;
    int width = kFallback;
};
WebLineWidth webLineWidth(CommandServer& server, lumo::trexch::Holder& holder);

// The serial devices present on this machine, sorted: /dev/ttyS*,
// /dev/ttyUSB*, /dev/ttyACM* and the stable names under /dev/serial/by-id.
std::vector<std::string> serialDevicePaths(const std::string& devRoot = "/dev");

}  // namespace tilvard
