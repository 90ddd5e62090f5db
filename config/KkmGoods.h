#pragma once
// The register's goods base: its store image (the store header, one block of
// length-prefixed PrItemPriceCode_T items) and the goods JSON of the service's
// commands and the settings page. The conversions themselves are the static
// members KkmCfg::GoodsToJSON, KkmCfg::JSONToGoods, KkmCfg::BaseVerFromStr and
// KkmCfg::BaseVerToStr (config/KkmCfg.h); this header adds the version
// tables and the forms that take the local calendar year from the caller.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/json/Value.h"
#include "config/ByteImage.h"

namespace lumo::trexch {

// Goods-base format versions: code (bits 16-23, 8-15, 0-7 of a dotted
// version) to text. Built at start-up, read-only afterwards.
extern const std::map<std::uint32_t, std::string> BaseVerMap;
// The largest key of BaseVerMap: the newest goods-base version, 0x601.
extern const std::uint32_t BaseVerMax;

namespace KkmGoods {

// Descriptor Type of the goods block.
inline constexpr std::uint32_t kGoodsBlockType = 50;
// Longest texts an item carries, in CP1251 bytes.
inline constexpr std::size_t kMaxName = 128;
inline constexpr std::size_t kMaxCustomsDeclaration = 32;
inline constexpr std::size_t kMaxCountryOfOrigin = 3;

// KkmCfg::GoodsToJSON with the service's local calendar year given: from
// 2026 the register's VAT indexes 4 and 5 of newer bases stand for the
// rates of tag 1199 codes 11 and 12.
int GoodsToJSON(const ByteImage& image, json::Object& out, int localYear);

// The service's local calendar year now.
int currentLocalYear();

}  // namespace KkmGoods
}  // namespace lumo::trexch
