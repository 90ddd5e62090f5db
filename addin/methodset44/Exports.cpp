// The only entry points of trv_kkt_Win64_4.

#include "addin/common/Exports.h"
#include "addin/methodset44/CAddInKKT_v44.h"

using tv::addin::HostChar;
using tv::addin::IComponentBase;

// The class name the host passes has no effect: each call asks createComponent for a
// CAddInKKT_v44.
TV_ADDIN_EXPORT long GetClassObject(const HostChar*, IComponentBase** component)
{
    return tv::addin::createComponent<tv::addin::set44::CAddInKKT_v44>(component);
}

// Hands the pointer's address on, so destroyComponent works on the host's own variable.
TV_ADDIN_EXPORT long DestroyObject(IComponentBase** component)
{
    return tv::addin::destroyComponent(component);
}

TV_ADDIN_EXPORT const HostChar* GetClassNames()
{
    return tv::addin::set44::kConstants.classNames;
}
