#pragma once
// Reading 1C's parameters and writing results back into host memory. Every
// text handed to the host is allocated through its memory manager; the host
// owns it from then on.

#include "addin/common/Conversions.h"
#include "addin/common/NativeApi.h"

#include <cstdint>
#include <string>

namespace tv::addin {

// Writes `text` into `value` as a host string (tag 22). Leaves `value` as it
// was and answers false when there is no memory manager or the allocation
// fails.
bool putHostText(IMemoryManager* memory, tVariant& value, const std::u16string& text);

// Allocates a host copy of `text`, or null.
HostChar* allocHostText(IMemoryManager* memory, const std::u16string& text);

void putBool(tVariant& value, bool flag);
void putInt(tVariant& value, std::int32_t number);
void putUInt(tVariant& value, std::uint32_t number);

inline bool hasType(const tVariant& value, VariantType type)
{
    return value.vt == type;
}

// UTF-8 of a string parameter; a null string pointer reads as empty.
std::string paramUtf8(const tVariant& value);

// A text the driver library hands out through char**: it stays the
// library's, so it is read at once and never freed.
struct DriverText {
    char* text = nullptr;
    char** out() { return &text; }
    std::u16string wide() const { return FromUtf8<char16_t>(text != nullptr ? text : ""); }
    bool empty() const { return text == nullptr || *text == '\0'; }
};

} // namespace tv::addin
