#pragma once
// The constants that tell one method set's component from another: its
// names, its info number and its method table. The skeleton works over them.

#include "addin/common/NativeApi.h"

#include <span>

namespace tv::addin {

struct MethodInfo {
    const HostChar* english;
    const HostChar* russian;
    long params;   // what GetNParams reports and the method requires
    bool callable; // listed methods that CallAsFunc never runs have false
};

struct AddInConstants {
    const HostChar* classNames;    // GetClassNames
    const HostChar* extensionName; // RegisterExtensionAs
    long info;                     // GetInfo
    std::span<const MethodInfo> methods;
};

} // namespace tv::addin
