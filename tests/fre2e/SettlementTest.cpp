// What a till hears after a fiscal command whose answer went wrong, and what
// the fiscal drive holds afterwards: the real tilvard (its twin with short
// link waits) drives the FR register emulator, the register loses, delays or
// refuses its answer, and the till goes on as a shop's program would. Every
// sale is registered exactly once, a sale not made is never answered as
// made, and every success carries the numbers of that sale's own receipt.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Base64.h"
#include "common/FiscalBound.h"
#include "devices/fr/FrTimeouts.h"
#include "service/ServiceTimes.h"
#include "tests/fre2e/FrTillTest.h"

namespace {

using namespace std::chrono_literals;
using tv::fremu::DocType;
using tv::fremu::Fault;
using tv::fremu::FaultPlan;
using tv::fremu::FiscalDocument;
using tv::fremu::JournalEntry;
using tvtest::intOf;
using tvtest::textOf;

constexpr std::uint8_t kTlvCommand = 0x53;
constexpr std::uint16_t kSaleOperation = 4;
constexpr std::uint16_t kOpenShiftOperation = 2;
constexpr std::uint16_t kCloseShiftOperation = 8;
constexpr std::uint16_t kDepositOperation = 93;
constexpr std::uint16_t kCorrectionOperation = 20;
constexpr const char* kUnknown = "Результат операции неизвестен";
constexpr const char* kAcceptedUnread = "ККТ приняла документ, но прочитать его номера не удалось";
// Production waits as the twin runs them: every one divided by the same
// factor, so the races a shop meets keep their order.
constexpr std::chrono::milliseconds twin(std::chrono::milliseconds production)
{
    return production / tvtest::kShortWaitDivisor;
}
// The service's FR read time-out.
constexpr auto kTwinReadTimeout =
    twin(std::chrono::milliseconds(lumo::trexch::kFrTimeouts.commandReadMs));
// A busy register's "working" bytes come 250 ms apart; the stream outlasts
// the settlement cap.
constexpr auto kTwinWorkingGap = twin(250ms);
constexpr std::size_t kWorkingBytes = (twin(fiscal_bound::kSettlementCap) + twin(2s)) / kTwinWorkingGap;
// A session's idle lifetime.
constexpr auto kTwinSessionLifetime = twin(tilvard::times::kSessionLifetime);
// The service's answers to an OpenSession on a register held by a live
// session, and to one whose register is silent.
constexpr int kSessionBusy = 616;
constexpr int kNoDeviceAnswer = 2002;

// How the register spoils the answer to the first fiscal command.
enum class Spoil {
    MadeThenSilent,  // carried out, then silent until the test brings it back
    LostThenSilent,  // lost before the register acts on it, then silent
};

// How the register goes on after it answered a document's command with
// success.
enum class AfterAnswer {
    Silent,  // no later answer at all
    Working, // the next answer is a stream of 0x06 that never ends in the
             // answer; silence after it
};

class Till : public tvtest::FrTillTest {
protected:
    json::Value openCheck()
    {
        return command("OpenCheck",
                       R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
    }
    json::Value addGoods(const char* name, int price)
    {
        return command("AddGoods", std::string(R"("productName":")") + name +
                                       R"(","qty":10000,"price":)" + std::to_string(price) +
                                       R"(,"taxCode":1)");
    }
    // OpenCheck and one position of 45 roubles.
    void holdOneSale()
    {
        const json::Value open = openCheck();
        ASSERT_EQ(intOf(open, "result"), 0) << textOf(open, "description");
        const json::Value goods = addGoods("Хлеб", 4500);
        ASSERT_EQ(intOf(goods, "result"), 0) << textOf(goods, "description");
    }
    json::Value closeCheck(int cash = 4500)
    {
        return command("CloseCheck", R"("payment":{"cash":)" + std::to_string(cash) + "}");
    }
    json::Value shift(bool close)
    {
        return command(close ? "CloseShift" : "OpenShift",
                       R"("cashierInfo":{"cashierName":"Иванова"})");
    }
    json::Value deposit(int cash) { return command("BringMoney", R"("cash":)" + std::to_string(cash)); }

    static std::string package(const char* name, int roubles)
    {
        const std::string sum = std::to_string(roubles);
        return std::string(R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0" )") +
               R"(CashierName="Иванова"/><Positions><FiscalString Name=")" + name +
               R"(" Quantity="1" PriceWithDiscount=")" + sum + R"(" SumWithDiscount=")" + sum +
               R"(" Tax="20"/></Positions><Payments Cash=")" + sum + R"("/></CheckPackage>)";
    }
    static std::string correctionPackage(int roubles)
    {
        const std::string sum = std::to_string(roubles);
        return R"(<CheckCorrectionPackage><Parameters PaymentType="1" TaxVariant="0" )"
               R"(CorrectionType="0" CorrectionBaseName="Предписание" )"
               R"(CorrectionBaseDate="2026-12-01T00:00:00" CorrectionBaseNumber="7" )"
               R"(CashierName="Иванова" Sum=")" +
               sum + R"("/><Payments Cash=")" + sum + R"("/></CheckCorrectionPackage>)";
    }
    json::Value processCorrection(const std::string& xml)
    {
        return command("C1_ProcessCorrectionCheck", R"("CheckCorrectionPackage":")" + encode64(xml) + "\"");
    }
    json::Value c1Shift(bool close)
    {
        return command(close ? "C1_CloseShift" : "C1_OpenShift",
                       R"("InputParameters":")" +
                           encode64(R"(<InputParameters><Parameters CashierName="Иванова"/></InputParameters>)") +
                           "\"");
    }
    json::Value processPackage(const std::string& xml)
    {
        return command("C1_ProcessCheck",
                       R"("Electronically":false,"CheckPackage":")" + encode64(xml) + "\"");
    }

    // The register spoils its answer to the first command of this operation
    // and stays silent from then on, so that no read gets through.
    void spoilThenSilence(std::uint16_t operation, Spoil how)
    {
        FaultPlan plan(how == Spoil::MadeThenSilent ? Fault::Silence : Fault::LostCommand,
                       kTlvCommand);
        plan.selector = operation;
        emu.injectFault(plan);
        emu.setObserver([this, operation](const JournalEntry& e) {
            if (e.command == kTlvCommand && e.operation == operation)
                emu.injectFault(FaultPlan(Fault::Silence, std::nullopt, -1));
        });
    }
    // A 1C package whose first send the register spoils as `how` says, sent
    // again unchanged once the register is back; the repeat's answer.
    json::Value c1PackageAgainAfterUnknown(Spoil how)
    {
        const std::string xml = package("Хлеб", 45);
        spoilThenSilence(kSaleOperation, how);
        expectUnknown(processPackage(xml));
        recover();
        return processPackage(xml);
    }
    void answerThen(std::uint16_t operation, AfterAnswer after)
    {
        emu.setObserver([this, operation, after](const JournalEntry& e) {
            if (e.command != kTlvCommand || e.operation != operation)
                return;
            if (after == AfterAnswer::Working) {
                emu.injectFault(FaultPlan(Fault::Replace, std::nullopt, 1,
                                          tv::fremu::Bytes(kWorkingBytes, 0x06)));
                tv::fremu::WireShape byteByByte;
                byteByByte.chunkSize = 1;
                byteByByte.chunkInterval = kTwinWorkingGap;
                emu.setWireShape(byteByByte);
            }
            emu.injectFault(FaultPlan(Fault::Silence, std::nullopt, -1));
        });
    }
    // A JSON success carries the numbers of the document named.
    static void expectJsonNumbers(const FiscalDocument& doc, const json::Value& answer)
    {
        EXPECT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description");
        EXPECT_EQ(intOf(answer, "fiscalDocNum"), doc.number);
        EXPECT_EQ(textOf(answer, "fiscalSign"), std::to_string(doc.fiscalSign));
        EXPECT_EQ(intOf(answer, "shiftNum"), doc.shiftNumber);
    }
    static void expectReceiptNumbers(const FiscalDocument& doc, const json::Value& answer)
    {
        expectJsonNumbers(doc, answer);
        EXPECT_EQ(intOf(answer, "checkNum"), doc.receiptNumber);
    }
    static void expectC1Numbers(const FiscalDocument& doc, const json::Value& answer)
    {
        EXPECT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description");
        EXPECT_EQ(intOf(answer, "CheckNumber"), doc.number);
        EXPECT_EQ(textOf(answer, "FiscalSign"), std::to_string(doc.fiscalSign));
        EXPECT_EQ(intOf(answer, "SessionNumber"), doc.shiftNumber);
    }
    static void expectUnknown(const json::Value& answer)
    {
        EXPECT_NE(intOf(answer, "result"), 0);
        const std::string text = textOf(answer, "description");
        EXPECT_NE(text.find(kUnknown), std::string::npos) << text;
        EXPECT_EQ(text.find(".."), std::string::npos) << text;
    }
};

// --- a JSON sale whose outcome stayed unknown, another fiscal document, the
// repeated CloseCheck ---------------------------------------------------------

// What the till does between the unknown outcome and its repeat.
enum class Between { SettlementReport, ShiftCloseAndOpen, C1Receipt };

struct UnknownRow {
    const char* name;
    Spoil spoil;
    Between between;
};

void PrintTo(const UnknownRow& row, std::ostream* os)
{
    *os << row.name;
}

class UnknownThenAnotherDocument : public Till, public ::testing::WithParamInterface<UnknownRow> {
protected:
    // The other document; returns the C1 sale's answer when there is one.
    std::optional<json::Value> anotherDocument()
    {
        switch (GetParam().between) {
        case Between::SettlementReport: {
            const json::Value report = command("ReportStatusOfSettlements");
            EXPECT_EQ(intOf(report, "result"), 0) << textOf(report, "description");
            return std::nullopt;
        }
        case Between::ShiftCloseAndOpen: {
            const json::Value closed = shift(true);
            EXPECT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
            const json::Value opened = shift(false);
            EXPECT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description");
            return std::nullopt;
        }
        case Between::C1Receipt:
            return processPackage(package("Молоко", 80));
        }
        return std::nullopt;
    }
};

TEST_P(UnknownThenAnotherDocument, TheRepeatAnswersTheSalesOwnReceiptMadeOnce)
{
    const UnknownRow& row = GetParam();
    holdOneSale();
    spoilThenSilence(kSaleOperation, row.spoil);
    const json::Value first = closeCheck();
    expectUnknown(first);
    recover();

    const std::optional<json::Value> c1Sale = anotherDocument();
    const json::Value again = closeCheck();

    const std::vector<FiscalDocument> made = receipts();
    const bool firstWasMade = row.spoil == Spoil::MadeThenSilent;
    // The JSON sale's receipt comes first when its first send made it.
    const std::size_t sales = c1Sale ? 2u : 1u;
    ASSERT_EQ(made.size(), sales) << "repeat: " << textOf(again, "description");
    const FiscalDocument& jsonReceipt =
        firstWasMade ? made.front() : made.back();
    expectReceiptNumbers(jsonReceipt, again);
    if (c1Sale)
        expectC1Numbers(firstWasMade ? made.back() : made.front(), *c1Sale);
    EXPECT_EQ(emu.operations(kSaleOperation).size(), (firstWasMade ? 1u : 2u) + (c1Sale ? 1u : 0u))
        << "a receipt already made is not sent again";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnknownThenAnotherDocument,
    ::testing::Values(
        UnknownRow{"LostThenSettlementReport", Spoil::LostThenSilent, Between::SettlementReport},
        UnknownRow{"MadeThenSettlementReport", Spoil::MadeThenSilent, Between::SettlementReport},
        UnknownRow{"LostThenShiftCloseAndOpen", Spoil::LostThenSilent, Between::ShiftCloseAndOpen},
        UnknownRow{"MadeThenShiftCloseAndOpen", Spoil::MadeThenSilent, Between::ShiftCloseAndOpen},
        UnknownRow{"LostThenA1CReceipt", Spoil::LostThenSilent, Between::C1Receipt},
        UnknownRow{"MadeThenA1CReceipt", Spoil::MadeThenSilent, Between::C1Receipt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a JSON sale whose outcome stayed unknown outlives its session ----------

// The session holding the unknown close expires, an OpenSession meets the
// register still silent and fails, a new session opens once it is back: the
// repeated CloseCheck on the new session still settles the first sale.
class UnknownOutlivesItsSession : public Till, public ::testing::WithParamInterface<Spoil> {};

TEST_P(UnknownOutlivesItsSession, TheRepeatInANewSessionAnswersTheSalesOwnReceipt)
{
    const bool firstWasMade = GetParam() == Spoil::MadeThenSilent;
    holdOneSale();
    spoilThenSilence(kSaleOperation, GetParam());
    expectUnknown(closeCheck());

    // Past the idle lifetime of the session, the register still silent.
    std::this_thread::sleep_for(kTwinSessionLifetime + 500ms);
    const json::Value refused = openSession();
    EXPECT_EQ(intOf(refused, "result"), kNoDeviceAnswer)
        << "the old session expired, so only the silent register refuses: " << textOf(refused, "description");
    EXPECT_NE(intOf(refused, "result"), kSessionBusy);

    recover();
    const json::Value reopened = openSession();
    ASSERT_EQ(intOf(reopened, "result"), 0) << textOf(reopened, "description");
    sessionKey = textOf(reopened, "sessionKey");
    const json::Value again = closeCheck();

    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u) << textOf(again, "description") << "\n" << service.output();
    expectReceiptNumbers(made.front(), again);
    EXPECT_EQ(emu.operations(kSaleOperation).size(), firstWasMade ? 1u : 2u)
        << "a receipt already made is not sent again";
    // Settled: nothing is held any more.
    const json::Value closedAgain = closeCheck();
    EXPECT_NE(intOf(closedAgain, "result"), 0);
    EXPECT_EQ(receipts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnknownOutlivesItsSession,
                         ::testing::Values(Spoil::MadeThenSilent, Spoil::LostThenSilent),
                         [](const auto& info) {
                             return std::string(info.param == Spoil::MadeThenSilent ? "Made" : "Lost");
                         });

// --- the other rows -----------------------------------------------------------

using Settlement = Till;

TEST_F(Settlement, AddGoodsAfterAnUnknownOutcomeIsRefusedAndTheRepeatRegistersTheFirstSaleOnly)
{
    holdOneSale();
    spoilThenSilence(kSaleOperation, Spoil::MadeThenSilent);
    expectUnknown(closeCheck());
    recover();

    const json::Value more = addGoods("Масло", 20000);
    EXPECT_NE(intOf(more, "result"), 0);
    EXPECT_NE(textOf(more, "description").find("ResetCheck"), std::string::npos)
        << textOf(more, "description");
    const json::Value reopened = openCheck();
    EXPECT_NE(intOf(reopened, "result"), 0) << "the held receipt is frozen";
    // The till pays for the position it could not add: the receipt stays as
    // it was sent.
    const json::Value again = closeCheck(24500);

    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u);
    expectReceiptNumbers(made.front(), again);
    EXPECT_EQ(emu.operations(kSaleOperation).size(), 1u);
}

TEST_F(Settlement, ARefusalAfterTheRegisterMadeTheReceiptIsAnsweredAsMade)
{
    holdOneSale();
    FaultPlan refused(Fault::RefuseAfterActing, kTlvCommand);
    refused.selector = kSaleOperation;
    refused.code = 4;
    emu.injectFault(refused);
    const json::Value first = closeCheck();
    const json::Value again = closeCheck();

    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u) << textOf(again, "description");
    expectReceiptNumbers(made.front(), first);
    EXPECT_NE(intOf(again, "result"), 0) << "no receipt is held any more";
    EXPECT_NE(textOf(again, "description").find("Чек не открыт"), std::string::npos)
        << textOf(again, "description");
}

TEST_F(Settlement, ARefusalBeforeAnythingWasMadeStands)
{
    holdOneSale();
    emu.failOperation(kSaleOperation, 4, 1);
    const json::Value first = closeCheck();
    EXPECT_EQ(intOf(first, "result"), 4) << textOf(first, "description");
    EXPECT_TRUE(receipts().empty());
    const json::Value again = closeCheck();
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u);
    expectReceiptNumbers(made.front(), again);
}

TEST_F(Settlement, ALateAnswerLeavesTheLinkInStep)
{
    holdOneSale();
    // The receipt's answer comes after the service gave up on it, and every
    // answer is a little late from then on.
    FaultPlan late(Fault::Late, kTlvCommand);
    late.selector = kSaleOperation;
    late.delay = kTwinReadTimeout * 6 / 5;
    emu.injectFault(late);
    tv::fremu::WireShape slow;
    slow.answerDelay = 25ms;
    emu.setWireShape(slow);

    const json::Value closed = closeCheck();
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u);
    expectReceiptNumbers(made.front(), closed);

    // The next commands hear their own answers.
    const json::Value open = openCheck();
    ASSERT_EQ(intOf(open, "result"), 0) << textOf(open, "description");
    EXPECT_EQ(intOf(open, "shiftNum"), made.front().shiftNumber);
    EXPECT_EQ(intOf(open, "checkNum"), made.front().receiptNumber + 1);
    ASSERT_EQ(intOf(addGoods("Хлеб", 4500), "result"), 0);
    const json::Value second = closeCheck();
    ASSERT_EQ(receipts().size(), 2u);
    expectReceiptNumbers(receipts().back(), second);
}

// How the register spoils a shift command's answer.
enum class ShiftFault {
    AnswerLost,        // carried out, its answer lost; the drive is readable
    CommandLost,       // never carried out; the drive is readable
    UnknownThenRepeat, // carried out, then silent; the till repeats once it is back
};

struct ShiftRow {
    const char* name;
    bool close;
    ShiftFault fault;
};

void PrintTo(const ShiftRow& row, std::ostream* os)
{
    *os << row.name;
}

class LostShiftAnswer : public Till, public ::testing::WithParamInterface<ShiftRow> {};

TEST_P(LostShiftAnswer, TheTillGetsTheShiftDocumentsNumbersAndNoSecondDocument)
{
    const ShiftRow& row = GetParam();
    if (!row.close)
        emu.setShift(false, 5, emu.state().clock - 3600, 0);
    const std::uint16_t operation = row.close ? kCloseShiftOperation : kOpenShiftOperation;
    const DocType type = row.close ? DocType::ShiftClose : DocType::ShiftOpen;
    json::Value last;
    switch (row.fault) {
    case ShiftFault::AnswerLost:
    case ShiftFault::CommandLost: {
        FaultPlan lost(row.fault == ShiftFault::AnswerLost ? Fault::Silence : Fault::LostCommand,
                       kTlvCommand);
        lost.selector = operation;
        emu.injectFault(lost);
        last = shift(row.close);
        if (row.fault == ShiftFault::CommandLost) {
            EXPECT_NE(intOf(last, "result"), 0);
            EXPECT_TRUE(documents(type).empty());
            last = shift(row.close);
        }
        break;
    }
    case ShiftFault::UnknownThenRepeat:
        spoilThenSilence(operation, Spoil::MadeThenSilent);
        expectUnknown(shift(row.close));
        recover();
        last = shift(row.close);
        break;
    }
    const std::vector<FiscalDocument> made = documents(type);
    ASSERT_EQ(made.size(), 1u) << textOf(last, "description");
    expectJsonNumbers(made.front(), last);
    EXPECT_EQ(emu.operations(operation).size(),
              row.fault == ShiftFault::CommandLost ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LostShiftAnswer,
    ::testing::Values(ShiftRow{"CloseAnswerLost", true, ShiftFault::AnswerLost},
                      ShiftRow{"CloseCommandLost", true, ShiftFault::CommandLost},
                      ShiftRow{"CloseUnknownThenRepeat", true, ShiftFault::UnknownThenRepeat},
                      ShiftRow{"OpenAnswerLost", false, ShiftFault::AnswerLost},
                      ShiftRow{"OpenUnknownThenRepeat", false, ShiftFault::UnknownThenRepeat}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settlement, ALostDepositAnswerIsSettledByTheCashCounterAndNeverDepositedTwice)
{
    FaultPlan lost(Fault::Silence, kTlvCommand);
    lost.selector = kDepositOperation;
    emu.injectFault(lost);
    const json::Value first = deposit(10000);
    EXPECT_EQ(intOf(first, "result"), 0) << textOf(first, "description");
    EXPECT_EQ(emu.state().cash, 10000u);

    spoilThenSilence(kDepositOperation, Spoil::MadeThenSilent);
    expectUnknown(deposit(5000));
    recover();
    const json::Value repeat = deposit(5000);
    EXPECT_EQ(intOf(repeat, "result"), 0) << textOf(repeat, "description");
    EXPECT_EQ(emu.state().cash, 15000u) << "the repeat deposits nothing twice";
    EXPECT_EQ(emu.operations(kDepositOperation).size(), 2u);
}

// --- a document the register accepted, whose numbers could not be read ------

enum class Road {
    JsonReceipt,
    C1Receipt,
    C1Correction,
    JsonCloseShift,
    JsonOpenShift,
    C1CloseShift,
    C1OpenShift,
};

struct UnreadRow {
    const char* name;
    Road road;
    AfterAnswer after;
};

void PrintTo(const UnreadRow& row, std::ostream* os)
{
    *os << row.name;
}

class NumbersUnread : public Till, public ::testing::WithParamInterface<UnreadRow> {
protected:
    std::uint16_t operation() const
    {
        switch (GetParam().road) {
        case Road::JsonReceipt:
        case Road::C1Receipt: return kSaleOperation;
        case Road::C1Correction: return kCorrectionOperation;
        case Road::JsonCloseShift:
        case Road::C1CloseShift: return kCloseShiftOperation;
        case Road::JsonOpenShift:
        case Road::C1OpenShift: return kOpenShiftOperation;
        }
        return 0;
    }
    DocType type() const
    {
        switch (GetParam().road) {
        case Road::JsonReceipt:
        case Road::C1Receipt: return DocType::Receipt;
        case Road::C1Correction: return DocType::Correction;
        case Road::JsonCloseShift:
        case Road::C1CloseShift: return DocType::ShiftClose;
        case Road::JsonOpenShift:
        case Road::C1OpenShift: return DocType::ShiftOpen;
        }
        return DocType::Receipt;
    }
    void prepare()
    {
        if (GetParam().road == Road::JsonOpenShift || GetParam().road == Road::C1OpenShift)
            emu.setShift(false, 5, emu.state().clock - 3600, 0);
        if (GetParam().road == Road::JsonReceipt)
            holdOneSale();
    }
    // The road's command; the same request each time.
    json::Value run()
    {
        switch (GetParam().road) {
        case Road::JsonReceipt: return closeCheck();
        case Road::C1Receipt: return processPackage(package("Хлеб", 45));
        case Road::C1Correction: return processCorrection(correctionPackage(45));
        case Road::JsonCloseShift: return shift(true);
        case Road::JsonOpenShift: return shift(false);
        case Road::C1CloseShift: return c1Shift(true);
        case Road::C1OpenShift: return c1Shift(false);
        }
        return json::Value::object();
    }
    void expectNumbers(const FiscalDocument& doc, const json::Value& answer) const
    {
        switch (GetParam().road) {
        case Road::JsonReceipt: return expectReceiptNumbers(doc, answer);
        case Road::C1Receipt: return expectC1Numbers(doc, answer);
        case Road::C1Correction:
            EXPECT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description");
            EXPECT_EQ(intOf(answer, "CheckNumber"), doc.receiptNumber);
            EXPECT_EQ(textOf(answer, "FiscalSign"), std::to_string(doc.fiscalSign));
            EXPECT_EQ(intOf(answer, "SessionNumber"), doc.shiftNumber);
            return;
        case Road::JsonCloseShift:
        case Road::JsonOpenShift: return expectJsonNumbers(doc, answer);
        case Road::C1CloseShift:
        case Road::C1OpenShift:
            EXPECT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description");
            EXPECT_EQ(intOf(answer, "DocumentNumber"), doc.number);
            EXPECT_EQ(intOf(answer, "SessionNumber"), doc.shiftNumber);
            return;
        }
    }
};

TEST_P(NumbersUnread, TheTillHearsUnknownAndTheRepeatGetsTheDocumentsOwnNumbers)
{
    const UnreadRow& row = GetParam();
    prepare();
    answerThen(operation(), row.after);
    const json::Value first = run();
    expectUnknown(first);
    EXPECT_NE(textOf(first, "description").find(kAcceptedUnread), std::string::npos)
        << textOf(first, "description");
    EXPECT_EQ(documents(type()).size(), 1u) << "the register accepted the document";
    recover();
    if (row.road == Road::JsonReceipt) {
        const json::Value more = addGoods("Масло", 20000);
        EXPECT_NE(textOf(more, "description").find("ResetCheck"), std::string::npos)
            << "the held receipt stays frozen: " << textOf(more, "description");
    }

    const json::Value again = run();
    const std::vector<FiscalDocument> made = documents(type());
    ASSERT_EQ(made.size(), 1u) << textOf(again, "description");
    expectNumbers(made.front(), again);
    EXPECT_EQ(emu.operations(operation()).size(), 1u) << "nothing is made twice";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NumbersUnread,
    ::testing::Values(
        UnreadRow{"JsonReceiptThenSilent", Road::JsonReceipt, AfterAnswer::Silent},
        UnreadRow{"JsonReceiptThenWorking", Road::JsonReceipt, AfterAnswer::Working},
        UnreadRow{"C1ReceiptThenSilent", Road::C1Receipt, AfterAnswer::Silent},
        UnreadRow{"C1ReceiptThenWorking", Road::C1Receipt, AfterAnswer::Working},
        UnreadRow{"C1CorrectionThenSilent", Road::C1Correction, AfterAnswer::Silent},
        UnreadRow{"JsonShiftCloseThenSilent", Road::JsonCloseShift, AfterAnswer::Silent},
        UnreadRow{"JsonShiftOpenThenWorking", Road::JsonOpenShift, AfterAnswer::Working},
        UnreadRow{"C1ShiftCloseThenSilent", Road::C1CloseShift, AfterAnswer::Silent},
        UnreadRow{"C1ShiftOpenThenWorking", Road::C1OpenShift, AfterAnswer::Working}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the 1C road remembers a package whose outcome the till may not know -----

TEST_F(Settlement, C1PackageRepeatedAfterAnUnknownOutcomeAnswersTheFirstReceipt)
{
    const json::Value again = c1PackageAgainAfterUnknown(Spoil::MadeThenSilent);
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u);
    expectC1Numbers(made.front(), again);
    EXPECT_EQ(emu.operations(kSaleOperation).size(), 1u) << "nothing printed again";
}

TEST_F(Settlement, C1PackageLostBeforeTheRegisterIsPrintedOnItsRepeat)
{
    const json::Value again = c1PackageAgainAfterUnknown(Spoil::LostThenSilent);
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u);
    expectC1Numbers(made.front(), again);
}

TEST_F(Settlement, C1SamePackageAfterADeliveredAnswerIsASecondSale)
{
    const std::string xml = package("Хлеб", 45);
    const json::Value first = processPackage(xml);
    const json::Value second = processPackage(xml);
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 2u);
    expectC1Numbers(made.front(), first);
    expectC1Numbers(made.back(), second);
}

TEST_F(Settlement, C1DifferentPackageAfterAnUnknownOutcomeIsPrinted)
{
    spoilThenSilence(kSaleOperation, Spoil::MadeThenSilent);
    expectUnknown(processPackage(package("Хлеб", 45)));
    recover();
    const json::Value other = processPackage(package("Молоко", 80));
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 2u);
    expectC1Numbers(made.back(), other);
}

} // namespace
