// tilvard: runs only as the service TRV_tilvard under the service manager.
#include "service/HttpServer.h"
#include "service/ProductionHolders.h"
#include "service/ServiceMain.h"
#include "velmkkm/protobuffer/ProtobufLog.h"

int main()
{
    // Before any register message is built: protobuf's own reports go to the
    // service log, never to a console the service does not have.
    routeProtobufLog();
    tilvard::ServiceParts parts;
    parts.holderFactories = tilvard::productionHolderFactories();
    // The web front end lives as long as the service entry runs.
    tilvard::HttpServer web;
    parts.startWeb = [&web](std::uint16_t port, tilvard::CommandServer& server) {
        // The register routes reach the holders through the command server.
        web.setCommandServer(&server);
        web.httpstart(port);
    };
    parts.stopWeb = [&web] { web.stop(); };
    return tilvard::runService(std::move(parts));
}
