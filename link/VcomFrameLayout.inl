#pragma once
// The field tables of the Vcom frame structures and the generic codec that
// walks them. Included by VcomFrame.h only.

#include <array>
#include <sstream>

namespace lumo::trexch {

template <class Rec>
struct VcomField {
    const char* name;
    std::uint8_t width;  // bytes on the wire: 1, 2 or 4
    std::uint32_t Rec::*member;
};

template <class Rec> struct VcomLayout;

#define TV_VCOM_LAYOUT(REC, ...)                                              \
    template <> struct VcomLayout<REC> {                                      \
        static constexpr const char* name = #REC;                             \
        static constexpr VcomField<REC> fields[] = {__VA_ARGS__};             \
    };

TV_VCOM_LAYOUT(VCOM_PktHeader, {"MagicNumber", 2, &VCOM_PktHeader::MagicNumber},
               {"Address", 2, &VCOM_PktHeader::Address}, {"LogicPipe", 2, &VCOM_PktHeader::LogicPipe},
               {"DataSize", 2, &VCOM_PktHeader::DataSize})
TV_VCOM_LAYOUT(VCOM_Startup, {"type", 2, &VCOM_Startup::type}, {"Version", 2, &VCOM_Startup::Version},
               {"VerApl", 2, &VCOM_Startup::VerApl}, {"Cypher", 2, &VCOM_Startup::Cypher},
               {"PktSize", 2, &VCOM_Startup::PktSize}, {"TimeOut", 4, &VCOM_Startup::TimeOut},
               {"Rezerv", 4, &VCOM_Startup::Rezerv})
TV_VCOM_LAYOUT(VCOM_ReqStatus, {"type", 2, &VCOM_ReqStatus::type})
TV_VCOM_LAYOUT(VCOM_Status, {"type", 2, &VCOM_Status::type}, {"result", 1, &VCOM_Status::result})
TV_VCOM_LAYOUT(VCOM_CmdRead, {"type", 2, &VCOM_CmdRead::type}, {"result", 2, &VCOM_CmdRead::result})
TV_VCOM_LAYOUT(VCOM_CmdBlock, {"type", 2, &VCOM_CmdBlock::type}, {"cmd", 2, &VCOM_CmdBlock::cmd},
               {"position", 4, &VCOM_CmdBlock::position},
               {"fragmentSize", 2, &VCOM_CmdBlock::fragmentSize})
TV_VCOM_LAYOUT(VCOM_CmdBlockEnd, {"type", 2, &VCOM_CmdBlockEnd::type}, {"cmd", 2, &VCOM_CmdBlockEnd::cmd},
               {"size", 4, &VCOM_CmdBlockEnd::size}, {"crc", 4, &VCOM_CmdBlockEnd::crc})
TV_VCOM_LAYOUT(VCOM_AckBlock, {"type", 2, &VCOM_AckBlock::type}, {"cmd", 2, &VCOM_AckBlock::cmd},
               {"position", 4, &VCOM_AckBlock::position})
TV_VCOM_LAYOUT(VCOM_AckBlockEnd, {"type", 2, &VCOM_AckBlockEnd::type}, {"cmd", 2, &VCOM_AckBlockEnd::cmd})

#undef TV_VCOM_LAYOUT

template <class Rec>
constexpr std::size_t vcom_wire_size()
{
    std::size_t n = 0;
    for (const auto& f : VcomLayout<Rec>::fields)
        n += f.width;
    return n;
}

static_assert(vcom_wire_size<VCOM_PktHeader>() == 8);
static_assert(vcom_wire_size<VCOM_Startup>() == 18);
static_assert(vcom_wire_size<VCOM_ReqStatus>() == 2);
static_assert(vcom_wire_size<VCOM_Status>() == 3);
static_assert(vcom_wire_size<VCOM_CmdRead>() == 4);
static_assert(vcom_wire_size<VCOM_CmdBlock>() == 10);
static_assert(vcom_wire_size<VCOM_CmdBlockEnd>() == 12);
static_assert(vcom_wire_size<VCOM_AckBlock>() == 8);
static_assert(vcom_wire_size<VCOM_AckBlockEnd>() == 4);

template <class Rec>
void vcom_encode(const Rec& rec, std::uint8_t* out)
{
    for (const auto& f : VcomLayout<Rec>::fields) {
        const std::uint32_t v = rec.*(f.member);
        for (std::uint8_t b = 0; b < f.width; ++b)
            *out++ = static_cast<std::uint8_t>(v >> (8 * b));
    }
}

template <class Rec>
std::optional<Rec> vcom_decode(std::span<const std::uint8_t> in)
{
    if (in.size() < vcom_wire_size<Rec>())
        return std::nullopt;
    Rec rec{};
    std::size_t at = 0;
    for (const auto& f : VcomLayout<Rec>::fields) {
        std::uint32_t v = 0;
        for (std::uint8_t b = 0; b < f.width; ++b)
            v |= static_cast<std::uint32_t>(in[at + b]) << (8 * b);
        rec.*(f.member) = v;
        at += f.width;
    }
    return rec;
}

namespace vcomdetail {
// Field-specific decorations of the rendering; the rest is plain decimal.
void render_value(std::ostringstream& os, const char* structName, const char* field, std::uint32_t v);
}

template <class Rec>
std::string vcom_render(const Rec& rec)
{
    std::ostringstream os;
    bool first = true;
    for (const auto& f : VcomLayout<Rec>::fields) {
        if (!first)
            os << '\n';
        first = false;
        os << '\t' << VcomLayout<Rec>::name << "::" << f.name << " = ";
        vcomdetail::render_value(os, VcomLayout<Rec>::name, f.name, rec.*(f.member));
    }
    return os.str();
}

namespace vcomdetail {
ByteChunk assemble(std::uint16_t type, const std::uint8_t* sub, std::size_t subLen,
                   const std::uint8_t* payload, std::uint32_t n);
}

template <class Rec>
ByteChunk vcom_build_frame(std::uint16_t type, const Rec& sub, const std::uint8_t* payload, std::uint32_t n)
{
    std::array<std::uint8_t, vcom_wire_size<Rec>()> raw{};
    vcom_encode(sub, raw.data());
    return vcomdetail::assemble(type, raw.data(), raw.size(), payload, n);
}

}  // namespace lumo::trexch
