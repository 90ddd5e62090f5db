// The 1C operations besides receipts, through the holder against the
// emulator: shifts, cash, reports, status, register data, fiscal-drive
// operations, text documents, drawer and device questions.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/frholder/HolderFixture.h"

namespace frholder_test {
namespace {

using namespace lumo::trexch;
using tv::fremu::Bytes;
using tv::fremu::JournalEntry;
using tv::fremu::RegisterState;
using tv::fremu::TlvNode;

// The two success texts differ only in the final full stop. Comparing the exact string therefore
// shows which of them a call left in the record.
const std::string kOk = "Успешное выполнение команды";
const std::string kAnswerOk = "Успешное выполнение команды.";

// A test seeds the emulator's state, calls one operation through h(), then checks both sides: the
// record the operation filled in and what the emulator journalled or now holds.
class C1Ops : public HolderOnEmulator {
protected:
    // Lists the parameter numbers asked for with command 0x5C, in the order sent and with repeats
    // kept, so a test can pin the exact sequence of reads. A journal entry without a parameter
    // counts as 0.
    std::vector<uint16_t> paramsRead()
    {
        std::vector<uint16_t> out;
        for (const JournalEntry& e : emu.commands(0x5C))
            out.push_back(e.parameter.value_or(0));
        return out;
    }
};

TEST_F(C1Ops, OpenShiftSendsTheCashierAndReadsBack)
{
    // 0x0B is 1 + 2 + 8, so of the four lowest bits only the one worth 4 is clear. That matches
    // the checks below, where MemoryOverflowFN is the only flag of the four expected to be false.
    emu.updateState([](RegisterState& s) { s.warnings = 0x0B; });
    C1ShiftRecord r;
    ASSERT_EQ(h().c1_OpenShift(r), 0);
    const auto sent = emu.operations(2);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].tlv.size(), 1u);
    EXPECT_EQ(sent[0].tlv[0].tag, 1021);
    EXPECT_TRUE(sent[0].tlv[0].value.empty()) << "sent also when empty";
    const auto st = emu.state();
    EXPECT_EQ(r.SessionNumber, st.shift.number);
    EXPECT_EQ(r.DocumentNumber, static_cast<int>(st.lastDocumentNumber));
    EXPECT_TRUE(r.UrgentReplacementFN);
    EXPECT_TRUE(r.ResourcesExhaustionFN);
    EXPECT_FALSE(r.MemoryOverflowFN);
    EXPECT_TRUE(r.OFDtimeout);
    EXPECT_EQ(r.description, kAnswerOk) << "the answer's own text";
}

TEST_F(C1Ops, OpenShiftRefusedByTheRegister)
{
    openShift(emu);
    C1ShiftRecord r;
    r.CashierName = "Иванов";
    // A refusal by the register reaches the caller as the register's own positive code, with its
    // text in the description.
    EXPECT_EQ(h().c1_OpenShift(r), 30);
    EXPECT_EQ(r.description, "Смена открыта");
    // The drive's number, read before and again after the refusal, has not
    // moved: the refusal stands.
    EXPECT_EQ(paramsRead(), (std::vector<uint16_t>{200, 200}));
}

// Once the shift document is made, a failed follow-up read must not turn success into an error, or
// the till would think the shift is still closed. DocumentNumber is still filled, because its read
// comes before the failing one.
TEST_F(C1Ops, OpenShiftSucceedsWhenTheReadsFail)
{
    emu.failParameter(206, 1, 1);
    C1ShiftRecord r;
    r.CashierName = "Иванов";
    EXPECT_EQ(h().c1_OpenShift(r), 0);
    EXPECT_TRUE(emu.state().shift.open);
    EXPECT_EQ(r.DocumentNumber, static_cast<int>(emu.state().lastDocumentNumber));
    // The number before, the number after (then the shift document itself),
    // and the failing shift read ends the extra reads.
    EXPECT_EQ(paramsRead(), (std::vector<uint16_t>{200, 200, 206}));
}

TEST_F(C1Ops, CloseShiftReadsCountersAndBacklog)
{
    // Shift 9 with 4 receipts; both numbers must come back in the record.
    openShift(emu, 9, 4);
    emu.updateState([](RegisterState& s) {
        s.unsentCount = 3;
        s.unsentFirstNumber = 17;
        // Seconds since 1970: 1614816000 is midnight on 2021-03-04 UTC, and the further 37230
        // seconds make 10:20:30, the text expected below.
        s.unsentFirstTime = 1614853230;
    });
    C1ShiftResultRecord r;
    r.CashierName = "Иванов";
    r.CashierVATIN = "770000000001";
    // A value set beforehand shows that the operation overwrites this field: the expected 0 could
    // not be told from an untouched default otherwise.
    r.NumberOfDocuments = 99;
    ASSERT_EQ(h().c1_CloseShift(r), 0);
    const auto sent = emu.operations(8);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(findTag(sent[0].tlv, 1203)->text(), "770000000001");
    EXPECT_EQ(r.SessionNumber, 9);
    EXPECT_EQ(r.NumberOfChecks, 4);
    EXPECT_EQ(r.NumberOfDocuments, 0);
    // The register counts the closing report among the unsent documents.
    const auto st = emu.state();
    // The count is compared with the emulator's state after the close, not with the seeded 3,
    // because the close itself changes it.
    EXPECT_EQ(r.BacklogDocumentsCounter, st.unsentCount);
    EXPECT_EQ(r.BacklogDocumentFirstNumber, static_cast<int>(st.unsentFirstNumber));
    EXPECT_EQ(r.BacklogDocumentFirstDateTime, "2021-03-04T10:20:30");
    // The shift (206) and the backlog (204) are read after the close. Reading 204 earlier would
    // miss the closing report in the backlog.
    EXPECT_EQ(paramsRead(), (std::vector<uint16_t>{200, 200, 206, 200, 204}));
}

// The report has already been made when the backlog read fails, so the result stays 0, but the
// description is left empty. The second call, whose read works, gets the usual success text.
TEST_F(C1Ops, SettlementsReportWithUnreadableBacklogStillSucceeds)
{
    emu.failParameter(204, 1, 1);
    C1ShiftResultRecord r;
    r.CashierName = "not sent";
    EXPECT_EQ(h().c1_ReportCurrentStatusOfSettlements(r), 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.description, "");
    const auto sent = emu.operations(23);
    ASSERT_EQ(sent.size(), 1u);
    // The cashier's name in the record is ignored here: the operation goes out with no tags at
    // all.
    EXPECT_TRUE(sent[0].tlv.empty());

    C1ShiftResultRecord again;
    EXPECT_EQ(h().c1_ReportCurrentStatusOfSettlements(again), 0);
    EXPECT_EQ(again.description, kOk);
}

TEST_F(C1Ops, XReportSendsAnEmptyList)
{
    C1CashierRecord r;
    r.CashierName = "not sent";
    ASSERT_EQ(h().c1_PrintXReport(r), 0);
    const auto sent = emu.operations(92);
    ASSERT_EQ(sent.size(), 1u);
    // As with the settlements report, the cashier's name set above must not reach the register.
    EXPECT_TRUE(sent[0].tlv.empty());
    EXPECT_EQ(r.description, kOk);
}

// One signed amount, the operation it must select and the value that must be sent. The sign is
// carried by the operation alone, so the value sent is the magnitude: -1500 goes out as operation
// 94 with 1500.
struct CashCase {
    int64_t amount;
    uint16_t op;
    uint64_t sent;
};

// GoogleTest finds this overload by argument lookup and uses it to show the parameter in its
// messages, instead of dumping the raw bytes of the struct.
void PrintTo(const CashCase& c, std::ostream* os)
{
    *os << "Amount " << c.amount;
}

class C1Cash : public C1Ops, public ::testing::WithParamInterface<CashCase> {};

TEST_P(C1Cash, SignSelectsDepositOrWithdrawal)
{
    openShift(emu);
    // The drawer holds more than the 1500 to be withdrawn, so the sign is the only thing that
    // decides the outcome.
    emu.updateState([](RegisterState& s) { s.cash = 100000; });
    C1CashRecord r;
    r.CashierName = "Иванов";
    r.Amount = GetParam().amount;
    ASSERT_EQ(h().c1_CashInOutCome(r), 0) << r.description;
    const auto sent = emu.operations(GetParam().op);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(findTag(sent[0].tlv, 915)->number(), GetParam().sent);
    EXPECT_EQ(findTag(sent[0].tlv, 1021)->text(), "Иванов");
}

// Zero belongs to the deposit side: it is sent as operation 93 with the value 0, not refused.
INSTANTIATE_TEST_SUITE_P(Amounts, C1Cash,
                         ::testing::Values(CashCase{-1500, 94, 1500}, CashCase{0, 93, 0},
                                           CashCase{2500, 93, 2500}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign becomes a word: -1500 gives Minus1500 and 0 gives Plus0.
                             const int64_t a = info.param.amount;
                             return (a < 0 ? "Minus" : "Plus") + std::to_string(a < 0 ? -a : a);
                         });

// A deposit whose answer went wrong is settled by the register's cash
// counter: the till hears success once the cash moved, and a repeat after an
// unknown outcome never moves it twice.
enum class CashFault { AnswerLost, CommandLost, UnknownThenRepeat };

struct CashFaultCase {
    const char* name;
    CashFault fault;
    // Read as yes or no: 1 when the first call must return 0, 0 when it must return some other
    // code.
    int firstResultIsZero;
    std::size_t deposits; // 0x53 operation 93 sent in all
};

void PrintTo(const CashFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class C1CashFault : public C1Ops, public ::testing::WithParamInterface<CashFaultCase> {};

TEST_P(C1CashFault, TheCashMovesOnceAndTheTillHearsSo)
{
    const CashFaultCase& c = GetParam();
    openShift(emu);
    emu.updateState([](RegisterState& s) { s.cash = 100000; });
    // LostCommand drops the request before the register acts on it, while Silence lets the
    // register act and swallows only the answer. From the till both look the same, so only the
    // cash counter can tell them apart.
    tv::fremu::FaultPlan plan(c.fault == CashFault::CommandLost ? tv::fremu::Fault::LostCommand
                                                                : tv::fremu::Fault::Silence,
                              0x53);
    // The fault is limited to operation 93; other operations sent with command 0x53 would not use
    // it up.
    plan.selector = 93;
    emu.injectFault(plan);
    // A single lost answer can still be settled by reading the cash counter. To reach an unknown
    // outcome, the register must also stop answering those reads, so the observer silences each
    // later command, without limit, once the deposit has been seen.
    if (c.fault == CashFault::UnknownThenRepeat)
        emu.setObserver([this](const tv::fremu::JournalEntry& e) {
            if (e.operation == 93)
                emu.injectFault(tv::fremu::FaultPlan(tv::fremu::Fault::Silence, std::nullopt, -1));
        });
    C1CashRecord r;
    r.CashierName = "Иванов";
    r.Amount = 2500;
    const int first = h().c1_CashInOutCome(r);
    EXPECT_EQ(first == 0, c.firstResultIsZero != 0) << r.description;
    if (c.fault == CashFault::UnknownThenRepeat) {
        EXPECT_NE(r.description.find("Результат операции неизвестен"), std::string::npos)
            << r.description;
    }
    // Both must go before the repeat. Leftover faults would keep the register silent, and a
    // leftover observer would silence it again at the next operation 93.
    emu.setObserver({});
    emu.clearFaults();
    // The repeat is a fresh record with the same cashier and amount, as a till would send it.
    // After a lost command it has to be sent again; after an unknown outcome it has to be
    // recognised as already carried out.
    if (first != 0) {
        C1CashRecord again;
        again.CashierName = "Иванов";
        again.Amount = 2500;
        EXPECT_EQ(h().c1_CashInOutCome(again), 0) << again.description;
    }
    // 100000 + 2500, moved once. A deposit made twice would leave 105000, and one never made
    // 100000.
    EXPECT_EQ(emu.state().cash, 102500u);
    // The journal also counts a command the register lost, so CommandLost expects 2: the lost one
    // and its repeat. UnknownThenRepeat expects 1, since its repeat must be answered without
    // sending the deposit again.
    EXPECT_EQ(emu.operations(93).size(), c.deposits);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, C1CashFault,
    ::testing::Values(CashFaultCase{"AnswerLost", CashFault::AnswerLost, 1, 1},
                      CashFaultCase{"CommandLost", CashFault::CommandLost, 0, 2},
                      CashFaultCase{"UnknownThenRepeat", CashFault::UnknownThenRepeat, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(C1Ops, MostNegativeAmountIsRefused)
{
    C1CashRecord r;
    r.CashierName = "Иванов";
    // The sign is normally stripped by negation, but the most negative 64-bit value has no
    // positive counterpart and negating it would overflow. It must be refused before any 0x53
    // command goes out.
    r.Amount = INT64_MIN;
    EXPECT_EQ(h().c1_CashInOutCome(r), -215);
    EXPECT_EQ(r.description, "Неверное значение поля данных");
    EXPECT_TRUE(emu.commands(0x53).empty());
}

// The shift's age in seconds by the register's clock, whether that clock can be read, and the
// SessionState expected. A negative age means the shift seems to have been opened in the future.
struct StatusCase {
    int64_t openedAgo;
    bool clockReadable;
    int state;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << "opened " << c.openedAgo << " s ago";
}

class C1Status : public C1Ops, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(C1Status, SessionStateFromShiftAndClock)
{
    const uint32_t now = emu.state().clock;
    // The subtraction runs in signed 64 bits before it is narrowed, so an age of -100 gives an
    // opening time 100 seconds after the clock.
    emu.setShift(true, 12, static_cast<uint32_t>(now - GetParam().openedAgo), 6);
    // Parameter 11 is the clock read. Its failure must not fail the whole status call.
    if (!GetParam().clockReadable)
        emu.failParameter(11, 1, 1);
    C1StatusRecord r;
    ASSERT_EQ(h().c1_GetCurrentStatus(r), 0) << r.description;
    EXPECT_EQ(r.SessionState, GetParam().state);
    EXPECT_EQ(r.SessionNumber, 12);
    EXPECT_EQ(r.CheckNumber, 6);
    EXPECT_EQ(r.description, kOk);
}

// The limit is 24 hours and is inclusive: 86400 seconds still gives state 2, and 86401 gives 3. A
// shift from the future stays at 2, and so does one 200000 seconds old when the clock cannot be
// read, because its age is then unknown.
INSTANTIATE_TEST_SUITE_P(Ages, C1Status,
                         ::testing::Values(StatusCase{86400, true, 2}, StatusCase{86401, true, 3},
                                           StatusCase{-100, true, 2}, StatusCase{200000, false, 2}),
                         [](const auto& info) {
                             const int64_t a = info.param.openedAgo;
                             // Gives names such as ClockOpenedAgo86401, ClockOpenedIn100 and
                             // NoClockOpenedAgo200000.
                             return std::string(info.param.clockReadable ? "Clock" : "NoClock") +
                                    (a < 0 ? "OpenedIn" : "OpenedAgo") + std::to_string(a < 0 ? -a : a);
                         });

TEST_F(C1Ops, StatusOfAClosedShiftAndItsBacklog)
{
    emu.updateState([](RegisterState& s) {
        s.unsentCount = 2;
        s.unsentFirstNumber = 40;
        s.unsentFirstTime = 1614816000;
    });
    C1StatusRecord r;
    ASSERT_EQ(h().c1_GetCurrentStatus(r), 0);
    // State 1 is a closed shift; the backlog is reported all the same.
    EXPECT_EQ(r.SessionState, 1);
    EXPECT_EQ(r.BacklogDocumentsCounter, 2);
    EXPECT_EQ(r.BacklogDocumentFirstNumber, 40);
    EXPECT_EQ(r.BacklogDocumentFirstDateTime, "2021-03-04T00:00:00");
}

TEST_F(C1Ops, StatusWithShortShiftParameterIsAParseError)
{
    // Three bytes are too few for the shift data. Unlike the read after opening a shift, this one
    // is what the caller asked for, so its failure is the result of the call.
    emu.setParamOverride(206, 206, Bytes{1, 2, 3});
    C1StatusRecord r;
    EXPECT_EQ(h().c1_GetCurrentStatus(r), -203);
    EXPECT_EQ(r.description, "Ошибка разбора информации о текущей смене");
}

TEST_F(C1Ops, DataOfARegisteredRegister)
{
    emu.updateState([](RegisterState& s) {
        // Bit masks come back as lists of bit numbers: 0x25 is 1 + 4 + 32, hence "0,2,5", and the
        // agents' 0x41 is 1 + 64, hence "0,6".
        s.registration.taxSystems = 0x25;
        s.registration.agents = 0x41;
        // 0x05 and 0x0A have alternating bits, so a flag taken from the neighbouring bit would
        // come out inverted in the checks below.
        s.registration.workMode = 0x05;
        s.registration.extraFlags = 0x0A;
        s.registration.documentNumber = 1;
        s.registration.time = 1614816000;
        s.texts[212] = "A-17";
    });
    C1DataKktRecord r;
    ASSERT_EQ(h().c1_GetDataKKT(r), 0) << r.description;
    const auto st = emu.state();
    EXPECT_TRUE(r.Fiscal);
    EXPECT_EQ(r.FNSerialNumber, st.fnSerial);
    EXPECT_EQ(r.KKTNumber, st.registration.regNumber);
    EXPECT_EQ(r.VATIN, st.registration.inn);
    EXPECT_EQ(r.DateTime, "2021-03-04T00:00:00");
    EXPECT_EQ(r.TaxVariant, "0,2,5");
    EXPECT_EQ(r.SignOfAgent, "0,6");
    EXPECT_TRUE(r.DataEncryption);
    EXPECT_FALSE(r.OfflineMode);
    EXPECT_TRUE(r.AutomaticMode);
    EXPECT_FALSE(r.SaleExcisableGoods);
    EXPECT_TRUE(r.SignOfGambling);
    EXPECT_TRUE(r.PrinterAutomatic);
    EXPECT_EQ(r.DocumentNumber, "1");
    EXPECT_EQ(r.OrganizationName, st.texts.at(207));
    EXPECT_EQ(r.AddressSettle, st.texts.at(208));
    EXPECT_EQ(r.PlaceSettle, st.texts.at(216));
    EXPECT_EQ(r.FFDVersionKKT, "1.1");
    EXPECT_EQ(r.FFDVersionFN, "1.1");
    EXPECT_EQ(r.KKTSerialNumber, "0123456789");
    EXPECT_EQ(r.AutomaticNumber, "A-17");
    EXPECT_EQ(r.OFDVATIN, st.texts.at(209));
    EXPECT_EQ(r.OFDOrganizationName, st.texts.at(210));
    EXPECT_EQ(r.FNSWebSite, st.texts.at(65));
    EXPECT_EQ(r.SenderEmail, st.texts.at(75));
    EXPECT_EQ(r.description, kOk);
}

TEST_F(C1Ops, DataOfAnUnregisteredRegister)
{
    emu.setUnregistered();
    C1DataKktRecord r;
    ASSERT_EQ(h().c1_GetDataKKT(r), 0);
    EXPECT_FALSE(r.Fiscal);
    EXPECT_EQ(r.FNSerialNumber, emu.state().fnSerial);
    // Without a registration both format versions fall back to 1.05, where the registered register
    // above reports 1.1.
    EXPECT_EQ(r.FFDVersionKKT, "1.05");
    EXPECT_EQ(r.FFDVersionFN, "1.05");
    EXPECT_EQ(r.KKTNumber, "");
    // Parameter 200 is the only one read: the registration and its texts are not asked for when
    // there is no registration.
    EXPECT_EQ(paramsRead(), (std::vector<uint16_t>{200}));
}

TEST_F(C1Ops, RegistrationSendsTheListInOrder)
{
    emu.setUnregistered();
    C1OperationFnRecord r;
    r.OperationType = 1;
    r.CashierName = "Иванов";
    r.KKTNumber = "0000000001012345";
    r.OrganizationName = "ООО Тест";
    r.VATIN = "7700000000";
    r.AddressSettle = "Москва";
    // The list becomes a bit mask: 0 and 3 give 1 + 8 = 0x09.
    r.TaxVariant = "0,3";
    // Items that are no known bit number are dropped without an error. Here 1 and 6 give 2 + 64 =
    // 0x42, while 9 and x leave no trace.
    r.SignOfAgent = "1,6,9,x";
    // OfflineMode and BSOSing share one mask under tag 900, expected below as 0x12, that is 2 +
    // 16. The lottery sign is not part of it.
    r.OfflineMode = true;
    r.BSOSing = true;
    r.SignOfLottery = true;
    r.FNSWebSite = "www.nalog.gov.ru";
    ASSERT_EQ(h().c1_OperationFN(r), 0) << r.description;
    ASSERT_EQ(emu.commands(0x45).size(), 1u);
    const auto sent = emu.operations(1);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint16_t> tags;
    for (const TlvNode& n : sent[0].tlv)
        tags.push_back(n.tag);
    // The tags are compared as sent, without sorting, so a change of order in the list fails here
    // even if its contents are the same.
    EXPECT_EQ(tags, (std::vector<uint16_t>{1048, 1009, 1018, 1037, 1062, 900, 1021, 1057, 1013, 1126,
                                           1060}));
    EXPECT_EQ(findTag(sent[0].tlv, 1062)->number(), 0x09u);
    EXPECT_EQ(findTag(sent[0].tlv, 1057)->number(), 0x42u);
    EXPECT_EQ(findTag(sent[0].tlv, 900)->number(), 0x12u);
    // The record holds no serial number; the value sent is the register's own.
    EXPECT_EQ(findTag(sent[0].tlv, 1013)->text(), "0123456789");
    EXPECT_EQ(r.description, kOk);
}

TEST_F(C1Ops, TaxListItemsMustBeExact)
{
    emu.setUnregistered();
    C1OperationFnRecord r;
    r.KKTNumber = "1";
    r.VATIN = "7700000000";
    // The space belongs to the second item, so " 3" does not match and only bit 0 is set: 0x01
    // instead of 0x09.
    r.TaxVariant = "0, 3";
    // The result is not checked, as the test looks only at the list sent. OperationType is left at
    // its default, which goes out as operation 1.
    h().c1_OperationFN(r);
    const auto sent = emu.operations(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(findTag(sent[0].tlv, 1062)->number(), 0x01u);
    EXPECT_EQ(findTag(sent[0].tlv, 1057)->number(), 0u) << "sent even when empty";
}

TEST_F(C1Ops, ReregistrationNeedsAReason)
{
    C1OperationFnRecord r;
    r.OperationType = 2; // ReasonCode keeps the handler's 99
    EXPECT_EQ(h().c1_OperationFN(r), -213);
    EXPECT_EQ(r.description, "Неверное значение причины перерегистрации");
    // Command 0x45 goes out before the reason is checked, but the refusal comes before the 0x53
    // command, so the fiscal drive is not touched.
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
    EXPECT_TRUE(emu.commands(0x53).empty());

    // The same record is used again with a valid reason. Type 2 then goes out as operation 18,
    // with the reason as its first tag.
    r.ReasonCode = 4;
    r.VATIN = "7700000000";
    r.KKTNumber = "0000000001012345";
    EXPECT_EQ(h().c1_OperationFN(r), 0) << r.description;
    const auto sent = emu.operations(18);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tlv[0].tag, 1101);
    EXPECT_EQ(sent[0].tlv[0].number(), 4u);
}

TEST_F(C1Ops, ClosingTheFiscalDrive)
{
    C1OperationFnRecord r;
    r.OperationType = 3;
    r.CashierName = "Иванов";
    ASSERT_EQ(h().c1_OperationFN(r), 0) << r.description;
    // Unlike registration and reregistration, closing the drive sends no 0x45 first, and its list
    // holds the cashier alone.
    EXPECT_TRUE(emu.commands(0x45).empty());
    const auto sent = emu.operations(16);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].tlv.size(), 1u);
    EXPECT_EQ(sent[0].tlv[0].tag, 1021);
}

TEST_F(C1Ops, TextDocumentPrintsBlocksAndBarcodesThenCuts)
{
    // Each line has a kind, 0 for text and 1 for a barcode, then the text, the barcode type and
    // its value. Neighbouring text lines are gathered into one block and a barcode ends the block,
    // so these four lines make two blocks with the barcode between them.
    C1TextDocumentRecord r;
    r.lines.push_back({0, "Привет", "", ""});
    r.lines.push_back({0, "цена 5€", "", ""});
    r.lines.push_back({1, "", "QR", "https://example.ru/q"});
    r.lines.push_back({0, "Пока", "", ""});
    ASSERT_EQ(h().c1_PrintTextDocument(r), 0) << r.description;
    const auto p = emu.state().printout;
    ASSERT_EQ(p.textBlocks.size(), 2u);
    // Every character is one byte of the register's code page; the one it
    // cannot show is a single '?'.
    const Bytes first = {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, '\n', 0xE6, 0xA5, 0xAD, 0xA0,
                         ' ',  '5',  '?',  '\n', 0x0C};
    EXPECT_EQ(p.textBlocks[0], first);
    // Each text line ends in a line feed and each block in 0x0C, even a block of one line.
    EXPECT_EQ(p.textBlocks[1], (Bytes{0x8F, 0xAE, 0xAA, 0xA0, '\n', 0x0C}));
    ASSERT_EQ(p.barcodes.size(), 1u);
    EXPECT_EQ(p.barcodes[0].kind, 4);
    const std::string url = "https://example.ru/q";
    EXPECT_EQ(p.barcodes[0].data, Bytes(url.begin(), url.end()));
    ASSERT_EQ(p.feeds.size(), 1u);
    EXPECT_EQ(p.feeds[0].lines, 3);
    EXPECT_EQ(p.feeds[0].flag, 1);
    EXPECT_EQ(r.description, kAnswerOk);
    // Order on the wire: block, barcode, block, cut.
    std::vector<uint8_t> order;
    for (const JournalEntry& e : emu.journal())
        if (e.kind == JournalEntry::Command)
            order.push_back(e.command);
    // 0x52 is the feed and cut, sent once at the very end. Text still gathered when the lines run
    // out has to be sent before it.
    EXPECT_EQ(order, (std::vector<uint8_t>{0xA2, 0xA0, 0xA2, 0x52}));
}

TEST_F(C1Ops, EmptyTextDocumentPrintsNothing)
{
    C1TextDocumentRecord r;
    EXPECT_EQ(h().c1_PrintTextDocument(r), 0);
    EXPECT_EQ(r.description, kOk);
    // With no lines even the closing cut is left out, so the success text cannot come from an
    // answer of the register.
    EXPECT_TRUE(emu.journal().empty());
}

TEST_F(C1Ops, UnknownBarcodeStopsWithoutCut)
{
    C1TextDocumentRecord r;
    r.lines.push_back({0, "Текст", "", ""});
    r.lines.push_back({1, "", "PDF417", "123"});
    r.lines.push_back({0, "never", "", ""});
    EXPECT_EQ(h().c1_PrintTextDocument(r), -216);
    EXPECT_EQ(r.description, "Неверное значение типа кода-штрихкода");
    const auto p = emu.state().printout;
    // Lines are printed as they are walked, not checked beforehand: the text before the bad
    // barcode is already on paper when the error is found. What follows it, the cut included, is
    // not sent.
    EXPECT_EQ(p.textBlocks.size(), 1u);
    EXPECT_TRUE(p.barcodes.empty());
    EXPECT_TRUE(p.feeds.empty());
}

TEST_F(C1Ops, BarcodeKinds)
{
    C1TextDocumentRecord r;
    r.lines.push_back({1, "", "EAN8", "12345678"});
    r.lines.push_back({1, "", "EAN13", "4601234567893"});
    r.lines.push_back({1, "", "CODE39", "ABC"});
    ASSERT_EQ(h().c1_PrintTextDocument(r), 0) << r.description;
    const auto p = emu.state().printout;
    ASSERT_EQ(p.barcodes.size(), 3u);
    EXPECT_EQ(p.barcodes[0].kind, 1);
    // The eighth digit of an EAN-8 is its check digit, which is not sent.
    EXPECT_EQ(p.barcodes[0].data.size(), 7u) << "EAN8 data is cut to 7 bytes";
    EXPECT_EQ(p.barcodes[1].kind, 0);
    EXPECT_EQ(p.barcodes[2].kind, 3);
    // Barcodes alone send no empty text block, yet the document still ends with one cut.
    EXPECT_TRUE(p.textBlocks.empty());
    EXPECT_EQ(p.feeds.size(), 1u);
}

TEST_F(C1Ops, CashDrawerPulse)
{
    C1CommonRecord r;
    ASSERT_EQ(h().c1_OpenCashDrawer(r), 0);
    const auto d = emu.state().printout.drawers;
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0);
    EXPECT_EQ(d[0].time1, 50);
    EXPECT_EQ(d[0].time2, 1);
    EXPECT_EQ(d[0].flag, 1);
    EXPECT_EQ(r.description, kOk);
}

TEST_F(C1Ops, LineLengthFromTheIdentityFlags)
{
    C1LineLengthRecord r;
    ASSERT_EQ(h().c1_GetLineLength(r), 0);
    EXPECT_EQ(r.LineLength, 40);
    // The flags change between two calls on the same holder, so a width remembered from the first
    // call would fail here by answering 40 again.
    emu.setFlags(0x0002);
    ASSERT_EQ(h().c1_GetLineLength(r), 0);
    EXPECT_EQ(r.LineLength, 25);
}

TEST_F(C1Ops, DeviceTestDescribesTheRegister)
{
    C1DeviceTestRecord r;
    ASSERT_EQ(h().c1_DeviceTest(r), 0);
    // The description is put together from the model name, the serial number and the firmware
    // version.
    EXPECT_EQ(r.DeviceDescription, "ФР-Тест-Ф, №: 0123456789, версия ПО: 307.42");
    EXPECT_FALSE(r.DemoModeIsActivated);
    EXPECT_EQ(r.description, kOk);
}

TEST_F(C1Ops, SilentRegisterIsAReadFailure)
{
    // No command is named, so the fault hits whichever one comes first. The holder's own failures
    // are negative, here -2, which keeps them apart from the register's positive codes.
    emu.injectFault(tv::fremu::Fault::Silence);
    C1LineLengthRecord r;
    EXPECT_EQ(h().c1_GetLineLength(r), -2);
    EXPECT_EQ(r.description, "Произошла ошибка чтения.");
}

} // namespace
} // namespace frholder_test
