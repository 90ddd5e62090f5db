// The only entry points of kkt_addin_linux64 and kkt_addin_linux32.

#include "addin/common/Exports.h"
#include "addin/methodset3/CAddInKKT_v3.h"

using tv::addin::HostChar;
using tv::addin::IComponentBase;

TV_ADDIN_EXPORT long GetClassObject(const HostChar*, IComponentBase** component)
{
    // The host takes any non-zero answer as success; this set answers with
    // the new object's address, which a long holds on Linux.
    if (tv::addin::createComponent<tv::addin::set3::CAddInKKT_v3>(component) == 0)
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
    return tv::addin::set3::kConstants.classNames;
}

// The host tells the capability level it offers; this component needs
// nothing beyond the first level and keeps nothing.
TV_ADDIN_EXPORT int SetPlatformCapabilities(int)
{
    return 1;
}
