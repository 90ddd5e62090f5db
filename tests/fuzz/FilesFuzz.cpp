// Files the service reads and writes: the configuration store image, the
// goods base, the sales journal and the PNG logo. The first byte picks the
// form; each conversion that succeeds is taken back the other way, and what
// comes back must convert to the same text again.
#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "config/KkmCfg.h"
#include "config/KkmGoods.h"
#include "config/KkmLogo.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace lumo::trexch;

namespace {

ByteImage imageOf(std::span<const std::uint8_t> bytes)
{
    return ByteImage::copy_of(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Images that fail to parse are expected here; keep libprotobuf quiet.
const bool kQuiet = (google::protobuf::SetLogHandler(nullptr), true);

std::string text(const json::Object& o) { return json::writeCompact(json::Value(o)); }

// Store image -> settings -> JSON. Reading the JSON back into the settings
// may settle values (unknown versions, out-of-range numbers) once; after
// that JSON and settings must agree: the next round gives the same JSON.
void configImage(std::span<const std::uint8_t> bytes)
{
    KkmCfg::EcrConfig cfg;
    if (KkmCfg::ParseAll(imageOf(bytes), cfg) != 0)
        return;
    json::Object first;
    if (KkmCfg::ConfigToJSON(cfg, first) != 0)
        return;
    FUZZ_CHECK(KkmCfg::JSONToConfig(first, cfg) == 0);
    json::Object settled;
    FUZZ_CHECK(KkmCfg::ConfigToJSON(cfg, settled) == 0);
    FUZZ_CHECK(KkmCfg::JSONToConfig(settled, cfg) == 0);
    json::Object again;
    FUZZ_CHECK(KkmCfg::ConfigToJSON(cfg, again) == 0);
    FUZZ_CHECK(text(again) == text(settled));

    ByteImage image;
    if (KkmCfg::ConfigToKKT(cfg, image, cfg.fileVerFormat) == 0) {
        KkmCfg::EcrConfig reread;
        (void)KkmCfg::ParseAll(image, reread);
    }
}

// A settings document from a client -> settings -> image -> settings.
void configJson(std::string_view textIn)
{
    json::Value v;
    if (!json::read(textIn, v) || !v.isObject())
        return;
    KkmCfg::EcrConfig cfg;
    if (KkmCfg::JSONToConfig(v.getObject(), cfg) != 0)
        return;
    ByteImage image;
    if (KkmCfg::ConfigToKKT(cfg, image, cfg.fileVerFormat) == 0) {
        KkmCfg::EcrConfig reread;
        (void)KkmCfg::ParseAll(image, reread);
    }
}

// Goods JSON -> image -> JSON, with the JSON's own base version.
json::Object goodsRound(const json::Object& doc)
{
    const json::Value* ver = nullptr;
    for (const auto& [name, value] : doc)
        if (name == "baseVer" && value.isString())
            ver = &value;
    FUZZ_CHECK(ver != nullptr);
    ByteImage image;
    FUZZ_CHECK(KkmCfg::JSONToGoods(doc, image, ver->getString()) == 0);
    json::Object back;
    FUZZ_CHECK(KkmGoods::GoodsToJSON(image, back, 2026) == 0);
    return back;
}

// Goods image -> JSON, then JSON -> image -> JSON twice: an unknown base
// version settles to a known one in the first round; the second round
// gives the same JSON as the first.
void goodsImage(std::span<const std::uint8_t> bytes)
{
    json::Object doc;
    if (KkmGoods::GoodsToJSON(imageOf(bytes), doc, 2026) != 0)
        return;
    const json::Object settled = goodsRound(doc);
    FUZZ_CHECK(text(goodsRound(settled)) == text(settled));
}

// Goods JSON from a client -> image -> JSON.
void goodsJson(std::string_view textIn)
{
    json::Value v;
    if (!json::read(textIn, v) || !v.isObject())
        return;
    ByteImage image;
    if (KkmCfg::JSONToGoods(v.getObject(), image, "0.6.1") != 0)
        return;
    json::Object back;
    FUZZ_CHECK(KkmGoods::GoodsToJSON(image, back, 2026) == 0);
}

void salesJournal(std::span<const std::uint8_t> bytes)
{
    json::Object sales;
    (void)KkmCfg::SalesBinToJSON(imageOf(bytes), sales);
    (void)text(sales);
}

// PNG -> logo -> PNG -> logo: the same logo both times.
void logo(std::span<const std::uint8_t> bytes)
{
    PrCfgImageHdr_T first;
    if (KkmLogo::pngToLogo(bytes.data(), bytes.size(), first) != 0)
        return;
    std::vector<std::uint8_t> png;
    FUZZ_CHECK(KkmLogo::logoToPng(first, png) == 0);
    PrCfgImageHdr_T second;
    FUZZ_CHECK(KkmLogo::pngToLogo(png.data(), png.size(), second) == 0);
    FUZZ_CHECK(second.SerializeAsString() == first.SerializeAsString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tvfuzz::FuzzInput in(data, size);
    const std::uint8_t form = in.byte();
    const auto bytes = in.rest();
    switch (form % 6) {
    case 0: configImage(bytes); break;
    case 1: configJson(in.restText()); break;
    case 2: goodsImage(bytes); break;
    case 3: goodsJson(in.restText()); break;
    case 4: salesJournal(bytes); break;
    case 5: logo(bytes); break;
    }
    return 0;
}
