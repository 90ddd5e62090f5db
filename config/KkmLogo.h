#pragma once
// The print logo: the register's header-image section (PrCfgImageHdr_T, a
// 1-bit bitmap cut into 2048-byte blocks) and its PNG form on the settings
// page. KkmCfg::PngToLogo, KkmCfg::LogoToPng and KkmCfg::ClearLogo
// (config/KkmCfg.h) work on the process-wide LogoImage; the forms here take
// the section as an argument.
//
// Bitmap: rows top to bottom, Width / 8 bytes each, the leftmost pixel in
// bit 7, a set bit a printed (black) dot.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmkkm/protobuffer/ecr_cfg.pb.h"

namespace lumo::trexch::KkmLogo {

// What the register prints: an imported picture is cut to this size.
inline constexpr std::uint32_t kMaxWidth = 384;
inline constexpr std::uint32_t kMaxHeight = 192;
inline constexpr std::uint32_t kBlockBytes = 2048;
// Grey levels below this print black.
inline constexpr std::uint32_t kBlackBelow = 187;

// Bounds on what is decoded or rendered at all: a PNG file larger than an
// HTTP body, or a picture side above this many pixels, is refused before
// any picture buffer is allocated.
inline constexpr std::size_t kMaxPngFile = 15000000;
inline constexpr std::uint32_t kMaxPictureSide = 4096;

// A PNG file to a logo section (Type 1 and the bitmap); 0, or -1 with
// `logo` untouched.
int pngToLogo(const std::uint8_t* png, std::size_t len, PrCfgImageHdr_T& logo);

// A logo section to an 8-bit grey PNG (the blank 384 x 192 picture when it
// has no image); 0, or -1 with `png` untouched.
int logoToPng(const PrCfgImageHdr_T& logo, std::vector<std::uint8_t>& png);

// A number for a register's logo that no other register of this process
// ever gets (never 0): compared with LogoOwner.
std::uint64_t newOwnerId();

}  // namespace lumo::trexch::KkmLogo
