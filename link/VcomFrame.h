#pragma once
// Byte layout of a Vcom link frame: the link header, the eight sub-headers,
// the id and pipe TYPE tables, the status texts and the log rendering.
//
//   0  u16 MagicNumber 0x5171   2 u16 Address   4 u16 LogicPipe   6 u16 DataSize
//   8  sub-header (S bytes) [payload (n bytes), CMD_SEND only]
//   8+DataSize  u32 CRC-32 of the DataSize bytes from offset 8
//
// Every field is little-endian and packed. Each structure below is a record
// of named fields plus one table that gives every field its wire width; the
// generic encoder, decoder and renderer walk that table, so the layout of a
// structure is written down exactly once.

#include "link/ByteChunk.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::trexch {

inline constexpr std::uint16_t kVcomMagic = 0x5171;
inline constexpr std::size_t kVcomHeaderSize = 8;
inline constexpr std::size_t kVcomCrcSize = 4;
inline constexpr std::size_t kVcomFrameOverhead = kVcomHeaderSize + kVcomCrcSize;
inline constexpr std::size_t kVcomMinFrame = 14;  // REQ_STATUS
inline constexpr std::uint32_t kVcomMaxBlock = 490;

enum VCOM_ID_TYPE : std::uint16_t {
    VCOM_ID_NONE = 0,
    VCOM_ID_STARTUP = 100,
    VCOM_ID_REQ_STATUS = 200,
    VCOM_ID_STATUS = 201,
    VCOM_ID_CMD_READ = 300,
    VCOM_ID_CMD_SEND = 301,
    VCOM_ID_CMD_END = 302,
    VCOM_ID_ACK = 303,
    VCOM_ID_ACK_END = 304,
};

// Name of an id for the log: "VCOM_ID_STARTUP", ... or "UNKNOWN VCOM_ID_TYPE".
const char* vcom_id_name(std::uint16_t id);

// Pipe TYPEs (VcomPipe::TYPE); see VcomPipe.h for the enumeration itself.
// Log text of a TYPE ("TYPE::VCOM_PIPE_BROADCAST", ...), empty when unknown.
const char* vcom_type_text(std::uint16_t type);
bool vcom_type_known(std::uint16_t type);

// VCOM_Status results.
enum : std::uint8_t { VCOM_MSG_NO_REGISTER = 1, NO_READY = 2, VCOM_MSG_REPEAT = 6 };
const char* vcom_status_text(std::uint8_t result);

// --- structures ------------------------------------------------------------
// Field values are held as u32 whatever their wire width.

struct VCOM_PktHeader {
    std::uint32_t MagicNumber = kVcomMagic, Address = 0, LogicPipe = 0, DataSize = 0;
};
struct VCOM_Startup {
    std::uint32_t type = VCOM_ID_STARTUP, Version = 0, VerApl = 0, Cypher = 0, PktSize = 0,
                  TimeOut = 0, Rezerv = 0;
};
struct VCOM_ReqStatus {
    std::uint32_t type = VCOM_ID_REQ_STATUS;
};
struct VCOM_Status {
    std::uint32_t type = VCOM_ID_STATUS, result = 0;
};
struct VCOM_CmdRead {
    std::uint32_t type = VCOM_ID_CMD_READ, result = 0;  // result: the command asked for
};
struct VCOM_CmdBlock {
    std::uint32_t type = VCOM_ID_CMD_SEND, cmd = 0, position = 0, fragmentSize = 0;
};
struct VCOM_CmdBlockEnd {
    std::uint32_t type = VCOM_ID_CMD_END, cmd = 0, size = 0, crc = 0;
};
struct VCOM_AckBlock {
    std::uint32_t type = VCOM_ID_ACK, cmd = 0, position = 0;
};
struct VCOM_AckBlockEnd {
    std::uint32_t type = VCOM_ID_ACK_END, cmd = 0;
};

// Wire size of a structure (the sum of its field widths).
template <class Rec> constexpr std::size_t vcom_wire_size();

// Encodes `rec` little-endian at `out` (vcom_wire_size<Rec>() bytes).
template <class Rec> void vcom_encode(const Rec& rec, std::uint8_t* out);

// Decodes a structure from the front of `in`; nothing when it is too short.
template <class Rec> std::optional<Rec> vcom_decode(std::span<const std::uint8_t> in);

// One line per field: "\tVCOM_CmdBlock::position = 490", joined by '\n'.
template <class Rec> std::string vcom_render(const Rec& rec);

// Builds a whole frame: header, sub-header, payload, CRC trailer.
template <class Rec>
ByteChunk vcom_build_frame(std::uint16_t type, const Rec& sub, const std::uint8_t* payload = nullptr,
                           std::uint32_t n = 0);

// The CRC of the sub-header and payload of a complete frame of `len` bytes
// equals its trailer.
bool vcom_frame_crc_ok(const std::uint8_t* frame, std::size_t len);

// Hex trace of bytes on the link. Configuration images may hold passwords, so
// frames of the configuration pipe, and received chunks (whose frames cannot
// be told apart), are traced only at the most detailed log level.
void vcom_trace_frame(std::string_view prefix, const std::uint8_t* data, std::uint32_t len);
void vcom_trace_received(std::string_view prefix, const std::uint8_t* data, std::uint32_t len);
void vcom_trace_detailed(std::string_view prefix, const std::uint8_t* data, std::uint32_t len);

// Renders whatever sub-header a built frame holds (for "Send Pack" lines).
std::string vcom_render_sub(const std::uint8_t* frame, std::size_t len);

}  // namespace lumo::trexch

#include "link/VcomFrameLayout.inl"
