#pragma once
// Texts between the host's 16-bit strings, the component's wide strings and
// the UTF-8 that driver libraries take and give, and the money rounding of
// 1C numbers. The wide unit is a template parameter: the Windows method sets
// keep 16-bit units (UTF-16, the same units as the host), the Linux method
// set keeps 32-bit units (one code point each).

#include "addin/common/NativeApi.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tv::addin {

// Units before the terminator; 0 for a null pointer.
std::uint32_t getLenShortWcharStr(const HostChar* source);

// Copies a host string into wide units. count 0 means length + 1; a null
// *dest receives a new[] array of count units (freed with delete[]). The
// destination is zero-filled first, so the copy always ends in 0. Returns the
// units copied, terminator not counted.
template <class Wide>
std::uint32_t convFromShortWchar(Wide** dest, const HostChar* source, std::uint32_t count = 0);

// The same in the other direction: wide units stored as host units (their
// low 16 bits where a wide unit is 32 bits wide).
template <class Wide>
std::uint32_t convToShortWchar(HostChar** dest, const Wide* source, std::uint32_t count = 0);

// UTF-8 of a wide text, cut where strict conversion stops.
template <class Wide>
std::string ToUtf8(const std::basic_string<Wide>& wide);

// Wide text of UTF-8, cut where strict conversion stops.
template <class Wide>
std::basic_string<Wide> FromUtf8(const std::string& utf8);

// The value in units of 10^-decimals, rounded half away from zero on one
// extra truncated digit. Empty for NaN, infinities and values whose scaled
// form leaves the signed 64-bit range: money that cannot be represented is
// refused rather than turned into an arbitrary amount.
std::optional<std::int64_t> double2int64(double value, int decimals);

// Shorthands for the component's own use.
template <class Wide>
std::basic_string<Wide> hostToWide(const HostChar* source);

template <class Wide>
std::string hostToUtf8(const HostChar* source)
{
    return ToUtf8<Wide>(hostToWide<Wide>(source));
}

} // namespace tv::addin
