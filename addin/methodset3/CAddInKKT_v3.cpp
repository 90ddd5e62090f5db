/*
 * Extends the shared method table with five marking-code entries and routes calls to them. An
 * index first reaches runMethod, which serves 24 to 28 here and hands the rest to the base class.
 * The five handlers pass an export position, and where needed a parameter layout, to shared
 * forwarders, so this class keeps no state of its own. The table and the switch must agree in
 * order, since the index is their only link.
 */
#include "addin/methodset3/CAddInKKT_v3.h"

#include "addin/common/DriverInterface.h"
#include "addin/methodset3/LinuxLoader.h"

#include <clocale>
#include <type_traits>
#include <cstdlib>
#include <vector>

namespace tv::addin::set3 {
namespace {

namespace n3 = driver::native3;
using native3set::Export;

constexpr std::array<MethodInfo, 29> withMarkingCodeMethods()
{
    std::array<MethodInfo, 29> methods{};
    std::size_t i = 0;
    // The shared entries must number exactly 24. More would write past the array and fail constant
    // evaluation, and fewer would shift the five entries below away from the indices runMethod
    // expects.
    for (const MethodInfo& m : native3set::kMethods)
        methods[i++] = m;
    methods[i++] = {u"OpenSessionRegistrationKM", u"ОткрытьСессиюРегистрацииКМ", 1, true};
    methods[i++] = {u"CloseSessionRegistrationKM", u"ЗакрытьСессиюРегистрацииКМ", 1, true};
    methods[i++] = {u"RequestKM", u"ЗапросКМ", 3, true};
    methods[i++] = {u"GetProcessingKMResult", u"ПолучитьРезультатыЗапросаКМ", 3, true};
    methods[i++] = {u"ConfirmKM", u"ПодтвердитьКМ", 3, true};
    return methods;
}

// textCall is given an export position, which carries no function type, so these checks stop the
// build if a declared signature departs from the layout passed to it.
static_assert(std::is_same_v<n3::OpenSessionRegistrationKM, bool (*)(const char*)> &&
              std::is_same_v<n3::CloseSessionRegistrationKM, bool (*)(const char*)>);
static_assert(std::is_same_v<n3::RequestKM, bool (*)(const char*, const char*, char**)>);

} // namespace

constinit const std::array<MethodInfo, 29> kMethods = withMarkingCodeMethods();
const AddInConstants kConstants{u"CAddIntvelm_v3", u"TRAVON_KKT_V3", 100, kMethods};
const std::array<const char*, 28>& kExportNames = native3set::kExportNames;

const std::u16string kBuiltInDescription =
    native3set::builtInDescription(u"3.0", u"https://www.travon.ru/support/tilvard");

CAddInKKT_v3::CAddInKKT_v3()
    : Native3Methods(kConstants, DriverBinding(openDriverLibrary, native3set::kExportNames), kInterfaceRevision,
                     kBuiltInDescription)
{
}

bool CAddInKKT_v3::runMethod(long index, tVariant* result, tVariant* params, long count)
{
    switch (index) {
    case 24: return OpenSessionRegistrationKM(result, params, count);
    case 25: return CloseSessionRegistrationKM(result, params, count);
    case 26: return RequestKM(result, params, count);
    case 27: return GetProcessingKMResult(result, params, count);
    case 28: return ConfirmKM(result, params, count);
    default: return runSharedMethod(index, result, params, count);
    }
}

bool CAddInKKT_v3::OpenSessionRegistrationKM(tVariant* result, tVariant* params, long count)
{
    // One parameter is expected, text 0 goes in, and -1 says that no text comes back.
    return textCall(native3set::kOpenSessionRegistrationKM, result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v3::CloseSessionRegistrationKM(tVariant* result, tVariant* params, long count)
{
    return textCall(native3set::kCloseSessionRegistrationKM, result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v3::RequestKM(tVariant* result, tVariant* params, long count)
{
    return textCall(native3set::kRequestKM, result, params, count, 3, {0, 1}, 2);
}

bool CAddInKKT_v3::GetProcessingKMResult(tVariant* result, tVariant* params, long count)
{
    return processingResultCall(native3set::kGetProcessingKMResult, result, params, count);
}

bool CAddInKKT_v3::ConfirmKM(tVariant* result, tVariant* params, long count)
{
    return confirmCall(native3set::kConfirmKM, result, params, count);
}

void CAddInKKT_v3::SetLocale(const HostChar* locale)
{
    // An exception from the conversion or the allocation must not pass into the host.
    try {
        if (locale == nullptr)
            return;
        const std::wstring wide = hostToWide<wchar_t>(locale);
        const std::size_t length = std::wcstombs(nullptr, wide.c_str(), 0);
        // A name with no multibyte form in the current locale names no locale
        // that could be set; the current one stays.
        if (length == static_cast<std::size_t>(-1))
            return;
        // The measured length leaves out the terminator. For ru_RU it is 5, so 6 zeroed bytes are
        // taken, and as at most 5 are written the last one still ends the name.
        std::vector<char> name(length + 1, '\0');
        if (std::wcstombs(name.data(), wide.c_str(), length) == static_cast<std::size_t>(-1))
            return;
        // The outcome is not checked: an unknown locale leaves the current one.
        std::setlocale(LC_ALL, name.data());
    } catch (...) {
    }
}

} // namespace tv::addin::set3
