#pragma once
// The library's one transport, made when the library is loaded and shared by
// every conversation object.

#include <memory>

#include "client/Clients.h"

namespace morlettlib {

const std::shared_ptr<Clients>& sharedClients();

} // namespace morlettlib
