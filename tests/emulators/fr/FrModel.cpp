// Command handlers of the emulated register, one per command code. Payload
// layouts of the host's commands (little-endian):
//   0x38  u8 drawer, u8 time1, u8 time2, u8 flag
//   0x45  -
//   0x52  u8 lines, u8 flag
//   0x53  u16 operation, u16 total, total bytes of TLV items
//   0x57  u16 parameter, u16 value length (2 or 4), value
//   0x5C  u16 parameter
//   0xA0  u16 kind; kinds 0-4 also u16 length and data
//   0xA1  -
//   0xA2  u16 block kind, u16 length, data
#include <array>

#include "tests/emulators/fr/FrModel.h"

namespace tv::fremu {

namespace {

using Payload = std::span<const uint8_t>;

// Identity answer: serial (20), first text (30), second text (30), u16
// firmware version, u16 build number.
struct IdentityLayout {
    static constexpr size_t serial = 20;
    static constexpr size_t text = 30;
};

void putIdentityField(Bytes& out, std::string_view text, size_t width, bool withoutNul) {
    Bytes bytes = utf8ToCp866(text);
    if (bytes.size() > width) bytes.resize(width);
    // Without a terminator the register pads with blanks to the full width.
    bytes.resize(width, withoutNul ? ' ' : 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Outcome identity(ModelContext& ctx, Payload p, const JournalEntry&) {
    if (!p.empty()) return {kBadFormat, {}};
    const bool raw = ctx.quirks.identityWithoutNul;
    Outcome out;
    putIdentityField(out.data, ctx.identity.serialNumber, IdentityLayout::serial, raw);
    putIdentityField(out.data, ctx.identity.model, IdentityLayout::text, raw);
    putIdentityField(out.data, ctx.identity.secondText, IdentityLayout::text, raw);
    putU16(out.data, ctx.identity.firmwareVersion);
    putU16(out.data, ctx.identity.buildNumber);
    return out;
}

Outcome readParam(ModelContext& ctx, Payload p, const JournalEntry& e) {
    if (p.size() != 2) return {kBadFormat, {}};
    auto value = readParameter(ctx, *e.parameter);
    if (!value) return {kOutOfRange, {}};
    return {kOk, encodeTlv(value->tag, value->value)};
}

Outcome writeParam(ModelContext& ctx, Payload p, const JournalEntry& e) {
    if (p.size() < 4) return {kBadFormat, {}};
    const uint16_t length = getU16(&p[2]);
    if ((length != 2 && length != 4) || p.size() != 4u + length) return {kBadFormat, {}};
    const Payload value = p.subspan(4);
    RegisterState& s = ctx.state;
    switch (*e.parameter) {
    case 11:
        if (length != 4) return {kBadField, {}};
        s.clock = getU32(value.data());
        break;
    case 14: s.reportFormat = static_cast<uint16_t>(getVln(value)); break;
    case 16: s.paperPrint = static_cast<uint16_t>(getVln(value)); break;
    default: break;
    }
    s.written[*e.parameter] = Bytes(value.begin(), value.end());
    return {};
}

Outcome tlvOperation(ModelContext& ctx, Payload p, const JournalEntry& e) {
    if (p.size() < 4 || getU16(&p[2]) != p.size() - 4 || !e.tlvOk) return {kBadFormat, {}};
    return runOperation(ctx, *e.operation, e.tlv);
}

// Longest barcode data per kind; kind 5 carries no data.
constexpr std::array<size_t, 5> kBarcodeMax = {12, 7, 11, 18, 256};

Outcome barcode(ModelContext& ctx, Payload p, const JournalEntry&) {
    if (p.size() < 2) return {kBadFormat, {}};
    const uint16_t kind = getU16(p.data());
    if (kind == 5) {
        if (p.size() != 2) return {kBadFormat, {}};
        ctx.state.printout.barcodes.push_back({kind, {}});
        return {};
    }
    if (kind > 5) return {kOutOfRange, {}};
    if (p.size() < 4 || getU16(&p[2]) != p.size() - 4) return {kBadFormat, {}};
    const Payload data = p.subspan(4);
    if (data.empty()) return {kBadField, {}};
    if (data.size() > kBarcodeMax[kind]) return {kFieldTooLong, {}};
    ctx.state.printout.barcodes.push_back({kind, Bytes(data.begin(), data.end())});
    return {};
}

// 0xA1 answer: u32 first word, u32 second word, u16 length, message.
Outcome ofdMessage(ModelContext& ctx, Payload p, const JournalEntry&) {
    if (!p.empty()) return {kBadFormat, {}};
    const OfdQueue& q = ctx.state.ofd;
    if (q.outgoing.empty()) return {kNoOfdMessages, {}};
    const Bytes& msg = q.outgoing.front();
    Outcome out;
    putU32(out.data, q.firstWord);
    putU32(out.data, q.secondWord);
    putU16(out.data, static_cast<uint16_t>(msg.size()));
    out.data.insert(out.data.end(), msg.begin(), msg.end());
    return out;
}

// An OFD answer confirms the message at the front of the queue and with it
// the oldest unsent document.
void acceptOfdAnswer(RegisterState& s, Bytes answer) {
    s.ofd.answers.push_back(std::move(answer));
    if (!s.ofd.outgoing.empty()) s.ofd.outgoing.pop_front();
    if (s.unsentCount > 0) {
        --s.unsentCount;
        s.unsentFirstNumber = s.unsentCount > 0 ? s.unsentFirstNumber + 1 : 0;
        if (s.unsentCount == 0) s.unsentFirstTime = 0;
    }
}

Outcome dataBlock(ModelContext& ctx, Payload p, const JournalEntry& e) {
    if (p.size() < 4 || getU16(&p[2]) != p.size() - 4) return {kBadFormat, {}};
    Bytes data(p.begin() + 4, p.end());
    switch (*e.parameter) {
    case 0: acceptOfdAnswer(ctx.state, std::move(data)); return {};
    case 1: ctx.state.printout.textBlocks.push_back(std::move(data)); return {};
    default: return {kOutOfRange, {}};
    }
}

Outcome feedAndCut(ModelContext& ctx, Payload p, const JournalEntry&) {
    if (p.size() != 2) return {kBadFormat, {}};
    ctx.state.printout.feeds.push_back({p[0], p[1]});
    return {};
}

Outcome openDrawer(ModelContext& ctx, Payload p, const JournalEntry&) {
    if (p.size() != 4) return {kBadFormat, {}};
    ctx.state.printout.drawers.push_back({p[0], p[1], p[2], p[3]});
    return {};
}

using Handler = Outcome (*)(ModelContext&, Payload, const JournalEntry&);

struct CommandRow {
    uint8_t code;
    Handler handler;
};

constexpr std::array<CommandRow, 9> kCommands = {{
    {kCmdOpenDrawer, openDrawer},
    {kCmdIdentity, identity},
    {kCmdFeedAndCut, feedAndCut},
    {kCmdTlvOperation, tlvOperation},
    {kCmdWriteParam, writeParam},
    {kCmdReadParam, readParam},
    {kCmdBarcode, barcode},
    {kCmdOfdMessage, ofdMessage},
    {kCmdDataBlock, dataBlock},
}};

}  // namespace

std::optional<uint16_t> selectorOf(uint8_t command, std::span<const uint8_t> payload, JournalEntry& entry) {
    if (payload.size() < 2) return std::nullopt;
    const uint16_t first = getU16(payload.data());
    switch (command) {
    case kCmdTlvOperation:
        entry.operation = first;
        if (payload.size() >= 4) {
            if (auto tree = parseTlv(payload.subspan(4))) {
                entry.tlv = std::move(*tree);
                entry.tlvOk = true;
            }
        }
        return first;
    case kCmdReadParam:
    case kCmdWriteParam:
    case kCmdDataBlock:
        entry.parameter = first;
        return first;
    default:
        return std::nullopt;
    }
}

Outcome handleCommand(ModelContext& ctx, uint8_t command, std::span<const uint8_t> payload,
                      const JournalEntry& entry) {
    for (const auto& row : kCommands) {
        if (row.code != command) continue;
        // Commands that address something need at least that selector.
        const bool needsSelector = command == kCmdTlvOperation || command == kCmdReadParam ||
                                   command == kCmdWriteParam || command == kCmdDataBlock;
        if (needsSelector && !entry.operation && !entry.parameter) return {kBadFormat, {}};
        return row.handler(ctx, payload, entry);
    }
    return {kNoSuchCommand, {}};
}

}  // namespace tv::fremu
