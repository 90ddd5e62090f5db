#include "addin/methodset2/CAddIntrvnibo_v2.h"

namespace tv::addin::set2 {

const AddInConstants kConstants{u"CAddIntvelm_v2", u"TRAVON_KKT_V2", 100, native3set::kMethods};

// KEY_READ alone: this component is a 32-bit process on Windows, which the
// system itself sends to the 32-bit view of the registry.
const LoaderValues kLoaderValues{kInstallKey, kInstallValue, platform::kRegistryKeyRead,
                                 "Bin\\libtilvard_v2.dll"};

const std::span<const char* const> kExportNames{native3set::kExportNames.data(), 23};

const std::u16string kBuiltInDescription = native3set::builtInDescription(
    u"2.0", u"https://www.travon.ru/files/soft/trv/tilvard_setup.zip");

CAddIntrvnibo_v2::CAddIntrvnibo_v2()
    : Native3Methods(kConstants, DriverBinding(kLoaderValues, kExportNames), kInterfaceRevision,
                     kBuiltInDescription)
{
}

bool CAddIntrvnibo_v2::runMethod(long index, tVariant* result, tVariant* params, long count)
{
    return runSharedMethod(index, result, params, count);
}

} // namespace tv::addin::set2
