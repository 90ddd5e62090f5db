// The print logo between its 1-bit bitmap and PNG, through libpng.
//
// libpng reports errors by longjmp. Every function that calls setjmp keeps
// only trivially destructible locals, and the buffers it fills belong to its
// caller, so a jump never skips a destructor.

#include "config/KkmLogo.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>

#include "config/KkmCfg.h"

namespace lumo::trexch {
namespace KkmLogo {
namespace {

// The in-memory PNG the reader takes its bytes from.
struct PngSource {
    const std::uint8_t* data;
    std::size_t len;
    std::size_t pos;
};

// A grey picture, one byte per pixel, with libpng's row pointers into it.
struct GreyPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;

    void allocate(std::uint32_t w, std::uint32_t h)
    {
        width = w;
        height = h;
        pixels.assign(std::size_t{w} * h, 255);
        rows.resize(h);
        for (std::uint32_t r = 0; r < h; ++r)
            rows[r] = pixels.data() + std::size_t{r} * w;
    }
};

std::uint32_t roundUp8(std::uint32_t v) { return (v + 7) & ~7u; }

// Grey of fewer than 8 bits widened, colour made grey, alpha dropped,
// 16 bits cut to 8; palettes stay indices.
void askGreyTransforms(png_structp png, png_infop info)
{
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    if (colour & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Decodes the PNG into `pic`, the width rounded up to a multiple of 8 with
// white on the right. False on any libpng error or a picture that is not
// one byte per pixel after the transforms.
bool decodeGrey(png_structp png, png_infop info, PngSource* src, GreyPicture* pic)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, src, KkmCfg::PngReadCallback);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_read_info(png, info);
    askGreyTransforms(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    if (png_get_rowbytes(png, info) != width)
        return false;
    pic->allocate(roundUp8(width), png_get_image_height(png, info));
    png_read_image(png, pic->rows.data());
    return true;
}

int readPng(const std::uint8_t* data, std::size_t len, GreyPicture& pic)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    PngSource src{data, len, 0};
    const bool ok = decodeGrey(png, info, &src, &pic);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok ? 0 : -1;
}

// The top-left kMaxWidth x kMaxHeight of the picture as a bitmap.
std::vector<std::uint8_t> threshold(const GreyPicture& pic, std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> bitmap(std::size_t{w} / 8 * h, 0);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t x = 0; x < w; ++x)
            if (pic.rows[r][x] < kBlackBelow)
                bitmap[std::size_t{r} * (w / 8) + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return bitmap;
}

void putBitmap(PrCfgImageHdr_T& logo, std::uint32_t w, std::uint32_t h,
               const std::vector<std::uint8_t>& bitmap)
{
    logo.Clear();
    logo.set_type(1);
    PrDataImage_T* image = logo.mutable_image();
    const auto size = static_cast<std::uint32_t>(bitmap.size());
    image->set_width(w);
    image->set_height(h);
    image->set_sizeimage(size);
    image->set_countbmblock((size + kBlockBytes - 1) / kBlockBytes);
    for (std::uint32_t off = 0, n = 1; off < size; off += kBlockBytes, ++n) {
        const std::uint32_t part = std::min(kBlockBytes, size - off);
        PrBinaryBlock_T* block = image->add_bmblock();
        block->set_num(n);
        block->set_offs(off);
        block->set_sizeblockdata(part);
        block->set_blockdata(bitmap.data() + off, part);
    }
}

// The logo's size and bitmap; the blank picture when it has no image.
bool logoBitmap(const PrCfgImageHdr_T& logo, std::uint32_t& w, std::uint32_t& h, std::string& bits)
{
    if (!logo.has_image()) {
        w = kMaxWidth;
        h = kMaxHeight;
        bits.assign(std::size_t{kMaxWidth} / 8 * kMaxHeight, '\0');
        return true;
    }
    const PrDataImage_T& image = logo.image();
    if (image.width() > kMaxPictureSide || image.height() > kMaxPictureSide)
        return false;
    w = roundUp8(image.width());
    h = image.height();
    bits.clear();
    for (const auto& block : image.bmblock())
        bits += block.blockdata();
    return true;
}

void expandBitmap(const std::string& bits, GreyPicture& pic)
{
    const std::size_t pixels = pic.pixels.size();
    for (std::size_t i = 0; i < bits.size() && 8 * i < pixels; ++i)
        for (std::size_t b = 0; b < 8 && 8 * i + b < pixels; ++b)
            if (static_cast<std::uint8_t>(bits[i]) & (0x80 >> b))
                pic.pixels[8 * i + b] = 0;
}

// A no-op: the output is a byte array, and libpng's own flush would take
// it for a FILE.
void noFlush(png_structp) {}

bool encodeGrey(png_structp png, png_infop info, GreyPicture* pic, std::vector<std::uint8_t>* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, KkmCfg::PngWriteCallback, noFlush);
    png_set_IHDR(png, info, pic->width, pic->height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, pic->rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

int writePng(GreyPicture& pic, std::vector<std::uint8_t>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    const bool ok = encodeGrey(png, info, &pic, &out);
    png_destroy_write_struct(&png, &info);
    return ok ? 0 : -1;
}

}  // namespace

int pngToLogo(const std::uint8_t* png, std::size_t len, PrCfgImageHdr_T& logo)
{
    if (png == nullptr || len <= 8 || len > kMaxPngFile || png_sig_cmp(png, 0, 8) != 0)
        return -1;
    GreyPicture pic;
    if (readPng(png, len, pic) != 0)
        return -1;
    const std::uint32_t w = std::min(pic.width, kMaxWidth);
    const std::uint32_t h = std::min(pic.height, kMaxHeight);
    putBitmap(logo, w, h, threshold(pic, w, h));
    return 0;
}

int logoToPng(const PrCfgImageHdr_T& logo, std::vector<std::uint8_t>& png)
{
    std::uint32_t w = 0, h = 0;
    std::string bits;
    if (!logoBitmap(logo, w, h, bits) || w == 0 || h == 0 || bits.empty())
        return -1;
    GreyPicture pic;
    pic.allocate(w, h);
    expandBitmap(bits, pic);
    std::vector<std::uint8_t> out;
    if (writePng(pic, out) != 0)
        return -1;
    png = std::move(out);
    return 0;
}

std::uint64_t newOwnerId()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace KkmLogo

void KkmCfg::ClearLogo()
{
    LogoImage.Clear();
    LogoImage.set_type(1);
}

int KkmCfg::PngToLogo(ByteImage png)
{
    try {
        if (imageIsEmpty(png))
            return -1;
        PrCfgImageHdr_T logo;
        if (KkmLogo::pngToLogo(png.bytes(), png.len, logo) != 0)
            return -1;
        LogoImage = std::move(logo);
        return 0;
    } catch (...) {
        return -1;
    }
}

int KkmCfg::LogoToPng(ByteImage& out)
{
    try {
        std::vector<std::uint8_t> png;
        if (KkmLogo::logoToPng(LogoImage, png) != 0)
            return -1;
        out = ByteImage::copy_of(png.data(), static_cast<std::uint32_t>(png.size()));
        return 0;
    } catch (...) {
        return -1;
    }
}

void KkmCfg::PngReadCallback(png_struct_def* png, unsigned char* data, std::size_t length)
{
    auto* src = static_cast<KkmLogo::PngSource*>(png_get_io_ptr(png));
    if (src->len - src->pos < length)
        png_error(png, "read past the end of the PNG file");
    std::memcpy(data, src->data + src->pos, length);
    src->pos += length;
}

void KkmCfg::PngWriteCallback(png_struct_def* png, unsigned char* data, std::size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    if (!stored)
        png_error(png, "out of memory for the PNG output");
}

}  // namespace lumo::trexch
