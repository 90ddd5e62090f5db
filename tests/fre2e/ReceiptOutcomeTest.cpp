// A sale is registered once: the real tilvard drives the FR register
// emulator over a pseudo-terminal, the answer to the receipt command is lost
// or spoilt on the wire, and the client then does what a point-of-sale
// program does. The fiscal drive must hold exactly one receipt, and a client
// whose receipt was made must hear so, with the receipt's numbers.
//
// The service is the program's twin with short link waits, so a silent
// register costs half a second instead of ten.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/Base64.h"
#include "tests/fre2e/FrTillTest.h"

namespace {

using tv::fremu::Fault;
using tv::fremu::FaultPlan;
using tv::fremu::FiscalDocument;
using tvtest::intOf;
using tvtest::textOf;

constexpr std::uint16_t kSaleOperation = 4;
constexpr std::uint8_t kTlvCommand = 0x53;
// -510: what a CloseCheck without positions answers.
constexpr std::int64_t kNoPurchases = -510;

enum class Road { Json, C1 };
// What the client does after its first answer. JSON: the careless repeat of
// CloseCheck, or ResetCheck and CloseCheck. 1C: the package again, but only
// after a failure (a new C1_ProcessCheck is a new receipt by design).
enum class Retry { CloseAgain, ResetThenClose, PackageAfterFailure };

struct OutcomeCase {
    const char* name;
    Road road;
    Fault fault;
    bool documentMade;  // the fault hits after the register made the document
    Retry retry;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiptOutcome : public tvtest::FrTillTest, public ::testing::WithParamInterface<OutcomeCase> {
protected:
    // The answer to the receipt command, spoilt as the row says.
    void spoilTheReceiptsAnswer()
    {
        FaultPlan plan(GetParam().fault, kTlvCommand);
        plan.selector = kSaleOperation;
        emu.injectFault(plan);
    }

    // OpenCheck and one position; CloseCheck is the caller's.
    void holdOneSale()
    {
        const json::Value open = command(
            "OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
        ASSERT_EQ(intOf(open, "result"), 0) << textOf(open, "description");
        const json::Value goods =
            command("AddGoods", R"("productName":"Хлеб","qty":10000,"price":4500,"taxCode":1)");
        ASSERT_EQ(intOf(goods, "result"), 0) << textOf(goods, "description");
    }

    json::Value closeCheck() { return command("CloseCheck", R"("payment":{"cash":4500})"); }

    json::Value processPackage()
    {
        const std::string package =
            R"(<CheckPackage><Parameters PaymentType="1" TaxVariant="0" CashierName="Иванова"/>)"
            R"(<Positions><FiscalString Name="Хлеб" Quantity="1" PriceWithDiscount="45" )"
            R"(SumWithDiscount="45" Tax="20"/></Positions><Payments Cash="45"/></CheckPackage>)";
        return command("C1_ProcessCheck",
                       R"("Electronically":false,"CheckPackage":")" + encode64(package) + "\"");
    }

    // The client's retry after the first answer.
    void retry(const json::Value& first)
    {
        switch (GetParam().retry) {
        case Retry::CloseAgain:
            retried = closeCheck();
            break;
        case Retry::ResetThenClose:
            command("ResetCheck");
            retried = closeCheck();
            break;
        case Retry::PackageAfterFailure:
            if (intOf(first, "result") != 0)
                retried = processPackage();
            break;
        }
    }

    // A JSON success carries the numbers of the receipt the register made.
    static void expectNumbersOf(const FiscalDocument& doc, const json::Value& answer)
    {
        EXPECT_EQ(intOf(answer, "fiscalDocNum"), doc.number);
        EXPECT_EQ(textOf(answer, "fiscalSign"), std::to_string(doc.fiscalSign));
        EXPECT_EQ(intOf(answer, "shiftNum"), doc.shiftNumber);
        EXPECT_EQ(intOf(answer, "checkNum"), doc.receiptNumber);
    }

    std::optional<json::Value> retried;
};

TEST_P(ReceiptOutcome, TheSaleIsRegisteredOnceAndAMadeReceiptIsAnsweredAsMade)
{
    const OutcomeCase& c = GetParam();
    if (c.road == Road::Json)
        holdOneSale();
    spoilTheReceiptsAnswer();
    const json::Value first = c.road == Road::Json ? closeCheck() : processPackage();
    retry(first);

    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u) << "first answer: " << textOf(first, "description");
    const FiscalDocument& doc = made.front();

    if (!c.documentMade) {
        EXPECT_NE(intOf(first, "result"), 0) << "nothing was made, so nothing may be reported as made";
        ASSERT_TRUE(retried);
        EXPECT_EQ(intOf(*retried, "result"), 0) << textOf(*retried, "description");
        return;
    }
    ASSERT_EQ(intOf(first, "result"), 0) << textOf(first, "description");
    if (c.road == Road::Json) {
        expectNumbersOf(doc, first);
        ASSERT_TRUE(retried);
        EXPECT_EQ(intOf(*retried, "result"), kNoPurchases) << "the repeat finds no receipt held";
    } else {
        EXPECT_EQ(intOf(first, "CheckNumber"), doc.number);
        EXPECT_EQ(textOf(first, "FiscalSign"), std::to_string(doc.fiscalSign));
        EXPECT_EQ(intOf(first, "SessionNumber"), doc.shiftNumber);
        EXPECT_FALSE(retried) << "a 1C client repeats only a failed receipt";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReceiptOutcome,
    ::testing::Values(
        OutcomeCase{"JsonSilentAfterTheClose", Road::Json, Fault::Silence, true, Retry::CloseAgain},
        OutcomeCase{"JsonCutAfterStx", Road::Json, Fault::StallAfterStx, true, Retry::ResetThenClose},
        OutcomeCase{"JsonShortFrame", Road::Json, Fault::ShortFrame, true, Retry::CloseAgain},
        OutcomeCase{"JsonBadCrc", Road::Json, Fault::BadCrc, true, Retry::ResetThenClose},
        OutcomeCase{"JsonLostBeforeTheRegister", Road::Json, Fault::LostCommand, false, Retry::CloseAgain},
        OutcomeCase{"C1SilentAfterTheClose", Road::C1, Fault::Silence, true, Retry::PackageAfterFailure},
        OutcomeCase{"C1CutAfterStx", Road::C1, Fault::StallAfterStx, true, Retry::PackageAfterFailure},
        OutcomeCase{"C1BadCrc", Road::C1, Fault::BadCrc, true, Retry::PackageAfterFailure},
        OutcomeCase{"C1LostBeforeTheRegister", Road::C1, Fault::LostCommand, false,
                    Retry::PackageAfterFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// The register goes silent once it has the receipt's command, so no read of
// the last document number gets through and the client hears that the
// outcome is unknown; the register comes back before the client repeats
// CloseCheck. The repeat must neither make the receipt a second time nor
// leave it unmade.
class UnknownOutcome : public ReceiptOutcome {
protected:
    void silenceFromTheReceiptOn()
    {
        spoilTheReceiptsAnswer();
        emu.setObserver([this](const tv::fremu::JournalEntry& e) {
            if (e.command == kTlvCommand && e.operation == kSaleOperation)
                emu.injectFault(FaultPlan(Fault::Silence, std::nullopt, -1));
        });
    }

};

TEST_P(UnknownOutcome, TheRepeatedCloseCheckAnswersTheOneReceiptWithItsNumbers)
{
    const OutcomeCase& c = GetParam();
    holdOneSale();
    silenceFromTheReceiptOn();
    const json::Value first = closeCheck();
    EXPECT_NE(intOf(first, "result"), 0);
    EXPECT_NE(textOf(first, "description").find("Результат операции неизвестен"), std::string::npos)
        << textOf(first, "description");
    recover();
    const json::Value again = closeCheck();

    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u) << "repeat: " << textOf(again, "description");
    ASSERT_EQ(intOf(again, "result"), 0) << textOf(again, "description");
    expectNumbersOf(made.front(), again);
    EXPECT_EQ(emu.operations(kSaleOperation).size(), c.documentMade ? 1u : 2u)
        << "a receipt already made is not sent again";
}

INSTANTIATE_TEST_SUITE_P(
    SilentAfterwards, UnknownOutcome,
    ::testing::Values(
        OutcomeCase{"MadeAndItsAnswerLost", Road::Json, Fault::Silence, true, Retry::CloseAgain},
        OutcomeCase{"LostBeforeTheRegister", Road::Json, Fault::LostCommand, false, Retry::CloseAgain}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside the fault table: answers that must be right on a healthy link.
class FrRoad : public ReceiptOutcome {};

TEST_P(FrRoad, AddGoodsBeforeAnyOpenCheckSaysNoReceiptIsOpen)
{
    const json::Value goods =
        command("AddGoods", R"("productName":"Хлеб","qty":10000,"price":4500,"taxCode":1)");
    EXPECT_NE(intOf(goods, "result"), 0);
    EXPECT_NE(textOf(goods, "description").find("Чек не открыт"), std::string::npos)
        << textOf(goods, "description");
    EXPECT_EQ(intOf(goods, "shiftNum"), -999999) << "no numbers of a receipt that does not exist";
}

TEST_P(FrRoad, ReceiptAfterAnOp87AnswerWithTrailingBytesCarriesItsFiscalSign)
{
    emu.updateState([](tv::fremu::RegisterState& s) { s.documentTrailer = {0x00, 0x00, 0x7F}; });
    holdOneSale();
    const json::Value closed = closeCheck();
    ASSERT_EQ(intOf(closed, "result"), 0) << textOf(closed, "description");
    const std::vector<FiscalDocument> made = receipts();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(textOf(closed, "fiscalSign"), std::to_string(made.front().fiscalSign));
}

INSTANTIATE_TEST_SUITE_P(Healthy, FrRoad,
                         ::testing::Values(OutcomeCase{"NoFault", Road::Json, Fault::Silence, true,
                                                       Retry::CloseAgain}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
