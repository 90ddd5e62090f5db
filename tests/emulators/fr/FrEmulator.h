// An FR-family cash register on the master side of a pseudo-terminal.
//
// The driver under test opens devicePath() as its serial port; the emulator's
// own thread reads the host's command frames, answers them as a register
// would, keeps a journal of what it received and models the register state
// that tests assert on. Faults on the wire are switched on per answer.
//
//   tv::fremu::FrEmulator emu;            // default identity, registered, shift closed
//   emu.start();
//   openDriverOn(emu.devicePath());
//   ...
//   auto entries = emu.journal();         // what the driver sent
//   auto st = emu.state();                // shift, documents, printout ...
//
// Recipes:
//   emu.operations(4).at(0).tlv           // the receipt's TLV tree (findTag, TlvNode::find)
//   emu.failOperation(4, 31)              // the register refuses receipts: "Смена не открыта"
//   emu.failParameter(206, 1, 1)          // one failing read-back after a fiscal document
//   emu.updateState([](RegisterState& s) { s.fiscalSignLast = true; })  // long op-87 answers
//   emu.queueOfdMessage(msg); emu.updateState(... s.ofdHost/ofdPort ...) // OFD relay
//   emu.injectFault(Fault::BadCrc)        // next answer only; FaultPlan for a command/count
//   FaultPlan lost(Fault::Silence, 0x53); lost.selector = 4;  // the receipt made, its answer lost
//   FaultPlan late(Fault::Late, 0x53); late.delay = 600ms;  // answered after the host gave up
//   FaultPlan refused(Fault::RefuseAfterActing, 0x53); refused.code = 4;  // made, yet refused
//   WireShape w; w.leadingAcks = 2; w.enqStatuses = {0x08}; emu.setWireShape(w);
//
// The emulator's own pauses (EmulatorTimings) are its production values by
// default; tests that need a quicker register shorten them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/emulators/fr/FrRegisterState.h"
#include "tests/emulators/fr/FrTlv.h"
#include "tests/emulators/fr/FrWire.h"

namespace tv::fremu {

// Identity answered to 0x45 and the answer header's constant parts.
struct Identity {
    std::string serialNumber = "0123456789";  // up to 20 bytes
    std::string model = "ФР-Тест-Ф";           // first text, UTF-8, sent as CP866
    std::string secondText = "ФН-1.1";         // second text
    uint16_t firmwareVersion = 307;
    uint16_t buildNumber = 42;
};

// Ways the register writes its texts that a driver must cope with.
struct CodePageQuirks {
    // Identity texts fill their whole field with no NUL terminator.
    bool identityWithoutNul = false;
    // String parameters end with a NUL byte followed by junk bytes.
    bool textParamNulAndJunk = false;
};

// Pauses of the emulator's own wire handling; tests shorten or stretch them.
struct EmulatorTimings {
    // A frame left incomplete this long is dropped (the host gave up on it).
    std::chrono::milliseconds frameGap{1000};
    // How long the register waits for the host's reply to an ENQ.
    std::chrono::milliseconds enqReplyWait{2000};
    // Pause between ENQs of an ENQ flood.
    std::chrono::milliseconds enqFloodInterval{20};
};

struct EmulatorOptions {
    Identity identity;
    CodePageQuirks quirks;
    EmulatorTimings timings;
    uint16_t flags = 0;        // answer flags word; bit 1: 25-character lines
    uint8_t status = 0;        // answer status byte
    RegisterState initial;     // state at start()
};

// Faults applied to the register's next answers.
enum class Fault {
    BadCrc,          // the answer's CRC is wrong
    WrongEcho,       // the answer carries another command byte
    ShortFrame,      // a valid frame of 8 bytes (no room for the answer header)
    TinyLength,      // a valid frame of 9 bytes whose length field is 6
    StallAfterStx,   // STX, the length and part of the frame, then nothing
    Silence,         // no answer at all (the command was carried out)
    LostCommand,     // the command is lost before the register acts on it: no effect, no answer
    NoiseBeforeStx,  // bytes of line noise in front of the frame
    EnqFlood,        // ENQ after ENQ, never the answer
    Truncated,       // the frame with its last bytes missing, then nothing
    Replace,         // FaultPlan::bytes sent as they are instead of the answer
    Late,            // the command is carried out, its answer sent after FaultPlan::delay
    RefuseAfterActing,  // the command is carried out, yet answered with FaultPlan::code
};

struct FaultPlan {
    FaultPlan() = default;
    FaultPlan(Fault f, std::optional<uint8_t> onlyCommand = std::nullopt, int times = 1, Bytes wire = {})
        : fault(f), command(onlyCommand), count(times), bytes(std::move(wire)) {}

    Fault fault = Fault::Silence;
    std::optional<uint8_t> command;  // only answers to this command; any when empty
    std::optional<uint16_t> selector; // and only to this operation/parameter/block kind
    int count = 1;                   // answers affected; -1 for every one
    Bytes bytes;                     // Replace: what goes on the wire
    std::chrono::milliseconds delay{0};  // Late: how long the answer waits
    uint16_t code = 4;               // RefuseAfterActing: the result code answered
};

// Shape of every answer on the wire (no fault involved).
struct WireShape {
    int leadingAcks = 0;                      // 0x06 bytes before each answer
    std::chrono::milliseconds ackInterval{0}; // pause after each of them
    std::vector<uint8_t> enqStatuses;         // ENQ rounds before each answer, one status each
    std::chrono::milliseconds enqStatusDelay{0};  // pause between an ENQ and its status byte
    std::chrono::milliseconds answerDelay{0}; // pause before the answer starts
    size_t chunkSize = 0;                     // answer written in chunks of this size (0: at once)
    std::chrono::milliseconds chunkInterval{0};
    // Extra pause before the answers to single commands (e.g. a slow 0xA1
    // to keep the OFD side busy), on top of answerDelay.
    std::map<uint8_t, std::chrono::milliseconds> commandDelays;
};

// Result codes the register answers instead of performing a command.
struct ResultRule {
    uint8_t command = 0;
    std::optional<uint16_t> selector;  // 0x53: operation; 0x5C, 0x57: parameter; 0xA2: block kind
    uint16_t code = 6;
    int count = -1;                    // answers affected; -1 for every one
};

// One thing the register received.
struct JournalEntry {
    enum Kind { Command, Stray, EnqReply } kind = Command;
    uint8_t command = 0;
    Bytes payload;            // after the command byte
    Bytes raw;                // the whole frame (or the stray byte)
    bool crcOk = true;
    // 0x53: operation code and decoded list; tlvOk false when it did not parse.
    std::optional<uint16_t> operation;
    TlvTree tlv;
    bool tlvOk = false;
    // 0x5C, 0x57: the parameter number; 0xA2: the block kind.
    std::optional<uint16_t> parameter;
    uint16_t answerCode = 0;  // the result code answered (0 when not answered)
    bool answered = false;
};

class FrEmulator {
public:
    FrEmulator();
    explicit FrEmulator(EmulatorOptions options);
    ~FrEmulator();
    FrEmulator(const FrEmulator&) = delete;
    FrEmulator& operator=(const FrEmulator&) = delete;

    // Opens the pseudo-terminal and starts serving it. False when the
    // pseudo-terminal could not be made (errno tells why).
    bool start();
    // Stops the thread and closes the pseudo-terminal. Idempotent. It also
    // serves as a pulled cable: the driver's open slave side sees a hang-up.
    void stop();
    bool running() const;
    // The slave side's path (e.g. /dev/pts/7), valid after start().
    std::string devicePath() const;

    // --- journal -------------------------------------------------------
    std::vector<JournalEntry> journal() const;
    std::vector<JournalEntry> commands(uint8_t command) const;  // Command entries of one code
    std::vector<JournalEntry> operations(uint16_t op) const;    // 0x53 entries of one operation
    void clearJournal();
    // Waits until the journal holds an entry that the predicate accepts.
    bool waitFor(const std::function<bool(const JournalEntry&)>& pred,
                 std::chrono::milliseconds timeout) const;
    bool waitForCommand(uint8_t command, std::chrono::milliseconds timeout) const;
    // Called on the emulator's thread for every new journal entry, before the
    // answer goes out (e.g. to trace a session, or to change the state).
    void setObserver(std::function<void(const JournalEntry&)> observer);

    // --- register state ------------------------------------------------
    RegisterState state() const;
    void updateState(const std::function<void(RegisterState&)>& change);
    void setIdentity(const Identity& identity);
    void setFlags(uint16_t flags);
    void setStatus(uint8_t status);
    void setQuirks(const CodePageQuirks& quirks);
    void setTimings(const EmulatorTimings& timings);
    // Convenience setters on the state.
    void setShift(bool open, uint16_t number, uint32_t openTime, uint16_t receipts = 0);
    void setClock(uint32_t seconds);
    void setUnregistered();  // fiscal drive in phase 1, no registration
    void queueOfdMessage(Bytes message);
    void setParamOverride(uint16_t param, uint16_t tag, Bytes value);
    void clearParamOverride(uint16_t param);

    // --- register results and wire faults -----------------------------------
    void addResultRule(const ResultRule& rule);
    void failCommand(uint8_t command, uint16_t code, int count = -1);
    void failOperation(uint16_t op, uint16_t code, int count = -1);
    void failParameter(uint16_t param, uint16_t code, int count = -1);
    void injectFault(const FaultPlan& plan);
    void injectFault(Fault fault, int count = 1);
    void setWireShape(const WireShape& shape);
    void clearFaults();  // result rules, fault plans and wire shape

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tv::fremu
