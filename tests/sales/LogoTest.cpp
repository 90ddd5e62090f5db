// Print logo: PNG files made by Python (struct + zlib) imported into the
// 1-bit logo, and the exported PNG decoded again by Python.

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>

#include "config/KkmCfg.h"
#include "config/KkmLogo.h"
#include "tests/sales/ImageOracle.h"

namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;
using lumo::trexch::LogoImage;
using namespace salestest;

// png(w, h, ctype, depth, rows[, plte]) builds a PNG; bitmap(w, h, grey)
// is the expected logo bitmap for a grey level function, cut and rounded
// the way the register wants it.
const char* kPngPrelude = R"PY(
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(w, h, ctype, depth, rows, plte=None):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, 0)
    raw = b''.join(b'\0' + r for r in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + (chunk(b'PLTE', plte) if plte else b'')
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
def grey8(w, h, f): return png(w, h, 0, 8, [bytes(f(x, y) for x in range(w)) for y in range(h)])
def bitmap(w, h, f):
    W = min((w + 7) // 8 * 8, 384); H = min(h, 192)
    out = bytearray(W // 8 * H)
    for y in range(H):
        for x in range(min(w, W)):
            if f(x, y) < 187: out[y * (W // 8) + x // 8] |= 0x80 >> (x % 8)
    return bytes(out)
)PY";

// As with the journal scripts, the body leaves its bytes in out. That may be a PNG file or,
// through bitmap, the expected logo bits.
std::string pyPng(const std::string& body) { return pyBytes(kPngPrelude, body); }

// Joins the blocks in stored order and ignores their num and offs fields, which the import test
// checks separately.
std::string logoBits()
{
    std::string bits;
    for (const auto& b : LogoImage.image().bmblock())
        bits += b.blockdata();
    return bits;
}

// A decoded PNG: "w h depth colourType interlace" and the pixel bytes.
struct Decoded {
    std::string head;
    std::string pixels;
};

Decoded decodePng(const std::string& png)
{
    // Walks the chunks, checks each CRC, joins the IDAT data and undoes the five PNG row filters.
    // A row takes w + 1 bytes, filter byte first, and the left neighbour is one byte back, so the
    // pixels are right just for 8-bit grey without interlacing. The tests compare the head line to
    // make sure of that.
    const std::string script = R"PY(
import struct, zlib
png = bytes.fromhex(')PY" + cftest::toHex(png) + R"PY(')
assert png[:8] == b'\x89PNG\r\n\x1a\n'
pos = 8; idat = b''
while pos < len(png):
    n, = struct.unpack('>I', png[pos:pos+4]); t = png[pos+4:pos+8]; d = png[pos+8:pos+8+n]
    assert struct.unpack('>I', png[pos+8+n:pos+12+n])[0] == zlib.crc32(t + d) & 0xffffffff
    if t == b'IHDR': w, h, depth, ctype, _, _, il = struct.unpack('>IIBBBBB', d)
    if t == b'IDAT': idat += d
    pos += 12 + n
raw = zlib.decompress(idat); rows = []; prev = bytes(w)
for y in range(h):
    f = raw[y * (w + 1)]; line = bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
    for x in range(w):
        a = line[x - 1] if x else 0; b = prev[x]; c = prev[x - 1] if x else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line)); prev = bytes(line)
print(w, h, depth, ctype, il)
print(b''.join(rows).hex())
)PY";
    const auto lines = cftest::runPython(script);
    return {lines.at(0), cftest::fromHex(lines.at(1))};
}

// LogoImage is a global that import and export both work on. Clearing it on both sides keeps a
// test from seeing an earlier logo or leaving its own behind.
class Logo : public ::testing::Test {
protected:
    void SetUp() override { LogoImage.Clear(); }
    void TearDown() override { LogoImage.Clear(); }
};

TEST_F(Logo, ImportsCutsAndRounds)
{
    struct Row {
        const char* name;
        std::string grey;  // Python lambda of x, y
        int w, h;
        std::uint32_t width, height;
        std::vector<std::uint32_t> blocks;
    };
    // Widths round up to whole bytes and the picture is cut to 384 x 192: 100 becomes 104, and 13
    // * 50 = 650 bytes. The full size takes 48 * 192 = 9216 bytes, which is four blocks of 2048
    // and one of 1024. Grey 186 prints and 187 does not.
    const std::vector<Row> rows = {
        {"black 100 x 50", "lambda x, y: 0", 100, 50, 104, 50, {650}},
        {"400 x 300 cut", "lambda x, y: (x * 7 + y * 13) % 256", 400, 300, 384, 192, {2048, 2048, 2048, 2048, 1024}},
        {"odd width 13", "lambda x, y: 255 if (x + y) % 3 else 0", 13, 5, 16, 5, {10}},
        {"threshold 186 black, 187 white", "lambda x, y: 186 + x", 2, 1, 8, 1, {1}},
        {"exactly the limit", "lambda x, y: x % 256", 384, 192, 384, 192, {2048, 2048, 2048, 2048, 1024}},
    };
    for (const auto& r : rows) {
        const std::string args = std::to_string(r.w) + ", " + std::to_string(r.h) + ", " + r.grey;
        ASSERT_EQ(KkmCfg::PngToLogo(imageOf(pyPng("out = grey8(" + args + ")"))), 0) << r.name;
        ASSERT_TRUE(LogoImage.has_image()) << r.name;
        const auto& img = LogoImage.image();
        EXPECT_EQ(LogoImage.type(), 1u);
        EXPECT_EQ(img.width(), r.width) << r.name;
        EXPECT_EQ(img.height(), r.height) << r.name;
        EXPECT_EQ(img.sizeimage(), r.width / 8 * r.height) << r.name;
        EXPECT_EQ(img.countbmblock(), r.blocks.size()) << r.name;
        ASSERT_EQ(img.bmblock_size(), static_cast<int>(r.blocks.size())) << r.name;
        for (int i = 0; i < img.bmblock_size(); ++i) {
            // Blocks are numbered from 1, while offsets count from 0 in steps of the full 2048
            // bytes.
            EXPECT_EQ(img.bmblock(i).num(), static_cast<std::uint32_t>(i + 1));
            EXPECT_EQ(img.bmblock(i).offs(), static_cast<std::uint32_t>(i * 2048));
            EXPECT_EQ(img.bmblock(i).sizeblockdata(), r.blocks[i]);
            EXPECT_EQ(img.bmblock(i).blockdata().size(), r.blocks[i]);
        }
        // The import leaves these optional fields unset, which differs from setting them to zero.
        EXPECT_FALSE(img.has_compress() || img.has_scalex() || img.has_scaley() || img.has_align());
        EXPECT_EQ(cftest::toHex(logoBits()), cftest::toHex(pyPng("out = bitmap(" + args + ")"))) << r.name;
    }
}

TEST_F(Logo, ColourTypesAndDepths)
{
    struct Row {
        const char* name;
        std::string png;
        std::string bits;  // expected bitmap, Python expression
    };
    // Low depths are widened before the threshold: 4-bit 0xB becomes 187 and stays white. Alpha is
    // ignored, so transparent black prints. In the palette row, entry 187 is the dark colour (49,
    // 50, 51) and would print if colours were looked up; the expected white pixel shows that the
    // index itself is used as the grey level.
    const std::vector<Row> rows = {
        {"1-bit grey, black is a set bit", "png(10, 2, 0, 1, [bytes([0b10101010, 0b11000000])] * 2)",
         "bytes([0b01010101, 0b00000000]) * 2"},
        {"4-bit grey", "png(3, 1, 0, 4, [bytes([0xB0, 0xC0])])", "bytes([0b01000000])"},
        {"16-bit RGBA: transparent black prints, white and yellow do not, green and blue print",
         "png(5, 1, 6, 16, [struct.pack('>20H', 0,0,0,0, 65535,65535,65535,65535, 65535,65535,0,65535,"
         " 0,65535,0,65535, 0,0,65535,65535)])",
         "bytes([0b10011000])"},
        {"8-bit grey with alpha", "png(2, 1, 4, 8, [bytes([0, 0, 255, 255])])", "bytes([0b10000000])"},
        {"8-bit palette: indices are grey levels",
         "png(3, 1, 3, 8, [bytes([186, 187, 0])], bytes(range(256)) * 3)", "bytes([0b10100000])"},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(KkmCfg::PngToLogo(imageOf(pyPng("out = " + r.png))), 0) << r.name;
        EXPECT_EQ(cftest::toHex(logoBits()), cftest::toHex(pyPng("out = " + r.bits))) << r.name;
    }
}

TEST_F(Logo, RefusedFilesLeaveTheLogo)
{
    // A valid logo goes in first, so that the comparisons below can tell an untouched logo from a
    // cleared one.
    ASSERT_EQ(KkmCfg::PngToLogo(imageOf(pyPng("out = grey8(8, 1, lambda x, y: 0)"))), 0);
    const std::string before = LogoImage.SerializeAsString();
    // Byte -20 lies in the last four bytes of the compressed data, since the IDAT checksum and the
    // 12-byte end chunk follow it. Width 4097 is refused outright, although 400 x 300 was merely
    // cut in the import test.
    const std::pair<const char*, std::string> rows[] = {
        {"4-bit palette", pyPng("out = png(4, 1, 3, 4, [bytes([0x01, 0x23])], bytes(48))")},
        {"cut short", pyPng("out = grey8(50, 50, lambda x, y: 0)[:60]")},
        {"signature only", pyPng("out = grey8(8, 8, lambda x, y: 0)[:8]")},
        {"wrong signature", pyPng("out = b'\\x89PNX' + grey8(8, 8, lambda x, y: 0)[4:]")},
        {"broken checksum", pyPng("p = bytearray(grey8(8, 8, lambda x, y: 0)); p[-20] ^= 1; out = bytes(p)")},
        {"side above the decode bound", pyPng("out = grey8(4097, 1, lambda x, y: 0)")},
        {"empty", std::string()},
    };
    for (const auto& [name, file] : rows) {
        EXPECT_EQ(KkmCfg::PngToLogo(imageOf(file)), -1) << name;
        EXPECT_EQ(LogoImage.SerializeAsString(), before) << name;
    }
    EXPECT_EQ(KkmCfg::PngToLogo(ByteImage()), -1);
}

TEST_F(Logo, ExportAfterClearIsTheBlankPicture)
{
    // Clearing through KkmCfg leaves type 1 without an image, unlike LogoImage.Clear(), which
    // resets the type too. Export must accept both states and draw a white picture of the full 384
    // x 192.
    KkmCfg::ClearLogo();
    EXPECT_EQ(LogoImage.type(), 1u);
    EXPECT_FALSE(LogoImage.has_image());
    ByteImage png;
    ASSERT_EQ(KkmCfg::LogoToPng(png), 0);
    const Decoded d = decodePng(bytesOf(png));
    EXPECT_EQ(d.head, "384 192 8 0 0");
    EXPECT_EQ(d.pixels, std::string(384 * 192, '\xFF'));

    LogoImage.Clear();  // empty state too
    ASSERT_EQ(KkmCfg::LogoToPng(png), 0);
    EXPECT_EQ(decodePng(bytesOf(png)).head, "384 192 8 0 0");
}

TEST_F(Logo, ExportImportRoundTrip)
{
    const std::string grey = "lambda x, y: 0 if (x * x + y) % 5 == 0 else 200";
    // Width 101 is padded to 104, so the exported picture has three more white columns than the
    // source.
    ASSERT_EQ(KkmCfg::PngToLogo(imageOf(pyPng("out = grey8(101, 37, " + grey + ")"))), 0);
    const std::string bits = logoBits();
    ByteImage png;
    ASSERT_EQ(KkmCfg::LogoToPng(png), 0);
    const Decoded d = decodePng(bytesOf(png));
    EXPECT_EQ(d.head, "104 37 8 0 0");
    std::string expected(104 * 37, '\xFF');
    // One running index serves both arrays because 104 is a multiple of 8, so rows follow each
    // other without gaps. Pixel i is bit 7 - i % 8 of byte i / 8: pixel 10 is mask 0x20 of byte 1.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (static_cast<std::uint8_t>(bits[i / 8]) & (0x80 >> (i % 8)))
            expected[i] = 0;
    EXPECT_EQ(d.pixels, expected);
    // Export writes 0 and 255, which lie on either side of the threshold, so the second import
    // must give back the same bits.
    ASSERT_EQ(KkmCfg::PngToLogo(png), 0);
    EXPECT_EQ(logoBits(), bits);
    EXPECT_EQ(LogoImage.image().width(), 104u);
}

TEST_F(Logo, ExportOfRegisterLogos)
{
    // Builds a logo whose bookkeeping is deliberately off: sizes and counts of 0, block number 7,
    // offset 99. Export has to work from width, height and the block data alone. With empty bits
    // no block is added at all.
    auto logo = [](std::uint32_t w, std::uint32_t h, const std::string& bits) {
        LogoImage.Clear();
        LogoImage.set_type(2);
        auto* img = LogoImage.mutable_image();
        img->set_width(w);
        img->set_height(h);
        img->set_sizeimage(0);
        img->set_countbmblock(0);
        if (!bits.empty()) {
            auto* b = img->add_bmblock();
            b->set_num(7);
            b->set_offs(99);
            b->set_sizeblockdata(0);
            b->set_blockdata(bits);
        }
    };
    // Width 12 is widened to 16; a bitmap shorter than the picture leaves
    // the rest white, a longer one is cut.
    logo(12, 2, "\x81");
    ByteImage png;
    ASSERT_EQ(KkmCfg::LogoToPng(png), 0);
    Decoded d = decodePng(bytesOf(png));
    EXPECT_EQ(d.head, "16 2 8 0 0");
    // Width 16 and height 2 need four bytes, but the bitmap has one. 0x81 blackens the first and
    // eighth pixels, and the other 24 stay white. The explicit length is needed because the
    // literal contains zero bytes.
    EXPECT_EQ(d.pixels, std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\0", 8) + std::string(24, '\xFF'));

    // A picture of 8 x 1 needs one byte, so 0x0F gives four white and four black pixels and the
    // two bytes after it are dropped.
    logo(8, 1, std::string("\x0F\xFF\xFF", 3));
    ASSERT_EQ(KkmCfg::LogoToPng(png), 0);
    d = decodePng(bytesOf(png));
    EXPECT_EQ(d.pixels, std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8));

    // The buffer still holds the last good export, and a refused export must not change it.
    const std::string keep = bytesOf(png);
    // Widening 0xFFFFFFFF to a multiple of 8 in 32 bits would wrap to 0, so the bound has to hold
    // for the width as given. The rows with 4097 sit one above the largest side accepted.
    const std::tuple<const char*, std::uint32_t, std::uint32_t, std::string> refused[] = {
        {"no width", 0, 4, "\xFF"},
        {"no height", 8, 0, "\xFF"},
        {"no bitmap", 8, 4, ""},
        {"width above the render bound", 4097, 1, "\xFF"},
        {"height above the render bound", 8, 4097, "\xFF"},
        {"width near 2^32", 0xFFFFFFFF, 1, "\xFF"},
    };
    for (const auto& [name, w, h, bits] : refused) {
        logo(w, h, bits);
        EXPECT_EQ(KkmCfg::LogoToPng(png), -1) << name;
        EXPECT_EQ(bytesOf(png), keep) << name;
    }
}

}  // namespace

namespace {

// The end chunk is 12 bytes: length, type and CRC with no data. The loop stops at the prefix that
// lacks the last byte of the IDAT checksum, so even with all the pixel data present the file must
// be refused and the logo kept.
TEST_F(Logo, EveryPrefixOfAPngIsRefusedCleanly)
{
    const std::string png = pyPng("out = grey8(20, 9, lambda x, y: (x * y) % 256)");
    ASSERT_EQ(KkmCfg::PngToLogo(imageOf(png)), 0);
    const std::string before = LogoImage.SerializeAsString();
    // Everything before IEND is needed; the end chunk itself is not read.
    for (std::size_t n = 0; n + 12 < png.size(); ++n) {
        EXPECT_EQ(KkmCfg::PngToLogo(imageOf(png.substr(0, n))), -1) << n;
        EXPECT_EQ(LogoImage.SerializeAsString(), before) << n;
    }
}

}  // namespace

namespace {

// An interlaced (Adam7) 8-bit grey PNG written by libpng itself.
void appendBytes(png_structp png, png_bytep data, png_size_t n)
{
    // The pointer is the string handed to png_set_write_fn, so libpng's output piles up in memory.
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), n);
}
// A string needs no flushing, but the function must be given: with a null pointer libpng falls
// back to its own flush, which treats the pointer as a FILE.
void noFlush(png_structp) {}

// Kept as a separate function because libpng reports errors by longjmp. It has no objects of its
// own whose destructors a jump could skip; the vectors and the string belong to the caller.
bool writeInterlaced(png_structp png, png_infop info, std::uint32_t w, std::uint32_t h, png_bytepp rows,
                     std::string* out)
{
    // Must come before the calls that can fail, since the jump needs a live target. A later error
    // returns here a second time and yields false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, appendBytes, noFlush);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The rows are given in full and libpng splits them into the seven passes itself. They must be
    // set before png_write_png, which writes header, pixels and end in one call.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

TEST_F(Logo, InterlacedPngImports)
{
    // Neither side is a multiple of 8, so some of the Adam7 passes end in partial cells.
    const std::uint32_t w = 37, h = 11;
    std::vector<std::uint8_t> pixels(w * h);
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each entry points into the one pixel buffer, which therefore must not be resized before
        // the file is written.
        rows[y] = pixels.data() + y * w;
        for (std::uint32_t x = 0; x < w; ++x)
            rows[y][x] = (x * 3 + y * 5) % 7 < 3 ? 0 : 255;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string file;
    ASSERT_TRUE(writeInterlaced(png, info, w, h, rows.data(), &file));
    png_destroy_write_struct(&png, &info);
    // Offset 28 is the 8-byte signature, 8 bytes of chunk length and type, and the 12 IHDR bytes
    // before the interlace field. The check makes sure the import below really gets an interlaced
    // file.
    ASSERT_EQ(file[28], 1);  // IHDR interlace method: Adam7

    ASSERT_EQ(KkmCfg::PngToLogo(imageOf(file)), 0);
    // The expected bits use the same pixel formula without interlacing, so a pass placed wrongly
    // shows up as a difference.
    EXPECT_EQ(cftest::toHex(logoBits()),
              cftest::toHex(pyPng("out = bitmap(37, 11, lambda x, y: 0 if (x * 3 + y * 5) % 7 < 3 else 255)")));
}

}  // namespace
