#pragma once
// The register's own codec of Vcom link frames. It is written independently of
// the driver's link code on purpose: when both agree on the wire, each checks
// the other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vcomemu {

using Bytes = std::vector<std::uint8_t>;

// The first u16 of every sub-header.
enum class VcomId : std::uint16_t {
    None = 0,
    Startup = 100,
    ReqStatus = 200,
    Status = 201,
    CmdRead = 300,
    CmdSend = 301,
    CmdEnd = 302,
    Ack = 303,
    AckEnd = 304,
};

// Pipe TYPE values carried in LogicPipe.
namespace pipe {
inline constexpr std::uint16_t kBroadcast = 0;
inline constexpr std::uint16_t kCommon = 1;
inline constexpr std::uint16_t kFileCfg = 10;
inline constexpr std::uint16_t kFirmware = 11;
inline constexpr std::uint16_t kFiskReg = 20;
inline constexpr std::uint16_t kOfdSrv = 30;
inline constexpr std::uint16_t kKktSrv = 50;
inline constexpr std::uint16_t kFr2Cmd = 60;
inline constexpr std::uint16_t kFr2Answ = 70;
inline constexpr std::uint16_t kFr3Cmd = 80;
inline constexpr std::uint16_t kFr3Answ = 90;
inline constexpr std::uint16_t kOismSrv = 100;
}  // namespace pipe

// True for the twelve TYPE values of the link; frames of any other TYPE are
// dropped by either side.
bool isKnownPipe(std::uint16_t type);

// VCOM_Status results.
namespace status {
inline constexpr std::uint8_t kOk = 0;
inline constexpr std::uint8_t kNoRegister = 1;
inline constexpr std::uint8_t kNoReady = 2;
inline constexpr std::uint8_t kNoResources = 3;
inline constexpr std::uint8_t kEndpointBusy = 4;
inline constexpr std::uint8_t kAborted = 5;
inline constexpr std::uint8_t kRepeat = 6;
inline constexpr std::uint8_t kNoData = 7;
}  // namespace status

inline constexpr std::uint16_t kMagic = 0x5171;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kTrailerSize = 4;
inline constexpr std::size_t kMinFrameSize = 14;
inline constexpr std::size_t kMaxBlockSize = 490;
inline constexpr std::size_t kMaxFrameSize = 512;

// Sub-header size of a known id (the fixed part, without a block's payload);
// nullopt for ids the link does not define.
std::optional<std::size_t> subHeaderSize(std::uint16_t id);

// One link frame as a typed record. Only the fields of the frame's id carry
// meaning; the others stay zero.
struct Frame {
    std::uint16_t address = 0;
    std::uint16_t pipe = 0;
    std::uint16_t id = 0;  // a VcomId value, or an unknown raw id

    // STARTUP
    std::uint16_t version = 0;
    std::uint16_t verApl = 0;
    std::uint16_t cypher = 0;
    std::uint16_t pktSize = 0;
    std::uint32_t timeOut = 0;
    std::uint32_t rezerv = 0;
    // STATUS
    std::uint8_t result = 0;
    // CMD_READ (its field named `result` holds a command), CMD_SEND, CMD_END,
    // ACK, ACK_END
    std::uint16_t cmd = 0;
    // CMD_SEND, ACK
    std::uint32_t position = 0;
    // CMD_SEND
    std::uint16_t fragmentSize = 0;
    // CMD_END
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    // CMD_SEND: the block's bytes; for unknown ids, the sub-header after the id
    Bytes payload;

    VcomId kind() const { return static_cast<VcomId>(id); }
    bool is(VcomId v) const { return id == static_cast<std::uint16_t>(v); }

    static Frame startup(std::uint16_t pipe, std::uint16_t version = 100, std::uint16_t verApl = 100,
                         std::uint16_t cypher = 0, std::uint16_t pktSize = 512,
                         std::uint32_t timeOut = 1000);
    static Frame reqStatus(std::uint16_t pipe);
    static Frame statusOf(std::uint16_t pipe, std::uint8_t result);
    static Frame cmdRead(std::uint16_t pipe, std::uint16_t cmd);
    static Frame block(std::uint16_t pipe, std::uint16_t cmd, std::uint32_t position, Bytes data);
    static Frame blockEnd(std::uint16_t pipe, std::uint16_t cmd, std::uint32_t size, std::uint32_t crc);
    static Frame ack(std::uint16_t pipe, std::uint16_t cmd, std::uint32_t position);
    static Frame ackEnd(std::uint16_t pipe, std::uint16_t cmd);
};

// CRC-32 (reflected 0xEDB88320, initial and final 0xFFFFFFFF) as the link's
// trailer and end-of-transfer records use it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);
inline std::uint32_t crc32(const Bytes& b) { return crc32(b.data(), b.size()); }

// Whole frame: header, sub-header, payload, trailer.
Bytes encode(const Frame& frame);

enum class DecodeError {
    None,
    TooShort,        // fewer than the header, the id and the trailer
    BadMagic,
    LengthMismatch,  // DataSize + 12 is not the buffer length
    BadCrc,
    ShortSubHeader,  // DataSize smaller than the id's sub-header
    FragmentBeyondPayload,
};

// Reads one complete frame. Unknown ids decode with their raw id.
std::optional<Frame> decode(const std::uint8_t* data, std::size_t size, DecodeError* error = nullptr);
inline std::optional<Frame> decode(const Bytes& raw, DecodeError* error = nullptr) {
    return decode(raw.data(), raw.size(), error);
}

std::string_view idName(std::uint16_t id);

// Cuts frames out of a byte stream the way a tolerant receiver should: a
// frame is a magic pair with a complete length and a matching trailer; a
// magic pair whose CRC does not match is not taken as a frame boundary, and
// bytes in front of a good frame are discarded as noise, so neither noise nor
// a false frame start can hold the stream up once a good frame follows.
class FrameCutter {
public:
    struct Piece {
        Bytes raw;           // a good frame, or discarded bytes
        bool frame = false;  // false: noise discarded in front of a frame
        unsigned badCrc = 0;  // complete frames with a wrong trailer within the noise
    };

    void append(const std::uint8_t* data, std::size_t size);
    // Pieces in stream order; good frames and the noise before them.
    std::vector<Piece> take();
    std::size_t buffered() const { return buf_.size(); }
    void clear() { buf_.clear(); }

private:
    Piece noise(std::size_t from, std::size_t to, const std::vector<std::size_t>& badAt) const;
    Bytes buf_;
};

}  // namespace vcomemu
