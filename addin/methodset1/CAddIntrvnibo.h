/*
 * Declares the component that turns the host's numbered method calls into calls of the native2_
 * exports. A call arrives at runMethod with its method number, and a handler obtains the export it
 * needs through driver, as a typed function pointer. The handlers share one signature, so a single
 * dispatch can reach them all. GetVersion and GetDescription have no counterpart in the export
 * list, which is why 23 methods stand against 21 exports.
 */
#pragma once
// The method set 1 component: 23 methods, each checking its parameters and
// forwarding to one native2_ export of libtilvard64.

#include "addin/common/Forwarding.h"
#include "addin/methodset1/Native2Interface.h"

namespace tv::addin::set1 {

extern const AddInConstants kConstants;

// The loader of a build whose pointers are `pointerBytes` wide: the 64-bit
// build reads the registry's 32-bit view and loads libtilvard64, the 32-bit
// build reads its own view and loads the 32-bit libtilvard.
constexpr LoaderValues loaderValuesFor(std::size_t pointerBytes)
{
    // Only the value 4 selects the 32-bit row; any other width, 8 included, gets the 64-bit one.
    return pointerBytes == 4
               ? LoaderValues{kInstallKey, kInstallValue, platform::kRegistryKeyRead, "Bin\\libtilvard.dll"}
               : LoaderValues{kInstallKey, kInstallValue, kAccess64BitBuild, "Bin\\libtilvard64.dll"};
}
extern const LoaderValues kLoaderValues;

class CAddIntrvnibo final : public ForwardingComponent {
public:
    CAddIntrvnibo();

    bool GetVersion(tVariant* result, tVariant* params, long count);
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

protected:
    // index is a method number, not a Native2Export position: with 23 methods and 21 exports the
    // two numberings cannot coincide.
    bool runMethod(long index, tVariant* result, tVariant* params, long count) override;

private:
    // Nothing here ties Fn to which, so the caller must pair them: native2::Open goes with kOpen.
    template <class Fn>
    Fn driver(Native2Export which) const
    {
        return exportAt<Fn>(which);
    }

    // The position is a parameter because OpenShift and CloseShift have identical signatures in
    // the export list.
    bool shiftMethod(Native2Export which, tVariant* result, tVariant* params, long count);
};

} // namespace tv::addin::set1
