// Request -> service-layer call -> answer of the goods-base, sales, break and
// version commands, against a register whose service layer is scripted.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gsv/GsvTestSupport.h"

namespace gsvtest {
namespace {

using Calls = std::vector<std::string>;

// One row of the command table: the script prepares the layer, then the command's answer must
// equal the given text and the layer's recorded calls must equal the list, in order.
struct Case {
    std::string label;
    std::string command;
    std::function<void(Layer&)> script;
    std::string answer;
    Calls calls;
};

// Leaves the layer at its defaults, under which every row that uses this script answers "result"
// 0.
void none(Layer&) {}

std::function<void(Layer&)> code(const std::string& slot, int c)
{
    // The slot is the name of a layer method, spelled as in the list of calls. It is captured by
    // value because the returned function lives on in the static table after the arguments are
    // gone.
    return [slot, c](Layer& l) { l.codes[slot] = c; };
}

void goodsMembers(Layer& l)
{
    // The order of these two lines shows in the answer: members come out as they were added,
    // "baseVer" before "base".
    l.adds.emplace_back("baseVer", "0.6.1");
    l.adds.emplace_back("base", parse(R"([{"code":1,"name":"Хлеб"}])"));
}

EcrVersionRecord versions()
{
    EcrVersionRecord r;
    r.verProto = 3;
    r.model = "Вельмар-245К";
    r.fwVer = "245ZV512";
    r.fwBuildDateTime = "2025-11-02T10:00:00";
    r.fwBuild = 512;
    r.local = "ru";
    r.codePage = "1251";
    // GetEcrVer answers this as a plain decimal number, 6 * 256 + 1 = 1537, while getBaseVer gives
    // versions as dotted text.
    r.kktBaseVer = 0x601;
    r.kktNum = "00106700001234";
    return r;
}

const std::vector<Case>& commandCases()
{
    // A shifted negative code is answered as 4000 minus the code: -512 gives 4512, and a positive
    // 7 stays 7. The smallest int gives 4000 + 2147483648 = 2147487648, which no longer fits 32
    // signed bits, so the sum needs a wider type. The description is still looked up by the
    // unshifted code, which is why 4003 speaks of error -3.
    static const std::vector<Case> cases = {
        // Transfers that only start: 0, or the layer's code shifted above 4000.
        {"read goods started", "readGoodsBase", none, R"({"result":0})", {"ReadGoodsBaseJSONAsync"}},
        {"read goods busy", "readGoodsBase", code("ReadGoodsBaseJSONAsync", -512),
         R"({"result":4512,"description":"Асинхронная задача уже выполняется"})", {"ReadGoodsBaseJSONAsync"}},
        {"positive code stays", "readGoodsBase", code("ReadGoodsBaseJSONAsync", 7),
         R"({"result":7,"description":"Неизвестная ошибка 7"})", {"ReadGoodsBaseJSONAsync"}},
        {"most negative code does not wrap", "readGoodsBase",
         code("ReadGoodsBaseJSONAsync", std::numeric_limits<int>::min()),
         R"({"result":2147487648,"description":"Неизвестная ошибка -2147483648"})", {"ReadGoodsBaseJSONAsync"}},
        {"read sales started", "ReadSales", none, R"({"result":0})", {"ReadSalesJSONAsync"}},
        {"read sales busy", "ReadSales", code("ReadSalesJSONAsync", -512),
         R"({"result":4512,"description":"Асинхронная задача уже выполняется"})", {"ReadSalesJSONAsync"}},

        // The goods-base write asks the register's version first.
        {"write goods started", "writeGoodsBase", none, R"({"result":0})",
         {"ReadEcrVersions", "WriteGoodsBaseJSON"}},
        {"write goods of another leading version", "writeGoodsBase", code("WriteGoodsBaseJSON", -516),
         R"({"result":4516,"description":"Версии базы товаров службы и кассы различны"})",
         {"ReadEcrVersions", "WriteGoodsBaseJSON"}},
        {"write goods not encodable", "writeGoodsBase", code("WriteGoodsBaseJSON", -3),
         R"({"result":4003,"description":"Неизвестная ошибка -3"})", {"ReadEcrVersions", "WriteGoodsBaseJSON"}},
        {"write goods version failure answered as it is", "writeGoodsBase",
         [](Layer& l) {
             // A failed version read ends the command: WriteGoodsBaseJSON is missing from the
             // expected calls, and both the code and the layer's text go out unchanged. The next
             // row has no layer text and gets a description for -217, still without the shift.
             l.codes["ReadEcrVersions"] = 2002;
             l.versionText = "Нет связи с ККТ";
         },
         R"({"result":2002,"description":"Нет связи с ККТ"})", {"ReadEcrVersions"}},
        {"write goods version failure without text", "writeGoodsBase", code("ReadEcrVersions", -217),
         R"({"result":-217,"description":"Ошибка физического обмена"})", {"ReadEcrVersions"}},

        // Members the layer adds stand before "result".
        {"goods base", "getGoodsBase", goodsMembers,
         R"({"baseVer":"0.6.1","base":[{"code":1,"name":"Хлеб"}],"result":0})", {"GetGoodsBaseJSONAsync"}},
        {"goods base never read", "getGoodsBase", code("GetGoodsBaseJSONAsync", -503),
         R"({"result":4503,"description":"Нет запрошенной ранее асинхронно БД"})", {"GetGoodsBaseJSONAsync"}},
        {"sales", "GetSales",
         [](Layer& l) { l.adds.emplace_back("shifts", parse(R"([{"shiftNum":5}])")); },
         R"({"shifts":[{"shiftNum":5}],"result":0})", {"GetSalesJSONAsync"}},
        {"sales never read", "GetSales", code("GetSalesJSONAsync", -517),
         R"({"result":4517,"description":"Нет запрошенных ранее асинхронно продаж"})", {"GetSalesJSONAsync"}},
        {"sales members kept on failure", "GetSales",
         [](Layer& l) {
             // What was added before the failure is not rolled back, so "regNum" still precedes
             // the shifted code 4518 and its description.
             l.adds.emplace_back("regNum", "0000000001012345");
             l.codes["GetSalesJSONAsync"] = -518;
         },
         R"({"regNum":"0000000001012345","result":4518,"description":"Ошибка разбора продаж"})",
         {"GetSalesJSONAsync"}},
        {"sales cleared", "ClearSales", none, R"({"result":0})", {"ClearSales"}},
        {"sales clear refused", "ClearSales", code("ClearSales", -501),
         R"({"result":4501,"description":"Неподдерживаемый тип протокола"})", {"ClearSales"}},
        {"clear adds its members", "ClearSales", [](Layer& l) { l.adds.emplace_back("removed", 3); },
         R"({"removed":3,"result":0})", {"ClearSales"}},

        {"break with nothing running", "breakOperation", none, R"({"result":0})", {"BreakAsync"}},
        {"break not ended in time", "breakOperation", code("BreakAsync", -500),
         R"({"result":4500,"description":"Неизвестная ошибка"})", {"BreakAsync"}},

        // Versions.
        {"base versions", "getBaseVer", none,
         R"({"result":0,"kktBaseVer":"0.6.0","driverBaseVer":"0.6.1"})", {"ReadEcrVersions"}},
        {"base versions refused with the table text", "getBaseVer",
         [](Layer& l) {
             // Here the text set by the layer must not appear. Unlike writeGoodsBase, getBaseVer
             // shifts the code of the same ReadEcrVersions call, -501 to 4501, and takes the
             // description belonging to that code.
             l.codes["ReadEcrVersions"] = -501;
             l.versionText = "текст слоя";
         },
         R"({"result":4501,"description":"Неподдерживаемый тип протокола"})", {"ReadEcrVersions"}},
        {"base versions link status", "getBaseVer", code("ReadEcrVersions", 3),
         R"({"result":3,"description":"Неизвестная ошибка 3"})", {"ReadEcrVersions"}},
        {"register versions", "GetEcrVer", [](Layer& l) { l.ecr = versions(); },
         R"({"result":0,"verProto":3,"model":"Вельмар-245К","fwVer":"245ZV512",)"
         R"("fwBuildDateTime":"2025-11-02T10:00:00","fwBuild":512,"local":"ru","codePage":"1251",)"
         R"("kktBaseVer":1537,"kktNum":"00106700001234"})",
         {"GetEcrVer"}},
        {"register silent", "GetEcrVer",
         [](Layer& l) {
             // The record is filled in to show that a failure hides it: none of its fields may
             // reach the answer, only the code and the layer's text.
             l.ecr = versions();
             l.codes["GetEcrVer"] = 2002;
             l.versionText = "Нет ответа от ККТ";
         },
         R"({"result":2002,"description":"Нет ответа от ККТ"})", {"GetEcrVer"}},
        {"versions failed with the record at 0", "GetEcrVer",
         [](Layer& l) {
             // The record is filled here too and must stay out of the answer. The script sets no
             // layer text, yet a description is expected, and -218 goes out unshifted.
             l.ecr = versions();
             l.codes["GetEcrVer"] = -218;
             l.bareEcrVer = true;
         },
         R"({"result":-218,"description":"Ошибка ККТ"})", {"GetEcrVer"}},
    };
    return cases;
}

// Makes a failed row print its label instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class CommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandTest, AnswerAndCalls)
{
    const Case& c = GetParam();
    Harness h;
    h.open();
    // Runs after open() and before the command, so the scripted codes act on the command and not
    // on the opening of the session.
    c.script(*h.layer);
    EXPECT_EQ(h.command(c.command), c.answer);
    // Comparing the whole list catches a missing, extra or misplaced call. It also means that
    // open() must leave no calls behind.
    EXPECT_EQ(h.layer->calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandTest, ::testing::ValuesIn(commandCases()),
                         [](const auto& info) {
                             // The index in front keeps the names unique even if two labels come
                             // out the same from caseLabel.
                             return std::to_string(info.index) + "_" + caseLabel(info.param.label);
                         });

TEST(WriteGoodsBase, HandsOnTheWholeRequest)
{
    Harness h;
    h.open();
    // The same text goes into the request and into the expectation below, so the two cannot drift
    // apart.
    const std::string members = R"("baseVer":"0.6.1","base":[{"code":7,"name":"Соль","price":1500}])";
    ASSERT_EQ(h.command("writeGoodsBase", members), R"({"result":0})");
    // The layer gets the request object itself, "command" and "sessionKey" included and in their
    // original order, not just the goods members.
    EXPECT_EQ(compact(h.layer->written), R"({"command":"writeGoodsBase","sessionKey":")" + h.sessionKey +
                                             R"(",)" + members + "}");
}

// ---------------------------------------------------------------------------
// Session and port

const std::vector<std::string>& sessionCommands()
{
    // The names double as test names, so they must stay free of spaces and signs. A new command
    // also needs a row in the PortTest values and in unsupportedCases(); nothing ties the three
    // lists together.
    static const std::vector<std::string> names = {
        "readGoodsBase", "writeGoodsBase", "getGoodsBase", "getBaseVer", "ReadSales",
        "getProgress",   "breakOperation", "GetSales",     "ClearSales", "GetEcrVer",
    };
    return names;
}

// Refusals over the session or the port carry their own codes, with no 4000 shift.
constexpr const char* kWrongSession = R"({"result":618,"description":"Неверный ключ сессии"})";
constexpr const char* kPortError = R"({"result":3001,"description":"Ошибка доступа к порту"})";

class SessionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SessionTest, MissingKeyAnswers618AndCallsNothing)
{
    Harness h;
    // A session is open while the request carries no key, so the refusal comes from the missing
    // key and not from having no session at all.
    h.open();
    EXPECT_EQ(h.call(R"({"command":")" + GetParam() + R"("})"), kWrongSession);
    EXPECT_TRUE(h.layer->calls.empty());
}

TEST_P(SessionTest, NumericKeyAnswers618)
{
    Harness h;
    h.open();
    // The key is a number instead of a string; it must be refused like a wrong key, not as a
    // malformed request.
    EXPECT_EQ(h.call(R"({"command":")" + GetParam() + R"(","sessionKey":5})"), kWrongSession);
    EXPECT_TRUE(h.layer->calls.empty());
}

TEST_P(SessionTest, UnknownKeyAnswers618)
{
    Harness h;
    h.open();
    // command() sends the key held by the harness, so replacing it here changes the request while
    // the opened session stays as it was.
    h.sessionKey = "00000000000000000000000000000000";
    EXPECT_EQ(h.command(GetParam()), kWrongSession);
    EXPECT_TRUE(h.layer->calls.empty());
}

TEST_P(SessionTest, ExpiredSessionAnswers618)
{
    Harness h;
    h.open();
    // Time moves only on the harness clock, so nothing really waits. The session has to be over by
    // 59 seconds after it was opened.
    h.clock->advance(std::chrono::seconds(59));
    EXPECT_EQ(h.command(GetParam()), kWrongSession);
    EXPECT_TRUE(h.layer->calls.empty());
}

TEST_P(SessionTest, KeyInAnotherLetterCaseFindsTheSession)
{
    Harness h;
    h.open();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& ch : h.sessionKey)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The commands answer differently, so the test only rules out the session error; the recorded
    // call then proves that the command got through to the layer.
    EXPECT_NE(h.command(GetParam()), kWrongSession);
    EXPECT_FALSE(h.layer->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, SessionTest, ::testing::ValuesIn(sessionCommands()),
                         [](const auto& info) { return info.param; });

// Only the commands that talk to the register at once check its port.
struct PortCase {
    std::string command;
    // True if an unusable port must stop the command before any call to the layer, false if the
    // command must reach the layer regardless.
    bool checksPort;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.command; }

class PortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortTest, UnusablePort)
{
    Harness h;
    h.open();
    // Set after open(), so the session exists and only the port can be the reason for a refusal.
    h.layer->portValid = false;
    const std::string answer = h.command(GetParam().command);
    if (GetParam().checksPort) {
        EXPECT_EQ(answer, kPortError);
        EXPECT_TRUE(h.layer->calls.empty());
    } else {
        // What the command answers is left open here; it must only differ from the port error.
        EXPECT_NE(answer, kPortError);
        // One call exactly: each command that skips the port check makes a single layer call.
        // writeGoodsBase, which can make two, is in the other group.
        EXPECT_EQ(h.layer->calls.size(), 1u);
    }
}

// Starting a transfer does not decide the matter: readGoodsBase checks the port, while ReadSales
// does not and reaches the layer with an unusable one.
INSTANTIATE_TEST_SUITE_P(Commands, PortTest,
                         ::testing::Values(PortCase{"readGoodsBase", true}, PortCase{"writeGoodsBase", true},
                                           PortCase{"getBaseVer", true}, PortCase{"GetEcrVer", true},
                                           PortCase{"getGoodsBase", false}, PortCase{"ReadSales", false},
                                           PortCase{"getProgress", false}, PortCase{"breakOperation", false},
                                           PortCase{"GetSales", false}, PortCase{"ClearSales", false}),
                         [](const auto& info) { return info.param.command; });

// ---------------------------------------------------------------------------
// A family without goods base and sales (the base layer answers -501)

struct UnsupportedCase {
    std::string command;
    std::string answer;
};

// The same layer code -501 in its two forms: shifted, 4000 + 501 = 4501, and as it came. The
// description is the same in both.
constexpr const char* k4501 = R"({"result":4501,"description":"Неподдерживаемый тип протокола"})";
constexpr const char* kMinus501 = R"({"result":-501,"description":"Неподдерживаемый тип протокола"})";

const std::vector<UnsupportedCase>& unsupportedCases()
{
    // writeGoodsBase and GetEcrVer are the two that pass the code on unshifted, in line with their
    // version failures in commandCases().
    static const std::vector<UnsupportedCase> cases = {
        {"readGoodsBase", k4501}, {"writeGoodsBase", kMinus501}, {"getGoodsBase", k4501},
        {"getBaseVer", k4501},    {"ReadSales", k4501},          {"getProgress", k4501},
        {"breakOperation", k4501}, {"GetSales", k4501},          {"ClearSales", k4501},
        {"GetEcrVer", kMinus501},
    };
    return cases;
}

void PrintTo(const UnsupportedCase& c, std::ostream* os) { *os << c.command; }

class UnsupportedTest : public ::testing::TestWithParam<UnsupportedCase> {};

TEST_P(UnsupportedTest, BaseLayer)
{
    Harness h;
    h.open();
    h.layer->unsupported = true;
    EXPECT_EQ(h.command(GetParam().command), GetParam().answer);
    // For writeGoodsBase this one call means it stops at the failed version read and does not go
    // on to the write.
    EXPECT_EQ(h.layer->calls.size(), 1u);
}

// A holder without a service layer answers as the base layer would instead
// of failing on a null pointer.
TEST_P(UnsupportedTest, HolderWithoutLayer)
{
    Harness h;
    h.open();
    // Done after open(), so the session is valid and the command gets as far as needing the layer.
    // Only the answer is checked, as the calls were recorded by the layer just dropped.
    h.dropServiceLayer();
    EXPECT_EQ(h.command(GetParam().command), GetParam().answer);
}

// Both tests above run for every row, so a layer that supports nothing and a holder with no layer
// are held to identical answers.
INSTANTIATE_TEST_SUITE_P(Commands, UnsupportedTest, ::testing::ValuesIn(unsupportedCases()),
                         [](const auto& info) { return info.param.command; });

TEST(CommandNames, MatchedWithoutRegardToLetterCase)
{
    Harness h;
    h.open();
    // Full success answers are compared, since a name that was not recognised could not produce
    // them. One name is sent all in capitals and the other all in small letters, so both
    // directions are covered.
    EXPECT_EQ(h.command("GETBASEVER"), R"({"result":0,"kktBaseVer":"0.6.0","driverBaseVer":"0.6.1"})");
    EXPECT_EQ(h.command("clearsales"), R"({"result":0})");
}

} // namespace
} // namespace gsvtest
