// The 1C operations other than receipts and text documents on a Vcom
// register: requests received, outputs copied, and the Err -> code/text path.

#include "tests/vcom-c/C1Rig.h"

namespace vcomc {
namespace {

// printDoc is what the record asks for; wantPrintDoc is whether the request carries the field at
// all. Asking for the print (true) leaves PrintDoc out, declining it (false) sends it explicitly.
struct ShiftPrintCase {
    const char* name;
    bool printDoc;
    bool wantPrintDoc;  // sent as false
};

class VcomC1OpenShift : public ::testing::TestWithParam<ShiftPrintCase> {};

// The answer is scripted before the call because the register looks it up when the request
// arrives. The outputs are then read from the same record that carried the inputs, and the request
// is fetched from what the register kept.
TEST_P(VcomC1OpenShift, CashierAndPrintFlagGoOutAndTheShiftComesBack)
{
    C1Rig rig;
    rig.reg->answer(kShiftOpen, [](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswShiftOpen&>(a);
        answ.set_shiftnumber(12);
        answ.set_shiftdocnum(301);
        // Only two of the four warning flags are raised, so a mix-up in the mapping shows. FnError
        // has to arrive as UrgentReplacementFN and OfdTimeout as OFDtimeout, while the other two
        // stay false.
        answ.set_fnerror(true);
        answ.set_ofdtimeout(true);
    });
    auto rec = rig.record<C1ShiftRecord>();
    rec.CashierName = "Петров";
    // An empty VATIN must leave CashierINN out of the request, not send it as an empty string;
    // has_cashierinn() below tells the two apart.
    rec.CashierVATIN = "";
    rec.printDoc = GetParam().printDoc;
    EXPECT_EQ(rig.mode->c1_OpenShift(rec), 0);
    EXPECT_EQ(rec.SessionNumber, 12);
    EXPECT_EQ(rec.DocumentNumber, 301);
    EXPECT_TRUE(rec.UrgentReplacementFN);
    EXPECT_FALSE(rec.MemoryOverflowFN);
    EXPECT_FALSE(rec.ResourcesExhaustionFN);
    EXPECT_TRUE(rec.OFDtimeout);
    const auto req = rig.reg->requestsOf<fr2::PrCmdShiftOpen>(kShiftOpen).at(0);
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
    // Records hold UTF-8, the wire holds CP1251, so the expected name is converted before it is
    // compared.
    EXPECT_EQ(req.queryparams().userparam().cashiername(), utf8ToCp1251("Петров"));
    EXPECT_FALSE(req.queryparams().userparam().has_cashierinn());
    // Presence is tested apart from the value, since an absent field also reads as false and
    // printdoc() alone could not tell the two cases apart.
    EXPECT_EQ(req.queryparams().has_printdoc(), GetParam().wantPrintDoc);
    if (req.queryparams().has_printdoc()) {
        EXPECT_FALSE(req.queryparams().printdoc());
    }
    EXPECT_FALSE(req.has_addresssettle());
    EXPECT_FALSE(req.has_placesettle());
}

INSTANTIATE_TEST_SUITE_P(Print, VcomC1OpenShift,
                         ::testing::Values(ShiftPrintCase{"printed", true, false},
                                           ShiftPrintCase{"not_printed", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// counter is the backlog the register reports; wantFirst and wantTime are what the record must
// hold afterwards. The scripted answer carries number 305 and a date in both rows, so the counter
// alone makes the difference.
struct BacklogCase {
    const char* name;
    unsigned counter;
    int wantFirst;
    const char* wantTime;
};

class VcomC1CloseShift : public ::testing::TestWithParam<BacklogCase> {};

// With counter 2 the first document comes through as 305 and 2026-12-17T09:05:07. With counter 0
// the same answer must give 0 and an empty string, although the register did send a number and a
// date.
TEST_P(VcomC1CloseShift, AlwaysPrintedWithCountersAndBacklog)
{
    const BacklogCase& c = GetParam();
    C1Rig rig;
    rig.reg->answer(kShiftClose, [&c](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswShiftClose&>(a);
        answ.set_shiftnumber(12);
        answ.set_shiftdocnum(320);
        answ.set_numberofchecks(17);
        answ.set_numberofdocuments(19);
        answ.set_backlogdocumentscounter(c.counter);
        answ.set_backlogdocumentfirstnumber(305);
        *answ.mutable_backlogdocumentfirstdatetime() = dateTime(2026, 12, 17, 9, 5, 7);
        answ.set_fnoverflow(true);
    });
    auto rec = rig.record<C1ShiftResultRecord>();
    rec.CashierName = "Петров";
    // Fifteen digits go in and twelve come out: the request is expected to hold 123456789012, so
    // the excess is cut off and the operation still succeeds.
    rec.CashierVATIN = "123456789012345";
    // Closing ignores this flag. PrintDoc stays out of the request even for false, unlike opening
    // a shift, where false is sent.
    rec.printDoc = false;
    // Stale values are put in on purpose: they prove that a zero backlog overwrites the outputs
    // with 0 and an empty string instead of merely skipping them.
    rec.BacklogDocumentFirstNumber = 77;
    rec.BacklogDocumentFirstDateTime = "left over";
    EXPECT_EQ(rig.mode->c1_CloseShift(rec), 0);
    EXPECT_EQ(rec.SessionNumber, 12);
    EXPECT_EQ(rec.DocumentNumber, 320);
    EXPECT_EQ(rec.NumberOfChecks, 17);
    EXPECT_EQ(rec.NumberOfDocuments, 19);
    EXPECT_TRUE(rec.MemoryOverflowFN);
    EXPECT_EQ(rec.BacklogDocumentsCounter, static_cast<int>(c.counter));
    EXPECT_EQ(rec.BacklogDocumentFirstNumber, c.wantFirst);
    EXPECT_EQ(rec.BacklogDocumentFirstDateTime, c.wantTime);
    const auto req = rig.reg->requestsOf<fr2::PrCmdShiftClose>(kShiftClose).at(0);
    EXPECT_FALSE(req.queryparams().has_printdoc());
    EXPECT_EQ(req.queryparams().userparam().cashierinn(), "123456789012");
}

INSTANTIATE_TEST_SUITE_P(Backlog, VcomC1CloseShift,
                         ::testing::Values(BacklogCase{"none", 0, 0, ""},
                                           BacklogCase{"two", 2, 305, "2026-12-17T09:05:07"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal is no link failure: the register's own code 13 is returned unchanged. Its message
// becomes the description, converted from CP1251 and turned from capitals into sentence case, and
// the session number 5 set beforehand survives because outputs are copied only on success.
TEST(VcomC1Shift, RefusedOpeningAnswersTheRegistersCodeAndKeepsTheOutputs)
{
    C1Rig rig;
    rig.reg->refuse(kShiftOpen, 13, "\xD1\xCC\xC5\xCD\xC0 \xCE\xD2\xCA\xD0\xDB\xD2\xC0");  // "СМЕНА ОТКРЫТА"
    auto rec = rig.record<C1ShiftRecord>();
    rec.SessionNumber = 5;
    EXPECT_EQ(rig.mode->c1_OpenShift(rec), 13);
    EXPECT_EQ(rec.description, "Смена открыта");
    EXPECT_EQ(rec.SessionNumber, 5);
}

// refuse() is called without a message here, so the Err has a code but no text to show. The
// description then has to come from the service layer's own text for 485.
TEST(VcomC1Shift, RegisterCodeWithoutMessageTakesTheCodesText)
{
    C1Rig rig;
    rig.reg->refuse(kShiftClose, 485);
    auto rec = rig.record<C1ShiftResultRecord>();
    EXPECT_EQ(rig.mode->c1_CloseShift(rec), 485);
    EXPECT_EQ(rec.description, rig.layer->GetErrorText(485));
}

// amount is signed as 1C passes it; sent is unsigned because the wire carries the direction
// separately, in operType: 0 for zero and above, 1 for below zero.
struct CashCase {
    const char* name;
    std::int64_t amount;
    unsigned operType;
    std::uint64_t sent;
};

class VcomC1Cash : public ::testing::TestWithParam<CashCase> {};

// For example, -150000 goes out as operation 1 with amount 150000. The cashier is filled in but
// only the operation, amount, session and missing PrintDoc are checked.
TEST_P(VcomC1Cash, SignChoosesTheOperationAndTheAmountIsItsMagnitude)
{
    const CashCase& c = GetParam();
    C1Rig rig;
    auto rec = rig.record<C1CashRecord>();
    rec.CashierName = "Петров";
    rec.Amount = c.amount;
    rec.printDoc = false;
    EXPECT_EQ(rig.mode->c1_CashInOutCome(rec), 0);
    const auto req = rig.reg->requestsOf<fr2::PrCmdCashInOutcome>(kCashInOut).at(0);
    EXPECT_EQ(req.opertype(), c.operType);
    EXPECT_EQ(req.amount(), c.sent);
    // A printDoc of false is not passed on for cash operations; the field stays absent, as when
    // closing a shift.
    EXPECT_FALSE(req.queryparams().has_printdoc());
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
}

// The last row guards the edge of the range: the magnitude of INT64_MIN is 9223372036854775808,
// one more than INT64_MAX, so negating the amount as a signed number would overflow. The zero row
// fixes that nothing to move still counts as a deposit and is sent.
INSTANTIATE_TEST_SUITE_P(
    Amounts, VcomC1Cash,
    ::testing::Values(CashCase{"deposit", 50000, 0, 50000}, CashCase{"zero", 0, 0, 0},
                      CashCase{"withdrawal", -150000, 1, 150000},
                      CashCase{"most_negative", INT64_MIN, 1, 9223372036854775808ULL}),
    [](const auto& info) { return std::string(info.param.name); });

// The test sets no report type, so the 1 in the request has to come from the mode itself.
TEST(VcomC1Reports, XReportIsTypeOneWithoutTheCashier)
{
    C1Rig rig;
    auto rec = rig.record<C1CashierRecord>();
    rec.CashierName = "Петров";
    EXPECT_EQ(rig.mode->c1_PrintXReport(rec), 0);
    const auto req = rig.reg->requestsOf<fr2::PrCmdPrintXReport>(kXReport).at(0);
    EXPECT_EQ(req.reporttype(), 1u);
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
}

// Outputs are copied field by field. The answer sets neither the number of documents nor the first
// backlog number, so 8 and 9 must stay; with a backlog of 3 there is no reason to clear the first
// document either.
TEST(VcomC1Reports, SettlementsCopyOnlyWhatTheRegisterReported)
{
    C1Rig rig;
    rig.reg->answer(kSettlements, [](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswRepCurStatOfSettl&>(a);
        answ.set_lastdocnum(400);
        answ.set_checklastnum(33);
        answ.set_backlogdocumentscounter(3);
        *answ.mutable_backlogdocumentfirstdatetime() = dateTime(26, 1, 2, 3, 4, 75);
        answ.set_fnfail(true);
    });
    auto rec = rig.record<C1ShiftResultRecord>();
    rec.printDoc = false;
    rec.NumberOfDocuments = 8;
    rec.BacklogDocumentFirstNumber = 9;
    EXPECT_EQ(rig.mode->c1_ReportCurrentStatusOfSettlements(rec), 0);
    EXPECT_EQ(rec.DocumentNumber, 400);
    EXPECT_EQ(rec.NumberOfChecks, 33);
    EXPECT_EQ(rec.NumberOfDocuments, 8);
    EXPECT_EQ(rec.BacklogDocumentsCounter, 3);
    EXPECT_EQ(rec.BacklogDocumentFirstNumber, 9);
    // Built from year 26 and second 75: a two-digit year is moved into the 2000s, and a second out
    // of range becomes 00 rather than rolling the time over to 03:05:15.
    EXPECT_EQ(rec.BacklogDocumentFirstDateTime, "2026-01-02T03:04:00");
    EXPECT_TRUE(rec.ResourcesExhaustionFN);
    // This request is of the common session type, with PrintDoc at its top level instead of inside
    // QueryParams, and here false is sent explicitly.
    const auto req = rig.reg->requestsOf<fr2::PrCmdCommonSessionParam>(kSettlements).at(0);
    ASSERT_TRUE(req.has_printdoc());
    EXPECT_FALSE(req.printdoc());
}

// The register reports first document 80 together with a backlog of 0. The counter wins: neither
// 80 nor the earlier 70 may remain, and the earlier date is emptied too.
TEST(VcomC1Status, StatusFillsNumbersAndAZeroBacklogClearsTheFirstDocument)
{
    C1Rig rig;
    rig.reg->answer(kStatus, [](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswGetStatusKKT&>(a);
        answ.set_lastdocnum(88);
        answ.set_shiftnumber(12);
        answ.set_shiftstate(2);
        answ.set_backlogdocumentscounter(0);
        answ.set_backlogdocumentfirstnumber(80);
    });
    auto rec = rig.record<C1StatusRecord>();
    rec.BacklogDocumentFirstNumber = 70;
    rec.BacklogDocumentFirstDateTime = "2026-01-01T00:00:00";
    EXPECT_EQ(rig.mode->c1_GetCurrentStatus(rec), 0);
    EXPECT_EQ(rec.CheckNumber, 88);
    EXPECT_EQ(rec.SessionNumber, 12);
    EXPECT_EQ(rec.SessionState, 2);
    EXPECT_EQ(rec.BacklogDocumentsCounter, 0);
    EXPECT_EQ(rec.BacklogDocumentFirstNumber, 0);
    EXPECT_EQ(rec.BacklogDocumentFirstDateTime, "");
    EXPECT_EQ(rig.reg->requestsOf<fr2::PrCmdCommonSession>(kStatus).at(0).sessionid(), kSession);
}

// Most values are copied as they are, but three kinds are converted: the document number 4321
// becomes text, the date becomes an ISO string, and the organization name and place go from CP1251
// to UTF-8.
TEST(VcomC1Status, DeviceDataCopiesTheRegistrationTable)
{
    C1Rig rig;
    rig.reg->answer(kTableParam, [](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswGetTableParamKKT&>(a);
        answ.set_kktserialnumber("0000000000012345");
        answ.set_fiscal(true);
        answ.set_fnserialnumber("9999078900001234");
        answ.set_kktnumber("0000000001012345");
        answ.set_ffdversionfn("1.2");
        answ.set_documentnumber(4321);
        *answ.mutable_datetime() = dateTime(2026, 3, 4, 5, 6, 7);
        answ.set_organizationname(utf8ToCp1251("ООО Ромашка"));
        answ.set_organizationinn("7701234567");
        answ.set_placesettle(utf8ToCp1251("Магазин"));
        answ.set_taxvariant("0,1");
        answ.set_offlinemode(true);
        answ.set_signofagent("1,2");
        answ.set_automaticmode(true);
        answ.set_ofdinn("7704211201");
        answ.set_fnswebsite("www.nalog.gov.ru");
    });
    auto rec = rig.record<C1DataKktRecord>();
    // The scripted answer sets neither of these two fields, so their "kept" must outlive the call;
    // a blanket copy would blank them.
    rec.AddressSettle = "kept";
    rec.FFDVersionKKT = "kept";
    EXPECT_EQ(rig.mode->c1_GetDataKKT(rec), 0);
    EXPECT_EQ(rec.KKTSerialNumber, "0000000000012345");
    EXPECT_TRUE(rec.Fiscal);
    EXPECT_EQ(rec.FNSerialNumber, "9999078900001234");
    EXPECT_EQ(rec.KKTNumber, "0000000001012345");
    EXPECT_EQ(rec.FFDVersionFN, "1.2");
    EXPECT_EQ(rec.FFDVersionKKT, "kept");
    EXPECT_EQ(rec.DocumentNumber, "4321");
    EXPECT_EQ(rec.DateTime, "2026-03-04T05:06:07");
    EXPECT_EQ(rec.OrganizationName, "ООО Ромашка");
    EXPECT_EQ(rec.VATIN, "7701234567");
    EXPECT_EQ(rec.AddressSettle, "kept");
    EXPECT_EQ(rec.PlaceSettle, "Магазин");
    EXPECT_EQ(rec.TaxVariant, "0,1");
    EXPECT_TRUE(rec.OfflineMode);
    EXPECT_EQ(rec.SignOfAgent, "1,2");
    EXPECT_TRUE(rec.AutomaticMode);
    EXPECT_EQ(rec.OFDVATIN, "7704211201");
    EXPECT_EQ(rec.FNSWebSite, "www.nalog.gov.ru");
}

// The two halves have different sources. The line length is an fr2 answer scripted here, whereas
// the device description is put together from the version data in the emulator's options.
TEST(VcomC1Status, LineLengthAndDeviceTest)
{
    C1Rig rig;
    rig.reg->answer(kLineLength, [](const Message&, Message& a) {
        static_cast<fr2::PrAnswGetLineLength&>(a).set_linelength(48);
    });
    auto line = rig.record<C1LineLengthRecord>();
    EXPECT_EQ(rig.mode->c1_GetLineLength(line), 0);
    EXPECT_EQ(line.LineLength, 48);

    auto test = rig.record<C1DeviceTestRecord>();
    EXPECT_EQ(rig.mode->c1_DeviceTest(test), 0) << test.description;
    EXPECT_EQ(test.DeviceDescription, "245K, версия ПО: 2024-03-01 12:00, №: 0000000000012345");
}

// Without a serial number the whole last part of the description goes, its separator and label
// included, so the text ends after the software date. The model name arrives in CP1251 and must
// come out as UTF-8.
TEST(VcomC1Status, DeviceTestWithoutSerialNumberAndACp1251Model)
{
    vcomemu::Options options;
    options.version.serialNumber.reset();
    options.version.model = "\xC2\xE5\xEB\xFC\xEC\xE0\xF0";  // "Вельмар" in CP1251
    C1Rig rig(options);
    auto test = rig.record<C1DeviceTestRecord>();
    EXPECT_EQ(rig.mode->c1_DeviceTest(test), 0) << test.description;
    EXPECT_EQ(test.DeviceDescription, "Вельмар, версия ПО: 2024-03-01 12:00");
}

TEST(VcomC1Status, DeviceTestRefusedKeepsTheDescription)
{
    vcomemu::Options options;
    // Options have to be complete before the rig is built, because its constructor moves them into
    // the emulator.
    options.version.errCode = 31;
    C1Rig rig(options);
    auto test = rig.record<C1DeviceTestRecord>();
    test.DeviceDescription = "kept";
    EXPECT_EQ(rig.mode->c1_DeviceTest(test), 31);
    EXPECT_EQ(test.DeviceDescription, "kept");
}

// The first two operations answer a fixed -507 with a fixed text. The drawer succeeds without
// doing anything, and must replace the leftover result 5 with 0. The empty list at the end proves
// that none of the three reached the fr2 pipe.
TEST(VcomC1Fixed, UnavailableOperationsAndTheDrawerSendNothing)
{
    C1Rig rig;
    auto fn = rig.record<C1OperationFnRecord>();
    EXPECT_EQ(rig.mode->c1_OperationFN(fn), -507);
    EXPECT_EQ(fn.description, "Команда не реализована в данной ККТ");
    auto corr = rig.record<C1CorrectionRecord>();
    EXPECT_EQ(rig.mode->c1_ProcessCorrectionCheck(corr), -507);
    EXPECT_EQ(corr.description, "Команда не реализована в данной ККТ");
    auto drawer = rig.record<C1CommonRecord>();
    drawer.result = 5;
    EXPECT_EQ(rig.mode->c1_OpenCashDrawer(drawer), 0);
    EXPECT_EQ(drawer.result, 0);
    EXPECT_EQ(drawer.description, rig.layer->GetErrorText(0));
    EXPECT_TRUE(rig.reg->received().empty());
}

// Only the X report is silenced, so the status request that follows on the same link gets its
// answer. It shows that a timeout does not leave the channel blocked or the late exchange mixed
// into the next one.
TEST(VcomC1Link, SilentRegisterAnswersTheChannelTimeoutAndTheNextOperationWorks)
{
    C1Rig rig;
    rig.reg->silent(kXReport);
    auto rec = rig.record<C1CashierRecord>();
    EXPECT_EQ(rig.mode->c1_PrintXReport(rec), -217);
    EXPECT_EQ(rec.description, "Ошибка физического обмена : " + VelmServiceLayer::LinkStatusText(-1));
    auto status = rig.record<C1StatusRecord>();
    EXPECT_EQ(rig.mode->c1_GetCurrentStatus(status), 0) << status.description;
}

TEST(VcomC1Link, RegisterWithoutFiscalPipeAnswersNotInFiscalMode)
{
    C1Rig rig;
    // Taken away after the rig has connected: the link itself is up and only the fiscal command
    // pipe is gone, which must give -504 and not a timeout code.
    rig.emu.removeHandler(vcomemu::pipe::kFr2Cmd);
    auto rec = rig.record<C1LineLengthRecord>();
    EXPECT_EQ(rig.mode->c1_GetLineLength(rec), -504);
    EXPECT_EQ(rec.description, "Касса не в режиме ФР");
}

}  // namespace
}  // namespace vcomc
