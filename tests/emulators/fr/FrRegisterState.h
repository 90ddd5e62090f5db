// The register's model: what a test can set up before the driver talks to the
// emulator and read back afterwards. Plain data; FrEmulator guards it with
// its lock and the command handlers change it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/emulators/fr/FrTlv.h"

namespace tv::fremu {

// Life phases of the fiscal drive as parameter 200 reports them.
enum class FnPhase : uint8_t {
    Ready = 1,        // not registered yet
    Fiscal = 3,       // registered, fiscal mode
    PostFiscal = 7,   // fiscal mode closed
    Archive = 15,
};

// Fiscal document types (the container tag of the document).
enum class DocType : uint16_t {
    Registration = 1,
    ShiftOpen = 2,
    Receipt = 3,
    ShiftClose = 5,
    FnClose = 6,
    Reregistration = 11,
    SettlementReport = 21,
    Correction = 31,
};

// One document in the fiscal drive's archive; op 87 answers with it.
struct FiscalDocument {
    uint32_t number = 0;
    DocType type = DocType::Receipt;
    uint32_t time = 0;
    uint32_t fiscalSign = 0;
    uint16_t shiftNumber = 0;
    uint16_t receiptNumber = 0;    // receipts only: number within the shift
    uint16_t operation = 0;        // the 0x53 operation that made it
    TlvTree content;               // the TLV list the host sent for it
};

struct Registration {
    uint32_t time = 0;
    std::string inn = "7700000000";            // ASCII, up to 12
    std::string regNumber = "0000000001012345"; // ASCII, up to 20
    uint8_t taxSystems = 0x01;
    uint8_t workMode = 0;
    uint8_t agents = 0;
    uint8_t extraFlags = 0;
    uint32_t documentNumber = 0;
};

struct Shift {
    bool open = false;
    uint16_t number = 0;
    uint16_t receipts = 0;       // receipts (and corrections) in the shift
    uint32_t openTime = 0;
};

struct OfdQueue {
    std::deque<Bytes> outgoing;  // messages the register wants relayed (front first)
    std::vector<Bytes> answers;  // answers handed back with 0xA2 kind 0
    uint32_t firstWord = 0;      // words in front of the message in the 0xA1 answer
    uint32_t secondWord = 0;
};

struct Printout {
    std::vector<Bytes> textBlocks;   // 0xA2 kind 1 blocks, as received (CP866)
    struct Barcode { uint16_t kind; Bytes data; };
    std::vector<Barcode> barcodes;   // 0xA0
    struct Feed { uint8_t lines; uint8_t flag; };
    std::vector<Feed> feeds;         // 0x52
    struct Drawer { uint8_t number, time1, time2, flag; };
    std::vector<Drawer> drawers;     // 0x38
};

struct RegisterState {
    // Clock of the register: wall-clock seconds counted as UTC. Parameter 11
    // reads and writes it; new documents take their time from it.
    uint32_t clock = 1767261600;  // 2026-01-01T10:00:00

    FnPhase phase = FnPhase::Fiscal;
    uint8_t documentInProgress = 0;
    uint8_t warnings = 0;                       // parameter 200 byte 4
    std::string fnSerial = "9999078902001234";  // 16 ASCII characters
    uint32_t lastDocumentNumber = 1;
    uint32_t lastDocumentTime = 1767258000;
    uint32_t nextFiscalSign = 1000000001;       // sign of the next document; grows per document

    Registration registration;
    Shift shift;

    uint8_t ffdKkt = 3;   // parameter 214: 1 "1.0", 2 "1.05", 3 "1.1"
    uint8_t ffdFn = 3;    // parameter 215

    // Documents not yet confirmed by the OFD (parameters 204 and 205).
    uint16_t unsentCount = 0;
    uint32_t unsentFirstNumber = 0;
    uint32_t unsentFirstTime = 0;

    uint64_t cash = 0;        // parameter 305, kopecks
    uint16_t paperPrint = 1;  // parameter 16 as last written
    uint16_t reportFormat = 0;  // parameter 14 as last written

    // Texts of the registration parameters (UTF-8; sent as CP866).
    std::map<uint16_t, std::string> texts = {
        {207, "ООО \"Тест\""}, {208, "г. Москва, ул. Тестовая, 1"}, {216, "Магазин"},
        {209, "7704211201"},   {210, "ООО \"Оператор\""},          {212, ""},
        {65, "www.nalog.gov.ru"}, {75, "kkt@example.ru"},
    };
    std::string ofdHost = "127.0.0.1";  // parameter 61
    uint16_t ofdPort = 0;               // parameter 62

    // Raw parameter values written with 0x57 (number -> value bytes as sent).
    std::map<uint16_t, Bytes> written;
    // Parameter answers forced by a test: the TLV tag (bare, normally the
    // parameter number) and value sent instead of the modelled value.
    struct ParamOverride { uint16_t tag; Bytes value; };
    std::map<uint16_t, ParamOverride> paramOverrides;

    std::map<uint32_t, FiscalDocument> documents;
    // When set, receipts in a shift opened more than 24 hours before the
    // clock are refused with the fiscal drive's code 278, as a drive does.
    bool shiftLimit24h = false;
    // Where 1077 sits in an op-87 answer: right after the header items, or
    // after the whole content (so a long document carries it past 328 bytes).
    bool fiscalSignLast = false;
    // Bytes an op-87 answer carries after the document's TLV, as some
    // firmware sends them.
    Bytes documentTrailer;

    OfdQueue ofd;
    Printout printout;
};

}  // namespace tv::fremu
