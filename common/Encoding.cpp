/*
 * Converts texts between UTF-8 and the one-byte pages CP866 and CP1251 in two ways. The pair
 * utf8ToCodePage and codePageToUtf8 works on whole code points through the upper-half tables and
 * writes '?' where there is no match. The other transcoders shift the bytes of Cyrillic letters by
 * fixed offsets and handle a few signs one by one, dropping or copying the rest. The two ways can
 * give different results for the same character, so they are not interchangeable. No function
 * keeps state between calls.
 */
#include "common/Encoding.h"

#include <algorithm>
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
    // `lead` and `next` are the two UTF-8 bytes of the letter, `cp1251` the byte written for them.
    // The table serves only utf8ToCp1251; cp1251ToUtf8 does not map these bytes back.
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

// Returns a pointer into the constant table, or null when the pair is not listed.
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
    // Keeps only the pointer, so the text must outlive the reader.
    ByteReader(const char* data, std::size_t size) : data_(data), size_(size) {}
    // The zero past the end lets callers look one or two bytes ahead without a bounds test of
    // their own.
    u8 at(std::size_t i) const { return i < size_ ? static_cast<u8>(data_[i]) : 0; }
    std::size_t size() const { return size_; }

private:
    const char* data_;
    std::size_t size_;
};

// These two helpers test the bytes that follow a lead byte 0xE2: 80 9C and 80 9D are the curly
// double quotes, 84 96 the numero sign.
bool isQuoteTail(u8 b1, u8 b2) { return b1 == 0x80 && (b2 == 0x9C || b2 == 0x9D); }
bool isNumeroTail(u8 b1, u8 b2) { return b1 == 0x84 && b2 == 0x96; }

// Unicode code points of the upper halves (0x80 to 0xFF) of the code pages;
// 0 marks a byte the page leaves undefined.
constexpr char16_t kCp866Upper[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

constexpr char16_t kCp1251Upper[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The result has 128 entries, so a byte must be at least 0x80 and is looked up at its value minus
// 0x80.
const char16_t* upperHalf(CodePage page)
{
    return page == CodePage::Cp866 ? kCp866Upper : kCp1251Upper;
}

// Signs CP866 lacks that have a plain form a reader takes for them.
struct PlainForm {
    char32_t cp;
    char byte;
};
constexpr PlainForm kCp866PlainForms[] = {
    {U'\u00AB', '<'}, {U'\u00BB', '>'}, {U'\u201C', '"'}, {U'\u201D', '"'},
};

constexpr char kMissing = '?';
// Lies above every value four UTF-8 bytes can carry, so it cannot be mistaken for a decoded
// character.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

char pageByte(char32_t cp, CodePage page)
{
    if (cp < 0x80)
        return static_cast<char>(cp);
    const char16_t* upper = upperHalf(page);
    // The position in the table gives the byte: U+0416 is entry 6 of CP866, so 0x86, and entry 70
    // of CP1251, so 0xC6.
    for (int i = 0; i < 128; ++i)
        if (upper[i] != 0 && upper[i] == cp)
            return static_cast<char>(0x80 + i);
    // Plain forms come last, so a sign the page itself has keeps its own byte.
    if (page == CodePage::Cp866)
        for (const PlainForm& f : kCp866PlainForms)
            if (f.cp == cp)
                return f.byte;
    return kMissing;
}

// Decodes one UTF-8 character at `at`; `used` receives its byte count (1
// for an ill-formed byte, which decodes to kIllFormed).
char32_t nextCodePoint(std::string_view s, std::size_t at, std::size_t& used)
{
    // `at` must be inside the text. The high bits of this first byte give the length of the
    // character; 0 stands for a byte that cannot start one.
    const auto b = static_cast<u8>(s[at]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Stays 1 until all following bytes have been checked, so after a broken sequence decoding
    // resumes at the very next byte.
    used = 1;
    if (n == 0 || at + n > s.size())
        return kIllFormed;
    // The mask strips the length bits from the lead byte. For D0 96 it leaves 0x10, and adding the
    // low six bits of 0x96 gives 0x416.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto c = static_cast<u8>(s[at + i]);
        if ((c & 0xC0) != 0x80)
            return kIllFormed;
        cp = (cp << 6) | (c & 0x3F);
    }
    used = n;
    return cp;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp)
{
    // The size of the value picks the form: U+0416 takes two bytes, D0 96, and U+2116 takes three,
    // E2 84 96.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8ToCodePage(std::string_view utf8, CodePage page, std::size_t maxChars)
{
    std::string out;
    out.reserve(std::min(utf8.size(), maxChars));
    // Each pass adds exactly one byte, so the size of `out` is the character count, and the limit
    // never splits a UTF-8 character.
    for (std::size_t at = 0; at < utf8.size() && out.size() < maxChars;) {
        std::size_t used = 1;
        const char32_t cp = nextCodePoint(utf8, at, used);
        out += cp == kIllFormed ? kMissing : pageByte(cp, page);
        at += used;
    }
    return out;
}

std::string codePageToUtf8(std::string_view bytes, CodePage page)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<u8>(ch);
        const char32_t cp = b < 0x80 ? b : upperHalf(page)[b - 0x80];
        // A table entry of 0 marks an undefined byte such as 0x98 in CP1251; the test on `b` lets
        // a real zero byte through as itself.
        appendUtf8(out, cp == 0 && b != 0 ? U'?' : cp);
    }
    return out;
}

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
            // Capital letters and the first sixteen small ones lie under the lead byte D0: 0xC6
            // becomes D0 96.
            out += static_cast<char>(b - 0x30);
        } else if (b >= 0xF0) {
            out += '\xD1';
            // The other sixteen small letters continue under D1, from 0xF0 as D1 80.
            out += static_cast<char>(b - 0x70);
        } else {
            // A byte not found in the list adds nothing.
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
            // After C2 the second byte equals the code point, and it is written as it stands: C2
            // AB gives 0xAB.
            out += static_cast<char>(next);
            i += 2;
            break;
        case 0xD0:
            // D0 96 gives 0xC6. The letter at D0 81 lies outside the run and needs its own byte;
            // D1 91 below is the small counterpart.
            out += static_cast<char>(next == 0x81 ? 0xA8 : static_cast<u8>(next + 0x30));
            i += 2;
            break;
        case 0xD1:
            out += static_cast<char>(next == 0x91 ? 0xB8 : static_cast<u8>(next + 0x70));
            i += 2;
            break;
        case 0xD2:
        case 0xD3:
            // An unlisted pair is skipped whole, with nothing written.
            if (const KazakhLetter* k = findKazakh(b, next))
                out += static_cast<char>(k->cp1251);
            i += 2;
            break;
        case 0xE2:
            if (isQuoteTail(next, in.at(i + 2))) {
                // Both curly quotes become the plain ASCII one, although CP1251 has bytes for
                // them, so a round trip does not restore them.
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
        // A character is written whole or not at all. With one byte left a two-byte letter is
        // skipped, but a later ASCII character can still take the place.
        if (o + bytes.size() <= dstSize) {
            std::memcpy(dst + o, bytes.data(), bytes.size());
            o += bytes.size();
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const u8 b = static_cast<u8>(src[i]);
        char two[2];
        // Bytes that match no branch, such as 0x7F and the box-drawing range 0xB0 to 0xDF, are
        // dropped.
        if (b <= 0x7E) {
            two[0] = static_cast<char>(b);
            put({two, 1});
        } else if (b >= 0x80 && b <= 0xAF) {
            two[0] = '\xD0';
            // 0x86 becomes D0 96; the branch for 0xE0 to 0xEF likewise turns 0xE0 into D1 80.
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
    // A completely filled buffer has no place for the zero byte, so it stays unterminated and the
    // error value is returned.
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
    // A length of 0 would tell cp866ToUtf8 to measure the text itself, so an empty text ends here.
    if (len == 0) {
        text.clear();
        return;
    }
    cp866ToUtf8(text.c_str(), buffer.data(), static_cast<unsigned>(buffer.size()), &len);
    // Copies up to the first zero byte, so a zero inside the text ends the result there.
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
        // Each multi-byte branch needs its following bytes to be present; a lead byte cut off by
        // the end of the text is copied unchanged.
        if (b == 0xD0 && hasNext) {
            // Reverses the offset of cp866ToUtf8: D0 96 gives 0x86, and in the next branch D1 80
            // gives 0xE0.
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
    // `written` is at most maxChars, which is why the buffer needs one byte more.
    dst[written] = '\0';
    return 0;
}

unsigned utf8Length(const char* text)
{
    if (text == nullptr)
        return 0;
    const std::size_t n = std::strlen(text);
    // Also fails past the end, so a text cut in the middle of its last character gives 0.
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
        // Counts characters, not bytes: D0 96 31 takes a step of 2 and a step of 1 and gives 2.
        ++count;
        p += step;
    }
    return count;
}

char cp1251ToLower(char c)
{
    // Unsigned, because with a signed char the letters from 0xC0 up would compare as negative.
    const u8 b = static_cast<u8>(c);
    if (b >= 'A' && b <= 'Z')
        return static_cast<char>(b + 0x20);
    // This letter pair stands apart from the alphabet, so the offset of 0x20 does not fit it.
    if (b == 0xA8)
        return static_cast<char>(0xB8);
    // 0xC6 becomes 0xE6. Letters outside these ranges come back unchanged.
    if (b >= 0xC0 && b <= 0xDF)
        return static_cast<char>(b + 0x20);
    return c;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
