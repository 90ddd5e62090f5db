#pragma once
// The 1C correction package: kind and basis of the correction, the total and
// its split by tax rate, and the payments.

#include "c1xml/C1Xml.h"
#include "devices/fr/Records.h"

namespace tilvard::c1xml {

// Throws when PaymentType is missing or not an integer, and RefusedValue for
// a negative amount.
void readCorrectionPackage(const Tree& package, lumo::trexch::C1CorrectionRecord& rec);

} // namespace tilvard::c1xml
