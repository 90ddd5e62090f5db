// The only entry points of velm211kWin64_1_0 and velm211kWin32_1_0.

#include "addin/common/Exports.h"
#include "addin/methodset1/CAddIntrvnibo.h"

using tv::addin::HostChar;
using tv::addin::IComponentBase;

TV_ADDIN_EXPORT long GetClassObject(const HostChar*, IComponentBase** component)
{
    return tv::addin::createComponent<tv::addin::set1::CAddIntrvnibo>(component);
}

TV_ADDIN_EXPORT long DestroyObject(IComponentBase** component)
{
    return tv::addin::destroyComponent(component);
}

TV_ADDIN_EXPORT const HostChar* GetClassNames()
{
    // The class-name list is a constant of the library, so every call hands
    // out the same text.
    return tv::addin::set1::kConstants.classNames;
}
