// Decoders of the register parameters the command sets read (0x5C answers).
// Each takes the TLV value and its length, returns false when the value is
// shorter than its layout, and otherwise fills its record. Extra bytes are
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo::trexch {

// Parameter 200: fiscal-drive status (29 bytes).
struct FnStatus {
    uint8_t phase = 0;         // 0, 1, 3, 7 or 15; above 1 means registered
    uint8_t documentType = 0;  // type of the document in progress
    bool documentDataReceived = false;
    bool shiftOpen = false;
    uint8_t warnings = 0;      // bit 0 replace soon, 1 exhausted, 2 memory 90 %, 3 OFD time-out
    uint32_t lastDocumentTime = 0;
    std::string fnSerialNumber;  // all 16 bytes
    uint32_t lastDocumentNumber = 0;
};

// Parameter 201: registration data (44 bytes).
struct RegistrationInfo {
    uint32_t registrationTime = 0;
    std::string inn;             // up to NUL or 12 bytes
    std::string regNumber;       // up to NUL or 20 bytes
    uint8_t taxSystems = 0;      // byte 36
    uint8_t workModes = 0;       // byte 37
    uint8_t agents = 0;          // byte 38
    uint8_t extraFlags = 0;      // byte 39
    uint32_t registrationDocumentNumber = 0;
};

// Parameter 204: OFD exchange status (12 bytes).
struct UnsentDocuments {
    uint8_t state = 0;      // byte 0
    uint8_t readState = 0;  // byte 1
    uint16_t count = 0;     // documents not yet sent
    uint32_t firstNumber = 0;
    uint32_t firstTime = 0;
};

// Parameter 206: shift status (13 bytes).
struct ShiftStatus {
    uint8_t state = 0;  // non-zero: open
    uint16_t number = 0;
    uint16_t receiptCount = 0;
    uint32_t openTime = 0;
    uint32_t lastDocumentNumber = 0;
    bool open() const { return state != 0; }
};

// Phase and document type keep their previous values when the register
// reports a value outside their sets, so `out` is read as well as written.
bool ParseFnStatus(const uint8_t* value, size_t length, FnStatus& out);
bool ParseRegistrationInfo(const uint8_t* value, size_t length, RegistrationInfo& out);
bool ParseUnsentDocuments(const uint8_t* value, size_t length, UnsentDocuments& out);
bool ParseShiftStatus(const uint8_t* value, size_t length, ShiftStatus& out);

}  // namespace lumo::trexch
