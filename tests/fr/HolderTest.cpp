// The device holder: forwarding to its mode objects, -501 without them, and
// the port-name rule.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/fr/Holder.h"

using namespace lumo::trexch;

namespace {

// A holder whose mode objects can be set by the test.
class TestHolder : public Holder {
public:
    // Serial variant of the two base constructors. The port name and baud rate given here are read
    // back in ConstructorsStoreTheirArguments, so changing them means changing that test too.
    TestHolder() : Holder("COM1", 115200, false, "", "") {}
    // Writes straight into the members that the base class forwards through. A null pointer leaves
    // that mode missing, which is how the tests provoke -501. The test keeps its own shared_ptr to
    // the recording object, so it can read the log after the holder has made a call.
    void setModes(std::shared_ptr<C1Mode> c1, std::shared_ptr<NiboMode> nibo)
    {
        c1Mode_ = std::move(c1);
        niboMode_ = std::move(nibo);
    }
    // These three overrides only give fixed answers. No test here calls them directly.
    bool RefreshDeviceInfo() override { return true; }
    bool PortIsValid() override { return true; }
    int CheckDevice() override { return 0; }
};

// Remembers which operation ran with which record, and answers the slot
// number so that a test can tell slots apart.
struct CallLog {
    std::string name;
    // Kept for comparing addresses only. The record it points to may already be gone when the test
    // looks at it, so it must not be dereferenced.
    const void* record = nullptr;
    // Second argument of the operation, converted to int. It stays -1 for operations that take
    // only a record, because C1_OP fills just the first two members.
    int extra = -1;
};

// Generates one overriding operation that logs its own name and the address of its record, then
// returns its slot number. The override keyword turns a changed signature in the mode interface
// into a compile error. The class using the macro must have a member called log. Despite its
// prefix the macro also serves RecordingNiboMode.
#define C1_OP(slot, op, Rec)                                                                     \
    int op(Rec& rec) override                                                                    \
    {                                                                                            \
        log = {#op, &rec};                                                                       \
        return slot;                                                                             \
    }

// Answers 1 to 14, a different number for each operation, so a holder that forwards to the wrong
// one is caught by the result as well as by the logged name. The numbers must agree with those in
// allOperations().
class RecordingC1Mode : public C1Mode {
public:
    CallLog log;
    C1_OP(1, c1_GetDataKKT, C1DataKktRecord)
    C1_OP(2, c1_OperationFN, C1OperationFnRecord)
    C1_OP(3, c1_OpenShift, C1ShiftRecord)
    C1_OP(4, c1_CloseShift, C1ShiftResultRecord)
    C1_OP(5, c1_ProcessCheck, C1CheckPackageRecord)
    C1_OP(6, c1_ProcessCorrectionCheck, C1CorrectionRecord)
    C1_OP(7, c1_PrintTextDocument, C1TextDocumentRecord)
    C1_OP(8, c1_CashInOutCome, C1CashRecord)
    C1_OP(9, c1_PrintXReport, C1CashierRecord)
    C1_OP(10, c1_GetCurrentStatus, C1StatusRecord)
    C1_OP(11, c1_ReportCurrentStatusOfSettlements, C1ShiftResultRecord)
    C1_OP(12, c1_OpenCashDrawer, C1CommonRecord)
    C1_OP(13, c1_GetLineLength, C1LineLengthRecord)
    C1_OP(14, c1_DeviceTest, C1DeviceTestRecord)
};

// Answers start at 101 so that they cannot be confused with those of RecordingC1Mode. The three
// operations with a second parameter are written out by hand, since C1_OP can only generate
// functions that take a single record.
class RecordingNiboMode : public NiboMode {
public:
    CallLog log;
    int OpenShift(NiboShiftRecord& rec, bool close) override
    {
        // The flag becomes 1 or 0, both different from the -1 that means no second argument was
        // logged.
        log = {"OpenShift", &rec, close ? 1 : 0};
        return 101;
    }
    C1_OP(102, CloseShift, NiboShiftRecord)
    C1_OP(103, GetStatus, NiboStatusRecord)
    C1_OP(104, GetCommonInfo, NiboCommonInfo)
    C1_OP(105, GetRegistrationInfo, NiboRegistrationInfoRecord)
    int BringMoney(NiboCashRecord& rec, bool deposit) override
    {
        log = {"BringMoney", &rec, deposit ? 1 : 0};
        return 106;
    }
    C1_OP(107, WithdrawMoney, NiboCashRecord)
    C1_OP(108, RepeatPrint, NiboResult)
    C1_OP(109, OpenBox, NiboDeviceRecord)
    C1_OP(110, RegisterKKT, NiboRegistrationRecord)
    C1_OP(111, ReregisterKKT, NiboRegistrationRecord)
    int PrintReport(NiboReportRecord& rec, std::uint16_t format) override
    {
        // The 16-bit format widens to int without loss, so the test can compare the whole value.
        log = {"PrintReport", &rec, format};
        return 112;
    }
    C1_OP(113, CloseFN, NiboFnReportRecord)
    C1_OP(114, PrintEgaisSlip, NiboEgaisSlipRecord)
    C1_OP(115, PrintEgaisSlipEx, NiboEgaisSlipRecord)
    C1_OP(116, ReportStatusOfSettlements, NiboFnReportRecord)
    C1_OP(117, Print, NiboPrintElement)
    C1_OP(118, PrintText, NiboPrintElement)
    C1_OP(119, PrintBarCode, NiboBarcodeRecord)
    C1_OP(120, FeedAndCut, NiboDeviceRecord)
    C1_OP(121, OpenCheck, NiboOpenCheckParams)
    C1_OP(122, AddGoods, NiboGoodsItem)
    C1_OP(123, CloseCheck, NiboCloseCheckParams)
    C1_OP(124, PrintFDCopy, NiboFdCopyRecord)
    C1_OP(125, CheckMarkingCode, NiboMarkingCodeRecord)
    C1_OP(126, GetMarkingCodeCheckResult, NiboMarkingCodeResultRecord)
    C1_OP(127, AbortMarkingCodeChecking, NiboResult)
    C1_OP(128, AcceptMarkingCode, NiboMarkingCodeResultRecord)
    C1_OP(129, RejectMarkingCode, NiboResult)
    C1_OP(130, ClearMarkingCodeValidationTable, NiboResult)
    C1_OP(131, TSPIOTSetChallenge, NiboChallengeRecord)
    C1_OP(132, TSPIOTCheckChallenge, NiboChallengeRecord)
    C1_OP(133, TSPIOTSetDKMsg, NiboDkMsgRecord)
    C1_OP(134, TSPIOTGetDKMsg, NiboDkMsgRecord)
};

#undef C1_OP

// One holder operation: calls it on a fresh record whose head carries marks,
// and reports the result, whether the head was left alone and the record's
// address.
struct Call {
    int result;
    // True if both marks set by callWith() were still in place after the call.
    bool headUntouched;
    // Address of a record that has been released by the time the caller gets this result. It is
    // good for comparison with CallLog::record and nothing else.
    const void* record;
};

struct OpCase {
    const char* name;      // operation reached on the mode object
    int slotAnswer;        // what the recording mode answers for it
    // Hides the record type, so operations with different records fit in one list and can be run
    // by one loop.
    std::function<Call(Holder&)> call;
};

// Wraps an operation on a particular record type into a function that needs only the holder. Rec
// has to be named by the caller, because it cannot be deduced from a lambda passed as
// std::function. The record must have the members result and description.
template <class Rec>
std::function<Call(Holder&)> callWith(std::function<int(Holder&, Rec&)> op)
{
    // The operation is captured by copy, because the returned function outlives the parameter of
    // callWith().
    return [op](Holder& h) {
        auto rec = std::make_shared<Rec>();
        // Both marks differ from the defaults of a fresh record, which are 0 and an empty text. A
        // holder that wrote 0, -501 or a message into the head would therefore be noticed.
        rec->result = 7;
        rec->description = "untouched";
        const int r = op(h, *rec);
        // The record is released when this lambda returns, so only its address leaves, never the
        // object.
        return Call{r, rec->result == 7 && rec->description == "untouched", rec.get()};
    };
}

// The expression is pasted into a lambda whose parameters are h and r, so each entry must use
// exactly these names for the holder and the record. The name and answer are what the mode object
// should log and return, which need not match the holder method in the expression.
#define OP(name, answer, Rec, expr)                                                              \
    OpCase { name, answer, callWith<Rec>([](Holder& h, Rec& r) { return expr; }) }

// Lists the holder's operations with the mode operation and answer expected for each, 14 for the
// first mode and 34 for the second. The names matter beyond messages: the c1_ prefix decides which
// recording object a test inspects. Slot 111 is expected nowhere, because ReregisterKKT on the
// holder arrives at slot 110. A new holder operation needs an entry here, a slot in the recording
// class and a new count in the first test.
std::vector<OpCase> allOperations()
{
    return {
        OP("c1_GetDataKKT", 1, C1DataKktRecord, h.c1_GetDataKKT(r)),
        OP("c1_OperationFN", 2, C1OperationFnRecord, h.c1_OperationFN(r)),
        OP("c1_OpenShift", 3, C1ShiftRecord, h.c1_OpenShift(r)),
        OP("c1_CloseShift", 4, C1ShiftResultRecord, h.c1_CloseShift(r)),
        OP("c1_ProcessCheck", 5, C1CheckPackageRecord, h.c1_ProcessCheck(r)),
        OP("c1_ProcessCorrectionCheck", 6, C1CorrectionRecord, h.c1_ProcessCorrectionCheck(r)),
        OP("c1_PrintTextDocument", 7, C1TextDocumentRecord, h.c1_PrintTextDocument(r)),
        OP("c1_CashInOutCome", 8, C1CashRecord, h.c1_CashInOutCome(r)),
        OP("c1_PrintXReport", 9, C1CashierRecord, h.c1_PrintXReport(r)),
        OP("c1_GetCurrentStatus", 10, C1StatusRecord, h.c1_GetCurrentStatus(r)),
        OP("c1_ReportCurrentStatusOfSettlements", 11, C1ShiftResultRecord,
           h.c1_ReportCurrentStatusOfSettlements(r)),
        OP("c1_OpenCashDrawer", 12, C1CommonRecord, h.c1_OpenCashDrawer(r)),
        OP("c1_GetLineLength", 13, C1LineLengthRecord, h.c1_GetLineLength(r)),
        OP("c1_DeviceTest", 14, C1DeviceTestRecord, h.c1_DeviceTest(r)),
        OP("OpenShift", 101, NiboShiftRecord, h.OpenShift(r, true)),
        OP("CloseShift", 102, NiboShiftRecord, h.CloseShift(r)),
        OP("GetStatus", 103, NiboStatusRecord, h.GetStatus(r)),
        OP("GetCommonInfo", 104, NiboCommonInfo, h.GetCommonInfo(r)),
        OP("GetRegistrationInfo", 105, NiboRegistrationInfoRecord, h.GetRegistrationInfo(r)),
        OP("BringMoney", 106, NiboCashRecord, h.BringMoney(r, true)),
        OP("WithdrawMoney", 107, NiboCashRecord, h.WithdrawMoney(r)),
        OP("RepeatPrint", 108, NiboResult, h.RepeatPrint(r)),
        OP("OpenBox", 109, NiboDeviceRecord, h.OpenBox(r)),
        OP("RegisterKKT", 110, NiboRegistrationRecord, h.RegisterKKT(r)),
        // Re-registration reaches the mode's registration.
        OP("RegisterKKT", 110, NiboRegistrationRecord, h.ReregisterKKT(r)),
        OP("PrintReport", 112, NiboReportRecord, h.PrintReport(r, 3)),
        OP("CloseFN", 113, NiboFnReportRecord, h.CloseFN(r)),
        OP("PrintEgaisSlip", 114, NiboEgaisSlipRecord, h.PrintEgaisSlip(r)),
        OP("PrintEgaisSlipEx", 115, NiboEgaisSlipRecord, h.PrintEgaisSlipEx(r)),
        OP("ReportStatusOfSettlements", 116, NiboFnReportRecord, h.ReportStatusOfSettlements(r)),
        OP("Print", 117, NiboPrintElement, h.Print(r)),
        OP("PrintText", 118, NiboPrintElement, h.PrintText(r)),
        OP("PrintBarCode", 119, NiboBarcodeRecord, h.PrintBarCode(r)),
        OP("FeedAndCut", 120, NiboDeviceRecord, h.FeedAndCut(r)),
        OP("OpenCheck", 121, NiboOpenCheckParams, h.OpenCheck(r)),
        OP("AddGoods", 122, NiboGoodsItem, h.AddGoods(r)),
        OP("CloseCheck", 123, NiboCloseCheckParams, h.CloseCheck(r)),
        OP("PrintFDCopy", 124, NiboFdCopyRecord, h.PrintFDCopy(r)),
        OP("CheckMarkingCode", 125, NiboMarkingCodeRecord, h.CheckMarkingCode(r)),
        OP("GetMarkingCodeCheckResult", 126, NiboMarkingCodeResultRecord,
           h.GetMarkingCodeCheckResult(r)),
        OP("AbortMarkingCodeChecking", 127, NiboResult, h.AbortMarkingCodeChecking(r)),
        OP("AcceptMarkingCode", 128, NiboMarkingCodeResultRecord, h.AcceptMarkingCode(r)),
        OP("RejectMarkingCode", 129, NiboResult, h.RejectMarkingCode(r)),
        OP("ClearMarkingCodeValidationTable", 130, NiboResult,
           h.ClearMarkingCodeValidationTable(r)),
        OP("TSPIOTSetChallenge", 131, NiboChallengeRecord, h.TSPIOTSetChallenge(r)),
        OP("TSPIOTCheckChallenge", 132, NiboChallengeRecord, h.TSPIOTCheckChallenge(r)),
        OP("TSPIOTSetDKMsg", 133, NiboDkMsgRecord, h.TSPIOTSetDKMsg(r)),
        OP("TSPIOTGetDKMsg", 134, NiboDkMsgRecord, h.TSPIOTGetDKMsg(r)),
    };
}

#undef OP

} // namespace

// setModes() is not called here, so both mode pointers are still as the constructor left them.
TEST(HolderBase, WithoutModeObjectsEveryOperationAnswers501AndLeavesTheRecord)
{
    auto holder = std::make_shared<TestHolder>();
    const auto ops = allOperations();
    // Guards the list itself: without the count, an entry dropped from allOperations() would go
    // untested and nothing would fail.
    EXPECT_EQ(ops.size(), 14u + 34u);
    for (const OpCase& op : ops) {
        const Call c = op.call(*holder);
        EXPECT_EQ(c.result, -501) << op.name;
        // The error travels only in the return value. Callers that read the record's own result
        // after -501 see what they had put there before.
        EXPECT_TRUE(c.headUntouched) << op.name;
    }
}

TEST(HolderBase, EveryOperationReachesItsSlotWithTheSameRecord)
{
    auto holder = std::make_shared<TestHolder>();
    auto c1 = std::make_shared<RecordingC1Mode>();
    auto nibo = std::make_shared<RecordingNiboMode>();
    holder->setModes(c1, nibo);
    for (const OpCase& op : allOperations()) {
        // Clearing both logs stops an earlier call from vouching for a later one. RegisterKKT and
        // ReregisterKKT stand next to each other and expect the same logged name, so a stale entry
        // would satisfy the name check of the second.
        c1->log = {};
        nibo->log = {};
        const Call c = op.call(*holder);
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test. The result is a reference to the live log, so it shows what the call has
        // just written.
        const CallLog& log = std::string(op.name).rfind("c1_", 0) == 0 ? c1->log : nibo->log;
        EXPECT_EQ(c.result, op.slotAnswer) << op.name;
        EXPECT_EQ(log.name, op.name);
        // Equal addresses show that the holder passed the caller's record on, not a copy whose
        // results would be lost.
        EXPECT_EQ(log.record, c.record) << op.name;
    }
}

// The list in allOperations() passes second arguments but its loop does not look at them, so they
// are checked here through CallLog::extra.
TEST(HolderBase, SecondArgumentsArePassedAlong)
{
    auto holder = std::make_shared<TestHolder>();
    auto nibo = std::make_shared<RecordingNiboMode>();
    holder->setModes(nullptr, nibo);
    NiboShiftRecord shift;
    // Both flag values are tried, since a holder that passed a constant would satisfy one of them.
    holder->OpenShift(shift, false);
    EXPECT_EQ(nibo->log.extra, 0);
    holder->OpenShift(shift, true);
    EXPECT_EQ(nibo->log.extra, 1);
    NiboCashRecord cash;
    holder->BringMoney(cash, false);
    EXPECT_EQ(nibo->log.extra, 0);
    NiboReportRecord report;
    // A value with two different non-zero bytes: cut to 8 bits it would arrive as 0x34, and with
    // its bytes swapped as 0x3412.
    holder->PrintReport(report, 0x1234);
    EXPECT_EQ(nibo->log.extra, 0x1234);
}

// The holder has to test the pointer it is about to use, not either or both. With the first mode
// set and the second null, one call gives slot 13 and the other -501.
TEST(HolderBase, OnlyTheMissingModeAnswers501)
{
    auto holder = std::make_shared<TestHolder>();
    holder->setModes(std::make_shared<RecordingC1Mode>(), nullptr);
    C1LineLengthRecord line;
    EXPECT_EQ(holder->c1_GetLineLength(line), 13);
    NiboStatusRecord status;
    EXPECT_EQ(holder->GetStatus(status), -501);
}

// Covers both constructors, network and serial. Each must also leave the members of the other kind
// of connection at 0 or empty.
TEST(HolderBase, ConstructorsStoreTheirArguments)
{
    class NetHolder : public Holder {
    public:
        NetHolder() : Holder(5555, "192.168.1.10", true, "/tmp/logs", "0001") {}
        bool RefreshDeviceInfo() override { return true; }
        bool PortIsValid() override { return true; }
        int CheckDevice() override { return 0; }
    };
    NetHolder net;
    EXPECT_EQ(net.netPort(), 5555);
    EXPECT_EQ(net.netAddress(), "192.168.1.10");
    // A holder built for the network has no serial port name and no baud rate.
    EXPECT_EQ(net.portName(), "");
    EXPECT_EQ(net.baudRate(), 0);
    EXPECT_TRUE(net.debug());
    EXPECT_EQ(net.logPath(), "/tmp/logs");
    EXPECT_EQ(net.serialNumber(), "0001");
    EXPECT_EQ(net.model(), "");
    // Construction alone sets neither a model nor a service layer, so code that uses the service
    // layer must expect null at this stage.
    EXPECT_EQ(net.serviceLayer(), nullptr);

    TestHolder serial;
    EXPECT_EQ(serial.portName(), "COM1");
    EXPECT_EQ(serial.baudRate(), 115200);
    EXPECT_EQ(serial.netPort(), 0);
    EXPECT_EQ(serial.netAddress(), "");
}

struct PortCase {
    const char* given;
    const char* device;
};

class HolderTransformPort : public ::testing::TestWithParam<PortCase> {};

// Applies the rule twice, because a name that has already been converted may be passed in again.
// For com3 the first pass gives /dev/ttyS2 and the second must leave it alone, neither
// upper-casing it nor counting down once more.
TEST_P(HolderTransformPort, FollowsTheLinuxPortNameRule)
{
    const PortCase& c = GetParam();
    const std::string once = Holder::TransformPort(c.given);
    EXPECT_EQ(once, c.device);
    EXPECT_EQ(Holder::TransformPort(once), once) << "not stable when applied again";
}

// COM ports count from 1 and ttyS devices from 0, so COM3 becomes /dev/ttyS2. Numbers 1 to 256 are
// converted in either letter case, with or without the Windows device prefix, and 0 and 257 fall
// just outside. A leading zero or trailing letter also prevents conversion. Paths under /dev/ keep
// their case, which matters on Linux, and an empty name stays empty.
INSTANTIATE_TEST_SUITE_P(
    PortNames, HolderTransformPort,
    ::testing::Values(PortCase{"com3", "/dev/ttyS2"}, PortCase{"COM1", "/dev/ttyS0"},
                      PortCase{"Com256", "/dev/ttyS255"}, PortCase{"\\\\.\\COM3", "/dev/ttyS2"},
                      PortCase{"\\\\.\\com12", "/dev/ttyS11"},
                      PortCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                      PortCase{"/dev/pts/7", "/dev/pts/7"},
                      PortCase{"/dev/serial/by-id/usb-Travon_kkt", "/dev/serial/by-id/usb-Travon_kkt"},
                      PortCase{"usb0", "USB0"}, PortCase{"Usb1", "USB1"}, PortCase{"USB", "USB"},
                      // Not a COM port number: only upper-cased, never a device path.
                      PortCase{"COM0", "COM0"}, PortCase{"com257", "COM257"},
                      PortCase{"COM03", "COM03"}, PortCase{"com3x", "COM3X"},
                      PortCase{"COM", "COM"}, PortCase{"COM-1", "COM-1"},
                      PortCase{"ttyS0", "TTYS0"}, PortCase{"", ""}));
