// The receipt functions of the C API through dlopen against a fake command
// service: the pending receipt attributes, the agent and goods blocks carried
// in the error buffer, the cause date, the repeat-print retry of
// "OpenCheck", the positions, and closing with the buzzer after 1003.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "tests/client/PyOracle.h"
#include "tests/morlett/CApiSupport.h"

namespace {

using namespace morletttest;

// The library accepts this all-zero date for a plain receipt (checkType 1), whose request carries
// no correctionInfo.
const morlett_datetime kNoDate{};

// Comparing the compact form pins the members, their order and their values but not the
// whitespace; the raw bytes are checked once below by comparing a request with its own compact
// form.
std::string compact(const std::string& text)
{
    return clienttest::pythonJson(text, clienttest::JsonForm::Compact);
}

// Sends the key "S" without opening a session, so a successful call normally adds just the
// "OpenCheck" frame. The result is the library's return code, and a caller that expects a failure
// passes no numbers.
int openCheck(Conn& conn, std::uint8_t checkType = 1, const morlett_datetime& date = kNoDate,
              std::int32_t* numbers = nullptr)
{
    // morlett_opencheck refuses a null numbers pointer with 2005, so callers that don't care about
    // the numbers still need somewhere to put them.
    std::int32_t local[2] = {-1, -1};
    return M(morlett_opencheck)(conn.p(), "S", checkType, 0, 1, "причина", &date, "N1",
                                numbers != nullptr ? numbers : local);
}

// Puts the block at the start of the error buffer, where morlett_opencheck looks for it. Call it
// right before openCheck(), because opening a receipt clears the marker and an error text
// overwrites the block.
void writeAgentBlock(Conn& conn, std::uint8_t type, std::uint32_t marker = MORLETT_AGENT_MARKER)
{
    // In a helper ASSERT_GE returns from the helper only, so the calling test goes on. The limit
    // is one byte below the block size to let the "BufferTooSmall" case through.
    ASSERT_GE(conn.buffer.size(), sizeof(morlett_agent_info) - 1);
    morlett_agent_info a{};
    a.marker = marker;
    a.agentType = type;
    std::strcpy(a.payingOp, "Оплата");
    // The slot holds a list separated by semicolons, and an empty item is kept: this text is
    // expected as ["+7001","","+7002"].
    std::strcpy(a.payingPhone, "+7001;;+7002");
    std::strcpy(a.transfName, "Оператор");
    std::strcpy(a.transfINN, "7700000001");
    std::strcpy(a.transfAddress, "Адрес");
    std::strcpy(a.transfPhone, "+7003");
    std::strcpy(a.operatorPhone, "+7004");
    // An empty phone slot is not dropped; it is expected as a list with one empty text, [""].
    a.supplierPhone[0] = '\0';
    std::memset(a.supplierINN, '9', sizeof a.supplierINN);  // full slot, no NUL
    // A buffer one byte short holds all but the block's last byte.
    std::memcpy(conn.buffer.data(), &a, std::min(sizeof a, conn.buffer.size()));
}

// The keys are set without a connection, so the values wait inside the library, which is loaded
// once per process, until a receipt takes them. The expected text holds only when no other
// attributes are pending.
TEST(MorlettSetValue, KeysAreExact)
{
    struct Case {
        const char* key;
        const char* value;
        int rc;
    };
    // Keys and the flag value are matched by case: "checkid" is refused, while "true" and "False"
    // are accepted with 0 but do not act as "True" does.
    const Case cases[] = {{"checkID", "id", 0},        {"CashierName", "К", 0},   {"CashierVATIN", "1", 0},
                          {"CustomerInfo", "П", 0},    {"CustomerVATIN", "2", 0}, {"Electronically", "true", 0},
                          {"Electronically", "False", 0}, {"checkid", "x", 2005},  {"", "x", 2005}};
    for (const auto& c : cases)
        EXPECT_EQ(M(morlett_set_value)(c.key, c.value), c.rc) << c.key;
    // "true" and "False" left the flag off.
    Service svc;
    // This buffer is large enough for an agent block but is filled with 'x', so without the marker
    // no "agent" member may appear.
    Conn conn(svc.port(), 2000);
    ASSERT_EQ(openCheck(conn), 0);
    EXPECT_EQ(compact(svc.request("OpenCheck").text),
              R"({"sessionKey":"S","command":"OpenCheck","checkID":"id","checkType":1,"taxSystem":0,)"
              R"("cashierInfo":{"cashierName":"К","cashierINN":"1"},"buyerInfo":{"buyerName":"П","buyerINN":"2"},)"
              R"("printDoc":true})");
}

// checkID and Electronically serve one receipt, the customer data every following one. The exact
// texts need a library that holds no customer name from an earlier call in the same process.
TEST(MorlettOpenCheck, PendingAttributesServeOneOrEveryReceipt)
{
    Service svc;
    Conn conn(svc.port());
    EXPECT_EQ(M(morlett_set_value)("checkID", "чек-7"), 0);
    // "printDoc" is the inverse of this flag: "True" gives false for the next receipt, and the one
    // after is back to true.
    EXPECT_EQ(M(morlett_set_value)("Electronically", "True"), 0);
    EXPECT_EQ(M(morlett_set_value)("CustomerVATIN", "7700"), 0);
    // A cashier VATIN without a name yields no "cashierInfo" at all, whereas the lone customer
    // VATIN yields "buyerInfo" with an empty name.
    EXPECT_EQ(M(morlett_set_value)("CashierVATIN", "1234"), 0);
    svc.answer("OpenCheck", R"({"result":0,"shiftNum":4,"checkNum":9})");
    std::int32_t numbers[2] = {-1, -1};
    ASSERT_EQ(openCheck(conn, 1, kNoDate, numbers), 0);
    EXPECT_EQ(numbers[0], 4);
    EXPECT_EQ(numbers[1], 9);
    // The requests are taken by index because Service::request() returns the last one of a
    // command, and two receipts are compared here.
    EXPECT_EQ(compact(svc.received()[0].text),
              R"({"sessionKey":"S","command":"OpenCheck","checkID":"чек-7","checkType":1,"taxSystem":0,)"
              R"("buyerInfo":{"buyerName":"","buyerINN":"7700"},"printDoc":false})");
    // The compact raw UTF-8 form went out.
    EXPECT_EQ(compact(svc.received()[0].text), svc.received()[0].text);

    ASSERT_EQ(openCheck(conn), 0);
    EXPECT_EQ(compact(svc.received()[1].text),
              R"({"sessionKey":"S","command":"OpenCheck","checkType":1,"taxSystem":0,)"
              R"("buyerInfo":{"buyerName":"","buyerINN":"7700"},"printDoc":true})");
    EXPECT_EQ(svc.commands().size(), 2u);  // in-session: no session frame
}

TEST(MorlettOpenCheck, FailuresBeforeSendingConsumeNothing)
{
    Service svc;
    Conn conn(svc.port(), sizeof(morlett_agent_info));
    EXPECT_EQ(M(morlett_set_value)("checkID", "keep"), 0);
    writeAgentBlock(conn, 5);
    // With the cache empty the library has to look up the host, which cannot be resolved, so the
    // call ends with 2007 before anything is sent or consumed.
    conn.c.resolved_ip[0] = '\0';
    EXPECT_EQ(openCheck(conn), 2007);
    std::uint32_t marker = 0;
    // The marker is copied out of the char buffer rather than read through a cast pointer, which
    // keeps clear of alignment and aliasing rules.
    std::memcpy(&marker, conn.buffer.data(), 4);
    EXPECT_EQ(marker, MORLETT_AGENT_MARKER);

    std::strcpy(conn.c.resolved_ip, "127.0.0.1");
    svc.answer("OpenCheck", R"({"result":12,"description":"ошибка"})");
    EXPECT_EQ(openCheck(conn), 12);
    // The error text lands on the same bytes as the agent block. The request still has its "agent"
    // member, so the block must be read before the answer's text is written.
    EXPECT_EQ(conn.error(), "ошибка");
    const auto first = svc.request("OpenCheck").request;
    EXPECT_EQ(first.findFirst("checkID")->getString(), "keep");
    EXPECT_NE(first.findFirst("agent"), nullptr);
    // A failed "OpenCheck" still consumed the checkID and the block.
    ASSERT_EQ(openCheck(conn), 0);
    const auto second = svc.request("OpenCheck").request;
    EXPECT_EQ(second.findFirst("checkID"), nullptr);
    EXPECT_EQ(second.findFirst("agent"), nullptr);
}

struct AgentCase {
    const char* name;
    std::uint8_t type;
    std::uint32_t marker;
    std::size_t bufferSize;
    const char* agent;  // expected "agent" member, compact; null: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const AgentCase& c, std::ostream* os)
{
    *os << c.name;
}

class MorlettAgentBlock : public ::testing::TestWithParam<AgentCase> {};

TEST_P(MorlettAgentBlock, BecomesTheAgentObject)
{
    Service svc;
    Conn conn(svc.port(), GetParam().bufferSize);
    writeAgentBlock(conn, GetParam().type, GetParam().marker);
    ASSERT_EQ(openCheck(conn), 0);
    const std::string sent = svc.request("OpenCheck").text;
    const std::string head = R"({"sessionKey":"S","command":"OpenCheck","checkType":1,"taxSystem":0,)";
    // A null agent means that the block must be ignored while the receipt itself still opens, so
    // the member is left out and the rest stays the same.
    const std::string expected =
        GetParam().agent ? head + R"("agent":)" + GetParam().agent + R"(,"printDoc":true})" : head + R"("printDoc":true})";
    EXPECT_EQ(compact(sent), expected);
    // The marker bytes are zeroed in every case, also when the block was ignored for its type, its
    // marker or the buffer size, so a later receipt cannot pick it up.
    EXPECT_EQ(std::string(conn.buffer.data(), 4), std::string(4, '\0'));
}

// "code" is the agent type less one: 1 gives 0, 4 gives 3, 5 gives 4. The type also decides which
// slots are sent, though writeAgentBlock() fills the same ones each time; types 0 and 8 give no
// object. A buffer of 1108 bytes is enough and 1107 is not.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MorlettAgentBlock,
    ::testing::Values(
        AgentCase{"BankAgent", 1, MORLETT_AGENT_MARKER, 1108,
                  R"({"code":0,"supplierPhone":[""],"payingOp":"Оплата","payingPhone":["+7001","","+7002"],)"
                  R"("transfName":"Оператор","transfINN":"7700000001","transfAddress":"Адрес","transfPhone":["+7003"],)"
                  R"("supplierINN":"9999999999999"})"},
        AgentCase{"PayingSubagent", 4, MORLETT_AGENT_MARKER, 2048,
                  R"({"code":3,"supplierPhone":[""],"payingPhone":["+7001","","+7002"],"operatorPhone":["+7004"],)"
                  R"("supplierINN":"9999999999999"})"},
        AgentCase{"Attorney", 5, MORLETT_AGENT_MARKER, 1108,
                  R"({"code":4,"supplierPhone":[""],"supplierINN":"9999999999999"})"},
        AgentCase{"TypeZero", 0, MORLETT_AGENT_MARKER, 1108, nullptr},
        AgentCase{"TypeEight", 8, MORLETT_AGENT_MARKER, 1108, nullptr},
        AgentCase{"WrongMarker", 1, 0x12345678u, 1108, nullptr},
        AgentCase{"BufferTooSmall", 1, MORLETT_AGENT_MARKER, 1107, nullptr}));

TEST(MorlettOpenCheck, CauseDateAndRetry)
{
    Service svc;
    Conn conn(svc.port());
    // The fields run from seconds to year, so this is 26 February 2021, 09:09:09; only the date
    // part is sent. Types 4 and 5 carry "correctionInfo", type 1 does not.
    ASSERT_EQ(openCheck(conn, 4, morlett_datetime{9, 9, 9, 26, 2, 2021}), 0);
    EXPECT_EQ(compact(svc.request("OpenCheck").text),
              R"({"sessionKey":"S","command":"OpenCheck","checkType":4,"taxSystem":0,"correctionInfo":)"
              R"({"correctionType":1,"causeName":"причина","causeDocDate":"2021-02-26","causeDocNum":"N1"},"printDoc":true})");

    // A day of 0 counts as no date and is replaced by today's date in UTC, unlike an impossible
    // day such as 30 February, which is refused with 2005.
    ASSERT_EQ(openCheck(conn, 5, morlett_datetime{0, 0, 0, 0, 2, 2021}), 0);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
    EXPECT_EQ(svc.request("OpenCheck").request.findFirst("correctionInfo")->findFirst("causeDocDate")->getString(),
              today);

    Service retry;
    Conn c2(retry.port());
    EXPECT_EQ(M(morlett_set_value)("checkID", "R"), 0);
    retry.answer("OpenCheck", R"({"result":620,"description":"a"})");
    // The failure of "RepeatPrint" is ignored; the second "OpenCheck" decides the return code and
    // supplies the numbers.
    retry.answer("RepeatPrint", R"({"result":5,"description":"b"})");
    retry.answer("OpenCheck", R"({"result":0,"shiftNum":2,"checkNum":3})");
    std::int32_t numbers[2] = {};
    ASSERT_EQ(openCheck(c2, 1, kNoDate, numbers), 0);
    EXPECT_EQ(retry.commands(), (std::vector<std::string>{"OpenCheck", "RepeatPrint", "OpenCheck"}));
    // The retry repeats the first request to the byte, including the checkID, which is consumed
    // once per call and not once per request.
    EXPECT_EQ(retry.received()[0].text, retry.received()[2].text);
    EXPECT_EQ(numbers[1], 3);

    retry.answer("OpenCheck", R"({"result":620,"description":"a"})");
    // A second 620 ends the call: there is one retry, and the text reported is that of the last
    // answer.
    retry.answer("OpenCheck", R"({"result":620,"description":"второй"})");
    EXPECT_EQ(openCheck(c2), 620);
    EXPECT_EQ(c2.error(), "второй");
}

TEST(MorlettAddGoods, PositionAndGoodsBlock)
{
    Service svc;
    Conn conn(svc.port());
    morlett_goods g{};
    // The unsigned value is sent as a signed 32-bit number, so 0xFFFFFFFF becomes -1.
    g.productID = 0xFFFFFFFFu;
    g.qty = 1500;
    // Only the low byte goes out as "section": 258 is 0x0102 and gives 2. With this record the
    // quantity 1500 is sent as 15000, while the second record, with section 255, sends 1500.
    g.section = 258;
    g.price = 8990;
    g.extraValue = -50;
    g.taxCode = 6;
    g.extraType = 1;
    g.paymentFormCode = 0;
    std::strcpy(g.nomenclatureCode, "0104600");
    std::strcpy(g.productName, "Молоко");
    svc.answer("AddGoods", R"({"result":0,"taxSum":1,"goodsSum":3,"checkSum":4,"shiftNum":5,"checkNum":6,"goodsNum":7})");
    morlett_goods_result r;
    // The pattern shows which fields are written: extraSum is absent from the answer and must come
    // back as 0, not as 0x5A bytes.
    std::memset(&r, 0x5A, sizeof r);
    ASSERT_EQ(M(morlett_addgoods)(conn.p(), "S", &g, &r), 0);
    EXPECT_EQ(compact(svc.request("AddGoods").text),
              R"({"sessionKey":"S","command":"AddGoods","nomenclatureCode":"0104600","productID":-1,)"
              R"("productName":"Молоко","qty":15000,"section":2,"taxCode":6,"price":8990,"productTypeCode":1,)"
              R"("extra":{"type":1,"value":-50}})");
    EXPECT_EQ(r.taxSum, 1);
    EXPECT_EQ(r.extraSum, 0);
    EXPECT_EQ(r.goodsSum, 3);
    EXPECT_EQ(r.checkSum, 4);
    EXPECT_EQ(r.shiftNum, 5);
    EXPECT_EQ(r.checkNum, 6);
    EXPECT_EQ(r.goodsNum, 7);

    // The goods block: its byte replaces the type code (0: not sent), for
    // every position until the block is cleared.
    morlett_good_info block{MORLETT_GOODS_MARKER, 0, {}};
    std::memcpy(conn.buffer.data(), &block, sizeof block);
    g.section = 255;
    g.extraValue = 0;
    g.paymentFormCode = 3;
    std::memset(g.productName, 'n', sizeof g.productName);  // full slot, no NUL
    // Unlike the position, the result pointer may be null. The zero extraValue drops "extra", and
    // paymentFormCode is sent now that it is not 0.
    ASSERT_EQ(M(morlett_addgoods)(conn.p(), "S", &g, nullptr), 0);
    EXPECT_EQ(compact(svc.request("AddGoods").text),
              R"({"sessionKey":"S","command":"AddGoods","nomenclatureCode":"0104600","productID":-1,"productName":")" +
                  std::string(MORLETT_PRODUCT_NAME_SIZE, 'n') +
                  R"(","qty":1500,"section":255,"taxCode":6,"price":8990,"paymentFormCode":3})");
    block.productTypeCode = 7;
    std::memcpy(conn.buffer.data(), &block, sizeof block);
    ASSERT_EQ(M(morlett_addgoods)(conn.p(), "S", &g, nullptr), 0);
    // The second call proves that a position does not use up the block; request() returns this
    // later one.
    ASSERT_EQ(M(morlett_addgoods)(conn.p(), "S", &g, nullptr), 0);
    EXPECT_EQ(svc.request("AddGoods").request.findFirst("productTypeCode")->getInt(), 7);
    ASSERT_EQ(openCheck(conn), 0);  // clears the marker
    ASSERT_EQ(M(morlett_addgoods)(conn.p(), "S", &g, nullptr), 0);
    EXPECT_EQ(svc.request("AddGoods").request.findFirst("productTypeCode")->getInt(), 1);

    svc.answer("AddGoods", R"({"result":8,"description":"позиция","taxSum":9})");
    r.taxSum = 55;
    // A refused position leaves the caller's record alone, even though this answer carries a
    // taxSum of 9.
    EXPECT_EQ(M(morlett_addgoods)(conn.p(), "S", &g, &r), 8);
    EXPECT_EQ(r.taxSum, 55);
    EXPECT_EQ(conn.error(), "позиция");
}

TEST(MorlettCloseCheck, PaymentsResultAndBuzzer)
{
    Service svc;
    Conn conn(svc.port());
    morlett_check_result r{};
    // roundingSum works both ways: its value 12 is sent with the request, and on success it is
    // overwritten with "changeSum", here 40.
    r.roundingSum = 12;
    const std::string url(300, 'u');
    svc.answer("CloseCheck", R"({"result":1003,"description":"warn","shiftNum":1,"checkNum":2,"fiscalDocNum":3,)"
                             R"("changeSum":40,"fiscalSign":-9223372036854775808,"checkUrl":")" + url + R"("})");
    // Code 1003 is returned as 0. Cash is sent as an unsigned 64-bit number, so -1 becomes
    // 18446744073709551615, while the other amounts that are zero or negative are left out.
    ASSERT_EQ(M(morlett_closecheck)(conn.p(), "S", nullptr, -1, 0, -5, 7, 0, "", &r), 0);
    EXPECT_EQ(compact(svc.request("CloseCheck").text),
              R"({"sessionKey":"S","command":"CloseCheck","payment":{"cash":18446744073709551615,"credit":7},)"
              R"("roundingSum":12,"addInfo":""})");
    EXPECT_EQ(r.shiftNum, 1);
    EXPECT_EQ(r.checkNum, 2);
    EXPECT_EQ(r.fiscalDocNum, 3);
    EXPECT_EQ(r.roundingSum, 40u);
    EXPECT_STREQ(r.fiscalSign, "-9223372036854775808");
    // The 300 characters are cut to 255, which leaves room for the terminator.
    EXPECT_EQ(std::string(r.checkUrl), url.substr(0, 255));
    EXPECT_EQ(svc.commands(), (std::vector<std::string>{"CloseCheck", "Beep"}));
    EXPECT_EQ(compact(svc.request("Beep").text),
              R"({"sessionKey":"S","command":"Beep","playingTime":300,"silenceTime":300,"repeatCount":3})");
    // The text "warn" must not reach the buffer, because the call counts as a success.
    EXPECT_EQ(conn.buffer[0], 'x');

    svc.answer("CloseCheck", R"({"result":5,"description":"нет денег","shiftNum":9})");
    r.roundingSum = 12;
    EXPECT_EQ(M(morlett_closecheck)(conn.p(), "S", "a@b.ru", 100, 1, 0, 0, 2, "доп", &r), 5);
    // After a failure the record keeps its input 12 and the shift number of the previous receipt,
    // not the 9 in this answer.
    EXPECT_EQ(r.roundingSum, 12u);
    EXPECT_EQ(r.shiftNum, 1);
    EXPECT_EQ(conn.error(), "нет денег");
    EXPECT_EQ(compact(svc.request("CloseCheck").text),
              R"({"sessionKey":"S","command":"CloseCheck","sendCheckTo":"a@b.ru","payment":{"cash":100,"ecash":1,)"
              R"("consideration":2},"roundingSum":12,"addInfo":"доп"})");
    // "CloseCheck", "Beep" and this "CloseCheck" make three: an ordinary failure does not sound
    // the buzzer.
    EXPECT_EQ(svc.commands().size(), 3u);
}

} // namespace
