#pragma once
// The 1C check package: receipt header, payments, positions and the text
// strings printed after the receipt.

#include "c1xml/C1Xml.h"
#include "devices/fr/Records.h"

namespace tilvard::c1xml {

// Reads "CheckPackage" into the receipt record and its TextString lines into
// `text`. Throws when PaymentType, TaxVariant, Positions, a required
// attribute of a position or the Text of a TextString is missing or
// unreadable, and RefusedValue for a negative amount or quantity.
void readCheckPackage(const Tree& package, lumo::trexch::C1CheckPackageRecord& rec,
                      lumo::trexch::C1CheckPositionsRecord& text);

// An agent sign left open (-1) becomes 1 when the paying agent and the money
// transfer operator are fully given and the supplier has a phone.
void applyAgentRule(lumo::trexch::C1CheckPackageRecord& rec);

} // namespace tilvard::c1xml
