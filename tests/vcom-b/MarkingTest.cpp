// Marking-code checks, challenge and DK message exchanges of the Vcom JSON
// command set against the register emulator.
#include "tests/vcom-b/NiboRig.h"

namespace vcomb {
namespace {

// The numbers under which the script files its answers and recorded requests. They are 16 bits
// wide like the command numbers, so a loop can hold them in a std::uint16_t.
enum : std::uint16_t {
    kTicketOper = 106, kTicketClose = 107, kCheck = 118, kResult = 119, kAbort = 120, kAccept = 121, kReject = 122,
    kClear = 123, kSetChallenge = 124, kCheckChallenge = 125, kSetDk = 126, kGetDk = 127
};

const std::string kCode = "0104600439931256215>LN;Ug";

// One whole piece with planned status 1 and no fraction. The lookups below build their key from
// the same values (kCode, 10000, 0, 0, 1), so a change here has to be made there too.
NiboMarkingCodeRecord checkRecord()
{
    NiboMarkingCodeRecord rec = withSession(NiboMarkingCodeRecord{});
    rec.mc = kCode;
    rec.plannedStatus = 1;
    rec.qty = 10000;
    rec.measureUnit = 0;
    return rec;
}

fr3::PrAnswCheckMarkingCode localAnswer(bool online, std::optional<std::uint32_t> notRun = std::nullopt)
{
    fr3::PrAnswCheckMarkingCode a;
    a.set_onlinecheckrun(online);
    // Without a reason the field stays absent, which the layer reports differently from a reason
    // given as 0.
    if (notRun)
        a.set_onlinechecknotrunerr(*notRun);
    auto* local = a.mutable_checklocal();
    local->set_markcode("MC");
    local->set_markcodetype(5);
    local->set_prodcodetype(3);
    local->set_prodcode("PC");
    local->set_fncheckres(15);
    return a;
}

// A position of the checked code with its planned status 1, which finds the
// check by its full key.
NiboGoodsItem plannedItem()
{
    NiboGoodsItem item = withSession(NiboGoodsItem{});
    item.price = 100;
    item.qty = 10000;
    item.mc = kCode;
    // Selects the lookup by full key. Without the flag the position is matched by its code and by
    // what the receipt type allows.
    item.hasPlannedStatus = true;
    item.plannedStatus = 1;
    return item;
}

// Check and accept one code, so that it stands in the table.
void acceptCode(NiboRig& rig, NiboMarkingCodeRecord check, std::uint32_t markCheckRes = 15)
{
    rig.script->answer(kCheck, localAnswer(false, 0));
    // The check is marked as not run online, so the accept can follow without fetching a result. A
    // failed ASSERT leaves only this helper and the calling test goes on, so a later count may
    // fail because of it.
    ASSERT_EQ(rig.mode->CheckMarkingCode(check), 0) << check.description;
    fr3::PrAnswAcceptMarkingCode accepted;
    accepted.set_markcheckres(markCheckRes);
    rig.script->answer(kAccept, accepted);
    NiboMarkingCodeResultRecord rec = withSession(NiboMarkingCodeResultRecord{});
    ASSERT_EQ(rig.mode->AcceptMarkingCode(rec), 0) << rec.description;
    EXPECT_EQ(rec.MarkCheckRes, markCheckRes);
}

// An fr2 register has no marking commands. Only the two calls that would have to deliver a check
// result say so with -507; the others report success, so a shared sales flow can run through them.
// No request may reach the script in either case.
TEST(VcombMarking, Fr2AnswersWithoutExchange)
{
    NiboRig rig(kFr2);
    NiboMarkingCodeRecord check = checkRecord();
    NiboMarkingCodeResultRecord result = withSession(NiboMarkingCodeResultRecord{});
    NiboMarkingCodeResultRecord accept = withSession(NiboMarkingCodeResultRecord{});
    NiboResult abort = withSession(NiboResult{}), reject = abort, clear = abort;
    NiboChallengeRecord challenge = withSession(NiboChallengeRecord{});
    NiboDkMsgRecord dk = withSession(NiboDkMsgRecord{});
    EXPECT_EQ(rig.mode->CheckMarkingCode(check), -507);
    EXPECT_EQ(check.description, "Команда не реализована в данной ККТ");
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(result), -507);
    EXPECT_EQ(rig.mode->AcceptMarkingCode(accept), 0);
    EXPECT_EQ(rig.mode->AbortMarkingCodeChecking(abort), 0);
    EXPECT_EQ(rig.mode->RejectMarkingCode(reject), 0);
    EXPECT_EQ(rig.mode->ClearMarkingCodeValidationTable(clear), 0);
    EXPECT_EQ(rig.mode->TSPIOTSetChallenge(challenge), 0);
    EXPECT_EQ(rig.mode->TSPIOTCheckChallenge(challenge), 0);
    EXPECT_EQ(rig.mode->TSPIOTSetDKMsg(dk), 0);
    EXPECT_EQ(rig.mode->TSPIOTGetDKMsg(dk), 0);
    EXPECT_EQ(dk.description, rig.service->GetErrorText(0));
    EXPECT_TRUE(rig.script->requests().empty());
}

// The first four fields go into the record, the last three are expected in the request. An empty
// timeoutOism means the field must be absent, not zero.
struct CheckRequestRow {
    std::uint32_t qty, numerator, denominator;
    std::int32_t timeout;
    std::uint32_t count;
    bool fractions;
    std::optional<std::uint32_t> timeoutOism;
};

class VcombCheckRequest : public ::testing::TestWithParam<CheckRequestRow> {};

TEST_P(VcombCheckRequest, Fields)
{
    const auto row = GetParam();
    NiboRig rig(kFr3);
    // An empty answer is enough, since only the request is examined.
    rig.script->answer(kCheck, fr3::PrAnswCheckMarkingCode{});
    NiboMarkingCodeRecord rec = checkRecord();
    rec.qty = row.qty;
    rec.numerator = row.numerator;
    rec.denominator = row.denominator;
    rec.timeout = row.timeout;
    rec.processingMode = 2;
    rec.measureUnit = 11;
    ASSERT_EQ(rig.mode->CheckMarkingCode(rec), 0);
    const auto req = rig.script->last<fr3::PrCmdCheckMarkingCode>(kCheck);
    EXPECT_EQ(req.markfull(), kCode);
    EXPECT_EQ(req.statusplanned(), 1u);
    EXPECT_EQ(req.count(), row.count);
    EXPECT_EQ(req.has_fractup(), row.fractions);
    EXPECT_EQ(req.has_fractdown(), row.fractions);
    EXPECT_EQ(req.measure(), 11u);
    EXPECT_EQ(req.processingmode(), 2u);
    EXPECT_EQ(req.has_timeoutoism(), row.timeoutOism.has_value());
    if (row.timeoutOism) {
        EXPECT_EQ(req.timeoutoism(), *row.timeoutOism);
    }
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
}

// The count is the quantity divided by ten and cut off: 10000 gives 1000 and 25 gives 2. A nonzero
// numerator sends both fraction fields, even with a denominator of 0. The timeout is multiplied by
// 1000, so 30 becomes 30000; negative values leave it out, while 0 is sent as 0. 5000000 would
// give 5000000000, above the 32-bit range, and stops at 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Rows, VcombCheckRequest,
                         ::testing::Values(CheckRequestRow{10000, 0, 0, -1, 1000, false, std::nullopt},
                                           CheckRequestRow{10000, 1, 0, 30, 1000, true, 30000u},
                                           CheckRequestRow{25, 1, 2, 0, 2, true, 0u},
                                           CheckRequestRow{10000, 0, 0, -5, 1000, false, std::nullopt},
                                           CheckRequestRow{10000, 0, 0, 5000000, 1000, false, 0xFFFFFFFFu}));

TEST(VcombMarking, OnlineFlowAcceptAndSell)
{
    NiboRig rig(kFr3);
    NiboMarkingCodeResultRecord none = withSession(NiboMarkingCodeResultRecord{});
    // With no check started there is nothing to ask about, so the answer is 3008; the script has
    // no reply prepared for this call.
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(none), 3008);
    EXPECT_EQ(none.description, "Нет активного запроса КМ");

    rig.script->answer(kCheck, localAnswer(true));
    NiboMarkingCodeRecord check = checkRecord();
    ASSERT_EQ(rig.mode->CheckMarkingCode(check), 0);
    EXPECT_TRUE(check.OnlineCheckRun);
    EXPECT_TRUE(check.hasCheckLocal);
    EXPECT_EQ(check.MarkCode, "MC");
    EXPECT_EQ(check.ProdCode, "PC");
    EXPECT_EQ(check.FNCheckRes, 15u);
    EXPECT_FALSE(check.hasFNCheckVal);

    // 1016 means the online check is still going. The call succeeds with isCompleted false and
    // keeps the request active, so the caller can simply ask again.
    rig.script->answer(kResult, withErr(fr3::PrAnswGetMarkingCodeCheckResult{}, 1016, "WAIT"));
    NiboMarkingCodeResultRecord waiting = withSession(NiboMarkingCodeResultRecord{});
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(waiting), 0);
    EXPECT_FALSE(waiting.isCompleted);
    EXPECT_EQ(waiting.onlineResult, 0);

    fr3::PrAnswGetMarkingCodeCheckResult done;
    auto* r = done.mutable_checkresult();
    r->set_statusoismanswer(1);
    r->set_markreqcode(2);
    r->set_markreqres(3);
    r->set_markcheckres(4);
    r->set_processingmode(0);
    r->set_markcodetype(5);
    // Differs from the "MC" of the local answer, so the later checks can tell which of the two was
    // kept.
    r->set_markcode("OISM-MC");
    rig.script->answer(kResult, done);
    NiboMarkingCodeResultRecord result = withSession(NiboMarkingCodeResultRecord{});
    ASSERT_EQ(rig.mode->GetMarkingCodeCheckResult(result), 0);
    EXPECT_TRUE(result.isCompleted);
    EXPECT_TRUE(result.hasCheckResult);
    EXPECT_EQ(result.MarkReqRes, 3u);
    EXPECT_EQ(result.MarkCode, "OISM-MC");
    EXPECT_EQ(result.onlineResult, 0);

    fr3::PrAnswAcceptMarkingCode accepted;
    // Differs from the 4 in the online result: the value from the accept must replace it, both in
    // the filed entry and in the position sold.
    accepted.set_markcheckres(15);
    rig.script->answer(kAccept, accepted);
    NiboMarkingCodeResultRecord accept = withSession(NiboMarkingCodeResultRecord{});
    ASSERT_EQ(rig.mode->AcceptMarkingCode(accept), 0);
    EXPECT_EQ(rig.mode->markingCheckCount(), 1u);
    const MarkingCodeCheck* filed = rig.mode->findMarkingCheck(markingCheckKey(kCode, 10000, 0, 0, 1));
    // The pointer is read below, so a missing entry has to stop the test here.
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->MarkCheckRes, 15);
    NiboMarkingCodeResultRecord after = withSession(NiboMarkingCodeResultRecord{});
    // Accepting closes the active request: its data now lives in the table alone.
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(after), 3008);

    // The position with the planned status finds the check by its key.
    NiboGoodsItem item = plannedItem();
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    const auto oper = rig.script->last<fr3::PrCmdTicketOper>(kTicketOper);
    ASSERT_TRUE(oper.has_goodcodedata());
    const auto& g = oper.goodcodedata();
    EXPECT_EQ(g.markfull(), kCode);
    EXPECT_EQ(g.markcode(), "OISM-MC");
    EXPECT_EQ(g.markcodetype(), 5u);
    ASSERT_EQ(g.prodcode_size(), 1);
    EXPECT_EQ(g.prodcode(0).prodcodetype(), 3u);
    // The online answer supplies the mark code, which here also fills the product code in place of
    // the local "PC"; the type 3 still comes from the local answer.
    EXPECT_EQ(g.prodcode(0).prodcode(), "OISM-MC");
    EXPECT_EQ(g.fncheckres(), 15u);
    EXPECT_EQ(g.markreqcode(), 2u);
    EXPECT_EQ(g.markreqres(), 3u);
    EXPECT_EQ(g.markcheckres(), 15u);
    EXPECT_EQ(g.status(), 1u);
    EXPECT_EQ(g.fractup(), 0u);

    // A successful close ends the receipt and its checks.
    rig.script->answer(kTicketClose, fr3::PrAnswTicketClose{});
    NiboCloseCheckParams close = withSession(NiboCloseCheckParams{});
    // The checks belong to the receipt, so after a successful close the code would have to be
    // checked again before another sale.
    ASSERT_EQ(rig.mode->CloseCheck(close), 0);
    EXPECT_EQ(rig.mode->markingCheckCount(), 0u);
}

TEST(VcombMarking, PositionWithoutPlannedStatusMatchesByCodeAndReceiptType)
{
    NiboRig rig(kFr3);
    NiboMarkingCodeRecord check = checkRecord();
    // Status 2 fits a sale but not a return, so the same filed check is refused in the first
    // receipt and found in the second.
    check.plannedStatus = 2;
    acceptCode(rig, check);
    rig.script->answer(105, fr3::PrAnswTicketOpen{});
    fr3::PrAnswGetTableParamKKT info;
    info.set_model("245K");
    rig.script->answer(109, info);
    NiboOpenCheckParams open = withSession(NiboOpenCheckParams{});
    open.checkType = 1; // a return accepts statuses 3 and 4 only
    ASSERT_EQ(rig.mode->OpenCheck(open), 0);
    // The planned status flag stays off, so the check has to be found by the code and the receipt
    // type.
    NiboGoodsItem item = withSession(NiboGoodsItem{});
    item.price = 100;
    item.mc = "0104600439931256215>ln;ug"; // letter case does not matter
    item.numerator = 1;
    item.denominator = 4;
    // The code is in the table, but its status 2 isn't allowed in a return, so the position is
    // refused as if it had not been checked.
    EXPECT_EQ(rig.mode->AddGoods(item), -520);

    NiboOpenCheckParams sale = withSession(NiboOpenCheckParams{});
    sale.checkType = 0;
    // Opening another receipt keeps the table: the check accepted before the return is still there
    // for the sale.
    ASSERT_EQ(rig.mode->OpenCheck(sale), 0);
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    const auto oper = rig.script->last<fr3::PrCmdTicketOper>(kTicketOper);
    const auto& g = oper.goodcodedata();
    // The item gave no status, so it is taken from the check. The fraction 1/4 comes from the
    // item, since the check was made without one.
    EXPECT_EQ(g.status(), 2u);
    EXPECT_EQ(g.fractup(), 1u);
    EXPECT_EQ(g.fractdown(), 4u);
}

TEST(VcombMarking, SameKeyTwiceLeavesOneEntryAndClearEmptiesTheTable)
{
    NiboRig rig(kFr3);
    acceptCode(rig, checkRecord(), 1);
    // The second accept carries another result, which shows that the later entry replaces the
    // earlier one under the same key instead of being ignored.
    acceptCode(rig, checkRecord(), 2);
    EXPECT_EQ(rig.mode->markingCheckCount(), 1u);
    EXPECT_EQ(rig.mode->findMarkingCheck(markingCheckKey(kCode, 10000, 0, 0, 1))->MarkCheckRes, 2);
    NiboMarkingCodeRecord other = checkRecord();
    // The quantity is part of the key, so the same code with 20000 gets an entry of its own.
    other.qty = 20000;
    acceptCode(rig, other);
    EXPECT_EQ(rig.mode->markingCheckCount(), 2u);

    // The table goes even when the register refuses the clearing.
    rig.script->answer(kClear, withErr(fr3::PrAnswCommon{}, 475));
    NiboResult clear = withSession(NiboResult{});
    EXPECT_EQ(rig.mode->ClearMarkingCodeValidationTable(clear), 475);
    EXPECT_EQ(rig.mode->markingCheckCount(), 0u);
    NiboGoodsItem item = withSession(NiboGoodsItem{});
    item.price = 1;
    item.mc = kCode;
    item.hasPlannedStatus = true;
    item.plannedStatus = 1;
    // This position matches the entry filed first, so only the emptied table can explain the
    // refusal. After a failed clearing the codes have to be checked again.
    EXPECT_EQ(rig.mode->AddGoods(item), -520);
}

// A check left neither accepted nor rejected lends nothing to the next one:
// the entry filed by the accept and the position sold from it carry the
// second code's product code alone.
TEST(VcombMarking, UndecidedCheckLendsNothingToTheNext)
{
    NiboRig rig(kFr3);
    // Online checking has started for this code and its result is never fetched, so the request is
    // still active when the second check begins.
    fr3::PrAnswCheckMarkingCode first = localAnswer(true);
    first.mutable_checklocal()->set_prodcode("PROD-A");
    first.mutable_checklocal()->set_prodcodetype(1);
    rig.script->answer(kCheck, first);
    NiboMarkingCodeRecord a = checkRecord();
    a.mc = "0104600439931256215AAAAAA";
    ASSERT_EQ(rig.mode->CheckMarkingCode(a), 0) << a.description;

    // The code, product code and type all differ from the first answer, so anything left over
    // would show. The online check isn't run here, so the second code can be accepted at once.
    fr3::PrAnswCheckMarkingCode second = localAnswer(false, 0);
    second.mutable_checklocal()->set_prodcode("PROD-B");
    second.mutable_checklocal()->set_prodcodetype(2);
    rig.script->answer(kCheck, second);
    NiboMarkingCodeRecord b = checkRecord();
    ASSERT_EQ(rig.mode->CheckMarkingCode(b), 0) << b.description;
    fr3::PrAnswAcceptMarkingCode accepted;
    accepted.set_markcheckres(15);
    rig.script->answer(kAccept, accepted);
    NiboMarkingCodeResultRecord accept = withSession(NiboMarkingCodeResultRecord{});
    ASSERT_EQ(rig.mode->AcceptMarkingCode(accept), 0) << accept.description;

    const MarkingCodeCheck* filed = rig.mode->findMarkingCheck(markingCheckKey(kCode, 10000, 0, 0, 1));
    ASSERT_NE(filed, nullptr);
    // Two entries here would mean that the second check added its product code to the first one's
    // list. The size is also checked before front() is used, which needs a nonempty list.
    ASSERT_EQ(filed->ProdCodes.size(), 1u);
    EXPECT_EQ(filed->ProdCodes.front().code, "PROD-B");

    NiboGoodsItem item = plannedItem();
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    const auto oper = rig.script->last<fr3::PrCmdTicketOper>(kTicketOper);
    ASSERT_EQ(oper.goodcodedata().prodcode_size(), 1);
    // Without an online result the local product code goes out unchanged, unlike in the online
    // flow, where the online mark code replaces it.
    EXPECT_EQ(oper.goodcodedata().prodcode(0).prodcode(), "PROD-B");
    EXPECT_EQ(oper.goodcodedata().prodcode(0).prodcodetype(), 2u);
    EXPECT_EQ(oper.goodcodedata().markfull(), kCode);
}

// The reason is what the register sends with its local answer; the rest is what the layer must
// make of it.
struct NotRunRow {
    std::optional<std::uint32_t> reason;
    bool offline;
    int onlineResult;
    std::string text;
};

class VcombNotRun : public ::testing::TestWithParam<NotRunRow> {};

TEST_P(VcombNotRun, AnsweredWithoutExchange)
{
    const auto row = GetParam();
    NiboRig rig(kFr3);
    rig.script->answer(kCheck, localAnswer(false, row.reason));
    NiboMarkingCodeRecord check = checkRecord();
    ASSERT_EQ(rig.mode->CheckMarkingCode(check), 0);
    EXPECT_EQ(check.isOfflineMode, row.offline);
    EXPECT_EQ(check.hasOnlineCheckNotRunErr, row.reason.has_value());
    NiboMarkingCodeResultRecord result = withSession(NiboMarkingCodeResultRecord{});
    // The call succeeds even though the online check never ran: the reason becomes onlineResult,
    // taken from the answer to the check. The count below confirms that the register isn't asked.
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(result), 0);
    EXPECT_TRUE(result.isCompleted);
    EXPECT_EQ(result.onlineResult, row.onlineResult);
    EXPECT_EQ(result.onlineDescription, row.text);
    EXPECT_EQ(rig.script->count(kResult), 0u);
    NiboMarkingCodeResultRecord again = withSession(NiboMarkingCodeResultRecord{});
    // The reason is handed out once. Reading it ends the active request, so a second call finds
    // nothing.
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(again), 3008);
}

// Only 1018 marks the register as working offline. An absent reason is reported as 0 with the
// unknown-error text, and 0xFFFFFFFF is read as a signed number and gives -1.
INSTANTIATE_TEST_SUITE_P(
    Rows, VcombNotRun,
    ::testing::Values(NotRunRow{1018u, true, 1018, "ККТ зарегистрирована в автономном режиме"},
                      NotRunRow{2u, false, 2, "Ошибка динамической памяти ККТ"},
                      NotRunRow{1015u, false, 1015, "Неверные настройки ОИСМ в ККТ"},
                      NotRunRow{std::nullopt, false, 0, "Неизвестная ошибка ККТ 0"},
                      NotRunRow{0xFFFFFFFFu, false, -1, "Неизвестная ошибка ККТ -1"}));

TEST(VcombMarking, RegisterRefusalOfTheOnlineCheckIsTheOnlineResult)
{
    NiboRig rig(kFr3);
    rig.script->answer(kCheck, localAnswer(true));
    NiboMarkingCodeRecord check = checkRecord();
    ASSERT_EQ(rig.mode->CheckMarkingCode(check), 0);
    rig.script->answer(kResult, withErr(fr3::PrAnswGetMarkingCodeCheckResult{}, 421));
    NiboMarkingCodeResultRecord result = withSession(NiboMarkingCodeResultRecord{});
    // A refusal other than 1016 finishes the online check. The call still returns 0 and the 421
    // stands in onlineResult, so a caller that looks only at the return value would miss it.
    EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(result), 0);
    EXPECT_TRUE(result.isCompleted);
    EXPECT_EQ(result.onlineResult, 421);
    EXPECT_FALSE(result.onlineDescription.empty());
}

TEST(VcombMarking, RejectAndAbortDropTheRequest)
{
    NiboRig rig(kFr3);
    // Both commands must leave the same state, so each round starts a new online check and then
    // expects 3008. Neither may file anything in the table.
    for (std::uint16_t cmd : {kReject, kAbort}) {
        rig.script->answer(kCheck, localAnswer(true));
        NiboMarkingCodeRecord check = checkRecord();
        ASSERT_EQ(rig.mode->CheckMarkingCode(check), 0);
        rig.script->answer(cmd, fr3::PrAnswCommon{});
        NiboResult rec = withSession(NiboResult{});
        EXPECT_EQ(cmd == kReject ? rig.mode->RejectMarkingCode(rec) : rig.mode->AbortMarkingCodeChecking(rec), 0);
        NiboMarkingCodeResultRecord result = withSession(NiboMarkingCodeResultRecord{});
        EXPECT_EQ(rig.mode->GetMarkingCodeCheckResult(result), 3008);
    }
    EXPECT_EQ(rig.mode->markingCheckCount(), 0u);
}

// ---- challenge and DK messages ------------------------------------------------------

TEST(VcombChallenge, ValueReceivedEmptiesTheTable)
{
    NiboRig rig(kFr3);
    // Puts one entry into the table, so that the two exchanges below can show which of them
    // removes it.
    acceptCode(rig, checkRecord());
    rig.script->answer(kSetChallenge, fr3::PrAnswSetChallenge{});
    NiboChallengeRecord empty = withSession(NiboChallengeRecord{});
    ASSERT_EQ(rig.mode->TSPIOTSetChallenge(empty), 0);
    // An empty challenge is still sent as a present field, not left out.
    EXPECT_TRUE(rig.script->last<fr3::PrCmdSetChallenge>(kSetChallenge).has_challenge());
    EXPECT_EQ(empty.valueReceived, "");
    // An answer without data keeps the accepted checks; only a received value empties the table.
    EXPECT_EQ(rig.mode->markingCheckCount(), 1u);

    fr3::PrAnswSetChallenge answer;
    // The length is given because the bytes hold a zero: built from the literal alone, the string
    // would end after the first byte.
    answer.set_cryptedfndata(std::string("\x01\x00\xFF", 3));
    rig.script->answer(kSetChallenge, answer);
    NiboChallengeRecord rec = withSession(NiboChallengeRecord{});
    rec.valueSent = "abc";
    ASSERT_EQ(rig.mode->TSPIOTSetChallenge(rec), 0);
    EXPECT_EQ(rig.script->last<fr3::PrCmdSetChallenge>(kSetChallenge).challenge(), "abc");
    EXPECT_EQ(rec.valueReceived, std::string("\x01\x00\xFF", 3));
    EXPECT_EQ(rig.mode->markingCheckCount(), 0u);

    fr3::PrAnswCheckChallenge sid;
    sid.set_xfnsid("SID");
    rig.script->answer(kCheckChallenge, sid);
    NiboChallengeRecord check = withSession(NiboChallengeRecord{});
    check.valueSent = "gismt";
    ASSERT_EQ(rig.mode->TSPIOTCheckChallenge(check), 0);
    EXPECT_EQ(check.valueReceived, "SID");
    // For the check command valueSent travels as the crypted data and the answer's identifier
    // comes back in valueReceived, so one record type serves both directions.
    EXPECT_EQ(rig.script->last<fr3::PrCmdCheckChallenge>(kCheckChallenge).cryptedgismtdata(), "gismt");
}

TEST(VcombChallenge, DkMessages)
{
    NiboRig rig(kFr3);
    fr3::PrAnswGetDkMsg got;
    // Only the first message is set; the fields for the others must come back empty, not unset or
    // left over.
    got.set_dkmsg1("M1");
    rig.script->answer(kGetDk, got);
    NiboDkMsgRecord get = withSession(NiboDkMsgRecord{});
    get.first = "CTRL";
    ASSERT_EQ(rig.mode->TSPIOTGetDKMsg(get), 0);
    EXPECT_EQ(get.second, "M1");
    EXPECT_EQ(get.third, "");
    EXPECT_EQ(get.fourth, "");
    EXPECT_EQ(rig.script->last<fr3::PrCmdGetDkMsg>(kGetDk).dkctrl(), "CTRL");

    acceptCode(rig, checkRecord());
    // The register gets the request but never answers, so the call ends with the exchange error
    // -217.
    rig.script->silence(kSetDk);
    NiboDkMsgRecord set = withSession(NiboDkMsgRecord{});
    set.first = "MSG";
    set.third = "HASH";
    EXPECT_EQ(rig.mode->TSPIOTSetDKMsg(set), -217);
    // The table is emptied even though the exchange failed, so accepted codes can't be sold after
    // an attempt whose outcome is unknown. They have to be checked again.
    EXPECT_EQ(rig.mode->markingCheckCount(), 0u);
    // The script records requests it doesn't answer, so the fields can still be examined: first
    // becomes the message and third the hash.
    const auto req = rig.script->last<fr3::PrCmdSetDkMsg>(kSetDk);
    EXPECT_EQ(req.dkmsg1(), "MSG");
    EXPECT_EQ(req.hash(), "HASH");
}

} // namespace
} // namespace vcomb
