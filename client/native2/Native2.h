#pragma once
// The 1C method set behind the native2_* exports: the settings, the device
// table, the last error and the output buffers, and one method per export.
// Each device method is a short conversation: "OpenSession", the 1C
// commands, "CloseSession", each on a connection of its own. The exports
// hold the library lock around every call and catch every exception.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/KktProtocol.h"
#include "client/native2/DeviceTable.h"
#include "client/native2/ErrorTable.h"
#include "client/native2/Native2Settings.h"

namespace morlettlib {

class Native2 {
public:
    static Native2& instance();

    int GetLastError(char** text);
    bool GetParameters(char** page);
    bool SetParameter(std::string_view name, std::string_view value);
    bool Open(char** deviceId);
    bool Close(std::string_view deviceId);
    bool DeviceTest(char** description, char** demoMode);
    bool GetAdditionalActions(char** page);
    bool DoAdditionalAction(std::string_view action);
    bool GetDataKKT(std::string_view deviceId, char** table);
    bool OperationFN(std::string_view deviceId, std::uint32_t operationType, std::string_view parametersFiscal);
    bool OpenShift(std::string_view deviceId, std::string_view input, char** output, int* sessionNumber,
                   int* documentNumber);
    bool CloseShift(std::string_view deviceId, std::string_view input, char** output, int* sessionNumber,
                    int* documentNumber);
    bool ProcessCheck(std::string_view deviceId, bool electronically, std::string_view package, int* checkNumber,
                      int* sessionNumber, char** fiscalSign, char** address);
    bool ProcessCorrectionCheck(std::string_view deviceId, std::string_view package, int* checkNumber,
                                int* sessionNumber, char** fiscalSign, char** address);
    bool PrintTextDocument(std::string_view deviceId, std::string_view document);
    bool CashInOutcome(std::string_view deviceId, std::string_view input, std::int64_t amount);
    bool GetCurrentStatus(std::string_view deviceId, int* checkNumber, int* sessionNumber, int* sessionState,
                          char** statusParameters);
    bool ReportCurrentStatusOfSettlements(std::string_view deviceId, std::string_view input, char** output);
    bool OpenCashDrawer(std::string_view deviceId);
    bool GetLineLength(std::string_view deviceId, int* lineLength);
    bool PrintXReport(std::string_view deviceId, std::string_view input);
    bool SendString(std::string_view request, char** answer);

    // An exception reached an export: recorded as a network failure.
    void recordUnexpectedFailure();

private:
    Native2() = default;

    enum class Drawer { Before, After };

    // Steps shared by the device methods.
    DEV_ITEM* findDevice(std::string_view deviceId);
    bool resolveStored(DEV_ITEM& dev);
    template <typename Body>
    bool converse(DEV_ITEM& dev, Body body);
    void openDrawerIf(Drawer when, const DEV_ITEM& dev, KktProtocol& proto, const std::string& key);
    bool record(int code, const std::string& description);
    // The frame of the methods that resolve the stored host before their
    // conversation and leave the common output buffer as it is.
    template <typename Body>
    bool resolvedMethod(std::string_view deviceId, Body body);
    // The frame of the two shift methods: the output buffer is emptied, and
    // handed out both before the conversation and after it.
    template <typename Body>
    bool shiftMethod(std::string_view deviceId, char** output, Body body);
    // The frame of the methods whose command sits between the two drawer
    // openings, whatever its result.
    template <typename Body>
    bool drawerMethod(std::string_view deviceId, Body body);
    // A shift or receipt answer recorded and, when it succeeded, handed out;
    // whether it succeeded.
    bool takeShift(int code, const KktProtocol::C1_SHIFT_INFO& shift, int* sessionNumber, int* documentNumber);
    template <typename Check>
    bool takeReceipt(int code, const Check& check, int* checkNumber, int* sessionNumber, char** fiscalSign,
                     char** address);
    bool succeeded() const { return lastError_.code == 0; }

    // Methods that start from the settings instead of a device.
    bool resolveSettings(std::string& ip);
    KktProtocol::SESSION_OPEN_INFO sessionRecord(const std::string& portName, std::int32_t baud,
                                                 const std::string& serial, const std::string& model) const;
    bool closeShiftAction(KktProtocol& proto);

    Native2Settings settings_;
    DeviceTable devices_;
    LastError lastError_;
    // Output buffers; the pointers handed out point into them.
    std::string commonOutput_;
    std::string deviceDescription_;
    std::string demoMode_;
    std::string tableParameters_;
    std::string fiscalSign_;
    std::string address_;
    std::string statusParameters_;
};

} // namespace morlettlib
