#pragma once
// The Unicode Consortium's reference conversions between UTF-8, UTF-16 and
// UTF-32, with their published names, cursors and result codes. The
// components call them in strict mode only: ill-formed input stops the
// conversion before the offending unit, and the caller keeps what was
// translated up to there.

#include <cstdint>

namespace tv::addin {

using UTF8 = unsigned char;
using UTF16 = char16_t;
using UTF32 = char32_t;

enum ConversionResult {
    conversionOK,    // everything converted
    sourceExhausted, // a partial character at the end of the source
    targetExhausted, // not enough room in the target
    sourceIllegal,   // an ill-formed sequence in the source
};

enum ConversionFlags {
    strictConversion = 0,
    lenientConversion,
};

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);

// True when the `length` bytes at `source` form one well-formed sequence.
bool isLegalUTF8(const UTF8* source, int length);

} // namespace tv::addin
