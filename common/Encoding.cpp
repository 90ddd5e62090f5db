#include "common/Encoding.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using u8 = std::uint8_t;

// CP1251 bytes from 0x80 to 0xBF that have a UTF-8 form here; the rest of
// that range (and nothing else) is dropped.
struct Cp1251Extra {
    u8 byte;
    std::string_view utf8;
};

constexpr Cp1251Extra kCp1251Extras[] = {
    {0x93, "\xE2\x80\x9C"},  // left double quotation mark
    {0x94, "\xE2\x80\x9D"},  // right double quotation mark
    {0xA8, "\xD0\x81"},      // Ё
    {0xAB, "\xC2\xAB"},      // left guillemet
    {0xB8, "\xD1\x91"},      // ё
    {0xB9, "\xE2\x84\x96"},  // numero sign
    {0xBB, "\xC2\xBB"},      // right guillemet
};

// Kazakh letters, which the registers keep in CP1251 positions of letters
// Kazakh text does not use.
struct KazakhLetter {
    u8 lead;
    u8 next;
    u8 cp1251;
};

constexpr KazakhLetter kKazakhLetters[] = {
    {0xD2, 0x92, 0xAA}, {0xD2, 0x93, 0xBA}, {0xD2, 0x9A, 0x8D}, {0xD2, 0x9B, 0x9D},
    {0xD2, 0xA2, 0xBD}, {0xD2, 0xA3, 0xBE}, {0xD2, 0xAE, 0xAF}, {0xD2, 0xAF, 0xBF},
    {0xD2, 0xB0, 0xA1}, {0xD2, 0xB1, 0xA2}, {0xD2, 0xBA, 0x8E}, {0xD2, 0xBB, 0x9E},
    {0xD3, 0x98, 0xA3}, {0xD3, 0x99, 0xBC}, {0xD3, 0xA8, 0xA5}, {0xD3, 0xA9, 0xB4},
};

const KazakhLetter* findKazakh(u8 lead, u8 next)
{
    for (const auto& k : kKazakhLetters)
        if (k.lead == lead && k.next == next)
            return &k;
    return nullptr;
}

// Reads a text with the rule that a byte past its end reads as 0.
class ByteReader {
public:
    ByteReader(const char* data, std::size_t size) : data_(data), size_(size) {}
    u8 at(std::size_t i) const { return i < size_ ? static_cast<u8>(data_[i]) : 0; }
    std::size_t size() const { return size_; }

private:
    const char* data_;
    std::size_t size_;
};

bool isQuoteTail(u8 b1, u8 b2) { return b1 == 0x80 && (b2 == 0x9C || b2 == 0x9D); }
bool isNumeroTail(u8 b1, u8 b2) { return b1 == 0x84 && b2 == 0x96; }

}  // namespace

std::string cp1251ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        const u8 b = static_cast<u8>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b >= 0xC0 && b <= 0xEF) {
            out += '\xD0';
            out += static_cast<char>(b - 0x30);
        } else if (b >= 0xF0) {
            out += '\xD1';
            out += static_cast<char>(b - 0x70);
        } else {
            for (const auto& e : kCp1251Extras)
                if (e.byte == b)
                    out += e.utf8;
        }
    }
    return out;
}

std::string utf8ToCp1251(const std::string& text)
{
    const ByteReader in(text.data(), text.size());
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const u8 b = in.at(i);
        const u8 next = in.at(i + 1);
        switch (b) {
        case 0xC2:
            out += static_cast<char>(next);
            i += 2;
            break;
        case 0xD0:
            out += static_cast<char>(next == 0x81 ? 0xA8 : static_cast<u8>(next + 0x30));
            i += 2;
            break;
        case 0xD1:
            out += static_cast<char>(next == 0x91 ? 0xB8 : static_cast<u8>(next + 0x70));
            i += 2;
            break;
        case 0xD2:
        case 0xD3:
            if (const KazakhLetter* k = findKazakh(b, next))
                out += static_cast<char>(k->cp1251);
            i += 2;
            break;
        case 0xE2:
            if (isQuoteTail(next, in.at(i + 2))) {
                out += '"';
                i += 3;
            } else if (isNumeroTail(next, in.at(i + 2))) {
                out += '\xB9';
                i += 3;
            } else {
                i += 1;  // the lead byte alone is dropped
            }
            break;
        default:
            out += static_cast<char>(b);
            i += 1;
            break;
        }
    }
    return out;
}

unsigned cp866ToUtf8(const char* src, char* dst, unsigned dstSize, const unsigned* srcLen)
{
    if (src == nullptr)
        src = "";
    const std::size_t n = (srcLen != nullptr && *srcLen != 0) ? *srcLen : std::strlen(src);
    std::size_t o = 0;
    auto put = [&](std::string_view bytes) {
        if (o + bytes.size() <= dstSize) {
            std::memcpy(dst + o, bytes.data(), bytes.size());
            o += bytes.size();
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const u8 b = static_cast<u8>(src[i]);
        char two[2];
        if (b <= 0x7E) {
            two[0] = static_cast<char>(b);
            put({two, 1});
        } else if (b >= 0x80 && b <= 0xAF) {
            two[0] = '\xD0';
            two[1] = static_cast<char>(b + 0x10);
            put({two, 2});
        } else if (b >= 0xE0 && b <= 0xEF) {
            two[0] = '\xD1';
            two[1] = static_cast<char>(b - 0x60);
            put({two, 2});
        } else if (b == 0xF0) {
            put("\xD0\x81");
        } else if (b == 0xF1) {
            put("\xD1\x91");
        } else if (b == 0xFC) {
            put("\xE2\x84\x96");
        }
    }
    if (o < dstSize) {
        dst[o] = '\0';
        return static_cast<unsigned>(o);
    }
    return 0xFFFFFFFFu;
}

void cp866ToUtf8InPlace(std::string& text)
{
    // Every CP866 byte becomes at most 3 UTF-8 bytes, so this always fits.
    std::vector<char> buffer(text.size() * 4 + 1);
    const unsigned len = static_cast<unsigned>(text.size());
    if (len == 0) {
        text.clear();
        return;
    }
    cp866ToUtf8(text.c_str(), buffer.data(), static_cast<unsigned>(buffer.size()), &len);
    text.assign(buffer.data());
}

int utf8ToCp866(const char* src, char* dst, unsigned maxChars)
{
    if (dst == nullptr)
        return 0;
    if (src == nullptr)
        src = "";
    const std::size_t n = std::strlen(src);
    const ByteReader in(src, n);
    unsigned written = 0;
    std::size_t i = 0;
    // The buffer holds maxChars + 1 bytes: with a maximum of 0 only the
    // terminator fits.
    while (i < n && written < maxChars) {
        const u8 b = in.at(i);
        const bool hasNext = i + 1 < n;
        const bool hasTwoMore = i + 2 < n;
        const u8 next = in.at(i + 1);
        u8 outByte = b;
        std::size_t used = 1;
        if (b == 0xD0 && hasNext) {
            outByte = next == 0x81 ? 0xF0 : static_cast<u8>(next - 0x10);
            used = 2;
        } else if (b == 0xD1 && hasNext) {
            outByte = next == 0x91 ? 0xF1 : static_cast<u8>(next + 0x60);
            used = 2;
        } else if (b == 0xC2 && hasNext) {
            outByte = next == 0xAB ? '<' : next == 0xBB ? '>' : next;
            used = 2;
        } else if (b == 0xE2 && hasTwoMore && isNumeroTail(next, in.at(i + 2))) {
            outByte = 0xFC;
            used = 3;
        } else if (b == 0xE2 && hasTwoMore && isQuoteTail(next, in.at(i + 2))) {
            outByte = '"';
            used = 3;
        }
        dst[written++] = static_cast<char>(outByte);
        i += used;
    }
    dst[written] = '\0';
    return 0;
}

unsigned utf8Length(const char* text)
{
    if (text == nullptr)
        return 0;
    const std::size_t n = std::strlen(text);
    auto cont = [&](std::size_t p) { return p < n && static_cast<u8>(text[p]) >= 0x80; };
    unsigned count = 0;
    std::size_t p = 0;
    while (p < n) {
        const u8 b = static_cast<u8>(text[p]);
        std::size_t step;
        if (b < 0xC0)
            step = 1;
        else if (b < 0xE0 && cont(p + 1))
            step = 2;
        else if (b < 0xF0 && cont(p + 1) && cont(p + 2))
            step = 3;
        else if (b < 0xF8 && cont(p + 1) && cont(p + 2) && cont(p + 3))
            step = 4;
        else
            return 0;
        ++count;
        p += step;
    }
    return count;
}

char cp1251ToLower(char c)
{
    const u8 b = static_cast<u8>(c);
    if (b >= 'A' && b <= 'Z')
        return static_cast<char>(b + 0x20);
    if (b == 0xA8)
        return static_cast<char>(0xB8);
    if (b >= 0xC0 && b <= 0xDF)
        return static_cast<char>(b + 0x20);
    return c;
}
