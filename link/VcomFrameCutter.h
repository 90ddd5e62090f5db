#pragma once
// Finds Vcom link frames in a run of received bytes. Pure logic, no state:
// the frame cutter (PortRW_FIFO) runs it over a copy of its ring each pass.
//
// Beyond cutting good frames it keeps noise from jamming the link:
//  - bytes that cannot begin a frame are consumed;
//  - a frame start whose length exceeds `maxFrame` is skipped as false;
//  - an incomplete frame start behind which a complete, CRC-correct frame
//    already lies is false too (real frames never overlap), and is skipped;
//  - a complete frame with a wrong CRC gives up only its magic, so that a
//    real frame hiding inside a false one is still found;
//  - with `abandonIncomplete` (the ring had to refuse bytes, so nothing that
//    waits in it can complete intact) an incomplete frame start is skipped.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumo::trexch {

struct VcomCutResult {
    std::size_t consumed = 0;  // bytes the caller may drop from the front
    std::size_t frames = 0;    // good frames handed out
};

class VcomFrameCutter {
public:
    using FrameFn = std::function<void(const std::uint8_t* frame, std::size_t len)>;
    using CrcErrorFn = std::function<void(std::uint32_t computed, std::uint32_t stored)>;

    static VcomCutResult cut(const std::uint8_t* data, std::size_t n, std::size_t maxFrame,
                             const FrameFn& onFrame, const CrcErrorFn& onCrcError = {},
                             bool abandonIncomplete = false);
};

}  // namespace lumo::trexch
