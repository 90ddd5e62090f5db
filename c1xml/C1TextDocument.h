#pragma once
// The lines of a 1C text document ("Document.Positions").

#include <vector>

#include "c1xml/C1Xml.h"
#include "devices/fr/Records.h"

namespace tilvard::c1xml {

// Text strings and barcodes of `positions` in document order; other
// elements are skipped. A TextString without Text, or a Barcode without
// BarcodeType or Barcode, throws MissingValue.
std::vector<lumo::trexch::C1DocumentLine> readDocumentLines(const Tree& positions);

} // namespace tilvard::c1xml
