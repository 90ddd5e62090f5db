/*
 * Runs cash-register commands for a host that exchanges raw pointers, either on a device stored
 * earlier or directly on the current settings. A device call finds its entry, opens a session,
 * sends its commands under the session key and closes the session again. Command results go
 * through one last-error record, and the success of a conversation is read back from that record.
 * Texts are returned as pointers into member strings, so a pointer is good only until a later call
 * rewrites the same string. Open must have succeeded before the device methods can find an entry.
 */
#include "client/native2/Native2.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "client/ClientCodes.h"
#include "client/Clients.h"
#include "client/SharedClients.h"
#include "client/native2/Base64Text.h"
#include "client/native2/Pages.h"
#include "client/protocol/ClientLog.h"
#include "common/XmlReader.h"

namespace morlettlib {

namespace {

constexpr std::int32_t kDrawerBefore = 1;
constexpr std::int32_t kDrawerAfter = 2;
constexpr std::uint32_t kFirstOperationType = 1;
constexpr std::uint32_t kLastOperationType = 3;

// Passes the string's own storage, not a copy. Assigning to the string may move that storage, so
// the pointer has to be handed out again after each change. A null `out` means the host does not
// want the value.
void hand(char** out, std::string& buffer)
{
    if (out != nullptr)
        *out = buffer.data();
}

void handNumber(int* out, std::int32_t value)
{
    if (out != nullptr)
        *out = value;
}

// The bounded reader: a document nested too deep or too large is refused
// like one that is not XML, and never reaches the host's stack.
bool parsesAsXml(std::string_view document)
{
    // Only whether the parse throws matters; the tree itself is dropped.
    try {
        (void)readXmlTree(document);
        return true;
    } catch (...) {
        return false;
    }
}

// Gives the 36-character lowercase text of a random UUID. The table compares bytes, so the same
// identifier in capitals finds nothing.
std::string newDeviceId()
{
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

} // namespace

// Built on the first call and kept for the whole run, so settings, devices and last error are
// common to all callers.
Native2& Native2::instance()
{
    static Native2 native2;
    return native2;
}

// Records success as well as failure, so a success code replaces an earlier error. The result lets
// a caller record and branch in one expression.
bool Native2::record(int code, const std::string& description)
{
    lastError_.SetLastErrorFromAnswer(code, description);
    return code == kOk;
}

void Native2::recordUnexpectedFailure()
{
    lastError_.set(kNetworkError);
}

// ---- settings, pages, devices, last error ----

int Native2::GetLastError(char** text)
{
    // Points into the live last-error text, which the next recorded result rewrites. Reading does
    // not reset the error.
    hand(text, lastError_.text);
    return lastError_.code;
}

bool Native2::GetParameters(char** page)
{
    // This buffer also carries shift outputs, settlement reports and raw answers, so pointers to
    // those texts are stale after this call.
    commonOutput_ = settingsPage(ClientLog::instance().baseFolder());
    hand(page, commonOutput_);
    return true;
}

bool Native2::SetParameter(std::string_view name, std::string_view value)
{
    switch (settings_.set(name, value)) {
    case Native2Settings::SetResult::Stored:
        return true;
    case Native2Settings::SetResult::BadValue:
        // Refused rather than stored as something the later calls cannot
        // use; the host reads why through native2_GetLastError.
        lastError_.set(kBadParameter);
        return false;
    // The last error is left alone here, so the host still reads the one from before.
    case Native2Settings::SetResult::UnknownName:
        break;
    }
    return false;
}

bool Native2::GetAdditionalActions(char** page)
{
    // The const is dropped only to fit the output parameter; the host must not write through this
    // pointer.
    if (page != nullptr)
        *page = const_cast<char*>(actionsPage().c_str());
    return true;
}

KktProtocol::SESSION_OPEN_INFO Native2::sessionRecord(const std::string& portName, std::int32_t baud,
                                                      const std::string& serial, const std::string& model) const
{
    KktProtocol::SESSION_OPEN_INFO s;
    s.portName = portName;
    // "Baud" is 0 until the host sets it; the record's own default speed
    // (that of both register families) is sent instead, as no port runs at 0.
    if (baud != 0)
        s.baudRate = baud;
    s.serialNumber = serial;
    s.model = model;
    return s;
}

// Tries the current settings with a real session and stores them as a device only when that
// session opens. The entry is a copy, so `deviceId` keeps standing for these values.
bool Native2::Open(char** deviceId)
{
    SetDebug(settings_.debug);
    DEV_ITEM item;
    item.host = settings_.uri;
    item.port = settings_.port;
    item.timeout = settings_.timeout;
    item.devicePassword = settings_.devicePassword;
    item.login = settings_.login;
    item.password = settings_.password;
    item.portName = settings_.comDev;
    item.baudRate = settings_.baud;
    item.serialNumber = settings_.serial;
    item.model = settings_.applyModelRule();

    // The address found here is stored with the entry, and the methods that skip resolveStored
    // connect to it directly.
    if (sharedClients()->resolve(item.host, item.port, item.resolvedIp) != kOk)
        return record(kResolveFailed, {});

    KktProtocol proto(item.resolvedIp, item.port, item.timeout, sharedClients());
    auto session = sessionRecord(item.portName, item.baudRate, item.serialNumber, item.model);
    const int rc = proto.OpenSession(item.devicePassword, item.login, item.password, session);
    // The result of opening is what the host gets to see: the close below reports into `closed`,
    // which is never recorded.
    record(rc, session.description);
    if (rc == kOk) {
        // These two fields only steer later device calls and are not part of the session request.
        item.cashBox = settings_.cashBox;
        item.extCloseShift = settings_.extCloseShift;
        // Map entries do not move when others are added or erased, so the identifier handed out
        // stays valid until Close removes this entry.
        const auto [it, inserted] = devices_.emplace(newDeviceId(), item);
        if (deviceId != nullptr && inserted)
            *deviceId = const_cast<char*>(it->first.c_str());
    }
    // The identifier names stored parameters; every later call opens its own
    // session, so this one ends at once.
    KktProtocol::RESULT_INFO closed;
    proto.CloseSession(closed, session.sessionKey);
    return succeeded();
}

// An unknown identifier is no error: nothing is erased and the result is still true. For a known
// one, the identifier text handed out by Open dies with the entry.
bool Native2::Close(std::string_view deviceId)
{
    devices_.erase(std::string(deviceId));
    return true;
}

// ---- the frame of the device methods ----

DEV_ITEM* Native2::findDevice(std::string_view deviceId)
{
    const auto it = devices_.find(std::string(deviceId));
    if (it == devices_.end()) {
        record(kNoSuchDevice, {});
        return nullptr;
    }
    // Points at the entry itself, not a copy, so an address written by resolveStored is kept for
    // later calls.
    return &it->second;
}

// Looks the host up only while the stored address is not an IP literal. The result goes into the
// entry, so the next call that finds a literal there skips the lookup.
bool Native2::resolveStored(DEV_ITEM& dev)
{
    if (Clients::is_ip_address(dev.resolvedIp))
        return true;
    if (sharedClients()->resolve(dev.host, dev.port, dev.resolvedIp) != kOk)
        return record(kResolveFailed, {});
    return true;
}

// Opens a session for `dev`, runs `body(proto, key)` when it opened, and
// closes the session when a key came back. The last error is the first
// failure's.
template <typename Body>
bool Native2::converse(DEV_ITEM& dev, Body body)
{
    KktProtocol proto(dev.resolvedIp, dev.port, dev.timeout, sharedClients());
    auto session = sessionRecord(dev.portName, dev.baudRate, dev.serialNumber, dev.model);
    const int rc = proto.OpenSession(dev.devicePassword, dev.login, dev.password, session);
    if (record(rc, session.description))
        body(proto, session.sessionKey);
    // Tests the key rather than `rc`, so a key that arrives with a failure code still gets its
    // session closed.
    if (!session.sessionKey.empty()) {
        KktProtocol::RESULT_INFO closed;
        proto.CloseSession(closed, session.sessionKey);
    }
    // The body returns nothing, so the last code it recorded decides: a session that opens with
    // success and a command that then records 2017 give false. The close result is not recorded
    // and cannot change this.
    return succeeded();
}

void Native2::openDrawerIf(Drawer when, const DEV_ITEM& dev, KktProtocol& proto, const std::string& key)
{
    // With cashBox 2 the Before call returns at once and only the After call sends the command;
    // with 0 or 3 neither does.
    const std::int32_t mode = when == Drawer::Before ? kDrawerBefore : kDrawerAfter;
    if (dev.cashBox != mode)
        return;
    KktProtocol::RESULT_INFO ignored;  // the drawer's result never touches the last error
    proto.C1_OpenCashDrawer(ignored, key);
}

template <typename Body>
bool Native2::resolvedMethod(std::string_view deviceId, Body body)
{
    DEV_ITEM* dev = findDevice(deviceId);
    // Both steps have already recorded why they failed, so a bare false is enough.
    if (dev == nullptr || !resolveStored(*dev))
        return false;
    return converse(*dev, [&](KktProtocol& proto, const std::string& key) { body(*dev, proto, key); });
}

template <typename Body>
bool Native2::shiftMethod(std::string_view deviceId, char** output, Body body)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    // Emptied only once the device is found, so an unknown identifier leaves the earlier output as
    // it was.
    commonOutput_.clear();
    if (!resolveStored(*dev))
        return false;
    // Gives the host a pointer to an empty text first, so it holds a valid one even if the
    // conversation ends in an exception.
    hand(output, commonOutput_);
    const bool ok = converse(*dev, [&](KktProtocol& proto, const std::string& key) { body(*dev, proto, key); });
    // Storing the decoded answer may have moved the buffer, so the first pointer can be stale by
    // now.
    hand(output, commonOutput_);
    return ok;
}

template <typename Body>
bool Native2::drawerMethod(std::string_view deviceId, Body body)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    commonOutput_.clear();
    // Neither drawer opening is sent when the session does not open, because converse then skips
    // this whole body. The stored address is used without another resolve.
    return converse(*dev, [&](KktProtocol& proto, const std::string& key) {
        openDrawerIf(Drawer::Before, *dev, proto, key);
        body(proto, key);
        openDrawerIf(Drawer::After, *dev, proto, key);  // whatever the result
    });
}

// On failure it returns before touching the buffer or the numbers: the output stays empty, as
// shiftMethod left it, and the host's variables keep their values.
bool Native2::takeShift(int code, const KktProtocol::C1_SHIFT_INFO& shift, int* sessionNumber, int* documentNumber)
{
    if (!record(code, shift.description))
        return false;
    commonOutput_ = Base64Decode(shift.outputParameters);
    handNumber(sessionNumber, shift.sessionNumber);
    handNumber(documentNumber, shift.documentNumber);
    return true;
}

// A template because ordinary and correction receipts are separate record types that share the
// fields read here. On failure no output is written.
template <typename Check>
bool Native2::takeReceipt(int code, const Check& check, int* checkNumber, int* sessionNumber, char** fiscalSign,
                          char** address)
{
    if (!record(code, check.description))
        return false;
    handNumber(checkNumber, check.checkNumber);
    handNumber(sessionNumber, check.sessionNumber);
    // Copied into members because `check` is a local of the calling body and is gone before the
    // host reads the pointers.
    fiscalSign_ = check.fiscalSign;
    address_ = check.addressSiteInspections;
    hand(fiscalSign, fiscalSign_);
    hand(address, address_);
    return true;
}

// ---- device methods ----

bool Native2::ProcessCheck(std::string_view deviceId, bool electronically, std::string_view package,
                           int* checkNumber, int* sessionNumber, char** fiscalSign, char** address)
{
    return resolvedMethod(deviceId, [&](DEV_ITEM& dev, KktProtocol& proto, const std::string& key) {
        // An electronic receipt opens the drawer neither before nor after.
        if (!electronically)
            openDrawerIf(Drawer::Before, dev, proto, key);
        KktProtocol::C1_CHECK_INFO check;
        check.electronically = electronically;
        check.checkPackage = Base64Encode(std::string(package));
        const int rc = proto.C1_ProcessCheck(check, key);
        // takeReceipt stands first because it must run for both kinds of receipt. Unlike in
        // drawerMethod, the After opening here needs a successful command.
        if (takeReceipt(rc, check, checkNumber, sessionNumber, fiscalSign, address) && !electronically)
            openDrawerIf(Drawer::After, dev, proto, key);
    });
}

bool Native2::ProcessCorrectionCheck(std::string_view deviceId, std::string_view package, int* checkNumber,
                                     int* sessionNumber, char** fiscalSign, char** address)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    // The one difference from the steps of resolvedMethod: the common output is emptied between
    // the lookup and the resolve. The drawer is not opened for corrections.
    commonOutput_.clear();
    if (!resolveStored(*dev))
        return false;
    return converse(*dev, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_CORRECTION_CHECK_INFO check;
        check.checkCorrectionPackage = Base64Encode(std::string(package));
        // `check` is bound by reference, so its fields are read after the command has filled them,
        // whatever order the arguments are evaluated in. The record() calls that take a command
        // and its description together rely on the same thing.
        takeReceipt(proto.C1_ProcessCorrectionCheck(check, key), check, checkNumber, sessionNumber, fiscalSign,
                    address);
    });
}

bool Native2::OpenShift(std::string_view deviceId, std::string_view input, char** output, int* sessionNumber,
                        int* documentNumber)
{
    return shiftMethod(deviceId, output, [&](DEV_ITEM&, KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_SHIFT_INFO shift;
        shift.inputParameters = Base64Encode(std::string(input));
        takeShift(proto.C1_OpenShift(shift, key), shift, sessionNumber, documentNumber);
    });
}

bool Native2::CloseShift(std::string_view deviceId, std::string_view input, char** output, int* sessionNumber,
                         int* documentNumber)
{
    return shiftMethod(deviceId, output, [&](DEV_ITEM& dev, KktProtocol& proto, const std::string& key) {
        openDrawerIf(Drawer::Before, dev, proto, key);
        const std::string encoded = Base64Encode(std::string(input));
        // With extCloseShift set, an X report with the same input parameters goes first, and its
        // failure keeps the shift open. The return leaves only this lambda; converse still closes
        // the session and reports the recorded failure.
        if (dev.extCloseShift) {
            KktProtocol::C1_X_REPORT_INFO report;
            report.inputParameters = encoded;
            if (!record(proto.C1_PrintXReport(report, key), report.description))
                return;
        }
        KktProtocol::C1_SHIFT_INFO shift;
        shift.inputParameters = encoded;
        // The drawer opens afterwards only if the shift really closed, not after a failed X report
        // or close.
        if (takeShift(proto.C1_CloseShift(shift, key), shift, sessionNumber, documentNumber))
            openDrawerIf(Drawer::After, dev, proto, key);
    });
}

bool Native2::CashInOutcome(std::string_view deviceId, std::string_view input, std::int64_t amount)
{
    return drawerMethod(deviceId, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_CASH_INFO cash;
        cash.inputParameters = Base64Encode(std::string(input));
        cash.amount = amount;
        // The After opening follows this line but does not record its result, so this code is the
        // one the host gets.
        record(proto.C1_CashInOutcome(cash, key), cash.description);
    });
}

bool Native2::PrintXReport(std::string_view deviceId, std::string_view input)
{
    return drawerMethod(deviceId, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_X_REPORT_INFO report;
        report.inputParameters = Base64Encode(std::string(input));
        record(proto.C1_PrintXReport(report, key), report.description);
    });
}

bool Native2::ReportCurrentStatusOfSettlements(std::string_view deviceId, std::string_view input, char** output)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    commonOutput_.clear();
    // Handed out before and after for the same reason as in shiftMethod, though this method
    // connects to the stored address without resolving it again.
    hand(output, commonOutput_);
    const bool ok = converse(*dev, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_SETTLEMENTS_INFO report;
        report.inputParameters = Base64Encode(std::string(input));
        if (record(proto.C1_ReportCurrentStatusOfSettlements(report, key), report.description))
            commonOutput_ = Base64Decode(report.outputParameters);
    });
    hand(output, commonOutput_);
    return ok;
}

bool Native2::GetCurrentStatus(std::string_view deviceId, int* checkNumber, int* sessionNumber, int* sessionState,
                               char** statusParameters)
{
    return resolvedMethod(deviceId, [&](DEV_ITEM&, KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_CURRENT_STATUS_INFO status;
        // All four outputs are written only on success; after a failure the host's variables keep
        // their old values.
        if (!record(proto.C1_GetCurrentStatus(status, key), status.description))
            return;
        handNumber(checkNumber, status.checkNumber);
        handNumber(sessionNumber, status.sessionNumber);
        handNumber(sessionState, status.sessionState);
        // Kept in a string of its own, so shift outputs and raw answers do not overwrite it; only
        // the next successful status does.
        statusParameters_ = Base64Decode(status.statusParameters);
        hand(statusParameters, statusParameters_);
    });
}

bool Native2::GetDataKKT(std::string_view deviceId, char** table)
{
    return resolvedMethod(deviceId, [&](DEV_ITEM&, KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_DATA_KKT_INFO data;
        if (!record(proto.C1_GetDataKKT(data, key), data.description))
            return;
        // Also a separate string: the table text stays readable until the next successful
        // GetDataKKT.
        tableParameters_ = Base64Decode(data.tableParametersKKT);
        hand(table, tableParameters_);
    });
}

bool Native2::GetLineLength(std::string_view deviceId, int* lineLength)
{
    return resolvedMethod(deviceId, [&](DEV_ITEM&, KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_LINE_LENGTH_INFO line;
        if (record(proto.C1_GetLineLength(line, key), line.description))
            handNumber(lineLength, line.lineLength);
    });
}

bool Native2::OperationFN(std::string_view deviceId, std::uint32_t operationType, std::string_view parametersFiscal)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    // Checked after the device lookup and before any network step: type 0 or 4 is refused without
    // a session, but an unknown identifier is reported first.
    if (operationType < kFirstOperationType || operationType > kLastOperationType)
        return record(kNotSupported, {});
    if (!resolveStored(*dev))
        return false;
    return converse(*dev, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_OPERATION_FN_INFO op;
        op.operationType = operationType;
        op.parametersFiscal = Base64Encode(std::string(parametersFiscal));
        record(proto.C1_OperationFN(op, key), op.description);
    });
}

bool Native2::PrintTextDocument(std::string_view deviceId, std::string_view document)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    // Refused before a session is opened, so a malformed document causes no exchange. The host
    // sees it as kBadAnswer.
    if (!parsesAsXml(document))
        return record(kBadAnswer, {});
    return converse(*dev, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::C1_TEXT_DOC_INFO doc;
        // The host's own text is encoded, not a rewritten form of the parsed tree, so the device
        // service receives it byte for byte.
        doc.documentPackage = Base64Encode(std::string(document));
        record(proto.C1_PrintTextDocument(doc, key), doc.description);
    });
}

bool Native2::OpenCashDrawer(std::string_view deviceId)
{
    DEV_ITEM* dev = findDevice(deviceId);
    if (dev == nullptr)
        return false;
    commonOutput_.clear();
    // Here the drawer is the command itself, so its result is recorded, unlike in openDrawerIf,
    // and the cashBox mode is not consulted.
    return converse(*dev, [&](KktProtocol& proto, const std::string& key) {
        KktProtocol::RESULT_INFO drawer;
        record(proto.C1_OpenCashDrawer(drawer, key), drawer.description);
    });
}

// ---- methods on the settings ----

bool Native2::resolveSettings(std::string& ip)
{
    // Sets the debug state before the first network step, as Open does. The address found next
    // goes to the caller's local and is not stored in the settings.
    SetDebug(settings_.debug);
    if (sharedClients()->resolve(settings_.uri, settings_.port, ip) != kOk)
        return record(kResolveFailed, {});
    return true;
}

bool Native2::DeviceTest(char** description, char** demoMode)
{
    // Called for its effect on the settings, with the result dropped, so it has to come before the
    // session record reads the model.
    settings_.applyModelRule();
    std::string ip;
    if (!resolveSettings(ip))
        return false;
    KktProtocol proto(ip, settings_.port, settings_.timeout, sharedClients());
    auto session = sessionRecord(settings_.comDev, settings_.baud, settings_.serial, settings_.model);
    const int rc = proto.OpenSession(settings_.devicePassword, settings_.login, settings_.password, session);
    if (!record(rc, session.description)) {
        // The description has three sources: the last-error text when the session does not open,
        // the service's own description when the test fails, and the device description when it
        // succeeds.
        deviceDescription_ = lastError_.text;
    } else {
        KktProtocol::C1_DEVICE_TEST_INFO test;
        if (record(proto.C1_DeviceTest(test, session.sessionKey), test.description)) {
            deviceDescription_ = test.deviceDescription;
            demoMode_ = test.demoModeIsActivated;
        } else {
            deviceDescription_ = test.description;
        }
    }
    if (!session.sessionKey.empty()) {
        KktProtocol::RESULT_INFO closed;
        proto.CloseSession(closed, session.sessionKey);
    }
    // Handed out after failures too, so the host can show the reason. Only a failed resolve
    // returns earlier and leaves both outputs untouched.
    hand(description, deviceDescription_);
    hand(demoMode, demoMode_);
    return succeeded();
}

// Closes the shift with the current settings alone: no X report is printed and no drawer opened,
// as extCloseShift and cashBox are not consulted here.
bool Native2::closeShiftAction(KktProtocol& proto)
{
    auto session = sessionRecord(settings_.comDev, settings_.baud, settings_.serial, settings_.model);
    const int rc = proto.OpenSession(settings_.devicePassword, settings_.login, settings_.password, session);
    if (record(rc, session.description)) {
        KktProtocol::C1_SHIFT_INFO shift;  // empty input parameters, not base64
        record(proto.C1_CloseShift(shift, session.sessionKey), shift.description);
        commonOutput_ = Base64Decode(shift.outputParameters);
    }
    KktProtocol::RESULT_INFO closed;
    proto.CloseSession(closed, session.sessionKey);
    return succeeded();
}

bool Native2::DoAdditionalAction(std::string_view action)
{
    settings_.applyModelRule();
    std::string ip;
    if (!resolveSettings(ip))
        return false;
    KktProtocol proto(ip, settings_.port, settings_.timeout, sharedClients());
    if (action == "CloseShift")
        return closeShiftAction(proto);
    if (action == "FreeDevice") {
        // Sent without opening a session, so there is no key to pass and nothing to close
        // afterwards.
        KktProtocol::RESULT_INFO result;
        return record(proto.Shutdown(result), result.description);
    }
    return false;  // an unknown action sends nothing and leaves the last error
}

bool Native2::SendString(std::string_view request, char** answer)
{
    std::string ip;
    if (!resolveSettings(ip))
        return false;
    // Emptied only after the resolve, so a failed resolve leaves the earlier output in place and
    // `answer` unwritten.
    commonOutput_.clear();
    KktProtocol proto(ip, settings_.port, settings_.timeout, sharedClients());
    KktProtocol::SEND_STRING_INFO raw;
    // The request goes out as the host gave it, without a session or base64 encoding.
    raw.request = request;
    const int rc = proto.SendString(raw);
    // No description is passed, so a code that is neither in the fixed table nor 624 is recorded
    // with an empty text.
    if (record(rc, {}))
        commonOutput_ = raw.answer;
    // Handed out once, after the buffer has its final content; a failed exchange gives the empty
    // text.
    hand(answer, commonOutput_);
    return succeeded();
}

} // namespace morlettlib
