// The service layer's answer check, error texts, device dates and position
// sums: no register needed.
#include <gtest/gtest.h>

#include "devices/vcom/VelmServiceLayer.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

using lumo::trexch::VelmServiceLayer;

namespace {

// Each call hands out a layer from a new create(nullptr), so no row sees state left by another.
// The cases here use only texts, checks and sums, which the layer gives without a register behind
// it.
std::shared_ptr<VelmServiceLayer> layer()
{
    return VelmServiceLayer::create(nullptr);
}

// Shared by two suites that read the number differently: ErrorTextTest passes it to GetErrorText,
// LinkTextTest to LinkStatusText.
struct TextRow {
    int code;
    const char* text;
};

class ErrorTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(ErrorTextTest, GivesTheFamilyText)
{
    EXPECT_EQ(layer()->GetErrorText(GetParam().code), GetParam().text);
}

// The rows sit on the borders between families. 10 still counts as a Vcom code without a text of
// its own and -7 as a channel code, while 11 and -11 lie outside both and give the bare text with
// the number in it. 480 lies between the known 479 and 485: a gap in the register's codes also
// gives the numbered text, not a neighbour's.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorTextTest,
                         ::testing::Values(TextRow{5, "Vcom: Ответная сторона аварийно прекратила приём"},
                                           TextRow{-7, "Канал: Неизвестная ошибка"},
                                           TextRow{-1, "Канал: Таймаут"},
                                           TextRow{1, "Vcom: Канал не зарегистрирован"},
                                           TextRow{10, "Vcom: Неизвестная ошибка"},
                                           TextRow{11, "Неизвестная ошибка 11"},
                                           TextRow{-11, "Неизвестная ошибка -11"},
                                           TextRow{479, "Не запрограммирован оператор"},
                                           TextRow{742, "Состояние смены не позволяет выполнить данную операцию"},
                                           TextRow{485, "Стоимость больше разрешённой"},
                                           TextRow{480, "Неизвестная ошибка 480"},
                                           TextRow{-504, "Касса не в режиме ФР"},
                                           TextRow{-513, "Не поддерживается в данной версии ККТ"},
                                           TextRow{-507, "Команда не реализована в данной ККТ"}));

class LinkTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(LinkTextTest, NamesTheSide)
{
    EXPECT_EQ(VelmServiceLayer::LinkStatusText(GetParam().code), GetParam().text);
}

// Zero is the channel's success, so the register's own success needs another value: 0x100 gives
// the Vcom text. 0x107 gives a text for missing data, while plain 2 is a Vcom code without that
// bit. Unknown numbers keep the name of their side: -100 stays with the channel, 8 with Vcom.
INSTANTIATE_TEST_SUITE_P(Results, LinkTextTest,
                         ::testing::Values(TextRow{0, "Канал: Успешное выполнение"}, TextRow{-2, "Канал: Занят"},
                                           TextRow{-3, "Канал: Ошибка парсера"},
                                           TextRow{-4, "Канал: Операция прервана хостом"},
                                           TextRow{-100, "Канал: Неизвестная ошибка"},
                                           TextRow{2, "Vcom: Канал занят"}, TextRow{0x100, "Vcom: Успешное выполнение"},
                                           TextRow{0x107, "Vcom: Нет запрашиваемых данных"},
                                           TextRow{8, "Vcom: Неизвестная ошибка"}));

// The first four fields go in: the request type, the outcome of the link, and the code and message
// of the register's error block. The last two are expected back, with result checked both as the
// return value and as the output argument.
struct CheckRow {
    std::uint16_t type;
    int link;
    int code;
    const char* message;  // CP1251 bytes, or null for none
    int result;
    std::string description;
};

class CheckAnswerTest : public ::testing::TestWithParam<CheckRow> {};

TEST_P(CheckAnswerTest, TurnsOutcomeIntoCodeAndText)
{
    const CheckRow& row = GetParam();
    PrError_T err;
    err.set_code(row.code);
    // With a null the message field stays unset, which is how a register answer without a text
    // looks.
    if (row.message)
        err.set_message(row.message);
    // The start values can't come out of any row, so a CheckAnswer that left either output alone
    // would fail, on success as well as on error.
    int result = 12345;
    std::string description = "old";
    EXPECT_EQ(layer()->CheckAnswer(row.type, row.link, result, description, err), row.result);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(description, row.description);
}

// A failed link decides before the register's code is looked at. Link 1 gives -504 for types 60
// and 20 but -217 for type 70, and links 2 and -1 give -217 with the link text appended. With link
// 0 the code counts: 479 without a message takes the table text, 202 takes the register's message,
// and code 0 drops the message. In "ABC\rDEF\rG" only the first carriage return becomes a blank;
// the second stays.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CheckAnswerTest,
    ::testing::Values(
        CheckRow{60, 1, 0, nullptr, -504, "Касса не в режиме ФР"},
        CheckRow{20, 1, 0, nullptr, -504, "Касса не в режиме ФР"},
        CheckRow{70, 1, 0, nullptr, -217, "Ошибка физического обмена : Vcom: Канал не зарегистрирован"},
        CheckRow{10, 2, 0, nullptr, -217, "Ошибка физического обмена : Vcom: Канал занят"},
        CheckRow{60, -1, 0, nullptr, -217, "Ошибка физического обмена : Канал: Таймаут"},
        CheckRow{70, 0, 479, nullptr, 479, "Не запрограммирован оператор"},
        // "НЕТ\rБУМАГИ" in CP1251: first letter as sent, the rest lowered,
        // the carriage return a blank.
        CheckRow{70, 0, 201, "\xCD\xC5\xD2\r\xC1\xD3\xCC\xC0\xC3\xC8", 201, "Нет бумаги"},
        CheckRow{70, 0, 202, "ABC\rDEF\rG", 202, "Abc def\rg"},
        CheckRow{70, 0, 0, "ignored", 0, "Успешное выполнение команды"},
        CheckRow{1, 0, 0, nullptr, 0, "Успешное выполнение команды"}));

// The limit is the largest sum allowed. A returned value of 1 stands for a refusal, and the sum is
// then expected to keep its start value.
struct SumRow {
    std::int32_t quantity;
    std::int32_t price;
    std::int64_t limit;
    int returned;
    std::int64_t sum;
};

class PositionSumTest : public ::testing::TestWithParam<SumRow> {};

TEST_P(PositionSumTest, RoundsHalfUpWithinTheLimit)
{
    const SumRow& row = GetParam();
    // A start value that no accepted row yields, so a refused call shows that it left the output
    // untouched.
    std::int64_t sum = -777;
    EXPECT_EQ(VelmServiceLayer::CalcPositionSum(row.quantity, row.price, sum, row.limit), row.returned);
    EXPECT_EQ(sum, row.sum);
}

// Quantities count thousandths: 1500 * 999 = 1498500, plus 500 and divided by 1000 gives 1499. A
// negative half goes up as well: -1498500 gives -1498. 1499 * 1 stays at 1, and 3 * 3 comes to 0.
// A sum equal to the limit passes (1000), one above it is refused (1200 against 1000). A quantity
// of exactly 1000 returns the price even with a limit of 1.
INSTANTIATE_TEST_SUITE_P(Sums, PositionSumTest,
                         ::testing::Values(SumRow{1500, 999, 1000000, 0, 1499},
                                           SumRow{1000, 123456789, 1, 0, 123456789},
                                           SumRow{1499, 1, 100, 0, 1},
                                           SumRow{-1500, 999, 1000000, 0, -1498},
                                           SumRow{2000, 600, 1000, 1, -777},
                                           SumRow{2000, 500, 1000, 0, 1000},
                                           // Beyond 32 bits the sum stays whole.
                                           SumRow{2000000000, 2000000000, 4000000000000000LL, 0,
                                                  4000000000000000LL},
                                           SumRow{3, 3, INT64_MAX, 0, 0}));

// The two flags say which parts the message carries at all; the numbers of a part whose flag is
// false are never used.
struct DateRow {
    bool date;
    std::uint32_t year, month, day;
    bool time;
    std::uint32_t hour, min;
    int sec;  // -1: absent
    std::string text;
};

class DateTimeTextTest : public ::testing::TestWithParam<DateRow> {};

TEST_P(DateTimeTextTest, WritesOrRefuses)
{
    const DateRow& row = GetParam();
    PrDateTime_T value;
    // Calling mutable_date creates the part even if no field is set after it, so it has to stay
    // behind the flag. A missing part and a part full of zeros are different inputs.
    if (row.date) {
        value.mutable_date()->set_year(row.year);
        value.mutable_date()->set_month(row.month);
        value.mutable_date()->set_day(row.day);
    }
    if (row.time) {
        value.mutable_time()->set_hour(row.hour);
        value.mutable_time()->set_min(row.min);
        // Leaves the seconds unset for -1; a cast of -1 would send a huge number instead.
        if (row.sec >= 0)
            value.mutable_time()->set_sec(static_cast<std::uint32_t>(row.sec));
    }
    EXPECT_EQ(VelmServiceLayer::DateTimeToText(value), row.text);
}

// A two-digit year counts from 2000, so 24 becomes 2024. Seconds of 60 and absent seconds are both
// written as 00, but a bad month, day, hour or year empties the whole text; 1999 and 2201 are
// outside the accepted years. A missing date becomes 1900-01-00, and a missing time midnight.
INSTANTIATE_TEST_SUITE_P(Dates, DateTimeTextTest,
                         ::testing::Values(DateRow{true, 24, 3, 1, true, 12, 5, 9, "2024-03-01T12:05:09"},
                                           DateRow{true, 2024, 12, 31, true, 23, 59, 60, "2024-12-31T23:59:00"},
                                           DateRow{true, 2024, 1, 2, true, 1, 2, -1, "2024-01-02T01:02:00"},
                                           DateRow{true, 2024, 13, 1, false, 0, 0, -1, ""},
                                           DateRow{true, 1999, 1, 1, false, 0, 0, -1, ""},
                                           DateRow{true, 2201, 1, 1, false, 0, 0, -1, ""},
                                           DateRow{true, 2024, 1, 0, false, 0, 0, -1, ""},
                                           DateRow{true, 2024, 1, 1, true, 24, 0, -1, ""},
                                           DateRow{false, 0, 0, 0, true, 10, 20, 30, "1900-01-00T10:20:30"},
                                           DateRow{true, 2024, 5, 6, false, 0, 0, -1, "2024-05-06T00:00:00"}));

// These calls report success without filling anything in, so a caller can't take 0 as a sign that
// its arguments now hold data. The start values must come back unchanged, and both version getters
// give zero.
TEST(ServiceLayerSlots, AnswerWithoutTheRegister)
{
    auto sl = layer();
    int n = 5;
    std::string a = "a", b = "b", c = "c";
    EXPECT_EQ(sl->GetFnInfo(n, a, b), 0);
    EXPECT_EQ(sl->GetFfdVersions(a, b, c), 0);
    EXPECT_EQ(sl->SetPaperPrint(true), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(a, "a");
    EXPECT_EQ(sl->GetVerProto(), 0u);
    EXPECT_EQ(sl->GetBaseVer(), 0);
}

}  // namespace
