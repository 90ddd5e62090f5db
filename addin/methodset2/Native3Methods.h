#pragma once
// The methods that method sets 2 and 3 share: the 24 methods of method set 2,
// which method set 3 keeps at the same numbers and extends with the marking
// code methods. Both sets bind the native3_ exports in one order, so the
// position of each export is the same in both; only the loader, the
// interface revision and the built-in description differ.

#include "addin/common/Forwarding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::addin::native3set {

// Positions of the exports in the binding order of both sets. Method set 2
// binds the first 23, method set 3 all 28.
enum Export : std::size_t {
    kGetLastError,
    kGetParameters,
    kSetParameter,
    kOpen,
    kClose,
    kDeviceTest,
    kGetAdditionalActions,
    kDoAdditionalAction,
    kGetDataKKT,
    kOperationFN,
    kOpenShift,
    kCloseShift,
    kProcessCheck,
    kProcessCorrectionCheck,
    kPrintTextDocument,
    kCashInOutcome,
    kGetCurrentStatus,
    kReportCurrentStatusOfSettlements,
    kOpenCashDrawer,
    kGetLineLength,
    kPrintXReport,
    kPrintCheckCopy,
    kGetDescription,
    kOpenSessionRegistrationKM,
    kCloseSessionRegistrationKM,
    kRequestKM,
    kGetProcessingKMResult,
    kConfirmKM,
};

// Every export name in binding order; method set 2 takes the first 23.
extern const std::array<const char*, 28> kExportNames;

// The 24 methods of method set 2 in table order: names and counts.
inline constexpr std::array<MethodInfo, 24> kMethods = {{
    {u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0, true},
    {u"GetDescription", u"ПолучитьОписание", 1, true},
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
    {u"OpenShift", u"ОткрытьСмену", 3, true},
    {u"CloseShift", u"ЗакрытьСмену", 3, true},
    {u"ProcessCheck", u"СформироватьЧек", 4, true},
    {u"ProcessCorrectionCheck", u"СформироватьЧекКоррекции", 3, true},
    {u"PrintTextDocument", u"НапечататьТекстовыйДокумент", 2, true},
    {u"CashInOutcome", u"НапечататьЧекВнесенияВыемки", 3, true},
    {u"GetCurrentStatus", u"ПолучитьТекущееСостояние", 3, true},
    {u"ReportCurrentStatusOfSettlements", u"ОтчетОТекущемСостоянииРасчетов", 3, true},
    {u"OpenCashDrawer", u"ОткрытьДенежныйЯщик", 1, true},
    {u"GetLineLength", u"ПолучитьШиринуСтроки", 2, true},
    {u"PrintXReport", u"НапечататьОтчетБезГашения", 2, true},
    {u"PrintCheckCopy", u"НапечататьКопиюЧека", 2, true},
}};

// The built-in description of a component whose driver is missing: the
// driver's version text and the path of its download address differ per set.
std::u16string builtInDescription(const std::u16string& version, const std::u16string& downloadUrl);

class Native3Methods : public ForwardingComponent {
public:
    bool GetInterfaceRevision(tVariant* result, tVariant* params, long count);
    bool GetDescription(tVariant* result, tVariant* params, long count);
    bool GetLastError(tVariant* result, tVariant* params, long count);
    bool GetParameters(tVariant* result, tVariant* params, long count);
    bool SetParameter(tVariant* result, tVariant* params, long count);
    bool Open(tVariant* result, tVariant* params, long count);
    bool Close(tVariant* result, tVariant* params, long count);
    bool DeviceTest(tVariant* result, tVariant* params, long count);
    bool GetAdditionalActions(tVariant* result, tVariant* params, long count);
    bool DoAdditionalAction(tVariant* result, tVariant* params, long count);
    bool GetDataKKT(tVariant* result, tVariant* params, long count);
    bool OperationFN(tVariant* result, tVariant* params, long count);
    bool OpenShift(tVariant* result, tVariant* params, long count);
    bool CloseShift(tVariant* result, tVariant* params, long count);
    bool ProcessCheck(tVariant* result, tVariant* params, long count);
    bool ProcessCorrectionCheck(tVariant* result, tVariant* params, long count);
    bool PrintTextDocument(tVariant* result, tVariant* params, long count);
    bool CashInOutcome(tVariant* result, tVariant* params, long count);
    bool GetCurrentStatus(tVariant* result, tVariant* params, long count);
    bool ReportCurrentStatusOfSettlements(tVariant* result, tVariant* params, long count);
    bool OpenCashDrawer(tVariant* result, tVariant* params, long count);
    bool GetLineLength(tVariant* result, tVariant* params, long count);
    bool PrintXReport(tVariant* result, tVariant* params, long count);
    bool PrintCheckCopy(tVariant* result, tVariant* params, long count);

protected:
    Native3Methods(const AddInConstants& constants, DriverBinding binding, std::uint32_t revision,
                   const std::u16string& builtIn);

    // Runs method `index` of the 24 shared ones; false for any other index.
    bool runSharedMethod(long index, tVariant* result, tVariant* params, long count);

private:
    std::uint32_t revision_;
    const std::u16string& builtIn_;
};

} // namespace tv::addin::native3set
