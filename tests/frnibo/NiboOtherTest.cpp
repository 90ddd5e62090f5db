// The JSON command set's operations besides receipts and printing, against
// the FR register emulator: shifts, cash, reports, closing the fiscal drive,
// EGAIS slips, registration and the status and information queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/fr/DateTimeText.h"
#include "tests/frnibo/NiboFixture.h"

namespace frnibo {
namespace {

using namespace lumo::trexch;

// Tags are kept in the order they were sent, so comparing with a full list checks the order and
// rules out extra fields. Nested lists are not entered.
std::vector<uint16_t> tagsOf(const TlvTree& tree)
{
    std::vector<uint16_t> tags;
    for (const TlvNode& n : tree)
        tags.push_back(n.tag);
    return tags;
}

// Turns the text form used in the records into the 32-bit seconds the emulator takes, so a test
// can state its times as readable text.
uint32_t at(const char* text)
{
    return static_cast<uint32_t>(parse_date_time(text));
}

using FrniboOther = NiboEmu;

// --- operations answered without the register --------------------------------

TEST_F(FrniboOther, ElevenOperationsAnswerSuccessWithoutTheRegister)
{
    NiboFdCopyRecord copy;
    NiboMarkingCodeRecord mc;
    NiboMarkingCodeResultRecord mcResult, accept;
    NiboResult abort, reject, clear;
    NiboChallengeRecord setChallenge, checkChallenge;
    NiboDkMsgRecord setDk, getDk;
    // The calls run while this list is built. Each record is filled through its own type and later
    // read through a pointer to the common NiboResult part, so the records must outlive the list.
    const std::vector<std::pair<NiboResult*, int>> answers = {
        {&copy, holder->PrintFDCopy(copy)},
        {&mc, holder->CheckMarkingCode(mc)},
        {&mcResult, holder->GetMarkingCodeCheckResult(mcResult)},
        {&abort, holder->AbortMarkingCodeChecking(abort)},
        {&accept, holder->AcceptMarkingCode(accept)},
        {&reject, holder->RejectMarkingCode(reject)},
        {&clear, holder->ClearMarkingCodeValidationTable(clear)},
        {&setChallenge, holder->TSPIOTSetChallenge(setChallenge)},
        {&checkChallenge, holder->TSPIOTCheckChallenge(checkChallenge)},
        {&setDk, holder->TSPIOTSetDKMsg(setDk)},
        {&getDk, holder->TSPIOTGetDKMsg(getDk)},
    };
    for (const auto& [rec, r] : answers) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(rec->result, 0);
        EXPECT_EQ(rec->description, kOk);
    }
    EXPECT_TRUE(setChallenge.valueReceived.empty());
    EXPECT_TRUE(getDk.second.empty());
    EXPECT_FALSE(mcResult.hasCheckResult);

    // RepeatPrint differs from the eleven above: it returns 0 but leaves the description alone,
    // which the preset text makes visible.
    NiboResult repeat;
    repeat.description = "as the server filled it";
    EXPECT_EQ(holder->RepeatPrint(repeat), 0);
    EXPECT_EQ(repeat.description, "as the server filled it");
    // An empty journal covers all twelve calls: none of them reached the register.
    EXPECT_TRUE(emu.journal().empty());
}

// --- shifts -----------------------------------------------------------------

TEST_F(FrniboOther, OpenShiftSendsTheCashierAndReadsTheDocumentBack)
{
    // Shift 11 is closed, so the one opened next must be number 12. The record has to bring that
    // back from the register, since the request holds no number.
    emu.setShift(false, 11, 0);
    NiboShiftRecord rec;
    rec.cashierName = "Иванова";
    rec.cashierINN = "500100732259";
    ASSERT_EQ(holder->OpenShift(rec, false), 0) << rec.description;
    const auto lists = sentLists(2);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(tagsOf(lists[0]), (std::vector<uint16_t>{1021, 1203}));
    // A snapshot taken after the command. The record's number and sign are compared with the
    // document the emulator stored, the sign as decimal text.
    const auto state = emu.state();
    EXPECT_TRUE(state.shift.open);
    EXPECT_EQ(rec.shiftNum, 12u);
    EXPECT_EQ(rec.fiscalDocNum, state.lastDocumentNumber);
    EXPECT_EQ(rec.fiscalSign,
              std::to_string(state.documents.at(state.lastDocumentNumber).fiscalSign));
    EXPECT_FALSE(rec.description.empty());
}

TEST_F(FrniboOther, CloseShiftSendsAnEmptyCashierToo)
{
    // Opened one minute before the emulator's clock, so the shift is well within its 24 hours.
    emu.setShift(true, 3, kClock - 60);
    NiboShiftRecord rec;
    ASSERT_EQ(holder->CloseShift(rec), 0) << rec.description;
    const auto lists = sentLists(8);
    ASSERT_EQ(lists.size(), 1u);
    // An empty name still travels as tag 1021 with no value bytes, while the empty tax number's
    // tag 1203 is left out entirely.
    ASSERT_EQ(tagsOf(lists[0]), (std::vector<uint16_t>{1021}));
    EXPECT_TRUE(lists[0][0].value.empty());
    EXPECT_FALSE(emu.state().shift.open);
    EXPECT_EQ(rec.shiftNum, 3u);
}

TEST_F(FrniboOther, ShiftRefusedByTheRegisterIsReturned)
{
    // The shift is already open, so the register itself refuses the second opening. The code must
    // appear both as return value and in the record, and the document number stays 0 because no
    // document was made.
    emu.setShift(true, 3, kClock - 60);
    NiboShiftRecord rec;
    rec.cashierName = "Иванова";
    const int r = holder->OpenShift(rec, false);
    EXPECT_NE(r, 0);
    EXPECT_EQ(rec.result, r);
    EXPECT_FALSE(rec.description.empty());
    EXPECT_EQ(rec.fiscalDocNum, 0u);
}

TEST_F(FrniboOther, ShiftNumbersComeFromTheShiftDocumentWithoutTheShiftRead)
{
    // Parameter 206, the shift read, is made to fail. The command has already taken effect by
    // then, so the result stays 0 and the shift number is taken from the stored document instead.
    emu.failParameter(206, 1, 1);
    NiboShiftRecord rec;
    rec.cashierName = "Иванова";
    EXPECT_EQ(holder->OpenShift(rec, false), 0) << rec.description;
    const auto st = emu.state();
    EXPECT_TRUE(st.shift.open);
    const auto& doc = st.documents.at(st.lastDocumentNumber);
    EXPECT_EQ(rec.fiscalDocNum, doc.number);
    EXPECT_EQ(rec.fiscalSign, std::to_string(doc.fiscalSign));
    EXPECT_EQ(rec.shiftNum, doc.shiftNumber);
}

// --- cash -------------------------------------------------------------------

TEST_F(FrniboOther, BringMoneySendsTheSumAsItsSignificantBytes)
{
    emu.setShift(true, 3, kClock - 60);
    NiboCashRecord rec;
    rec.cashierName = "Иванова";
    rec.cash = 150000;
    ASSERT_EQ(holder->BringMoney(rec, true), 0) << rec.description;
    EXPECT_EQ(rec.description, kOk);
    const auto lists = sentLists(93);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(tagsOf(lists[0]), (std::vector<uint16_t>{1021, 915}));
    // 150000 is 0x0249F0, sent low byte first as F0 49 02. The zero fourth byte of a 32-bit value
    // is dropped.
    EXPECT_EQ(findTag(lists[0], 915)->value, (Bytes{0xF0, 0x49, 0x02}));

    NiboCashRecord out;
    out.cash = 50000;
    ASSERT_EQ(holder->WithdrawMoney(out), 0) << out.description;
    EXPECT_EQ(sentLists(94).size(), 1u);
    // 150000 put in less 50000 taken out leaves 100000, which shows that operations 93 and 94 move
    // the counter in opposite directions.
    EXPECT_EQ(emu.state().cash, 100000u);
}

TEST_F(FrniboOther, NegativeCashIsRefusedBeforeSending)
{
    // An open shift removes the other likely reason for a refusal, so -215 can only come from the
    // sign of the sum.
    emu.setShift(true, 3, kClock - 60);
    NiboCashRecord rec;
    rec.cash = -1;
    EXPECT_EQ(holder->WithdrawMoney(rec), -215);
    EXPECT_EQ(rec.description, "Неверное значение поля данных");
    EXPECT_TRUE(emu.commands(0x53).empty());
}

// --- reports and the fiscal drive -------------------------------------------

TEST_F(FrniboOther, XReportWritesTheFormatAndPrintsOnPaper)
{
    // Both settings start at values other than 0, so finding zeros afterwards proves that the
    // report wrote them rather than found them so.
    emu.updateState([](tv::fremu::RegisterState& s) {
        s.paperPrint = 1;
        s.reportFormat = 7;
    });
    NiboReportRecord rec;
    ASSERT_EQ(holder->PrintReport(rec, 0), 0) << rec.description;
    EXPECT_EQ(rec.description, kOk);
    const auto state = emu.state();
    EXPECT_EQ(state.reportFormat, 0u);
    EXPECT_EQ(state.paperPrint, 0u);
    const auto lists = sentLists(92);
    ASSERT_EQ(lists.size(), 1u);
    // The report's settings travel as separate parameter writes; operation 92 itself carries no
    // fields.
    EXPECT_TRUE(lists[0].empty());
}

TEST_F(FrniboOther, OtherReportCodesSendNothing)
{
    NiboReportRecord rec;
    // A report code that is not carried out still answers success, and not even the format or
    // paper settings are written.
    rec.reportCode = 2;
    EXPECT_EQ(holder->PrintReport(rec, 0), 0);
    EXPECT_EQ(rec.description, kOk);
    EXPECT_TRUE(emu.journal().empty());
}

TEST_F(FrniboOther, ReportFormatThatCannotBeWrittenAnswers214)
{
    // The rule makes the 0x57 write of the report format fail. The report must then stop with its
    // own code -214 before operation 92, or it would print in whatever format was set before.
    emu.addResultRule({0x57, 14, 1, 1});
    NiboReportRecord rec;
    EXPECT_EQ(holder->PrintReport(rec, 0), -214);
    EXPECT_EQ(rec.description, "Ошибка при программировании типа X-отчета");
    EXPECT_TRUE(emu.commands(0x53).empty());
}

TEST_F(FrniboOther, CloseFnAnswersTheDriveAndTheDocument)
{
    NiboFnReportRecord rec;
    rec.cashierName = "Иванова";
    ASSERT_EQ(holder->CloseFN(rec), 0) << rec.description;
    EXPECT_EQ(rec.description, kOk);
    const auto lists = sentLists(16);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(tagsOf(lists[0]), (std::vector<uint16_t>{1021}));
    const auto state = emu.state();
    // The request gives only a cashier. The drive's serial comes from the register, the document
    // number and sign from the closing document.
    EXPECT_EQ(rec.fnNum, state.fnSerial);
    EXPECT_EQ(rec.fiscalDocNum, state.lastDocumentNumber);
    EXPECT_EQ(rec.fiscalSign,
              std::to_string(state.documents.at(state.lastDocumentNumber).fiscalSign));
}

TEST_F(FrniboOther, CloseFnReadBackFailureLeavesTheServersPair)
{
    // Parameter 200 is read after operation 16 has been carried out. A failure there still answers
    // 0, since an error could lead the caller to close the drive again; the record simply keeps
    // what it had.
    emu.failParameter(200, 1, 1);
    NiboFnReportRecord rec;
    rec.description = "as the server filled it";
    EXPECT_EQ(holder->CloseFN(rec), 0);
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(rec.description, "as the server filled it");
    EXPECT_EQ(sentLists(16).size(), 1u);
}

TEST_F(FrniboOther, SettlementsReportAnswersTheLastDocument)
{
    NiboFnReportRecord rec;
    ASSERT_EQ(holder->ReportStatusOfSettlements(rec), 0) << rec.description;
    const auto lists = sentLists(23);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].empty());
    const auto state = emu.state();
    EXPECT_EQ(rec.fiscalDocNum, state.lastDocumentNumber);
    // The time is the emulator's default clock, kClock, written as text.
    EXPECT_EQ(rec.dateTime, "2026-01-01T10:00:00");
    EXPECT_FALSE(rec.fiscalSign.empty());
    EXPECT_EQ(rec.description, kOk);
}

// --- EGAIS slips ------------------------------------------------------------

TEST_F(FrniboOther, EgaisSlips)
{
    NiboEgaisSlipRecord slip;
    slip.sign = "ABCDEF";
    slip.url = "https://check.egais.ru?id=1";
    ASSERT_EQ(holder->PrintEgaisSlip(slip), 0);
    // Not const, because the variable is reused for operation 80 below.
    auto lists = sentLists(81);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(tagsOf(lists[0]), (std::vector<uint16_t>{905, 906}));

    NiboEgaisSlipRecord ex;
    ex.dateTime = "2026-01-01T09:30:00";
    ex.url = "u";
    ASSERT_EQ(holder->PrintEgaisSlipEx(ex), 0);
    lists = sentLists(80);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(tagsOf(lists[0]), (std::vector<uint16_t>{1038, 1042, 1012, 906}));
    // The record's shift number was left at 0. It is sent as a single zero byte and not as an
    // empty value, unlike an empty text.
    EXPECT_EQ(findTag(lists[0], 1038)->value, (Bytes{0x00}));
    EXPECT_EQ(findTag(lists[0], 1012)->number(), at("2026-01-01T09:30:00"));
}

TEST_F(FrniboOther, EgaisSlipWithAnUnreadableTimeSendsNothing)
{
    NiboEgaisSlipRecord ex;
    // The time is parsed before the slip's list goes out, so an unreadable one gives -202 with
    // nothing in the journal.
    ex.dateTime = "yesterday";
    EXPECT_EQ(holder->PrintEgaisSlipEx(ex), -202);
    EXPECT_EQ(ex.description, "Ошибка разбора даты/времени");
    EXPECT_TRUE(emu.journal().empty());
}

// --- registration and the information queries --------------------------------

NiboRegistrationRecord registrationRequest()
{
    NiboRegistrationRecord rec;
    rec.ownerName = "ООО \"Ромашка\"";
    rec.address = "г. Тверь";
    rec.location = "Зал 2";
    rec.ownerInn = "6950000001";
    rec.regNum = "0000000002012345";
    // The 9 has no place in the one-byte mask. Systems 0 and 2 set bits 0 and 2, giving 0x05 in
    // tag 1062, and a later query reads back just {0, 2}.
    rec.taxSystem = {0, 2, 9};
    rec.encryptData = true;
    rec.forInternet = true;
    rec.ofdInn = "7704211201";
    rec.ofdName = "ОФД";
    rec.cashierName = "Иванова";
    rec.forExcisableGoods = true;
    rec.forLottery = true;
    rec.siteFNS = "www.nalog.gov.ru";
    rec.senderEmail = "kkt@romashka.ru";
    return rec;
}

class FrniboRegistration : public NiboEmu {
protected:
    void SetUp() override
    {
        // The base set-up must come first: it starts the emulator, creates the holder and clears
        // the journal. Only then is the registration state taken away, directly in the emulator.
        NiboEmu::SetUp();
        emu.setUnregistered();
    }
};

TEST_F(FrniboRegistration, RegistrationSendsOp1AndReadsTheDocumentBack)
{
    NiboRegistrationRecord rec = registrationRequest();
    ASSERT_EQ(holder->RegisterKKT(rec), 0) << rec.description;
    EXPECT_EQ(rec.description, kOk);
    // The identity is asked for once, because the list needs the register's serial number, which
    // the request does not contain; it shows up below as tag 1013.
    ASSERT_EQ(emu.commands(0x45).size(), 1u);
    const auto lists = sentLists(1);
    ASSERT_EQ(lists.size(), 1u);
    const TlvTree& l = lists[0];
    EXPECT_EQ(tagsOf(l), (std::vector<uint16_t>{1048, 1009, 1018, 1037, 1062, 900, 1017, 1021, 1057,
                                                 1046, 1013, 1207, 1126, 1187, 1060, 1117}));
    EXPECT_EQ(findTag(l, 1062)->value, (Bytes{0x05}));
    // 0x21 is bits 0 and 5: separate yes/no settings packed into one byte. The lottery and excise
    // settings have list entries of their own.
    EXPECT_EQ(findTag(l, 900)->value, (Bytes{0x21}));
    // The request names no agent kinds, so the mask is zero, yet the tag is sent all the same.
    EXPECT_EQ(findTag(l, 1057)->value, (Bytes{0x00}));
    EXPECT_EQ(findTag(l, 1013)->text(), "0123456789");
    EXPECT_EQ(findTag(l, 1207)->value, (Bytes{0x01}));
    // Taken before the queries below, so they are checked against the state that the registration
    // itself left behind.
    const auto state = emu.state();
    EXPECT_EQ(rec.fiscalDocNum, state.registration.documentNumber);
    EXPECT_EQ(rec.dateTime, format_date_time(state.registration.time));
    EXPECT_EQ(rec.fiscalSign,
              std::to_string(state.documents.at(rec.fiscalDocNum).fiscalSign));

    NiboRegistrationInfoRecord info;
    ASSERT_EQ(holder->GetRegistrationInfo(info), 0) << info.description;
    EXPECT_TRUE(info.isRegistered);
    EXPECT_EQ(info.regNum, "0000000002012345");
    EXPECT_EQ(info.inn, "6950000001");
    EXPECT_EQ(info.dateTime, rec.dateTime);
    EXPECT_EQ(info.name, "ООО \"Ромашка\"");
    EXPECT_EQ(info.address, "г. Тверь");
    EXPECT_EQ(info.location, "Зал 2");
    EXPECT_EQ(info.siteFNS, "www.nalog.gov.ru");
    EXPECT_EQ(info.senderEmail, "kkt@romashka.ru");
    EXPECT_EQ(info.ofdInn, "7704211201");
    EXPECT_EQ(info.ofdName, "ОФД");
    // The mask 0x05 is unpacked into the numbers of its set bits, in ascending order.
    EXPECT_EQ(info.taxSystem, (std::vector<int>{0, 2}));
    EXPECT_TRUE(info.agent.empty());
    EXPECT_TRUE(info.encryptData);
    EXPECT_TRUE(info.forInternet);
    EXPECT_FALSE(info.offline);
    EXPECT_TRUE(info.forExcisableGoods);
    EXPECT_TRUE(info.forLottery);
    EXPECT_FALSE(info.forGambling);
    EXPECT_EQ(info.kktSerialNumber, "0123456789");
    EXPECT_EQ(info.fnNum, state.fnSerial);
    EXPECT_EQ(info.lastDocNum, rec.fiscalDocNum);
    EXPECT_EQ(info.ffdKktVer, "1.1");
    EXPECT_EQ(info.reason, 1);
    EXPECT_EQ(info.description, kOk);

    NiboStatusRecord status;
    ASSERT_EQ(holder->GetStatus(status), 0) << status.description;
    EXPECT_EQ(status.fnStatus, 1);
    EXPECT_EQ(status.lastDocNum, rec.fiscalDocNum);
    // The registration document has not gone to the data operator yet, so it is both the one
    // waiting document and the first of them.
    EXPECT_EQ(status.unsignedDocsQty, 1u);
    EXPECT_EQ(status.unsignedDocsFirstNum, rec.fiscalDocNum);
    EXPECT_EQ(status.dateTime, "2026-01-01T10:00:00");

    NiboCommonInfo common;
    ASSERT_EQ(holder->GetCommonInfo(common), 0) << common.description;
    EXPECT_EQ(common.ffdTotalVer, "1.1");
    EXPECT_EQ(common.fnNum, state.fnSerial);
}

TEST_F(FrniboRegistration, ReregistrationSendsOp18WithTheReason)
{
    NiboRegistrationRecord first = registrationRequest();
    // A registration has to exist before it can be changed, so this first one must succeed.
    ASSERT_EQ(holder->RegisterKKT(first), 0) << first.description;
    NiboRegistrationRecord rec = registrationRequest();
    rec.reason = 2;
    // Agent kinds 1 and 6 set bits 1 and 6, 0x02 + 0x40 = 0x42. The 7 would add 0x80 and is
    // dropped, as the 9 is in the tax systems.
    rec.agent = {1, 6, 7};
    ASSERT_EQ(holder->ReregisterKKT(rec), 0) << rec.description;
    const auto lists = sentLists(18);
    ASSERT_EQ(lists.size(), 1u);
    // The reason leads the list of operation 18. A first registration carries no tag 1101, as the
    // check on operation 1 below confirms.
    EXPECT_EQ(lists[0][0].tag, 1101);
    EXPECT_EQ(lists[0][0].value, (Bytes{0x02}));
    EXPECT_EQ(findTag(lists[0], 1057)->value, (Bytes{0x42}));
    EXPECT_EQ(findTag(sentLists(1)[0], 1101), nullptr);
    EXPECT_EQ(rec.fiscalDocNum, emu.state().lastDocumentNumber);
}

TEST_F(FrniboRegistration, ReasonOutsideOneToFourFailsAfterTheIdentity)
{
    NiboRegistrationRecord rec = registrationRequest();
    // One past the highest valid reason. The check comes after the identity read, so one 0x45 is
    // in the journal, but it stops the command before a 0x53 is sent.
    rec.reason = 5;
    EXPECT_EQ(holder->RegisterKKT(rec), -213);
    EXPECT_EQ(rec.description, "Неверное значение причины перерегистрации");
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
    EXPECT_TRUE(emu.commands(0x53).empty());
}

TEST_F(FrniboRegistration, IdentityFailureStopsTheRegistration)
{
    // Without the identity there is no serial number for the list, so the registration must end
    // here with the register's error.
    emu.failCommand(0x45, 1, 1);
    NiboRegistrationRecord rec = registrationRequest();
    EXPECT_NE(holder->RegisterKKT(rec), 0);
    EXPECT_FALSE(rec.description.empty());
    EXPECT_TRUE(emu.commands(0x53).empty());
}

TEST_F(FrniboRegistration, UnregisteredDriveAnswersStatusWithoutTheExchangeFields)
{
    // The counters get values other than zero on purpose. The zeros expected in the record then
    // show that these fields were not filled for an unregistered drive, not that they happened to
    // be zero.
    emu.updateState([](tv::fremu::RegisterState& s) {
        s.unsentCount = 4;
        s.unsentFirstNumber = 9;
        s.cash = 500;
    });
    NiboStatusRecord rec;
    // Set against its usual value so that an overwrite would be noticed; in this state the query
    // must leave the field alone.
    rec.paperPresence = false; // as the command server left it
    ASSERT_EQ(holder->GetStatus(rec), 0) << rec.description;
    EXPECT_EQ(rec.description, kOk);
    EXPECT_EQ(rec.dateTime, "2026-01-01T10:00:00");
    EXPECT_FALSE(rec.shiftIsOpen);
    EXPECT_EQ(rec.fnStatus, 0);
    EXPECT_EQ(rec.unsignedDocsQty, 0u);
    EXPECT_EQ(rec.unsignedDocsFirstNum, 0u);
    EXPECT_TRUE(rec.unsignedDocsFirstDateTime.empty());
    EXPECT_EQ(rec.cash, 0);
    EXPECT_FALSE(rec.paperPresence);

    NiboRegistrationInfoRecord info;
    // Being unregistered is a valid answer and not an error: the call returns 0 with isRegistered
    // false and the texts left empty.
    ASSERT_EQ(holder->GetRegistrationInfo(info), 0);
    EXPECT_FALSE(info.isRegistered);
    EXPECT_TRUE(info.regNum.empty());
}

TEST_F(FrniboOther, StatusOfARegisteredDriveInAnOpenShift)
{
    // Two hours before 10:00:00 is 08:00:00, and the last argument is the receipt count, returned
    // as checkNum.
    emu.setShift(true, 6, kClock - 7200, 12);
    emu.updateState([](tv::fremu::RegisterState& s) {
        s.unsentCount = 3;
        s.unsentFirstNumber = 40;
        // 100 seconds before 10:00:00 is 09:58:20.
        s.unsentFirstTime = kClock - 100;
        // Five significant bytes, 4328719365 in decimal. The value does not fit into 32 bits, so a
        // narrower step on the way would lose the top byte.
        s.cash = 0x0102030405ull;
        // 0x8B has bits 0, 1, 3 and 7 set and bit 2 clear, which matches the four warnings
        // expected true and the memory overflow expected false.
        s.warnings = 0x8B;
    });
    NiboStatusRecord rec;
    ASSERT_EQ(holder->GetStatus(rec), 0) << rec.description;
    EXPECT_TRUE(rec.shiftIsOpen);
    EXPECT_EQ(rec.shiftNum, 6u);
    EXPECT_EQ(rec.checkNum, 12u);
    EXPECT_EQ(rec.shiftLastOpen, "2026-01-01T08:00:00");
    EXPECT_FALSE(rec.checkIsOpen);
    EXPECT_EQ(rec.fnStatus, 1);
    EXPECT_EQ(rec.fnNum, "9999078902001234");
    EXPECT_EQ(rec.unsignedDocsQty, 3u);
    EXPECT_EQ(rec.unsignedDocsFirstNum, 40u);
    EXPECT_EQ(rec.unsignedDocsFirstDateTime, "2026-01-01T09:58:20");
    EXPECT_EQ(rec.cash, 0x0102030405ll);
    EXPECT_TRUE(rec.fnUrgentReplacement);
    EXPECT_TRUE(rec.fnResourcesExhausted);
    EXPECT_FALSE(rec.fnMemoryOverflow);
    EXPECT_TRUE(rec.fnOfdTimeout);
    EXPECT_TRUE(rec.fnCriticalError);
    EXPECT_FALSE(rec.is24Expired);
    EXPECT_TRUE(rec.paperPresence);
    EXPECT_EQ(rec.description, kOk);
}

TEST_F(FrniboOther, StatusWithoutTheCashCounterStillAnswers)
{
    // Parameter 305 holds the cash counter. Its failure is tolerated: the field stays 0 and the
    // rest of the status is still delivered.
    emu.failParameter(305, 1);
    NiboStatusRecord rec;
    EXPECT_EQ(holder->GetStatus(rec), 0);
    EXPECT_EQ(rec.cash, 0);
}

TEST_F(FrniboOther, StatusStopsAtAFailingExchangeRead)
{
    // Unlike the cash counter, parameter 204 is required, so its failure becomes the result of the
    // whole query.
    emu.failParameter(204, 1);
    NiboStatusRecord rec;
    EXPECT_NE(holder->GetStatus(rec), 0);
    EXPECT_FALSE(rec.description.empty());
}

TEST_F(FrniboOther, StatusWithAnUndecodableDriveAnswers204)
{
    // The register answers successfully, but five bytes are too few to decode as drive
    // information. The -204 therefore comes from parsing and not from a register code.
    emu.setParamOverride(200, 200, Bytes(5, 0));
    NiboStatusRecord rec;
    EXPECT_EQ(holder->GetStatus(rec), -204);
    EXPECT_EQ(rec.description, "Ошибка разбора информации о ФН");
}

// The 24-hour rule: the register's clock against the shift's opening time.
struct ShiftAgeCase {
    // Becomes part of the test's name, where Google Test does not allow spaces, hence the joined
    // words.
    const char* name;
    const char* opened;
    const char* clock;
    // True when clock and opening time lie more than 86400 seconds apart; exactly 86400 is still
    // in time.
    bool expired;
};

class FrniboShiftAge : public NiboEmu, public ::testing::WithParamInterface<ShiftAgeCase> {};

TEST_P(FrniboShiftAge, Is24Expired)
{
    const ShiftAgeCase& c = GetParam();
    // The opening time goes to the register's shift and the clock is set separately, so the
    // computer's own time plays no part in the verdict.
    emu.setShift(true, 2, at(c.opened), 1);
    emu.setClock(at(c.clock));
    NiboStatusRecord rec;
    ASSERT_EQ(holder->GetStatus(rec), 0) << rec.description;
    // Checking both texts first makes sure that the verdict was reached from the two times of this
    // case.
    EXPECT_EQ(rec.shiftLastOpen, c.opened);
    EXPECT_EQ(rec.dateTime, c.clock);
    EXPECT_EQ(rec.is24Expired, c.expired);
}

// The first two cases differ by one second, 86401 against 86400, and so pin the comparison as
// strictly greater. The last one has the clock 86401 seconds behind the opening.
INSTANTIATE_TEST_SUITE_P(
    Boundary, FrniboShiftAge,
    ::testing::Values(
        ShiftAgeCase{"OneSecondPastADay", "2021-03-04T10:00:00", "2021-03-05T10:00:01", true},
        ShiftAgeCase{"ExactlyADay", "2021-03-04T10:00:00", "2021-03-05T10:00:00", false},
        ShiftAgeCase{"JustOpened", "2021-03-04T10:00:00", "2021-03-04T10:00:00", false},
        // A clock set back by more than a day counts as well.
        ShiftAgeCase{"ClockSetBack", "2021-03-05T10:00:01", "2021-03-04T10:00:00", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrniboOther, ClosedShiftIsNeverExpired)
{
    // Five days is 432000 seconds, far past the limit, so only the closed state can keep the flag
    // false.
    emu.setShift(false, 2, kClock - 5 * 86400);
    NiboStatusRecord rec;
    ASSERT_EQ(holder->GetStatus(rec), 0);
    EXPECT_FALSE(rec.is24Expired);
}

TEST_F(FrniboOther, CommonInformationOfAWidePrinter)
{
    NiboCommonInfo rec;
    ASSERT_EQ(holder->GetCommonInfo(rec), 0) << rec.description;
    EXPECT_EQ(rec.description, kOk);
    EXPECT_EQ(rec.dateTime, "2026-01-01T10:00:00");
    EXPECT_EQ(rec.kktNum, "0123456789");
    EXPECT_EQ(rec.model, "ФР-Тест-Ф");
    // Both numbers come from the identity answer, firmware version first and build number second.
    EXPECT_EQ(rec.programVer, "Версия ПО - 307 Номер сброки - 42");
    EXPECT_EQ(rec.fnNum, "9999078902001234");
    // Characters per line for two fonts. The line length used for printing is the first, 40, while
    // the width of 560 dots matches the second at 10 dots per character.
    EXPECT_EQ(rec.cpl, (std::vector<uint16_t>{40, 56}));
    EXPECT_EQ(rec.dpl, 560);
    EXPECT_EQ(mode()->lineLength(), 40);
    EXPECT_EQ(rec.ffdKktVer, "1.1");
    EXPECT_EQ(rec.ffdFnVer, "1.1");
    EXPECT_EQ(rec.ffdTotalVer, "1.1");
    EXPECT_EQ(rec.programDate, "1970-01-01");
    EXPECT_EQ(rec.crc, "FFFF");
    EXPECT_EQ(rec.maxGoodsSum, 1000000000);
    EXPECT_EQ(rec.maxCheckSum, 1000000000);
    EXPECT_EQ(rec.maxGoodsQty, 10000u);
}

TEST_F(FrniboOther, CommonInformationOfANarrowPrinterInAnUnregisteredRegister)
{
    // This flag makes the printer a narrow one: 25 and 40 characters, and 40 times 10 gives 400
    // dots.
    emu.setFlags(0x0002);
    emu.setUnregistered();
    NiboCommonInfo rec;
    ASSERT_EQ(holder->GetCommonInfo(rec), 0) << rec.description;
    EXPECT_EQ(rec.cpl, (std::vector<uint16_t>{25, 40}));
    EXPECT_EQ(rec.dpl, 400);
    EXPECT_EQ(mode()->lineLength(), 25);
    // Versions are read only in fiscal mode.
    EXPECT_TRUE(rec.ffdTotalVer.empty());
    // Two parameter reads in total, so the version reads were skipped and did not merely return
    // empty texts.
    EXPECT_TRUE(emu.commands(0x5C).size() == 2u);
    EXPECT_EQ(rec.programDate, "1970-01-01");
    EXPECT_EQ(rec.maxGoodsQty, 10000u);
}

TEST_F(FrniboOther, ClockFailureIsTheQueriesResult)
{
    // Parameter 11 is the register's clock. The failure stays in force for both queries, and each
    // must hand up the same code.
    emu.failParameter(11, 1);
    NiboCommonInfo common;
    EXPECT_NE(holder->GetCommonInfo(common), 0);
    EXPECT_FALSE(common.description.empty());
    NiboStatusRecord status;
    EXPECT_NE(holder->GetStatus(status), 0);
    EXPECT_EQ(status.result, common.result);
}

TEST_F(FrniboOther, RegistrationInfoStopsAtAFailingTextRead)
{
    // The text parameters are read before the identity, so a failing one ends the query with no
    // 0x45 in the journal.
    emu.failParameter(216, 1);
    NiboRegistrationInfoRecord rec;
    EXPECT_NE(holder->GetRegistrationInfo(rec), 0);
    EXPECT_FALSE(rec.description.empty());
    EXPECT_TRUE(emu.commands(0x45).empty());
}

} // namespace
} // namespace frnibo
