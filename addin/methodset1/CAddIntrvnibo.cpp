/*
 * Offers a cash register driver's exports to 1C as a table of methods. A call arrives as a table
 * index, runMethod picks the handler at that position, and the handler either passes the work to a
 * shared forwarder or checks the parameters, calls the export and writes the outputs itself. In
 * the handlers that call the driver here, the boolean result carries the driver's answer, while
 * returning false means the call was refused for its parameters. A failed operation or an unbound
 * driver therefore still returns true.
 */
#include "addin/methodset1/CAddIntrvnibo.h"

#include "addin/common/HostValues.h"

#include <array>
#include <type_traits>

namespace tv::addin::set1 {
namespace {

// A row's position is the method index the host uses, so kHandlers has to change together with
// this table. The number is the parameter count reported to the host, and it must agree with the
// count the handler tests, such as 7 for GetDescription.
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
// Entry i must serve row i of kMethods. The handlers share one signature, so the compiler accepts
// two swapped entries, and an entry left out would leave a null pointer at the end of the array.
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

constexpr std::int32_t kInterfaceRevision = 2005;

// The seven values of GetDescription besides the binding flag.
constexpr const char16_t* kDescriptionName = u"Травон: ККТ с передачей данных в ОФД (54-ФЗ)";
constexpr const char16_t* kDescriptionText = u"Травон: ККТ Драйвер. Для онлайн ККТ Вельмар-211К";
constexpr const char16_t* kEquipmentType = u"ККТ";
constexpr const char16_t* kDownloadUrl = u"https://download.travon.ru/files/soft/trv/tilvard_setup.zip";

// The exports that the shared forwarders call must have the types those
// forwarders call them by.
static_assert(std::is_same_v<TextOut, native2::GetParameters> && std::is_same_v<TextOut, native2::Open> &&
              std::is_same_v<TextOut, native2::GetAdditionalActions>);
static_assert(std::is_same_v<IdOnly, native2::Close> && std::is_same_v<IdOnly, native2::DoAdditionalAction> &&
              std::is_same_v<IdOnly, native2::OpenCashDrawer>);
static_assert(std::is_same_v<IdAndText, native2::PrintTextDocument> &&
              std::is_same_v<IdAndText, native2::PrintXReport> && std::is_same_v<IdAndText, native2::SetParameter>);
static_assert(std::is_same_v<IdTextOut, native2::GetDataKKT>);
static_assert(std::is_same_v<IdTextTextOut, native2::ReportCurrentStatusOfSettlements>);
// operationCall builds its function pointer type from the template argument, so this ties the
// export to the std::uint32_t that OperationFN passes below.
static_assert(std::is_same_v<native2::OperationFN, bool (*)(const char*, std::uint32_t, const char*)>);
static_assert(std::is_same_v<native2::CashInOutcome, bool (*)(const char*, const char*, std::int64_t)>);
static_assert(std::is_same_v<native2::GetLineLength, bool (*)(const char*, int*)>);

// What both receipt exports hand back, in the order the receipt methods
// return it in four consecutive parameters.
struct ReceiptOut {
    // The numbers start at 0 so that a defined value reaches the host even if the driver reports
    // success without setting them.
    int checkNumber = 0;
    int sessionNumber = 0;
    // Both texts stay in the driver library's memory, so put converts them right after the call.
    DriverText fiscalSign;
    DriverText address;

    // Positions are relative: the caller passes the array already moved to its first output
    // parameter.
    void put(IMemoryManager* memory, tVariant* params) const
    {
        putInt(params[0], checkNumber);
        putInt(params[1], sessionNumber);
        putHostText(memory, params[2], fiscalSign.wide());
        putHostText(memory, params[3], address.wide());
    }
};

} // namespace

// The skeleton keeps a reference to this object, and the span inside it points at kMethods. Both
// have static storage, so they stay in place while components come and go.
const AddInConstants kConstants{u"CAddIntvelm211k", u"TRAVON_KKT", 100, kMethods};
// The pointer size selects the values: 8 in a 64-bit build, 4 in a 32-bit one.
const LoaderValues kLoaderValues = loaderValuesFor(sizeof(void*));

// Handlers pick an export by its position in kNative2ExportNames, so constants such as kOpen must
// keep the order of that list.
CAddIntrvnibo::CAddIntrvnibo() : ForwardingComponent(kConstants, kLoaderValues, kNative2ExportNames) {}

bool CAddIntrvnibo::runMethod(long index, tVariant* result, tVariant* params, long count)
{
    // CallAsFunc has already checked the index and that result is not null, which is why handlers
    // write to *result without a test. Should the two tables ever differ in size, at() throws and
    // CallAsFunc answers false.
    return (this->*kHandlers.at(static_cast<std::size_t>(index)))(result, params, count);
}

// Answers from a constant, so no driver is needed, and the parameter array is never looked at.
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
    // Binding is tried before the outputs are filled because params[5] reports its outcome.
    const bool bound = bindLate();
    putHostText(memory(), params[0], kDescriptionName);
    putHostText(memory(), params[1], kDescriptionText);
    putHostText(memory(), params[2], kEquipmentType);
    putInt(params[3], kInterfaceRevision);
    putBool(params[4], true);
    putBool(params[5], bound);
    putHostText(memory(), params[6], kDownloadUrl);
    // The description is built in, so the call succeeds without a driver, and only params[5] tells
    // the caller that none is bound.
    putBool(*result, true);
    return true;
}

bool CAddIntrvnibo::GetLastError(tVariant* result, tVariant* params, long count)
{
    // The result is a number here, not a boolean. The forwarder casts the code to unsigned 32
    // bits, so a signed -1 from the driver would reach the host as 4294967295.
    return lastErrorCall<native2::GetLastError>(kGetLastError, result, params, count);
}

bool CAddIntrvnibo::GetParameters(tVariant* result, tVariant* params, long count)
{
    // The empty list means that no text goes to the driver, and the final 0 sends its answer to
    // params[0].
    return textCall(kGetParameters, result, params, count, 1, {}, 0);
}

bool CAddIntrvnibo::Open(tVariant* result, tVariant* params, long count)
{
    return textCall(kOpen, result, params, count, 1, {}, 0);
}

bool CAddIntrvnibo::GetAdditionalActions(tVariant* result, tVariant* params, long count)
{
    return textCall(kGetAdditionalActions, result, params, count, 1, {}, 0);
}

bool CAddIntrvnibo::SetParameter(tVariant* result, tVariant* params, long count)
{
    return setParameterCall(kSetParameter, result, params, count);
}

bool CAddIntrvnibo::Close(tVariant* result, tVariant* params, long count)
{
    // The text in params[0] goes in, and -1 says that no text comes back, so the boolean result is
    // the whole answer.
    return textCall(kClose, result, params, count, 1, {0}, -1);
}

bool CAddIntrvnibo::DoAdditionalAction(tVariant* result, tVariant* params, long count)
{
    return textCall(kDoAdditionalAction, result, params, count, 1, {0}, -1);
}

bool CAddIntrvnibo::OpenCashDrawer(tVariant* result, tVariant* params, long count)
{
    return textCall(kOpenCashDrawer, result, params, count, 1, {0}, -1);
}

bool CAddIntrvnibo::PrintTextDocument(tVariant* result, tVariant* params, long count)
{
    // Both parameters are inputs, handed to the export in the listed order.
    return textCall(kPrintTextDocument, result, params, count, 2, {0, 1}, -1);
}

bool CAddIntrvnibo::PrintXReport(tVariant* result, tVariant* params, long count)
{
    return textCall(kPrintXReport, result, params, count, 2, {0, 1}, -1);
}

bool CAddIntrvnibo::DeviceTest(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2))
        return false;
    // Without a driver the method ends here with a false result and untouched outputs;
    // GetLastError then answers with code 2012.
    if (unbound(result))
        return true;
    DriverText description;
    DriverText demoMode;
    const bool ok = driver<native2::DeviceTest>(kDeviceTest)(description.out(), demoMode.out());
    putBool(*result, ok);
    // Both texts are written only after a passed test. This differs from putTestOutcome, which
    // hands back the description of a failed test too.
    if (ok) {
        putHostText(memory(), params[0], description.wide());
        putHostText(memory(), params[1], demoMode.wide());
    }
    return true;
}

bool CAddIntrvnibo::GetDataKKT(tVariant* result, tVariant* params, long count)
{
    // Here one parameter goes each way: params[0] is the input and params[1] receives the driver's
    // text.
    return textCall(kGetDataKKT, result, params, count, 2, {0}, 1);
}

bool CAddIntrvnibo::OperationFN(tVariant* result, tVariant* params, long count)
{
    return operationCall<std::uint32_t>(kOperationFN, result, params, count);
}

// Serves OpenShift and CloseShift, which differ only in the export called. Parameters 0 and 1 are
// texts going in, and 2 to 4 receive the document text and two numbers.
bool CAddIntrvnibo::shiftMethod(Native2Export which, tVariant* result, tVariant* params, long count)
{
    // The count is tested first, since it also establishes that the array is there before any type
    // tag is read. A malformed call is refused whether or not a driver is bound.
    if (!counted(params, count, 5) || !allTexts(params, {0, 1}))
        return false;
    // The converted texts are held in named strings so that the pointers from c_str() stay valid
    // throughout the driver call.
    const std::string id = paramUtf8(params[0]);
    const std::string input = paramUtf8(params[1]);
    if (unbound(result))
        return true;
    DriverText output;
    int sessionNumber = 0;
    int documentNumber = 0;
    // Both exports are called through the OpenShift type, so the build must stop if their
    // signatures ever differ.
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
    // The flag must carry the boolean tag, because bVal is read without conversion; a number 1 in
    // its place is refused.
    if (!counted(params, count, 7) || !allTexts(params, {0}) || !hasType(params[1], VTYPE_BOOL) ||
        !allTexts(params, {2}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const bool electronically = params[1].bVal;
    const std::string package = paramUtf8(params[2]);
    if (unbound(result))
        return true;
    ReceiptOut out;
    const bool ok = driver<native2::ProcessCheck>(kProcessCheck)(id.c_str(), electronically, package.c_str(),
                                                                 &out.checkNumber, &out.sessionNumber,
                                                                 out.fiscalSign.out(), out.address.out());
    putBool(*result, ok);
    // The outputs follow the three inputs: check number in params[3], session number in 4, fiscal
    // sign in 5 and address in 6. After a failure all four keep what the caller passed.
    if (ok)
        out.put(memory(), params + 3);
    return true;
}

bool CAddIntrvnibo::ProcessCorrectionCheck(tVariant* result, tVariant* params, long count)
{
    // There is no electronic flag in this call, so the package sits in params[1] and the outputs
    // start one place earlier than in ProcessCheck.
    if (!counted(params, count, 6) || !allTexts(params, {0, 1}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const std::string package = paramUtf8(params[1]);
    if (unbound(result))
        return true;
    ReceiptOut out;
    const bool ok = driver<native2::ProcessCorrectionCheck>(kProcessCorrectionCheck)(
        id.c_str(), package.c_str(), &out.checkNumber, &out.sessionNumber, out.fiscalSign.out(), out.address.out());
    putBool(*result, ok);
    // An offset of 2 fills params[2] to params[5], the last of the six.
    if (ok)
        out.put(memory(), params + 2);
    return true;
}

bool CAddIntrvnibo::CashInOutcome(tVariant* result, tVariant* params, long count)
{
    return cashCall(kCashInOutcome, result, params, count);
}

bool CAddIntrvnibo::GetCurrentStatus(tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 5) || !allTexts(params, {0}))
        return false;
    const std::string id = paramUtf8(params[0]);
    if (unbound(result))
        return true;
    int checkNumber = 0;
    int sessionNumber = 0;
    // The state starts at 1, unlike the two numbers, and that is what the host receives if the
    // driver succeeds without setting it.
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
    // Parameters 0 and 1 go in as texts, and the driver's answer lands in params[2].
    return textCall(kReportCurrentStatusOfSettlements, result, params, count, 3, {0, 1}, 2);
}

bool CAddIntrvnibo::GetLineLength(tVariant* result, tVariant* params, long count)
{
    // The forwarder writes a length even after a failure, whereas the handlers written out above
    // leave their outputs alone then. With no driver bound the length is kInitialLineLength, 32.
    return lineLengthCall(kGetLineLength, result, params, count);
}

} // namespace tv::addin::set1
