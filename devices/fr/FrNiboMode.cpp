// FrNiboMode: construction and the operations answered without the register.
#include "devices/fr/FrNiboMode.h"

#include <utility>

namespace lumo::trexch {

FrNiboMode::FrNiboMode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service)
    : exch_(std::move(exch)), service_(std::move(service))
{
}

} // namespace lumo::trexch
