#pragma once
// One FiscalString of a 1C check package: a position of the receipt.

#include "c1xml/C1Xml.h"
#include "devices/fr/Records.h"

namespace tilvard::c1xml {

// Reads the position's attributes and normalises its goods identification.
// Throws when Name, Quantity, PriceWithDiscount, SumWithDiscount or Tax is
// missing or unreadable, and RefusedValue for a negative quantity or amount.
lumo::trexch::C1FiscalString readFiscalString(const Tree& fiscalString);

// GTIN and serial number as the register takes them for a marking type:
// "02" keeps neither; any other type pads a GTIN on the left with "0" to 14
// characters and a serial number on the right with blanks to 11.
void normaliseGoodsCode(lumo::trexch::C1FiscalString& position);

} // namespace tilvard::c1xml
