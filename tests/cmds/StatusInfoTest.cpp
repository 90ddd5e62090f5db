// "GetStatus", "GetCommonInfo" and "GetRegistrationInfo" against a
// recording register.
#include <gtest/gtest.h>

#include "tests/cmds/CmdsTestSupport.h"

namespace {

using namespace cmdtest;

// The flat record is spread over nested objects in the answer: the shift, the check and the fiscal
// drive, the last with its own objects for the latest and the unsent documents. Distinct values
// make swapped fields visible, except that the check number and the drive status are both 3.
TEST(GetStatus, FullAnswer)
{
    Harness h;
    h.open();
    h.reg->fill<NiboStatusRecord>("GetStatus", [](NiboStatusRecord& r) {
        r.dateTime = "2026-01-01T10:00:00";
        r.shiftIsOpen = true;
        r.shiftNum = 4;
        r.shiftLastOpen = "2026-01-01T09:00:00";
        r.cash = 1550;
        r.checkIsOpen = true;
        r.checkNum = 3;
        r.checkGoodsQty = 2;
        r.fnStatus = 3;
        r.fnNum = "9999";
        r.lastDocNum = 12;
        r.lastDocDateTime = "2026-01-01T09:30:00";
        r.unsignedDocsQty = 2;
        r.unsignedDocsFirstNum = 11;
        // Left empty on purpose: with a non-zero count of unsent documents the first one's date is
        // answered even when it has no text.
        r.unsignedDocsFirstDateTime = "";
    });
    const std::string answer = h.command("GetStatus");
    EXPECT_EQ(answer,
              R"({"result":0,"dateTime":"2026-01-01T10:00:00","paperPresence":true,)"
              R"("shiftInfo":{"isOpen":true,"is24Expired":false,"num":4,"lastOpen":"2026-01-01T09:00:00","cash":1550},)"
              R"("checkInfo":{"isOpen":true,"num":3,"goodsQty":2},)"
              R"("fnInfo":{"status":3,"fnNum":"9999","lastDoc":{"num":12,"dateTime":"2026-01-01T09:30:00"},)"
              R"("unsignedDocs":{"qty":2,"firstNum":11,"firstDateTime":""}}})");
    // Passing the answer through the helper must give it back byte for byte, which pins the
    // compact form with no blanks between members.
    EXPECT_EQ(answer, pythonCompact(answer));
    EXPECT_EQ(h.reg->seen<NiboStatusRecord>("GetStatus").sessionId, kDeviceSessionId);
}

// With an untouched record the device time, the last shift opening and the last document's date
// are left out instead of being answered as "". When the count of unsent documents is 0, their
// first number and date disappear too, whereas the count itself stays.
TEST(GetStatus, EmptyTextsAndNoUnsentDocuments)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("GetStatus"),
              R"({"result":0,"paperPresence":true,"shiftInfo":{"isOpen":false,"is24Expired":false,"num":0,"cash":0},)"
              R"("checkInfo":{"isOpen":false,"num":0,"goodsQty":0},)"
              R"("fnInfo":{"status":0,"fnNum":"","lastDoc":{"num":0},"unsignedDocs":{"qty":0}}})");
}

// A key of the wrong kind is treated like a wrong key and answers 618, not the format error 612.
TEST(GetStatus, SessionKeyOfAnotherKindAndFailure)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.call(R"({"command":"GetStatus","sessionKey":5})"),
              R"({"result":618,"description":"Неверный ключ сессии"})");
    h.reg->codes["GetStatus"] = -217;
    h.reg->texts["GetStatus"] = "Канал: нет ответа";
    EXPECT_EQ(h.command("GetStatus"), R"({"result":-217,"description":"Канал: нет ответа"})");
}

TEST(GetCommonInfo, Answer)
{
    Harness h;
    h.open();
    // `crc` is filled in but must not show up in the answer. The other way round, "verProto" is
    // not set here and is still answered, as 0.
    h.reg->fill<NiboCommonInfo>("GetCommonInfo", [](NiboCommonInfo& r) {
        r.model = "ФР";
        r.programVer = "307";
        r.programDate = "1970-01-01";
        r.cpl = {48, 32};
        r.maxGoodsSum = 1000000000;
        r.maxCheckSum = 1000000000;
        r.maxGoodsQty = 10000;
        r.kktNum = "0123";
        r.fnNum = "9999";
        r.ffdKktVer = "1.1";
        r.ffdFnVer = "1.1";
        r.ffdTotalVer = "1.1";
        r.crc = "FFFF";
    });
    EXPECT_EQ(h.command("GetCommonInfo"),
              R"({"result":0,"model":"ФР","programVer":"307","programDate":"1970-01-01","cpl":[48,32],)"
              R"("maxGoodsSum":1000000000,"maxCheckSum":1000000000,"maxGoodsQty":10000,"kktNum":"0123",)"
              R"("fnNum":"9999","ffdKktVer":"1.1","ffdFnVer":"1.1","ffdTotalVer":"1.1","verProto":0})");
}

// The record is left untouched, so the device counts as unregistered. The answer then has no
// "registrationInfo" at all, rather than an object full of empty members.
TEST(GetRegistrationInfo, Unregistered)
{
    Harness h;
    h.open();
    EXPECT_EQ(h.command("GetRegistrationInfo"), R"({"result":0,"isRegistered":false})");
}

TEST(GetRegistrationInfo, TrimsPaddedTextsAndAnswersTheAlwaysPresentFlags)
{
    Harness h;
    h.open();
    // The blanks sit at different ends and are of different kinds (spaces, a tab, a line break) to
    // show that both ends are trimmed. The quotes inside the owner's name are kept and must come
    // out escaped.
    h.reg->fill<NiboRegistrationInfoRecord>("GetRegistrationInfo", [](NiboRegistrationInfoRecord& r) {
        r.isRegistered = true;
        r.dateTime = "";
        r.name = "ООО \"Тест\"   ";
        r.inn = " 7700000000\t";
        r.regNum = "0000000001012345 ";
        r.address = "\r\nМосква ";
        r.ofdName = "ОФД  ";
        r.ofdPort = 7777;
        r.taxSystem = {0, 5};
        r.reason = 2;
        r.automatNum = " 12 ";  // not answered without the automatic device flag
        r.siteFNS = "www.nalog.gov.ru";
    });
    const std::string answer = h.command("GetRegistrationInfo");
    // Seven mode flags are answered even when false. Others, such as "forGambling" or
    // "forLottery", are missing because they are not set. The empty date, the empty location and
    // the empty agent list stay in the answer, while `siteFNS` is not answered although the record
    // holds it.
    EXPECT_EQ(answer,
              R"({"result":0,"isRegistered":true,"registrationInfo":{"dateTime":"",)"
              R"("owner":{"name":"ООО \"Тест\"","inn":"7700000000"},)"
              R"("kkt":{"regNum":"0000000001012345","address":"Москва","location":"",)"
              R"("mode":{"encryptData":false,"offline":false,"forService":false,"ASBSO":false,)"
              R"("forInternet":false,"forExcisableGoods":false,"automat":false}},)"
              R"("ofd":{"name":"ОФД","inn":"","url":"","port":7777},"taxSystem":[0,5],"agent":[],"reason":2}})");
    EXPECT_EQ(answer, pythonCompact(answer));
}

TEST(GetRegistrationInfo, ExtendedFlagsAndAutomatNumberKeepsItsBlanks)
{
    Harness h;
    h.open();
    // Sets the flags that are left out when false, together with `automat`, which lets the device
    // number into the answer. The four flags not set here are among those answered either way.
    h.reg->fill<NiboRegistrationInfoRecord>("GetRegistrationInfo", [](NiboRegistrationInfoRecord& r) {
        r.isRegistered = true;
        r.automat = true;
        r.automatNum = " 12 ";
        r.forAutomat = true;
        r.forGambling = true;
        r.forLottery = true;
        r.forMarkedGoods = true;
        r.forLombard = true;
        r.forInsurance = true;
        r.forVendingAutomat = true;
        r.forCatering = true;
        r.forWholesaleTrade = true;
        r.agent = {1};
    });
    const json::Value a = parse(h.command("GetRegistrationInfo"));
    const json::Value* info = a.findFirst("registrationInfo");
    // The mode is reached through this object, so a missing one has to end the test before it is
    // dereferenced.
    ASSERT_NE(info, nullptr);
    const json::Value* mode = info->findFirst("kkt")->findFirst("mode");
    std::vector<std::string> names;
    // The names are gathered in the order in which the answer holds them, so the comparison below
    // checks their sequence as well as their presence. "automat" is expected between "forLottery"
    // and "automatNum", not next to "forAutomat".
    for (const auto& [name, v] : mode->getObject())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "encryptData", "offline", "forService", "ASBSO", "forInternet",
                         "forExcisableGoods", "forAutomat", "forGambling", "forLottery", "automat",
                         "automatNum", "forMarkedGoods", "forLombard", "forInsurance",
                         "forVendingAutomat", "forCatering", "forWholesaleTrade"}));
    // The number keeps the blanks at both ends, unlike the owner, address and operator texts,
    // which are trimmed. Extending the trimming to this field would break the check.
    EXPECT_EQ(mode->findFirst("automatNum")->getString(), " 12 ");
}

} // namespace
