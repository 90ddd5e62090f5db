#include "config/KkmCfg.h"

namespace lumo::trexch {

// The class only gathers static functions; the destructor is its one virtual
// member and is never run.
KkmCfg::~KkmCfg() = default;

}  // namespace lumo::trexch
