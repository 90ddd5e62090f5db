#pragma once
// The native2_ exports of libtilvard64 as method set 1 calls them: plain C
// functions looked up by name, texts in as NUL-terminated UTF-8, texts out
// through char** that the library owns (valid until its next call; null
// means empty), numbers out through int*, a one-byte bool result except for
// native2_GetLastError, which returns the error code.

#include <array>
#include <cstdint>

namespace tv::addin::set1 {

// The binding order: the loader looks the exports up in this order and keeps
// them in the same positions.
#define TV_NATIVE2_EXPORTS(X)                                                                        \
    X(GetLastError, int, (char** errorText))                                                         \
    X(GetParameters, bool, (char** settingsTable))                                                   \
    X(SetParameter, bool, (const char* name, const char* value))                                     \
    X(Open, bool, (char** deviceId))                                                                 \
    X(Close, bool, (const char* deviceId))                                                           \
    X(DeviceTest, bool, (char** description, char** demoModeText))                                  \
    X(GetAdditionalActions, bool, (char** actionsTable))                                             \
    X(DoAdditionalAction, bool, (const char* actionName))                                            \
    X(GetDataKKT, bool, (const char* deviceId, char** tableParameters))                              \
    X(OperationFN, bool, (const char* deviceId, std::uint32_t operationType, const char* parameters)) \
    X(OpenShift, bool,                                                                               \
      (const char* deviceId, const char* input, char** output, int* sessionNumber, int* documentNumber)) \
    X(CloseShift, bool,                                                                              \
      (const char* deviceId, const char* input, char** output, int* sessionNumber, int* documentNumber)) \
    X(ProcessCheck, bool,                                                                            \
      (const char* deviceId, bool electronically, const char* checkPackage, int* checkNumber,         \
       int* sessionNumber, char** fiscalSign, char** addressSiteInspections))                        \
    X(ProcessCorrectionCheck, bool,                                                                  \
      (const char* deviceId, const char* checkPackage, int* checkNumber, int* sessionNumber,          \
       char** fiscalSign, char** addressSiteInspections))                                            \
    X(PrintTextDocument, bool, (const char* deviceId, const char* documentPackage))                  \
    X(CashInOutcome, bool, (const char* deviceId, const char* input, std::int64_t amount))           \
    X(GetCurrentStatus, bool,                                                                        \
      (const char* deviceId, int* checkNumber, int* sessionNumber, int* sessionState,                 \
       char** statusParameters))                                                                     \
    X(ReportCurrentStatusOfSettlements, bool, (const char* deviceId, const char* input, char** output)) \
    X(OpenCashDrawer, bool, (const char* deviceId))                                                  \
    X(GetLineLength, bool, (const char* deviceId, int* lineLength))                                  \
    X(PrintXReport, bool, (const char* deviceId, const char* input))

enum Native2Export : std::size_t {
#define TV_NATIVE2_INDEX(name, result, args) k##name,
    TV_NATIVE2_EXPORTS(TV_NATIVE2_INDEX)
#undef TV_NATIVE2_INDEX
        kNative2ExportCount
};

namespace native2 {
#define TV_NATIVE2_TYPE(name, result, args) using name = result(*) args;
TV_NATIVE2_EXPORTS(TV_NATIVE2_TYPE)
#undef TV_NATIVE2_TYPE
} // namespace native2

inline constexpr std::array<const char*, kNative2ExportCount> kNative2ExportNames = {
#define TV_NATIVE2_NAME(name, result, args) "native2_" #name,
    TV_NATIVE2_EXPORTS(TV_NATIVE2_NAME)
#undef TV_NATIVE2_NAME
};

static_assert(kNative2ExportCount == 21, "method set 1 binds 21 exports");

} // namespace tv::addin::set1
