#include "addin/common/ConvertUTF.h"

namespace tv::addin {
namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxBmp = 0xFFFF;
constexpr UTF32 kMaxLegalUtf32 = 0x10FFFF;
constexpr UTF32 kSurHighStart = 0xD800;
constexpr UTF32 kSurHighEnd = 0xDBFF;
constexpr UTF32 kSurLowStart = 0xDC00;
constexpr UTF32 kSurLowEnd = 0xDFFF;
constexpr int kHalfShift = 10;
constexpr UTF32 kHalfBase = 0x10000;
constexpr UTF32 kHalfMask = 0x3FF;

// Number of continuation bytes that follow a lead byte. Lead bytes of the
// old 5- and 6-byte forms map to 4 and 5 so that the legality test refuses
// them.
constexpr signed char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};

// What the lead and continuation bytes added to a decoded value, removed in
// one subtraction after accumulation.
constexpr UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                      0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Marks of the lead byte by sequence length.
constexpr UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

constexpr UTF32 kByteMask = 0xBF;
constexpr UTF32 kByteMark = 0x80;

// Writes ch as `bytesToWrite` bytes, from the last byte backwards.
void writeUtf8(UTF8*& target, UTF32 ch, int bytesToWrite)
{
    target += bytesToWrite;
    switch (bytesToWrite) {
    case 4: *--target = static_cast<UTF8>((ch | kByteMark) & kByteMask); ch >>= 6; [[fallthrough]];
    case 3: *--target = static_cast<UTF8>((ch | kByteMark) & kByteMask); ch >>= 6; [[fallthrough]];
    case 2: *--target = static_cast<UTF8>((ch | kByteMark) & kByteMask); ch >>= 6; [[fallthrough]];
    case 1: *--target = static_cast<UTF8>(ch | firstByteMark[bytesToWrite]);
    }
    target += bytesToWrite;
}

int utf8Length(UTF32 ch)
{
    if (ch < 0x80)
        return 1;
    if (ch < 0x800)
        return 2;
    if (ch < 0x10000)
        return 3;
    return 4;
}

// Decodes the sequence of `extraBytes` continuation bytes at source.
UTF32 readUtf8(const UTF8*& source, int extraBytes)
{
    UTF32 ch = 0;
    for (int i = extraBytes; i > 0; --i) {
        ch += *source++;
        ch <<= 6;
    }
    ch += *source++;
    return ch - offsetsFromUTF8[extraBytes];
}

} // namespace

bool isLegalUTF8(const UTF8* source, int length)
{
    UTF8 a;
    const UTF8* srcptr = source + length;
    switch (length) {
    default: return false;
    case 4:
        if ((a = (*--srcptr)) < 0x80 || a > 0xBF)
            return false;
        [[fallthrough]];
    case 3:
        if ((a = (*--srcptr)) < 0x80 || a > 0xBF)
            return false;
        [[fallthrough]];
    case 2:
        if ((a = (*--srcptr)) > 0xBF)
            return false;
        switch (*source) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: if (a < 0x80) return false;
        }
        [[fallthrough]];
    case 1:
        if (*source >= 0x80 && *source < 0xC2)
            return false;
    }
    return *source <= 0xF4;
}

namespace {

// Reads one code point from UTF-16 units: a surrogate pair combines; an
// unpaired high surrogate ends the source or, strictly, is refused; an
// unpaired low surrogate is refused strictly and passes through otherwise.
ConversionResult readCodePoint(const UTF16*& source, const UTF16* sourceEnd, UTF32& ch, ConversionFlags flags)
{
    ch = *source++;
    if (ch >= kSurHighStart && ch <= kSurHighEnd) {
        if (source >= sourceEnd)
            return sourceExhausted;
        const UTF32 ch2 = *source;
        if (ch2 >= kSurLowStart && ch2 <= kSurLowEnd) {
            ch = ((ch - kSurHighStart) << kHalfShift) + (ch2 - kSurLowStart) + kHalfBase;
            ++source;
        } else if (flags == strictConversion) {
            return sourceIllegal;
        }
    } else if (flags == strictConversion && ch >= kSurLowStart && ch <= kSurLowEnd) {
        return sourceIllegal;
    }
    return conversionOK;
}

// Reads one code point from a UTF-32 unit: surrogate values are refused
// strictly; values beyond the range are left to the writer.
ConversionResult readCodePoint(const UTF32*& source, const UTF32*, UTF32& ch, ConversionFlags flags)
{
    ch = *source++;
    if (flags == strictConversion && ch >= kSurHighStart && ch <= kSurLowEnd)
        return sourceIllegal;
    return conversionOK;
}

// Wide units to UTF-8. Where the conversion stops, the source cursor stays
// before the unit (or pair) that stopped it.
template <class Unit>
ConversionResult toUtf8(const Unit** sourceStart, const Unit* sourceEnd, UTF8** targetStart, UTF8* targetEnd,
                        ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const Unit* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        const Unit* oldSource = source; // back up here when the conversion stops
        UTF32 ch;
        if (const ConversionResult read = readCodePoint(source, sourceEnd, ch, flags); read != conversionOK) {
            source = oldSource;
            result = read;
            break;
        }
        int bytesToWrite;
        if (ch <= kMaxLegalUtf32) {
            bytesToWrite = utf8Length(ch);
        } else {
            // Out of range (only a 32-bit unit can be): a replacement
            // character stands in and the conversion goes on.
            bytesToWrite = 3;
            ch = kReplacementChar;
            result = sourceIllegal;
        }
        if (target + bytesToWrite > targetEnd) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        writeUtf8(target, ch, bytesToWrite);
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// UTF-8 to wide units. Where the conversion stops, the source cursor stays
// before the sequence that stopped it.
template <class Unit>
ConversionResult fromUtf8(const UTF8** sourceStart, const UTF8* sourceEnd, Unit** targetStart, Unit* targetEnd,
                          ConversionFlags flags)
{
    constexpr bool kPairs = sizeof(Unit) == sizeof(UTF16); // code points beyond the BMP take two units
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    Unit* target = *targetStart;
    while (source < sourceEnd) {
        const int extraBytes = trailingBytesForUTF8[*source];
        if (extraBytes >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extraBytes + 1)) {
            result = sourceIllegal;
            break;
        }
        const UTF8* sequenceStart = source;
        const UTF32 ch = readUtf8(source, extraBytes);
        if (target >= targetEnd) {
            source = sequenceStart;
            result = targetExhausted;
            break;
        }
        if (ch >= kSurHighStart && ch <= kSurLowEnd) {
            if (flags == strictConversion) {
                source = sequenceStart;
                result = sourceIllegal;
                break;
            }
            *target++ = static_cast<Unit>(kReplacementChar);
        } else if (ch > kMaxLegalUtf32) {
            // 16-bit units refuse it strictly; 32-bit units always go on
            // with a replacement character.
            if constexpr (kPairs) {
                if (flags == strictConversion) {
                    source = sequenceStart;
                    result = sourceIllegal;
                    break;
                }
            } else {
                result = sourceIllegal;
            }
            *target++ = static_cast<Unit>(kReplacementChar);
        } else if (kPairs && ch > kMaxBmp) {
            if (target + 1 >= targetEnd) {
                source = sequenceStart;
                result = targetExhausted;
                break;
            }
            const UTF32 rest = ch - kHalfBase;
            *target++ = static_cast<Unit>((rest >> kHalfShift) + kSurHighStart);
            *target++ = static_cast<Unit>((rest & kHalfMask) + kSurLowStart);
        } else {
            *target++ = static_cast<Unit>(ch);
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    return toUtf8(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags)
{
    return fromUtf8(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    return toUtf8(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags)
{
    return fromUtf8(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

} // namespace tv::addin
