#pragma once
// The register configuration the settings groups work on, parsed from the
// last configuration image read. Kept out of VelmServiceLayer.h so that the
// command sets compile without the configuration library's headers.

namespace lumo::trexch {

struct VelmConfigState {
};

}  // namespace lumo::trexch
