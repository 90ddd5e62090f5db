#pragma once
// Version gates: which sections a configuration of a given protocol version
// (PrParamEcr_T.VerProto) and store format version carries, in its store
// image and in its settings JSON alike.

#include <cstdint>

namespace lumo::trexch::cfggate {

enum class Gate {
    None,  // always carried
    A,     // programming and FTP servers
    B,     // payments, time servers, TLS certificates
    C,     // buyers
    D,     // EGAIS, sale confirmation
    E,     // sales-journal mode
};

// Registers of fiscal data format 1.05 report protocol versions up to
// 0x02FFFF, those of format 1.2 versions 0x0A0000 to 0x0AFFFF; any other
// version passes no gate.
inline bool isFfd105(std::uint32_t verProto) { return verProto <= 0x02FFFFu; }
inline bool isFfd12(std::uint32_t verProto) { return verProto >= 0x0A0000u && verProto <= 0x0AFFFFu; }

inline bool passes(Gate gate, std::uint32_t verProto, std::uint32_t verFormat)
{
    const bool v105 = isFfd105(verProto);
    const bool v12 = isFfd12(verProto);
    switch (gate) {
    case Gate::None: return true;
    case Gate::A: return (v12 && verFormat >= 0x500) || (v105 && verFormat >= 0x300);
    case Gate::B: return (v12 && verFormat >= 0x501) || (v105 && verFormat >= 0x301);
    case Gate::C: return v12 && verFormat >= 0x502;
    case Gate::D: return v12 && verFormat >= 0x503;
    case Gate::E: return v12 && verFormat >= 0x600;
    }
    return false;
}

}  // namespace lumo::trexch::cfggate
