// The register's command handling, apart from the wire: one handler per
// command code in a table, each taking the decoded payload and the register
// state and giving back a result code and answer data. No I/O here.
#pragma once

#include <cstdint>
#include <span>

#include "tests/emulators/fr/FrEmulator.h"

namespace tv::fremu {

// Result codes the emulated register answers with.
enum RegisterCode : uint16_t {
    kOk = 0,
    kBadState = 6,
    kNotRegistered = 11,
    kNoOfdMessages = 12,
    kBadCrc = 14,
    kNoSuchCommand = 15,
    kBadFormat = 16,
    kBadField = 17,
    kFieldTooLong = 19,
    kOutOfRange = 20,
    kRegistrationData = 25,
    kFiscalClosed = 29,
    kShiftOpen = 30,
    kShiftClosed = 31,
    kNotEnoughCash = 85,
    kFnNoData = 264,
    kFnShiftOver24h = 278,
};

// Command codes the register serves.
enum CommandCode : uint8_t {
    kCmdOpenDrawer = 0x38,
    kCmdIdentity = 0x45,
    kCmdFeedAndCut = 0x52,
    kCmdTlvOperation = 0x53,
    kCmdWriteParam = 0x57,
    kCmdReadParam = 0x5C,
    kCmdBarcode = 0xA0,
    kCmdOfdMessage = 0xA1,
    kCmdDataBlock = 0xA2,
};

struct ModelContext {
    RegisterState& state;
    const Identity& identity;
    const CodePageQuirks& quirks;
};

struct Outcome {
    uint16_t code = kOk;
    Bytes data;
};

// What a command addresses beyond its code (operation, parameter, block
// kind), read from the payload so result rules can match it before the
// handler runs. Fills the journal entry's decoded fields as a side effect.
std::optional<uint16_t> selectorOf(uint8_t command, std::span<const uint8_t> payload, JournalEntry& entry);

// Runs the command against the state. Unknown commands answer 15.
Outcome handleCommand(ModelContext& ctx, uint8_t command, std::span<const uint8_t> payload,
                      const JournalEntry& entry);

// Device parameter answers (0x5C): the TLV tag and value, or nullopt when
// the register has no such parameter.
struct ParamValue {
    uint16_t tag;
    Bytes value;
};
std::optional<ParamValue> readParameter(const ModelContext& ctx, uint16_t number);

// Answer of the 0x53 operations; declared here so the table in FrModel.cpp
// can dispatch to FrOperations.cpp.
Outcome runOperation(ModelContext& ctx, uint16_t op, const TlvTree& list);

// The document as op 87 answers it: one TLV whose tag is the document type.
Bytes encodeDocument(const RegisterState& state, const FiscalDocument& doc);

}  // namespace tv::fremu
