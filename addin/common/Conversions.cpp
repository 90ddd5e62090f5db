#include "addin/common/Conversions.h"

#include "addin/common/ConvertUTF.h"

#include <cfloat>
#include <cmath>
#include <cwchar>
#include <vector>

namespace tv::addin {
namespace {

template <class Wide>
std::uint32_t wideLength(const Wide* source)
{
    std::uint32_t n = 0;
    if (source != nullptr)
        while (source[n] != 0)
            ++n;
    return n;
}

// The reference routine for the wide unit's width.
template <class Wide>
struct UnitConversion;

template <>
struct UnitConversion<char16_t> {
    static constexpr std::size_t kBytesPerUnit = 3;
    static void toUtf8(const UTF16** src, const UTF16* end, UTF8** dst, UTF8* dstEnd)
    {
        ConvertUTF16toUTF8(src, end, dst, dstEnd, strictConversion);
    }
    static void fromUtf8(const UTF8** src, const UTF8* end, UTF16** dst, UTF16* dstEnd)
    {
        ConvertUTF8toUTF16(src, end, dst, dstEnd, strictConversion);
    }
};

template <>
struct UnitConversion<char32_t> {
    static constexpr std::size_t kBytesPerUnit = 4;
    static void toUtf8(const UTF32** src, const UTF32* end, UTF8** dst, UTF8* dstEnd)
    {
        ConvertUTF32toUTF8(src, end, dst, dstEnd, strictConversion);
    }
    static void fromUtf8(const UTF8** src, const UTF8* end, UTF32** dst, UTF32* dstEnd)
    {
        ConvertUTF8toUTF32(src, end, dst, dstEnd, strictConversion);
    }
};

// wchar_t of this platform is 32 bits wide and holds code points.
template <>
struct UnitConversion<wchar_t> : UnitConversion<char32_t> {};
static_assert(sizeof(wchar_t) == sizeof(char32_t), "Linux wchar_t holds one code point");

template <class Wide>
using Unit = std::conditional_t<sizeof(Wide) == 2, UTF16, UTF32>;

// Copies the units of `source` before its terminator, each through
// `convert`, into `count` units at *dest (count 0 means length + 1; a null
// *dest receives a new[] array). The destination is zero-filled first, so
// the copy always ends in 0. Returns the units copied.
template <class To, class From, class Convert>
std::uint32_t copyUnits(To** dest, const From* source, std::uint32_t count, Convert convert)
{
    if (count == 0)
        count = wideLength(source) + 1;
    if (*dest == nullptr)
        *dest = new To[count];
    To* out = *dest;
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = 0;
    if (count < 2 || source == nullptr)
        return 0;
    std::uint32_t copied = 0;
    while (copied < count - 1 && source[copied] != 0) {
        out[copied] = convert(source[copied]);
        ++copied;
    }
    return copied;
}

} // namespace

std::uint32_t getLenShortWcharStr(const HostChar* source)
{
    return wideLength(source);
}

template <class Wide>
std::uint32_t convFromShortWchar(Wide** dest, const HostChar* source, std::uint32_t count)
{
    // Widening keeps each unit as it is; surrogates are not combined.
    return copyUnits(dest, source, count, [](HostChar unit) { return static_cast<Wide>(unit); });
}

template <class Wide>
std::uint32_t convToShortWchar(HostChar** dest, const Wide* source, std::uint32_t count)
{
    return copyUnits(dest, source, count, [](Wide unit) {
        return static_cast<HostChar>(static_cast<std::uint32_t>(unit) & 0xFFFF);
    });
}

template <class Wide>
std::string ToUtf8(const std::basic_string<Wide>& wide)
{
    using Conv = UnitConversion<Wide>;
    const std::size_t n = wide.size();
    std::vector<UTF8> buffer(Conv::kBytesPerUnit * n + 1, 0);
    const auto* src = reinterpret_cast<const Unit<Wide>*>(wide.data());
    UTF8* dst = buffer.data();
    Conv::toUtf8(&src, src + n, &dst, buffer.data() + buffer.size() - 1);
    *dst = 0;
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

template <class Wide>
std::basic_string<Wide> FromUtf8(const std::string& utf8)
{
    using Conv = UnitConversion<Wide>;
    const std::size_t n = utf8.size();
    std::vector<Unit<Wide>> buffer(n + 1, 0);
    const auto* src = reinterpret_cast<const UTF8*>(utf8.data());
    Unit<Wide>* dst = buffer.data();
    Conv::fromUtf8(&src, src + n, &dst, buffer.data() + n);
    *dst = 0;
    return std::basic_string<Wide>(reinterpret_cast<const Wide*>(buffer.data()));
}

template <class Wide>
std::basic_string<Wide> hostToWide(const HostChar* source)
{
    const std::uint32_t count = getLenShortWcharStr(source) + 1;
    std::vector<Wide> buffer(count, 0);
    Wide* dest = buffer.data();
    const std::uint32_t copied = convFromShortWchar(&dest, source, count);
    return std::basic_string<Wide>(buffer.data(), copied);
}

// The rounding is judged on the product rounded to a double: 0.015 * 1000
// is 14.9999999999999994... exactly and 15 as a double. Arithmetic kept in
// wider registers (x87) would truncate it to 14, so such builds are refused.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision (SSE2 on x86)");

std::optional<std::int64_t> double2int64(double value, int decimals)
{
    double m = 10.0;
    for (int i = 0; i < decimals; ++i)
        m *= 10.0;
    const double x = value * m;
    // 2^63 is exact in a double; anything at or beyond it (or NaN) has no
    // signed 64-bit form.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(x > -kLimit && x < kLimit))
        return std::nullopt;
    std::int64_t t = static_cast<std::int64_t>(x);
    if (t % 10 >= 5 || t % 10 <= -5)
        t += x >= 0 ? 10 : -10;
    return t / 10;
}

template std::uint32_t convFromShortWchar<char16_t>(char16_t**, const HostChar*, std::uint32_t);
template std::uint32_t convFromShortWchar<wchar_t>(wchar_t**, const HostChar*, std::uint32_t);
template std::uint32_t convToShortWchar<char16_t>(HostChar**, const char16_t*, std::uint32_t);
template std::uint32_t convToShortWchar<wchar_t>(HostChar**, const wchar_t*, std::uint32_t);
template std::string ToUtf8<char16_t>(const std::u16string&);
template std::string ToUtf8<wchar_t>(const std::wstring&);
template std::u16string FromUtf8<char16_t>(const std::string&);
template std::wstring FromUtf8<wchar_t>(const std::string&);
template std::u16string hostToWide<char16_t>(const HostChar*);
template std::wstring hostToWide<wchar_t>(const HostChar*);

} // namespace tv::addin
