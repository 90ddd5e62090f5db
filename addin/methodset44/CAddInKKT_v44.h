#pragma once
// The method set 4.4 component: 33 methods, 31 of them callable, each
// checking its parameters and forwarding to one native44_ or native3_ export
// of the driver library libtilvard64_v3.

#include "addin/common/Forwarding.h"

#include <array>
#include <cstddef>
#include <string>

namespace tv::addin::set44 {

extern const AddInConstants kConstants;
extern const LoaderValues kLoaderValues;
// The 32 exports in binding order: export i serves method i + 1.
extern const std::array<const char*, 32> kExportNames;

// The description the component answers with while no driver is bound.
extern const std::u16string kBuiltInDescription;

// The driver's description with its IntegrationComponentVersion attribute
// set to this component's version; the text unchanged when it is not XML.
std::string rewriteDescriptionVersion(const std::string& description);

class CAddInKKT_v44 final : public ForwardingComponent {
public:
    CAddInKKT_v44();

    bool GetInterfaceRevision(tVariant* result, tVariant* params, long count);
    bool GetDescription(tVariant* result, tVariant* params, long count);
    bool GetLastError(tVariant* result, tVariant* params, long count);
    bool EquipmentParameters(tVariant* result, tVariant* params, long count);
    bool ConnectEquipment(tVariant* result, tVariant* params, long count);
    bool DisconnectEquipment(tVariant* result, tVariant* params, long count);
    bool EquipmentTest(tVariant* result, tVariant* params, long count);
    bool EquipmentAutoSetup(tVariant* result, tVariant* params, long count);
    bool SetApplicationInformation(tVariant* result, tVariant* params, long count);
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
    bool OpenSessionRegistrationKM(tVariant* result, tVariant* params, long count);
    bool CloseSessionRegistrationKM(tVariant* result, tVariant* params, long count);
    bool RequestKM(tVariant* result, tVariant* params, long count);
    bool GetProcessingKMResult(tVariant* result, tVariant* params, long count);
    bool ConfirmKM(tVariant* result, tVariant* params, long count);
    bool SetParameter(tVariant* result, tVariant* params, long count);

protected:
    bool runMethod(long index, tVariant* result, tVariant* params, long count) override;

private:
    // The position of the export that serves method `index`.
    static constexpr std::size_t exportOf(long index) { return static_cast<std::size_t>(index - 1); }

    // The export that serves method `index`.
    template <class Fn>
    Fn driver(long index) const
    {
        return exportAt<Fn>(exportOf(index));
    }
};

} // namespace tv::addin::set44
