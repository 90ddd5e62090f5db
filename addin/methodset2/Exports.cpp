// The only entry points of trv_kkt_Win32_2_0.

#include "addin/common/Exports.h"
#include "addin/methodset2/CAddIntrvnibo_v2.h"

using tv::addin::HostChar;
using tv::addin::IComponentBase;

TV_ADDIN_EXPORT long GetClassObject(const HostChar*, IComponentBase** component)
{
    // The host takes any non-zero answer as success; this set answers with
    // the new object's address, which fits a long on its platforms.
    if (tv::addin::createComponent<tv::addin::set2::CAddIntrvnibo_v2>(component) == 0)
        return 0;
    return reinterpret_cast<long>(*component);
}

TV_ADDIN_EXPORT long DestroyObject(IComponentBase** component)
{
    return tv::addin::destroyComponent(component);
}

TV_ADDIN_EXPORT const HostChar* GetClassNames()
{
    // A constant of the library: every call hands out the same text.
    return tv::addin::set2::kConstants.classNames;
}
