// Device parameters as the register answers them to 0x5C. The byte layouts of
// the structured parameters (200, 201, 204, 206) live here and nowhere else.
#include <algorithm>
#include <string>

#include "tests/emulators/fr/FrModel.h"

namespace tv::fremu {

namespace {

// Fixed-width ASCII/CP866 field, NUL padded (and cut when too long).
void putField(Bytes& out, std::string_view text, size_t width) {
    Bytes bytes = utf8ToCp866(text);
    bytes.resize(width, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Parameter 200, fiscal-drive status, 29 bytes:
//   0 phase | 1 document in progress | 2 document data received | 3 shift open
//   4 warnings | 5 u32 last document time | 9 16 bytes FN serial | 25 u32 last document number
Bytes fnStatus(const RegisterState& s) {
    Bytes out;
    out.push_back(static_cast<uint8_t>(s.phase));
    out.push_back(s.documentInProgress);
    out.push_back(0);
    out.push_back(s.shift.open ? 1 : 0);
    out.push_back(s.warnings);
    putU32(out, s.lastDocumentTime);
    putField(out, s.fnSerial, 16);
    putU32(out, s.lastDocumentNumber);
    return out;
}

// Parameter 201, registration data, 44 bytes:
//   0 u32 time | 4 INN (12) | 16 registration number (20) | 36 tax systems
//   37 work mode | 38 agents | 39 further flags | 40 u32 registration document
Bytes registrationData(const RegisterState& s) {
    const bool registered = s.phase != FnPhase::Ready;
    const Registration empty{0, "", "", 0, 0, 0, 0, 0};
    const Registration& r = registered ? s.registration : empty;
    Bytes out;
    putU32(out, r.time);
    putField(out, r.inn, 12);
    putField(out, r.regNumber, 20);
    out.push_back(r.taxSystems);
    out.push_back(r.workMode);
    out.push_back(r.agents);
    out.push_back(r.extraFlags);
    putU32(out, r.documentNumber);
    return out;
}

// Parameter 204, OFD exchange status, 12 bytes:
//   0 exchange state | 1 reading message | 2 u16 unsent count | 4 u32 first unsent | 8 u32 its time
Bytes ofdExchangeStatus(const RegisterState& s) {
    Bytes out;
    out.push_back(s.ofd.outgoing.empty() ? 0 : 1);
    out.push_back(0);
    putU16(out, s.unsentCount);
    putU32(out, s.unsentFirstNumber);
    putU32(out, s.unsentFirstTime);
    return out;
}

// Parameter 206, shift status, 13 bytes:
//   0 open | 1 u16 shift number | 3 u16 receipts | 5 u32 opening time | 9 u32 last document
Bytes shiftStatus(const RegisterState& s) {
    Bytes out;
    out.push_back(s.shift.open ? 1 : 0);
    putU16(out, s.shift.number);
    putU16(out, s.shift.receipts);
    putU32(out, s.shift.openTime);
    putU32(out, s.lastDocumentNumber);
    return out;
}

Bytes textParam(const ModelContext& ctx, std::string_view text) {
    Bytes value = utf8ToCp866(text);
    if (ctx.quirks.textParamNulAndJunk) {
        value.push_back(0);
        for (char c : std::string_view("JUNK")) value.push_back(static_cast<uint8_t>(c));
    }
    return value;
}

}  // namespace

std::optional<ParamValue> readParameter(const ModelContext& ctx, uint16_t number) {
    const RegisterState& s = ctx.state;
    if (auto it = s.paramOverrides.find(number); it != s.paramOverrides.end())
        return ParamValue{it->second.tag, it->second.value};

    switch (number) {
    case 11: return ParamValue{number, u32Value(s.clock)};
    case 14: return ParamValue{number, u16Value(s.reportFormat)};
    case 16: return ParamValue{number, u16Value(s.paperPrint)};
    case 61: return ParamValue{number, textParam(ctx, s.ofdHost)};
    case 62: return ParamValue{number, u16Value(s.ofdPort)};
    case 200: return ParamValue{number, fnStatus(s)};
    case 201: return ParamValue{number, registrationData(s)};
    case 204: return ParamValue{number, ofdExchangeStatus(s)};
    case 205: return ParamValue{number, u16Value(s.unsentCount)};
    case 206: return ParamValue{number, shiftStatus(s)};
    case 214: return ParamValue{number, Bytes{s.ffdKkt}};
    case 215: return ParamValue{number, Bytes{s.ffdFn}};
    case 305: return ParamValue{number, vlnValue(s.cash)};
    default: break;
    }
    if (auto it = s.texts.find(number); it != s.texts.end())
        return ParamValue{number, textParam(ctx, it->second)};
    if (auto it = s.written.find(number); it != s.written.end())
        return ParamValue{number, it->second};
    // The register's numbered settings (baud rates, printer options...) exist
    // with a value of 0 until written.
    if (number >= 1 && number <= 19) return ParamValue{number, u16Value(0)};
    return std::nullopt;
}

}  // namespace tv::fremu
