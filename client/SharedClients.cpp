/*
 * Builds the shared transport on the first call; later calls return that same pointer.
 */
#include "client/SharedClients.h"

namespace morlettlib {

const std::shared_ptr<Clients>& sharedClients()
{
    static const std::shared_ptr<Clients> clients = std::make_shared<Clients>();
    return clients;
}

} // namespace morlettlib
