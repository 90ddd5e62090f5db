#pragma once
// The exports of the driver libraries outside the suite, as the add-ins of
// method sets 2 to 4.4 call them: plain C functions looked up by their
// undecorated names; texts in as NUL-terminated UTF-8 valid for the call;
// texts out through char** that the caller sets to null and the library may
// set to a text it owns (never freed by the caller; null means empty); a
// one-byte bool result, except native3_GetLastError, which returns the code.

#include <cstdint>

namespace tv::addin::driver {

using Text = const char*;
using OutText = char**;

namespace native44 {
using GetDescription = bool (*)(OutText description);
using GetLocalizationPattern = bool (*)(OutText pattern);
using DisconnectEquipment = bool (*)(Text deviceId);
using SetApplicationInformation = bool (*)(Text settings);
using SetLocalization = bool (*)(Text language, Text pattern);
using EquipmentParameters = bool (*)(Text equipmentType, OutText table);
using ConnectEquipment = bool (*)(OutText deviceId, Text equipmentType, Text connection);
using EquipmentTest = bool (*)(Text equipmentType, Text connection, OutText description, OutText demoMode);
using EquipmentAutoSetup = bool (*)(OutText equipmentType, Text connection, OutText found, bool flag,
                                    std::int32_t number);
using ProcessCorrectionCheck = bool (*)(Text deviceId, bool electronically, Text package, OutText output);
} // namespace native44

namespace native3 {
// Bound by the method sets that open a device themselves (2 and 3).
using GetDescription = bool (*)(OutText description);
using GetParameters = bool (*)(OutText table);
using Open = bool (*)(OutText deviceId);
using Close = bool (*)(Text deviceId);
using DeviceTest = bool (*)(OutText description, OutText demoMode);
using ProcessCorrectionCheck = bool (*)(Text deviceId, Text package, OutText output);

using GetLastError = std::uint32_t (*)(OutText message);
using GetAdditionalActions = bool (*)(OutText table);
using DoAdditionalAction = bool (*)(Text actionName);
using OpenCashDrawer = bool (*)(Text deviceId);
using OpenSessionRegistrationKM = bool (*)(Text deviceId);
using CloseSessionRegistrationKM = bool (*)(Text deviceId);
using PrintTextDocument = bool (*)(Text deviceId, Text package);
using PrintXReport = bool (*)(Text deviceId, Text input);
using PrintCheckCopy = bool (*)(Text deviceId, Text checkNumber);
using SetParameter = bool (*)(Text name, Text value);
using GetDataKKT = bool (*)(Text deviceId, OutText table);
using OpenShift = bool (*)(Text deviceId, Text input, OutText output);
using CloseShift = OpenShift;
using GetCurrentStatus = OpenShift;
using ReportCurrentStatusOfSettlements = OpenShift;
using RequestKM = OpenShift;
using ProcessCheck = bool (*)(Text deviceId, bool electronically, Text package, OutText output);
using OperationFN = bool (*)(Text deviceId, std::int32_t operationType, Text parameters);
using ConfirmKM = bool (*)(Text deviceId, Text guid, std::int32_t confirmationType);
using CashInOutcome = bool (*)(Text deviceId, Text input, std::int64_t amount);
using GetLineLength = bool (*)(Text deviceId, int* lineLength);
using GetProcessingKMResult = bool (*)(Text deviceId, OutText result, unsigned* status);
} // namespace native3

} // namespace tv::addin::driver
