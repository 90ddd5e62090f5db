/*
 * Builds, serialises and parses link frames, and cuts them out of a raw byte stream. One field
 * table per id drives both encode and decode, so an offset or width is stated once and the two
 * directions stay in step. The trailer is a CRC-32 over the sub-header and payload, without the
 * 8-byte header. For streams, append collects bytes in a buffer; take scans them, asks decode
 * whether a candidate's CRC holds, and leaves an unfinished tail in the buffer for the next call.
 */
#include "tests/emulators/vcom/VcomFrame.h"

#include <algorithm>

namespace vcomemu {
namespace {

// ---- byte access, little-endian both ways ----------------------------------

std::uint32_t getLe(const std::uint8_t* p, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

void putLe(std::uint8_t* p, std::size_t width, std::uint32_t v) {
    for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- layouts: one table per structure ---------------------------------------

struct Field {
    std::uint8_t offset;
    std::uint8_t width;
    std::uint32_t (*get)(const Frame&);
    void (*set)(Frame&, std::uint32_t);
};

// Captureless lambdas convert to plain function pointers, which lets one Field type serve members
// of different widths. The setter casts back to the member's own type, so the table width has to
// match that type.
#define TV_FIELD(off, w, member)                                                    \
    Field {                                                                          \
        off, w, [](const Frame& f) -> std::uint32_t { return f.member; },            \
            [](Frame& f, std::uint32_t v) { f.member = static_cast<decltype(f.member)>(v); } \
    }

// VCOM_PktHeader
const std::vector<Field> kHeader = {
    TV_FIELD(2, 2, address),  // Address (MagicNumber at 0 is written apart)
    TV_FIELD(4, 2, pipe),     // LogicPipe
};
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kDataSizeOffset = 6;

struct Layout {
    VcomId id;
    std::size_t size;           // sub-header bytes, the id included
    std::vector<Field> fields;  // after the id
};

// Offsets count from the start of the sub-header, so 2 is the first byte after the id. Each size
// has to equal the end of the last field, or of the id when there are none: CmdSend ends at 8 + 2
// = 10. A new id needs a row here and a case in idName.
const std::vector<Layout> kLayouts = {
    {VcomId::None, 2, {}},
    {VcomId::Startup, 18,
     {TV_FIELD(2, 2, version), TV_FIELD(4, 2, verApl), TV_FIELD(6, 2, cypher), TV_FIELD(8, 2, pktSize),
      TV_FIELD(10, 4, timeOut), TV_FIELD(14, 4, rezerv)}},
    {VcomId::ReqStatus, 2, {}},
    {VcomId::Status, 3, {TV_FIELD(2, 1, result)}},
    {VcomId::CmdRead, 4, {TV_FIELD(2, 2, cmd)}},
    {VcomId::CmdSend, 10, {TV_FIELD(2, 2, cmd), TV_FIELD(4, 4, position), TV_FIELD(8, 2, fragmentSize)}},
    {VcomId::CmdEnd, 12, {TV_FIELD(2, 2, cmd), TV_FIELD(4, 4, size), TV_FIELD(8, 4, crc)}},
    {VcomId::Ack, 8, {TV_FIELD(2, 2, cmd), TV_FIELD(4, 4, position)}},
    {VcomId::AckEnd, 4, {TV_FIELD(2, 2, cmd)}},
};
#undef TV_FIELD

// Null means an unknown id, which encode and decode treat as two id bytes followed by raw payload.
// The pointer stays valid because the table is constant.
const Layout* layoutOf(std::uint16_t id) {
    for (const auto& l : kLayouts)
        if (static_cast<std::uint16_t>(l.id) == id) return &l;
    return nullptr;
}

std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Eight shift steps, one per bit of the index, so that crc32 can handle a whole byte with
        // one lookup.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

// The low byte of kMagic (0x5171) travels first, hence 0x71 and then 0x51. A lone 0x71 at the very
// end does not match; take deals with that case itself.
bool hasMagic(const Bytes& b, std::size_t i) { return i + 1 < b.size() && b[i] == 0x71 && b[i + 1] == 0x51; }

}  // namespace

bool isKnownPipe(std::uint16_t t) {
    static constexpr std::uint16_t kPipes[] = {0, 1, 10, 11, 20, 30, 50, 60, 70, 80, 90, 100};
    return std::find(std::begin(kPipes), std::end(kPipes), t) != std::end(kPipes);
}

std::optional<std::size_t> subHeaderSize(std::uint16_t id) {
    const Layout* l = layoutOf(id);
    if (!l) return std::nullopt;
    return l->size;
}

std::string_view idName(std::uint16_t id) {
    switch (static_cast<VcomId>(id)) {
        case VcomId::None: return "VCOM_ID_NONE";
        case VcomId::Startup: return "VCOM_ID_STARTUP";
        case VcomId::ReqStatus: return "VCOM_ID_REQ_STATUS";
        case VcomId::Status: return "VCOM_ID_STATUS";
        case VcomId::CmdRead: return "VCOM_ID_CMD_READ";
        case VcomId::CmdSend: return "VCOM_ID_CMD_SEND";
        case VcomId::CmdEnd: return "VCOM_ID_CMD_END";
        case VcomId::Ack: return "VCOM_ID_ACK";
        case VcomId::AckEnd: return "VCOM_ID_ACK_END";
    }
    return "UNKNOWN VCOM_ID_TYPE";
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = makeCrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- constructors ----------------------------------------------------------

namespace {
Frame base(std::uint16_t pipe, VcomId id) {
    Frame f;
    f.pipe = pipe;
    f.id = static_cast<std::uint16_t>(id);
    return f;
}
}  // namespace

Frame Frame::startup(std::uint16_t pipe, std::uint16_t version, std::uint16_t verApl, std::uint16_t cypher,
                     std::uint16_t pktSize, std::uint32_t timeOut) {
    Frame f = base(pipe, VcomId::Startup);
    f.version = version;
    f.verApl = verApl;
    f.cypher = cypher;
    f.pktSize = pktSize;
    f.timeOut = timeOut;
    return f;
}
Frame Frame::reqStatus(std::uint16_t pipe) { return base(pipe, VcomId::ReqStatus); }
Frame Frame::statusOf(std::uint16_t pipe, std::uint8_t result) {
    Frame f = base(pipe, VcomId::Status);
    f.result = result;
    return f;
}
Frame Frame::cmdRead(std::uint16_t pipe, std::uint16_t cmd) {
    Frame f = base(pipe, VcomId::CmdRead);
    f.cmd = cmd;
    return f;
}
Frame Frame::block(std::uint16_t pipe, std::uint16_t cmd, std::uint32_t position, Bytes data) {
    Frame f = base(pipe, VcomId::CmdSend);
    f.cmd = cmd;
    f.position = position;
    // The size has to be read before data is moved into the payload.
    f.fragmentSize = static_cast<std::uint16_t>(data.size());
    f.payload = std::move(data);
    return f;
}
Frame Frame::blockEnd(std::uint16_t pipe, std::uint16_t cmd, std::uint32_t size, std::uint32_t crc) {
    Frame f = base(pipe, VcomId::CmdEnd);
    f.cmd = cmd;
    f.size = size;
    f.crc = crc;
    return f;
}
Frame Frame::ack(std::uint16_t pipe, std::uint16_t cmd, std::uint32_t position) {
    Frame f = base(pipe, VcomId::Ack);
    f.cmd = cmd;
    f.position = position;
    return f;
}
Frame Frame::ackEnd(std::uint16_t pipe, std::uint16_t cmd) {
    Frame f = base(pipe, VcomId::AckEnd);
    f.cmd = cmd;
    return f;
}

// ---- encode / decode -------------------------------------------------------

Bytes encode(const Frame& f) {
    const Layout* l = layoutOf(f.id);
    // For an unknown id the payload follows the id directly, which mirrors how decode fills it. An
    // Ack has sub 8 and no payload, so its frame is 8 + 8 + 4 = 20 bytes.
    const std::size_t sub = l ? l->size : 2;
    const std::size_t dataSize = sub + f.payload.size();
    Bytes out(kHeaderSize + dataSize + kTrailerSize, 0);
    putLe(&out[kMagicOffset], 2, kMagic);
    for (const auto& fld : kHeader) putLe(&out[fld.offset], fld.width, fld.get(f));
    putLe(&out[kDataSizeOffset], 2, static_cast<std::uint32_t>(dataSize));
    std::uint8_t* s = &out[kHeaderSize];
    putLe(s, 2, f.id);
    if (l)
        for (const auto& fld : l->fields) putLe(s + fld.offset, fld.width, fld.get(f));
    std::copy(f.payload.begin(), f.payload.end(), s + sub);
    // Has to come last, because the CRC covers the sub-header and payload bytes already placed in
    // out.
    putLe(&out[kHeaderSize + dataSize], 4, crc32(s, dataSize));
    return out;
}

std::optional<Frame> decode(const std::uint8_t* p, std::size_t n, DecodeError* error) {
    auto fail = [&](DecodeError e) -> std::optional<Frame> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (n < kMinFrameSize) return fail(DecodeError::TooShort);
    if (getLe(p + kMagicOffset, 2) != kMagic) return fail(DecodeError::BadMagic);
    const std::size_t dataSize = getLe(p + kDataSizeOffset, 2);
    // The buffer must hold exactly one frame: 20 bytes need a DataSize of 8. This also keeps the
    // CRC reads below inside the buffer.
    if (dataSize + kHeaderSize + kTrailerSize != n) return fail(DecodeError::LengthMismatch);
    if (dataSize < 2) return fail(DecodeError::ShortSubHeader);
    const std::uint8_t* s = p + kHeaderSize;
    // Checked before the fields are read, so the errors after it mean a frame that matches its CRC
    // but is badly formed. take relies on BadCrc being distinct from those.
    if (crc32(s, dataSize) != getLe(s + dataSize, 4)) return fail(DecodeError::BadCrc);

    Frame f;
    for (const auto& fld : kHeader) fld.set(f, getLe(p + fld.offset, fld.width));
    f.id = static_cast<std::uint16_t>(getLe(s, 2));
    const Layout* l = layoutOf(f.id);
    if (!l) {
        f.payload.assign(s + 2, s + dataSize);
        if (error) *error = DecodeError::None;
        return f;
    }
    // A longer sub-header is accepted; for known ids other than CmdSend the extra bytes are
    // dropped.
    if (dataSize < l->size) return fail(DecodeError::ShortSubHeader);
    for (const auto& fld : l->fields) fld.set(f, getLe(s + fld.offset, fld.width));
    if (f.is(VcomId::CmdSend)) {
        // With DataSize 14 a CmdSend carries 14 - 10 = 4 payload bytes: a fragmentSize of 5 fails,
        // while 3 passes and the fourth byte is left out.
        if (f.fragmentSize > dataSize - l->size) return fail(DecodeError::FragmentBeyondPayload);
        f.payload.assign(s + l->size, s + l->size + f.fragmentSize);
    }
    if (error) *error = DecodeError::None;
    return f;
}

// ---- frame cutter ----------------------------------------------------------

FrameCutter::Piece FrameCutter::noise(std::size_t from, std::size_t to, const std::vector<std::size_t>& badAt) const {
    Piece p{Bytes(buf_.begin() + from, buf_.begin() + to), false, 0};
    // Counts starts in [from, to) only. Those from `to` onwards stay in the buffer and are found
    // again by the next take, so none is counted twice.
    for (std::size_t at : badAt) p.badCrc += (at >= from && at < to) ? 1 : 0;
    return p;
}

void FrameCutter::append(const std::uint8_t* data, std::size_t size) { buf_.insert(buf_.end(), data, data + size); }

std::vector<FrameCutter::Piece> FrameCutter::take() {
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<Piece> out;
    std::size_t consumed = 0;           // bytes of buf_ already handed out
    std::size_t firstIncomplete = npos;  // first frame start still waiting for bytes
    std::vector<std::size_t> badAt;      // starts of complete frames with a wrong trailer
    std::size_t i = 0;
    while (i + 1 < buf_.size()) {
        if (!hasMagic(buf_, i)) {
            ++i;
            continue;
        }
        // The length is readable only once all 8 header bytes are there. npos marks a shorter tail
        // and is tested first below, since adding i to it would wrap around.
        const std::size_t len = i + kHeaderSize <= buf_.size()
                                    ? getLe(&buf_[i + kDataSizeOffset], 2) + kHeaderSize + kTrailerSize
                                    : npos;
        if (len == npos || i + len > buf_.size()) {
            // Incomplete here; a later good frame may still be complete, so
            // scanning goes on.
            if (firstIncomplete == npos) firstIncomplete = i;
            ++i;
            continue;
        }
        DecodeError err = DecodeError::None;
        decode(&buf_[i], len, &err);
        if (err == DecodeError::BadCrc) {
            // Not taken as a boundary: a real frame may start inside it.
            badAt.push_back(i);
            ++i;
            continue;
        }
        // Everything since the last cut becomes one noise piece, false and unfinished starts
        // included. Three stray bytes before a 20-byte Ack give noise(0, 3), then the frame, and
        // consumed becomes 23.
        if (i > consumed) out.push_back(noise(consumed, i, badAt));
        out.push_back({Bytes(buf_.begin() + i, buf_.begin() + i + len), true, 0});
        consumed = i + len;
        firstIncomplete = npos;
        badAt.clear();
        i = consumed;
    }
    // What is left can only hold a frame from its first incomplete frame
    // start on (or from a last lone 0x71); everything in front is noise.
    std::size_t keep = firstIncomplete;
    if (keep == npos) keep = (!buf_.empty() && buf_.back() == 0x71) ? buf_.size() - 1 : buf_.size();
    // Matters when the last good frame ends the buffer with a 0x71 byte: keep would be size - 1,
    // inside bytes already handed out.
    keep = std::max(keep, consumed);
    if (keep > consumed) out.push_back(noise(consumed, keep, badAt));
    buf_.erase(buf_.begin(), buf_.begin() + keep);
    return out;
}

}  // namespace vcomemu
