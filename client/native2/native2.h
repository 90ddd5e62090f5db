/* The 1C driver method set of libtilvard64 (method set 1): plain C functions
 * named native2_ and the 1C method. Texts in and out are NUL-terminated
 * UTF-8; texts handed out through char** stay owned by the library and are
 * valid until the next call that writes the same buffer (copy them at once).
 * Numbers are handed out only when the call returns true. Every call that
 * talks to the service records its outcome as the last error. */
#ifndef TILVARD_NATIVE2_H
#define TILVARD_NATIVE2_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TV_NATIVE2_EXPORT __attribute__((visibility("default")))
#else
#define TV_NATIVE2_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

TV_NATIVE2_EXPORT int native2_GetLastError(char** text);
TV_NATIVE2_EXPORT bool native2_GetParameters(char** page);
TV_NATIVE2_EXPORT bool native2_SetParameter(const char* name, const char* value);
TV_NATIVE2_EXPORT bool native2_Open(char** deviceId);
TV_NATIVE2_EXPORT bool native2_Close(const char* deviceId);
TV_NATIVE2_EXPORT bool native2_DeviceTest(char** description, char** demoMode);
TV_NATIVE2_EXPORT bool native2_GetAdditionalActions(char** page);
TV_NATIVE2_EXPORT bool native2_DoAdditionalAction(const char* action);
TV_NATIVE2_EXPORT bool native2_GetDataKKT(const char* deviceId, char** tableParameters);
TV_NATIVE2_EXPORT bool native2_OperationFN(const char* deviceId, unsigned operationType, const char* parametersFiscal);
TV_NATIVE2_EXPORT bool native2_OpenShift(const char* deviceId, const char* inputParameters, char** outputParameters,
                                         int* sessionNumber, int* documentNumber);
TV_NATIVE2_EXPORT bool native2_CloseShift(const char* deviceId, const char* inputParameters, char** outputParameters,
                                          int* sessionNumber, int* documentNumber);
TV_NATIVE2_EXPORT bool native2_ProcessCheck(const char* deviceId, bool electronically, const char* checkPackage,
                                            int* checkNumber, int* sessionNumber, char** fiscalSign,
                                            char** addressSiteInspections);
TV_NATIVE2_EXPORT bool native2_ProcessCorrectionCheck(const char* deviceId, const char* checkCorrectionPackage,
                                                      int* checkNumber, int* sessionNumber, char** fiscalSign,
                                                      char** addressSiteInspections);
TV_NATIVE2_EXPORT bool native2_PrintTextDocument(const char* deviceId, const char* documentPackage);
TV_NATIVE2_EXPORT bool native2_CashInOutcome(const char* deviceId, const char* inputParameters, int64_t amount);
TV_NATIVE2_EXPORT bool native2_GetCurrentStatus(const char* deviceId, int* checkNumber, int* sessionNumber,
                                                int* sessionState, char** statusParameters);
TV_NATIVE2_EXPORT bool native2_ReportCurrentStatusOfSettlements(const char* deviceId, const char* inputParameters,
                                                                char** outputParameters);
TV_NATIVE2_EXPORT bool native2_OpenCashDrawer(const char* deviceId);
TV_NATIVE2_EXPORT bool native2_GetLineLength(const char* deviceId, int* lineLength);
TV_NATIVE2_EXPORT bool native2_PrintXReport(const char* deviceId, const char* inputParameters);
TV_NATIVE2_EXPORT bool native2_SendString(const char* request, char** answer);

#ifdef __cplusplus
}
#endif

#endif
