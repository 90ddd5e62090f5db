/*
 * Builds whole frames, checks their checksums and turns their contents into log text. Frames come
 * together in assemble, which wraps an encoded sub-header and an optional payload in the link
 * header and the CRC trailer; vcom_frame_crc_ok tests a received frame against that same layout.
 * For the log, vcom_render_sub reads the id at the start of the sub-header, decodes the matching
 * record and renders it, while render_value formats a single field. Nothing here keeps state
 * between calls, and the lookup tables are constant.
 */
#include "link/VcomFrame.h"

#include "common/Crc.h"
#include "common/Logger.h"

#include <cstring>
#include <iomanip>

namespace lumo::trexch {

namespace {

struct TypeRow {
    std::uint16_t value;
    const char* text;
};

// VcomPipe::TYPE values and their log texts.
constexpr TypeRow kTypes[] = {
    {0, "TYPE::VCOM_PIPE_BROADCAST"},
    {1, "TYPE::VCOM_PIPE_PB_COMMON"},
    {10, "TYPE::VCOM_PIPE_PB_FILE_CFG"},
    {11, "TYPE::VCOM_PIPE_PRG_FIRMWARE"},
    {20, "TYPE::VCOM_PIPE_PB_FISK_REG"},
    {30, "TYPE::VCOM_PIPE_STREAM_OFD_SRV"},
    {50, "TYPE::VCOM_PIPE_STREAM_KKT_SRV"},
    {60, "TYPE::VCOM_PIPE_PB_FISK_CMD_REG"},
    {70, "TYPE::VCOM_PIPE_PB_FISK_ANSW_REG"},
    {80, "TYPE::VCOM_PIPE_PB_FISK12_CMD_REG"},
    {90, "TYPE::VCOM_PIPE_PB_FISK12_ANSW_REG"},
    {100, "TYPE::VCOM_PIPE_STREAM_OISM_SRV"},
};

// The position in this array is the result byte itself, so the order is fixed: NO_READY (2) reads
// the third text and VCOM_MSG_REPEAT (6) the seventh. A text inserted in the middle would shift
// the meaning of those after it.
constexpr const char* kStatusTexts[] = {
    "Vcom: Успешное выполнение",
    "Vcom: Канал не зарегистрирован",
    "Vcom: Канал занят",
    "Vcom: Нет ресурсов",
    "Vcom: Конечная точка занята",
    "Vcom: Ответная сторона аварийно прекратила приём",
    "Vcom: Требуется повтор передачи",
    "Vcom: Нет запрашиваемых данных",
};

// Joins single bytes, so neither the alignment of p nor the byte order of the host matters: 71 51
// gives 0x5171. The caller must have checked that two bytes are there.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

const char* vcom_id_name(std::uint16_t id)
{
    switch (id) {
    case VCOM_ID_NONE: return "VCOM_ID_NONE";
    case VCOM_ID_STARTUP: return "VCOM_ID_STARTUP";
    case VCOM_ID_REQ_STATUS: return "VCOM_ID_REQ_STATUS";
    case VCOM_ID_STATUS: return "VCOM_ID_STATUS";
    case VCOM_ID_CMD_READ: return "VCOM_ID_CMD_READ";
    case VCOM_ID_CMD_SEND: return "VCOM_ID_CMD_SEND";
    case VCOM_ID_CMD_END: return "VCOM_ID_CMD_END";
    case VCOM_ID_ACK: return "VCOM_ID_ACK";
    case VCOM_ID_ACK_END: return "VCOM_ID_ACK_END";
    default: return "UNKNOWN VCOM_ID_TYPE";
    }
}

const char* vcom_type_text(std::uint16_t type)
{
    for (const auto& row : kTypes)
        if (row.value == type)
            return row.text;
    return "";
}

bool vcom_type_known(std::uint16_t type)
{
    for (const auto& row : kTypes)
        if (row.value == type)
            return true;
    return false;
}

const char* vcom_status_text(std::uint8_t result)
{
    // The result is unsigned, so the upper bound alone keeps the index inside the table; 8 and
    // above get the general text.
    if (result < std::size(kStatusTexts))
        return kStatusTexts[result];
    return "Vcom: Неизвестная ошибка";
}

namespace vcomdetail {

void render_value(std::ostringstream& os, const char* structName, const char* field, std::uint32_t v)
{
    // Fields are told apart by name. The magic prints as four hex digits, and decimal base and
    // space fill are put back because the caller goes on writing to the same stream.
    if (std::strcmp(field, "MagicNumber") == 0) {
        os << std::hex << std::setw(4) << std::setfill('0') << v << std::dec << std::setfill(' ');
        return;
    }
    os << v;
    if (std::strcmp(structName, "VCOM_Status") == 0 && std::strcmp(field, "result") == 0)
        os << ' ' << vcom_status_text(static_cast<std::uint8_t>(v));
}

// Sizes follow from subLen + n. A REQ_STATUS has a 2-byte sub-header and no payload: DataSize is
// 2, the frame takes 14 bytes and the CRC starts at offset 10. DataSize travels as 16 bits, so
// subLen + n must not exceed 65535.
ByteChunk assemble(std::uint16_t type, const std::uint8_t* sub, std::size_t subLen,
                   const std::uint8_t* payload, std::uint32_t n)
{
    const std::size_t dataSize = subLen + n;
    ByteChunk frame = ByteChunk::allocate(static_cast<std::uint32_t>(dataSize + kVcomFrameOverhead));
    std::uint8_t* p = frame.bytes();
    VCOM_PktHeader hdr;
    hdr.LogicPipe = type;
    hdr.DataSize = static_cast<std::uint32_t>(dataSize);
    vcom_encode(hdr, p);
    std::memcpy(p + kVcomHeaderSize, sub, subLen);
    // A frame without payload may come with a null pointer, which memcpy must not be given even
    // for zero bytes.
    if (n != 0)
        std::memcpy(p + kVcomHeaderSize + subLen, payload, n);
    // The CRC covers the sub-header and payload but not the link header, so it can be taken only
    // after both copies.
    const std::uint32_t crc = Crc32(p + kVcomHeaderSize, dataSize);
    std::uint8_t* t = p + kVcomHeaderSize + dataSize;
    // Least significant byte first: 0x11223344 is stored as 44 33 22 11.
    for (int b = 0; b < 4; ++b)
        t[b] = static_cast<std::uint8_t>(crc >> (8 * b));
    return frame;
}

}  // namespace vcomdetail

bool vcom_frame_crc_ok(const std::uint8_t* frame, std::size_t len)
{
    // Twelve bytes are the least that hold a header and a trailer; below that, reading DataSize
    // could run past the buffer.
    if (len < kVcomFrameOverhead)
        return false;
    const std::size_t dataSize = get_u16(frame + 6);
    // The length must match exactly, which also keeps the trailer read below inside len. A 14-byte
    // frame has to announce DataSize 2.
    if (dataSize + kVcomFrameOverhead != len)
        return false;
    const std::uint8_t* t = frame + kVcomHeaderSize + dataSize;
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    const std::uint32_t stored = static_cast<std::uint32_t>(t[0]) | (static_cast<std::uint32_t>(t[1]) << 8) |
                                 (static_cast<std::uint32_t>(t[2]) << 16) |
                                 (static_cast<std::uint32_t>(t[3]) << 24);
    return Crc32(frame + kVcomHeaderSize, dataSize) == stored;
}

void vcom_trace_detailed(std::string_view prefix, const std::uint8_t* data, std::uint32_t len)
{
    // Checked first, so that the string is not built when nobody reads it.
    if (!Logger::Get().HasChannel(2))
        return;
    std::ostringstream os;
    os << std::hex << std::setfill('0');
    // The width applies to one output only and is set again for each byte. Without the cast a byte
    // would print as a character.
    for (std::uint32_t i = 0; i < len; ++i)
        os << std::setw(2) << static_cast<unsigned>(data[i]) << ' ';
    LogLine2(LogTimestamp(), std::string(prefix), os.str());
}

void vcom_trace_frame(std::string_view prefix, const std::uint8_t* data, std::uint32_t len)
{
    // The order of the conditions matters: the null and length tests must pass before bytes 0 to 5
    // are read. 10 is the TYPE of the configuration pipe in kTypes.
    const bool cfgFrame = data != nullptr && len >= kVcomHeaderSize && get_u16(data) == kVcomMagic &&
                          get_u16(data + 4) == 10;
    if (cfgFrame)
        vcom_trace_detailed(prefix, data, len);
    else if (Logger::Get().HasChannel(1))
        LogHexDump(prefix, data, len);
}

void vcom_trace_received(std::string_view prefix, const std::uint8_t* data, std::uint32_t len)
{
    vcom_trace_detailed(prefix, data, len);
}

std::string vcom_render_sub(const std::uint8_t* frame, std::size_t len)
{
    // The id needs two bytes behind the header; anything shorter renders as an empty string.
    if (len < kVcomHeaderSize + 2)
        return {};
    // The span runs to the end of the frame, payload and trailer included, and the decoder takes
    // only the record at its front. If the bytes are too few for the record, the switch is left
    // and the result is empty.
    std::span<const std::uint8_t> sub(frame + kVcomHeaderSize, len - kVcomHeaderSize);
    switch (get_u16(sub.data())) {
    case VCOM_ID_STARTUP: if (auto r = vcom_decode<VCOM_Startup>(sub)) return vcom_render(*r); break;
    case VCOM_ID_REQ_STATUS: if (auto r = vcom_decode<VCOM_ReqStatus>(sub)) return vcom_render(*r); break;
    case VCOM_ID_STATUS: if (auto r = vcom_decode<VCOM_Status>(sub)) return vcom_render(*r); break;
    case VCOM_ID_CMD_READ: if (auto r = vcom_decode<VCOM_CmdRead>(sub)) return vcom_render(*r); break;
    case VCOM_ID_CMD_SEND: if (auto r = vcom_decode<VCOM_CmdBlock>(sub)) return vcom_render(*r); break;
    case VCOM_ID_CMD_END: if (auto r = vcom_decode<VCOM_CmdBlockEnd>(sub)) return vcom_render(*r); break;
    case VCOM_ID_ACK: if (auto r = vcom_decode<VCOM_AckBlock>(sub)) return vcom_render(*r); break;
    case VCOM_ID_ACK_END: if (auto r = vcom_decode<VCOM_AckBlockEnd>(sub)) return vcom_render(*r); break;
    default: break;
    }
    return {};
}

}  // namespace lumo::trexch
