// The C records are part of the library's binary interface: their layout on
// x86-64 (fields in order, natural alignment) is fixed here, so that a change
// that would break compiled applications fails the build.
#include <gtest/gtest.h>

#include <cstddef>

#include "client/morlett/morlett.h"

namespace {

// Twelve is not a multiple of 8, so under natural alignment this record can hold no 8-byte member
// such as a pointer.
static_assert(sizeof(morlett_datetime) == 12);
// error_buffer at 32 and error_buffer_size at 40 leave 8 bytes for the first, the width of a
// pointer on x86-64. resolved_ip starts at 54, directly behind the two bytes of port, so widening
// port would move it.
static_assert(offsetof(morlett_conn, error_buffer) == 32 && offsetof(morlett_conn, error_buffer_size) == 40 &&
              offsetof(morlett_conn, timeout_ms) == 48 && offsetof(morlett_conn, port) == 52 &&
              offsetof(morlett_conn, resolved_ip) == 54 && sizeof(morlett_conn) == 104);
// Odd offsets such as 113 and 131 belong to byte-aligned fields, with no padding to absorb a
// change: one more byte in the 17 that fnNum takes (96 to 113) shifts mac.
static_assert(offsetof(morlett_commoninfo, model) == 24 && offsetof(morlett_commoninfo, cplCount) == 64 &&
              offsetof(morlett_commoninfo, maxGoodsQty) == 88 && offsetof(morlett_commoninfo, dpl) == 92 &&
              offsetof(morlett_commoninfo, fnNum) == 96 && offsetof(morlett_commoninfo, mac) == 113 &&
              offsetof(morlett_commoninfo, kktNum) == 131 && offsetof(morlett_commoninfo, reserved) == 152 &&
              sizeof(morlett_commoninfo) == 176);
static_assert(offsetof(morlett_status, sums) == 48 && offsetof(morlett_status, checkSum) == 112 &&
              offsetof(morlett_status, counts) == 128 && offsetof(morlett_status, shiftIsOpen) == 184 &&
              sizeof(morlett_status) == 192);
static_assert(offsetof(morlett_regparams, reserved) == 16 && offsetof(morlett_regparams, ofdPort) == 64 &&
              offsetof(morlett_regparams, taxSystems) == 71 && offsetof(morlett_regparams, ofdInn) == 72 &&
              offsetof(morlett_regparams, regNum) == 85 && offsetof(morlett_regparams, ownerInn) == 106 &&
              sizeof(morlett_regparams) == 120);
static_assert(offsetof(morlett_reginfo, ofdUrl) == 16 && offsetof(morlett_reginfo, isRegistered) == 28 &&
              offsetof(morlett_reginfo, ofdInn) == 34 && offsetof(morlett_reginfo, regNum) == 60 &&
              sizeof(morlett_reginfo) == 88);
// 1108 divides by 4 but not by 8, which again rules out pointers. A longer field before
// supplierINN would move it from 1093.
static_assert(sizeof(morlett_agent_info) == 1108 && offsetof(morlett_agent_info, supplierINN) == 1093);
static_assert(sizeof(morlett_good_info) == 8);
static_assert(offsetof(morlett_goods, taxCode) == 20 && offsetof(morlett_goods, nomenclatureCode) == 23 &&
              offsetof(morlett_goods, productName) == 121);
static_assert(offsetof(morlett_goods_result, shiftNum) == 32 && sizeof(morlett_goods_result) == 48);
static_assert(offsetof(morlett_check_result, fiscalSign) == 16 && offsetof(morlett_check_result, checkUrl) == 37);
static_assert(offsetof(morlett_settlements_result, fnNum) == 4 &&
              offsetof(morlett_settlements_result, fiscalSign) == 21);
// The 21 bytes from fiscalSign to checkUrl (44 to 65) match the gap in morlett_check_result (16 to
// 37), and the 12 from dateTime to fiscalSign match sizeof(morlett_datetime).
static_assert(offsetof(morlett_check_status, changeSum) == 16 && offsetof(morlett_check_status, dateTime) == 32 &&
              offsetof(morlett_check_status, fiscalSign) == 44 && offsetof(morlett_check_status, checkUrl) == 65);

TEST(MorlettLayout, RecordsKeepTheirBinaryShape)
{
    // The checks above run at compile time; this case records that they did.
    EXPECT_EQ(sizeof(morlett_conn), 104u);
}

} // namespace
