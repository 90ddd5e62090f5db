// Shifts, cash, reports, status, device and registration information of the
// Vcom JSON command set against the register emulator.
#include "tests/vcom-b/NiboRig.h"

#include "common/Encoding.h"

namespace vcomb {
namespace {

// Command codes are the keys of the scripted register: the same constant registers an answer and
// later finds the captured request. The enum is unscoped, so its values pass as integers without
// casts. kTableParam serves both GetCommonInfo and GetRegistrationInfo, which read different parts
// of one answer.
enum : std::uint16_t {
    kShiftOpen = 103, kShiftClose = 104, kTableParam = 109, kStatus = 110, kSettlements = 111, kCash = 112,
    kXReport = 116
};

// Fills every optional text of a shift command, so a test that wants a field absent has to clear
// it after the call. The texts are UTF-8; the tests decide per protocol which of them reach the
// wire and in what encoding.
NiboShiftRecord shiftRecord(bool printDoc)
{
    NiboShiftRecord rec = withSession(NiboShiftRecord{});
    rec.printDoc = printDoc;
    rec.cashierName = "Петров";
    // Thirteen digits, one more than the twelve expected in the sent request, so the final 3 has
    // to be cut off.
    rec.cashierINN = "1234567890123";
    rec.address = "Улица";
    rec.location = "Зал";
    rec.addAttrName = "имя";
    rec.addAttrVal = "знач";
    return rec;
}

TEST(VcombShift, Fr2OpenHeaderAndAnswer)
{
    NiboRig rig(kFr2);
    fr2::PrAnswShiftOpen answer;
    answer.set_shiftnumber(12);
    // An explicit zero must come back as the text "0". An empty fiscalSign is what a record holds
    // when no sign was copied at all.
    answer.set_fiscalsign(0);
    setDateTime(*answer.mutable_shiftdatetime(), 2024, 2, 29, 9, 30, 15);
    rig.script->answer(kShiftOpen, answer);
    NiboShiftRecord rec = shiftRecord(false);
    ASSERT_EQ(rig.mode->OpenShift(rec, false), 0) << rec.description;
    EXPECT_EQ(rec.shiftNum, 12u);
    // The answer carries no document number, so the record ends with zero.
    EXPECT_EQ(rec.fiscalDocNum, 0u);
    EXPECT_EQ(rec.fiscalSign, "0");
    EXPECT_EQ(rec.dateTime, "2024-02-29T09:30:15");
    const auto req = rig.script->last<fr2::PrCmdShiftOpen>(kShiftOpen);
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
    // FR2 carries the cashier name in CP1251, so the expectation converts it instead of comparing
    // with the UTF-8 literal.
    EXPECT_EQ(req.queryparams().userparam().cashiername(), utf8ToCp1251("Петров"));
    EXPECT_EQ(req.queryparams().userparam().cashierinn(), "123456789012");
    // Presence and value are checked separately, because an absent protobuf bool also reads as
    // false. Here printDoc = false must be sent explicitly; the FR3 close test shows the flag left
    // out when it is true.
    EXPECT_TRUE(req.queryparams().has_printdoc());
    EXPECT_FALSE(req.queryparams().printdoc());
    // The record does hold an address and a place, but opening a shift over FR2 must not send
    // them.
    EXPECT_FALSE(req.has_addresssettle());
    EXPECT_FALSE(req.has_placesettle());
}

TEST(VcombShift, Fr3CloseSendsPlaceInUtf8AndTakesNestedResult)
{
    NiboRig rig(kFr3);
    fr3::PrAnswShiftClose answer;
    // FR3 wraps the shift results in a nested message, while the FR2 answers in this suite hold
    // the same fields at the top level.
    auto* r = answer.mutable_shiftcloseresult();
    r->set_shiftnumber(7);
    r->set_shiftdocnum(70);
    r->set_fiscalsign(123456);
    setDateTime(*r->mutable_shiftdatetime(), 1999, 1, 1, 0, 0);
    rig.script->answer(kShiftClose, answer);
    NiboShiftRecord rec = shiftRecord(true);
    // The two cleared fields behave differently: an empty cashier name is still sent as a present
    // field, whereas an empty INN is omitted from the request.
    rec.cashierINN.clear();
    rec.cashierName.clear();
    ASSERT_EQ(rig.mode->CloseShift(rec), 0) << rec.description;
    EXPECT_EQ(rec.shiftNum, 7u);
    EXPECT_EQ(rec.fiscalDocNum, 70u);
    EXPECT_EQ(rec.fiscalSign, "123456");
    EXPECT_EQ(rec.dateTime, ""); // year 1999 is out of range
    const auto req = rig.script->last<fr3::PrCmdShiftClose>(kShiftClose);
    EXPECT_TRUE(req.queryparams().userparam().has_cashiername());
    EXPECT_FALSE(req.queryparams().userparam().has_cashierinn());
    EXPECT_FALSE(req.queryparams().has_printdoc());
    // These strings are compared with the literals directly, so on FR3 they must leave as UTF-8
    // with no conversion to CP1251.
    EXPECT_EQ(req.addresssettle(), "Улица");
    EXPECT_EQ(req.placesettle(), "Зал");
    EXPECT_EQ(req.additionalattributename(), "имя");
    EXPECT_EQ(req.additionalattributeval(), "знач");
}

TEST(VcombShift, Fr2CloseLeavesDateAndFr3OpenWithoutResultCopiesNothing)
{
    {
        // The inner scope destroys the FR2 rig before the FR3 one is built, so the two halves
        // share no scripted answers or captured requests.
        NiboRig rig(kFr2);
        fr2::PrAnswShiftClose answer;
        answer.set_shiftnumber(3);
        answer.set_fiscalsign(99);
        rig.script->answer(kShiftClose, answer);
        NiboShiftRecord rec = shiftRecord(true);
        ASSERT_EQ(rig.mode->CloseShift(rec), 0);
        EXPECT_EQ(rec.shiftNum, 3u);
        EXPECT_EQ(rec.fiscalSign, "99");
        EXPECT_EQ(rec.dateTime, "");
    }
    NiboRig rig(kFr3);
    // A successful answer without its nested result is not an error: the call returns 0 and the
    // preset shift number 5 must survive, rather than being overwritten by a protobuf default of
    // 0.
    rig.script->answer(kShiftOpen, fr3::PrAnswShiftOpen{});
    NiboShiftRecord rec = shiftRecord(true);
    rec.shiftNum = 5;
    ASSERT_EQ(rig.mode->OpenShift(rec, false), 0);
    EXPECT_EQ(rec.shiftNum, 5u);
}

TEST(VcombShift, RegisterErrorLeavesRecordAndNotFrModeGives504)
{
    NiboRig rig(kFr2);
    // An error reported by the register is returned as its own positive code, with its text in
    // description. Failures detected on the driver side, such as -504, -507 and -514, are
    // negative.
    rig.script->answer(kShiftOpen, withErr(fr2::PrAnswShiftOpen{}, 473));
    NiboShiftRecord rec = shiftRecord(true);
    EXPECT_EQ(rig.mode->OpenShift(rec, false), 473);
    EXPECT_EQ(rec.description, "Не выполняется при открытой смене");
    EXPECT_EQ(rec.shiftNum, 0u);

    // Must follow the OpenShift check, which still needs the register to answer with 473.
    rig.emu.removeHandler(60); // the register is not in fiscal-register mode
    // A fresh record, so the description checked below cannot be left over from the first failure.
    NiboShiftRecord other = shiftRecord(true);
    EXPECT_EQ(rig.mode->CloseShift(other), -504);
    EXPECT_EQ(other.description, "Касса не в режиме ФР");
}

// One cash movement: deposit selects BringMoney or WithdrawMoney, and operType is the code
// expected on the wire, 0 for a deposit and 1 for a withdrawal.
struct CashRow {
    bool deposit;
    std::int64_t amount;
    std::uint32_t operType;
};

class VcombCash : public ::testing::TestWithParam<CashRow> {};

TEST_P(VcombCash, OperTypeAndAmount)
{
    const CashRow row = GetParam();
    NiboRig rig(kFr2);
    rig.script->answer(kCash, fr2::PrAnswCashInOutcome{});
    NiboCashRecord rec = withSession(NiboCashRecord{});
    rec.cash = row.amount;
    rec.printDoc = false;
    rec.cashierName = "К";
    ASSERT_EQ(row.deposit ? rig.mode->BringMoney(rec, true) : rig.mode->WithdrawMoney(rec), 0) << rec.description;
    const auto req = rig.script->last<fr2::PrCmdCashInOutcome>(kCash);
    EXPECT_EQ(req.opertype(), row.operType);
    // The record keeps a signed amount and the request an unsigned one, hence the cast; the rows
    // hold no negative values, so it changes nothing.
    EXPECT_EQ(req.amount(), static_cast<std::uint64_t>(row.amount));
    // Unlike opening a shift, a cash command leaves the print flag out even when printDoc is
    // false.
    EXPECT_FALSE(req.queryparams().has_printdoc());
}

// The last row pins the lower bound: a deposit of 0 is accepted and still sent to the register.
INSTANTIATE_TEST_SUITE_P(Rows, VcombCash,
                         ::testing::Values(CashRow{true, 50000, 0}, CashRow{false, 50000, 1}, CashRow{true, 0, 0}));

// A plain TEST can share the name VcombCash with the parameterised fixture, because the
// instantiated suite is registered under the Rows/ prefix.
TEST(VcombCash, NegativeAmountIsRefused)
{
    NiboRig rig(kFr3);
    NiboCashRecord rec = withSession(NiboCashRecord{});
    rec.cash = -100;
    EXPECT_EQ(rig.mode->WithdrawMoney(rec), -514);
    // The refusal has to come before sending. Converted to the unsigned wire field, -100 would
    // turn into 18446744073709551516.
    EXPECT_EQ(rig.script->count(kCash), 0u);
}

TEST(VcombReport, XReportTypeAndSettlements)
{
    NiboRig rig(kFr3);
    rig.script->answer(kXReport, fr3::PrAnswCommon{});
    NiboReportRecord report = withSession(NiboReportRecord{});
    // The report code goes out unchanged as the report type, so 2 is expected in the captured
    // request.
    report.reportCode = 2;
    ASSERT_EQ(rig.mode->PrintReport(report, 0), 0);
    const auto x = rig.script->last<fr3::PrCmdPrintXReport>(kXReport);
    EXPECT_EQ(x.reporttype(), 2u);
    EXPECT_EQ(x.queryparams().sessionid(), kSession);

    fr3::PrAnswRepCurStatOfSettl answer;
    answer.mutable_curstatofsettlresult()->set_lastdocnum(31);
    answer.mutable_curstatofsettlresult()->set_fiscalsign(777);
    setDateTime(*answer.mutable_curstatofsettlresult()->mutable_lastdocdate(), 2024, 6, 1, 12, 0, 0);
    rig.script->answer(kSettlements, answer);
    NiboFnReportRecord rec = withSession(NiboFnReportRecord{});
    rec.address = "A";
    ASSERT_EQ(rig.mode->ReportStatusOfSettlements(rec), 0);
    EXPECT_EQ(rec.fiscalDocNum, 31u);
    EXPECT_EQ(rec.fiscalSign, "777");
    EXPECT_EQ(rec.dateTime, "2024-06-01T12:00:00");
    EXPECT_EQ(rig.script->last<fr3::PrCmdRepCurStatOfSettl>(kSettlements).addresssettle(), "A");
}

TEST(VcombReport, Fr2SettlementsBareHeaderAndFailure)
{
    NiboRig rig(kFr2);
    rig.script->answer(kSettlements, withErr(fr2::PrAnswRepCurStatOfSettl{}, 477));
    NiboFnReportRecord rec = withSession(NiboFnReportRecord{});
    rec.printDoc = false;
    EXPECT_EQ(rig.mode->ReportStatusOfSettlements(rec), 477);
    EXPECT_EQ(rec.fiscalSign, "");
    // For this FR2 command the session header is the whole request, so sessionid is read directly
    // and not through queryparams.
    const auto req = rig.script->last<fr2::PrCmdCommonSessionParam>(kSettlements);
    EXPECT_EQ(req.sessionid(), kSession);
    EXPECT_FALSE(req.printdoc());
}

TEST(VcombShift, UnsupportedProtocolSendsNothing)
{
    // Neither kFr2 nor kFr3, so each command below must be refused with -507 before anything is
    // sent.
    NiboRig rig(0x30000);
    NiboShiftRecord shift = shiftRecord(true);
    NiboCashRecord cash = withSession(NiboCashRecord{});
    NiboReportRecord report = withSession(NiboReportRecord{});
    NiboFnReportRecord fn = withSession(NiboFnReportRecord{});
    NiboStatusRecord status = withSession(NiboStatusRecord{});
    NiboCommonInfo info = withSession(NiboCommonInfo{});
    NiboRegistrationInfoRecord reg = withSession(NiboRegistrationInfoRecord{});
    EXPECT_EQ(rig.mode->OpenShift(shift, false), -507);
    EXPECT_EQ(rig.mode->CloseShift(shift), -507);
    EXPECT_EQ(rig.mode->BringMoney(cash, true), -507);
    EXPECT_EQ(rig.mode->PrintReport(report, 0), -507);
    EXPECT_EQ(rig.mode->ReportStatusOfSettlements(fn), -507);
    EXPECT_EQ(rig.mode->GetStatus(status), -507);
    EXPECT_EQ(rig.mode->GetCommonInfo(info), -507);
    EXPECT_EQ(rig.mode->GetRegistrationInfo(reg), -507);
    EXPECT_EQ(reg.description, "Команда не реализована в данной ККТ");
    // Checked once after all the calls, so a single request leaked by one of them fails the test.
    EXPECT_TRUE(rig.script->requests().empty());
}

// ---- status ------------------------------------------------------------------

struct ShiftStateRow {
    // nullopt means the field is left out of the answer, which is a different case from sending a
    // zero.
    std::optional<std::uint32_t> state;
    bool open, expired;
};

class VcombShiftState : public ::testing::TestWithParam<ShiftStateRow> {};

TEST_P(VcombShiftState, Flags)
{
    NiboRig rig(kFr2);
    fr2::PrAnswGetStatusKKT answer;
    if (GetParam().state)
        answer.set_shiftstate(*GetParam().state);
    rig.script->answer(kStatus, answer);
    NiboStatusRecord rec = withSession(NiboStatusRecord{});
    ASSERT_EQ(rig.mode->GetStatus(rec), 0);
    EXPECT_EQ(rec.shiftIsOpen, GetParam().open);
    EXPECT_EQ(rec.is24Expired, GetParam().expired);
}

// State 1 is a closed shift, 2 an open one, and 3 an open one past its 24 hours, so expired comes
// together with open. A missing state reads as closed.
INSTANTIATE_TEST_SUITE_P(Rows, VcombShiftState,
                         ::testing::Values(ShiftStateRow{1, false, false}, ShiftStateRow{2, true, false},
                                           ShiftStateRow{3, true, true}, ShiftStateRow{std::nullopt, false, false}));

TEST(VcombStatus, FieldsFromTheAnswer)
{
    NiboRig rig(kFr3);
    fr3::PrAnswGetStatusKKT answer;
    // A two-digit year is taken as 20xx, so 21 becomes 2021; the omitted seconds come out as 00.
    setDateTime(*answer.mutable_kktdate(), 21, 3, 5, 14, 7);
    answer.set_paperpresence(false);
    answer.set_shiftnumber(9);
    answer.set_checklastnum(41);
    // The status is reduced rather than copied: 3 is reported as 1, while the next test shows 0
    // staying 0.
    answer.set_fnstatus(3);
    answer.set_fnserialnumber("9999078900001234");
    answer.set_lastdocnum(300);
    answer.set_cashbalance(123456);
    answer.set_checkisopen(true);
    answer.set_checkgoodsqty(2);
    // The counter decides whether the other backlog fields count. With 0 documents waiting, the
    // number 5 and the date sent below must be ignored.
    answer.set_backlogdocumentscounter(0);
    answer.set_backlogdocumentfirstnumber(5);
    setDateTime(*answer.mutable_backlogdocumentfirstdatetime(), 2024, 1, 1, 1, 1);
    rig.script->answer(kStatus, answer);
    NiboStatusRecord rec = withSession(NiboStatusRecord{});
    // Stale values from an earlier poll: GetStatus must reset them to 0 and an empty string, not
    // merely skip the assignment.
    rec.unsignedDocsFirstNum = 8;
    rec.unsignedDocsFirstDateTime = "old";
    ASSERT_EQ(rig.mode->GetStatus(rec), 0);
    EXPECT_EQ(rec.dateTime, "2021-03-05T14:07:00");
    EXPECT_FALSE(rec.paperPresence);
    EXPECT_EQ(rec.shiftNum, 9u);
    EXPECT_EQ(rec.checkNum, 41u);
    EXPECT_EQ(rec.fnStatus, 1);
    EXPECT_EQ(rec.fnNum, "9999078900001234");
    EXPECT_EQ(rec.lastDocNum, 300u);
    EXPECT_EQ(rec.cash, 123456);
    EXPECT_TRUE(rec.checkIsOpen);
    EXPECT_EQ(rec.checkGoodsQty, 2u);
    EXPECT_EQ(rec.unsignedDocsQty, 0u);
    EXPECT_EQ(rec.unsignedDocsFirstNum, 0u);
    EXPECT_EQ(rec.unsignedDocsFirstDateTime, "");
    EXPECT_EQ(rig.script->last<fr3::PrCmdCommonSession>(kStatus).sessionid(), kSession);
}

TEST(VcombStatus, PaperDefaultsPresentAndMonth13IsEmpty)
{
    NiboRig rig(kFr2);
    fr2::PrAnswGetStatusKKT answer;
    // An impossible month gives an empty date, but the call still succeeds and the remaining
    // fields are filled.
    setDateTime(*answer.mutable_kktdate(), 2021, 13, 5, 14, 7);
    answer.set_fnstatus(0);
    answer.set_backlogdocumentscounter(2);
    answer.set_backlogdocumentfirstnumber(5);
    rig.script->answer(kStatus, answer);
    NiboStatusRecord rec = withSession(NiboStatusRecord{});
    // Paper presence is missing from the answer, and the record must then say true, even over an
    // earlier false.
    rec.paperPresence = false;
    ASSERT_EQ(rig.mode->GetStatus(rec), 0);
    EXPECT_TRUE(rec.paperPresence);
    EXPECT_EQ(rec.dateTime, "");
    EXPECT_EQ(rec.fnStatus, 0);
    EXPECT_EQ(rec.unsignedDocsQty, 2u);
    // With a nonzero counter the first number is kept, the counterpart of the zero case in the
    // previous test.
    EXPECT_EQ(rec.unsignedDocsFirstNum, 5u);
}

// ---- device information ---------------------------------------------------------

TEST(VcombCommonInfo, Fr2Mapping)
{
    NiboRig rig(kFr2);
    fr2::PrAnswGetTableParamKKT a;
    a.set_model(utf8ToCp1251("Велмар"));
    a.set_firmwareversion("2.1");
    setDateTime(*a.mutable_firmwaredate(), 2023, 7, 8, 0, 0);
    a.set_fnserialnumber("FN1");
    a.set_kktserialnumber("KKT1");
    // The width sent here is not used for FR2: the record is expected to hold the single value 32.
    a.set_cpl("48");
    a.set_maxgoodssum(100);
    a.set_maxchecksum(200);
    // The wire field is 64 bits wide and the record keeps the low 32, so 4294967297 becomes 1.
    a.set_maxgoodsqty((std::uint64_t{1} << 32) + 1);
    a.set_ffdversionkkt("1.2");
    a.set_ffdversionfn("1.1");
    a.set_organizationname(utf8ToCp1251("ИП"));
    rig.script->answer(kTableParam, a);
    NiboCommonInfo rec = withSession(NiboCommonInfo{});
    ASSERT_EQ(rig.mode->GetCommonInfo(rec), 0);
    EXPECT_EQ(rec.model, "Велмар");
    EXPECT_EQ(rec.programVer, "2.1");
    EXPECT_EQ(rec.programDate, "2023-07-08T00:00:00");
    EXPECT_EQ(rec.cpl, std::vector<std::uint16_t>{32});
    EXPECT_EQ(rec.maxGoodsQty, 1u);
    EXPECT_EQ(rec.maxCheckSum, 200);
    EXPECT_EQ(rec.kktNum, "KKT1");
    EXPECT_EQ(rec.fnNum, "FN1");
    EXPECT_EQ(rec.ffdKktVer, "1.2");
    EXPECT_EQ(rec.ffdFnVer, "1.1");
    EXPECT_EQ(rec.ffdTotalVer, "");
    EXPECT_EQ(rec.verProto, kFr2);
    // Besides filling the record, GetCommonInfo updates data kept in the mode object. The
    // organization name is kept there in the register's CP1251, while texts in the record are
    // converted to UTF-8.
    EXPECT_EQ(rig.mode->deviceInfo().maxGoodsSum, 100);
    EXPECT_EQ(rig.mode->organizationName(), utf8ToCp1251("ИП"));
}

TEST(VcombCommonInfo, Fr3CplFfdAndFailureKeepsCache)
{
    NiboRig rig(kFr3);
    fr3::PrAnswGetTableParamKKT a;
    a.set_model("M");
    // FR3 sends widths as a repeated field, and their order must be preserved.
    a.add_cpl(48);
    a.add_cpl(32);
    a.set_ffdversionkkt(2);
    // FR3 sends format versions as codes. Code 2 maps to "1.05", and the unlisted code 9 falls
    // back to the same text.
    a.set_ffdversionfn(9);
    rig.script->answer(kTableParam, a);
    NiboCommonInfo rec = withSession(NiboCommonInfo{});
    ASSERT_EQ(rig.mode->GetCommonInfo(rec), 0);
    EXPECT_EQ(rec.cpl, (std::vector<std::uint16_t>{48, 32}));
    EXPECT_EQ(rec.ffdKktVer, "1.05");
    EXPECT_EQ(rec.ffdFnVer, "1.05");
    EXPECT_EQ(rec.ffdTotalVer, "");

    // Silencing comes after a successful call, so the cache is already filled. The timed-out
    // second call returns -217 and must leave model "M" in place.
    rig.script->silence(kTableParam);
    NiboCommonInfo late = withSession(NiboCommonInfo{});
    EXPECT_EQ(rig.mode->GetCommonInfo(late), -217);
    EXPECT_EQ(rig.mode->deviceInfo().model, "M");
}

// ---- registration information -----------------------------------------------------

struct ListRow {
    // The same text is fed to both the tax system and the agent field; the two expected lists
    // differ where their accepted ranges differ.
    std::string text;
    std::vector<int> taxSystems;
    std::vector<int> agents;
};

class VcombRegLists : public ::testing::TestWithParam<ListRow> {};

TEST_P(VcombRegLists, Fr2CommaLists)
{
    NiboRig rig(kFr2);
    fr2::PrAnswGetTableParamKKT a;
    a.set_taxvariant(GetParam().text);
    a.set_signofagent(GetParam().text);
    rig.script->answer(kTableParam, a);
    NiboRegistrationInfoRecord rec = withSession(NiboRegistrationInfoRecord{});
    ASSERT_EQ(rig.mode->GetRegistrationInfo(rec), 0);
    EXPECT_EQ(rec.taxSystem, GetParam().taxSystems);
    EXPECT_EQ(rec.agent, GetParam().agents);
}

// Pieces are split on commas and bad ones are dropped without failing the call. In "0, 2" the
// space spoils the second piece, and "0,,5" skips the empty one. The value 6 is valid for agents
// but not for tax systems, and 7 is valid for neither.
INSTANTIATE_TEST_SUITE_P(Rows, VcombRegLists,
                         ::testing::Values(ListRow{"0,2", {0, 2}, {0, 2}}, ListRow{"0, 2", {0}, {0}},
                                           ListRow{"0,,5", {0, 5}, {0, 5}}, ListRow{"6", {}, {6}},
                                           ListRow{"1,3,7", {1, 3}, {1, 3}}));

TEST(VcombRegInfo, Fr2Fields)
{
    NiboRig rig(kFr2);
    fr2::PrAnswGetTableParamKKT a;
    // On FR2 this flag alone marks the device as registered; the registration number stays empty
    // here and isRegistered is still true.
    a.set_fiscal(true);
    a.set_organizationname(utf8ToCp1251("ООО Ромашка"));
    a.set_organizationinn("7701234567");
    a.set_addresssettle(utf8ToCp1251("Москва"));
    a.set_ofdorganizationname(utf8ToCp1251("Такском"));
    a.set_ofdurl("ofd.ru");
    // Exceeds 16 bits, so the record's port wraps: 70000 - 65536 = 4464.
    a.set_ofdport(70000);
    a.set_offlinemode(true);
    a.set_automaticnumber("A1");
    a.set_documentnumber(1);
    rig.script->answer(kTableParam, a);
    NiboRegistrationInfoRecord rec = withSession(NiboRegistrationInfoRecord{});
    ASSERT_EQ(rig.mode->GetRegistrationInfo(rec), 0);
    EXPECT_TRUE(rec.isRegistered);
    EXPECT_EQ(rec.regNum, "");
    EXPECT_EQ(rec.name, "ООО Ромашка");
    EXPECT_EQ(rec.inn, "7701234567");
    EXPECT_EQ(rec.address, "Москва");
    EXPECT_EQ(rec.ofdName, "Такском");
    EXPECT_EQ(rec.ofdUrl, "ofd.ru");
    EXPECT_EQ(rec.ofdPort, static_cast<std::uint16_t>(70000));
    EXPECT_TRUE(rec.offline);
    EXPECT_EQ(rec.automatNum, "A1");
    EXPECT_EQ(rec.lastDocNum, 1u);
    EXPECT_FALSE(rec.forMarkedGoods);
    // GetRegistrationInfo also refreshes the cached organization name, again in CP1251.
    EXPECT_EQ(rig.mode->organizationName(), utf8ToCp1251("ООО Ромашка"));
}

TEST(VcombRegInfo, Fr3WithAndWithoutRegistrationBlock)
{
    NiboRig rig(kFr3);
    fr3::PrAnswGetTableParamKKT a;
    a.set_kktserialnumber("SN");
    a.set_fnserialnumber("FN");
    a.set_ffdversionkkt(4);
    a.set_ofdurl("o");
    a.set_ofdport(7777);
    rig.script->answer(kTableParam, a);
    // No registration block yet: isRegistered must be false, but serial numbers, format version
    // and OFD settings are still taken from the top level of the answer.
    NiboRegistrationInfoRecord bare = withSession(NiboRegistrationInfoRecord{});
    ASSERT_EQ(rig.mode->GetRegistrationInfo(bare), 0);
    EXPECT_FALSE(bare.isRegistered);
    EXPECT_EQ(bare.kktSerialNumber, "SN");
    EXPECT_EQ(bare.ffdKktVer, "1.2");
    EXPECT_EQ(bare.ofdPort, 7777);

    // r points into a, so later edits through it change the same message. The answer is handed to
    // the script again after each round of edits.
    auto* r = a.mutable_regparams();
    r->set_kktnumber("0000000001");
    r->set_ffdversiontotal(2);
    r->add_taxvariant(1);
    // FR3 sends tax systems as numbers, and 16 is kept, so the limit applied to the FR2 comma list
    // does not hold here.
    r->add_taxvariant(16);
    r->set_ismarking(true);
    // Names in the FR3 registration block arrive in CP1251, although the place strings of an FR3
    // shift close are sent in UTF-8.
    r->set_organizationname(utf8ToCp1251("Ромашка"));
    r->set_placesettle(utf8ToCp1251("Касса 1"));
    rig.script->answer(kTableParam, a);
    NiboRegistrationInfoRecord rec = withSession(NiboRegistrationInfoRecord{});
    ASSERT_EQ(rig.mode->GetRegistrationInfo(rec), 0);
    EXPECT_TRUE(rec.isRegistered);
    EXPECT_EQ(rec.regNum, "0000000001");
    EXPECT_EQ(rec.ffdTotalVer, "1.05");
    EXPECT_EQ(rec.taxSystem, (std::vector<int>{1, 16}));
    EXPECT_TRUE(rec.forMarkedGoods);
    EXPECT_EQ(rec.name, "Ромашка");
    EXPECT_EQ(rec.location, "Касса 1");
    EXPECT_TRUE(rec.agent.empty());

    // The block is still present with its other fields set. An empty registration number alone is
    // enough to make isRegistered false on FR3.
    r->set_kktnumber("");
    rig.script->answer(kTableParam, a);
    NiboRegistrationInfoRecord empty = withSession(NiboRegistrationInfoRecord{});
    ASSERT_EQ(rig.mode->GetRegistrationInfo(empty), 0);
    EXPECT_FALSE(empty.isRegistered);
}

} // namespace
} // namespace vcomb
