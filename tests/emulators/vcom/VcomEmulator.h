#pragma once
// A Vcom-family cash register on the far side of the link, for tests of the
// driver's link code and, later, of the whole service. It plays the
// register's side of the wire: link start-up, status requests, acknowledged
// block transfers in both directions, read requests, and the service pipes
// (version, configuration stores, firmware). Pipes are served by a table of
// per-TYPE handlers so that the message layer (fr2/fr3, relays) can be added
// as further handlers.
//
// Threads: one loop thread per emulator runs all I/O, the link state and the
// handlers. Every public member may be called from any thread.
//
// Typical use in a link test:
//
//   vcomemu::VcomEmulator emu;
//   emu.startTcp();                                   // or startPty()
//   emu.setStore(vcomemu::cmd::kConfig, image);       // what ReadConfig gets
//   emu.injectStatus(10, 6, 3);                       // three "repeat" answers first
//   ... connect the port to 127.0.0.1:emu.tcpPort() or emu.devicePath() ...
//   emu.journal().waitFor(Direction::Received, VcomId::CmdEnd, 10, 1, 2s);
//   auto blocks = emu.journal().select(Journal::match(Direction::Received, VcomId::CmdSend));
//   // blocks[i].at are steady-clock arrival times, for spacing assertions
//
// Defaults of the register's answers: STARTUP on a TYPE it has -> STATUS 0;
// REQ_STATUS -> 0, or 1 for a TYPE without a handler; CMD_SEND on a TYPE
// without a handler -> STATUS 1 and no ACK; CMD_END whose blocks do not join
// to its size and CRC -> STATUS 6; CMD_READ of data that is not there ->
// STATUS 7; frames of TYPEs outside the link's table -> nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/emulators/vcom/VcomFrame.h"

namespace vcomemu {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The register's own pacing, in one table. Tests may change it; none of these
// are the driver's time-outs.
struct Timing {
    Millis ackDelay{0};        // pause before acknowledging a received block
    Millis writeSpacing{0};    // least gap between two frames the register writes
    Millis blockDelay{0};      // pause before each frame of a register->host transfer (slow blocks)
    Millis ackTimeout{3000};   // a register->host frame waits this long for its ACK
    unsigned ackResends = 0;   // then it is sent again this many times, then the transfer is given up
};

// Content of the version answer (PrAnswGetEcrVer_T), texts in CP1251.
struct VersionInfo {
    std::int32_t errCode = 0;
    std::uint32_t verProto = 3;
    std::string model = "245K";
    std::string fwVer = "1.4.2";
    std::string fwBuildDateTime = "2024-03-01 12:00";
    std::uint32_t fwBuild = 142;
    std::string locale = "ru";
    std::string codePage = "cp1251";
    std::optional<std::uint32_t> dataBaseVer = 2;
    std::optional<std::string> serialNumber = std::string("0000000000012345");
    std::optional<std::uint32_t> cfgVer = 5;
};

// Command codes of the service pipes.
namespace cmd {
inline constexpr std::uint16_t kGetEcrVer = 1;     // TYPE 1, read
inline constexpr std::uint16_t kSales = 4;         // TYPE 10, read
inline constexpr std::uint16_t kDateTime = 5;      // TYPE 10, read/write
inline constexpr std::uint16_t kConfig = 7;        // TYPE 10, read/write
inline constexpr std::uint16_t kGoods = 8;         // TYPE 10, read/write
inline constexpr std::uint16_t kFirmware1 = 1;     // TYPE 11, write
inline constexpr std::uint16_t kFirmware2 = 2;     // TYPE 11, write
}  // namespace cmd

struct Options {
    Timing timing;
    VersionInfo version;
    // Install the handlers of TYPE 0 (start-up), 1 (version), 10 (stores) and
    // 11 (firmware). Without them those TYPEs count as unregistered.
    bool servicePipes = true;
};

enum class Direction { Received, Sent, Event };

// One line of the journal: a frame the register received or sent, noise it
// discarded, or a link event (connect, disconnect, a fault it noticed).
struct JournalEntry {
    Clock::time_point at;      // steady clock: arrival of the last byte, or the write
    Direction direction = Direction::Event;
    std::optional<Frame> frame;  // decoded frame; empty for noise and events
    Bytes raw;                 // the bytes on the wire
    std::string note;          // "noise", "bad-crc", "connected", "disconnected", ...
};

// Thread-safe record of the link traffic, for assertions on content, order and
// spacing.
class Journal {
public:
    using Filter = std::function<bool(const JournalEntry&)>;

    void record(JournalEntry entry);
    std::vector<JournalEntry> entries() const;
    std::vector<JournalEntry> select(const Filter& filter) const;
    // Frames of one direction, optionally limited to an id and a pipe.
    std::vector<Frame> frames(Direction direction, std::optional<VcomId> id = std::nullopt,
                              std::optional<std::uint16_t> pipe = std::nullopt) const;
    std::size_t count(const Filter& filter) const;
    std::size_t count(Direction direction, VcomId id, std::optional<std::uint16_t> pipe = std::nullopt) const;
    // Blocks until at least n entries match or the time-out passes.
    bool waitFor(const Filter& filter, std::size_t n, Millis timeout) const;
    bool waitFor(Direction direction, VcomId id, std::optional<std::uint16_t> pipe, std::size_t n,
                 Millis timeout) const;
    void clear();

    static Filter match(Direction direction, std::optional<VcomId> id = std::nullopt,
                        std::optional<std::uint16_t> pipe = std::nullopt);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<JournalEntry> entries_;
};

// Where a handler cuts the host's connection while it handles a transfer:
// the register loses the link at some point of one request.
enum class LinkCut {
    BeforeAcknowledge,  // at once: the transfer is neither acknowledged nor answered
    AfterAcknowledge,   // once its ACK_END is written: nothing is answered
    InAnswer,           // once the first frame of the next transfer the handler queues is written
};

// What a handler may do on the register's side of the link. Only valid inside
// the handler call (the loop thread).
class RegisterLink {
public:
    virtual ~RegisterLink() = default;
    // Queue a register->host transfer; it goes out in blocks of at most 490
    // bytes, each waiting for the host's ACK, then CMD_END.
    virtual void sendTransfer(std::uint16_t pipe, std::uint16_t cmd, Bytes payload) = 0;
    virtual void sendStatus(std::uint16_t pipe, std::uint8_t result) = 0;
    // Ask the host for the data of a command (the relay pipes' polling).
    virtual void sendRead(std::uint16_t pipe, std::uint16_t cmd) = 0;
    // Closes the host's connection at the given point of the transfer being
    // handled; TCP keeps listening for the host's next connection.
    virtual void cutLink(LinkCut when) = 0;
};

// The answer to a host's read request: the data (sent as a transfer of the
// requested command) or a status (2: not ready yet, 7: no such data, ...).
struct ReadAnswer {
    std::optional<Bytes> data;
    std::uint8_t status = status::kNoData;

    static ReadAnswer with(Bytes d) { return ReadAnswer{std::move(d), status::kOk}; }
    static ReadAnswer busy() { return ReadAnswer{std::nullopt, status::kNoReady}; }
    static ReadAnswer none() { return ReadAnswer{std::nullopt, status::kNoData}; }
    static ReadAnswer refuse(std::uint8_t result) { return ReadAnswer{std::nullopt, result}; }
};

// The register's end of one pipe TYPE. The handler table maps TYPEs to these;
// a TYPE without a handler is a pipe the register does not have.
class PipeHandler {
public:
    virtual ~PipeHandler() = default;
    // A host->register transfer arrived whole with its size and CRC right.
    // nullopt: accept (ACK_END goes out); a value: answer that STATUS instead.
    virtual std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload);
    // The host asks for the data of cmd.
    virtual ReadAnswer onRead(RegisterLink& link, std::uint16_t cmd);
    // A STATUS from the host on this TYPE.
    virtual void onStatus(RegisterLink& link, std::uint8_t result);
    // The host started the link on this TYPE. nullopt: no answer.
    virtual std::optional<std::uint8_t> onStartup(RegisterLink& link, const Frame& startup);
};

// Per-command functions on one TYPE, for tests that need a quick handler.
class FunctionPipe : public PipeHandler {
public:
    using TransferFn = std::function<std::optional<std::uint8_t>(RegisterLink&, const Bytes&)>;
    using ReadFn = std::function<ReadAnswer(RegisterLink&)>;

    void onTransferOf(std::uint16_t cmd, TransferFn fn);
    void onReadOf(std::uint16_t cmd, ReadFn fn);

    std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) override;
    ReadAnswer onRead(RegisterLink& link, std::uint16_t cmd) override;

private:
    std::mutex mutex_;
    std::map<std::uint16_t, TransferFn> transfers_;
    std::map<std::uint16_t, ReadFn> reads_;
};

// When an injected status replaces the register's normal answer.
enum class Trigger : unsigned {
    TransferEnd = 1,  // instead of ACK_END after a host->register transfer
    Read = 2,         // instead of the data or status answering CMD_READ
    Startup = 4,      // instead of the STATUS answering the host's STARTUP
    ReqStatus = 8,    // instead of the STATUS answering REQ_STATUS
    AnyRequest = 15,
};

// Faults applied to the next register->host transfer (optionally on one TYPE).
enum class BlockFault {
    Drop,       // block n is never sent; the transfer goes on as if it had been
    Duplicate,  // block n is sent twice (each waits for its ACK)
    Swap,       // blocks n and n + 1 go out in the opposite order
};

// The register's stores and what the host wrote into them.
struct RegisterState {
    std::map<std::uint16_t, Bytes> stores;   // TYPE 10 by command
    std::vector<Bytes> firmwareCmd1;         // every image received with command 1
    std::vector<Bytes> firmwareCmd2;         // every image received with command 2
    unsigned hostStartups = 0;               // STARTUP frames from the host
};

// Counters of what the register noticed about the host's side.
struct Counters {
    unsigned badCrcFrames = 0;       // complete frames with a wrong trailer
    unsigned noiseBytes = 0;         // bytes discarded in front of good frames
    unsigned unexpectedAcks = 0;     // ACKs whose cmd/position do not match the frame in flight
    unsigned badTransfers = 0;       // CMD_END with a wrong size or CRC
    unsigned abandonedTransfers = 0; // register->host transfers given up (no ACK, refused, superseded, restart)
    unsigned deliveredTransfers = 0; // host->register transfers handed to a handler
};

class VcomEmulator {
public:
    explicit VcomEmulator(Options options = {});
    ~VcomEmulator();
    VcomEmulator(const VcomEmulator&) = delete;
    VcomEmulator& operator=(const VcomEmulator&) = delete;

    // Listen on 127.0.0.1 with an ephemeral port (one host connection at a
    // time; a new one replaces the old).
    bool startTcp();
    std::uint16_t tcpPort() const;
    // A pseudo-terminal; the host opens devicePath().
    bool startPty();
    std::string devicePath() const;
    // Ends the loop thread and closes everything. Idempotent.
    void stop();

    Journal& journal() { return journal_; }
    const Journal& journal() const { return journal_; }
    RegisterState state() const;
    Counters counters() const;

    // --- pipes -------------------------------------------------------------
    void setHandler(std::uint16_t pipe, std::shared_ptr<PipeHandler> handler);
    void removeHandler(std::uint16_t pipe);
    // The FunctionPipe of a TYPE, installed on first use (replacing any other
    // handler of that TYPE).
    std::shared_ptr<FunctionPipe> functions(std::uint16_t pipe);
    void setStore(std::uint16_t command, Bytes image);
    Bytes store(std::uint16_t command) const;
    void setVersion(VersionInfo version);
    void setTiming(Timing timing);

    // --- register -> host ----------------------------------------------------
    void queueTransfer(std::uint16_t pipe, std::uint16_t cmd, Bytes payload);
    void sendStatus(std::uint16_t pipe, std::uint8_t result);
    void sendRead(std::uint16_t pipe, std::uint16_t cmd);
    void sendReqStatus(std::uint16_t pipe);
    // A register restart: STARTUP on TYPE 0; stored incoming blocks and
    // outgoing transfers are dropped.
    void sendStartup(std::uint16_t version = 100, std::uint16_t verApl = 100, std::uint16_t cypher = 0,
                     std::uint16_t pktSize = 512, std::uint32_t timeOut = 1000);
    // Bytes written as they are (noise, hand-made frames).
    void sendRaw(Bytes bytes);
    // Waits until no register->host transfer is queued or in flight.
    bool waitIdle(Millis timeout) const;
    // Waits until a host link exists: a TCP host accepted, or a pty open.
    bool waitConnected(Millis timeout) const;

    // --- faults --------------------------------------------------------------
    // The next `times` answers selected by trigger on TYPE pipe are STATUS
    // result instead (a refused transfer is not delivered).
    void injectStatus(std::uint16_t pipe, std::uint8_t result, unsigned times,
                      Trigger trigger = Trigger::AnyRequest);
    void injectBlockFault(BlockFault fault, std::size_t blockIndex,
                          std::optional<std::uint16_t> pipe = std::nullopt);
    // The next `times` frames the register sends (of that id, if given) get a
    // wrong trailer.
    void corruptCrc(unsigned times, std::optional<VcomId> id = std::nullopt);
    // While silent the register reads and journals but writes nothing.
    void setSilent(bool silent);
    // The register acknowledges `acks` more received blocks, then freezes:
    // from the next block on it is silent (as setSilent(true)).
    void freezeAfterAcks(unsigned acks);
    // The next `frames` received frames are journalled and otherwise ignored.
    void ignoreNext(unsigned frames);
    // Closes the host's connection: TCP keeps listening for the next one; a
    // pty's master is closed for good (the device is gone).
    void dropConnection();
    // Written before every frame the register sends (empty: none).
    void setNoiseBetweenFrames(Bytes noise);
    // The next `times` ACKs the register sends echo a wrong position
    // (the block's position + 1), as a faulty register would.
    void wrongAckEcho(unsigned times);

private:
    class Loop;
    Journal journal_;
    std::unique_ptr<Loop> loop_;
};

// The bytes of PrAnswGetEcrVer_T for a version record, encoded by hand so that
// the emulator does not share the driver's generated classes.
Bytes encodeVersionAnswer(const VersionInfo& version);

}  // namespace vcomemu
