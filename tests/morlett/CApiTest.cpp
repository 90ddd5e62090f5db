// The C API of the built libtilvard64 through dlopen, against a fake command
// service: its exports, argument checks, host resolution and its cache, the
// stand-alone and in-session sequences, the error buffer and its size, the
// heap texts the application hands back, the queries and their records, the
// cash and shift calls, printing, reports and the log switches.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "tests/client/PyOracle.h"
#include "tests/morlett/CApiSupport.h"

namespace {

using namespace morletttest;

// The prefix test, the count of 33 and the list of names together pin the exported morlett_ set,
// so a new export needs both the count and the list changed. For the native2_ methods just the
// prefix and two samples are checked.
TEST(MorlettExports, AreExactlyTheCApiAndThe1CMethodSet)
{
    ASSERT_NE(lib().handle, nullptr) << ::dlerror();
    // Reads the dynamic symbol table without the imported symbols, so only what the library itself
    // offers is listed. The test needs nm on the PATH.
    const std::string cmd = std::string("nm -D --defined-only ") + TV_CLIENT_LIBRARY;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        // nm puts the name last on the line. If a line had no blank, find_last_of would give npos,
        // and npos + 1 wraps to 0, so the whole line would be taken as the name.
        const auto blank = s.find_last_of(' ');
        std::string name = s.substr(blank + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        names.insert(name);
    }
    ::pclose(pipe);
    std::set<std::string> unexpected;
    std::size_t morlett = 0;
    for (const auto& n : names) {
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the name.
        if (n.rfind("morlett_", 0) == 0)
            ++morlett;
        else if (n.rfind("native2_", 0) != 0)
            unexpected.insert(n);
    }
    // The message is evaluated only when the expectation fails, so begin() is never dereferenced
    // on an empty set.
    EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
    EXPECT_EQ(morlett, 33u);
    for (const char* n : {"morlett_open", "morlett_opensession", "morlett_closesession", "morlett_getcommon_info",
                          "morlett_free_commoninfo", "morlett_getstatus", "morlett_registerkkt",
                          "morlett_re_registerkkt", "morlett_get_reginfo", "morlett_free_reginfo",
                          "morlett_getdatetime", "morlett_setdatetime", "morlett_bringmoney", "morlett_withdrawmoney",
                          "morlett_openshift", "morlett_closeshift", "morlett_openbox", "morlett_set_value",
                          "morlett_opencheck", "morlett_addgoods", "morlett_resetcheck", "morlett_repeatprint",
                          "morlett_closecheck", "morlett_print_qrcode", "morlett_print_str", "morlett_print_control",
                          "morlett_printegaisslip", "morlett_print_report", "morlett_beep",
                          "morlett_status_of_settlements", "morlett_get_check_status", "morlett_set_debug",
                          "morlett_set_logfile", "native2_Open", "native2_ProcessCheck"})
        EXPECT_EQ(names.count(n), 1u) << n;
}

// ---- argument checks: 2005, nothing sent, the buffer untouched ----

struct ArgCase {
    const char* name;
    // Gets the test's own connection; cases that check a null connection or need none ignore it.
    std::function<int(morlett_conn*)> call;
};

// Gives GoogleTest the case name to print, as the struct holds a std::function with no readable
// form.
void PrintTo(const ArgCase& c, std::ostream* os)
{
    *os << c.name;
}

class MorlettArguments : public ::testing::TestWithParam<ArgCase> {};

// The host of the connection cannot be resolved and its cache is emptied, so a call that looked up
// the host before checking its arguments would return 2007 instead of 2005. The untouched buffer
// shows that a refusal leaves no text, not even a terminator.
TEST_P(MorlettArguments, MissingOnesAreRefused)
{
    Service svc;
    Conn conn(svc.port());
    conn.c.resolved_ip[0] = '\0';  // not even resolution may happen
    EXPECT_EQ(GetParam().call(conn.p()), 2005);
    EXPECT_TRUE(svc.commands().empty());
    EXPECT_EQ(conn.buffer[0], 'x');
    EXPECT_EQ(conn.c.resolved_ip[0], '\0');
}

// A valid date, so in the receipt cases that pass it the null argument alone can cause the
// refusal.
morlett_datetime gDate{0, 0, 0, 1, 1, 2021};
morlett_goods gGoods{};
morlett_check_result gCheck{};
// Must stay all zero: "RegisterNullTexts" relies on its text pointers being null.
morlett_regparams gReg{};

INSTANTIATE_TEST_SUITE_P(
    Calls, MorlettArguments,
    ::testing::Values(
        ArgCase{"OpenNull", [](morlett_conn*) { return M(morlett_open)(nullptr); }},
        ArgCase{"OpenNullLogin",
                [](morlett_conn* c) {
                    // Changing the record affects no other case, because the test builds a new
                    // connection for each one.
                    c->login = nullptr;
                    return M(morlett_open)(c);
                }},
        ArgCase{"OpenSessionNullKeyPointer", [](morlett_conn* c) { return M(morlett_opensession)(c, nullptr); }},
        ArgCase{"CloseSessionNullKeyPointer", [](morlett_conn* c) { return M(morlett_closesession)(c, nullptr); }},
        ArgCase{"CloseSessionNullKey",
                [](morlett_conn* c) {
                    // The pointer to the key is valid here and the key itself is null, which is a
                    // separate check from the case before.
                    char* key = nullptr;
                    return M(morlett_closesession)(c, &key);
                }},
        ArgCase{"CommonInfoNull", [](morlett_conn* c) { return M(morlett_getcommon_info)(c, nullptr); }},
        ArgCase{"FreeCommonInfoNull", [](morlett_conn*) { return M(morlett_free_commoninfo)(nullptr); }},
        ArgCase{"StatusNull", [](morlett_conn* c) { return M(morlett_getstatus)(c, nullptr); }},
        ArgCase{"RegisterNull", [](morlett_conn* c) { return M(morlett_registerkkt)(c, nullptr); }},
        ArgCase{"RegisterNullTexts", [](morlett_conn* c) { return M(morlett_registerkkt)(c, &gReg); }},
        ArgCase{"ReregisterNull", [](morlett_conn*) { return M(morlett_re_registerkkt)(nullptr, &gReg, 1); }},
        ArgCase{"RegInfoNull", [](morlett_conn* c) { return M(morlett_get_reginfo)(c, nullptr); }},
        ArgCase{"FreeRegInfoNull", [](morlett_conn*) { return M(morlett_free_reginfo)(nullptr); }},
        ArgCase{"GetDateTimeNull", [](morlett_conn* c) { return M(morlett_getdatetime)(c, nullptr); }},
        ArgCase{"SetDateTimeNull", [](morlett_conn* c) { return M(morlett_setdatetime)(c, nullptr); }},
        ArgCase{"SetDateTimeApril31",
                [](morlett_conn* c) {
                    // Day 31 fits the general range of days but not April, so the check must know
                    // the length of the month.
                    const morlett_datetime dt{0, 0, 0, 31, 4, 2021};
                    return M(morlett_setdatetime)(c, &dt);
                }},
        ArgCase{"BringMoneyNull", [](morlett_conn*) { return M(morlett_bringmoney)(nullptr, 1); }},
        ArgCase{"WithdrawMoneyNull", [](morlett_conn*) { return M(morlett_withdrawmoney)(nullptr, 1); }},
        ArgCase{"OpenShiftNull", [](morlett_conn* c) { return M(morlett_openshift)(c, nullptr); }},
        ArgCase{"CloseShiftNull", [](morlett_conn* c) { return M(morlett_closeshift)(c, nullptr); }},
        ArgCase{"OpenBoxEmptyKey", [](morlett_conn* c) { return M(morlett_openbox)(c, ""); }},
        ArgCase{"OpenBoxNullKey", [](morlett_conn* c) { return M(morlett_openbox)(c, nullptr); }},
        ArgCase{"SetValueLowerCaseKey", [](morlett_conn*) { return M(morlett_set_value)("checkid", "x"); }},
        ArgCase{"SetValueNullValue", [](morlett_conn*) { return M(morlett_set_value)("checkID", nullptr); }},
        ArgCase{"OpenCheckNullCause",
                [](morlett_conn* c) {
                    std::int32_t n[2];
                    return M(morlett_opencheck)(c, "K", 1, 0, 0, nullptr, &gDate, "", n);
                }},
        ArgCase{"OpenCheckNullNumbers",
                [](morlett_conn* c) { return M(morlett_opencheck)(c, "K", 1, 0, 0, "", &gDate, "", nullptr); }},
        ArgCase{"OpenCheckNullDate",
                [](morlett_conn* c) {
                    std::int32_t n[2];
                    return M(morlett_opencheck)(c, "K", 1, 0, 0, "", nullptr, "", n);
                }},
        ArgCase{"OpenCheckImpossibleDate",
                [](morlett_conn* c) {
                    // 30 February is refused for a correction receipt (checkType 4) instead of
                    // being replaced by today's date, which is what a day of 0 gets.
                    std::int32_t n[2];
                    const morlett_datetime bad{0, 0, 0, 30, 2, 2021};
                    return M(morlett_opencheck)(c, "K", 4, 0, 0, "", &bad, "", n);
                }},
        ArgCase{"AddGoodsNullPosition", [](morlett_conn* c) { return M(morlett_addgoods)(c, "K", nullptr, nullptr); }},
        ArgCase{"AddGoodsEmptyKey", [](morlett_conn* c) { return M(morlett_addgoods)(c, "", &gGoods, nullptr); }},
        ArgCase{"ResetCheckEmptyKey", [](morlett_conn* c) { return M(morlett_resetcheck)(c, ""); }},
        ArgCase{"RepeatPrintNullKey", [](morlett_conn* c) { return M(morlett_repeatprint)(c, nullptr); }},
        ArgCase{"CloseCheckNullResult",
                [](morlett_conn* c) { return M(morlett_closecheck)(c, "K", nullptr, 0, 0, 0, 0, 0, "", nullptr); }},
        ArgCase{"CloseCheckNullAddInfo",
                [](morlett_conn* c) { return M(morlett_closecheck)(c, "K", nullptr, 0, 0, 0, 0, 0, nullptr, &gCheck); }},
        ArgCase{"QrCodeNullText", [](morlett_conn* c) { return M(morlett_print_qrcode)(c, "K", nullptr, 1); }},
        ArgCase{"PrintStrNull", [](morlett_conn* c) { return M(morlett_print_str)(c, "K", nullptr, 1); }},
        ArgCase{"PrintControlEmptyKey", [](morlett_conn* c) { return M(morlett_print_control)(c, "", "x", 1); }},
        ArgCase{"EgaisNullUrl",
                [](morlett_conn* c) { return M(morlett_printegaisslip)(c, "K", 1, 2, "kpp", nullptr, "s", 1); }},
        ArgCase{"ReportCodeZero", [](morlett_conn* c) { return M(morlett_print_report)(c, 0); }},
        ArgCase{"BeepNull", [](morlett_conn*) { return M(morlett_beep)(nullptr, 1, 1, 1); }},
        ArgCase{"SettlementsNull", [](morlett_conn* c) { return M(morlett_status_of_settlements)(c, nullptr); }},
        ArgCase{"CheckStatusNull", [](morlett_conn* c) { return M(morlett_get_check_status)(c, "id", 1, nullptr); }},
        ArgCase{"CheckStatusNullId",
                [](morlett_conn* c) {
                    morlett_check_status s{};
                    return M(morlett_get_check_status)(c, nullptr, 1, &s);
                }},
        ArgCase{"LogFileNull", [](morlett_conn*) { return M(morlett_set_logfile)(nullptr); }}));

// ---- host resolution ----

TEST(MorlettHost, AnAddressLiteralIsUsedWithoutTheHost)
{
    Service svc;
    // The host in this record cannot be resolved, so success proves that the address in
    // resolved_ip was used. morlett_open itself just opens a session and closes it again.
    Conn conn(svc.port());
    EXPECT_EQ(M(morlett_open)(conn.p()), 0);
    EXPECT_EQ(svc.commands(), (std::vector<std::string>{"OpenSession", "CloseSession"}));
}

TEST(MorlettHost, ANameIsResolvedOnceAndCached)
{
    Service svc;
    Conn conn(svc.port());
    conn.c.resolved_ip[0] = '\0';
    // An address as the host name keeps the lookup independent of any name server.
    conn.c.host = "127.0.0.1";
    EXPECT_EQ(M(morlett_open)(conn.p()), 0);
    EXPECT_STREQ(conn.c.resolved_ip, "127.0.0.1");
    conn.c.host = "no-such-host.invalid";  // not read again
    EXPECT_EQ(M(morlett_open)(conn.p()), 0);
    // Two calls with two frames each; had the second call read the host again, it would have ended
    // with 2007 and left two.
    EXPECT_EQ(svc.commands().size(), 4u);
}

TEST(MorlettHost, AnUnresolvableHostIs2007)
{
    Service svc;
    Conn conn(svc.port());
    conn.c.resolved_ip[0] = '\0';
    std::int32_t shift = 0;
    // A stand-alone call and an in-session call are both tried, as each has to resolve the host
    // before its first request.
    EXPECT_EQ(M(morlett_openshift)(conn.p(), &shift), 2007);
    EXPECT_EQ(M(morlett_openbox)(conn.p(), "K"), 2007);
    EXPECT_TRUE(svc.commands().empty());
    // A failed lookup writes nothing to the error buffer, whereas a failed exchange ends with an
    // empty text there.
    EXPECT_EQ(conn.buffer[0], 'x');
    EXPECT_EQ(conn.c.resolved_ip[0], '\0');
}

TEST(MorlettHost, AnIpv6LiteralIsUsedToo)
{
    // The fake service listens on IPv4 only: the exchange fails, but the
    // host name was never looked up.
    Service svc;
    Conn conn(svc.port());
    std::strcpy(conn.c.resolved_ip, "::1");
    conn.c.timeout_ms = 2000;
    const int rc = M(morlett_open)(conn.p());
    // The exact code is left open; what matters is that the literal was taken as an address and
    // that the exchange then failed.
    EXPECT_NE(rc, 2007);
    EXPECT_NE(rc, 0);
    EXPECT_STREQ(conn.c.resolved_ip, "::1");
}

TEST(MorlettHost, AnUnresolvedStatusCallLeavesTheRecord)
{
    Service svc;
    Conn conn(svc.port());
    conn.c.resolved_ip[0] = '\0';
    morlett_status st;
    std::memset(&st, 0x5A, sizeof st);
    EXPECT_EQ(M(morlett_getstatus)(conn.p(), &st), 2007);
    // Four untouched pattern bytes read as one integer: the status record is not cleared before
    // the host is resolved.
    EXPECT_EQ(st.shiftNum, 0x5A5A5A5A);
    morlett_reginfo info{};
    // A pointer that must not be freed or kept. Even when the call fails early it sets the text to
    // null, so freeing the record afterwards does not touch a stray pointer.
    info.ofdUrl = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(M(morlett_get_reginfo)(conn.p(), &info), 2007);
    EXPECT_EQ(info.ofdUrl, nullptr);
}

TEST(MorlettHost, AStaleAddressFailsInTheExchange)
{
    // The temporary service lives until the end of this statement, so its port number is taken and
    // the listener is then gone.
    Conn conn(clienttest::FakeService().port());  // nothing listens there any more
    conn.c.timeout_ms = 2000;
    EXPECT_EQ(M(morlett_open)(conn.p()), 2004);
    // The buffer starts as 'x' bytes, so an empty text means that a terminator was written,
    // although a client-side failure has no description.
    EXPECT_EQ(conn.error(), "");
}

TEST(MorlettHost, AnUnterminatedCacheIsReadWithinItsSlot)
{
    Service svc;
    Conn conn(svc.port());
    // Fills the slot with no terminator. The text is not an address, so the library goes back to
    // the host name and overwrites the slot with the result.
    std::memset(conn.c.resolved_ip, '1', sizeof conn.c.resolved_ip);
    conn.c.host = "127.0.0.1";
    EXPECT_EQ(M(morlett_open)(conn.p()), 0);
    EXPECT_STREQ(conn.c.resolved_ip, "127.0.0.1");
}

// ---- the stand-alone sequence and the error buffer ----

struct SequenceCase {
    const char* name;
    // A null answer leaves the queue empty, and the fake service then replies with its default
    // success. The same holds for the next two fields.
    const char* open;
    const char* command;
    const char* close;
    int rc;
    // The commands expected in order, which shows where the sequence stops as well as what it
    // reports.
    std::vector<std::string> sent;
    std::string error;
};

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class MorlettStandAlone : public ::testing::TestWithParam<SequenceCase> {};

// Runs one stand-alone call, "GetDateTime", with a failure planted at one or more of its three
// steps, and checks the return code, the frames sent and the error text.
TEST_P(MorlettStandAlone, ReportsTheRightRequest)
{
    Service svc;
    const auto& c = GetParam();
    if (c.open)
        svc.answer("OpenSession", c.open);
    if (c.command)
        svc.answer("GetDateTime", c.command);
    if (c.close)
        svc.answer("CloseSession", c.close);
    Conn conn(svc.port());
    morlett_datetime dt{};
    EXPECT_EQ(M(morlett_getdatetime)(conn.p(), &dt), c.rc);
    EXPECT_EQ(svc.commands(), c.sent);
    // Only a failure may write to the buffer; after a success its first byte is still the filler.
    if (c.rc != 0)
        EXPECT_EQ(conn.error(), c.error);
    else
        EXPECT_EQ(conn.buffer[0], 'x');
}

// A failed "OpenSession" ends the sequence at once. After that "CloseSession" is sent whatever the
// command returned, and the first failure wins: with 3 from the command and 4 from the close the
// call returns 3, and 4 is reported only when the command succeeded. "[1]" is valid JSON but not
// an object, so the library gives its own code 2001 and an empty text.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MorlettStandAlone,
    ::testing::Values(
        SequenceCase{"AllSucceed", nullptr, nullptr, nullptr, 0, standAlone("GetDateTime"), ""},
        SequenceCase{"OpenSessionFails", R"({"result":5,"description":"занято"})", nullptr, nullptr, 5,
                     {"OpenSession"}, "занято"},
        SequenceCase{"CommandWinsOverClose", nullptr, R"({"result":3,"description":"команда"})",
                     R"({"result":4,"description":"закрытие"})", 3, standAlone("GetDateTime"), "команда"},
        SequenceCase{"CloseFails", nullptr, R"({"result":0})", R"({"result":4,"description":"закрытие"})", 4,
                     standAlone("GetDateTime"), "закрытие"},
        SequenceCase{"ClientSideFailureHasNoText", nullptr, "[1]", nullptr, 2001, standAlone("GetDateTime"), ""}));

TEST(MorlettErrorBuffer, IsCutToItsSize)
{
    // Thirty characters, so 31 bytes hold the text with its terminator, 10 bytes hold nine
    // characters, and a single byte holds the terminator alone.
    const std::string text = "0123456789abcdefghij0123456789";
    for (const auto& [size, expected] : std::vector<std::pair<std::size_t, std::string>>{
             {1, ""}, {10, "012345678"}, {31, text}, {256, text}}) {
        Service svc;
        svc.answer("OpenSession", R"({"result":5,"description":")" + text + R"("})");
        Conn conn(svc.port(), size);
        EXPECT_EQ(M(morlett_open)(conn.p()), 5);
        EXPECT_EQ(conn.error(), expected) << size;
        // Checked separately because Conn::error() stops at the end of the buffer and would hide a
        // lost terminator.
        EXPECT_EQ(conn.buffer[expected.size()], '\0');
    }
    // No buffer at all: the call still reports its code.
    Service svc;
    svc.answer("OpenSession", R"({"result":5,"description":"x"})");
    // With size 0 the record carries a null buffer pointer, so this also covers a caller that
    // supplies no buffer.
    Conn conn(svc.port(), 0);
    EXPECT_EQ(M(morlett_open)(conn.p()), 5);
}

TEST(MorlettSessions, KeyIsAHeapTextUntilClosed)
{
    Service svc;
    svc.answer("OpenSession", R"({"result":0,"sessionKey":"0123456789abcdef0123456789abcdef"})");
    Conn conn(svc.port());
    char* key = nullptr;
    ASSERT_EQ(M(morlett_opensession)(conn.p(), &key), 0);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, "0123456789abcdef0123456789abcdef");
    const auto open = svc.request("OpenSession");
    // The raw text is compared, so the member order and the values sent for an empty port name and
    // baud rate are fixed too. The session key is null because none exists yet.
    EXPECT_EQ(open.text, R"({"sessionKey":null,"command":"OpenSession","connectionPassword":"dp","login":"lg",)"
                         R"("password":"pw","portName":"","baudRate":115200})");

    svc.answer("CloseSession", R"({"result":618,"description":"Неверный ключ сессии"})");
    EXPECT_EQ(M(morlett_closesession)(conn.p(), &key), 618);
    // A refused close keeps the key, so the caller can try again with it; only a successful close
    // releases it and sets the pointer to null.
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(conn.error(), "Неверный ключ сессии");
    EXPECT_EQ(M(morlett_closesession)(conn.p(), &key), 0);
    EXPECT_EQ(key, nullptr);
    // The key is null now, so the call is refused before sending, which is why only two
    // "CloseSession" frames are counted below.
    EXPECT_EQ(M(morlett_closesession)(conn.p(), &key), 2005);
    EXPECT_EQ(svc.commands(), (std::vector<std::string>{"OpenSession", "CloseSession", "CloseSession"}));
    EXPECT_EQ(svc.request("CloseSession").request.findFirst("sessionKey")->getString(),
              "0123456789abcdef0123456789abcdef");
}

TEST(MorlettSessions, AnAnswerWithoutAKeyGivesAnEmptyText)
{
    Service svc;
    svc.answer("OpenSession", R"({"result":0})");
    Conn conn(svc.port());
    char* key = nullptr;
    ASSERT_EQ(M(morlett_opensession)(conn.p(), &key), 0);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, "");
    // An empty key that came from morlett_opensession can still be closed, although calls such as
    // morlett_openbox refuse an empty key with 2005.
    EXPECT_EQ(M(morlett_closesession)(conn.p(), &key), 0);

    svc.answer("OpenSession", R"({"result":7,"description":"нет"})");
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(M(morlett_opensession)(conn.p(), &untouched), 7);
    // On failure the caller's pointer is not written at all, not even with null, so callers should
    // set it to null themselves before the call.
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

// ---- queries ----

TEST(MorlettQueries, CommonInfoFillsHeapTextsAndSlots)
{
    Service svc;
    // The answer mixes good and awkward values: no "model", a text among the numbers of "cpl", a
    // sum beyond 32 bits, a "fnNum" longer than its slot and a malformed "programDate".
    svc.answer("GetCommonInfo", R"({"result":0,"programVer":"1.2","protocolVer":"3.14","crc":"AB",)"
                                R"("cpl":[32,"x",48,57],"dpl":7,"maxGoodsSum":99999999999,"maxCheckSum":5,)"
                                R"("maxGoodsQty":100,"fnNum":"99990789000012345678","mac":"00:11:22:33:44:55",)"
                                R"("kktNum":"0000000001","dateTime":"2021-02-26T14:46:31","programDate":"bad"})");
    Conn conn(svc.port());
    morlett_commoninfo info;
    // Every byte, pointers included, starts as garbage, so the call must neither trust nor free
    // what the record held before.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(M(morlett_getcommon_info)(conn.p(), &info), 0);
    EXPECT_EQ(svc.commands(), standAlone("GetCommonInfo"));
    ASSERT_NE(info.model, nullptr);
    // A text missing from the answer becomes an allocated empty string, so callers may read it
    // without a null check after a success.
    EXPECT_STREQ(info.model, "");
    EXPECT_STREQ(info.programVer, "1.2");
    EXPECT_STREQ(info.protocolVer, "3.14");
    EXPECT_STREQ(info.crc, "AB");
    // The "x" is skipped and the numbers close up, so [32,"x",48,57] gives three entries.
    ASSERT_EQ(info.cplCount, 3u);
    EXPECT_EQ(info.cpl[0], 32);
    EXPECT_EQ(info.cpl[1], 48);
    EXPECT_EQ(info.cpl[2], 57);
    EXPECT_EQ(info.dpl, 7u);
    EXPECT_EQ(info.maxGoodsSum, 99999999999);
    EXPECT_EQ(info.maxCheckSum, 5);
    EXPECT_EQ(info.maxGoodsQty, 100);
    // Twenty digits are cut to the first sixteen, and the slot is still terminated.
    EXPECT_STREQ(info.fnNum, "9999078900001234");
    EXPECT_STREQ(info.mac, "00:11:22:33:44:55");
    EXPECT_STREQ(info.kktNum, "0000000001");
    // The members run from seconds to year, the reverse of the order in the text. memcmp compares
    // the whole record, so padding or an extra field would count as well.
    const morlett_datetime dt{31, 46, 14, 26, 2, 2021};
    EXPECT_EQ(std::memcmp(&info.dateTime, &dt, sizeof dt), 0);
    // A malformed date gives an all-zero record here, while the status call falls back to 1
    // January 2000.
    const morlett_datetime zero{};
    EXPECT_EQ(std::memcmp(&info.programDate, &zero, sizeof zero), 0);
    for (auto b : info.reserved)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(M(morlett_free_commoninfo)(&info), 0);
    EXPECT_EQ(info.model, nullptr);
    EXPECT_EQ(info.cpl, nullptr);
    // The first call set the pointers to null, so freeing the same record twice is allowed and
    // returns 0 again.
    EXPECT_EQ(M(morlett_free_commoninfo)(&info), 0);

    svc.answer("GetCommonInfo", R"({"result":0,"cpl":[]})");
    ASSERT_EQ(M(morlett_getcommon_info)(conn.p(), &info), 0);
    EXPECT_EQ(info.cplCount, 0u);
    // An empty list allocates nothing: the count is 0 and the pointer null.
    EXPECT_EQ(info.cpl, nullptr);
    // Needed before the record is used again, since the query overwrites the pointers without
    // freeing the old texts.
    M(morlett_free_commoninfo)(&info);

    svc.answer("GetCommonInfo", R"({"result":9,"description":"нет","model":"x"})");
    EXPECT_EQ(M(morlett_getcommon_info)(conn.p(), &info), 9);
    // After a failure the texts are null even though the answer had a "model", so the record can
    // be passed to the free call either way.
    EXPECT_EQ(info.model, nullptr);
    EXPECT_EQ(M(morlett_free_commoninfo)(&info), 0);
}

TEST(MorlettQueries, StatusAndThePaperByte)
{
    Service svc;
    // "paperPresence" is left out, two dates are unusable and most of the sums are absent, to show
    // what each of these turns into.
    svc.answer("GetStatus",
               R"({"result":0,"dateTime":"2021-02-26T14:46:31","shiftInfo":{"isOpen":true,"num":12,"lastOpen":"",)"
               R"("cash":150000,"is24Expired":true,"check0":{"qty":1,"sum":100},"withdraw":{"qty":2,"sum":200}},)"
               R"("checkInfo":{"isOpen":true,"num":5,"goodsQty":3,"sum":999},)"
               R"("fnInfo":{"status":259,"lastDoc":{"num":77,"dateTime":"2021-02-26T10:00:00"},)"
               R"("unsignedDocsQty":4,"unsignedDocs":{"qty":6,"firstNum":70,"firstDateTime":"bad"}}})");
    Conn conn(svc.port());
    morlett_status st;
    std::memset(&st, 0x5A, sizeof st);
    ASSERT_EQ(M(morlett_getstatus)(conn.p(), &st), 0);
    // The paper flag has no field in the record; it goes into the error buffer at index 254, the
    // last byte but one of 256. Without "paperPresence" in the answer it is 1.
    EXPECT_EQ(conn.buffer[254], 1);
    const morlett_datetime now{31, 46, 14, 26, 2, 2021};
    // The date stored for an empty or malformed text, such as "lastOpen" and "firstDateTime" in
    // this answer.
    const morlett_datetime deflt{0, 0, 0, 1, 1, 2000};
    EXPECT_EQ(std::memcmp(&st.dateTime, &now, sizeof now), 0);
    EXPECT_EQ(std::memcmp(&st.shiftLastOpen, &deflt, sizeof deflt), 0);
    EXPECT_EQ(std::memcmp(&st.firstUnsentDateTime, &deflt, sizeof deflt), 0);
    EXPECT_EQ(st.lastDocDateTime.hour, 10);
    EXPECT_EQ(st.sums[0], 100);
    EXPECT_EQ(st.counts[0], 1);
    // "check0" fills index 0 and "withdraw" index 7 of both arrays, and a counter absent from the
    // answer reads as 0, as index 3 shows.
    EXPECT_EQ(st.sums[7], 200);
    EXPECT_EQ(st.counts[7], 2);
    EXPECT_EQ(st.sums[3], 0);
    EXPECT_EQ(st.checkSum, 999);
    EXPECT_EQ(st.shiftCash, 150000u);
    EXPECT_EQ(st.checkNum, 5);
    EXPECT_EQ(st.goodsQty, 3);
    EXPECT_EQ(st.shiftNum, 12);
    EXPECT_EQ(st.lastDocNum, 77);
    // The count comes from "qty" inside "unsignedDocs", not from the member "unsignedDocsQty",
    // which is 4 in this answer.
    EXPECT_EQ(st.unsignedDocsQty, 6);
    EXPECT_EQ(st.firstUnsentNum, 70);
    EXPECT_EQ(st.shiftIsOpen, 1);
    EXPECT_EQ(st.checkIsOpen, 1);
    // Only the low byte is kept: 259 is 256 + 3.
    EXPECT_EQ(st.fnStatus, 3);
    EXPECT_EQ(st.is24Expired, 1);

    svc.answer("GetStatus", R"({"result":0,"paperPresence":false})");
    ASSERT_EQ(M(morlett_getstatus)(conn.p(), &st), 0);
    EXPECT_EQ(conn.buffer[254], 0);

    // A buffer too small for the paper byte is left alone.
    Conn tiny(svc.port(), 1);
    // With a one-byte buffer the call still succeeds and simply does not report the paper state.
    ASSERT_EQ(M(morlett_getstatus)(tiny.p(), &st), 0);
    EXPECT_EQ(tiny.buffer[0], 'x');
}

TEST(MorlettQueries, RegistrationSendsTheRecordWithoutResolving)
{
    Service svc;
    Conn conn(svc.port());
    morlett_regparams p{};
    p.dateTime = {5, 4, 3, 2, 1, 2021};
    // A null here is accepted, unlike null texts in the fields that are sent.
    p.reserved = nullptr;
    p.ofdUrl = "ofd.ru";
    p.ofdName = "ОФД";
    p.ownerName = "ООО";
    p.address = "адрес";
    p.location = "место";
    p.ofdPort = 7777;
    // Any value other than 0 counts as set: 2 is sent as true, not as a number.
    p.encryptData = 2;
    p.ASBSO = 1;
    // A bit mask sent as a list of bit numbers. 0xC5 has bits 0, 2, 6 and 7 set, and the expected
    // list is [0,2], so the two top bits are dropped.
    p.taxSystems = 0xC5;
    std::strcpy(p.ofdInn, "7700000000");
    std::memset(p.regNum, '1', sizeof p.regNum);  // full slot, no NUL
    std::strcpy(p.ownerInn, "7711111111");
    svc.answer("CloseSession", R"({"result":4,"description":"x"})");
    // A failed "CloseSession" is not reported after a registration, in contrast to the other
    // stand-alone calls, where its code 4 would be returned.
    EXPECT_EQ(M(morlett_registerkkt)(conn.p(), &p), 0);
    const auto req = svc.request("RegisterKKT");
    const std::string expected =
        R"({"sessionKey":"K1","command":"RegisterKKT","dateTime":"2021-01-02T03:04:05",)"
        R"("owner":{"name":"ООО","inn":"7711111111"},"kkt":{"regNum":"111111111111111111111","address":"адрес",)"
        R"("location":"место","mode":{"encryptData":true,"offline":false,"forService":false,"ASBSO":true,)"
        R"("forInternet":false,"forExcisableGoods":false,"autoMode":false,"forGambling":false,"forLottery":false,)"
        R"("automat":false}},"ofd":{"name":"ОФД","inn":"7700000000","url":"ofd.ru","port":7777},"taxSystem":[0,2]})";
    EXPECT_EQ(req.text, expected);
    EXPECT_EQ(clienttest::pythonJson(req.text, clienttest::JsonForm::Compact), req.text);

    svc.answer("ReregisterKKT", R"({"result":11,"description":"ошибка"})");
    EXPECT_EQ(M(morlett_re_registerkkt)(conn.p(), &p, 3), 11);
    EXPECT_EQ(conn.error(), "ошибка");
    // The third argument goes out as "reason"; it is the one input that the second registration
    // call takes beyond the record.
    EXPECT_EQ(svc.request("ReregisterKKT").request.findFirst("reason")->getInt(), 3);

    // No resolution: an empty cache fails in the exchange, not with 2007.
    Conn unresolved(svc.port());
    unresolved.c.resolved_ip[0] = '\0';
    unresolved.c.timeout_ms = 2000;
    // The empty cache is used as it stands. The other calls would have tried the host name first
    // and returned 2007.
    EXPECT_EQ(M(morlett_registerkkt)(unresolved.p(), &p), 2004);
}

TEST(MorlettQueries, RegInfoReportsTheFileFetch)
{
    Service svc;
    svc.answer("GetRegistrationInfo", R"({"result":0,"isRegistered":true})");
    Conn conn(svc.port());
    morlett_reginfo info{};
    info.ofdUrl = reinterpret_cast<char*>(0x1);  // never freed: the call sets it to null first
    info.ofdPort = 5;
    // Nothing serves the configuration file on the service's computer here.
    EXPECT_EQ(M(morlett_get_reginfo)(conn.p(), &info), 2004);
    EXPECT_EQ(info.ofdUrl, nullptr);
    // The port is not reset on failure; only the text pointers are set to null.
    EXPECT_EQ(info.ofdPort, 5);
    // The session is complete and closed although the call fails, so the code 2004 comes from the
    // later fetch of the file and not from the service.
    EXPECT_EQ(svc.commands(), standAlone("GetRegistrationInfo"));
    EXPECT_EQ(M(morlett_free_reginfo)(&info), 0);
}

TEST(MorlettQueries, Clock)
{
    Service svc;
    Conn conn(svc.port());
    svc.answer("GetDateTime", R"({"result":0,"dateTime":"2021-02-26T14:46:31"})");
    morlett_datetime dt{};
    EXPECT_EQ(M(morlett_getdatetime)(conn.p(), &dt), 0);
    const morlett_datetime want{31, 46, 14, 26, 2, 2021};
    EXPECT_EQ(std::memcmp(&dt, &want, sizeof dt), 0);
    svc.answer("GetDateTime", R"({"result":0,"dateTime":"yesterday"})");
    // A text that is no date is not an error: the call returns 0 and dt keeps its earlier value,
    // so a caller cannot tell from the code that nothing was written.
    EXPECT_EQ(M(morlett_getdatetime)(conn.p(), &dt), 0);
    EXPECT_EQ(std::memcmp(&dt, &want, sizeof dt), 0);

    const morlett_datetime set{5, 4, 3, 2, 1, 2021};
    EXPECT_EQ(M(morlett_setdatetime)(conn.p(), &set), 0);
    // Single digits are padded with zeros, and the fields are turned round from seconds first to
    // year first.
    EXPECT_EQ(svc.request("SetDateTime").request.findFirst("dateTime")->getString(), "2021-01-02T03:04:05");
}

// ---- cash, shifts, drawer ----

TEST(MorlettCash, RepeatPrintRetryOnce)
{
    Service svc;
    svc.answer("BringMoney", R"({"result":620,"description":"повтор"})");
    // "RepeatPrint" fails with 1 here, yet the command is sent again and its own success is what
    // the caller sees.
    svc.answer("RepeatPrint", R"({"result":1})");
    svc.answer("BringMoney", R"({"result":0})");
    Conn conn(svc.port());
    // The largest 32-bit amount, which would turn negative if it passed through a signed 32-bit
    // type on its way to the request.
    EXPECT_EQ(M(morlett_bringmoney)(conn.p(), 4294967295u), 0);
    EXPECT_EQ(svc.commands(),
              (std::vector<std::string>{"OpenSession", "BringMoney", "RepeatPrint", "BringMoney", "CloseSession"}));
    EXPECT_EQ(svc.request("BringMoney").request.findFirst("cash")->getUInt64(), 4294967295u);

    Service twice;
    twice.answer("WithdrawMoney", R"({"result":620,"description":"первый"})");
    twice.answer("WithdrawMoney", R"({"result":620,"description":"второй"})");
    Conn c2(twice.port());
    EXPECT_EQ(M(morlett_withdrawmoney)(c2.p(), 10), 620);
    EXPECT_EQ(c2.error(), "второй");
    EXPECT_EQ(twice.commands().back(), "CloseSession");
    // Session open, command, "RepeatPrint", command, session close: five frames, so a second 620
    // is not retried again.
    EXPECT_EQ(twice.commands().size(), 5u);
}

TEST(MorlettCash, ShiftNumbers)
{
    Service svc;
    Conn conn(svc.port());
    std::int32_t shift = -1;
    svc.answer("OpenShift", R"({"result":0,"shiftNum":17,"fiscalDocNum":3,"fiscalSign":1})");
    EXPECT_EQ(M(morlett_openshift)(conn.p(), &shift), 0);
    EXPECT_EQ(shift, 17);
    EXPECT_EQ(svc.request("OpenShift").text, R"({"sessionKey":"K1","command":"OpenShift"})");
    svc.answer("CloseShift", R"({"result":3,"description":"смена","shiftNum":18})");
    EXPECT_EQ(M(morlett_closeshift)(conn.p(), &shift), 3);
    // The answer carries shift number 18, but a failed command must leave the caller's variable
    // alone.
    EXPECT_EQ(shift, 17);
    EXPECT_EQ(conn.error(), "смена");
    svc.answer("CloseShift", R"({"result":0,"shiftNum":18})");
    svc.answer("CloseSession", R"({"result":4,"description":"закрытие"})");
    EXPECT_EQ(M(morlett_closeshift)(conn.p(), &shift), 4);
    // The number is stored once the command succeeds, even though the call then returns 4 from the
    // failed close. A caller that gets an error may therefore find a new number here.
    EXPECT_EQ(shift, 18);
}

TEST(MorlettCash, OpenBoxIsOneRequestInTheSession)
{
    Service svc;
    Conn conn(svc.port());
    // The key is used as given and no session is opened around the call, so a stale key is left to
    // the service to refuse.
    EXPECT_EQ(M(morlett_openbox)(conn.p(), "KEY"), 0);
    svc.answer("OpenBox", R"({"result":618,"description":"Неверный ключ сессии"})");
    EXPECT_EQ(M(morlett_openbox)(conn.p(), "OLD"), 618);
    EXPECT_EQ(conn.error(), "Неверный ключ сессии");
    EXPECT_EQ(svc.commands(), (std::vector<std::string>{"OpenBox", "OpenBox"}));
    EXPECT_EQ(svc.request("OpenBox").request.findFirst("sessionKey")->getString(), "OLD");
}

// ---- printing, reports, settlements, receipt status ----

struct PrintCase {
    const char* name;
    std::function<int(morlett_conn*)> call;
    // Compared after conversion to the compact form, so it must list the members in the order in
    // which the library sends them.
    const char* expected;  // the request, compact
};

void PrintTo(const PrintCase& c, std::ostream* os)
{
    *os << c.name;
}

class MorlettPrinting : public ::testing::TestWithParam<PrintCase> {};

TEST_P(MorlettPrinting, SendsOneRequest)
{
    Service svc;
    Conn conn(svc.port());
    EXPECT_EQ(GetParam().call(conn.p()), 0);
    const auto got = svc.received();
    // A count of one proves that no session frames were added, and the fatal check keeps got[0]
    // from being read on an empty list.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(clienttest::pythonJson(got[0].text, clienttest::JsonForm::Compact), GetParam().expected);
}

// The scale is a signed byte: 200 becomes 200 - 256 = -56 and is sent as such. Any force flag
// other than 0 is sent as true. An empty url is accepted, although a null one is refused.
INSTANTIATE_TEST_SUITE_P(
    InSession, MorlettPrinting,
    ::testing::Values(
        PrintCase{"QrCode", [](morlett_conn* c) { return M(morlett_print_qrcode)(c, "S", "qr", static_cast<int8_t>(200)); },
                  R"({"sessionKey":"S","command":"PrintQRCode","text":"qr","scale":-56})"},
        PrintCase{"String", [](morlett_conn* c) { return M(morlett_print_str)(c, "S", "Итого", 2); },
                  R"({"sessionKey":"S","command":"PrintString","string":"Итого","forcePrint":true})"},
        PrintCase{"Control", [](morlett_conn* c) { return M(morlett_print_control)(c, "S", "строка", 0); },
                  R"({"sessionKey":"S","command":"Print","string":"строка","forcePrint":false})"},
        PrintCase{"Egais", [](morlett_conn* c) { return M(morlett_printegaisslip)(c, "S", 1, 2, "kpp", "", "s", 3); },
                  R"({"sessionKey":"S","command":"PrintEgaisSlip","shiftNum":1,"checkNum":2,"kpp":"kpp","url":"",)"
                  R"("sign":"s","scale":3})"},
        PrintCase{"ResetCheck", [](morlett_conn* c) { return M(morlett_resetcheck)(c, "S"); },
                  R"({"sessionKey":"S","command":"ResetCheck"})"},
        PrintCase{"RepeatPrint", [](morlett_conn* c) { return M(morlett_repeatprint)(c, "S"); },
                  R"({"sessionKey":"S","command":"RepeatPrint"})"}));

TEST(MorlettReports, ReportAndBeepAreStandAlone)
{
    Service svc;
    Conn conn(svc.port());
    EXPECT_EQ(M(morlett_print_report)(conn.p(), 0x80000001u), 0);
    // The code is unsigned in the API but signed in the request: 0x80000001 is 2147483649, and
    // less 2^32 that is -2147483647.
    EXPECT_EQ(svc.request("PrintReport").request.findFirst("reportCode")->getInt64(), -2147483647);
    // Negative times pass through unchanged; the library does not check their range.
    EXPECT_EQ(M(morlett_beep)(conn.p(), -1, -2, 3), 0);
    const auto beep = svc.request("Beep").request;
    EXPECT_EQ(beep.findFirst("playingTime")->getInt64(), -1);
    EXPECT_EQ(beep.findFirst("silenceTime")->getInt64(), -2);
    EXPECT_EQ(beep.findFirst("repeatCount")->getInt64(), 3);
    EXPECT_EQ(svc.commands(), (std::vector<std::string>{"OpenSession", "PrintReport", "CloseSession", "OpenSession",
                                                        "Beep", "CloseSession"}));
}

// The retry works inside the stand-alone session: the command is repeated under the same session,
// which is closed once at the end.
TEST(MorlettReports, SettlementsRetryAfter620)
{
    Service svc;
    svc.answer("ReportStatusOfSettlements", R"({"result":620})");
    svc.answer("ReportStatusOfSettlements",
               R"({"result":0,"fnNum":"99990789000012345678","fiscalDocNum":42,"fiscalSign":123456789012})");
    Conn conn(svc.port());
    morlett_settlements_result r{};
    EXPECT_EQ(M(morlett_status_of_settlements)(conn.p(), &r), 0);
    EXPECT_EQ(svc.commands(), (std::vector<std::string>{"OpenSession", "ReportStatusOfSettlements", "RepeatPrint",
                                                        "ReportStatusOfSettlements", "CloseSession"}));
    EXPECT_EQ(r.fiscalDocNum, 42);
    // Twenty digits are cut to the sixteen that fit in the slot, as in the common info.
    EXPECT_STREQ(r.fnNum, "9999078900001234");
    EXPECT_STREQ(r.fiscalSign, "123456789012");

    svc.answer("ReportStatusOfSettlements", R"({"result":2,"description":"нет"})");
    morlett_settlements_result untouched{};
    untouched.fiscalDocNum = 7;
    EXPECT_EQ(M(morlett_status_of_settlements)(conn.p(), &untouched), 2);
    // A refused report writes nothing to the record, not even zeros.
    EXPECT_EQ(untouched.fiscalDocNum, 7);
}

TEST(MorlettReports, CheckStatus)
{
    Service svc;
    // Longer than the slot takes: a status record keeps 200 characters of the address, whereas the
    // result of closing a receipt keeps 255.
    const std::string url(250, 'u');
    svc.answer("GetCheckStatus", R"({"result":0,"statusCode":1,"checkInfo":{"shiftNum":2,"checkNum":3,)"
                                 R"("fiscalDocNum":4,"fiscalSign":18446744073709551615,"dateTime":"2021-02-26T14:46:31",)"
                                 R"("checkUrl":")" + url + R"(","checkSum":3000000000,"changeSum":-7}})");
    Conn conn(svc.port());
    morlett_check_status st{};
    EXPECT_EQ(M(morlett_get_check_status)(conn.p(), "id-1", 2, &st), 0);
    EXPECT_EQ(clienttest::pythonJson(svc.request("GetCheckStatus").text, clienttest::JsonForm::Compact),
              R"({"sessionKey":"K1","command":"GetCheckStatus","checkID":"id-1","checkCount":2})");
    EXPECT_EQ(st.statusCode, 1);
    EXPECT_EQ(st.shiftNum, 2);
    EXPECT_EQ(st.checkNum, 3);
    EXPECT_EQ(st.fiscalDocNum, 4);
    // The sign is treated as a signed 64-bit number, so 18446744073709551615 (2^64 - 1) is written
    // as "-1".
    EXPECT_STREQ(st.fiscalSign, "-1");
    EXPECT_EQ(std::string(st.checkUrl), url.substr(0, 200));
    // Above the 32-bit range, so the sum must stay 64 bits wide from the answer to the record.
    EXPECT_EQ(st.checkSum, 3000000000);
    EXPECT_EQ(st.changeSum, -7);
    const morlett_datetime want{31, 46, 14, 26, 2, 2021};
    EXPECT_EQ(std::memcmp(&st.dateTime, &want, sizeof want), 0);

    // A malformed date leaves the caller's date; the rest is written.
    svc.answer("GetCheckStatus", R"({"result":0,"statusCode":5,"checkInfo":{"dateTime":"26.02.2021"}})");
    st.dateTime = {1, 2, 3, 4, 5, 2006};
    EXPECT_EQ(M(morlett_get_check_status)(conn.p(), "id", 1, &st), 0);
    EXPECT_EQ(st.dateTime.year, 2006);
    EXPECT_EQ(st.statusCode, 5);
    // The numbers absent from this answer are overwritten with 0, so only the date can be left
    // over from the previous call.
    EXPECT_EQ(st.shiftNum, 0);

    // The service of this suite does not know the command.
    svc.answer("GetCheckStatus", R"({"result":614,"description":"Неизвестная команда"})");
    st.statusCode = 99;
    EXPECT_EQ(M(morlett_get_check_status)(conn.p(), "id", 1, &st), 614);
    EXPECT_EQ(st.statusCode, 99);
    EXPECT_EQ(conn.error(), "Неизвестная команда");
    // The session is closed also when the service does not know the command.
    EXPECT_EQ(svc.commands().back(), "CloseSession");
}

TEST(MorlettLog, SwitchesWriteTheLibraryLog)
{
    clienttest::TempDir dir;
    const std::string file = dir / "morlett.log";
    // The log file is set for the whole library and not for one connection, so it has to be
    // switched off again before other calls run in this process.
    EXPECT_EQ(M(morlett_set_logfile)(file.c_str()), 0);
    Service svc;
    Conn conn(svc.port());
    // A password that cannot occur in the log by chance, so finding it there would mean that the
    // request was logged unmasked.
    conn.c.password = "секрет";
    EXPECT_EQ(M(morlett_open)(conn.p()), 0);
    // An empty path switches the log off, whereas a null one is refused with 2005.
    EXPECT_EQ(M(morlett_set_logfile)(""), 0);
    EXPECT_EQ(M(morlett_open)(conn.p()), 0);
    const std::string log = clienttest::readFile(file);
    EXPECT_NE(log.find(R"(>> {"sessionKey":null,"command":"OpenSession")"), std::string::npos) << log;
    EXPECT_EQ(log.find("секрет"), std::string::npos) << log;
    EXPECT_EQ(svc.received().size(), 4u);
    // While the log is on, "OpenSession" asks the service to log too.
    EXPECT_NE(svc.received()[0].text.find(R"("debug":true)"), std::string::npos);
    // Each morlett_open sends two frames, so index 2 is the "OpenSession" sent after the log was
    // switched off.
    EXPECT_EQ(svc.received()[2].text.find(R"("debug":true)"), std::string::npos);
    EXPECT_EQ(M(morlett_set_debug)(5), 0);
    // Puts the switch back to 0, since it too outlives the test within the process.
    EXPECT_EQ(M(morlett_set_debug)(0), 0);
}

} // namespace
