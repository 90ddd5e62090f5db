#pragma once
// The method set 3 component for Linux: the 24 methods of method set 2 and
// the five marking-code methods, forwarding to the 28 native3_ exports of
// libtilvard.so from the driver folder.

#include "addin/methodset2/Native3Methods.h"

#include <array>
#include <string>

namespace tv::addin::set3 {

extern const AddInConstants kConstants;
extern const std::array<MethodInfo, 29> kMethods;
// The 28 exports in binding order.
extern const std::array<const char*, 28>& kExportNames;

inline constexpr std::uint32_t kInterfaceRevision = 3005;

// The description the component answers with while no driver is bound.
extern const std::u16string kBuiltInDescription;

class CAddInKKT_v3 final : public native3set::Native3Methods {
public:
    CAddInKKT_v3();

    bool OpenSessionRegistrationKM(tVariant* result, tVariant* params, long count);
    bool CloseSessionRegistrationKM(tVariant* result, tVariant* params, long count);
    bool RequestKM(tVariant* result, tVariant* params, long count);
    bool GetProcessingKMResult(tVariant* result, tVariant* params, long count);
    bool ConfirmKM(tVariant* result, tVariant* params, long count);

    // The C locale of all categories from the host's locale name, through
    // its multibyte form in the current locale.
    void SetLocale(const HostChar* locale) override;

protected:
    bool runMethod(long index, tVariant* result, tVariant* params, long count) override;
};

} // namespace tv::addin::set3
