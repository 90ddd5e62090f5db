// tilvard: runs only as the service TRV_tilvard under the service manager.
#include "service/HttpServer.h"
#include "service/ProductionHolders.h"
#include "service/ServiceMain.h"

int main()
{
    tilvard::ServiceParts parts;
    parts.holderFactories = tilvard::productionHolderFactories();
    // The web front end lives as long as the service entry runs.
    tilvard::HttpServer web;
    parts.startWeb = [&web](std::uint16_t port) { web.httpstart(port); };
    parts.stopWeb = [&web] { web.stop(); };
    return tilvard::runService(std::move(parts));
}
