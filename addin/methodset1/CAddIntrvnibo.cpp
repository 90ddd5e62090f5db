#include "addin/methodset1/CAddIntrvnibo.h"

#include "addin/common/HostValues.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

namespace tv::addin::set1 {
namespace {

constexpr std::array<MethodInfo, 23> kMethods = {{
    {u"GetVersion", u"ПолучитьНомерВерсии", 0, true},
    {u"GetDescription", u"ПолучитьОписание", 7, true},
    {u"GetLastError", u"ПолучитьОшибку", 1, true},
    {u"GetParameters", u"ПолучитьПараметры", 1, true},
    {u"SetParameter", u"УстановитьПараметр", 2, true},
    {u"Open", u"Подключить", 1, true},
    {u"Close", u"Отключить", 1, true},
    {u"DeviceTest", u"ТестУстройства", 2, true},
    {u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1, true},
    {u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1, true},
    {u"GetDataKKT", u"ПолучитьПараметрыККТ", 2, true},
    {u"OperationFN", u"ОперацияФН", 3, true},
    {u"OpenShift", u"ОткрытьСмену", 5, true},
    {u"CloseShift", u"ЗакрытьСмену", 5, true},
    {u"ProcessCheck", u"СформироватьЧек", 7, true},
    {u"ProcessCorrectionCheck", u"СформироватьЧекКоррекции", 6, true},
    {u"PrintTextDocument", u"НапечататьТекстовыйДокумент", 2, true},
    {u"CashInOutcome", u"НапечататьЧекВнесенияВыемки", 3, true},
    {u"GetCurrentStatus", u"ПолучитьТекущееСостояние", 5, true},
    {u"ReportCurrentStatusOfSettlements", u"ОтчетОТекущемСостоянииРасчетов", 3, true},
    {u"OpenCashDrawer", u"ОткрытьДенежныйЯщик", 1, true},
    {u"GetLineLength", u"ПолучитьШиринуСтроки", 2, true},
    {u"PrintXReport", u"НапечататьОтчетБезГашения", 2, true},
}};

using Method = bool (CAddIntrvnibo::*)(tVariant*, tVariant*, long);
constexpr std::array<Method, 23> kHandlers = {
    &CAddIntrvnibo::GetVersion,
    &CAddIntrvnibo::GetDescription,
    &CAddIntrvnibo::GetLastError,
    &CAddIntrvnibo::GetParameters,
    &CAddIntrvnibo::SetParameter,
    &CAddIntrvnibo::Open,
    &CAddIntrvnibo::Close,
    &CAddIntrvnibo::DeviceTest,
    &CAddIntrvnibo::GetAdditionalActions,
    &CAddIntrvnibo::DoAdditionalAction,
    &CAddIntrvnibo::GetDataKKT,
    &CAddIntrvnibo::OperationFN,
    &CAddIntrvnibo::OpenShift,
    &CAddIntrvnibo::CloseShift,
    &CAddIntrvnibo::ProcessCheck,
    &CAddIntrvnibo::ProcessCorrectionCheck,
    &CAddIntrvnibo::PrintTextDocument,
    &CAddIntrvnibo::CashInOutcome,
    &CAddIntrvnibo::GetCurrentStatus,
    &CAddIntrvnibo::ReportCurrentStatusOfSettlements,
    &CAddIntrvnibo::OpenCashDrawer,
    &CAddIntrvnibo::GetLineLength,
    &CAddIntrvnibo::PrintXReport,
};

constexpr std::uint32_t kNoDriverCode = 2012;
constexpr const char16_t* kNoDriverText = u"Не установлен основной драйвер поставщика";
constexpr int kInitialLineLength = 32;
constexpr std::int32_t kInterfaceRevision = 2005;

// The seven values of GetDescription besides the binding flag.
constexpr const char16_t* kDescriptionName = u"Травон: ККТ с передачей данных в ОФД (54-ФЗ)";
constexpr const char16_t* kDescriptionText = u"Травон: ККТ Драйвер. Для онлайн ККТ Вельмар-211К";
constexpr const char16_t* kEquipmentType = u"ККТ";
constexpr const char16_t* kDownloadUrl = u"https://download.travon.ru/files/soft/trv/tilvard_setup.zip";

// The count is the method's and the parameter array is there.
bool counted(const tVariant* params, long count, long expected)
{
    return count == expected && (expected == 0 || params != nullptr);
}

bool allTexts(const tVariant* params, std::initializer_list<int> indices)
{
    for (int i : indices)
        if (!hasType(params[i], VTYPE_PWSTR))
            return false;
    return true;
}

} // namespace

const AddInConstants kConstants{u"CAddIntvelm211k", u"TRAVON_KKT", 100, kMethods};
const LoaderValues kLoaderValues{kInstallKey, kInstallValue, kAccess64BitBuild, "Bin\\libtilvard64.dll"};

CAddIntrvnibo::CAddIntrvnibo() : ComponentSkeleton(kConstants), binding_(kLoaderValues, kNative2ExportNames) {}

bool CAddIntrvnibo::runMethod(long index, tVariant* result, tVariant* params, long count)
{
    return (this->*kHandlers.at(static_cast<std::size_t>(index)))(result, params, count);
}

bool CAddIntrvnibo::GetVersion(tVariant* result, tVariant*, long count)
{
    if (count != 0)
        return false;
    putHostText(memory(), *result, u"1.0");
    return true;
}

bool CAddIntrvnibo::GetDescription(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 7))
        return false;
    if (!binding_.bound())
        binding_.init_library();
    putHostText(memory(), params[0], kDescriptionName);
    putHostText(memory(), params[1], kDescriptionText);
    putHostText(memory(), params[2], kEquipmentType);
    putInt(params[3], kInterfaceRevision);
    putBool(params[4], true);
    putBool(params[5], binding_.bound());
    putHostText(memory(), params[6], kDownloadUrl);
    putBool(*result, true);
    return true;
}

bool CAddIntrvnibo::GetLastError(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 1))
        return false;
    std::uint32_t code = kNoDriverCode;
    std::u16string message = kNoDriverText;
    if (binding_.bound()) {
        DriverText text;
        code = static_cast<std::uint32_t>(driver<native2::GetLastError>(kGetLastError)(text.out()));
        message = text.wide();
    }
    putUInt(*result, code);
    putHostText(memory(), params[0], message);
    return true;
}

// Methods whose only output is one text on success.
bool CAddIntrvnibo::textOutMethod(Native2Export which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 1))
        return false;
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    DriverText text;
    bool ok = false;
    if (which == kOpen)
        ok = driver<native2::Open>(kOpen)(text.out());
    else if (which == kGetParameters)
        ok = driver<native2::GetParameters>(kGetParameters)(text.out());
    else
        ok = driver<native2::GetAdditionalActions>(kGetAdditionalActions)(text.out());
    putBool(*result, ok);
    if (ok)
        putHostText(memory(), params[0], text.wide());
    return true;
}

bool CAddIntrvnibo::GetParameters(tVariant* result, tVariant* params, long count)
{
    return textOutMethod(kGetParameters, result, params, count);
}

bool CAddIntrvnibo::Open(tVariant* result, tVariant* params, long count)
{
    return textOutMethod(kOpen, result, params, count);
}

bool CAddIntrvnibo::GetAdditionalActions(tVariant* result, tVariant* params, long count)
{
    return textOutMethod(kGetAdditionalActions, result, params, count);
}

bool CAddIntrvnibo::SetParameter(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2) || !hasType(params[0], VTYPE_PWSTR))
        return false;
    std::string value;
    switch (params[1].vt) {
    case VTYPE_PWSTR: value = paramUtf8(params[1]); break;
    case VTYPE_I4: {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", static_cast<int>(params[1].lVal));
        value = digits;
        break;
    }
    case VTYPE_BOOL: value = params[1].bVal ? "true" : "false"; break;
    default: putBool(*result, false); return true;
    }
    const std::string name = paramUtf8(params[0]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    putBool(*result, driver<native2::SetParameter>(kSetParameter)(name.c_str(), value.c_str()));
    return true;
}

// Methods that take one text and write nothing but the result.
bool CAddIntrvnibo::idOnlyMethod(Native2Export which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 1) || !allTexts(params, {0}))
        return false;
    const std::string text = paramUtf8(params[0]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    using Fn = bool (*)(const char*);
    static_assert(std::is_same_v<Fn, native2::Close> && std::is_same_v<Fn, native2::DoAdditionalAction> &&
                  std::is_same_v<Fn, native2::OpenCashDrawer>);
    putBool(*result, driver<Fn>(which)(text.c_str()));
    return true;
}

bool CAddIntrvnibo::Close(tVariant* result, tVariant* params, long count)
{
    return idOnlyMethod(kClose, result, params, count);
}

bool CAddIntrvnibo::DoAdditionalAction(tVariant* result, tVariant* params, long count)
{
    return idOnlyMethod(kDoAdditionalAction, result, params, count);
}

bool CAddIntrvnibo::OpenCashDrawer(tVariant* result, tVariant* params, long count)
{
    return idOnlyMethod(kOpenCashDrawer, result, params, count);
}

// Methods that take the device id and one text and write nothing else.
bool CAddIntrvnibo::idAndTextMethod(Native2Export which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2) || !allTexts(params, {0, 1}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const std::string text = paramUtf8(params[1]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    using Fn = bool (*)(const char*, const char*);
    static_assert(std::is_same_v<Fn, native2::PrintTextDocument> && std::is_same_v<Fn, native2::PrintXReport>);
    putBool(*result, driver<Fn>(which)(id.c_str(), text.c_str()));
    return true;
}

bool CAddIntrvnibo::PrintTextDocument(tVariant* result, tVariant* params, long count)
{
    return idAndTextMethod(kPrintTextDocument, result, params, count);
}

bool CAddIntrvnibo::PrintXReport(tVariant* result, tVariant* params, long count)
{
    return idAndTextMethod(kPrintXReport, result, params, count);
}

bool CAddIntrvnibo::DeviceTest(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2))
        return false;
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    DriverText description;
    DriverText demoMode;
    const bool ok = driver<native2::DeviceTest>(kDeviceTest)(description.out(), demoMode.out());
    putBool(*result, ok);
    if (ok) {
        putHostText(memory(), params[0], description.wide());
        putHostText(memory(), params[1], demoMode.wide());
    }
    return true;
}

bool CAddIntrvnibo::GetDataKKT(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2) || !allTexts(params, {0}))
        return false;
    const std::string id = paramUtf8(params[0]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    DriverText table;
    const bool ok = driver<native2::GetDataKKT>(kGetDataKKT)(id.c_str(), table.out());
    putBool(*result, ok);
    if (ok)
        putHostText(memory(), params[1], table.wide());
    return true;
}

bool CAddIntrvnibo::OperationFN(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 3) || !allTexts(params, {0}) || !hasType(params[1], VTYPE_I4) ||
        !allTexts(params, {2}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const auto operation = static_cast<std::uint32_t>(params[1].lVal);
    const std::string parameters = paramUtf8(params[2]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    putBool(*result, driver<native2::OperationFN>(kOperationFN)(id.c_str(), operation, parameters.c_str()));
    return true;
}

bool CAddIntrvnibo::shiftMethod(Native2Export which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 5) || !allTexts(params, {0, 1}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const std::string input = paramUtf8(params[1]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    DriverText output;
    int sessionNumber = 0;
    int documentNumber = 0;
    static_assert(std::is_same_v<native2::OpenShift, native2::CloseShift>);
    const bool ok = driver<native2::OpenShift>(which)(id.c_str(), input.c_str(), output.out(), &sessionNumber,
                                                      &documentNumber);
    putBool(*result, ok);
    if (ok) {
        putHostText(memory(), params[2], output.wide());
        putInt(params[3], sessionNumber);
        putInt(params[4], documentNumber);
    }
    return true;
}

bool CAddIntrvnibo::OpenShift(tVariant* result, tVariant* params, long count)
{
    return shiftMethod(kOpenShift, result, params, count);
}

bool CAddIntrvnibo::CloseShift(tVariant* result, tVariant* params, long count)
{
    return shiftMethod(kCloseShift, result, params, count);
}

bool CAddIntrvnibo::ProcessCheck(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 7) || !allTexts(params, {0}) || !hasType(params[1], VTYPE_BOOL) ||
        !allTexts(params, {2}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const bool electronically = params[1].bVal;
    const std::string package = paramUtf8(params[2]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    int checkNumber = 0;
    int sessionNumber = 0;
    DriverText fiscalSign;
    DriverText address;
    const bool ok = driver<native2::ProcessCheck>(kProcessCheck)(
        id.c_str(), electronically, package.c_str(), &checkNumber, &sessionNumber, fiscalSign.out(), address.out());
    putBool(*result, ok);
    if (ok) {
        putInt(params[3], checkNumber);
        putInt(params[4], sessionNumber);
        putHostText(memory(), params[5], fiscalSign.wide());
        putHostText(memory(), params[6], address.wide());
    }
    return true;
}

bool CAddIntrvnibo::ProcessCorrectionCheck(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 6) || !allTexts(params, {0, 1}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const std::string package = paramUtf8(params[1]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    int checkNumber = 0;
    int sessionNumber = 0;
    DriverText fiscalSign;
    DriverText address;
    const bool ok = driver<native2::ProcessCorrectionCheck>(kProcessCorrectionCheck)(
        id.c_str(), package.c_str(), &checkNumber, &sessionNumber, fiscalSign.out(), address.out());
    putBool(*result, ok);
    if (ok) {
        putInt(params[2], checkNumber);
        putInt(params[3], sessionNumber);
        putHostText(memory(), params[4], fiscalSign.wide());
        putHostText(memory(), params[5], address.wide());
    }
    return true;
}

bool CAddIntrvnibo::CashInOutcome(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 3) || !allTexts(params, {0, 1}))
        return false;
    std::int64_t amount = 0;
    if (hasType(params[2], VTYPE_I4)) {
        amount = static_cast<std::int64_t>(params[2].lVal) * 100;
    } else if (hasType(params[2], VTYPE_R8)) {
        const auto hundredths = double2int64(params[2].dblVal, 2);
        if (!hundredths)
            return false;
        amount = *hundredths;
    }
    const std::string id = paramUtf8(params[0]);
    const std::string input = paramUtf8(params[1]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    putBool(*result, driver<native2::CashInOutcome>(kCashInOutcome)(id.c_str(), input.c_str(), amount));
    return true;
}

bool CAddIntrvnibo::GetCurrentStatus(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 5) || !allTexts(params, {0}))
        return false;
    const std::string id = paramUtf8(params[0]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    int checkNumber = 0;
    int sessionNumber = 0;
    int sessionState = 1;
    DriverText status;
    const bool ok = driver<native2::GetCurrentStatus>(kGetCurrentStatus)(id.c_str(), &checkNumber, &sessionNumber,
                                                                         &sessionState, status.out());
    putBool(*result, ok);
    if (ok) {
        putInt(params[1], checkNumber);
        putInt(params[2], sessionNumber);
        putInt(params[3], sessionState);
        putHostText(memory(), params[4], status.wide());
    }
    return true;
}

bool CAddIntrvnibo::ReportCurrentStatusOfSettlements(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 3) || !allTexts(params, {0, 1}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const std::string input = paramUtf8(params[1]);
    if (!binding_.bound()) {
        putBool(*result, false);
        return true;
    }
    DriverText output;
    const bool ok = driver<native2::ReportCurrentStatusOfSettlements>(kReportCurrentStatusOfSettlements)(
        id.c_str(), input.c_str(), output.out());
    putBool(*result, ok);
    if (ok)
        putHostText(memory(), params[2], output.wide());
    return true;
}

bool CAddIntrvnibo::GetLineLength(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2) || !allTexts(params, {0}))
        return false;
    const std::string id = paramUtf8(params[0]);
    int lineLength = kInitialLineLength;
    bool ok = false;
    if (binding_.bound())
        ok = driver<native2::GetLineLength>(kGetLineLength)(id.c_str(), &lineLength);
    putBool(*result, ok);
    putInt(params[1], lineLength);
    return true;
}

} // namespace tv::addin::set1
