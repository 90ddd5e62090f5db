// 1C receipts on a Vcom register: the messages the register receives for a
// receipt, the numbers the record gets back, and the refusals.

#include <algorithm>
#include <thread>
#include <vector>

#include "common/Base64.h"
#include "common/MarkingCode.h"
#include "tests/vcom-c/C1Rig.h"

namespace vcomc {
namespace {

C1FiscalString position(const std::string& name, std::int64_t qty, std::int64_t price, const std::string& tax = "20")
{
    C1FiscalString p;
    p.Name = name;
    p.Quantity = qty;
    p.PriceWithDiscount = price;
    p.SumWithDiscount = price * qty / 1000;
    p.Tax = tax;
    return p;
}

C1CheckPackageRecord receipt(std::vector<C1FiscalString> positions)
{
    C1CheckPackageRecord rec;
    rec.sessionId = kSession;
    rec.CashierName = "Иванов И.";
    rec.CashierVATIN = "7712345678901234";
    rec.PaymentType = 1;
    rec.TaxVariant = 0;
    rec.Positions = std::move(positions);
    return rec;
}

// The register closes every receipt with these numbers.
void answerClose(Fr2Register& reg)
{
    reg.answer(kTicketClose, [](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswTicketClose&>(a);
        answ.set_fiscaldocnum(57);
        answ.set_shiftnumber(12);
        answ.set_checknumber(4);
        answ.set_fiscalsign(3826104925ULL);
        answ.set_ofdurl(utf8ToCp1251("www.nalog.gov.ru"));
    });
}

TEST(VcomC1Check, ReceiptSendsOpenOperationsCloseAndAnswersTheNumbers)
{
    C1Rig rig;
    answerClose(*rig.reg);
    auto rec = receipt({position("Молоко", 2000, 8990), position("Хлеб", 1000, 4500, "10")});
    rec.CustomerEmail = "a@b.ru";
    rec.CustomerPhone = "+79001234567";
    rec.AddressSettle = "Москва";
    rec.Name = "Атрибут";
    rec.Value = "Значение";
    rec.CustomerInfo = "ООО Ромашка";
    rec.CustomerINN = "7701234567890123";
    rec.printDoc = false;

    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(rec.CheckNumber, 57);
    EXPECT_EQ(rec.SessionNumber, 12);
    EXPECT_EQ(rec.FiscalSign, "3826104925");
    EXPECT_EQ(rec.AddressSiteInspections, "www.nalog.gov.ru");
    // The register's state is read before the close, so that a lost answer
    // can be settled.
    EXPECT_EQ(rig.reg->commands(),
              (std::vector<std::uint16_t>{kTicketOpen, kTicketOper, kTicketOper, kStatus, kTicketClose}));

    const auto open = rig.reg->requestsOf<fr2::PrCmdTicketOpen>(kTicketOpen).at(0);
    EXPECT_EQ(open.queryparams().sessionid(), kSession);
    ASSERT_TRUE(open.queryparams().has_printdoc());
    EXPECT_FALSE(open.queryparams().printdoc());
    EXPECT_EQ(open.queryparams().userparam().cashiername(), utf8ToCp1251("Иванов И."));
    EXPECT_EQ(open.queryparams().userparam().cashierinn(), "771234567890");
    EXPECT_EQ(open.paymenttype(), 1u);
    EXPECT_EQ(open.taxvariant(), 0u);
    EXPECT_EQ(open.addresssettle(), utf8ToCp1251("Москва"));
    EXPECT_FALSE(open.has_placesettle());
    EXPECT_EQ(open.userattributename(), utf8ToCp1251("Атрибут"));
    EXPECT_EQ(open.userattributeval(), utf8ToCp1251("Значение"));
    EXPECT_EQ(open.customername(), utf8ToCp1251("ООО Ромашка"));
    EXPECT_EQ(open.customerinn(), "770123456789");
    EXPECT_FALSE(open.has_automatnum());
    EXPECT_FALSE(open.has_correctiontype());

    const auto opers = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper);
    ASSERT_EQ(opers.size(), 2u);
    EXPECT_EQ(opers[0].sessionid(), kSession);
    EXPECT_EQ(opers[0].name(), utf8ToCp1251("Молоко"));
    EXPECT_EQ(opers[0].count(), 2000u);
    EXPECT_EQ(opers[0].price(), 8990u);
    EXPECT_EQ(opers[0].sumwithdiscount(), 17980u);
    EXPECT_EQ(opers[0].taxnum(), 4u);
    EXPECT_EQ(opers[1].taxnum(), 2u);
    EXPECT_FALSE(opers[0].has_agent());
    EXPECT_FALSE(opers[0].has_excise());
    EXPECT_FALSE(opers[0].has_goodcodedata());
    // Every request has its own number.
    EXPECT_NE(opers[0].requestid(), opers[1].requestid());

    const auto close = rig.reg->requestsOf<fr2::PrCmdTicketClose>(kTicketClose).at(0);
    EXPECT_EQ(close.sessionid(), kSession);
    EXPECT_EQ(close.payments().cash(), 17980u + 4500u);
    EXPECT_FALSE(close.payments().has_electronicpayment());
    EXPECT_EQ(close.customeremail(), "a@b.ru");
    EXPECT_EQ(close.customerphone(), "+79001234567");
    EXPECT_FALSE(close.has_printdoc());
}

struct RefusalCase {
    const char* name;
    std::uint16_t refusedCmd;
    int refusedAt;  // 1-based occurrence of that command
    std::vector<std::uint16_t> wire;
};

class VcomC1CheckRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Only a refused position is followed by a ticket reset.
TEST_P(VcomC1CheckRefusal, ResetFollowsOnlyARefusedPosition)
{
    const RefusalCase& c = GetParam();
    C1Rig rig;
    auto seen = std::make_shared<int>(0);
    rig.reg->answer(c.refusedCmd, [seen, at = c.refusedAt](const Message&, Message& a) {
        if (++*seen != at)
            return;
        auto* err = static_cast<PrError_T*>(a.GetReflection()->MutableMessage(&a, a.GetDescriptor()->FindFieldByName("Err")));
        err->set_code(14);
        err->set_message("\xCD\xE5\xE2\xE5\xF0\xED\xEE\xE5 \xD1\xCE\xD1\xD2\xCE\xDF\xCD\xC8\xC5");  // CP1251
    });
    auto rec = receipt({position("A", 1000, 100), position("B", 1000, 200), position("C", 1000, 300)});
    rec.CheckNumber = -1;
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 14);
    EXPECT_EQ(rec.result, 14);
    EXPECT_EQ(rec.description, "Неверное состояние");
    EXPECT_EQ(rec.CheckNumber, -1);  // outputs untouched
    EXPECT_EQ(rig.reg->commands(), c.wire);
    for (const auto& reset : rig.reg->requestsOf<fr2::PrCmdCommonSession>(kTicketReset))
        EXPECT_EQ(reset.sessionid(), kSession);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VcomC1CheckRefusal,
    ::testing::Values(RefusalCase{"open", kTicketOpen, 1, {kTicketOpen}},
                      RefusalCase{"third", kTicketOper, 3,
                                  {kTicketOpen, kTicketOper, kTicketOper, kTicketOper, kTicketReset}},
                      RefusalCase{"first", kTicketOper, 1, {kTicketOpen, kTicketOper, kTicketReset}},
                      RefusalCase{"close", kTicketClose, 1,
                                  {kTicketOpen, kTicketOper, kTicketOper, kTicketOper, kStatus, kTicketClose}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcomC1Check, ResetOutcomeDoesNotReplaceThePositionsRefusal)
{
    C1Rig rig;
    rig.reg->refuse(kTicketOper, 17);
    rig.reg->refuse(kTicketReset, 99, "reset");
    auto rec = receipt({position("A", 1000, 100)});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 17);
    EXPECT_EQ(rig.reg->commands(), (std::vector<std::uint16_t>{kTicketOpen, kTicketOper, kTicketReset}));
}

TEST(VcomC1Check, SilentPositionEndsWithTheChannelTimeoutAndAReset)
{
    C1Rig rig;
    rig.reg->silent(kTicketOper);
    auto rec = receipt({position("A", 1000, 100)});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), -217);
    EXPECT_EQ(rec.description.rfind("Ошибка физического обмена : ", 0), 0u) << rec.description;
    EXPECT_EQ(rig.reg->commands(), (std::vector<std::uint16_t>{kTicketOpen, kTicketOper, kTicketReset}));

    // The holder is ready for the next operation.
    C1LineLengthRecord line = rig.record<C1LineLengthRecord>();
    rig.reg->answer(kLineLength, [](const Message&, Message& a) {
        static_cast<fr2::PrAnswGetLineLength&>(a).set_linelength(42);
    });
    EXPECT_EQ(rig.mode->c1_GetLineLength(line), 0);
    EXPECT_EQ(line.LineLength, 42);
}

// The register's state after the lost answer shows the ticket still open:
// the receipt was not made and the failure stands.
TEST(VcomC1Check, SilentCloseEndsWithTheChannelTimeoutAndNoReset)
{
    C1Rig rig;
    rig.reg->silent(kTicketClose);
    auto rec = receipt({position("A", 1000, 100)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), -217);
    // The close waits its own 40 s (scaled), longer than the 20 s of the
    // other steps.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kTestScale(Millis{40000}));
    EXPECT_EQ(rig.reg->commands(),
              (std::vector<std::uint16_t>{kTicketOpen, kTicketOper, kStatus, kTicketClose, kStatus}));
    EXPECT_EQ(rec.CheckNumber, 0);
}

// The register answers its state before the close and refuses it after the
// lost answer: the outcome is unknown, and the description says so with the
// last document known before the close.
TEST(VcomC1Check, CloseWhoseOutcomeCannotBeReadNamesTheLastKnownDocument)
{
    C1Rig rig;
    rig.reg->silent(kTicketClose);
    auto reads = std::make_shared<int>(0);
    rig.reg->answer(kStatus, [reads](const Message&, Message& a) {
        auto& answ = static_cast<fr2::PrAnswGetStatusKKT&>(a);
        if (++*reads == 1) {
            answ.set_checkisopen(true);
            answ.set_lastdocnum(299);
        } else {
            answ.mutable_err()->set_code(99);
        }
    });
    auto rec = receipt({position("A", 1000, 100)});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), -217);
    EXPECT_EQ(rec.description.rfind("Ошибка физического обмена : ", 0), 0u) << rec.description;
    EXPECT_NE(rec.description.find(". Результат операции неизвестен: номер последнего фискального документа до "
                                   "отправки 299"),
              std::string::npos)
        << rec.description;
    EXPECT_EQ(rig.reg->commands(), (std::vector<std::uint16_t>{kTicketOpen, kTicketOper, kStatus, kTicketClose,
                                                               kStatus, kStatus, kStatus}));
    EXPECT_EQ(rec.CheckNumber, 0);
}

TEST(VcomC1Check, LateAnswersOfEarlierRequestsAreSkipped)
{
    C1Rig rig;
    answerClose(*rig.reg);
    rig.reg->strayFirst(kTicketOper);
    rig.reg->strayFirst(kTicketClose);
    auto rec = receipt({position("A", 1000, 100), position("B", 1000, 100)});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0) << rec.description;
    EXPECT_EQ(rec.CheckNumber, 57);
}

struct LocalRefusal {
    const char* name;
    std::int64_t quantity;
    std::int64_t price;
    std::int64_t sum;
    std::int64_t cash;
    int code;
};

class VcomC1CheckLocal : public ::testing::TestWithParam<LocalRefusal> {};

// Refused before the ticket is opened: nothing reaches the register.
TEST_P(VcomC1CheckLocal, RefusedBeforeAnythingIsSent)
{
    const LocalRefusal& c = GetParam();
    C1Rig rig;
    C1FiscalString p = position("A", c.quantity, c.price);
    p.SumWithDiscount = c.sum;
    auto rec = receipt({position("ok", 1000, 100), p});
    rec.Cash = c.cash;
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), c.code);
    EXPECT_EQ(rec.description, rig.layer->GetErrorText(c.code));
    EXPECT_TRUE(rig.reg->received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, VcomC1CheckLocal,
    ::testing::Values(LocalRefusal{"price_above_limit", 1000, 1000000000, 1000000000, 0, 485},
                      LocalRefusal{"sum_above_limit", 2000000, 999999, 0, 0, 485},
                      LocalRefusal{"negative_price", 1000, -5, 0, 0, 485},
                      LocalRefusal{"negative_quantity", -1000, 100, 100, 0, -514},
                      LocalRefusal{"quantity_beyond_32_bits", 4294968296LL, 1, 100, 0, -514},
                      LocalRefusal{"negative_sum", 1000, 100, -100, 0, -514},
                      LocalRefusal{"negative_cash", 1000, 100, 100, -1, -514}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcomC1Check, PositionValuesThatWouldWrapAreRefusedBeforeAnythingIsSent)
{
    using Spoil = void (*)(C1FiscalString&);
    const Spoil cases[] = {
        [](C1FiscalString& p) { p.ExciseAmount = -1; },
        [](C1FiscalString& p) { p.ExciseAmount = 4294967296LL; },
        [](C1FiscalString& p) { p.TaxSum = -20; },
        [](C1FiscalString& p) { p.TaxSum = 4294967296LL; },
        [](C1FiscalString& p) { p.Department = -1; },
    };
    C1Rig rig;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        C1FiscalString p = position("A", 1000, 100);
        cases[i](p);
        auto rec = receipt({p});
        EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), -514);
        EXPECT_EQ(rec.description, "Параметр отсутствует или имеет не верное значение");
    }
    EXPECT_TRUE(rig.reg->received().empty());
}

struct PaymentCase {
    const char* name;
    std::int64_t cash, electronic, advance, credit, provision;
    std::int64_t wantCash, wantElectronic, wantAdvance, wantCredit, wantProvision;
};

class VcomC1CheckPayments : public ::testing::TestWithParam<PaymentCase> {};

TEST_P(VcomC1CheckPayments, PaymentsAreCompletedAgainstTheTotal)
{
    const PaymentCase& c = GetParam();
    C1Rig rig;
    auto rec = receipt({position("A", 1000, 1000)});
    rec.Cash = c.cash;
    rec.ElectronicPayment = c.electronic;
    rec.AdvancePayment = c.advance;
    rec.Credit = c.credit;
    rec.CashProvision = c.provision;
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0) << rec.description;
    const auto close = rig.reg->requestsOf<fr2::PrCmdTicketClose>(kTicketClose).at(0);
    const auto& p = close.payments();
    EXPECT_EQ(p.has_cash() ? static_cast<std::int64_t>(p.cash()) : 0, c.wantCash);
    EXPECT_EQ(p.has_electronicpayment() ? static_cast<std::int64_t>(p.electronicpayment()) : 0, c.wantElectronic);
    EXPECT_EQ(p.has_advancepayment() ? static_cast<std::int64_t>(p.advancepayment()) : 0, c.wantAdvance);
    EXPECT_EQ(p.has_credit() ? static_cast<std::int64_t>(p.credit()) : 0, c.wantCredit);
    EXPECT_EQ(p.has_cashprovision() ? static_cast<std::int64_t>(p.cashprovision()) : 0, c.wantProvision);
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, VcomC1CheckPayments,
    ::testing::Values(PaymentCase{"none", 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0},
                      PaymentCase{"electronic_above", 0, 1500, 0, 0, 0, 0, 1000, 0, 0, 0},
                      PaymentCase{"cash_above_kept", 1500, 0, 0, 0, 0, 1500, 0, 0, 0, 0},
                      PaymentCase{"advance_above", 0, 0, 2000, 0, 0, 0, 0, 1000, 0, 0},
                      PaymentCase{"credit_above", 0, 0, 0, 3000, 0, 0, 0, 0, 1000, 0},
                      PaymentCase{"provision_above", 0, 0, 0, 0, 1001, 0, 0, 0, 0, 1000},
                      PaymentCase{"mixed_kept", 500, 700, 0, 0, 0, 500, 700, 0, 0, 0},
                      PaymentCase{"two_non_cash_kept", 0, 1500, 1500, 0, 0, 0, 1500, 1500, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcomC1Check, EmptyReceiptStillNamesCashZero)
{
    C1Rig rig;
    auto rec = receipt({});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    const auto close = rig.reg->requestsOf<fr2::PrCmdTicketClose>(kTicketClose).at(0);
    ASSERT_TRUE(close.payments().has_cash());
    EXPECT_EQ(close.payments().cash(), 0u);
}

struct TaxCase {
    const char* tax;
    int taxNum;  // -1: not sent
};

class VcomC1CheckTax : public ::testing::TestWithParam<TaxCase> {};

// A tax text outside the table sends no tax number (PositionsLackingRequiredFields).
TEST_P(VcomC1CheckTax, TaxTextChoosesTheTaxNumber)
{
    C1Rig rig;
    auto rec = receipt({position("A", 1000, 100, GetParam().tax)});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    const auto oper = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper).at(0);
    EXPECT_EQ(oper.has_taxnum() ? static_cast<int>(oper.taxnum()) : -1, GetParam().taxNum);
}

INSTANTIATE_TEST_SUITE_P(Texts, VcomC1CheckTax,
                         ::testing::Values(TaxCase{"none", 0}, TaxCase{"0", 1}, TaxCase{"10", 2},
                                           TaxCase{"10/110", 3}, TaxCase{"18", 4}, TaxCase{"20", 4},
                                           TaxCase{"18/118", 5}, TaxCase{"20/120", 5}));

// A position whose message lacks a required field (no tax number for its
// tax text, a goods code without its marking) is not refused before the
// ticket opens: it goes out as it is, and the register's answer decides.
struct IncompleteCase {
    const char* name;
    const char* tax;
    const char* stampType;
    const char* gtin;
    const char* serial;
    int taxNum;       // -1: not sent
    int stampType32;  // -1: no goods code
    const char* sentGtin;
};

class VcomC1CheckIncomplete : public ::testing::TestWithParam<IncompleteCase> {};

TEST_P(VcomC1CheckIncomplete, PositionsLackingRequiredFieldsGoOut)
{
    const IncompleteCase& c = GetParam();
    C1Rig rig;
    answerClose(*rig.reg);
    C1FiscalString p = position("A", 1000, 100, c.tax);
    p.StampType = c.stampType;
    p.GTIN = c.gtin;
    p.SerialNumber = c.serial;
    auto rec = receipt({p});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    EXPECT_EQ(rec.CheckNumber, 57);
    EXPECT_EQ(rig.reg->commands(), (std::vector<std::uint16_t>{kTicketOpen, kTicketOper, kStatus, kTicketClose}));
    const auto oper = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper).at(0);
    EXPECT_FALSE(oper.IsInitialized());
    EXPECT_EQ(oper.name(), "A");
    EXPECT_EQ(oper.price(), 100u);
    EXPECT_EQ(oper.has_taxnum() ? static_cast<int>(oper.taxnum()) : -1, c.taxNum);
    ASSERT_EQ(oper.has_goodcodedata(), c.stampType32 >= 0);
    if (c.stampType32 < 0)
        return;
    const auto& g = oper.goodcodedata();
    EXPECT_EQ(static_cast<int>(g.stamptype()), c.stampType32);
    EXPECT_EQ(g.gtin(), std::string(c.sentGtin));
    EXPECT_FALSE(g.has_serial());
    EXPECT_FALSE(g.has_marking());
}

INSTANTIATE_TEST_SUITE_P(
    Positions, VcomC1CheckIncomplete,
    ::testing::Values(IncompleteCase{"unknown_tax_text", "20%", "", "", "", -1, -1, ""},
                      IncompleteCase{"empty_tax_text", "", "", "", "", -1, -1, ""},
                      IncompleteCase{"stamp_02", "20", "02", "", "", 4, 2, ""},
                      IncompleteCase{"gtin_only_stamp", "20", " +7", "04601234567893", "", 4, 7, "04601234567893"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StampCase {
    const char* stampType;
    const char* gtin;
    const char* serial;
    bool attached;
    int stampType32;  // -1 when not sent
    const char* marking;
};

class VcomC1CheckStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(VcomC1CheckStamp, StampTypeDecidesTheGoodsCode)
{
    const StampCase& c = GetParam();
    C1Rig rig;
    C1FiscalString p = position("A", 1000, 100);
    p.StampType = c.stampType;
    p.GTIN = c.gtin;
    p.SerialNumber = c.serial;
    p.Stamp = "stamp";
    auto rec = receipt({p});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    const auto oper = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper).at(0);
    ASSERT_EQ(oper.has_goodcodedata(), c.attached);
    if (!c.attached)
        return;
    const auto& g = oper.goodcodedata();
    EXPECT_EQ(g.has_stamptype() ? static_cast<int>(g.stamptype()) : -1, c.stampType32);
    EXPECT_FALSE(g.has_stamp());
    EXPECT_EQ(g.marking(), std::string(c.marking));
}

INSTANTIATE_TEST_SUITE_P(
    Types, VcomC1CheckStamp,
    ::testing::Values(StampCase{"abc", "04601234567893", "ABC", false, -1, ""},
                      StampCase{"5x", "04601234567893", "ABC", true, 5, "010460123456789321ABC\x1D"},
                      StampCase{"-5", "04601234567893", "ABC", false, -1, ""},
                      StampCase{"99999999999", "", "", false, -1, ""},
                      StampCase{"2", "04601234567893", "ABC", true, 2, "010460123456789321ABC\x1D"}));

TEST(VcomC1Check, AgentDataOnlyWithTheAgentSign)
{
    C1Rig rig;
    C1FiscalString plain = position("A", 1000, 100);
    plain.PayingAgentPhone = "+79001112233";
    plain.PurveyorName = "Поставщик";
    C1FiscalString agent = plain;
    agent.SignSubjectCalculationAgent = 2;
    agent.PurveyorPhone = "+74950000000";
    agent.MoneyTransferOperatorVATIN = "7700000000";
    auto rec = receipt({plain, agent});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    const auto opers = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper);
    ASSERT_EQ(opers.size(), 2u);
    EXPECT_FALSE(opers[0].has_agent());
    EXPECT_FALSE(opers[0].has_agentdata());
    EXPECT_FALSE(opers[0].has_purveyordata());
    EXPECT_EQ(opers[1].agent(), 3u);
    EXPECT_EQ(opers[1].agentdata().payingagentphone(), "79001112233");
    EXPECT_EQ(opers[1].agentdata().moneytransferoperatorinn(), "7700000000");
    EXPECT_FALSE(opers[1].agentdata().has_payingagentoperation());
    EXPECT_EQ(opers[1].purveyordata().purveyorphone(), "74950000000");
    EXPECT_EQ(opers[1].purveyordata().purveyorname(), utf8ToCp1251("Поставщик"));
    // The leading "+" is gone from the record too.
    EXPECT_EQ(rec.Positions[1].PurveyorPhone, "74950000000");
}

TEST(VcomC1Check, PositionFieldsAndNameCut)
{
    C1Rig rig;
    C1FiscalString p = position(std::string(140, 'N'), 1500, 999, "none");
    p.SumWithDiscount = 1499;
    p.DiscountSum = 12;
    p.Department = 3;
    p.SignMethodCalculation = 1;
    p.SignCalculationObject = 10;
    p.ExciseAmount = 250;
    p.CountryOfOrigin = "643";
    p.CustomsDeclaration = "10702010/010119/0000001";
    p.AdditionalAttribute = "доп";
    auto rec = receipt({p});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    const auto oper = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper).at(0);
    EXPECT_EQ(oper.name(), std::string(128, 'N'));
    EXPECT_EQ(oper.count(), 1500u);
    EXPECT_EQ(oper.discountsum(), 12);
    EXPECT_EQ(oper.section(), 3u);
    EXPECT_EQ(oper.paymentmethod(), 1u);
    EXPECT_EQ(oper.calculationsubject(), 10u);
    EXPECT_EQ(oper.excise(), 250u);
    EXPECT_EQ(oper.codcountry(), "643");
    EXPECT_EQ(oper.declaration(), "10702010/010119/0000001");
    EXPECT_EQ(oper.additionalattribute(), utf8ToCp1251("доп"));
    EXPECT_FALSE(oper.has_measuretitle());
    EXPECT_FALSE(oper.has_plu());
    // 1.5 x 9.99 rounds half up to 14.99 for the total paid in cash.
    EXPECT_EQ(rig.reg->requestsOf<fr2::PrCmdTicketClose>(kTicketClose).at(0).payments().cash(), 1499u);
}

TEST(VcomC1Check, MarkingCodeGoesAsBinaryMarkAndNomenclatureCode)
{
    C1Rig rig;
    // A DataMatrix nomenclature code: type 44 4D, six bytes of GTIN, serial.
    const std::string binary = std::string("\x44\x4D\x00\x04\x2E\xE5\x2D\x4D", 8) + "ABC123";
    C1FiscalString marked = position("A", 1000, 100);
    marked.MarkingCode = encode64(binary);
    C1FiscalString empty = position("B", 1000, 100);
    empty.MarkingCode = encode64(std::string("\x00\x00\x61", 3));  // no nomenclature code comes out
    auto rec = receipt({marked, empty});
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), 0);
    const auto opers = rig.reg->requestsOf<fr2::PrCmdTicketOper>(kTicketOper);
    ASSERT_EQ(opers.size(), 2u);
    ASSERT_TRUE(opers[0].has_goodcodedata());
    const std::string expected = nomenclatureCodeFromBase64(encode64(binary));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.substr(0, 2), "01");
    EXPECT_EQ(opers[0].goodcodedata().marking(), expected);
    EXPECT_EQ(opers[0].goodcodedata().binarymark(), binary);
    EXPECT_FALSE(opers[0].goodcodedata().has_stamptype());
    EXPECT_FALSE(opers[1].has_goodcodedata());
}

TEST(VcomC1Check, UndecodableMarkingCodeRefusesTheReceiptBeforeAnythingIsSent)
{
    C1Rig rig;
    for (const char* code : {"!!!not base64!!!", "A"}) {
        SCOPED_TRACE(code);
        C1FiscalString broken = position("C", 1000, 100);
        broken.MarkingCode = code;
        broken.StampType = "3";  // the marking code decides, even when unreadable
        auto rec = receipt({position("ok", 1000, 100), broken});
        EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), -514);
        EXPECT_EQ(rec.description, rig.layer->GetErrorText(-514));
    }
    EXPECT_TRUE(rig.reg->received().empty());
}

}  // namespace
}  // namespace vcomc

namespace vcomc {
namespace {

// A register that numbers its documents: each close makes the next one, and
// the state reports the last.
struct NumberingRegister {
    explicit NumberingRegister(Fr2Register& reg)
    {
        reg.answer(kTicketClose, [last = last](const Message&, Message& a) {
            auto& answ = static_cast<fr2::PrAnswTicketClose&>(a);
            answ.set_fiscaldocnum(++*last);
            answ.set_shiftnumber(12);
            answ.set_fiscalsign(3826100000ULL + *last);
        });
        reg.answer(kStatus, [last = last](const Message&, Message& a) {
            auto& answ = static_cast<fr2::PrAnswGetStatusKKT&>(a);
            answ.set_checkisopen(false);
            answ.set_lastdocnum(*last);
        });
        reg.answer(kCashInOut, [last = last](const Message&, Message&) { ++*last; });
    }
    std::shared_ptr<std::uint32_t> last = std::make_shared<std::uint32_t>(300);
};

std::size_t closes(const Fr2Register& reg)
{
    std::size_t n = 0;
    for (const auto cmd : reg.commands())
        n += cmd == kTicketClose ? 1 : 0;
    return n;
}

C1CheckPackageRecord package(const std::string& xml)
{
    auto rec = receipt({position("Молоко", 1000, 8990)});
    rec.PackageXml = xml;
    return rec;
}

// The answer of a package never reached the till: the same package again
// answers the first receipt's numbers and prints nothing; once an answer is
// delivered, or another package or document came between, the same package
// is a new sale.
TEST(VcomC1Check, APackageWhoseAnswerWasNotDeliveredIsAnsweredAgain)
{
    C1Rig rig;
    NumberingRegister numbering(*rig.reg);
    auto first = package("<CheckPackage a='1'/>");
    ASSERT_EQ(rig.mode->c1_ProcessCheck(first), 0) << first.description;
    EXPECT_EQ(first.CheckNumber, 301);
    rig.mode->c1_AnswerNotDelivered();

    auto again = package("<CheckPackage a='1'/>");
    ASSERT_EQ(rig.mode->c1_ProcessCheck(again), 0) << again.description;
    EXPECT_EQ(again.CheckNumber, 301);
    EXPECT_EQ(again.SessionNumber, 12);
    EXPECT_EQ(again.FiscalSign, "3826100301");
    EXPECT_EQ(closes(*rig.reg), 1u) << "printed twice";

    // That answer was delivered: the same package is a second sale.
    auto third = package("<CheckPackage a='1'/>");
    ASSERT_EQ(rig.mode->c1_ProcessCheck(third), 0) << third.description;
    EXPECT_EQ(third.CheckNumber, 302);
    EXPECT_EQ(closes(*rig.reg), 2u);

    // Not delivered, but another package came first.
    rig.mode->c1_AnswerNotDelivered();
    auto other = package("<CheckPackage a='2'/>");
    ASSERT_EQ(rig.mode->c1_ProcessCheck(other), 0) << other.description;
    auto fourth = package("<CheckPackage a='1'/>");
    ASSERT_EQ(rig.mode->c1_ProcessCheck(fourth), 0) << fourth.description;
    EXPECT_EQ(fourth.CheckNumber, 304);
    EXPECT_EQ(closes(*rig.reg), 4u);

    // Not delivered, but a cash document came first.
    rig.mode->c1_AnswerNotDelivered();
    auto cash = rig.record<C1CashRecord>();
    cash.Amount = 100;
    rig.mode->c1_CashInOutCome(cash);
    auto fifth = package("<CheckPackage a='1'/>");
    ASSERT_EQ(rig.mode->c1_ProcessCheck(fifth), 0) << fifth.description;
    EXPECT_EQ(closes(*rig.reg), 5u);
}

// Steps that could no longer end within the answer bound are not started:
// a register this slow gets its ticket reset and the till an error that says
// so, never a receipt past the bound.
TEST(VcomC1Check, PositionsStopWhenTheRestCouldNoLongerFitTheBound)
{
    C1Rig rig;
    NumberingRegister numbering(*rig.reg);
    // Each position costs a fifth of the production step (20 s scaled by
    // 1/20: 1 s per answer would be too slow to test; the register lags
    // 250 ms, so the bound of 7.5 s scaled leaves room for about 12).
    rig.reg->answer(kTicketOper, [](const Message&, Message&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    });
    std::vector<C1FiscalString> many(40, position("Гвоздь", 1000, 100));
    auto rec = receipt(many);
    EXPECT_EQ(rig.mode->c1_ProcessCheck(rec), VelmC1Mode::kRegisterTooSlow);
    EXPECT_NE(rec.description.find("слишком медленно"), std::string::npos) << rec.description;
    const auto cmds = rig.reg->commands();
    EXPECT_EQ(cmds.back(), kTicketReset);
    EXPECT_EQ(closes(*rig.reg), 0u);
    EXPECT_LT(std::count(cmds.begin(), cmds.end(), kTicketOper), 40);
}

}  // namespace
}  // namespace vcomc
