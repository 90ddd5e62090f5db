// The C-linkage exports of the 1C method set. They share the method set's
// settings, devices, last error and the texts handed out until the next
// call, so each one holds the method set's own lock for the whole call; the
// C API never takes it. No exception crosses into the host.
#include "client/native2/native2.h"

#include <mutex>
#include <string_view>

#include "client/SharedClients.h"
#include "client/native2/Native2.h"

namespace {

using morlettlib::Native2;

// The transport, and with it the log folders, exist from the library's load.
const bool gLoaded = [] {
    // An exception leaving the initializer of a namespace-scope object would end the process while
    // the library loads, so a failure is swallowed here. The constant becomes true either way and
    // says nothing about whether the clients were created.
    try {
        morlettlib::sharedClients();
    } catch (...) {
    }
    return true;
}();

// Building a string_view from a null pointer is undefined, so a null argument becomes an empty
// view, and the methods cannot tell it from "". The view points into the host's buffer without
// copying it, so it holds only while the host's call lasts.
std::string_view text(const char* s)
{
    return s != nullptr ? std::string_view(s) : std::string_view();
}

std::mutex& native2Mutex()
{
    // Constructed on the first call, which the language makes thread-safe, so the lock does not
    // depend on the initialization order of other source files.
    static std::mutex mutex;
    return mutex;
}

// Runs one method on the single Native2 object and turns any exception into false. The two try
// blocks have different jobs: the inner one sits inside the lock's scope, so a failed method is
// recorded while the lock is still held; the outer one catches what the lock or the recording
// throws. Together they keep exceptions from reaching noexcept, which would terminate the host.
template <typename Call>
bool guarded(Call call) noexcept
{
    try {
        // std::mutex is not recursive: code that runs inside a call must not enter another export
        // on the same thread.
        std::lock_guard<std::mutex> lock(native2Mutex());
        try {
            return call(Native2::instance());
        } catch (...) {
            // If instance() itself threw, this second use of it may throw again, and the outer
            // handler then answers.
            Native2::instance().recordUnexpectedFailure();
            return false;
        }
    } catch (...) {
        // Nothing is recorded on this path; the host gets only false.
        return false;
    }
}

} // namespace

extern "C" {

// guarded() can return only bool, so the code leaves through the captured variable, which is
// assigned once GetLastError has returned.
int native2_GetLastError(char** errorText)
{
    int code = 0;
    guarded([&](Native2& n) {
        code = n.GetLastError(errorText);
        return true;
    });
    return code;
}

// Output pointers pass to the method exactly as the host gave them; this layer does not test them.
// The same holds for the exports below.
bool native2_GetParameters(char** page)
{
    return guarded([&](Native2& n) { return n.GetParameters(page); });
}

bool native2_SetParameter(const char* name, const char* value)
{
    return guarded([&](Native2& n) { return n.SetParameter(text(name), text(value)); });
}

bool native2_Open(char** deviceId)
{
    return guarded([&](Native2& n) { return n.Open(deviceId); });
}

bool native2_Close(const char* deviceId)
{
    return guarded([&](Native2& n) { return n.Close(text(deviceId)); });
}

bool native2_DeviceTest(char** description, char** demoMode)
{
    return guarded([&](Native2& n) { return n.DeviceTest(description, demoMode); });
}

bool native2_GetAdditionalActions(char** page)
{
    return guarded([&](Native2& n) { return n.GetAdditionalActions(page); });
}

bool native2_DoAdditionalAction(const char* action)
{
    return guarded([&](Native2& n) { return n.DoAdditionalAction(text(action)); });
}

bool native2_GetDataKKT(const char* deviceId, char** tableParameters)
{
    return guarded([&](Native2& n) { return n.GetDataKKT(text(deviceId), tableParameters); });
}

// The operation type is forwarded as a plain number, without a range check at this level.
bool native2_OperationFN(const char* deviceId, unsigned operationType, const char* parametersFiscal)
{
    return guarded(
        [&](Native2& n) { return n.OperationFN(text(deviceId), operationType, text(parametersFiscal)); });
}

bool native2_OpenShift(const char* deviceId, const char* inputParameters, char** outputParameters,
                       int* sessionNumber, int* documentNumber)
{
    // The text() views are made inside the lambda, so the conversion already happens under the
    // lock and within the try block.
    return guarded([&](Native2& n) {
        return n.OpenShift(text(deviceId), text(inputParameters), outputParameters, sessionNumber, documentNumber);
    });
}

bool native2_CloseShift(const char* deviceId, const char* inputParameters, char** outputParameters,
                        int* sessionNumber, int* documentNumber)
{
    return guarded([&](Native2& n) {
        return n.CloseShift(text(deviceId), text(inputParameters), outputParameters, sessionNumber, documentNumber);
    });
}

bool native2_ProcessCheck(const char* deviceId, bool electronically, const char* checkPackage, int* checkNumber,
                          int* sessionNumber, char** fiscalSign, char** addressSiteInspections)
{
    return guarded([&](Native2& n) {
        return n.ProcessCheck(text(deviceId), electronically, text(checkPackage), checkNumber, sessionNumber,
                              fiscalSign, addressSiteInspections);
    });
}

bool native2_ProcessCorrectionCheck(const char* deviceId, const char* checkCorrectionPackage, int* checkNumber,
                                    int* sessionNumber, char** fiscalSign, char** addressSiteInspections)
{
    return guarded([&](Native2& n) {
        return n.ProcessCorrectionCheck(text(deviceId), text(checkCorrectionPackage), checkNumber, sessionNumber,
                                        fiscalSign, addressSiteInspections);
    });
}

bool native2_PrintTextDocument(const char* deviceId, const char* documentPackage)
{
    return guarded([&](Native2& n) { return n.PrintTextDocument(text(deviceId), text(documentPackage)); });
}

// The amount keeps its full 64 bits and is neither scaled nor checked for sign on the way through.
bool native2_CashInOutcome(const char* deviceId, const char* inputParameters, int64_t amount)
{
    return guarded([&](Native2& n) { return n.CashInOutcome(text(deviceId), text(inputParameters), amount); });
}

bool native2_GetCurrentStatus(const char* deviceId, int* checkNumber, int* sessionNumber, int* sessionState,
                              char** statusParameters)
{
    return guarded([&](Native2& n) {
        return n.GetCurrentStatus(text(deviceId), checkNumber, sessionNumber, sessionState, statusParameters);
    });
}

bool native2_ReportCurrentStatusOfSettlements(const char* deviceId, const char* inputParameters,
                                              char** outputParameters)
{
    return guarded([&](Native2& n) {
        return n.ReportCurrentStatusOfSettlements(text(deviceId), text(inputParameters), outputParameters);
    });
}

bool native2_OpenCashDrawer(const char* deviceId)
{
    return guarded([&](Native2& n) { return n.OpenCashDrawer(text(deviceId)); });
}

bool native2_GetLineLength(const char* deviceId, int* lineLength)
{
    return guarded([&](Native2& n) { return n.GetLineLength(text(deviceId), lineLength); });
}

bool native2_PrintXReport(const char* deviceId, const char* inputParameters)
{
    return guarded([&](Native2& n) { return n.PrintXReport(text(deviceId), text(inputParameters)); });
}

// Unlike most of its neighbours this call takes no device id; only the request text goes in.
bool native2_SendString(const char* request, char** answer)
{
    return guarded([&](Native2& n) { return n.SendString(text(request), answer); });
}

} // extern "C"
