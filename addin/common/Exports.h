#pragma once
// The bodies of the three C exports every add-in has. Each deliverable
// defines the exports themselves with C linkage and default visibility and
// calls these; nothing else leaves the shared object.

#include "addin/common/NativeApi.h"

#include <new>

#define TV_ADDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace tv::addin {

// 1 when a new component was stored, 0 when the pointer already held one or
// the component could not be created.
template <class Component>
long createComponent(IComponentBase** component)
{
    try {
        if (component == nullptr || *component != nullptr)
            return 0;
        *component = new (std::nothrow) Component();
        return *component != nullptr ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// -1 for a null component; else deleted through its virtual destructor.
inline long destroyComponent(IComponentBase** component)
{
    if (component == nullptr || *component == nullptr)
        return -1;
    try {
        delete *component;
    } catch (...) {
    }
    *component = nullptr;
    return 0;
}

} // namespace tv::addin
