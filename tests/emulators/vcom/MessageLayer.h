#pragma once
// The register's message layer: its fiscal command pipes (fr2 on TYPE 60
// with answers on 70, fr3 on TYPE 80 with answers on 90) and its side of the
// relay pipes (OFD 30, programming server 50, OISM 100).
//
// Fiscal pipes: a request transfer is parsed by the register's command
// table; the register accepts the transfer (ACK_END) and then sends its
// answer as a transfer of its own on the answer TYPE, under the same command
// code and with the request's RequestID, an Err and every required field.
// It keeps a small fiscal state (session, shift, receipt, sums) so that a
// ticket open / operation / close round trip behaves like a register's.
//
//   auto fiscal = vcomemu::installFiscalPipes(emu);
//   fiscal->strayAnswerFirst(7);     // next answer preceded by one for RequestID 7
//   ... driver sends TicketOpen ...
//   fiscal->requests();              // what the register received
//
// Relays: RelayClient plays the register driving one relay pipe: command 0
// with an endpoint record, command 1 with a packet, read requests until the
// answer (or a status) comes back, command 2.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "tests/emulators/vcom/VcomEmulator.h"

namespace vcomemu {

enum class Generation { Fr2, Fr3 };

// The register's Err.Code values.
namespace fiscalerr {
inline constexpr int kOk = 0;
inline constexpr int kBadPassword = 11;
inline constexpr int kNoSession = 12;
inline constexpr int kShiftState = 13;
inline constexpr int kTicketState = 14;
inline constexpr int kPayment = 15;
inline constexpr int kUnknownCommand = 16;
inline constexpr int kBadRequest = 17;
}  // namespace fiscalerr

struct FiscalState {
    std::string password = "30";  // UserPasswd of user 1
    Bytes sessionId;              // empty: no session
    unsigned sessionsOpened = 0;
    bool shiftOpen = false;
    std::uint32_t shiftNumber = 0;
    bool ticketOpen = false;
    std::uint32_t checkNumber = 0;
    std::uint64_t checkSum = 0;
    std::uint64_t goodsNum = 0;
    std::uint32_t documentNumber = 0;
    std::uint64_t cashBalance = 0;
    // What the register's table of parameters (command 109) tells about it.
    std::string serialNumber = "0000000000012345";
    std::string model = "245K";
    std::string firmwareVersion = "1.4.2";
    std::uint32_t firmwareDay = 1, firmwareMonth = 3, firmwareYear = 2024;
    std::string fnSerialNumber = "9999078900012345";
    std::string organizationName = "OOO Test";
};

// A fiscal document the register made (shift open and close, receipt).
struct FiscalDocument {
    std::uint16_t cmd = 0;          // the command that made it
    std::uint32_t number = 0;       // the fiscal drive's document number
    std::uint32_t shiftNumber = 0;
    std::uint32_t checkNumber = 0;  // receipts only
    std::uint64_t sum = 0;          // receipts only
};

// One request as the register saw it.
struct FiscalRequest {
    Generation generation = Generation::Fr2;
    std::uint16_t cmd = 0;
    std::optional<std::uint32_t> requestId;  // empty when the bytes hold none
    bool parsed = false;                     // parsed as the row's request, required fields present
    Bytes payload;
};

class FiscalModel {
public:
    FiscalState state() const;
    void setState(FiscalState s);
    std::vector<FiscalRequest> requests() const;
    // Every fiscal document made, in order.
    std::vector<FiscalDocument> documents() const;

    // One-shot faults of the next answer.
    void strayAnswerFirst(std::uint32_t otherRequestId);  // an answer with another RequestID goes first
    void garbageAnswerFirst();                            // undecodable bytes go first
    void garbageAnswerOnly();                             // undecodable bytes instead of the answer
    void silentNext();                                    // no answer at all
    void silentOn(std::uint16_t cmd);                     // no answer to the next request of cmd
    // After `skip` requests of cmd answered as usual, the next `times` get no answer.
    void silentOnTimes(std::uint16_t cmd, unsigned times, unsigned skip = 0);
    // After `skip` GetStatusKKT answers, the next `times` leave out LastDocNum.
    void statusWithoutLastDocNum(unsigned times, unsigned skip = 0);
    // CheckMarkingCode answers carry the fiscal drive's local check
    // (CheckLocal, with the code as MarkCode) while on (the default); off,
    // they leave it out.
    void localMarkingCheck(bool on);
    // The link is cut at `when` of the next request of `cmd`; with
    // LinkCut::BeforeAcknowledge the register never gets that request.
    void cutLinkOn(std::uint16_t cmd, LinkCut when);
    std::optional<LinkCut> takeCut(std::uint16_t cmd);

    // The answer bytes for a request (the register's whole behaviour),
    // with the fault plan for it; called on the loop thread.
    std::vector<Bytes> handle(Generation generation, std::uint16_t cmd, const Bytes& payload);

private:
    mutable std::mutex mutex_;
    FiscalState state_;
    std::vector<FiscalRequest> requests_;
    std::vector<FiscalDocument> documents_;
    std::optional<std::pair<std::uint16_t, LinkCut>> cut_;
    std::optional<std::uint32_t> stray_;
    bool garbageFirst_ = false;
    bool garbageOnly_ = false;
    bool silent_ = false;
    std::optional<std::uint16_t> silentCmd_;
    std::uint16_t silentTimesCmd_ = 0;
    unsigned silentTimes_ = 0;
    unsigned silentSkip_ = 0;
    unsigned noLastDocNum_ = 0;
    unsigned noLastDocNumSkip_ = 0;
    bool localMarkingCheck_ = true;
};

class FiscalPipe : public PipeHandler {
public:
    FiscalPipe(Generation generation, std::shared_ptr<FiscalModel> model)
        : generation_(generation), model_(std::move(model)) {}
    std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) override;

private:
    Generation generation_;
    std::shared_ptr<FiscalModel> model_;
};

// Installs the fr2 and fr3 request pipes (TYPE 60 and 80) and the answer
// TYPEs they send on (70 and 90).
std::shared_ptr<FiscalModel> installFiscalPipes(VcomEmulator& emu);

// Undecodable as any message: field 0 does not exist in protobuf.
Bytes undecodableAnswer();

// ---- relays -------------------------------------------------------------------

// The endpoint record of command 0: 263 bytes, or 272 with a time-out.
Bytes encodeEndpoint(const std::string& host, std::array<std::uint8_t, 4> ip, std::uint16_t port,
                     std::optional<std::uint16_t> timeoutMs = std::nullopt);

// What one read request of the register brought back.
struct RelayRead {
    std::optional<std::uint8_t> status;  // a STATUS (2 busy, 7 nothing)
    std::optional<Bytes> data;           // the server's answer
};

// The register's end of a relay TYPE: records what the host sends back.
class RelayPort : public PipeHandler {
public:
    std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) override;
    void onStatus(RegisterLink& link, std::uint8_t result) override;

    std::size_t count() const;
    // Waits for outcome number `index` (0-based).
    std::optional<RelayRead> waitOutcome(std::size_t index, Millis timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RelayRead> outcomes_;
};

class RelayClient {
public:
    RelayClient(VcomEmulator& emu, std::uint16_t pipe);

    // Commands 0, 1 and 2; each returns once the host has taken the transfer.
    bool connect(const Bytes& record);
    bool push(const Bytes& packet);
    bool close();
    // One read request and what it brought.
    std::optional<RelayRead> read(Millis timeout = Millis{3000});
    // Reads until data or a status other than 2 comes; `statuses` gets every
    // status seen on the way.
    std::optional<RelayRead> readUntilDone(std::vector<std::uint8_t>& statuses, Millis timeout,
                                           Millis gap = Millis{5});

private:
    bool send(std::uint16_t cmd, const Bytes& payload);

    VcomEmulator& emu_;
    std::uint16_t pipe_;
    std::shared_ptr<RelayPort> port_;
};

}  // namespace vcomemu
