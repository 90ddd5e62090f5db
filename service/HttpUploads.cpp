// Form uploads of the settings page (configuration file, logo picture,
// goods-base file) and the goods-base conversion route "db2cfg". Uploaded
// files stay in memory only.

#include <microhttpd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "config/KkmCfg.h"
#include "service/Dispatcher.h"
#include "service/HttpDevices.h"
#include "service/HttpRequestState.h"
#include "service/HttpServer.h"

namespace tilvard {

namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;

// A piece that starts beyond this offset is refused: it bounds the memory
// one upload can take.
constexpr std::uint64_t kMaxChunkOffset = 2097152;
constexpr std::uint32_t kVerProto105 = 0x20101;
constexpr const char* kGoodsBaseVersion = "0.6.1";

bool isFileField(const std::string& key)
{
    return key == "updatefile" || key == "importfile" || key == "importlogo" || key == "dbfile";
}

std::string badFormatAnswer(int result)
{
    return "{\"result\": " + std::to_string(result) +
           ", \"description\" : \"Неверный формат файла!\"}";
}

// The goods list of a store image as JSON text.
bool webGoodsToJson(const ByteImage& image, std::string& answer)
{
    json::Object goods;
    if (KkmCfg::GoodsToJSON(image, goods) != 0)
        return false;
    answer = json::writeCompact(json::Value(std::move(goods)));
    return true;
}

// A store image of the goods list of a JSON object.
bool webGoodsFromJson(const std::string& text, ByteImage& image)
{
    json::Value request;
    if (!json::read(text, request) || !request.isObject())
        return false;
    return KkmCfg::JSONToGoods(request.getObject(), image, kGoodsBaseVersion) == 0 &&
           !image.is_null();
}

}  // namespace

ByteImage assembleChunks(const HttpRequestState& state)
{
    std::uint64_t total = 0;
    for (const auto& [offset, chunk] : state.chunks)
        total += chunk.first;
    // Bounded by the offset limit: every piece starts at or below 2 MiB.
    ByteImage image = ByteImage::allocate(static_cast<std::uint32_t>(total));
    std::size_t at = 0;
    for (const auto& [offset, chunk] : state.chunks) {
        std::memcpy(image.bytes() + at, chunk.second.get(), chunk.first);
        at += chunk.first;
    }
    return image;
}

int HttpServer::OnPostData(HttpRequestState* state, int kind, const char* key,
                           const char* filename, const char* contentType,
                           const char* transferEncoding, const char* data, std::uint64_t offset,
                           std::size_t size)
{
    (void)kind;
    (void)filename;
    (void)contentType;
    (void)transferEncoding;
    const std::string name = key ? key : "";
    if (name == "holder") {
        // The field may arrive in pieces; they are joined.
        if (offset == 0)
            state->body.clear();
        if (size != 0 && state->body.size() + size <= kMaxBodySize)
            state->body.append(data, size);
        return MHD_YES;
    }
    if (!isFileField(name) || offset > kMaxChunkOffset)
        return MHD_NO;
    // One file per form: a second file field would be joined into the
    // first one's bytes.
    if (state->fileField.empty())
        state->fileField = name;
    else if (state->fileField != name)
        return MHD_NO;
    if (size == 0)
        return MHD_YES;
    // Offsets count within one part: a piece at an offset already held is a
    // second part of the same name, which would be spliced into the file.
    if (state->chunks.count(offset) != 0)
        return MHD_NO;
    auto bytes = std::make_shared<std::uint8_t[]>(size);
    std::memcpy(bytes.get(), data, size);
    state->chunks.emplace(offset, UploadChunk(size, std::move(bytes)));
    return MHD_YES;
}

bool HttpServer::UploadHandled(int uploadKind) const
{
    switch (uploadKind) {
    case kUploadFirmware: return commandServer_ != nullptr;
    case kUploadConfig:
    case kUploadLogo:
    case kUploadGoods: return true;
    default: return false;
    }
}

unsigned HttpServer::OnUploadDone(HttpRequestState& state, const std::string& url,
                                  std::string& answer)
{
    (void)url;
    std::lock_guard<std::recursive_mutex> lock(commandMutex());
    answer = "{\"result\": 0}";
    // The firmware upload checks its register before it looks at the file.
    if (state.chunks.empty() && state.uploadKind != kUploadFirmware)
        return MHD_HTTP_OK;
    switch (state.uploadKind) {
    case kUploadFirmware:
        UpdateFirmware(state, answer);
        return MHD_HTTP_OK;
    case kUploadConfig:
        ImportConfig(state, answer);
        return MHD_HTTP_OK;
    case kUploadLogo:
        ImportLogo(state, answer);
        return MHD_HTTP_OK;
    case kUploadGoods:
        return webGoodsToJson(assembleChunks(state), answer) ? MHD_HTTP_OK : MHD_HTTP_BAD_REQUEST;
    default:
        return MHD_HTTP_OK;
    }
}

void HttpServer::UpdateFirmware(HttpRequestState& state, std::string& answer)
{
    const auto holder = checkedRegister(state.body, answer);
    if (!holder)
        return;
    if (state.chunks.empty())
        return;
    const ByteImage file = assembleChunks(state);
    const auto& layer = holder->serviceLayer();
    const int r = layer->UpdateFirmwareAsync(file.data, file.len);
    if (r != 0)
        answer = "{\"result\": -1, \"description\" : " + jsonQuoted(layer->GetErrorText(r)) + "}";
}

void HttpServer::ImportConfig(HttpRequestState& state, std::string& answer)
{
    // The file is parsed into a scratch configuration and logo: one that is
    // not a configuration store, or does not parse whole, leaves the
    // configuration being edited and the page's logo as they were.
    const ByteImage file = assembleChunks(state);
    if (!KkmCfg::IsConfigStore(file)) {
        answer = badFormatAnswer(-2);
        return;
    }
    auto imported = std::make_unique<WebConfig>();
    const int r = KkmCfg::ParseAll(file, imported->cfg);
    if (r != 0) {
        answer = badFormatAnswer(r);
        return;
    }
    if (!imported->cfg.paramEcr.has_verproto())
        imported->cfg.paramEcr.set_verproto(kVerProto105);
    if (imported->cfg.imageHdr.has_type()) {
        // A file's logo belongs to no register: the page shows it, but only
        // an upload for a register's own picture is ever sent to one.
        lumo::trexch::LogoImage = imported->cfg.imageHdr;
        lumo::trexch::LogoOwner = 0;
    }
    webConfig_ = std::move(imported);
}

void HttpServer::ImportLogo(HttpRequestState& state, std::string& answer)
{
    const int r = KkmCfg::PngToLogo(assembleChunks(state));
    if (r != 0)
        answer = badFormatAnswer(r);
}

unsigned HttpServer::GoodsBaseFile(const std::string& body, std::string& file)
{
    std::lock_guard<std::recursive_mutex> lock(commandMutex());
    ByteImage image;
    file.clear();
    if (!webGoodsFromJson(body, image))
        return MHD_HTTP_BAD_REQUEST;
    file.assign(reinterpret_cast<const char*>(image.bytes()), image.len);
    return MHD_HTTP_OK;
}

}  // namespace tilvard
