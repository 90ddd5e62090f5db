// "OpenCheck", "AddGoods" and "CloseCheck" against a recording register.
#include <gtest/gtest.h>

#include "tests/cmds/CmdsTestSupport.h"

namespace {

using namespace cmdtest;

// Answers are compared as whole strings, so member order, spacing and the exact description text
// are all pinned here. 612 reports a badly formed field, 601 a wrong tax rate code, 602 a wrong
// tax system and 632 a wrong settlement subject.
const std::string k612 = R"({"result":612,"description":"Неверный формат поля в пакете"})";
const std::string k601 = R"({"result":601,"description":"Некорректный код налоговой ставки"})";
const std::string k602 = R"({"result":602,"description":"Неверно указана система налогообложения"})";
const std::string k632 = R"({"result":632,"description":"Некорректный признак предмета расчета"})";

// `members` is a fragment of JSON members without the outer braces; the harness puts it into a
// request that already carries the command and the session key. An empty fragment sends a request
// with nothing added.
struct Refusal {
    const char* members;
    std::string answer;
    // GoogleTest finds this friend by argument-dependent lookup and uses it to print the
    // parameter. Without it a failing case would be shown as a dump of the raw bytes of the
    // struct.
    friend void PrintTo(const Refusal& c, std::ostream* os) { *os << caseLabel(c.members); }
};

class OpenCheckRefusal : public ::testing::TestWithParam<Refusal> {};

// The empty call list matters as much as the answer: a check done after the register was called
// could give the same text but would already have touched the device.
TEST_P(OpenCheckRefusal, AnswersWithoutReachingTheRegister)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("OpenCheck", GetParam().members), GetParam().answer);
    EXPECT_TRUE(h.reg->calls.empty());
}

// The tax system outranks the check type: with both missing, or both 9, the answer is 602, while a
// lone bad check type gives 612. A tax system of 6 is a wrong value (602), but 256 does not fit
// its field (612); cut to a byte it would pass as 0. The last three cases overflow in the same
// way: 4294967296 is 2^32, 2147483648 is one above the largest 32-bit signed value, and an agent
// code of 256 would become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCheckRefusal,
    ::testing::Values(Refusal{"", k602}, Refusal{R"("taxSystem":0)", k612},
                      Refusal{R"("checkType":0)", k602},
                      Refusal{R"("checkType":"0","taxSystem":0)", k612},
                      Refusal{R"("checkType":8,"taxSystem":0)", k612},
                      // A check type that a byte would cut to 4 is not a correction.
                      Refusal{R"("checkType":260,"taxSystem":0)", k612},
                      Refusal{R"("checkType":-1,"taxSystem":0)", k612},
                      Refusal{R"("checkType":0,"taxSystem":6)", k602},
                      Refusal{R"("checkType":0,"taxSystem":256)", k612},
                      Refusal{R"("checkType":9,"taxSystem":9)", k602},
                      Refusal{R"("checkType":0.0,"taxSystem":0)", k612},
                      Refusal{R"("checkType":0,"taxSystem":0,"timeZone":4294967296)", k612},
                      Refusal{R"("checkType":0,"taxSystem":0,"correctionInfo":{"correctionType":2147483648})", k612},
                      Refusal{R"("checkType":0,"taxSystem":0,"agent":{"code":256})", k612}));

TEST(OpenCheck, FillsTheRecordAndAnswersTheNumbers)
{
    Harness h;
    h.open();
    // The callback plays the register's part: it writes the results into the command's record, and
    // the answer is then built from them.
    h.reg->fill<NiboOpenCheckParams>("OpenCheck", [](NiboOpenCheckParams& r) {
        r.shiftNum = 3;
        r.checkNum = 7;
    });
    // The adjacent raw strings join into one fragment, so the comma that ends a piece is part of
    // the JSON. "agent" and "industryAttribute" are given twice on purpose, to show that a
    // repeated member adds to what the first one set.
    const std::string answer = h.command(
        "OpenCheck",
        R"("checkType":1,"taxSystem":2,"printDoc":false,"cashierInfo":{"cashierName":"Иванов","cashierINN":"7700"},)"
        R"("buyerInfo":{"name":"Петров","buyerName":"Сидоров","inn":"12","docType":"21abc","address":"Адрес"},)"
        R"("agent":{"code":4,"payingPhone":["+7900","x",5],"payingOp":"op"},"agent":{"payingPhone":["+7901"]},)"
        R"("industryAttribute":[{"idFOIV":"030"},{"idFOIV":"","docDate":"","docNum":"","attrValue":""},7],)"
        R"("industryAttribute":[{"attrValue":"v"}],"timeZone":3,"internet":true,"orcAttribute":{"opID":5},)"
        R"("userAttribute":{"attrName":"n","attrValue":"v"},"address":"a","location":"l","senderEmail":"s@x")");
    // A success carries no "description" member here.
    EXPECT_EQ(answer, R"({"result":0,"shiftNum":3,"checkNum":7})");
    const auto& r = h.reg->seen<NiboOpenCheckParams>("OpenCheck");
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
    EXPECT_EQ(r.checkType, 1);
    EXPECT_EQ(r.taxSystem, 2);
    EXPECT_FALSE(r.printDoc);
    // `checkPrintDoc` is a numeric twin of `printDoc`: false in the request gives 0, and leaving
    // the member out gives 1, as DocTypeZeroLeavesTheDefault shows.
    EXPECT_EQ(r.checkPrintDoc, 0);
    EXPECT_EQ(r.cashierName, "Иванов");
    EXPECT_EQ(r.cashierINN, "7700");
    // The request holds both "name" and "buyerName", and the value of "buyerName" is the one that
    // arrives.
    EXPECT_EQ(r.buyerName, "Сидоров");
    EXPECT_EQ(r.buyerINN, "12");
    // The document type comes as text and its leading digits are taken: "21abc" becomes 21 and the
    // tail is dropped.
    EXPECT_EQ(r.docType, 21);
    EXPECT_EQ(r.buyerAddress, "Адрес");
    // The second "agent" object has no code, and it must not reset the 4 read from the first.
    EXPECT_EQ(r.agentCode, 4);
    EXPECT_EQ(r.payingOp, "op");
    // The number 5 in the first phone list is skipped, not refused, and the phone of the second
    // "agent" object is appended behind the two strings.
    EXPECT_EQ(r.payingPhone, (std::vector<std::string>{"+7900", "x", "+7901"}));
    // Four elements were sent over the two arrays. The one with empty texts and the bare 7 are
    // dropped, which leaves "030" and "v". The assertion stops the test before the indexing below
    // could run past the end.
    ASSERT_EQ(r.industryAttribute.size(), 2u);
    EXPECT_EQ(r.industryAttribute[0].idFOIV, "030");
    EXPECT_EQ(r.industryAttribute[1].attrValue, "v");
    EXPECT_EQ(r.timeZone, 3);
    EXPECT_TRUE(r.internet);
    EXPECT_EQ(r.opID, 5);
    EXPECT_EQ(r.attrName, "n");
    EXPECT_EQ(r.address, "a");
    EXPECT_EQ(r.senderEmail, "s@x");
}

// A text of "0" gives the same -1 as a record whose document type was not set, so 0 does not reach
// the register as a type.
TEST(OpenCheck, DocTypeZeroLeavesTheDefault)
{
    Harness h;
    h.open();
    h.command("OpenCheck", R"("checkType":0,"taxSystem":0,"buyerInfo":{"docType":"0"})");
    EXPECT_EQ(h.reg->seen<NiboOpenCheckParams>("OpenCheck").docType, -1);
    EXPECT_EQ(h.reg->seen<NiboOpenCheckParams>("OpenCheck").checkPrintDoc, 1);
}

// The same "0" is sent twice and `correctionType` decides its fate: with type 0 the number is
// blanked, with type 1 it goes through unchanged. The second check also relies on `seen` giving
// the record of the latest call.
TEST(OpenCheck, CorrectionWithoutCauseDocumentSendsNone)
{
    Harness h;
    h.open();
    h.command("OpenCheck", R"("checkType":4,"taxSystem":0,"correctionInfo":{"correctionType":0,"causeDocNum":"0","causeName":"x"})");
    EXPECT_EQ(h.reg->seen<NiboOpenCheckParams>("OpenCheck").causeDocNum, "");
    h.command("OpenCheck", R"("checkType":4,"taxSystem":0,"correctionInfo":{"correctionType":1,"causeDocNum":"0"})");
    EXPECT_EQ(h.reg->seen<NiboOpenCheckParams>("OpenCheck").causeDocNum, "0");
}

// The shift and check numbers that a success carries must be absent from a failure.
TEST(OpenCheck, FailureAnswersOnlyResultAndDescription)
{
    Harness h;
    h.open();
    h.reg->codes["OpenCheck"] = 31;
    h.reg->texts["OpenCheck"] = "Смена не открыта";
    EXPECT_EQ(h.command("OpenCheck", R"("checkType":0,"taxSystem":0)"),
              R"({"result":31,"description":"Смена не открыта"})");
    // A code returned while the record says 0 is a failure all the same.
    h.reg->codes.clear();
    // The entry in `texts` is still set, yet the answer says "text of -217". The description of a
    // code that was merely returned is therefore looked up from the code and not taken from the
    // text kept for the command.
    h.reg->bareReturns["OpenCheck"] = -217;
    EXPECT_EQ(h.command("OpenCheck", R"("checkType":0,"taxSystem":0)"),
              R"({"result":-217,"description":"text of -217"})");
}

TEST(OpenCheck, WrongSessionAndUnusablePort)
{
    Harness h;
    h.open();
    // `call` sends the request exactly as written, which is how a wrong key gets in; `command`
    // fills in the key of the opened session.
    EXPECT_EQ(h.call(R"({"command":"OpenCheck","sessionKey":"nope","checkType":0,"taxSystem":0})"),
              R"({"result":618,"description":"Неверный ключ сессии"})");
    // The session is valid here, so the 3001 comes from the port alone, and the command has to
    // stop before the register is called.
    h.reg->portValid = false;
    EXPECT_EQ(h.command("OpenCheck", R"("checkType":0,"taxSystem":0)"),
              R"({"result":3001,"description":"Ошибка доступа к порту"})");
    EXPECT_TRUE(h.reg->calls.empty());
}

// The three refusals come 50 seconds into the session. Had one of them renewed it, the last
// command would find a session 10 seconds old and succeed; instead the 60 seconds in total have
// ended it. The rounding sum is 2^63, one above the largest signed 64-bit value.
TEST(Refusals, NeitherCheckNorExtendTheSession)
{
    Harness h;
    h.open();
    h.clock->advance(std::chrono::seconds(50));
    EXPECT_EQ(h.command("OpenCheck", R"("checkType":0)"), k602);
    EXPECT_EQ(h.command("AddGoods", R"("taxCode":0)"), k601);
    EXPECT_EQ(h.command("CloseCheck", R"("roundingSum":9223372036854775808)"), k612);
    h.clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(h.command("CloseCheck"), R"({"result":618,"description":"Неверный ключ сессии"})");
}

// The commands are 50 seconds apart, 100 in total, which is longer than the 60 seconds that end an
// idle session in the test above. The second one can succeed only because the first renewed the
// session.
TEST(Session, EveryCommandExtendsItsSession)
{
    Harness h;
    h.open();
    h.clock->advance(std::chrono::seconds(50));
    // The first 11 characters are exactly `{"result":0`; the rest of the long status answer does
    // not matter here.
    EXPECT_EQ(h.command("GetStatus").substr(0, 11), R"({"result":0)");
    h.clock->advance(std::chrono::seconds(50));
    EXPECT_EQ(h.command("OpenCheck", R"("checkType":0,"taxSystem":0)"), R"({"result":0,"shiftNum":0,"checkNum":0})");
}

struct GoodsCase {
    // Sets the year the harness runs in, because which tax codes are accepted depends on it.
    int year;
    const char* members;
    std::string answer;  // empty: reaches the register
    friend void PrintTo(const GoodsCase& c, std::ostream* os)
    {
        *os << c.year << caseLabel(c.members);
    }
};

class AddGoodsChecks : public ::testing::TestWithParam<GoodsCase> {};

TEST_P(AddGoodsChecks, RefuseOrPass)
{
    Harness h(GetParam().year);
    h.open();
    const std::string answer = h.command("AddGoods", GetParam().members);
    // No callback fills the record on the passing path, so the numbers in the answer stay 0; that
    // the register was called is checked apart.
    if (GetParam().answer.empty()) {
        EXPECT_EQ(answer, R"({"result":0,"shiftNum":0,"checkNum":0,"goodsNum":0})");
        EXPECT_TRUE(h.reg->called("AddGoods"));
    } else {
        EXPECT_EQ(answer, GetParam().answer);
        EXPECT_TRUE(h.reg->calls.empty());
    }
}

// Code 11 is refused in 2025 and accepted in 2026, where the range is 1 to 12; product types run
// from 1 to 33. Among the replacing checks the amounts come after the tax code and the product
// type last, so type 0 with qty -1 gives 632. A code refused for its year is final: 12 with type 0
// in 2025 stays 601. Cut to a byte, 262 would pass as 6 and 257 as 1, hence 612. The real 1.5 is
// not refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddGoodsChecks,
    ::testing::Values(
        GoodsCase{2025, R"("taxCode":11)", k601}, GoodsCase{2026, R"("taxCode":11)", ""},
        GoodsCase{2025, R"("taxCode":12,"productTypeCode":0)", k601},
        GoodsCase{2025, R"("taxCode":10)", ""}, GoodsCase{2026, R"("taxCode":12)", ""},
        GoodsCase{2026, R"("taxCode":0)", k601}, GoodsCase{2026, R"("taxCode":13)", k601},
        GoodsCase{2026, R"("taxCode":"1")", ""}, GoodsCase{2026, R"("productTypeCode":0)", k632},
        GoodsCase{2026, R"("productTypeCode":34)", k632},
        GoodsCase{2026, R"("productTypeCode":33)", ""},
        // A later failed check replaces an earlier one.
        GoodsCase{2026, R"("taxCode":0,"productTypeCode":0)", k632},
        GoodsCase{2026, R"("taxCode":13,"qty":-1)", k612},
        GoodsCase{2026, R"("qty":-10000)", k612}, GoodsCase{2026, R"("price":-1)", k612},
        GoodsCase{2026, R"("sum":-5)", k612}, GoodsCase{2026, R"("exciseAmount":-5)", k612},
        GoodsCase{2026, R"("productTypeCode":0,"qty":-1)", k632},
        // Numbers that do not fit their fields.
        GoodsCase{2026, R"("taxCode":262)", k612},
        GoodsCase{2026, R"("productTypeCode":257)", k612},
        GoodsCase{2026, R"("exciseAmount":2147483648)", k612},
        GoodsCase{2026, R"("qty":9223372036854775808)", k612},
        GoodsCase{2026, R"("productID":4294967296)", k612},
        GoodsCase{2026, R"("section":-1)", k612},
        GoodsCase{2026, R"("mcInfo":{"plannedStatus":256})", k612},
        GoodsCase{2026, R"("qty":1.5)", ""}));

TEST(AddGoods, FillsTheRecord)
{
    Harness h;
    h.open();
    // 49 bytes: the base64 text ends in "==", which decodes to two zero bytes.
    const std::string mc = "010460406000600021N4N57RSCBUZTQ\x1d" "24030040029101612";
    // One byte left over after the groups of three is what makes base64 end in "==" (49 = 16 * 3 +
    // 1), so a code of another length could miss the case. The literal above is split after \x1d
    // because a hex escape would otherwise swallow the digits behind it.
    ASSERT_EQ(mc.size() % 3, 1u);
    const std::string encoded = pythonBase64(mc);
    ASSERT_EQ(encoded.substr(encoded.size() - 2), "==");
    // Goods name the attribute text "value", where OpenCheck uses "attrValue". The element that
    // has just "attrValue" is thus empty for this command and gets dropped.
    h.command("AddGoods",
              R"("productName":"Молоко","qty":15000,"price":1000,"sum":1500,"taxCode":11,)"
              R"("paymentFormCode":1,"productTypeCode":33,"section":2,"productID":9,)"
              R"("agent":{"code":2,"supplierName":"Поставщик","supplierPhone":["1"]},"agent":{"supplierPhone":["2"]},)"
              R"("markingCode":"QUJD","exciseAmount":12,"measureUnit":11,"countryOfOrigin":"643",)"
              R"("industryAttribute":[{"value":"x"},{"attrValue":"ignored"}],)"
              R"("mcInfo":{"mc":")" + encoded + R"(","ean":"46","processingMode":1,"plannedStatus":2,"part":{"numerator":1,"denominator":3}})");
    const auto& r = h.reg->seen<NiboGoodsItem>("AddGoods");
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
    EXPECT_EQ(r.productName, "Молоко");
    EXPECT_EQ(r.qty, 15000);
    EXPECT_EQ(r.price, 1000);
    EXPECT_EQ(r.sum, 1500);
    // Code 11 is refused in 2025, so this test depends on the harness's default year being one
    // that accepts it.
    EXPECT_EQ(r.taxCode, 11);
    EXPECT_EQ(r.paymentFormCode, 1);
    EXPECT_EQ(r.productTypeCode, 33);
    EXPECT_EQ(r.section, 2u);
    EXPECT_EQ(r.productID, 9u);
    EXPECT_EQ(r.agentCode, 2);
    EXPECT_EQ(r.supplierName, "Поставщик");
    EXPECT_EQ(r.supplierPhone, (std::vector<std::string>{"1", "2"}));
    // This member is passed on as the text received, although it is valid base64; the code in
    // "mcInfo" is the one that gets decoded.
    EXPECT_EQ(r.markingCode, "QUJD");
    EXPECT_EQ(r.exciseAmount, 12);
    EXPECT_EQ(r.measureUnit, 11u);
    ASSERT_EQ(r.industryAttribute.size(), 1u);
    EXPECT_EQ(r.industryAttribute[0].attrValue, "x");
    // The two zero bytes the padding decodes to are gone.
    EXPECT_EQ(r.mc, mc);
    EXPECT_EQ(r.ean, "46");
    // The flag tells a planned status that was sent from one that was left out; the number alone
    // could not.
    EXPECT_TRUE(r.hasPlannedStatus);
    EXPECT_EQ(r.plannedStatus, 2);
    EXPECT_EQ(r.numerator, 1u);
    EXPECT_EQ(r.denominator, 3u);
}

// A missing member takes its default where an explicit 0 is refused: "taxCode":0 answers 601, but
// no "taxCode" at all sends 6. The same goes for the product type, which falls back to 1.
TEST(AddGoods, DefaultsOfAnEmptyPosition)
{
    Harness h;
    h.open();
    h.command("AddGoods");
    const auto& r = h.reg->seen<NiboGoodsItem>("AddGoods");
    EXPECT_EQ(r.qty, 0);
    EXPECT_EQ(r.taxCode, 6);
    EXPECT_EQ(r.paymentFormCode, 4);
    EXPECT_EQ(r.productTypeCode, 1);
    EXPECT_EQ(r.agentCode, 255);
    EXPECT_FALSE(r.hasPlannedStatus);
    EXPECT_TRUE(r.mc.empty());
}

TEST(AddGoods, AnswersSumsOnlyWhenGiven)
{
    Harness h;
    h.open();
    // `goodsSum` and `taxSum` are left unset, so they must be missing from the answer, while the
    // set `checkSum` appears.
    h.reg->fill<NiboGoodsItem>("AddGoods", [](NiboGoodsItem& r) {
        r.shiftNum = 1;
        r.checkNum = 2;
        r.goodsNum = 3;
        r.checkSum = 1500;
    });
    EXPECT_EQ(h.command("AddGoods"),
              R"({"result":0,"shiftNum":1,"checkNum":2,"goodsNum":3,"checkSum":1500})");
    // This callback replaces the first one, and the record starts afresh: the shift, check and
    // goods numbers are back to 0 in the next answer.
    h.reg->fill<NiboGoodsItem>("AddGoods", [](NiboGoodsItem& r) {
        r.goodsSum = 1;
        r.taxSum = 2;
        r.checkSum = 3;
    });
    EXPECT_EQ(h.command("AddGoods"),
              R"({"result":0,"shiftNum":0,"checkNum":0,"goodsNum":0,"goodsSum":1,"taxSum":2,"checkSum":3})");
}

// A blank is not in the base64 alphabet, so decoding fails before the register is reached. The
// client sees the plain format error, and the cause goes to the log.
TEST(AddGoods, UndecodableMarkingCodeAnswers612AndLogs)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("AddGoods", R"("mcInfo":{"mc":"AB CD"})"), k612);
    EXPECT_TRUE(h.reg->calls.empty());
    EXPECT_NE(h.logText().find("cmdAddGoods() Exception is "), std::string::npos) << h.logText();
}

// The request is well formed and the failure arises inside the register call, yet the client gets
// the same 612 as for a bad field. The log is what tells the two apart. The two blanks before
// "boom" are part of the logged text.
TEST(AddGoods, ExceptionOfTheRegisterAnswers612)
{
    Harness h;
    h.open();
    h.reg->fill<NiboGoodsItem>("AddGoods", [](NiboGoodsItem&) { throw std::runtime_error("boom"); });
    EXPECT_EQ(h.command("AddGoods"), k612);
    EXPECT_NE(h.logText().find("cmdAddGoods() Exception is  boom"), std::string::npos) << h.logText();
}

TEST(AddGoods, ExceptionTextIsLoggedFromCp1251)
{
    Harness h;
    h.open();
    // "Сбой" in CP1251, as the register's layers word their exceptions.
    h.reg->fill<NiboGoodsItem>("AddGoods", [](NiboGoodsItem&) {
        // These four bytes are not valid UTF-8, so the text has to be converted before it is
        // written to the log, which the test reads as UTF-8.
        throw std::runtime_error("\xD1\xE1\xEE\xE9");
    });
    EXPECT_EQ(h.command("AddGoods"), k612);
    EXPECT_NE(h.logText().find("cmdAddGoods() Exception is  Сбой"), std::string::npos) << h.logText();
}

// "AA==" stands for a single zero byte, and its padding would add two more. Exactly the padding's
// zeros may go: trimming zeros until none is left would turn this code into an empty one. The
// expected string is built with a length because "\0" as a C string is empty.
TEST(AddGoods, OneByteMarkingCodeKeepsItsZero)
{
    Harness h;
    h.open();
    h.command("AddGoods", R"("mcInfo":{"mc":"AA=="})");
    EXPECT_EQ(h.reg->seen<NiboGoodsItem>("AddGoods").mc, std::string(1, '\0'));
}

TEST(CloseCheck, FillsPaymentsAndAnswersTheDocument)
{
    Harness h;
    h.open();
    h.reg->fill<NiboCloseCheckParams>("CloseCheck", [](NiboCloseCheckParams& r) {
        r.shiftNum = 3;
        r.checkNum = 7;
        r.fiscalDocNum = 12;
        r.fiscalSign = "1000000001";
        r.dateTime = "2026-01-01T10:00:00";
        r.change = 50;
    });
    // Three electronic payments are sent, but the entry with sum 0 and the one without a sum are
    // dropped, so one is left in the record.
    const std::string answer = h.command(
        "CloseCheck",
        R"("payment":{"cash":1550,"ecash":10,"prepayment":1,"credit":2,"consideration":3},"roundingSum":4,)"
        R"("sendCheckTo":"a@b.ru","addInfo":"i","ecashPaymentInfo":[{"sum":5,"method":1,"ids":"x"},{"sum":0},{"method":3}])");
    // The record's `change` is answered as "changeSum". No "checkUrl" appears because the register
    // set none.
    EXPECT_EQ(answer,
              R"({"result":0,"shiftNum":3,"checkNum":7,"fiscalDocNum":12,"fiscalSign":"1000000001","dateTime":"2026-01-01T10:00:00","changeSum":50})");
    const auto& r = h.reg->seen<NiboCloseCheckParams>("CloseCheck");
    EXPECT_EQ(r.sessionId, kDeviceSessionId);
    EXPECT_EQ(r.cash, 1550);
    EXPECT_EQ(r.ecash, 10);
    EXPECT_EQ(r.prepayment, 1);
    EXPECT_EQ(r.credit, 2);
    EXPECT_EQ(r.consideration, 3);
    EXPECT_EQ(r.roundingSum, 4);
    EXPECT_EQ(r.sendCheckTo, "a@b.ru");
    ASSERT_EQ(r.ecashPaymentInfo.size(), 1u);
    EXPECT_EQ(r.ecashPaymentInfo[0].sum, 5);
    EXPECT_EQ(r.ecashPaymentInfo[0].method, 1u);
}

// A real amount is neither rounded to 15 nor refused; the field keeps its 0. The answer also shows
// which members a bare record yields: the check number, date and change are left out, while the
// shift number, document number and empty fiscal sign stay.
TEST(CloseCheck, CashGivenAsARealIsPassedOver)
{
    Harness h;
    h.open();
    h.reg->fill<NiboCloseCheckParams>("CloseCheck",
                                      [](NiboCloseCheckParams& r) { r.checkUrl = "https://x"; });
    EXPECT_EQ(h.command("CloseCheck", R"("payment":{"cash":15.5})"),
              R"({"result":0,"shiftNum":0,"fiscalDocNum":0,"fiscalSign":"","checkUrl":"https://x"})");
    EXPECT_EQ(h.reg->seen<NiboCloseCheckParams>("CloseCheck").cash, 0);
}

// Stored without a check, 18446744073709551615 (2^64 - 1) would turn into -1 in a signed 64-bit
// field, and 4294967297 (2^32 + 1) would become 1 in a 32-bit one.
TEST(CloseCheck, AmountsThatDoNotFitAnswer612)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("CloseCheck", R"("payment":{"cash":18446744073709551615})"), k612);
    EXPECT_EQ(h.command("CloseCheck", R"("ecashPaymentInfo":[{"sum":4294967297}])"), k612);
    EXPECT_TRUE(h.reg->calls.empty());
}

} // namespace
