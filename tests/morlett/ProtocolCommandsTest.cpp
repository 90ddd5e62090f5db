// Exact request bytes of the clock, cash, shift, report, printing, receipt
// and registration-data commands of the protocol object, checked against
// Python's json module (it reads each request and writes it again in the
// command's form: the bytes must be the same), and what each command takes
// from its answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/ClientCodes.h"
#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "tests/client/FakeService.h"
#include "tests/client/LoopbackPeers.h"
#include "tests/client/ProtocolFixtures.h"
#include "tests/client/PyOracle.h"
#include "tests/client/TempEnv.h"

namespace {

using clienttest::clients;
using clienttest::JsonForm;
using clienttest::keyOnly;
using clienttest::Reply;
using clienttest::RequestCase;
using morlettlib::KktProtocol;

// A type of its own gives these cases their suite name; the sending and comparing are inherited
// from the shared fixture.
class MorlettRequest : public clienttest::RequestTest {};

// Each parameter carries a call, the JSON form and the expected text, so a new command needs only
// a new entry in one of the lists below.
TEST_P(MorlettRequest, HasExactBytes)
{
    expectExactBytes();
}

// Fills the agent fields whatever the type, so that the expected text of a case shows which of
// them that type lets through. The request's code is one less than agentType: 1 gives code 0 with
// the paying and transfer fields, 4 gives code 3 with the paying and operator phones, 5 gives code
// 4 with the supplier phone alone, and 8 gives no agent object.
KktProtocol::CHECK_INFO agentCheck(std::uint8_t agentType)
{
    KktProtocol::CHECK_INFO c;
    c.agentType = agentType;
    c.payingOp = "Оплата";
    // The empty second number must reach the request as it is: phone lists are written whole,
    // without dropping blank entries.
    c.payingPhone = {"+70000000001", ""};
    c.transfName = "Оператор";
    c.transfINN = "7700000001";
    c.transfAddress = "Адрес";
    c.transfPhone = {"+70000000002"};
    c.operatorPhone = {"+70000000003"};
    // An empty list is still written, as "supplierPhone":[], when the receipt has an agent.
    c.supplierPhone = {};
    return c;
}

// The body is taken as variadic arguments because braces do not shield commas from the
// preprocessor: an initializer such as {{1, -50}, {2, 99}} would otherwise be split into several
// macro arguments. __VA_ARGS__ puts the pieces back together with their commas. The lambda
// captures nothing, so a body has to build its own records.
#define REQ(name, form, expected, ...) RequestCase{name, [](KktProtocol& p) __VA_ARGS__, form, expected}

// Cash is written as an unsigned number, so 4294967295 does not turn into -1, and zero is written
// too. An empty session key keeps its place in the request. For shifts the cashier's name decides
// whether cashierInfo appears: an INN alone adds nothing, a name alone gives an object without
// cashierINN, and both give both.
INSTANTIATE_TEST_SUITE_P(
    ClockCashShift, MorlettRequest,
    ::testing::Values(
        RequestCase{"GetDateTime", keyOnly(&KktProtocol::GetDateTime, "k"), JsonForm::Indented,
                    R"({"sessionKey":"k","command":"GetDateTime"})"},
        REQ("SetDateTime", JsonForm::Indented,
            R"({"sessionKey":"k","command":"SetDateTime","dateTime":"2021-01-02T03:04:05"})",
            {
                KktProtocol::RESULT_INFO r;
                return p.SetDateTime(r, "2021-01-02T03:04:05", "k");
            }),
        REQ("BringMoneyMax", JsonForm::Indented, R"({"sessionKey":"k","command":"BringMoney","cash":4294967295})",
            {
                KktProtocol::RESULT_INFO r;
                return p.BringMoney(r, 4294967295u, "k");
            }),
        REQ("WithdrawMoneyZero", JsonForm::Indented, R"({"sessionKey":"","command":"WithdrawMoney","cash":0})",
            {
                KktProtocol::RESULT_INFO r;
                return p.WithdrawMoney(r, 0, "");
            }),
        REQ("OpenShiftINNWithoutName", JsonForm::Compact, R"({"sessionKey":"k","command":"OpenShift"})",
            {
                KktProtocol::SHIFT_INFO r;
                r.cashierINN = "123";
                return p.OpenShift(r, "k");
            }),
        REQ("OpenShiftNameOnly", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenShift","cashierInfo":{"cashierName":"Иванов"}})",
            {
                KktProtocol::SHIFT_INFO r;
                r.cashierName = "Иванов";
                return p.OpenShift(r, "k");
            }),
        REQ("CloseShiftBoth", JsonForm::Compact,
            R"({"sessionKey":"k","command":"CloseShift","cashierInfo":{"cashierName":"Петров","cashierINN":"500100732259"}})",
            {
                KktProtocol::SHIFT_INFO r;
                r.cashierName = "Петров";
                r.cashierINN = "500100732259";
                return p.CloseShift(r, "k");
            })));

// The width and sign of each argument show in the output. A scale of 200 cast to a signed byte is
// 200 - 256 = -56 and goes out as -56, while shiftNum stays unsigned at 4294967295. reportCode and
// playingTime may be negative. The force argument is an integer turned into a JSON boolean: 2 and
// 1 give true, 0 gives false. Empty texts, such as the url of the slip, are written and not left
// out.
INSTANTIATE_TEST_SUITE_P(
    ReportsPrinting, MorlettRequest,
    ::testing::Values(
        REQ("PrintEgaisSlip", JsonForm::Compact,
            R"({"sessionKey":"k","command":"PrintEgaisSlip","shiftNum":4294967295,"checkNum":7,"kpp":"770101001",)"
            R"("url":"","sign":"подпись","scale":-56})",
            {
                KktProtocol::RESULT_INFO r;
                return p.PrintEgaisSlip(r, 4294967295u, 7, "770101001", "", "подпись", static_cast<std::int8_t>(200),
                                        "k");
            }),
        REQ("PrintReport", JsonForm::Indented, R"({"sessionKey":"k","command":"PrintReport","reportCode":-1})",
            {
                KktProtocol::RESULT_INFO r;
                return p.PrintReport(r, -1, "k");
            }),
        REQ("PrintForced", JsonForm::Compact,
            R"({"sessionKey":"k","command":"Print","string":"Строка","forcePrint":true})",
            {
                KktProtocol::RESULT_INFO r;
                return p.Print(r, "Строка", 2, "k");
            }),
        REQ("PrintNotForced", JsonForm::Compact, R"({"sessionKey":"k","command":"Print","string":"","forcePrint":false})",
            {
                KktProtocol::RESULT_INFO r;
                return p.Print(r, "", 0, "k");
            }),
        REQ("Beep", JsonForm::Indented,
            R"({"sessionKey":"k","command":"Beep","playingTime":-300,"silenceTime":300,"repeatCount":3})",
            {
                KktProtocol::RESULT_INFO r;
                return p.Beep(r, -300, 300, 3, "k");
            }),
        RequestCase{"ReportStatusOfSettlements", keyOnly(&KktProtocol::ReportStatusOfSettlements, "k"),
                    JsonForm::Indented, R"({"sessionKey":"k","command":"ReportStatusOfSettlements"})"},
        REQ("GetCheckStatus", JsonForm::Indented,
            R"({"sessionKey":"k","command":"GetCheckStatus","checkID":"id-1","checkCount":2})",
            {
                KktProtocol::CHECK_STATUS_INFO r;
                r.checkID = "id-1";
                r.checkCount = 2;
                return p.GetCheckStatus(r, "k");
            }),
        REQ("PrintQRCode", JsonForm::Compact,
            R"({"sessionKey":"k","command":"PrintQRCode","text":"t=20210226T1446","scale":-56})",
            {
                KktProtocol::RESULT_INFO r;
                return p.PrintQRCode(r, "t=20210226T1446", static_cast<std::int8_t>(200), "k");
            }),
        REQ("PrintString", JsonForm::Compact,
            R"({"sessionKey":"k","command":"PrintString","string":"Итог","forcePrint":true})",
            {
                KktProtocol::RESULT_INFO r;
                return p.PrintString(r, "Итог", 1, "k");
            }),
        RequestCase{"OpenBox", keyOnly(&KktProtocol::OpenBox, "k"), JsonForm::Indented,
                    R"({"sessionKey":"k","command":"OpenBox"})"},
        RequestCase{"GetRegistrationInfo", keyOnly(&KktProtocol::GetRegistrationInfo, "k"), JsonForm::Indented,
                    R"({"sessionKey":"k","command":"GetRegistrationInfo"})"}));

// Types 4 and 5 carry correctionInfo, even with empty texts; types 1 and 2 drop those arguments. A
// buyer INN alone yields buyerInfo with an empty name, whereas a cashier INN needs a name. In
// goods, productID 0xFFFFFFFF goes out as -1, zero paymentFormCode and productTypeCode are
// omitted, and agentCode is written unshifted. Only the first discount becomes extra, and if its
// value is 0 there is none, whatever follows. In CloseCheck cash is unsigned 64-bit, so -1 becomes
// 18446744073709551615; it is written even at 0, while other payments of 0 or -5 are left out.
// roundingSum comes from the record.
INSTANTIATE_TEST_SUITE_P(
    Receipts, MorlettRequest,
    ::testing::Values(
        REQ("OpenCheckSale", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenCheck","checkType":1,"taxSystem":0,"printDoc":true})",
            {
                KktProtocol::CHECK_INFO c;
                return p.OpenCheck(c, 1, 0, 9, "cause", "2021-02-26", "n", "k");
            }),
        REQ("OpenCheckCorrectionEmptyCause", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenCheck","checkType":4,"taxSystem":1,)"
            R"("correctionInfo":{"correctionType":1,"causeName":"","causeDocDate":"","causeDocNum":""},"printDoc":true})",
            {
                KktProtocol::CHECK_INFO c;
                return p.OpenCheck(c, 4, 1, 1, "", "", "", "k");
            }),
        REQ("OpenCheckEverything", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenCheck","checkID":"чек-1","checkType":5,"taxSystem":2,)"
            R"("correctionInfo":{"correctionType":0,"causeName":"Причина","causeDocDate":"2021-02-26","causeDocNum":"12"},)"
            R"("agent":{"code":0,"supplierPhone":[],"payingOp":"Оплата","payingPhone":["+70000000001",""],)"
            R"("transfName":"Оператор","transfINN":"7700000001","transfAddress":"Адрес","transfPhone":["+70000000002"],)"
            R"("supplierINN":"7700000009"},)"
            R"("cashierInfo":{"cashierName":"Иванов","cashierINN":"1234"},"buyerInfo":{"buyerName":"","buyerINN":"5678"},)"
            R"("additionalProps":"доп","userAttribute":{"attrName":"имя","attrValue":""},"printDoc":false})",
            {
                KktProtocol::CHECK_INFO c = agentCheck(1);
                c.supplierINN = "7700000009";
                c.checkID = "чек-1";
                c.cashierName = "Иванов";
                c.cashierINN = "1234";
                c.buyerINN = "5678";
                c.additionalProps = "доп";
                c.attrName = "имя";
                c.printDoc = false;
                return p.OpenCheck(c, 5, 2, 0, "Причина", "2021-02-26", "12", "k");
            }),
        REQ("OpenCheckPayingAgent", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenCheck","checkType":1,"taxSystem":0,)"
            R"("agent":{"code":3,"supplierPhone":[],"payingPhone":["+70000000001",""],"operatorPhone":["+70000000003"]},)"
            R"("printDoc":true})",
            {
                KktProtocol::CHECK_INFO c = agentCheck(4);
                return p.OpenCheck(c, 1, 0, 0, "", "", "", "k");
            }),
        REQ("OpenCheckAgentCodeOnly", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenCheck","checkType":1,"taxSystem":0,)"
            R"("agent":{"code":4,"supplierPhone":[""]},"cashierInfo":{"cashierName":"К"},"printDoc":true})",
            {
                KktProtocol::CHECK_INFO c = agentCheck(5);
                c.supplierPhone = {""};
                c.cashierName = "К";
                return p.OpenCheck(c, 1, 0, 0, "", "", "", "k");
            }),
        REQ("OpenCheckAgentOutOfRange", JsonForm::Compact,
            R"({"sessionKey":"k","command":"OpenCheck","checkType":2,"taxSystem":3,"printDoc":true})",
            {
                KktProtocol::CHECK_INFO c = agentCheck(8);
                c.cashierINN = "never without a name";
                return p.OpenCheck(c, 2, 3, 0, "", "", "", "k");
            }),
        REQ("AddGoodsDefault", JsonForm::Compact,
            R"({"sessionKey":"k","command":"AddGoods","nomenclatureCode":"","productID":0,"productName":"",)"
            R"("qty":0,"section":0,"taxCode":0,"price":0,"paymentFormCode":4,"productTypeCode":1})",
            {
                KktProtocol::GOODS_RESULT_INFO r;
                return p.AddGoods(r, KktProtocol::GOODS_INFO{}, "k");
            }),
        REQ("AddGoodsEverything", JsonForm::Compact,
            R"({"sessionKey":"k","command":"AddGoods","nomenclatureCode":"0104600","productID":-1,"productName":"Молоко",)"
            R"("qty":15000,"section":2,"taxCode":6,"price":8990,"additionalAttribute":"a","countryOfOrigin":"643",)"
            R"("customsDeclaration":"10702070","exciseAmount":500,)"
            R"("agent":{"code":2,"payingPhone":["+7001"],"supplierINN":"7700000009","supplierName":"Поставщик"},)"
            R"("extra":{"type":1,"value":-50},"markingCode":"MARK"})",
            {
                KktProtocol::GOODS_INFO g;
                g.nomenclatureCode = "0104600";
                g.productID = 0xFFFFFFFFu;
                g.productName = "Молоко";
                g.qty = 15000;
                g.section = 2;
                g.taxCode = 6;
                g.price = 8990;
                g.paymentFormCode = 0;
                g.productTypeCode = 0;
                g.additionalAttribute = "a";
                g.countryOfOrigin = "643";
                g.customsDeclaration = "10702070";
                g.exciseAmount = 500;
                g.agentCode = 2;
                g.payingPhone = {"+7001"};
                g.supplierINN = "7700000009";
                g.supplierName = "Поставщик";
                g.discounts = {{1, -50}, {2, 99}};
                g.markingCode = "MARK";
                KktProtocol::GOODS_RESULT_INFO r;
                return p.AddGoods(r, g, "k");
            }),
        REQ("AddGoodsFirstDiscountZero", JsonForm::Compact,
            R"({"sessionKey":"k","command":"AddGoods","nomenclatureCode":"","productID":1,"productName":"",)"
            R"("qty":1,"section":1,"taxCode":1,"price":1,"paymentFormCode":4,"productTypeCode":1})",
            {
                KktProtocol::GOODS_INFO g;
                g.productID = g.section = g.price = 1;
                g.qty = g.taxCode = 1;
                g.discounts = {{1, 0}, {2, 50}};
                KktProtocol::GOODS_RESULT_INFO r;
                return p.AddGoods(r, g, "k");
            }),
        REQ("CloseCheckCashOnly", JsonForm::Compact,
            R"({"sessionKey":"k","command":"CloseCheck","payment":{"cash":0},"roundingSum":0,"addInfo":""})",
            {
                KktProtocol::CHECK_INFO c;
                return p.CloseCheck(c, 0, 0, 0, -5, 0, "", "", "k");
            }),
        REQ("CloseCheckEverything", JsonForm::Compact,
            R"({"sessionKey":"k","command":"CloseCheck","sendCheckTo":"a@b.ru","payment":{"cash":18446744073709551615,)"
            R"("ecash":2,"prepayment":3,"credit":4,"consideration":5},"roundingSum":7,"addInfo":"спасибо"})",
            {
                KktProtocol::CHECK_INFO c;
                c.roundingSum = 7;
                return p.CloseCheck(c, -1, 2, 3, 4, 5, "a@b.ru", "спасибо", "k");
            }),
        RequestCase{"ResetCheck", keyOnly(&KktProtocol::ResetCheck, "k"), JsonForm::Indented,
                    R"({"sessionKey":"k","command":"ResetCheck"})"},
        RequestCase{"RepeatPrint", keyOnly(&KktProtocol::RepeatPrint, "k"), JsonForm::Indented,
                    R"({"sessionKey":"k","command":"RepeatPrint"})"}));

// ---- answers ----

class MorlettAnswer : public clienttest::ProtocolOnFakeService {};

// Pins how loosely typed answers are read. Numbers count only as JSON numbers, so "shiftNum":"4"
// leaves 0, while the sign may be a number or a string of digits and is kept as text either way.
TEST_F(MorlettAnswer, ShiftTakesItsNumbersAndTheSignAsText)
{
    struct Case {
        const char* answer;
        int rc;
        // Zero here means that the answer had no usable number, since each case starts from a
        // fresh record.
        std::int32_t shiftNum;
        std::string fiscalSign;
    };
    // With a repeated key the last value wins, so 3 then 17 gives 17. A sign that is not wholly
    // digits ("7a"), is empty or is a boolean leaves the text empty. A missing result, or one sent
    // as a string, counts as 0. A non-zero result is returned, yet the other fields are still
    // read: result 3 comes with shiftNum 2. The last case, 2^32, would become 0 if the sign passed
    // through 32 bits.
    const Case cases[] = {
        {R"({"result":0,"shiftNum":3,"shiftNum":17,"fiscalDocNum":9,"fiscalSign":123})", 0, 17, "123"},
        {R"({"fiscalSign":-5})", 0, 0, "-5"},
        {R"({"fiscalSign":"77","shiftNum":"4"})", 0, 0, "77"},
        {R"({"fiscalSign":"7a","shiftNum":"4"})", 0, 0, ""},
        {R"({"fiscalSign":""})", 0, 0, ""},
        {R"({"fiscalSign":true})", 0, 0, ""},
        {R"({"result":"5"})", 0, 0, ""},
        {R"({"result":3,"description":"нет","shiftNum":2})", 3, 2, ""},
        {R"({"fiscalSign":4294967296})", 0, 0, "4294967296"},
    };
    for (const auto& c : cases) {
        // The answer has to be queued before the command runs, because the call returns only once
        // the exchange is over.
        svc.script(Reply::json(c.answer));
        auto p = proto();
        KktProtocol::SHIFT_INFO r;
        // The return value is the result from the answer, not just a sign that the exchange
        // worked.
        EXPECT_EQ(p.OpenShift(r, "k"), c.rc) << c.answer;
        EXPECT_EQ(r.shiftNum, c.shiftNum) << c.answer;
        EXPECT_EQ(r.fiscalSign, c.fiscalSign) << c.answer;
    }
}

// When no JSON object can be had from the answer, the command returns a library code and writes
// nothing, so a caller still holds its earlier values.
TEST_F(MorlettAnswer, FailedExchangesLeaveTheRecord)
{
    // The three codes separate the stages of reading: "[1]" parses but is not an object, "nope"
    // does not parse, and an empty body is reported as no answer before parsing comes into
    // question.
    const std::pair<Reply, int> cases[] = {{Reply::json("[1]"), morlettlib::kAnswerNotObject},
                                           {Reply::json("nope"), morlettlib::kBadAnswer},
                                           {Reply::json(""), morlettlib::kNoAnswer}};
    for (const auto& [reply, code] : cases) {
        svc.script(reply);
        auto p = proto();
        KktProtocol::DATETIME_INFO r;
        // Marker values make an accidental clearing visible; with an empty record, clearing and
        // leaving alone would look the same.
        r.dateTime = "kept";
        r.description = "kept";
        EXPECT_EQ(p.GetDateTime(r, "k"), code);
        EXPECT_EQ(r.dateTime, "kept");
        EXPECT_EQ(r.description, "kept");
    }
}

// The receipt's numbers belong to the nested checkInfo object, while description and statusCode
// are read from the top level.
TEST_F(MorlettAnswer, CheckStatusReadsTheReceiptOnlyInsideCheckInfo)
{
    // The outer shiftNum of 99 is a decoy: if the reader fell back to the top level or mixed the
    // two, 99 would appear in place of 4.
    svc.script(Reply::json(R"({"description":"d","statusCode":2,"shiftNum":99,"checkInfo":{"shiftNum":4,)"
                           R"("checkNum":5,"fiscalDocNum":6,"fiscalSign":9876543210,"dateTime":"2021-02-26T14:46:31",)"
                           R"("checkUrl":"u","checkSum":3000000000,"changeSum":12345}})"));
    auto p = proto();
    KktProtocol::CHECK_STATUS_INFO r;
    EXPECT_EQ(p.GetCheckStatus(r, "k"), 0);
    EXPECT_EQ(r.description, "d");
    EXPECT_EQ(r.statusCode, 2);
    EXPECT_EQ(r.shiftNum, 4);
    EXPECT_EQ(r.checkNum, 5);
    EXPECT_EQ(r.fiscalDocNum, 6);
    // 9876543210 does not fit in 32 bits, so this also shows that the sign is turned into text
    // without being narrowed.
    EXPECT_EQ(r.fiscalSign, "9876543210");
    EXPECT_EQ(r.dateTime, "2021-02-26T14:46:31");
    EXPECT_EQ(r.checkUrl, "u");
    // A sum above 2^31 kopecks is a sum, not a wrapped number.
    EXPECT_EQ(r.checkSum, 3000000000);
    EXPECT_EQ(r.changeSum, 12345);

    // A checkInfo that is null or a string is treated like an absent one. That is no failure: the
    // command returns 0, statusCode is still taken, and the receipt fields keep their defaults.
    for (const char* other : {R"({"checkInfo":null,"statusCode":1})", R"({"checkInfo":"x","statusCode":1})"}) {
        svc.script(Reply::json(other));
        auto q = proto();
        // A fresh record is needed here, as r still holds the 4 and the sign from the full answer
        // and would hide whether anything was read.
        KktProtocol::CHECK_STATUS_INFO s;
        EXPECT_EQ(q.GetCheckStatus(s, "k"), 0);
        EXPECT_EQ(s.statusCode, 1);
        EXPECT_EQ(s.shiftNum, 0);
        EXPECT_TRUE(s.fiscalSign.empty());
    }
}

// One protocol object runs four commands in a row, each after its own scripted answer, so this
// also shows that a command leaves the object usable for the next.
TEST_F(MorlettAnswer, SettlementsAndGoodsAndCloseCheck)
{
    svc.script(Reply::json(R"({"result":0,"fnNum":"9999078900001234","fiscalDocNum":12,"fiscalSign":3})"));
    auto p = proto();
    KktProtocol::SETTLEMENTS_INFO s;
    EXPECT_EQ(p.ReportStatusOfSettlements(s, "k"), 0);
    // The drive number is kept as text, just as the answer quotes it.
    EXPECT_EQ(s.fnNum, "9999078900001234");
    EXPECT_EQ(s.fiscalDocNum, 12);
    EXPECT_EQ(s.fiscalSign, "3");

    svc.script(Reply::json(R"({"shiftNum":1,"checkNum":2,"goodsNum":3,"taxSum":5000000000,"extraSum":-4,)"
                           R"("goodsSum":6,"checkSum":7})"));
    KktProtocol::GOODS_RESULT_INFO g;
    EXPECT_EQ(p.AddGoods(g, KktProtocol::GOODS_INFO{}, "k"), 0);
    EXPECT_EQ(g.shiftNum, 1);
    EXPECT_EQ(g.checkNum, 2);
    EXPECT_EQ(g.goodsNum, 3);
    // Five thousand million is above 2^32, so the sum must be held in 64 bits all the way from the
    // JSON to the record.
    EXPECT_EQ(g.taxSum, 5000000000);
    // extraSum is signed; a discount sent as a negative value, like the -50 among the request
    // cases, needs that in the answer too.
    EXPECT_EQ(g.extraSum, -4);
    EXPECT_EQ(g.goodsSum, 6);
    EXPECT_EQ(g.checkSum, 7);

    svc.script(Reply::json(R"({"result":0,"shiftNum":1,"checkNum":2,"fiscalDocNum":3,"changeSum":40,)"
                           R"("fiscalSign":2345678901,"checkUrl":"https://check"})"));
    KktProtocol::CHECK_INFO c;
    // CHECK_INFO serves both ways: CloseCheck reads its request fields, such as roundingSum, and
    // then stores the numbers of the closed receipt in the same record.
    EXPECT_EQ(p.CloseCheck(c, 100, 0, 0, 0, 0, "", "", "k"), 0);
    EXPECT_EQ(c.shiftNum, 1);
    EXPECT_EQ(c.checkNum, 2);
    EXPECT_EQ(c.fiscalDocNum, 3);
    EXPECT_EQ(c.changeSum, 40);
    EXPECT_EQ(c.fiscalSign, "2345678901");
    EXPECT_EQ(c.checkUrl, "https://check");

    svc.script(Reply::json(R"({"result":0,"shiftNum":8,"checkNum":9})"));
    // A new record, so that the 8 and 9 below cannot be confused with the numbers CloseCheck left
    // in c.
    KktProtocol::CHECK_INFO o;
    EXPECT_EQ(p.OpenCheck(o, 1, 0, 0, "", "", "", "k"), 0);
    EXPECT_EQ(o.shiftNum, 8);
    EXPECT_EQ(o.checkNum, 9);
}

// The answer is nested (owner, kkt with its mode, ofd) but the record is flat, so equal keys are
// told apart by their parent: owner.inn goes to ownerInn and ofd.inn to ofdInn, and the two names
// and the automat number find their own fields in the same way.
TEST_F(MorlettAnswer, RegistrationInfoFillsTheRecord)
{
    svc.script(Reply::json(
        R"({"result":0,"isRegistered":true,"registrationInfo":{"dateTime":"2021-02-26T14:46:00",)"
        R"("owner":{"inn":"7711111111","name":"ООО"},"kkt":{"regNum":"0001","address":"a","location":"l",)"
        R"("mode":{"encryptData":true,"offline":true,"forService":true,"ASBSO":true,"forInternet":true,)"
        R"("forExcisableGoods":true,"forGambling":true,"forLottery":true,"autoMode":true,"automat":true,)"
        R"("automatNum":"A1"}},"ofd":{"inn":"7700","url":"ofd.ru","port":7777,"name":"ОФД"},)"
        R"("taxSystem":[0,"x",5],"reason":4,"agent":[1,2]}})"));
    auto p = proto();
    KktProtocol::REGSTATUS_INFO r;
    EXPECT_EQ(p.GetRegistrationInfo(r, "k"), 0);
    EXPECT_TRUE(r.isRegistered);
    EXPECT_EQ(r.dateTime, "2021-02-26T14:46:00");
    EXPECT_EQ(r.ownerInn, "7711111111");
    EXPECT_EQ(r.ownerName, "ООО");
    EXPECT_EQ(r.regNum, "0001");
    EXPECT_EQ(r.address, "a");
    EXPECT_EQ(r.location, "l");
    // The ten mode flags are joined in one condition; if it fails, the message shows the
    // expression and not which flag was false.
    EXPECT_TRUE(r.encryptData && r.offline && r.forService && r.ASBSO && r.forInternet && r.forExcisableGoods &&
                r.forGambling && r.forLottery && r.autoMode && r.automat);
    EXPECT_EQ(r.automatNum, "A1");
    EXPECT_EQ(r.ofdInn, "7700");
    EXPECT_EQ(r.ofdUrl, "ofd.ru");
    EXPECT_EQ(r.ofdPort, 7777);
    EXPECT_EQ(r.ofdName, "ОФД");
    // Elements that are not numbers are skipped and do not spoil the list: [0,"x",5] gives {0, 5},
    // with the order kept.
    EXPECT_EQ(r.taxSystem, (std::vector<std::int32_t>{0, 5}));
    EXPECT_EQ(r.reason, 4);
    EXPECT_EQ(r.agent, (std::vector<std::int32_t>{1, 2}));
}

// Checks the two log lines of one exchange: the request, with a number in parentheses in front of
// it, and the answer, without one.
TEST_F(MorlettAnswer, CloseCheckLogLineNamesTheTimeout)
{
    clienttest::TempDir dir;
    const std::string file = dir / "c.log";
    // The log path is set through a free function and not on the protocol object, so it must be in
    // place before the command is sent and it stays in force after p is gone.
    morlettlib::SetLogFile(file);
    svc.script(Reply::json(R"({"result":0})"));
    {
        auto p = proto();
        KktProtocol::CHECK_INFO c;
        EXPECT_EQ(p.CloseCheck(c, 1, 0, 0, 0, 0, "", "", "k"), 0);
    }
    // Moves the library off this test's file before it is read, and keeps later tests from adding
    // lines to it.
    morlettlib::SetLogFile("");
    const std::string log = clienttest::readFile(file);
    // The search begins at the closing bracket, which leaves whatever stands before it on the line
    // out of the comparison. The whole log is printed on failure, since npos alone would tell
    // nothing.
    EXPECT_NE(log.find(R"(] >> (5000) {"sessionKey":"k","command":"CloseCheck")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(] << {"result":0})"), std::string::npos) << log;
}

// ---- the fiscal-drive configuration file ----

struct FnCfgCase {
    const char* name;
    // The raw response text, with or without HTTP headers and script around the JSON.
    const char* text;
    int rc;
    // Receives the record after the call, also when the call failed, so a case can check that old
    // values survived.
    std::function<void(const KktProtocol::REGSTATUS_INFO&)> check;
};

// googletest finds this through the parameter's namespace and uses it when it prints a case;
// without it the report would show the bytes of the struct. It has to stay in the same namespace
// as FnCfgCase.
void PrintTo(const FnCfgCase& c, std::ostream* os)
{
    *os << c.name;
}

class MorlettFnCfg : public ::testing::TestWithParam<FnCfgCase> {};

// Feeds the text straight to the parser, so no server is started and the address given to the
// constructor does not matter.
TEST_P(MorlettFnCfg, FillsTheRecord)
{
    morlettlib::SetDebug(false);
    const std::int32_t timeout = 1000;
    KktProtocol p("127.0.0.1", 1, timeout, clients());
    KktProtocol::REGSTATUS_INFO r;
    // Leftovers from an earlier command. Success must reset code, description and reason, as
    // ScriptAssignment checks, while a text that cannot be used must leave them, as NotJson and
    // NotAnObject check.
    r.code = 9;
    r.description = "old";
    r.reason = 3;
    EXPECT_EQ(p.FillFromFnCfg(r, GetParam().text), GetParam().rc);
    GetParam().check(r);
}

// The JSON is found behind headers and an assignment, and text after the object is ignored.
// Unknown keys do no harm, and an object without fncfg is still a success that resets the code.
// Text without JSON and empty text both give kBadAnswer, while an array gives kAnswerNotObject.
INSTANTIATE_TEST_SUITE_P(
    Files, MorlettFnCfg,
    ::testing::Values(
        FnCfgCase{"ScriptAssignment",
                  "HTTP/1.0 200 OK\r\nContent-Type: text/javascript\r\n\r\nvar cfg ={\"fncfg\":{\"reg_num_kkt\":"
                  "\"0000000001012345\",\"envd\":1,\"patent\":1,\"automatic\":1}};\nmore();",
                  0,
                  [](const KktProtocol::REGSTATUS_INFO& r) {
                      EXPECT_EQ(r.regNum, "0000000001012345");
                      // Each tax key that is on adds its fixed number to the list: envd adds 3 and
                      // patent adds 5.
                      EXPECT_EQ(r.taxSystem, (std::vector<std::int32_t>{3, 5}));
                      // No key says this outright; it follows from the registration number.
                      // EveryKey has no reg_num_kkt and ends up unregistered.
                      EXPECT_TRUE(r.isRegistered);
                      // offline is the reverse of automatic: 1 here gives false, and 0 in EveryKey
                      // gives true.
                      EXPECT_FALSE(r.offline);
                      EXPECT_EQ(r.code, 0);
                      EXPECT_EQ(r.description, "");
                      EXPECT_EQ(r.reason, 0);
                  }},
        FnCfgCase{"EveryKey",
                  R"(={"fncfg":{"inn":"7711","encryption":1,"automatic":0,"services":1,"bso":1,"internet":1,)"
                  R"("robot":1,"automat":"A7","inn_ofd":"7700","general_taxation":1,"simplified_income":1,)"
                  R"("simplified_income_consumption":1,"ensh":1,"envd":"1","bank_agent":1,"other_agent":1,)"
                  R"("pay_agent":0,"user":"ООО","address":"адрес","place":"место","name_ofd":"ОФД","fnnum":"99",)"
                  R"("numkkt":"12","ffd":"1.2","ffdfn":"1.1","doc":1,"email":"e@x","site":"nalog.ru","other":5}})",
                  0,
                  [](const KktProtocol::REGSTATUS_INFO& r) {
                      EXPECT_EQ(r.ownerInn, "7711");
                      EXPECT_TRUE(r.encryptData && r.offline && r.forService && r.ASBSO && r.forInternet && r.automat);
                      EXPECT_EQ(r.automatNum, "A7");
                      EXPECT_EQ(r.ofdInn, "7700");
                      // 3 is missing because envd is the string "1" in this text, and only a
                      // number switches a key on. The other four keys give 0, 1, 2 and 4.
                      EXPECT_EQ(r.taxSystem, (std::vector<std::int32_t>{0, 1, 2, 4}));
                      // bank_agent stands for 0 and other_agent for 6; pay_agent is present but 0,
                      // so it adds nothing.
                      EXPECT_EQ(r.agent, (std::vector<std::int32_t>{0, 6}));
                      EXPECT_EQ(r.ownerName, "ООО");
                      EXPECT_EQ(r.address, "адрес");
                      EXPECT_EQ(r.location, "место");
                      EXPECT_EQ(r.ofdName, "ОФД");
                      EXPECT_EQ(r.fnNum, "99");
                      EXPECT_EQ(r.kktNum, "12");
                      EXPECT_EQ(r.ffdVer, "1.2");
                      EXPECT_EQ(r.ffdFnVer, "1.1");
                      EXPECT_EQ(r.doc, 1);
                      EXPECT_EQ(r.senderEmail, "e@x");
                      EXPECT_EQ(r.siteFNS, "nalog.ru");
                      EXPECT_FALSE(r.isRegistered);
                  }},
        FnCfgCase{"NoFncfg", R"({"other":{}})", 0,
                  [](const KktProtocol::REGSTATUS_INFO& r) {
                      EXPECT_TRUE(r.taxSystem.empty());
                      EXPECT_EQ(r.code, 0);
                  }},
        FnCfgCase{"NotJson", "HTTP/1.0 404 Not Found\r\n\r\n", morlettlib::kBadAnswer,
                  [](const KktProtocol::REGSTATUS_INFO& r) { EXPECT_EQ(r.code, 9); }},
        FnCfgCase{"Empty", "", morlettlib::kBadAnswer, [](const KktProtocol::REGSTATUS_INFO&) {}},
        FnCfgCase{"NotAnObject", "[1,2]", morlettlib::kAnswerNotObject,
                  [](const KktProtocol::REGSTATUS_INFO& r) { EXPECT_EQ(r.description, "old"); }}));

// Runs the same parsing behind a real connection, and then the case where nobody listens.
TEST(MorlettFnCfgFetch, ReadsTheFileOverHttp)
{
    morlettlib::SetDebug(false);
    clienttest::OneShotHttpServer http(
        "HTTP/1.0 200 OK\r\n\r\nfncfg ={\"fncfg\":{\"reg_num_kkt\":\"77\",\"general_taxation\":1}}");
    const std::int32_t timeout = 1000;
    KktProtocol p("127.0.0.1", 1, timeout, clients());
    KktProtocol::REGSTATUS_INFO r;
    // The port of the file server is an argument of the call, separate from the command port 1
    // given to the constructor.
    EXPECT_EQ(p.ReadFnCfg(r, http.port()), 0);
    EXPECT_EQ(r.regNum, "77");
    EXPECT_TRUE(r.isRegistered);
    EXPECT_EQ(r.taxSystem, (std::vector<std::int32_t>{0}));
    // Pins the request line byte for byte, including the path without a leading slash; a tidied
    // path would be a different request to the device.
    EXPECT_NE(http.request().find("GET ..cfg/fn.cfg HTTP/1.0\r\n"), std::string::npos);

    KktProtocol::REGSTATUS_INFO none;
    // A refused connection has its own code, distinct from a server that answers with nothing.
    EXPECT_EQ(p.ReadFnCfg(none, clienttest::closedPort()), morlettlib::kNetworkError);
}

// A server that closes without sending a byte gives an empty response.
TEST(MorlettFnCfgFetch, EmptyResponseIsNoAnswer)
{
    morlettlib::SetDebug(false);
    clienttest::OneShotHttpServer http("");
    const std::int32_t timeout = 1000;
    KktProtocol p("127.0.0.1", 1, timeout, clients());
    KktProtocol::REGSTATUS_INFO r;
    r.description = "old";
    // An empty response is caught before parsing: FillFromFnCfg itself returns kBadAnswer for
    // empty text, as the Empty case above shows.
    EXPECT_EQ(p.ReadFnCfg(r, http.port()), morlettlib::kNoAnswer);
    EXPECT_EQ(r.description, "old");
}

} // namespace
