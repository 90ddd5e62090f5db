// "getProgress": the transfer state of the holder's service layer as the
// client sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gsv/GsvTestSupport.h"

namespace gsvtest {
namespace {

// One state of the layer and the exact answer expected for it. `run` is the state of the transfer,
// while `returned` is the code of the AsyncProgress call itself.
struct Case {
    std::string label;
    int run;
    std::uint8_t progress;
    std::uint8_t kind;
    int returned;
    std::string answer;
};

const std::vector<Case>& cases()
{
    // A `run` of 0 is answered as finished with progress 100, even where the layer says 13. A
    // negative `run` becomes 4000 minus its value, so -512 gives 4512; for the smallest int that
    // is 2147487648, which no longer fits in 32 signed bits. Status 7 ends a sales read but leaves
    // a goods read running.
    static const std::vector<Case> table = {
        {"nothing since the holder was made", 0, 0, 0, 0,
         R"({"result":999,"description":"Нет выполняемой операции"})"},
        {"goods read running", 0x10002, 40, 1, 0,
         R"({"result":0,"cmdRefer":"readGoodsBase","progress":40,"opStatus":-1})"},
        {"goods write finished", 0, 13, 2, 0,
         R"({"result":0,"cmdRefer":"writeGoodsBase","progress":100,"opStatus":0})"},
        {"firmware check running", 5, 70, 3, 0,
         R"({"result":0,"cmdRefer":"firmwareCheck","progress":70,"opStatus":-1})"},
        {"firmware write failed", -4, 55, 4, 0,
         R"({"result":0,"cmdRefer":"firmwareWrite","progress":55,"opStatus":4004,)"
         R"("description":"Неизвестная ошибка -4"})"},
        {"sales read found nothing", 7, 0, 5, 0,
         R"({"result":0,"cmdRefer":"readSales","progress":0,"opStatus":7,"description":"Неизвестная ошибка 7"})"},
        {"status 7 of a goods read where the layer cannot tell an end counts as running", 7, 20, 1, 0,
         R"({"result":0,"cmdRefer":"readGoodsBase","progress":20,"opStatus":-1})"},
        {"sales read failed in the layer", -512, 30, 5, 0,
         R"({"result":0,"cmdRefer":"readSales","progress":30,"opStatus":4512,)"
         R"("description":"Асинхронная задача уже выполняется"})"},
        {"most negative state does not wrap", std::numeric_limits<int>::min(), 1, 5, 0,
         R"({"result":0,"cmdRefer":"readSales","progress":1,"opStatus":2147487648,)"
         R"("description":"Неизвестная ошибка -2147483648"})"},
        {"kind the service cannot name", 1, 50, 9, 0,
         R"({"result":999,"description":"Нет выполняемой операции"})"},
        {"layer refuses", 0, 0, 1, -500, R"({"result":4500,"description":"Неизвестная ошибка"})"},
    };
    return table;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ProgressTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgressTest, Answer)
{
    const Case& c = GetParam();
    Harness h;
    h.open();
    h.layer->run = c.run;
    h.layer->progress = c.progress;
    h.layer->kind = c.kind;
    h.layer->codes["AsyncProgress"] = c.returned;
    // The whole text is compared, so the order of the members counts too.
    EXPECT_EQ(h.command("getProgress"), c.answer);
    // Exactly one layer call per poll. The calls of open() do not disturb this, as open() clears
    // the list.
    EXPECT_EQ(h.layer->calls, std::vector<std::string>{"AsyncProgress"});
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                             // The index keeps names unique, because caseLabel drops characters
                             // and cuts long texts.
                             return std::to_string(info.index) + "_" + caseLabel(info.param.label);
                         });

// A goods read seen from its start to well after its end.
TEST(ProgressOfATransfer, RisesThenStaysFinished)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("getProgress"), R"({"result":999,"description":"Нет выполняемой операции"})");
    ASSERT_EQ(h.command("readGoodsBase"), R"({"result":0})");
    // The fake starts no transfer of its own: readGoodsBase only returned code 0, so the test
    // plays the layer's part and moves the state by hand.
    h.layer->kind = 1;
    h.layer->run = 0x10002;
    for (const int p : {10, 20, 30}) {
        h.layer->progress = static_cast<std::uint8_t>(p);
        EXPECT_EQ(h.command("getProgress"), R"({"result":0,"cmdRefer":"readGoodsBase","progress":)" +
                                                std::to_string(p) + R"(,"opStatus":-1})");
    }
    // `progress` is still 30 from the loop, yet the answer has to say 100. The second poll shows
    // that reporting the end does not clear it.
    h.layer->run = 0;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(h.command("getProgress"),
                  R"({"result":0,"cmdRefer":"readGoodsBase","progress":100,"opStatus":0})");
}

// A transfer stopped by "breakOperation" ends with the link's code for an
// aborted transfer, which the next poll reports as a failure.
TEST(ProgressOfATransfer, BreakThenFailure)
{
    Harness h;
    h.open();
    h.layer->kind = 5;
    h.layer->run = 0x10002;
    ASSERT_EQ(h.command("breakOperation"), R"({"result":0})");
    // BreakAsync in the fake changes no state, so the aborted end is set here. It is reported as
    // 4000 + 6 = 4006.
    h.layer->run = -6;
    h.layer->progress = 35;
    EXPECT_EQ(h.command("getProgress"), R"({"result":0,"cmdRefer":"readSales","progress":35,)"
                                        R"("opStatus":4006,"description":"Неизвестная ошибка -6"})");
}

} // namespace
} // namespace gsvtest
