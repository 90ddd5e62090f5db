/*
 * Gives callers one device object and passes their operations to one of two mode objects: c1Mode_
 * for the calls prefixed c1_, niboMode_ for the others. Both paths run through forward, which
 * hands back the mode's result code unchanged, while the mode fills the caller's record in place
 * by reference. The constructors only store settings and write a log line; they open no
 * connection. A separate static step turns Windows COM names into Linux serial device paths.
 */
#include "devices/fr/Holder.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "common/Logger.h"

namespace lumo::trexch {

namespace {

// Calls the operation on the mode object, or answers -501 and leaves the
// record alone when the derived holder has not set one.
template <class Mode, class Op>
int forward(const std::shared_ptr<Mode>& mode, Op op)
{
    // Tested on each call and not once at construction, so a derived holder may set its mode
    // later.
    if (!mode)
        return SvcUnsupported;
    // The pointer came in by reference and no extra share is taken, so the holder must keep the
    // mode set until the operation returns.
    return op(*mode);
}

char asciiUpper(char c)
{
    // Only a to z change. Unlike toupper this does not depend on the locale and accepts negative
    // char values, so bytes of UTF-8 text pass through intact.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCased(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = asciiUpper(c);
    return out;
}

// Four characters once the escapes are read: two backslashes, a dot and a backslash.
constexpr std::string_view kWin32DevicePrefix = "\\\\.\\";
// The highest number accepted; COM256 becomes /dev/ttyS255.
constexpr int kMaxComPort = 256;

// The number n of a "COMn" name (any case, optionally behind the Win32
// device prefix), when it is one.
std::optional<int> comPortNumber(std::string_view name)
{
    // substr shortens itself to the name's length, so a short or empty name simply fails to match.
    if (name.substr(0, kWin32DevicePrefix.size()) == kWin32DevicePrefix)
        name.remove_prefix(kWin32DevicePrefix.size());
    // The minimum of four characters leaves at least one after "COM", which the front() call below
    // relies on.
    if (name.size() < 4 || upperCased(name.substr(0, 3)) != "COM")
        return std::nullopt;
    std::string_view digits = name.substr(3);
    // Turns away COM0 and also COM03, so each port number has a single accepted spelling apart
    // from case and prefix.
    if (digits.front() == '0')
        return std::nullopt;
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Each test catches something else: "COMx" and a number too big for int set the error, "COM3x"
    // stops before the end, "COM-1" parses but is below 1, and "COM300" is above the limit.
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 || n > kMaxComPort)
        return std::nullopt;
    return n;
}

} // namespace

// Serial variant: the network members keep their defaults. The port name is stored as given;
// TransformPort is not applied here.
Holder::Holder(const std::string& port, int baud, bool debug, const std::string& logPath,
               const std::string& serialNumber)
    : portName_(port), baudRate_(baud), debug_(debug), logPath_(logPath),
      serialNumber_(serialNumber)
{
    LogLine(LogTimestamp(), "Holder::Holder() Create Holder class with params port =", port, "baud =", baud,
            "SN =", serialNumber);
}

// Network variant: the port name and baud rate keep their defaults.
Holder::Holder(std::uint16_t netPort, const std::string& ip, bool debug,
               const std::string& logPath, const std::string& serialNumber)
    : netAddress_(ip), netPort_(netPort), debug_(debug), logPath_(logPath),
      serialNumber_(serialNumber)
{
    LogLine(LogTimestamp(), "Holder::Holder() Create Holder class with params ip =", ip, ":", netPort, "SN =",
            serialNumber);
}

Holder::~Holder() = default;

// A result passed through again comes back the same: a path is returned as it is, and other names
// are already upper case.
std::string Holder::TransformPort(const std::string& port)
{
    // A device path names the device directly; its case matters on Linux.
    if (!port.empty() && port.front() == '/')
        return port;
    if (std::optional<int> n = comPortNumber(port)) {
        // COM names count from 1 and ttyS devices from 0, so "com3" becomes "/dev/ttyS2".
        std::string result = "/dev/ttyS" + std::to_string(*n - 1);
        LogLine(LogTimestamp(), "Holder::Holder() transform port =", port, " to ", result);
        return result;
    }
    // Names that are neither a path nor a valid COM number end here: "usb0" becomes "USB0",
    // "COM300" stays as it is, and an empty name stays empty.
    return upperCased(port);
}

int Holder::c1_GetDataKKT(C1DataKktRecord& rec)
{
    // The lambda captures the record by reference, which is sound because forward runs it before
    // returning. The forwarding methods below work the same way.
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_GetDataKKT(rec); });
}
int Holder::c1_OperationFN(C1OperationFnRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_OperationFN(rec); });
}
int Holder::c1_OpenShift(C1ShiftRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_OpenShift(rec); });
}
int Holder::c1_CloseShift(C1ShiftResultRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_CloseShift(rec); });
}
int Holder::c1_ProcessCheck(C1CheckPackageRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_ProcessCheck(rec); });
}
int Holder::c1_ProcessCorrectionCheck(C1CorrectionRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_ProcessCorrectionCheck(rec); });
}
int Holder::c1_PrintTextDocument(C1TextDocumentRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_PrintTextDocument(rec); });
}
int Holder::c1_CashInOutCome(C1CashRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_CashInOutCome(rec); });
}
int Holder::c1_PrintXReport(C1CashierRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_PrintXReport(rec); });
}
int Holder::c1_GetCurrentStatus(C1StatusRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_GetCurrentStatus(rec); });
}
int Holder::c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec)
{
    return forward(c1Mode_,
                   [&](C1Mode& m) { return m.c1_ReportCurrentStatusOfSettlements(rec); });
}
int Holder::c1_OpenCashDrawer(C1CommonRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_OpenCashDrawer(rec); });
}
int Holder::c1_GetLineLength(C1LineLengthRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_GetLineLength(rec); });
}
int Holder::c1_DeviceTest(C1DeviceTestRecord& rec)
{
    return forward(c1Mode_, [&](C1Mode& m) { return m.c1_DeviceTest(rec); });
}
void Holder::c1_AnswerNotDelivered()
{
    // There is no result to return, so without a mode the notice is dropped silently; hence the
    // plain test in place of forward.
    if (c1Mode_)
        c1Mode_->c1_AnswerNotDelivered();
}

int Holder::OpenShift(NiboShiftRecord& rec, bool close)
{
    // The flag goes through unread. CloseShift does not come this way with close set; it calls the
    // mode's own CloseShift.
    return forward(niboMode_, [&](NiboMode& m) { return m.OpenShift(rec, close); });
}
int Holder::CloseShift(NiboShiftRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.CloseShift(rec); });
}
int Holder::GetStatus(NiboStatusRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.GetStatus(rec); });
}
int Holder::GetCommonInfo(NiboCommonInfo& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.GetCommonInfo(rec); });
}
int Holder::GetRegistrationInfo(NiboRegistrationInfoRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.GetRegistrationInfo(rec); });
}
int Holder::BringMoney(NiboCashRecord& rec, bool deposit)
{
    // As with shifts, the direction flag is left to the mode, and WithdrawMoney has its own mode
    // method.
    return forward(niboMode_, [&](NiboMode& m) { return m.BringMoney(rec, deposit); });
}
int Holder::WithdrawMoney(NiboCashRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.WithdrawMoney(rec); });
}
int Holder::RepeatPrint(NiboResult& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.RepeatPrint(rec); });
}
int Holder::OpenBox(NiboDeviceRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.OpenBox(rec); });
}
int Holder::RegisterKKT(NiboRegistrationRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.RegisterKKT(rec); });
}
int Holder::ReregisterKKT(NiboRegistrationRecord& rec)
{
    // Calls the same mode method as RegisterKKT, so anything that tells the two requests apart has
    // to be in the record.
    return forward(niboMode_, [&](NiboMode& m) { return m.RegisterKKT(rec); });
}
int Holder::PrintReport(NiboReportRecord& rec, std::uint16_t format)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.PrintReport(rec, format); });
}
int Holder::CloseFN(NiboFnReportRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.CloseFN(rec); });
}
int Holder::PrintEgaisSlip(NiboEgaisSlipRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.PrintEgaisSlip(rec); });
}
int Holder::PrintEgaisSlipEx(NiboEgaisSlipRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.PrintEgaisSlipEx(rec); });
}
int Holder::ReportStatusOfSettlements(NiboFnReportRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.ReportStatusOfSettlements(rec); });
}
int Holder::Print(NiboPrintElement& rec)
{
    // Print and PrintText take the same record type but reach different mode methods, so they are
    // not interchangeable here.
    return forward(niboMode_, [&](NiboMode& m) { return m.Print(rec); });
}
int Holder::PrintText(NiboPrintElement& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.PrintText(rec); });
}
int Holder::PrintBarCode(NiboBarcodeRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.PrintBarCode(rec); });
}
int Holder::FeedAndCut(NiboDeviceRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.FeedAndCut(rec); });
}
int Holder::OpenCheck(NiboOpenCheckParams& rec)
{
    // The order of opening a check, adding goods and closing it is not enforced here; each call
    // goes straight to the mode.
    return forward(niboMode_, [&](NiboMode& m) { return m.OpenCheck(rec); });
}
int Holder::AddGoods(NiboGoodsItem& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.AddGoods(rec); });
}
int Holder::CloseCheck(NiboCloseCheckParams& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.CloseCheck(rec); });
}
int Holder::PrintFDCopy(NiboFdCopyRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.PrintFDCopy(rec); });
}
int Holder::CheckMarkingCode(NiboMarkingCodeRecord& rec)
{
    // The holder keeps no state of a marking-code check between the calls that start, query,
    // abort, accept or reject it. Whatever links them lives in the mode or in the caller's
    // records.
    return forward(niboMode_, [&](NiboMode& m) { return m.CheckMarkingCode(rec); });
}
int Holder::GetMarkingCodeCheckResult(NiboMarkingCodeResultRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.GetMarkingCodeCheckResult(rec); });
}
int Holder::AbortMarkingCodeChecking(NiboResult& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.AbortMarkingCodeChecking(rec); });
}
int Holder::AcceptMarkingCode(NiboMarkingCodeResultRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.AcceptMarkingCode(rec); });
}
int Holder::RejectMarkingCode(NiboResult& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.RejectMarkingCode(rec); });
}
int Holder::ClearMarkingCodeValidationTable(NiboResult& rec)
{
    return forward(niboMode_,
                   [&](NiboMode& m) { return m.ClearMarkingCodeValidationTable(rec); });
}
int Holder::TSPIOTSetChallenge(NiboChallengeRecord& rec)
{
    // The set and check calls share a record type, but nothing is carried from one to the other
    // here; the same holds for the two DKMsg calls below.
    return forward(niboMode_, [&](NiboMode& m) { return m.TSPIOTSetChallenge(rec); });
}
int Holder::TSPIOTCheckChallenge(NiboChallengeRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.TSPIOTCheckChallenge(rec); });
}
int Holder::TSPIOTSetDKMsg(NiboDkMsgRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.TSPIOTSetDKMsg(rec); });
}
int Holder::TSPIOTGetDKMsg(NiboDkMsgRecord& rec)
{
    return forward(niboMode_, [&](NiboMode& m) { return m.TSPIOTGetDKMsg(rec); });
}

} // namespace lumo::trexch
