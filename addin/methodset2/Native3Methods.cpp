/*
 * Implements the shared methods as thin handlers over the forwarders of the base class.
 * runSharedMethod uses the method number to pick a handler from kHandlers, and the handler passes
 * on an export position and, for textCall, the layout of its parameters. Method numbers and export
 * positions are separate sequences: Open is method 5 but export 3, and GetDescription is method 1
 * but export 22. The component's own state is just the revision and a reference to the built-in
 * description.
 */
#include "addin/methodset2/Native3Methods.h"

#include "addin/common/DriverInterface.h"

#include <type_traits>
#include <utility>

namespace tv::addin::native3set {
namespace {

namespace n3 = driver::native3;

using Method = bool (Native3Methods::*)(tVariant*, tVariant*, long);
// The order must match kMethods in the header, as the same number indexes both. Swapping two
// entries still compiles, because all handlers have one type, but the host would then run the
// wrong method. Leaving an entry out also compiles and puts a null member pointer in the last
// place.
constexpr std::array<Method, 24> kHandlers = {
    &Native3Methods::GetInterfaceRevision,
    &Native3Methods::GetDescription,
    &Native3Methods::GetLastError,
    &Native3Methods::GetParameters,
    &Native3Methods::SetParameter,
    &Native3Methods::Open,
    &Native3Methods::Close,
    &Native3Methods::DeviceTest,
    &Native3Methods::GetAdditionalActions,
    &Native3Methods::DoAdditionalAction,
    &Native3Methods::GetDataKKT,
    &Native3Methods::OperationFN,
    &Native3Methods::OpenShift,
    &Native3Methods::CloseShift,
    &Native3Methods::ProcessCheck,
    &Native3Methods::ProcessCorrectionCheck,
    &Native3Methods::PrintTextDocument,
    &Native3Methods::CashInOutcome,
    &Native3Methods::GetCurrentStatus,
    &Native3Methods::ReportCurrentStatusOfSettlements,
    &Native3Methods::OpenCashDrawer,
    &Native3Methods::GetLineLength,
    &Native3Methods::PrintXReport,
    &Native3Methods::PrintCheckCopy,
};

// The shared forwarders call the exports by their types; they must be the
// types the driver interface gives.
static_assert(std::is_same_v<TextOut, n3::GetParameters> && std::is_same_v<TextOut, n3::Open> &&
              std::is_same_v<TextOut, n3::GetAdditionalActions>);
// The alias fixes the signature, not the meaning of the argument: DoAdditionalAction shares it
// with Close.
static_assert(std::is_same_v<IdOnly, n3::Close> && std::is_same_v<IdOnly, n3::DoAdditionalAction> &&
              std::is_same_v<IdOnly, n3::OpenCashDrawer>);
static_assert(std::is_same_v<IdAndText, n3::PrintTextDocument> && std::is_same_v<IdAndText, n3::PrintXReport> &&
              std::is_same_v<IdAndText, n3::PrintCheckCopy> && std::is_same_v<IdAndText, n3::SetParameter>);
static_assert(std::is_same_v<IdTextOut, n3::GetDataKKT>);
// These are the exports whose handlers all use the layout of two input texts and one output text.
static_assert(std::is_same_v<IdTextTextOut, n3::OpenShift> && std::is_same_v<IdTextTextOut, n3::CloseShift> &&
              std::is_same_v<IdTextTextOut, n3::GetCurrentStatus> &&
              std::is_same_v<IdTextTextOut, n3::ReportCurrentStatusOfSettlements> &&
              std::is_same_v<IdTextTextOut, n3::ProcessCorrectionCheck>);
static_assert(std::is_same_v<ReceiptCall, n3::ProcessCheck>);
// The operation type is signed here, while native2_OperationFN takes an unsigned one; OperationFN
// below must instantiate operationCall with this same type.
static_assert(std::is_same_v<n3::OperationFN, bool (*)(const char*, std::int32_t, const char*)>);
static_assert(std::is_same_v<n3::CashInOutcome, bool (*)(const char*, const char*, std::int64_t)>);
static_assert(std::is_same_v<n3::GetLineLength, bool (*)(const char*, int*)>);

} // namespace

// Each name must stand at the position its Export enumerator gives. Method set 2 binds positions 0
// to 22, so a name inserted before native3_OpenSessionRegistrationKM would shift later positions
// and push native3_GetDescription out of that set. New names belong at the end, together with
// their enumerators.
const std::array<const char*, 28> kExportNames = {
    "native3_GetLastError",
    "native3_GetParameters",
    "native3_SetParameter",
    "native3_Open",
    "native3_Close",
    "native3_DeviceTest",
    "native3_GetAdditionalActions",
    "native3_DoAdditionalAction",
    "native3_GetDataKKT",
    "native3_OperationFN",
    "native3_OpenShift",
    "native3_CloseShift",
    "native3_ProcessCheck",
    "native3_ProcessCorrectionCheck",
    "native3_PrintTextDocument",
    "native3_CashInOutcome",
    "native3_GetCurrentStatus",
    "native3_ReportCurrentStatusOfSettlements",
    "native3_OpenCashDrawer",
    "native3_GetLineLength",
    "native3_PrintXReport",
    "native3_PrintCheckCopy",
    "native3_GetDescription",
    "native3_OpenSessionRegistrationKM",
    "native3_CloseSessionRegistrationKM",
    "native3_RequestKM",
    "native3_GetProcessingKMResult",
    "native3_ConfirmKM",
};

// The one version text fills both version arguments of descriptionXml. Method set 2 calls this
// while initialising a namespace-scope constant, so it must not rely on objects of other source
// files that are initialised dynamically.
std::u16string builtInDescription(const std::u16string& version, const std::u16string& downloadUrl)
{
    return descriptionXml(u"Травон: Драйвер ККТ", version, version, downloadUrl);
}

// builtIn is kept by reference, not copied, so the string must outlive the component. Method set 2
// passes a namespace-scope constant; a temporary would leave the reference dangling.
Native3Methods::Native3Methods(const AddInConstants& constants, DriverBinding binding, std::uint32_t revision,
                               const std::u16string& builtIn)
    : ForwardingComponent(constants, std::move(binding)), revision_(revision), builtIn_(builtIn)
{
}

bool Native3Methods::runSharedMethod(long index, tVariant* result, tVariant* params, long count)
{
    // Valid numbers are 0 to 23. The check has to come first because operator[] of the array does
    // no range check of its own.
    if (index < 0 || static_cast<std::size_t>(index) >= kHandlers.size())
        return false;
    // The parentheses around the member access are required, since a call binds tighter than ->*.
    return (this->*kHandlers[static_cast<std::size_t>(index)])(result, params, count);
}

bool Native3Methods::GetInterfaceRevision(tVariant* result, tVariant*, long count)
{
    // The revision comes from the constructor, 3003 for method set 2, so no export is involved and
    // the parameters are not passed on.
    return revisionCall(result, count, revision_);
}

bool Native3Methods::GetDescription(tVariant* result, tVariant* params, long count)
{
    // The count is checked before params[0] is touched; a wrong count makes the method itself
    // return false.
    if (!counted(params, count, 1))
        return false;
    // With no driver bound this answers from builtIn_, and the early return keeps the export below
    // from being called.
    if (answeredBuiltIn(result, params[0], builtIn_))
        return true;
    // The driver's own description goes to 1C as the driver made it.
    DriverText text;
    // The call must precede text.wide(), because the driver supplies the text through text.out().
    // The driver's verdict goes into result, and the text is stored whichever way it turned out.
    putBool(*result, exportAt<n3::GetDescription>(kGetDescription)(text.out()));
    putHostText(memory(), params[0], text.wide());
    return true;
}

bool Native3Methods::GetLastError(tVariant* result, tVariant* params, long count)
{
    return lastErrorCall<n3::GetLastError>(kGetLastError, result, params, count);
}

bool Native3Methods::GetParameters(tVariant* result, tVariant* params, long count)
{
    // The trailing arguments describe the parameters: one is expected, none is an input text, and
    // the output text goes to params[0].
    return textCall(kGetParameters, result, params, count, 1, {}, 0);
}

bool Native3Methods::SetParameter(tVariant* result, tVariant* params, long count)
{
    return setParameterCall(kSetParameter, result, params, count);
}

bool Native3Methods::Open(tVariant* result, tVariant* params, long count)
{
    return textCall(kOpen, result, params, count, 1, {}, 0);
}

bool Native3Methods::Close(tVariant* result, tVariant* params, long count)
{
    // Here params[0] is the input, and -1 says that there is no output text.
    return textCall(kClose, result, params, count, 1, {0}, -1);
}

bool Native3Methods::DeviceTest(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2))
        return false;
    // This follows the count check, so a wrong count returns false even without a driver, while a
    // missing driver still counts as a completed method.
    if (unbound(result))
        return true;
    DriverText description;
    DriverText demoMode;
    // Two output texts come from one call, which textCall with its single output position cannot
    // express. A negative test outcome travels in ok; the method still returns true.
    const bool ok = exportAt<n3::DeviceTest>(kDeviceTest)(description.out(), demoMode.out());
    putTestOutcome(result, params, ok, description, demoMode);
    return true;
}

bool Native3Methods::GetAdditionalActions(tVariant* result, tVariant* params, long count)
{
    return textCall(kGetAdditionalActions, result, params, count, 1, {}, 0);
}

bool Native3Methods::DoAdditionalAction(tVariant* result, tVariant* params, long count)
{
    return textCall(kDoAdditionalAction, result, params, count, 1, {0}, -1);
}

bool Native3Methods::GetDataKKT(tVariant* result, tVariant* params, long count)
{
    // Input and output are separate parameters: params[0] goes to the driver and params[1]
    // receives its text.
    return textCall(kGetDataKKT, result, params, count, 2, {0}, 1);
}

bool Native3Methods::OperationFN(tVariant* result, tVariant* params, long count)
{
    return operationCall<std::int32_t>(kOperationFN, result, params, count);
}

bool Native3Methods::OpenShift(tVariant* result, tVariant* params, long count)
{
    // Two input texts, then the output text in params[2]. Unlike native2_OpenShift, this export
    // has no separate int outputs for session and document numbers.
    return textCall(kOpenShift, result, params, count, 3, {0, 1}, 2);
}

bool Native3Methods::CloseShift(tVariant* result, tVariant* params, long count)
{
    return textCall(kCloseShift, result, params, count, 3, {0, 1}, 2);
}

bool Native3Methods::ProcessCheck(tVariant* result, tVariant* params, long count)
{
    // A receipt takes four parameters and has its own function type, so it cannot go through
    // textCall as the correction receipt below does.
    return receiptCall(kProcessCheck, result, params, count);
}

bool Native3Methods::ProcessCorrectionCheck(tVariant* result, tVariant* params, long count)
{
    return textCall(kProcessCorrectionCheck, result, params, count, 3, {0, 1}, 2);
}

bool Native3Methods::PrintTextDocument(tVariant* result, tVariant* params, long count)
{
    return textCall(kPrintTextDocument, result, params, count, 2, {0, 1}, -1);
}

bool Native3Methods::CashInOutcome(tVariant* result, tVariant* params, long count)
{
    // The amount is a 64-bit integer argument, as asserted above, so this call does not fit the
    // text-only layouts.
    return cashCall(kCashInOutcome, result, params, count);
}

bool Native3Methods::GetCurrentStatus(tVariant* result, tVariant* params, long count)
{
    // params[1] is an input here, whereas native2_GetCurrentStatus takes the device id as its only
    // input.
    return textCall(kGetCurrentStatus, result, params, count, 3, {0, 1}, 2);
}

bool Native3Methods::ReportCurrentStatusOfSettlements(tVariant* result, tVariant* params, long count)
{
    return textCall(kReportCurrentStatusOfSettlements, result, params, count, 3, {0, 1}, 2);
}

bool Native3Methods::OpenCashDrawer(tVariant* result, tVariant* params, long count)
{
    return textCall(kOpenCashDrawer, result, params, count, 1, {0}, -1);
}

bool Native3Methods::GetLineLength(tVariant* result, tVariant* params, long count)
{
    // The export returns the length through an int pointer rather than as text, hence the separate
    // forwarder.
    return lineLengthCall(kGetLineLength, result, params, count);
}

bool Native3Methods::PrintXReport(tVariant* result, tVariant* params, long count)
{
    return textCall(kPrintXReport, result, params, count, 2, {0, 1}, -1);
}

// The check number reaches the driver as UTF-8 text, as in every other set:
// the driver never receives a pointer into the host's memory.
bool Native3Methods::PrintCheckCopy(tVariant* result, tVariant* params, long count)
{
    return textCall(kPrintCheckCopy, result, params, count, 2, {0, 1}, -1);
}

} // namespace tv::addin::native3set
