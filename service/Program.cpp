#include "service/Program.h"

#include "service/HttpServer.h"
#include "service/ServiceMain.h"
#include "velmkkm/protobuffer/ProtobufLog.h"

namespace tilvard {

int runTilvard(std::shared_ptr<const HolderFactories> holderFactories, unsigned hostTimeDivisor)
{
    // Before any register message is built: protobuf's own reports go to the
    // service log, never to a console the service does not have.
    routeProtobufLog();
    ServiceParts parts;
    parts.holderFactories = std::move(holderFactories);
    if (hostTimeDivisor > 1) {
        parts.stopRenewPeriod = times::kStopRenewPeriod / hostTimeDivisor;
        parts.sessionLifetime = std::chrono::milliseconds(times::kSessionLifetime) / hostTimeDivisor;
    }
    // The web front end lives as long as the service entry runs.
    HttpServer web;
    parts.startWeb = [&web](std::uint16_t port, CommandServer& server) {
        // The register routes reach the holders through the command server.
        web.setCommandServer(&server);
        web.httpstart(port);
    };
    parts.stopWeb = [&web] { web.stop(); };
    return runService(std::move(parts));
}

} // namespace tilvard
