/*
 * Pins how decimalToU64 turns a decimal text into an integer scaled by a power of ten, and which
 * standard exceptions it raises for texts without digits or values above 64 bits.
 */
#include "common/Decimal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct DecimalCase {
    const char* text;
    char separator;
    unsigned digits;
    std::uint64_t value;
};

TEST(CfDecimal, FixedPointValues)
{
    // Surplus decimals are cut and not rounded ("1.239" with two digits gives 123), and absent
    // ones count as zeros ("7" gives 700). A negative value wraps modulo 2^64, hence the cast of
    // -100.
    const DecimalCase cases[] = {
        {"12.5", '.', 2, 1250},    {"12.345", '.', 2, 1234}, {"7", '.', 2, 700},
        {"0.01", '.', 2, 1},       {".5", '.', 2, 50},       {"3", '.', 2, 300},
        {"0.5", '.', 2, 50},       {"1.239", '.', 2, 123},   {"2", '.', 3, 2000},
        {"1.5", '.', 3, 1500},     {"0.1234", '.', 3, 123},  {"1", '.', 2, 100},
        {"0.3", '.', 2, 30},       {"0.999", '.', 2, 99},    {"100", '.', 3, 100000},
        {"1.2.3", '.', 2, 1},      {"", '.', 2, 0},          {".", '.', 2, 0},
        {"12,5", ',', 2, 1250},    {"  42.1", '.', 1, 421},  {"+5", '.', 0, 5},
        {"5.", '.', 2, 500},       {"12.34", '.', 0, 12},
        {"-1", '.', 2, static_cast<std::uint64_t>(-100)},
        {"184467440737095516.15", '.', 2, 18446744073709551615ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimalToU64(c.text, c.separator, c.digits), c.value) << c.text;
}

TEST(CfDecimal, NoDigitRaisesInvalidArgument)
{
    for (const char* text : {"abc", "x.5", "a b"}) {
        try {
            decimalToU64(text, '.', 2);
            FAIL() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stoull argument");
        }
    }
    // With two decimals the empty text reads as 0, but with none there is no digit left to
    // convert.
    EXPECT_THROW(decimalToU64("", '.', 0), std::invalid_argument);
}

TEST(CfDecimal, ValueBeyond64BitsRaisesOutOfRange)
{
    try {
        // Scaled by 100 this is 2^64, one more than the largest value accepted in the table above.
        decimalToU64("184467440737095516.16", '.', 2);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stoull argument out of range");
    }
}

}  // namespace
