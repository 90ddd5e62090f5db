// tilvard: runs only as the service TRV_tilvard under the service manager.
#include "service/ProductionHolders.h"
#include "service/ServiceMain.h"

int main()
{
    tilvard::ServiceParts parts;
    parts.holderFactories = tilvard::productionHolderFactories();
    return tilvard::runService(std::move(parts));
}
