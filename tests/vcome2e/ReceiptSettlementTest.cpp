// Receipts whose close leaves the outcome unknown, through the real tilvard
// (the twin with shortened link waits) and the Vcom register emulator: the
// register makes the receipt (or never gets the close) and then stays silent
// to the state reads, so the till gets "outcome unknown". Each row goes on
// the way a till would (another document, a changed receipt, a new session,
// a repeat) and ends with the repeated close; the register must hold exactly
// one receipt per sale, and every success must carry that receipt's own
// numbers. Then the marking rows (a check answered without the local check,
// marking codes that are not base64) and the 1C package memory.
#include "tests/vcome2e/ServiceClient.h"

#include <chrono>
#include <ostream>

#include "common/Base64.h"
#include "service/ServiceTimes.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace {

using namespace vcome2e;
using vcomemu::LinkCut;

constexpr const char* kUnknownWords = "Результат операции неизвестен";
constexpr std::uint16_t kCheckMarking = 118;
constexpr std::uint16_t kAcceptMarking = 121;

class SettlementRoad : public ServiceRoad {
protected:
    explicit SettlementRoad(std::uint32_t verProto) : ServiceRoad(verProto) { startOptions.shortLinkWaits = true; }

    std::vector<vcomemu::FiscalDocument> receipts() const { return reg.receipts(); }

    std::size_t count(std::uint16_t cmd) const
    {
        std::size_t n = 0;
        for (const auto c : reg.commands())
            n += c == cmd ? 1 : 0;
        return n;
    }

    void openSession()
    {
        const json::Value opened = call(openSessionRequest());
        ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
        sessionKey = textOf(opened, "sessionKey");
    }

    void openSessionAndShift()
    {
        openSession();
        if (HasFatalFailure())
            return;
        const json::Value shift = command("OpenShift", R"("cashierInfo":{"cashierName":"Иванова"})");
        ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
    }

    void buildReceipt()
    {
        const json::Value check =
            command("OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
        ASSERT_EQ(intOf(check, "result"), 0) << textOf(check, "description");
        const json::Value added =
            command("AddGoods", R"("productName":"Молоко","qty":20000,"price":8990,"sum":17980,"taxCode":1)");
        ASSERT_EQ(intOf(added, "result"), 0) << textOf(added, "description");
    }

    json::Value closeCheck() { return command("CloseCheck", R"("payment":{"cash":20000})"); }

    // The close reaches the register (or not), the answer is lost and every
    // state read after it goes unanswered: the till hears "unknown".
    void closeWithUnknownOutcome(bool registerMakesIt)
    {
        reg.fiscal->cutLinkOn(kTicketClose, registerMakesIt ? LinkCut::AfterAcknowledge : LinkCut::BeforeAcknowledge);
        reg.fiscal->silentOnTimes(kGetStatus, 3, 1);  // the read before the close is answered
        const json::Value first = closeCheck();
        ASSERT_NE(intOf(first, "result"), 0) << "a close answered without its outcome";
        ASSERT_NE(textOf(first, "description").find(kUnknownWords), std::string::npos)
            << textOf(first, "description");
        ASSERT_EQ(receipts().size(), registerMakesIt ? 1u : 0u);
    }

    // A success that names the first receipt the register made, of `sales`
    // receipts in all (one per sale).
    void expectReceiptNumbers(const json::Value& answer, std::size_t sales = 1)
    {
        const auto made = receipts();
        ASSERT_EQ(made.size(), sales) << "the sales were registered " << made.size() << " times";
        ASSERT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description") << "\n" << service.output();
        EXPECT_EQ(intOf(answer, "fiscalDocNum"), made[0].number);
        EXPECT_EQ(intOf(answer, "checkNum"), made[0].checkNumber);
        EXPECT_EQ(intOf(answer, "shiftNum"), made[0].shiftNumber);
        // The state read carries no fiscal sign: none, never another document's.
        const std::string sign = textOf(answer, "fiscalSign");
        EXPECT_TRUE(sign.empty() || sign == std::to_string(0x5A5A0000u + made[0].number)) << sign;
    }
};

// ---- the JSON road ----------------------------------------------------------

enum class Between { Nothing, ShiftCloseAndOpen, AddGoods, NewSession, FailedOpenSessionThenNew, C1Receipt };

struct UnknownRow {
    const char* name;
    bool registerMakesIt;
    Between between;
};

void PrintTo(const UnknownRow& row, std::ostream* os) { *os << row.name; }

class UnknownOutcome : public SettlementRoad, public ::testing::WithParamInterface<UnknownRow> {
protected:
    UnknownOutcome() : SettlementRoad(kFr3) {}

    void goBetween(Between between)
    {
        switch (between) {
        case Between::Nothing:
            break;
        case Between::ShiftCloseAndOpen: {
            // The receipt's outcome is settled before the shift documents, and
            // kept for the repeated close.
            const json::Value closed = command("CloseShift", R"("cashierInfo":{"cashierName":"Иванова"})");
            EXPECT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
            const json::Value opened = command("OpenShift", R"("cashierInfo":{"cashierName":"Иванова"})");
            EXPECT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
            break;
        }
        case Between::AddGoods: {
            const std::size_t opers = count(kTicketOper);
            const json::Value added =
                command("AddGoods", R"("productName":"Хлеб","qty":10000,"price":4500,"sum":4500,"taxCode":1)");
            EXPECT_NE(intOf(added, "result"), 0) << "the frozen receipt took a position";
            EXPECT_NE(textOf(added, "description").find("CloseCheck"), std::string::npos);
            EXPECT_NE(textOf(added, "description").find("ResetCheck"), std::string::npos);
            EXPECT_EQ(count(kTicketOper), opers);
            const json::Value check =
                command("OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
            EXPECT_NE(intOf(check, "result"), 0) << "a new receipt opened over the unsettled one";
            break;
        }
        case Between::NewSession:
            EXPECT_EQ(intOf(command("CloseSession"), "result"), 0);
            openSession();
            break;
        case Between::C1Receipt: {
            // Another sale on the 1C road, whose reset ahead of the package
            // must not forget the close still unknown.
            const json::Value c1 =
                command("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(kCheckPackage) + "\"");
            ASSERT_EQ(intOf(c1, "result"), 0) << textOf(c1, "description") << "\n" << service.output();
            const auto made = receipts();
            ASSERT_EQ(made.size(), 2u);
            EXPECT_EQ(intOf(c1, "CheckNumber"), made.back().number);
            EXPECT_EQ(intOf(c1, "SessionNumber"), made.back().shiftNumber);
            break;
        }
        case Between::FailedOpenSessionThenNew: {
            EXPECT_EQ(intOf(command("CloseSession"), "result"), 0);
            reg.emu.setSilent(true);
            const json::Value refused = call(openSessionRequest());
            EXPECT_NE(intOf(refused, "result"), 0);
            reg.emu.setSilent(false);
            openSession();
            break;
        }
        }
    }
};

TEST_P(UnknownOutcome, TheRepeatedCloseAnswersTheOneReceipt)
{
    const UnknownRow& row = GetParam();
    openSessionAndShift();
    buildReceipt();
    if (HasFatalFailure())
        return;
    closeWithUnknownOutcome(row.registerMakesIt);
    if (HasFatalFailure())
        return;
    goBetween(row.between);
    if (HasFatalFailure())
        return;
    const std::size_t sales = row.between == Between::C1Receipt ? 2u : 1u;
    expectReceiptNumbers(closeCheck(), sales);
    // Settled: the receipt is gone, and the till is told so.
    const json::Value again = closeCheck();
    EXPECT_NE(intOf(again, "result"), 0);
    EXPECT_EQ(receipts().size(), sales);
    const json::Value added =
        command("AddGoods", R"("productName":"Хлеб","qty":10000,"price":4500,"sum":4500,"taxCode":1)");
    EXPECT_NE(intOf(added, "result"), 0) << "a position went into no receipt";
    EXPECT_FALSE(reg.fiscal->state().ticketOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnknownOutcome,
    ::testing::Values(UnknownRow{"MadeThenRepeat", true, Between::Nothing},
                      UnknownRow{"NotMadeThenRepeat", false, Between::Nothing},
                      UnknownRow{"MadeThenShiftDocuments", true, Between::ShiftCloseAndOpen},
                      UnknownRow{"MadeThenAddGoods", true, Between::AddGoods},
                      UnknownRow{"NotMadeThenAddGoods", false, Between::AddGoods},
                      UnknownRow{"MadeThenNewSession", true, Between::NewSession},
                      UnknownRow{"MadeThenFailedOpenSession", true, Between::FailedOpenSessionThenNew},
                      UnknownRow{"MadeThenA1CReceipt", true, Between::C1Receipt}),
    [](const ::testing::TestParamInfo<UnknownRow>& info) { return std::string(info.param.name); });

class StateRoad : public SettlementRoad {
protected:
    StateRoad() : SettlementRoad(kFr3) {}
};

// The JSON close never reached the register and a 1C package follows: the
// 1C road's reset drops the register's ticket, the settlement before the
// package finds no receipt, and the package is printed; the repeated close
// then says the receipt is gone, never success with the 1C receipt's numbers.
TEST_F(StateRoad, AnUnknownCloseNotMadeEndsWhenA1CPackageTakesTheRegister)
{
    openSessionAndShift();
    buildReceipt();
    if (HasFatalFailure())
        return;
    closeWithUnknownOutcome(false);
    if (HasFatalFailure())
        return;
    const json::Value c1 =
        command("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(kCheckPackage) + "\"");
    ASSERT_EQ(intOf(c1, "result"), 0) << textOf(c1, "description") << "\n" << service.output();
    const auto made = receipts();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(intOf(c1, "CheckNumber"), made[0].number);
    const json::Value again = closeCheck();
    EXPECT_EQ(intOf(again, "result"), -525) << textOf(again, "description");
    EXPECT_EQ(receipts().size(), 1u);
}

// The state read after a lost close leaves out the last document number:
// nothing tells the receipt from no document, so the outcome is unknown,
// never success; the repeat, with the number back, answers the receipt.
TEST_F(StateRoad, AStateWithoutTheLastDocumentNumberDecidesNothing)
{
    openSessionAndShift();
    buildReceipt();
    if (HasFatalFailure())
        return;
    reg.fiscal->cutLinkOn(kTicketClose, LinkCut::AfterAcknowledge);
    reg.fiscal->statusWithoutLastDocNum(1, 1);
    const json::Value first = closeCheck();
    EXPECT_NE(intOf(first, "result"), 0) << "answered as made without the document number";
    EXPECT_NE(textOf(first, "description").find(kUnknownWords), std::string::npos) << textOf(first, "description");
    expectReceiptNumbers(closeCheck());
}

// The close goes unanswered for its whole wait and every state read after it
// too: the command outlasts the session's idle time (all waits scaled by the
// twin's one factor), yet the session that ran it lives on, and the till's
// repeat in that same session gets the receipt.
TEST_F(StateRoad, ASettlementLongerThanTheIdleTimeKeepsItsSession)
{
    openSessionAndShift();
    buildReceipt();
    if (HasFatalFailure())
        return;
    reg.fiscal->silentOn(kTicketClose);
    reg.fiscal->silentOnTimes(kGetStatus, 3, 1);  // the read before the close is answered
    const auto start = std::chrono::steady_clock::now();
    const json::Value first = closeCheck();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(textOf(first, "description").find(kUnknownWords), std::string::npos) << textOf(first, "description");
    ASSERT_GT(took, tilvard::times::kSessionLifetime / tvtest::kShortWaitDivisor)
        << "the row needs a command longer than the session's idle time";
    expectReceiptNumbers(closeCheck());
}

TEST_F(StateRoad, NoReceiptOpenIsSaidSo)
{
    openSessionAndShift();
    buildReceipt();
    if (HasFatalFailure())
        return;
    expectReceiptNumbers(closeCheck());
    const json::Value added =
        command("AddGoods", R"("productName":"Хлеб","qty":10000,"price":4500,"sum":4500,"taxCode":1)");
    EXPECT_NE(intOf(added, "result"), 0);
    EXPECT_EQ(textOf(added, "description"), "Чек не открыт");
    const json::Value closed = closeCheck();
    EXPECT_NE(intOf(closed, "result"), 0);
    EXPECT_EQ(textOf(closed, "description"), "Чек не открыт");
    EXPECT_EQ(receipts().size(), 1u);
}

// ---- marking ----------------------------------------------------------------

// A check answered with the drive's local check (A), then one answered
// without it (B), then the accept: B is filed as B, with B's status, and
// nothing of A goes out with it.
TEST_F(StateRoad, EveryCheckStartsItsOwnPendingCheck)
{
    const std::string a = "0104600439931256215>LN;Ug";
    const std::string b = "0104600439931256215AAAAAA";
    openSessionAndShift();
    if (HasFatalFailure())
        return;
    reg.fiscal->localMarkingCheck(true);
    const json::Value checkA =
        command("CheckMarkingCode", R"("mc":")" + encode64(a) + R"(","plannedStatus":1,"qty":10000)");
    ASSERT_EQ(intOf(checkA, "result"), 0) << textOf(checkA, "description");
    reg.fiscal->localMarkingCheck(false);
    const json::Value checkB =
        command("CheckMarkingCode", R"("mc":")" + encode64(b) + R"(","plannedStatus":2,"qty":10000)");
    ASSERT_EQ(intOf(checkB, "result"), 0) << textOf(checkB, "description");
    const json::Value accepted = command("AcceptMarkingCode");
    ASSERT_EQ(intOf(accepted, "result"), 0) << textOf(accepted, "description");

    const json::Value check =
        command("OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
    ASSERT_EQ(intOf(check, "result"), 0) << textOf(check, "description");
    const std::string position = R"("productName":"Обувь","qty":10000,"price":100000,"sum":100000,"taxCode":1,)"
                                 R"("productTypeCode":33,"mcInfo":{"mc":")";
    const json::Value addA = command("AddGoods", position + encode64(a) + "\"}");
    EXPECT_EQ(intOf(addA, "result"), -520) << "A was never accepted";
    const json::Value addB = command("AddGoods", position + encode64(b) + "\"}");
    ASSERT_EQ(intOf(addB, "result"), 0) << textOf(addB, "description");

    lumo::trexch::fr3::PrCmdTicketOper oper;
    for (const auto& r : reg.fiscal->requests()) {
        if (r.cmd == kTicketOper) {
            ASSERT_TRUE(oper.ParseFromArray(r.payload.data(), static_cast<int>(r.payload.size())));
        }
    }
    EXPECT_EQ(oper.goodcodedata().markfull(), b);
    EXPECT_EQ(oper.goodcodedata().status(), 2u);
    EXPECT_TRUE(oper.goodcodedata().markcode().empty()) << "A's code went out with B";
    EXPECT_EQ(count(kCheckMarking), 2u);
    EXPECT_EQ(count(kAcceptMarking), 1u);
}

struct Base64Row {
    const char* text;
    bool valid;
};

void PrintTo(const Base64Row& row, std::ostream* os) { *os << '"' << row.text << '"'; }

class MarkingCodeText : public SettlementRoad, public ::testing::WithParamInterface<Base64Row> {
protected:
    MarkingCodeText() : SettlementRoad(kFr2) {}
};

// A position's marking code that is not base64 is refused (-514) before
// anything reaches the register, on the JSON road and the 1C road alike.
TEST_P(MarkingCodeText, OnlyBase64GoesOut)
{
    const Base64Row& row = GetParam();
    openSessionAndShift();
    buildReceipt();
    if (HasFatalFailure())
        return;
    const std::size_t opers = count(kTicketOper);
    const json::Value added = command(
        "AddGoods", std::string(R"("productName":"Обувь","qty":10000,"price":100,"sum":100,"taxCode":1,"markingCode":")") +
                        row.text + "\"");
    if (row.valid) {
        EXPECT_EQ(intOf(added, "result"), 0) << textOf(added, "description");
        EXPECT_EQ(count(kTicketOper), opers + 1);
    } else {
        EXPECT_EQ(intOf(added, "result"), -514) << textOf(added, "description");
        EXPECT_EQ(count(kTicketOper), opers);
    }
    EXPECT_EQ(intOf(command("ResetCheck"), "result"), 0);

    const std::string package = std::string(
        R"(<?xml version="1.0" encoding="UTF-8"?><CheckPackage><Parameters CashierName="Иванов" PaymentType="1" TaxVariant="0"/>)"
        R"(<Positions><FiscalString Name="Обувь" Quantity="1" PriceWithDiscount="1.00" SumWithDiscount="1.00" Tax="none")"
        R"( SignMethodCalculation="4" SignCalculationObject="33"><GoodCodeData MarkingCode=")") + row.text +
        R"("/></FiscalString></Positions><Payments Cash="1.00"/></CheckPackage>)";
    const json::Value c1 =
        command("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(package) + "\"");
    if (row.valid) {
        EXPECT_EQ(intOf(c1, "result"), 0) << textOf(c1, "description");
        EXPECT_EQ(receipts().size(), 1u);
    } else {
        EXPECT_EQ(intOf(c1, "result"), -514) << textOf(c1, "description");
        EXPECT_EQ(count(kTicketOpen), 1u) << "only the JSON receipt was opened";
        EXPECT_TRUE(receipts().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MarkingCodeText,
                         ::testing::Values(Base64Row{"0104607428761326215CqgmEjDQ", false}, Base64Row{"====", false},
                                           Base64Row{"QQ==QQ==", false}, Base64Row{"QQ=", false},
                                           Base64Row{"QQ=A", false}, Base64Row{"Q===", false},
                                           Base64Row{"QQ==", true}, Base64Row{"AQID", true}));

// ---- the 1C road --------------------------------------------------------------

class PackageMemory : public SettlementRoad {
protected:
    PackageMemory() : SettlementRoad(kFr2) {}

    json::Value processCheck(const char* xml = kCheckPackage)
    {
        return command("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(xml) + "\"");
    }

    void expectPackageNumbers(const json::Value& answer, std::size_t receiptIndex)
    {
        const auto made = receipts();
        ASSERT_GT(made.size(), receiptIndex);
        ASSERT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description") << "\n" << service.output();
        EXPECT_EQ(intOf(answer, "CheckNumber"), made[receiptIndex].number);
        EXPECT_EQ(intOf(answer, "SessionNumber"), made[receiptIndex].shiftNumber);
    }
};

TEST_F(PackageMemory, UnknownThenTheSamePackageAnswersTheFirstReceipt)
{
    openSessionAndShift();
    if (HasFatalFailure())
        return;
    reg.fiscal->cutLinkOn(kTicketClose, LinkCut::AfterAcknowledge);
    reg.fiscal->silentOnTimes(kGetStatus, 3, 1);
    const json::Value first = processCheck();
    ASSERT_NE(intOf(first, "result"), 0);
    EXPECT_NE(textOf(first, "description").find(kUnknownWords), std::string::npos) << textOf(first, "description");
    ASSERT_EQ(receipts().size(), 1u);
    const std::size_t opens = count(kTicketOpen);

    expectPackageNumbers(processCheck(), 0);
    EXPECT_EQ(count(kTicketOpen), opens) << "the package was printed again";
    EXPECT_EQ(receipts().size(), 1u);
}

TEST_F(PackageMemory, ADeliveredAnswerLeavesNoMemory)
{
    openSessionAndShift();
    if (HasFatalFailure())
        return;
    expectPackageNumbers(processCheck(), 0);
    // The same sale again, its first answer having reached the till: a
    // second receipt.
    expectPackageNumbers(processCheck(), 1);
    EXPECT_EQ(receipts().size(), 2u);
}

}  // namespace
