/*
 * Decodes the raw values of four register parameters into plain records. Each parser takes its
 * offsets from a layout struct and works in two steps: it refuses a null pointer or a value
 * shorter than the layout, then copies the fields one by one. The length check comes before any
 * read or write, so a refused value leaves the record as it was, and the reads after it need no
 * bounds checks of their own. The parsers keep no state and do not depend on each other.
 */
#include "devices/fr/FrParams.h"

#include <algorithm>
#include <initializer_list>

#include "devices/fr/FrFrame.h"

namespace lumo::trexch {
namespace {

// Field offsets of each parameter's value.
struct FnStatusLayout {
    // Each offset is the one before it plus that field's width, and size is where the last field
    // ends: the serial number takes bytes 9 to 24, the document number starts at 25, and 25 + 4
    // gives 29. Changing a width moves everything after it.
    static constexpr size_t phase = 0, documentType = 1, dataReceived = 2, shiftOpen = 3,
                            warnings = 4, lastDocumentTime = 5, fnSerial = 9, fnSerialSize = 16,
                            lastDocumentNumber = 25, size = 29;
};
struct RegistrationLayout {
    static constexpr size_t time = 0, inn = 4, innSize = 12, regNumber = 16, regNumberSize = 20,
                            taxSystems = 36, workModes = 37, agents = 38, extraFlags = 39,
                            documentNumber = 40, size = 44;
};
struct UnsentLayout {
    static constexpr size_t state = 0, readState = 1, count = 2, firstNumber = 4, firstTime = 8,
                            size = 12;
};
struct ShiftLayout {
    static constexpr size_t state = 0, number = 1, receipts = 3, openTime = 5,
                            lastDocumentNumber = 9, size = 13;
};

bool oneOf(uint8_t v, std::initializer_list<uint8_t> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// A text field: up to its first NUL or its whole size.
std::string textField(const uint8_t* p, size_t size)
{
    // Without a NUL the search ends at p + size, so a text that fills its field is taken whole and
    // nothing past the field is read.
    const uint8_t* end = std::find(p, p + size, 0);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

}  // namespace

bool ParseFnStatus(const uint8_t* v, size_t length, FnStatus& out)
{
    using L = FnStatusLayout;
    if (v == nullptr || length < L::size)
        return false;
    // An unlisted phase such as 5 is skipped without failing the call: a fresh record keeps 0, a
    // reused one keeps its earlier phase.
    if (oneOf(v[L::phase], {0, 1, 3, 7, 15}))
        out.phase = v[L::phase];
    if (oneOf(v[L::documentType], {0, 1, 2, 4, 8, 16, 17, 18, 19, 20, 21, 23}))
        out.documentType = v[L::documentType];
    // Only the value 1 counts as true here, while ShiftStatus::open() takes any non-zero state as
    // open.
    out.documentDataReceived = v[L::dataReceived] == 1;
    out.shiftOpen = v[L::shiftOpen] == 1;
    out.warnings = v[L::warnings];
    out.lastDocumentTime = getU32(v + L::lastDocumentTime);
    // The explicit length keeps all 16 bytes, NULs included, where textField would stop at the
    // first one.
    out.fnSerialNumber.assign(reinterpret_cast<const char*>(v + L::fnSerial), L::fnSerialSize);
    out.lastDocumentNumber = getU32(v + L::lastDocumentNumber);
    return true;
}

bool ParseRegistrationInfo(const uint8_t* v, size_t length, RegistrationInfo& out)
{
    using L = RegistrationLayout;
    if (v == nullptr || length < L::size)
        return false;
    out.registrationTime = getU32(v + L::time);
    out.inn = textField(v + L::inn, L::innSize);
    out.regNumber = textField(v + L::regNumber, L::regNumberSize);
    out.taxSystems = v[L::taxSystems];
    out.workModes = v[L::workModes];
    out.agents = v[L::agents];
    out.extraFlags = v[L::extraFlags];
    out.registrationDocumentNumber = getU32(v + L::documentNumber);
    return true;
}

bool ParseUnsentDocuments(const uint8_t* v, size_t length, UnsentDocuments& out)
{
    using L = UnsentLayout;
    if (v == nullptr || length < L::size)
        return false;
    out.state = v[L::state];
    out.readState = v[L::readState];
    out.count = getU16(v + L::count);
    out.firstNumber = getU32(v + L::firstNumber);
    out.firstTime = getU32(v + L::firstTime);
    return true;
}

bool ParseShiftStatus(const uint8_t* v, size_t length, ShiftStatus& out)
{
    using L = ShiftLayout;
    if (v == nullptr || length < L::size)
        return false;
    out.state = v[L::state];
    out.number = getU16(v + L::number);
    out.receiptCount = getU16(v + L::receipts);
    out.openTime = getU32(v + L::openTime);
    out.lastDocumentNumber = getU32(v + L::lastDocumentNumber);
    return true;
}

}  // namespace lumo::trexch
