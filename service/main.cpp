// tilvard: runs only as the service TRV_tilvard under the service manager.
#include "service/ProductionHolders.h"
#include "service/Program.h"

int main()
{
    return tilvard::runTilvard(tilvard::productionHolderFactories());
}
