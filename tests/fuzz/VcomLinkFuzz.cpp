// Bytes from a Vcom register: the frame cutter in both modes (normal, and
// abandoning incomplete starts), the text dump of every frame it hands out,
// and the sub-header codec, whose decode then encode must give the same bytes.
#include <cstdint>
#include <vector>

#include "link/VcomFrame.h"
#include "link/VcomFrameCutter.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace lumo::trexch;

namespace {

template <class Rec>
void roundTrip(std::span<const std::uint8_t> bytes)
{
    const auto rec = vcom_decode<Rec>(bytes);
    if (!rec) {
        FUZZ_CHECK(bytes.size() < vcom_wire_size<Rec>());
        return;
    }
    std::vector<std::uint8_t> again(vcom_wire_size<Rec>());
    vcom_encode(*rec, again.data());
    FUZZ_CHECK(std::equal(again.begin(), again.end(), bytes.begin()));
    (void)vcom_render(*rec);
}

void everyRecord(std::span<const std::uint8_t> bytes)
{
    roundTrip<VCOM_PktHeader>(bytes);
    roundTrip<VCOM_Startup>(bytes);
    roundTrip<VCOM_ReqStatus>(bytes);
    roundTrip<VCOM_Status>(bytes);
    roundTrip<VCOM_CmdRead>(bytes);
    roundTrip<VCOM_CmdBlock>(bytes);
    roundTrip<VCOM_CmdBlockEnd>(bytes);
    roundTrip<VCOM_AckBlock>(bytes);
    roundTrip<VCOM_AckBlockEnd>(bytes);
}

void cutAll(const std::uint8_t* data, std::size_t size, std::size_t maxFrame, bool abandon)
{
    std::size_t handed = 0;
    const auto onFrame = [&](const std::uint8_t* frame, std::size_t len) {
        FUZZ_CHECK(frame >= data && len <= size && frame + len <= data + size);
        FUZZ_CHECK(len <= maxFrame);
        FUZZ_CHECK(vcom_frame_crc_ok(frame, len));
        (void)vcom_render_sub(frame, len);
        if (len > vcom_wire_size<VCOM_PktHeader>())
            everyRecord({frame + vcom_wire_size<VCOM_PktHeader>(), len - vcom_wire_size<VCOM_PktHeader>()});
        ++handed;
    };
    const VcomCutResult r = VcomFrameCutter::cut(data, size, maxFrame, onFrame, {}, abandon);
    FUZZ_CHECK(r.consumed <= size);
    FUZZ_CHECK(r.frames == handed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tvfuzz::FuzzInput in(data, size);
    // The ring's capacity bounds a frame; vary it so that the bound is met.
    const std::size_t maxFrame = 16 + in.u16();
    const auto bytes = in.rest();
    cutAll(bytes.data(), bytes.size(), maxFrame, false);
    cutAll(bytes.data(), bytes.size(), maxFrame, true);
    everyRecord(bytes);
    return 0;
}
