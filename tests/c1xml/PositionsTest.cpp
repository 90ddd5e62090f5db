// One FiscalString into a position record: required attributes, defaults,
// fixed-point values and the goods-code normalisation.
#include <gtest/gtest.h>

#include "c1xml/C1Positions.h"

namespace {

using namespace tilvard::c1xml;
using lumo::trexch::C1FiscalString;

// The smallest attribute set that is accepted. Several tests append further attributes to it, and
// MissingRequired takes its five attributes out one at a time.
const std::string kRequired =
    R"(Name="Хлеб" Quantity="2" PriceWithDiscount="10" SumWithDiscount="20" Tax="none")";

// Wraps the attributes and child elements in a single FiscalString and reads it without a register
// or a JSON request. Both arguments are raw XML, and exceptions from parsing or reading pass
// through to the test.
C1FiscalString readOne(const std::string& attributes, const std::string& children = "")
{
    const Tree t = parseXml("<FiscalString " + attributes + ">" + children + "</FiscalString>");
    return readFiscalString(t.get_child("FiscalString"));
}

TEST(Positions, RequiredValuesAndDefaults)
{
    const C1FiscalString p = readOne(kRequired);
    EXPECT_EQ(p.Name, "Хлеб");
    // Quantities are held in thousandths and money in hundredths: 2 becomes 2000, a price of 10
    // becomes 1000 and a sum of 20 becomes 2000.
    EXPECT_EQ(p.Quantity, 2000);
    EXPECT_EQ(p.PriceWithDiscount, 1000);
    EXPECT_EQ(p.SumWithDiscount, 2000);
    EXPECT_EQ(p.Tax, "none");
    EXPECT_EQ(p.DiscountSum, 0);
    EXPECT_EQ(p.Department, 0);
    // Not every default is zero. A missing SignMethodCalculation reads as 4, SignCalculationObject
    // as 1 and SignSubjectCalculationAgent as -1, which keeps "not given" apart from a given 0.
    EXPECT_EQ(p.SignMethodCalculation, 4);
    EXPECT_EQ(p.SignCalculationObject, 1);
    EXPECT_EQ(p.SignSubjectCalculationAgent, -1);
    EXPECT_EQ(p.TaxSum, 0);
    EXPECT_TRUE(p.GTIN.empty());
    EXPECT_TRUE(p.SerialNumber.empty());
    EXPECT_TRUE(p.StampType.empty());
}

class MissingRequired : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingRequired, Throws)
{
    std::string attrs = kRequired;
    // The equals sign and quote are part of the search text, so a longer attribute name that
    // begins the same way cannot match.
    const std::string name = std::string(GetParam()) + "=\"";
    const auto at = attrs.find(name);
    ASSERT_NE(at, std::string::npos);
    // Removes the attribute up to and including its closing quote. For Tax="none" the search for
    // that quote starts 5 characters in and finds it at offset 9, so 9 + 1 = 10 characters go.
    attrs.erase(at, attrs.find('"', at + name.size()) + 1 - at);
    EXPECT_ANY_THROW(readOne(attrs)) << attrs;
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingRequired,
                         ::testing::Values("Name", "Quantity", "PriceWithDiscount",
                                           "SumWithDiscount", "Tax"));

// A required number that cannot be read is an error. An optional one falls back to its default, as
// Department="abc" does in the cases below.
TEST(Positions, UnreadableRequiredNumbersThrow)
{
    EXPECT_ANY_THROW(readOne(R"(Name="a" Quantity="x" PriceWithDiscount="1" SumWithDiscount="1" Tax="0")"));
    EXPECT_ANY_THROW(readOne(R"(Name="a" Quantity="1" PriceWithDiscount="x.5" SumWithDiscount="1" Tax="0")"));
}

// Expected values are in the units of the record: thousandths for quantity, hundredths for price.
struct NumberCase {
    const char* attributes;
    std::int64_t quantity;
    std::int64_t price;
    int department;
};

class PositionNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PositionNumbers, AreCutToTheirFractionDigits)
{
    // The fixed part supplies the other required attributes, so each case must bring its own
    // Quantity and PriceWithDiscount.
    const C1FiscalString p = readOne(std::string(R"(Name="a" Tax="0" SumWithDiscount="1" )") +
                                     GetParam().attributes);
    EXPECT_EQ(p.Quantity, GetParam().quantity);
    EXPECT_EQ(p.PriceWithDiscount, GetParam().price);
    EXPECT_EQ(p.Department, GetParam().department);
}

// Extra digits are cut, not rounded: 0.0005 is half a thousandth and gives 0, 0.1234 gives 123,
// and 0.999 gives 99 rather than 100. A comma is not a decimal separator, so "1,5" does not become
// 1500. Blanks around a whole number are ignored, so " 3 " is 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionNumbers,
    ::testing::Values(
        NumberCase{R"(Quantity="0.0005" PriceWithDiscount="10")", 0, 1000, 0},
        NumberCase{R"(Quantity="1,5" PriceWithDiscount="0.3")", 1, 30, 0},
        NumberCase{R"(Quantity="0.1234" PriceWithDiscount="0.999" Department="abc")", 123, 99, 0},
        NumberCase{R"(Quantity="1.5" PriceWithDiscount="1" Department=" 3 ")", 1500, 100, 3}));

// The exact exception type is checked because these values are readable but not allowed. That
// holds for optional amounts too: a negative DiscountSum is refused and does not fall back to 0.
TEST(Positions, NegativeQuantityOrAmountIsRefused)
{
    EXPECT_THROW(readOne(R"(Name="a" Quantity="-1" PriceWithDiscount="1" SumWithDiscount="1" Tax="0")"),
                 RefusedValue);
    EXPECT_THROW(readOne(R"(Name="a" Quantity="1" PriceWithDiscount="-1" SumWithDiscount="1" Tax="0")"),
                 RefusedValue);
    EXPECT_THROW(readOne(kRequired + R"( DiscountSum="-0.5")"), RefusedValue);
    EXPECT_THROW(readOne(kRequired + R"( ExciseAmount="-2")"), RefusedValue);
}

// goodCodeData is the child element as XML, and the other three are the texts expected in the
// record.
struct CodeCase {
    const char* goodCodeData;
    const char* gtin;
    const char* serial;
    const char* stamp;
};

class GoodsCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(GoodsCode, IsNormalisedByStampType)
{
    const C1FiscalString p = readOne(kRequired, GetParam().goodCodeData);
    EXPECT_EQ(p.GTIN, GetParam().gtin);
    EXPECT_EQ(p.SerialNumber, GetParam().serial);
    EXPECT_EQ(p.Stamp, GetParam().stamp);
}

// A GTIN always ends up 14 characters long unless it is empty, so "46" gets twelve leading zeros.
// A serial number is filled with blanks to at least 11 characters but is never cut: "A" gets ten
// blanks, and 13 characters stay 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodsCode,
    ::testing::Values(
        // 13 digits get one leading zero; 6 characters five trailing blanks.
        CodeCase{R"(<GoodCodeData GTIN="4606068000032" SerialNumber="ABC123"/>)",
                 "04606068000032", "ABC123     ", ""},
        // 18 characters are cut to 14.
        CodeCase{R"(<GoodCodeData GTIN="123456789012345678"/>)", "12345678901234", "", ""},
        // "02" keeps neither, the stamp stays.
        CodeCase{R"(<GoodCodeData StampType="02" GTIN="4606068000032" SerialNumber="ABC" Stamp="S1"/>)",
                 "", "", "S1"},
        // 2 without its leading zero is another type.
        CodeCase{R"(<GoodCodeData StampType="2" GTIN="46" SerialNumber="A"/>)",
                 "00000000000046", "A          ", ""},
        // Longer serial numbers are kept whole; empty values stay empty.
        CodeCase{R"(<GoodCodeData SerialNumber="ABCDEFGHIJKLM" GTIN=""/>)", "", "ABCDEFGHIJKLM", ""},
        // No GoodCodeData: nothing is padded.
        CodeCase{"", "", "", ""}));

// The outer blanks are kept, and stamp type "02", which empties GTIN and SerialNumber, leaves the
// marking code alone.
TEST(Positions, MarkingCodeIsKeptUnchanged)
{
    const C1FiscalString p = readOne(kRequired, R"(<GoodCodeData StampType="02" MarkingCode=" 01abc "/>)");
    EXPECT_EQ(p.MarkingCode, " 01abc ");
    EXPECT_EQ(p.StampType, "02");
}

// With two AgentData elements the first one counts, so PayingAgentOperation is "op" and not
// "second". Given values replace the defaults, including the -1 of the agent sign.
TEST(Positions, OwnAgentAndPurveyorData)
{
    const C1FiscalString p = readOne(
        kRequired + R"( SignSubjectCalculationAgent="4" SignMethodCalculation="1" SignCalculationObject="13")",
        R"(<AgentData PayingAgentOperation="op" MoneyTransferOperatorVATIN="77"/>)"
        R"(<AgentData PayingAgentOperation="second"/><PurveyorData PurveyorName="P" PurveyorPhone="+7"/>)");
    EXPECT_EQ(p.SignSubjectCalculationAgent, 4);
    EXPECT_EQ(p.SignMethodCalculation, 1);
    EXPECT_EQ(p.SignCalculationObject, 13);
    EXPECT_EQ(p.PayingAgentOperation, "op");
    EXPECT_EQ(p.MoneyTransferOperatorVATIN, "77");
    EXPECT_EQ(p.PurveyorName, "P");
    EXPECT_EQ(p.PurveyorPhone, "+7");
}

} // namespace
