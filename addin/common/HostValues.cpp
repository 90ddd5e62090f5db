/*
 * Turns results into host values and reads host texts back as UTF-8. A text needs two steps, a
 * copy in host memory and then the record pointing to it, while numbers and flags are stored in
 * the record itself together with their type tag.
 */
#include "addin/common/HostValues.h"

namespace tv::addin {

HostChar* allocHostText(IMemoryManager* memory, const std::u16string& text)
{
    if (memory == nullptr)
        return nullptr;
    // Units before the first 0, the way the host will read the text.
    const std::u16string units(text.c_str());
    void* where = nullptr;
    // The size counts the closing 0 unit as well: "1.0" needs 4 units, so 8 bytes.
    const auto bytes = static_cast<unsigned long>((units.size() + 1) * sizeof(HostChar));
    if (!memory->AllocMemory(&where, bytes) || where == nullptr)
        return nullptr;
    auto* dest = static_cast<HostChar*>(where);
    convToShortWchar(&dest, units.c_str(), static_cast<std::uint32_t>(units.size() + 1));
    return dest;
}

bool putHostText(IMemoryManager* memory, tVariant& value, const std::u16string& text)
{
    HostChar* copy = allocHostText(memory, text);
    if (copy == nullptr)
        return false;
    value.pwstrVal = copy;
    value.wstrLen = getLenShortWcharStr(copy);
    value.vt = VTYPE_PWSTR;
    return true;
}

void putBool(tVariant& value, bool flag)
{
    value.bVal = flag;
    value.vt = VTYPE_BOOL;
}

void putInt(tVariant& value, std::int32_t number)
{
    value.lVal = number;
    value.vt = VTYPE_I4;
}

void putUInt(tVariant& value, std::uint32_t number)
{
    value.ulVal = number;
    value.vt = VTYPE_UI4;
}

std::string paramUtf8(const tVariant& value)
{
    return hostToUtf8<char16_t>(value.pwstrVal);
}

} // namespace tv::addin
