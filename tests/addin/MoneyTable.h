#pragma once
// The money rounding of 1C numbers, value -> units of 10^-decimals, as one
// table for the 64-bit unit test and the 32-bit probe host: every width must
// give the same answers. No test framework here; the probe is built without.

#include <cstdint>

namespace tv::addin::test {

struct MoneyCase {
    double value;
    int decimals;
    std::int64_t expected;
};

inline constexpr MoneyCase kMoneyCases[] = {
    {12.345, 2, 1235}, {1.005, 2, 100},  {0.015, 2, 2},     {-2.675, 2, -268}, {2.675, 2, 268},
    {-0.005, 2, -1},   {-0.004, 2, 0},   {100.0, 2, 10000}, {0.0, 2, 0},       {-0.0, 2, 0},
    {25.0, 2, 2500},   {2.5, 0, 3},      {-2.5, 0, -3},     {2.4999, 0, 2},    {0.125, 2, 13},
    {1e15, 2, 100000000000000000},       {-1e15, 2, -100000000000000000},
};

} // namespace tv::addin::test
