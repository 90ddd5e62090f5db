#pragma once
// The method set 2 component: 24 methods, each checking its parameters and
// forwarding to one native3_ export of the driver library libtilvard_v2,
// which the registry's installation folder locates.

#include "addin/methodset2/Native3Methods.h"

#include <array>
#include <span>
#include <string>

namespace tv::addin::set2 {

extern const AddInConstants kConstants;
extern const LoaderValues kLoaderValues;
// The 23 exports in binding order.
extern const std::span<const char* const> kExportNames;

inline constexpr std::uint32_t kInterfaceRevision = 3003;

// The description the component answers with while no driver is bound.
extern const std::u16string kBuiltInDescription;

class CAddIntrvnibo_v2 final : public native3set::Native3Methods {
public:
    CAddIntrvnibo_v2();

protected:
    bool runMethod(long index, tVariant* result, tVariant* params, long count) override;
};

} // namespace tv::addin::set2
