/*
 * Turns a method index and an array of host variants into a call of a driver export. runMethod
 * picks a member function from a table, and that function either calls its export itself or hands
 * the export's position to a shared forwarder. In the methods that call the driver themselves,
 * returning false means the parameters were refused, while a driver failure is reported as false
 * in result and the method still returns true. The method, handler and export tables are linked by
 * position alone, so inserting a method means changing all of them and the index constants
 * together.
 */
#include "addin/methodset44/CAddInKKT_v44.h"

#include "addin/common/DriverInterface.h"

#include <cstdint>
#include <type_traits>

namespace tv::addin::set44 {
namespace {

namespace n3 = driver::native3;
namespace n44 = driver::native44;

// The position of an entry is the index that runMethod receives. The number is the method's
// parameter count: ConnectEquipment has 3 here and its handler checks for 3. The two entries
// marked false are the ones without a handler.
constexpr std::array<MethodInfo, 33> kMethods = {{
    {u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0, true},
    {u"GetDescription", u"ПолучитьОписание", 1, true},
    {u"GetLastError", u"ПолучитьОшибку", 1, true},
    {u"EquipmentParameters", u"ПараметрыОборудования", 2, true},
    {u"ConnectEquipment", u"ПодключитьОборудование", 3, true},
    {u"DisconnectEquipment", u"ОтключитьОборудование", 1, true},
    {u"EquipmentTest", u"ТестированиеОборудования", 4, true},
    {u"EquipmentAutoSetup", u"АвтонастройкаОборудования", 5, true},
    {u"SetApplicationInformation", u"УстановитьИнформациюПриложения", 1, true},
    {u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1, true},
    {u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1, true},
    {u"GetLocalizationPattern", u"ПолучитьШаблонЛокализации", 1, false},
    {u"SetLocalization", u"УстановитьЛокализацию", 2, false},
    {u"GetDataKKT", u"ПолучитьПараметрыККТ", 2, true},
    {u"OperationFN", u"ОперацияФН", 3, true},
    {u"OpenShift", u"ОткрытьСмену", 3, true},
    {u"CloseShift", u"ЗакрытьСмену", 3, true},
    {u"ProcessCheck", u"СформироватьЧек", 4, true},
    {u"ProcessCorrectionCheck", u"СформироватьЧекКоррекции", 4, true},
    {u"PrintTextDocument", u"НапечататьТекстовыйДокумент", 2, true},
    {u"CashInOutcome", u"НапечататьЧекВнесенияВыемки", 3, true},
    {u"GetCurrentStatus", u"ПолучитьТекущееСостояние", 3, true},
    {u"ReportCurrentStatusOfSettlements", u"ОтчетОТекущемСостоянииРасчетов", 3, true},
    {u"OpenCashDrawer", u"ОткрытьДенежныйЯщик", 1, true},
    {u"GetLineLength", u"ПолучитьШиринуСтроки", 2, true},
    {u"PrintXReport", u"НапечататьОтчетБезГашения", 2, true},
    {u"PrintCheckCopy", u"НапечататьКопиюЧека", 2, true},
    {u"OpenSessionRegistrationKM", u"ОткрытьСессиюРегистрацииКМ", 1, true},
    {u"CloseSessionRegistrationKM", u"ЗакрытьСессиюРегистрацииКМ", 1, true},
    {u"RequestKM", u"ЗапросКМ", 3, true},
    {u"GetProcessingKMResult", u"ПолучитьРезультатыЗапросаКМ", 3, true},
    {u"ConfirmKM", u"ПодтвердитьКМ", 3, true},
    {u"SetParameter", u"УстановитьПараметр", 2, true},
}};

using Method = bool (CAddInKKT_v44::*)(tVariant*, tVariant*, long);
// Methods 11 and 12 are listed but never run.
constexpr std::array<Method, 33> kHandlers = {
    &CAddInKKT_v44::GetInterfaceRevision,
    &CAddInKKT_v44::GetDescription,
    &CAddInKKT_v44::GetLastError,
    &CAddInKKT_v44::EquipmentParameters,
    &CAddInKKT_v44::ConnectEquipment,
    &CAddInKKT_v44::DisconnectEquipment,
    &CAddInKKT_v44::EquipmentTest,
    &CAddInKKT_v44::EquipmentAutoSetup,
    &CAddInKKT_v44::SetApplicationInformation,
    &CAddInKKT_v44::GetAdditionalActions,
    &CAddInKKT_v44::DoAdditionalAction,
    nullptr,
    nullptr,
    &CAddInKKT_v44::GetDataKKT,
    &CAddInKKT_v44::OperationFN,
    &CAddInKKT_v44::OpenShift,
    &CAddInKKT_v44::CloseShift,
    &CAddInKKT_v44::ProcessCheck,
    &CAddInKKT_v44::ProcessCorrectionCheck,
    &CAddInKKT_v44::PrintTextDocument,
    &CAddInKKT_v44::CashInOutcome,
    &CAddInKKT_v44::GetCurrentStatus,
    &CAddInKKT_v44::ReportCurrentStatusOfSettlements,
    &CAddInKKT_v44::OpenCashDrawer,
    &CAddInKKT_v44::GetLineLength,
    &CAddInKKT_v44::PrintXReport,
    &CAddInKKT_v44::PrintCheckCopy,
    &CAddInKKT_v44::OpenSessionRegistrationKM,
    &CAddInKKT_v44::CloseSessionRegistrationKM,
    &CAddInKKT_v44::RequestKM,
    &CAddInKKT_v44::GetProcessingKMResult,
    &CAddInKKT_v44::ConfirmKM,
    &CAddInKKT_v44::SetParameter,
};

// Answered from this constant with no export involved, which is why the export table starts at
// method 1.
constexpr std::uint32_t kInterfaceRevision = 4006;

// Method indices that the forwarders need by number.
enum : long {
    // Each value must equal the method's position in kMethods, because exportOf subtracts one from
    // it to find the export: 2 gives slot 1, native3_GetLastError.
    kGetLastError = 2,
    kEquipmentParameters = 3,
    kDisconnectEquipment = 5,
    kSetApplicationInformation = 8,
    kGetAdditionalActions = 9,
    kDoAdditionalAction = 10,
    kGetDataKKT = 13,
    kOperationFN = 14,
    kOpenShift = 15,
    kCloseShift = 16,
    kPrintTextDocument = 19,
    kCashInOutcome = 20,
    kGetCurrentStatus = 21,
    kReportCurrentStatusOfSettlements = 22,
    kOpenCashDrawer = 23,
    kGetLineLength = 24,
    kPrintXReport = 25,
    kPrintCheckCopy = 26,
    kOpenSessionRegistrationKM = 27,
    kCloseSessionRegistrationKM = 28,
    kRequestKM = 29,
    kSetParameter = 32,
};

// The exports that the shared forwarders call must have the types those
// forwarders call them by.
static_assert(std::is_same_v<TextOut, n3::GetAdditionalActions>);
// The slot number handed to a forwarder carries no type, and calling an export through the wrong
// function type is undefined behaviour, so a mismatch has to be caught at build time.
static_assert(std::is_same_v<IdOnly, n44::DisconnectEquipment> &&
              std::is_same_v<IdOnly, n44::SetApplicationInformation>);
static_assert(std::is_same_v<IdOnly, n3::DoAdditionalAction> && std::is_same_v<IdOnly, n3::OpenCashDrawer> &&
              std::is_same_v<IdOnly, n3::OpenSessionRegistrationKM> &&
              std::is_same_v<IdOnly, n3::CloseSessionRegistrationKM>);
static_assert(std::is_same_v<IdAndText, n3::PrintTextDocument> && std::is_same_v<IdAndText, n3::PrintXReport> &&
              std::is_same_v<IdAndText, n3::PrintCheckCopy> && std::is_same_v<IdAndText, n3::SetParameter>);
static_assert(std::is_same_v<IdTextOut, n44::EquipmentParameters> && std::is_same_v<IdTextOut, n3::GetDataKKT>);
// These five take two texts and return one, which is why their handlers all pass the same layout:
// 3 parameters, inputs 0 and 1, output 2.
static_assert(std::is_same_v<IdTextTextOut, n3::OpenShift> && std::is_same_v<IdTextTextOut, n3::CloseShift> &&
              std::is_same_v<IdTextTextOut, n3::GetCurrentStatus> &&
              std::is_same_v<IdTextTextOut, n3::ReportCurrentStatusOfSettlements> &&
              std::is_same_v<IdTextTextOut, n3::RequestKM>);
// Methods 17 and 18 share their parameters and the export's argument list.
static_assert(std::is_same_v<ReceiptCall, n3::ProcessCheck> &&
              std::is_same_v<ReceiptCall, n44::ProcessCorrectionCheck>);
static_assert(std::is_same_v<n3::OperationFN, bool (*)(const char*, std::int32_t, const char*)>);
static_assert(std::is_same_v<n3::CashInOutcome, bool (*)(const char*, const char*, std::int64_t)>);
static_assert(std::is_same_v<n3::GetLineLength, bool (*)(const char*, int*)>);

} // namespace

const AddInConstants kConstants{u"CAddIntvelm_v44", u"TRAVON_KKT_V4", 100, kMethods};
const LoaderValues kLoaderValues{kInstallKey, kInstallValue, kAccess64BitBuild, "Bin\\libtilvard64_v3.dll"};

// The order is what binds a method to its export. The two localization names hold slots 10 and 11
// although their methods are never run; taking them out would move each later export two slots
// down, and GetDataKKT, which looks in slot 12, would reach native3_OpenShift.
const std::array<const char*, 32> kExportNames = {
    "native44_GetDescription",
    "native3_GetLastError",
    "native44_EquipmentParameters",
    "native44_ConnectEquipment",
    "native44_DisconnectEquipment",
    "native44_EquipmentTest",
    "native44_EquipmentAutoSetup",
    "native44_SetApplicationInformation",
    "native3_GetAdditionalActions",
    "native3_DoAdditionalAction",
    "native44_GetLocalizationPattern",
    "native44_SetLocalization",
    "native3_GetDataKKT",
    "native3_OperationFN",
    "native3_OpenShift",
    "native3_CloseShift",
    "native3_ProcessCheck",
    "native44_ProcessCorrectionCheck",
    "native3_PrintTextDocument",
    "native3_CashInOutcome",
    "native3_GetCurrentStatus",
    "native3_ReportCurrentStatusOfSettlements",
    "native3_OpenCashDrawer",
    "native3_GetLineLength",
    "native3_PrintXReport",
    "native3_PrintCheckCopy",
    "native3_OpenSessionRegistrationKM",
    "native3_CloseSessionRegistrationKM",
    "native3_RequestKM",
    "native3_GetProcessingKMResult",
    "native3_ConfirmKM",
    "native3_SetParameter",
};

CAddInKKT_v44::CAddInKKT_v44() : ForwardingComponent(kConstants, kLoaderValues, kExportNames) {}

bool CAddInKKT_v44::runMethod(long index, tVariant* result, tVariant* params, long count)
{
    // A negative index becomes a huge unsigned value, so at() throws std::out_of_range for it just
    // as it does for 33 and above.
    const Method method = kHandlers.at(static_cast<std::size_t>(index));
    // A null handler ends the call with false before anything is written to result.
    return method != nullptr && (this->*method)(result, params, count);
}

bool CAddInKKT_v44::GetInterfaceRevision(tVariant* result, tVariant*, long count)
{
    // Only the parameter count is passed on, because this method has no parameters to read or
    // fill.
    return revisionCall(result, count, kInterfaceRevision);
}

bool CAddInKKT_v44::GetDescription(tVariant* result, tVariant* params, long count)
{
    // The count has to be checked before params[0] is touched, since the host's array may be
    // shorter.
    if (!counted(params, count, 1))
        return false;
    // Without a driver the built-in text is the answer, and the method must leave here before it
    // asks for the export.
    if (answeredBuiltIn(result, params[0], kBuiltInDescription))
        return true;
    DriverText text;
    const bool ok = driver<n44::GetDescription>(1)(text.out());
    putBool(*result, ok);
    // A failed call or an empty answer leaves this empty, and it is still written to params[0], so
    // the host does not go on holding an earlier text. Otherwise the driver's text gets this
    // component's version before it is converted.
    std::u16string description;
    if (ok && !text.empty())
        description = FromUtf8<char16_t>(rewriteDescriptionVersion(text.text));
    putHostText(memory(), params[0], description);
    return true;
}

bool CAddInKKT_v44::GetLastError(tVariant* result, tVariant* params, long count)
{
    // The export's function type goes in as a template argument here, unlike the calls of
    // textCall, which rely on the assertions above.
    return lastErrorCall<n3::GetLastError>(exportOf(kGetLastError), result, params, count);
}

bool CAddInKKT_v44::EquipmentParameters(tVariant* result, tVariant* params, long count)
{
    // The values after count are the layout: 2 parameters expected, text 0 goes in, and the
    // driver's text comes back in parameter 1. Where no text comes back, as in
    // DisconnectEquipment, the last value is -1.
    return textCall(exportOf(kEquipmentParameters), result, params, count, 2, {0}, 1);
}

bool CAddInKKT_v44::ConnectEquipment(tVariant* result, tVariant* params, long count)
{
    // Parameter 0 is the output, so only 1 and 2 have to hold text.
    if (!counted(params, count, 3) || !allTexts(params, {1, 2}))
        return false;
    // The UTF-8 texts are kept in named strings so that the pointers from c_str() stay valid until
    // the driver returns.
    const std::string type = paramUtf8(params[1]);
    const std::string connection = paramUtf8(params[2]);
    // Unsuitable parameters have been refused by now, so they give false whether or not a driver
    // is bound.
    if (unbound(result))
        return true;
    DriverText deviceId;
    const bool ok = driver<n44::ConnectEquipment>(4)(deviceId.out(), type.c_str(), connection.c_str());
    putBool(*result, ok);
    // After a failure params[0] keeps what the host put there, unlike in GetDescription, so the
    // host must look at result before it uses the id.
    if (ok)
        putHostText(memory(), params[0], deviceId.wide());
    return true;
}

bool CAddInKKT_v44::DisconnectEquipment(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kDisconnectEquipment), result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v44::EquipmentTest(tVariant* result, tVariant* params, long count)
{
    // Parameters 2 and 3 receive the answers, so their types on entry are not checked.
    if (!counted(params, count, 4) || !allTexts(params, {0, 1}))
        return false;
    const std::string type = paramUtf8(params[0]);
    const std::string connection = paramUtf8(params[1]);
    if (unbound(result))
        return true;
    DriverText description;
    DriverText demoMode;
    const bool ok =
        driver<n44::EquipmentTest>(6)(type.c_str(), connection.c_str(), description.out(), demoMode.out());
    // The pointer is moved past the two inputs, so elements 0 and 1 of what the helper receives
    // are this method's parameters 2 and 3.
    putTestOutcome(result, params + 2, ok, description, demoMode);
    return true;
}

bool CAddInKKT_v44::EquipmentAutoSetup(tVariant* result, tVariant* params, long count)
{
    // bVal and lVal are members of one union, so the type tags of parameters 3 and 4 must be
    // checked before either is read. Parameters 0 and 2 are outputs and need no check.
    if (!counted(params, count, 5) || !allTexts(params, {1}) || !hasType(params[3], VTYPE_BOOL) ||
        !hasType(params[4], VTYPE_I4))
        return false;
    const std::string connection = paramUtf8(params[1]);
    if (unbound(result))
        return true;
    DriverText type;
    DriverText found;
    // The export takes its arguments in the order of the method's parameters: 0 out, 1 in, 2 out,
    // then the two plain values. Method 7 is served by slot 6.
    const bool ok = driver<n44::EquipmentAutoSetup>(7)(type.out(), connection.c_str(), found.out(), params[3].bVal,
                                                       params[4].lVal);
    putBool(*result, ok);
    // Both outputs are written after a success and neither after a failure, so the host does not
    // see half an answer.
    if (ok) {
        putHostText(memory(), params[0], type.wide());
        putHostText(memory(), params[2], found.wide());
    }
    return true;
}

bool CAddInKKT_v44::SetApplicationInformation(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kSetApplicationInformation), result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v44::GetAdditionalActions(tVariant* result, tVariant* params, long count)
{
    // Nothing goes in, hence the empty list, and the driver's text comes back in parameter 0.
    return textCall(exportOf(kGetAdditionalActions), result, params, count, 1, {}, 0);
}

bool CAddInKKT_v44::DoAdditionalAction(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kDoAdditionalAction), result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v44::GetDataKKT(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kGetDataKKT), result, params, count, 2, {0}, 1);
}

bool CAddInKKT_v44::OperationFN(tVariant* result, tVariant* params, long count)
{
    // The template argument gives the width of the export's integer argument and must stay the 32
    // bits asserted above.
    return operationCall<std::int32_t>(exportOf(kOperationFN), result, params, count);
}

bool CAddInKKT_v44::OpenShift(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kOpenShift), result, params, count, 3, {0, 1}, 2);
}

bool CAddInKKT_v44::CloseShift(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kCloseShift), result, params, count, 3, {0, 1}, 2);
}

bool CAddInKKT_v44::ProcessCheck(tVariant* result, tVariant* params, long count)
{
    // Index 17 gives slot 16, a native3_ export, while the next method reaches a native44_ one in
    // slot 17. One forwarder can serve both because their function types are the same.
    return receiptCall(exportOf(17), result, params, count);
}

bool CAddInKKT_v44::ProcessCorrectionCheck(tVariant* result, tVariant* params, long count)
{
    return receiptCall(exportOf(18), result, params, count);
}

bool CAddInKKT_v44::PrintTextDocument(tVariant* result, tVariant* params, long count)
{
    // Both texts are inputs, so there is no output position to give.
    return textCall(exportOf(kPrintTextDocument), result, params, count, 2, {0, 1}, -1);
}

bool CAddInKKT_v44::CashInOutcome(tVariant* result, tVariant* params, long count)
{
    // The export's last argument is a 64-bit integer rather than a text, so the text layout of
    // textCall cannot describe this call.
    return cashCall(exportOf(kCashInOutcome), result, params, count);
}

bool CAddInKKT_v44::GetCurrentStatus(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kGetCurrentStatus), result, params, count, 3, {0, 1}, 2);
}

bool CAddInKKT_v44::ReportCurrentStatusOfSettlements(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kReportCurrentStatusOfSettlements), result, params, count, 3, {0, 1}, 2);
}

bool CAddInKKT_v44::OpenCashDrawer(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kOpenCashDrawer), result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v44::GetLineLength(tVariant* result, tVariant* params, long count)
{
    // The export answers through an int pointer instead of a text, which calls for a forwarder of
    // its own.
    return lineLengthCall(exportOf(kGetLineLength), result, params, count);
}

bool CAddInKKT_v44::PrintXReport(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kPrintXReport), result, params, count, 2, {0, 1}, -1);
}

bool CAddInKKT_v44::PrintCheckCopy(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kPrintCheckCopy), result, params, count, 2, {0, 1}, -1);
}

bool CAddInKKT_v44::OpenSessionRegistrationKM(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kOpenSessionRegistrationKM), result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v44::CloseSessionRegistrationKM(tVariant* result, tVariant* params, long count)
{
    return textCall(exportOf(kCloseSessionRegistrationKM), result, params, count, 1, {0}, -1);
}

bool CAddInKKT_v44::RequestKM(tVariant* result, tVariant* params, long count)
{
    // The layout is that of method set 3, but the slot comes from this set's table: 29 gives 28,
    // native3_RequestKM.
    return textCall(exportOf(kRequestKM), result, params, count, 3, {0, 1}, 2);
}

bool CAddInKKT_v44::GetProcessingKMResult(tVariant* result, tVariant* params, long count)
{
    // Index 30 gives slot 29, native3_GetProcessingKMResult.
    return processingResultCall(exportOf(30), result, params, count);
}

bool CAddInKKT_v44::ConfirmKM(tVariant* result, tVariant* params, long count)
{
    return confirmCall(exportOf(31), result, params, count);
}

bool CAddInKKT_v44::SetParameter(tVariant* result, tVariant* params, long count)
{
    // This is the last method, and 32 gives slot 31, the last of the 32 exports. A name added
    // earlier in the export table without a matching method would make this call reach the wrong
    // export.
    return setParameterCall(exportOf(kSetParameter), result, params, count);
}

} // namespace tv::addin::set44
