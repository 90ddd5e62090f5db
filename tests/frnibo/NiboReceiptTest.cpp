// Receipts of the JSON command set against the FR register emulator: the
// TLV tree of the one 0x53 command a receipt becomes, the operation codes,
// the checks that stop a receipt before anything is sent, and the receipt
// state between OpenCheck, AddGoods and CloseCheck.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/MarkingCode.h"
#include "devices/fr/DateTimeText.h"
#include "tests/frnibo/NiboFixture.h"

namespace frnibo {
namespace {

using lumo::trexch::NiboCloseCheckParams;
using lumo::trexch::NiboGoodsItem;
using lumo::trexch::NiboOpenCheckParams;
using lumo::trexch::NiboPrintElement;

// Gives the tags of one level only, in the order sent; nested lists are compared by calling it on
// a node's children. Comparing the whole vector catches a tag that is missing, extra or out of
// place, which a lookup by tag would not.
std::vector<uint16_t> tagsOf(const TlvTree& tree)
{
    std::vector<uint16_t> tags;
    for (const TlvNode& n : tree)
        tags.push_back(n.tag);
    return tags;
}

// Takes a string rather than a char because a Cyrillic letter such as "Ж" is two bytes in UTF-8,
// which the fill constructor of std::string cannot repeat.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A request that passes the checks as it stands, so a test changes only the field it is about.
// checkType 0 goes out as 1054 = 1 and taxSystem 0 as 1055 = 1.
NiboOpenCheckParams saleRequest()
{
    NiboOpenCheckParams rec;
    rec.checkType = 0;
    rec.taxSystem = 0;
    rec.cashierName = "Иванова";
    rec.cashierINN = "500100732259";
    return rec;
}

// Price is in kopecks and quantity in ten-thousandths, so the default 10000 is one unit. The
// register gets thousandths: 20000 is sent as 2000, meaning 2.000.
NiboGoodsItem goods(const std::string& name, int64_t price, int64_t qty = 10000)
{
    NiboGoodsItem item;
    item.productName = name;
    item.price = price;
    item.qty = qty;
    return item;
}

class FrniboReceipt : public NiboEmu {
protected:
    void SetUp() override
    {
        // The base fixture is set up before its emulator is changed. With seven receipts already
        // in shift 5, the receipt a test makes is number 8.
        NiboEmu::SetUp();
        // Shift 5 with seven receipts, opened an hour ago; cash enough for
        // receipts that pay out.
        emu.setShift(true, 5, kClock - 3600, 7);
        emu.updateState([](tv::fremu::RegisterState& s) { s.cash = 1000000; });
    }

    // OpenCheck, AddGoods for each item, CloseCheck; returns CloseCheck's
    // result. registered: the taxation systems the register reports, which
    // the holder learns before the receipt (0xFF: the holder never read them,
    // so it does not check).
    int runReceipt(NiboOpenCheckParams open, std::vector<NiboGoodsItem> items,
                   NiboCloseCheckParams& close, uint8_t registered = 0xFF)
    {
        // 0xFF is a marker for "not read", not a set of systems. Any other value is put into the
        // register first and then read by the holder, so that the check in CloseCheck has
        // something to compare with.
        if (registered != 0xFF) {
            emu.updateState([&](tv::fremu::RegisterState& s) { s.registration.taxSystems = registered; });
            EXPECT_TRUE(holder->RefreshDeviceInfo());
            EXPECT_EQ(holder->cachedTaxSystems(), registered);
            // Drops the commands of the refresh, so that what a test counts in the journal belongs
            // to the receipt alone.
            emu.clearJournal();
        }
        // The ASSERT macros need a void function, so a failure here is only recorded and the run
        // goes on to CloseCheck. The request and the items are copies; only close carries its
        // answers back to the caller.
        EXPECT_EQ(holder->OpenCheck(open), 0) << open.description;
        for (NiboGoodsItem& item : items)
            EXPECT_EQ(holder->AddGoods(item), 0);
        return holder->CloseCheck(close);
    }
    // For tests that look at what was sent rather than at CloseCheck's answer. It pays 100 in cash
    // and leaves the registered systems unread.
    int runReceipt(NiboOpenCheckParams open, std::vector<NiboGoodsItem> items)
    {
        NiboCloseCheckParams close;
        close.cash = 100;
        return runReceipt(std::move(open), std::move(items), close);
    }

    // OpenCheck and one position, held for a CloseCheck of the test's own.
    void holdOneSale()
    {
        NiboOpenCheckParams open = saleRequest();
        // A failed ASSERT leaves only this helper, not the test that called it, which would then
        // go on without a held sale.
        ASSERT_EQ(holder->OpenCheck(open), 0);
        NiboGoodsItem item = goods("Товар", 100);
        ASSERT_EQ(holder->AddGoods(item), 0);
    }

    // The single receipt list sent with this operation code.
    TlvTree onlyList(uint16_t op)
    {
        // Checking documentCommands() as well catches a second document sent under another
        // operation code, which sentLists(op) alone would not show.
        const auto lists = sentLists(op);
        EXPECT_EQ(lists.size(), 1u);
        EXPECT_EQ(documentCommands(), 1u);
        // front() on an empty vector is undefined, so a missing list gives an empty tree. Callers
        // that index the result still need their own size check to stop there.
        return lists.empty() ? TlvTree{} : lists.front();
    }
};

TEST_F(FrniboReceipt, OpenCheckAndAddGoodsAnswerTheReceiptsNumbers)
{
    NiboOpenCheckParams open = saleRequest();
    ASSERT_EQ(holder->OpenCheck(open), 0);
    EXPECT_EQ(open.shiftNum, 5u);
    EXPECT_EQ(open.checkNum, 8u);
    EXPECT_EQ(open.description, kOk);
    // Positions are numbered from 1 in the order added, while shift and receipt number stay those
    // that OpenCheck gave: seven receipts are in the shift, so this one is the eighth.
    for (uint32_t n = 1; n <= 3; ++n) {
        NiboGoodsItem item = goods("Товар", 100);
        ASSERT_EQ(holder->AddGoods(item), 0);
        EXPECT_EQ(item.shiftNum, 5u);
        EXPECT_EQ(item.checkNum, 8u);
        EXPECT_EQ(item.goodsNum, n);
        EXPECT_EQ(item.description, kOk);
    }
    // Nothing but the shift query went to the register.
    EXPECT_EQ(emu.commands(0x53).size(), 0u);
    // OpenCheck makes the one 0x5C query. AddGoods answers from what the holder already keeps, so
    // three positions add no traffic.
    EXPECT_EQ(emu.commands(0x5C).size(), 1u);
}

TEST_F(FrniboReceipt, ThreePositionsMakeOneTlvCommandWithTheNumbersReadBack)
{
    NiboOpenCheckParams open = saleRequest();
    open.address = "г. Москва";
    open.location = "Касса 1";
    open.buyerName = "Петров";
    open.buyerINN = "7707083893";
    open.attrName = "a";
    open.attrValue = "b";

    // The name is longer than the limit and the quantity has a digit more than the register takes,
    // so this position shows both being cut.
    NiboGoodsItem first = goods(repeat("Ж", 150), 12345, 15005);
    first.taxCode = 1;
    first.countryOfOrigin = "643";
    first.customsDeclaration = "10702070/010120/0000001";
    first.additionalAttribute = "доп";
    first.exciseAmount = 150;

    // The literal is split after \x1d because a hexadecimal escape takes in as many hex digits as
    // follow; joined, it would swallow the "93".
    const std::string nomenclature = "0104600439931256215Qbag!\x1d" "93Zjqw";
    NiboGoodsItem second = goods("Молоко", 8990, 20000);
    second.taxCode = 5;
    second.nomenclatureCode = nomenclature;
    // Both codes are given on purpose. The value expected in 1162 is made from the nomenclature
    // code, so that one takes precedence.
    second.markingCode = encode64("ignored when a nomenclature code is given");

    std::string marking;
    // Forty different characters, 0x30 to 0x57, so that the place where the code is cut shows in
    // the result.
    for (int i = 0; i < 40; ++i)
        marking.push_back(static_cast<char>(0x30 + i));
    NiboGoodsItem third = goods("Хлеб", 4500);
    third.taxCode = 6;
    third.paymentFormCode = 1;
    third.productTypeCode = 33;
    third.markingCode = encode64(marking);

    NiboCloseCheckParams close;
    close.cash = 20000;
    close.ecash = 500;
    close.sendCheckTo = "buyer@example.ru";
    ASSERT_EQ(runReceipt(open, {first, second, third}, close), 0) << close.description;

    const TlvTree list = onlyList(4);
    // The exact order of the list: positions first, then the sign, payments and tax system, then
    // cashier, buyer and the additional data. Payments that are zero have no tag.
    EXPECT_EQ(tagsOf(list), (std::vector<uint16_t>{1059, 1059, 1059, 1054, 1031, 1081, 1055, 1021,
                                                    1203, 1008, 1227, 1228, 1084, 1009, 1187}));
    const TlvNode& p1 = list[0];
    EXPECT_EQ(tagsOf(p1.children),
              (std::vector<uint16_t>{1030, 1079, 1023, 901, 1214, 1212, 1230, 1231, 1191, 1229}));
    // The limit is 128 characters, not bytes: 150 letters are cut to 128, which still take 256
    // bytes in UTF-8.
    EXPECT_EQ(p1.find(1030)->text(), repeat("Ж", 128));
    EXPECT_EQ(p1.find(1079)->number(), 12345u);
    // The first byte is the number of decimals, the rest the number with its low byte first:
    // 0x05DC = 1500, that is 1.500. The quantity 15005 was 1.5005, and its last digit is dropped,
    // not rounded up.
    EXPECT_EQ(p1.find(1023)->value, (Bytes{0x03, 0xDC, 0x05}));
    // Tax codes are translated, not copied: in this receipt 1 goes out as 0, 5 as 2 and 6 as 3.
    EXPECT_EQ(p1.find(901)->number(), 0u);
    // The position set neither a payment form nor a product type, so 4 and 1 are what goes out by
    // default. The third position shows its own values, 1 and 33, in their place.
    EXPECT_EQ(p1.find(1214)->number(), 4u);
    EXPECT_EQ(p1.find(1212)->number(), 1u);
    EXPECT_EQ(p1.find(1230)->text(), "643");
    EXPECT_EQ(p1.find(1231)->text(), "10702070/010120/0000001");
    EXPECT_EQ(p1.find(1191)->text(), "доп");
    EXPECT_EQ(p1.find(1229)->number(), 150u);

    const TlvNode& p2 = list[1];
    uint8_t code[64] = {};
    unsigned length = 0;
    // The expected bytes come from the same converter that is declared in common/MarkingCode.h, so
    // this checks which code was chosen and that it was sent whole, not the conversion itself.
    ASSERT_TRUE(makeNomenclatureCode(nomenclature.c_str(), code, &length));
    // Stops the test here if the tag is missing, since the next line dereferences the pointer.
    ASSERT_NE(p2.find(1162), nullptr);
    EXPECT_EQ(p2.find(1162)->value, Bytes(code, code + length));
    EXPECT_EQ(p2.find(901)->number(), 2u);
    EXPECT_EQ(p2.find(1023)->fvlnNumber(), 2000u);

    const TlvNode& p3 = list[2];
    // A marking code is decoded from base64 and only its first 32 bytes are sent; the last eight
    // of the forty are dropped.
    EXPECT_EQ(p3.find(1162)->value, bytesOf(marking.substr(0, 32)));
    EXPECT_EQ(p3.find(901)->number(), 3u);
    EXPECT_EQ(p3.find(1214)->number(), 1u);
    EXPECT_EQ(p3.find(1212)->number(), 33u);
    EXPECT_EQ(p3.find(1222), nullptr);

    EXPECT_EQ(findTag(list, 1054)->number(), 1u);
    EXPECT_EQ(findTag(list, 1031)->number(), 20000u);
    EXPECT_EQ(findTag(list, 1081)->number(), 500u);
    EXPECT_EQ(findTag(list, 1055)->number(), 1u);
    EXPECT_EQ(findTag(list, 1021)->text(), "Иванова");
    EXPECT_EQ(findTag(list, 1203)->text(), "500100732259");
    EXPECT_EQ(findTag(list, 1008)->text(), "buyer@example.ru");
    const TlvNode* attribute = findTag(list, 1084);
    EXPECT_EQ(tagsOf(attribute->children), (std::vector<uint16_t>{1085, 1086}));
    // The attribute's value goes out with a space put before it: "b" becomes " b".
    EXPECT_EQ(attribute->find(1086)->text(), " b");
    EXPECT_EQ(findTag(list, 1057), nullptr);

    const auto state = emu.state();
    const auto& doc = state.documents.at(state.lastDocumentNumber);
    EXPECT_EQ(close.result, 0);
    EXPECT_EQ(close.description, kOk);
    // The number and the fiscal sign are compared with the document the emulator stored, so the
    // answer must describe the receipt that was really made.
    EXPECT_EQ(close.fiscalDocNum, state.lastDocumentNumber);
    EXPECT_EQ(close.fiscalSign, std::to_string(doc.fiscalSign));
    EXPECT_EQ(close.dateTime, "2026-01-01T10:00:00");
    EXPECT_EQ(close.shiftNum, 5u);
    EXPECT_EQ(close.checkNum, 8u);
    // A receipt printed on paper: parameter 16 is 0.
    EXPECT_EQ(state.paperPrint, 0u);
}

TEST_F(FrniboReceipt, AReceiptWithoutPaymentsCarriesOneKopeckOfCash)
{
    NiboCloseCheckParams close;
    // The position costs nothing and close is left at its defaults, so there is no payment of any
    // form to send.
    ASSERT_EQ(runReceipt(saleRequest(), {goods("Товар", 0)}, close), 0);
    const TlvTree list = onlyList(4);
    ASSERT_EQ(findAllTags(list, 1031).size(), 1u);
    // One byte is enough for the number 1. The other payment forms stay absent instead of being
    // sent as zeros.
    EXPECT_EQ(findTag(list, 1031)->value, (Bytes{0x01}));
    for (uint16_t tag : {1081, 1215, 1216, 1217})
        EXPECT_EQ(findTag(list, tag), nullptr) << tag;
}

TEST_F(FrniboReceipt, EveryPaymentFormInItsPlace)
{
    NiboCloseCheckParams close;
    // Five different amounts, so two forms exchanged by mistake would show. Together they make 15,
    // the price of the position.
    close.cash = 1;
    close.ecash = 2;
    close.prepayment = 3;
    close.credit = 4;
    close.consideration = 5;
    ASSERT_EQ(runReceipt(saleRequest(), {goods("Товар", 15)}, close), 0);
    const TlvTree list = onlyList(4);
    EXPECT_EQ(tagsOf(list), (std::vector<uint16_t>{1059, 1054, 1031, 1081, 1215, 1216, 1217, 1055,
                                                    1021, 1203}));
    uint64_t expected = 1;
    for (uint16_t tag : {1031, 1081, 1215, 1216, 1217})
        EXPECT_EQ(findTag(list, tag)->number(), expected++);
}

TEST_F(FrniboReceipt, ElectronicReceiptSwitchesPaperOff)
{
    NiboOpenCheckParams open = saleRequest();
    open.checkPrintDoc = 0;
    ASSERT_EQ(runReceipt(open, {goods("Товар", 100)}), 0);
    // The two flags run in opposite directions: checkPrintDoc 0 sets the register's parameter to
    // 1, while a receipt on paper leaves it 0.
    EXPECT_EQ(emu.state().paperPrint, 1u);
}

TEST_F(FrniboReceipt, PositionAgentDataTakesOnlyInternationalFirstPhones)
{
    NiboOpenCheckParams open = saleRequest();
    open.agentCode = 3; // suppressed by the position's agent data
    open.payingPhone = {"+70000000000"};
    NiboGoodsItem item = goods("Услуга", 1000);
    item.agentCode = 1;
    // Only the first phone of each list counts. The first one here has no "+", so 1073 is left out
    // of the agent data although the second would qualify; the transfer phone list starts well and
    // gives exactly one 1075.
    item.payingPhone = {"79001234567", "+79001234567"};
    item.payingOp = "Платёж";
    item.transfPhone = {"+74950000000", "+74951111111"};
    item.transfName = "Банк";
    item.transfAddress = "Москва";
    item.transfINN = "7707083893";
    item.supplierPhone = {"+74952222222"};
    item.supplierName = "Поставщик";
    item.supplierINN = "7701234567";
    ASSERT_EQ(runReceipt(open, {item}), 0);

    const TlvTree list = onlyList(89);
    // The receipt asked for agent code 3 with a phone of its own, but the position's agent data
    // puts both aside and the list goes out under operation 89.
    EXPECT_EQ(findTag(list, 1057), nullptr);
    EXPECT_EQ(findTag(list, 1073), nullptr);
    const TlvNode& p = list[0];
    // The agent code is sent as a bit: code 1 becomes 1 << 1 = 2.
    EXPECT_EQ(p.find(1222)->number(), 2u);
    const TlvNode* agent = p.find(1223);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(tagsOf(agent->children), (std::vector<uint16_t>{1044, 1075, 1026, 1005, 1016}));
    EXPECT_EQ(agent->find(1075)->text(), "+74950000000");
    const TlvNode* supplier = p.find(1224);
    ASSERT_NE(supplier, nullptr);
    EXPECT_EQ(tagsOf(supplier->children), (std::vector<uint16_t>{1171, 1225}));
    // The supplier's INN stands beside the supplier block in the position, not inside it with the
    // phone and name.
    EXPECT_EQ(p.find(1226)->text(), "7701234567");
}

TEST_F(FrniboReceipt, PaymentAgentPositionSendsPayingAndOperatorPhones)
{
    NiboGoodsItem item = goods("Услуга", 1000);
    item.agentCode = 2;
    item.payingPhone = {"+71"};
    item.operatorPhone = {"+72"};
    item.transfName = "not sent for a payment agent";
    ASSERT_EQ(runReceipt(saleRequest(), {item}), 0);
    const TlvTree list = onlyList(89);
    ASSERT_FALSE(list.empty());
    const TlvNode& p = list[0];
    EXPECT_EQ(p.find(1222)->number(), 4u);
    // Code 2 is sent as 1 << 2 = 4. For this kind of agent only the paying and operator phones are
    // taken, so the transfer operator's name is dropped, and with no supplier data there is no
    // 1224 either.
    EXPECT_EQ(tagsOf(p.find(1223)->children), (std::vector<uint16_t>{1073, 1074}));
    EXPECT_EQ(p.find(1224), nullptr);
}

TEST_F(FrniboReceipt, PositionAgentCodeOutsideTheBitsSendsZero)
{
    NiboGoodsItem item = goods("Услуга", 1000);
    item.agentCode = 9;
    item.payingPhone = {"+71"};
    ASSERT_EQ(runReceipt(saleRequest(), {item}), 0);
    const TlvTree list = onlyList(89);
    ASSERT_FALSE(list.empty());
    const TlvNode& p = list[0];
    // Code 9 would need bit 9, which one byte does not have. The tag is still sent, as a single
    // zero byte, and the receipt still goes under operation 89, but without an agent block despite
    // the phone given.
    EXPECT_EQ(p.find(1222)->value, (Bytes{0x00}));
    EXPECT_EQ(p.find(1223), nullptr);
}

// Receipt-level agent data by agent code: the operation code and the tags
// that follow 1057.
struct ReceiptAgentCase {
    int code;
    uint16_t op;
    // The complete rest of the list after 1057, in order, so an extra tag at the end fails the
    // case too.
    std::vector<uint16_t> tags;
};

class FrniboReceiptAgent : public FrniboReceipt,
                           public ::testing::WithParamInterface<ReceiptAgentCase> {};

TEST_P(FrniboReceiptAgent, BlockAndOperationCode)
{
    const ReceiptAgentCase& c = GetParam();
    NiboOpenCheckParams open = saleRequest();
    open.agentCode = c.code;
    // Unlike phones of a position, those of the receipt are not filtered: a number without "+" and
    // an empty one each get their own tag.
    open.payingPhone = {"123", ""}; // sent as they are, empty ones too
    open.operatorPhone = {"+7495"};
    open.transfName = "Оператор";
    open.transfAddress = "Адрес";
    open.transfINN = "7707083893";
    open.transfPhone = {"+7800"};
    open.payingOp = "Перевод";
    open.supplierPhone = {"+7111", "+7222"};
    ASSERT_EQ(runReceipt(open, {goods("Товар", 100)}), 0);

    const TlvTree list = onlyList(c.op);
    ASSERT_GE(list.size(), 7u);
    const auto all = tagsOf(list);
    const auto at = std::find(all.begin(), all.end(), uint16_t{1057});
    ASSERT_NE(at, all.end());
    EXPECT_EQ(findTag(list, 1057)->number(), 1u << c.code);
    // Comparing from the tag after 1057 leaves out the common head of the receipt, which is the
    // same whatever the agent code.
    EXPECT_EQ(std::vector<uint16_t>(at + 1, all.end()), c.tags);
    const auto paying = findAllTags(list, 1073);
    // Codes 4 to 6 send no paying phones, so the check applies only where the tag is expected; the
    // tag lists above already settle which codes those are.
    if (!paying.empty()) {
        ASSERT_EQ(paying.size(), 2u);
        EXPECT_EQ(paying[0]->text(), "123");
        EXPECT_TRUE(paying[1]->value.empty());
    }
}

// The codes fall into three groups. 0 and 1 use operation 85 and carry the transfer operator's
// data, 2 and 3 use 84 with the paying and operator phones, and 4 to 6 keep the plain sale
// operation 4 with only the supplier's phones. The request is the same for all, so the code alone
// decides what is left out.
INSTANTIATE_TEST_SUITE_P(
    Codes, FrniboReceiptAgent,
    ::testing::Values(
        ReceiptAgentCase{0, 85, {1073, 1073, 1026, 1005, 1016, 1075, 1044, 1171, 1171}},
        ReceiptAgentCase{1, 85, {1073, 1073, 1026, 1005, 1016, 1075, 1044, 1171, 1171}},
        ReceiptAgentCase{2, 84, {1073, 1073, 1074, 1171, 1171}},
        ReceiptAgentCase{3, 84, {1073, 1073, 1074, 1171, 1171}},
        ReceiptAgentCase{4, 4, {1171, 1171}},
        ReceiptAgentCase{5, 4, {1171, 1171}},
        ReceiptAgentCase{6, 4, {1171, 1171}}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// Corrections: checkType 4 and 5 with the agent variants.
struct CorrectionCase {
    const char* name;
    uint8_t checkType;
    int receiptAgent;  // 255: none
    int positionAgent; // 255: none
    uint16_t op;
    // The value of 1054: check type 4 gives 1 and check type 5 gives 3.
    uint64_t calculationSign;
};

class FrniboCorrection : public FrniboReceipt,
                         public ::testing::WithParamInterface<CorrectionCase> {};

TEST_P(FrniboCorrection, SignCorrectionBlockAndOperationCode)
{
    const CorrectionCase& c = GetParam();
    NiboOpenCheckParams open = saleRequest();
    open.checkType = c.checkType;
    open.correctionType = 1;
    open.causeName = "Предписание";
    open.causeDocDate = "2025-12-31";
    open.causeDocNum = "15";
    open.agentCode = c.receiptAgent;
    NiboGoodsItem item = goods("Товар", 100);
    // 255 stands for no agent here as well, so the cast to the field's eight bits loses nothing.
    item.agentCode = static_cast<uint8_t>(c.positionAgent);
    ASSERT_EQ(runReceipt(open, {item}), 0);

    const TlvTree list = onlyList(c.op);
    const auto tags = tagsOf(list);
    ASSERT_GE(tags.size(), 4u);
    // The correction type and its basis come straight after the sign, ahead of payments and the
    // rest; only this head of the list is fixed here.
    EXPECT_EQ(std::vector<uint16_t>(tags.begin(), tags.begin() + 4),
              (std::vector<uint16_t>{1059, 1054, 1173, 1174}));
    EXPECT_EQ(findTag(list, 1054)->number(), c.calculationSign);
    EXPECT_EQ(findTag(list, 1173)->number(), 1u);
    const TlvNode* basis = findTag(list, 1174);
    EXPECT_EQ(tagsOf(basis->children), (std::vector<uint16_t>{1177, 1178, 1179}));
    EXPECT_EQ(basis->find(1177)->text(), "Предписание");
    // The date is sent as a number. The expected value comes from the same parser, so this checks
    // that the field is passed on, not how the text is read.
    EXPECT_EQ(basis->find(1178)->number(),
              static_cast<uint64_t>(lumo::trexch::parse_date_time("2025-12-31")));
    EXPECT_EQ(basis->find(1179)->text(), "15");
    // The operation code must also make the register file the document as a correction and not as
    // an ordinary receipt.
    EXPECT_EQ(emu.state().documents.at(emu.state().lastDocumentNumber).type,
              tv::fremu::DocType::Correction);
}

// Without an agent a correction is operation 95; receipt agent 2 makes it 97 and agent 1 makes it
// 98. In the last row the receipt again has agent 2, but the position has an agent too, which sets
// the receipt's aside and brings the code back to 95.
INSTANTIATE_TEST_SUITE_P(Variants, FrniboCorrection,
                         ::testing::Values(
                             CorrectionCase{"ExpenseCorrection", 5, 255, 255, 95, 3},
                             CorrectionCase{"SaleCorrection", 4, 255, 255, 95, 1},
                             CorrectionCase{"PaymentAgent", 5, 2, 255, 97, 3},
                             CorrectionCase{"BankAgent", 5, 1, 255, 98, 3},
                             CorrectionCase{"PositionAgent", 5, 2, 0, 95, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrniboReceipt, TaxSystemBitGoesOutWhenTheCheckIsOff)
{
    // The registered systems (0x01) were never read: nothing to check against.
    NiboOpenCheckParams open = saleRequest();
    open.taxSystem = 2;
    NiboCloseCheckParams close;
    close.cash = 100;
    ASSERT_EQ(runReceipt(open, {goods("Товар", 100)}, close), 0);
    // The tax system is sent as a bit, not as its number: 1 << 2 = 4.
    EXPECT_EQ(findTag(onlyList(4), 1055)->number(), 4u);
}

TEST_F(FrniboReceipt, TaxSystemAmongTheRegisteredOnesPasses)
{
    NiboOpenCheckParams open = saleRequest();
    open.taxSystem = 2;
    NiboCloseCheckParams close;
    close.cash = 100;
    // 0x05 has bits 0 and 2 set, so system 2, whose bit is 0x04, is among the registered ones.
    ASSERT_EQ(runReceipt(open, {goods("Товар", 100)}, close, 0x05), 0);
    EXPECT_EQ(findTag(onlyList(4), 1055)->number(), 4u);
}

// Receipts refused before anything is sent.
struct RefusalCase {
    const char* name;
    int code;
    // Null means that the expected text is whatever textOf gives for the code.
    const char* text;
    // Spoils one thing in a request that would otherwise pass. A plain function pointer is enough
    // because the lambdas in the table capture nothing.
    void (*change)(NiboOpenCheckParams&, std::vector<NiboGoodsItem>&, NiboCloseCheckParams&);
    // Left at 0xFF the holder knows no registered systems, so a row about something else cannot be
    // refused for its tax system.
    uint8_t registered = 0xFF;
};

// Several rows use the first value past an accepted range: check type 6, tax codes 0 and 7, agent
// code 7. Errors are also placed on the second and third position, so a check that looked only at
// the first would fail. In the row for an unregistered system, 0x03 has bits 0 and 1, while system
// 2 needs 0x04.
const RefusalCase kRefusals[] = {
    {"CheckTypeSix", -209, "Неверный тип чека",
     [](NiboOpenCheckParams& o, auto&, auto&) { o.checkType = 6; }},
    {"TaxSystemSix", -208, "Неверное значение налоговой ставки",
     [](NiboOpenCheckParams& o, auto&, auto&) { o.taxSystem = 6; }},
    {"TaxCodeZeroOnTheThirdPosition", -208, "Неверное значение налоговой ставки",
     [](auto&, std::vector<NiboGoodsItem>& g, auto&) { g[2].taxCode = 0; }},
    {"TaxCodeSeven", -208, "Неверное значение налоговой ставки",
     [](auto&, std::vector<NiboGoodsItem>& g, auto&) { g[0].taxCode = 7; }},
    {"TaxSystemNotRegistered", -219, "Неверная система налогообложения",
     [](NiboOpenCheckParams& o, auto&, auto&) { o.taxSystem = 2; }, 0x03},
    {"NoCashier", -502, nullptr, [](NiboOpenCheckParams& o, auto&, auto&) { o.cashierName.clear(); }},
    {"ReceiptAgentSeven", -210, "Неверный тип агента",
     [](NiboOpenCheckParams& o, auto&, auto&) { o.agentCode = 7; }},
    {"CorrectionTypeTwo", -212, "Неверное значение типа коррекции",
     [](NiboOpenCheckParams& o, auto&, auto&) {
         o.checkType = 4;
         o.correctionType = 2;
         // The date is a readable one, so the correction type is the only thing left to refuse.
         o.causeDocDate = "2025-12-31";
     }},
    {"CorrectionDateUnreadable", -202, "Ошибка разбора даты/времени",
     [](NiboOpenCheckParams& o, auto&, auto&) {
         o.checkType = 5;
         // The day-first form is refused; dates are taken as year, month, day, as in 2025-12-31.
         o.causeDocDate = "31.12.2025";
     }},
    {"NegativePrice", -215, "Неверное значение поля данных",
     [](auto&, std::vector<NiboGoodsItem>& g, auto&) { g[1].price = -1; }},
    {"NegativeQuantity", -215, "Неверное значение поля данных",
     [](auto&, std::vector<NiboGoodsItem>& g, auto&) { g[0].qty = -10000; }},
    {"NegativeExcise", -215, "Неверное значение поля данных",
     [](auto&, std::vector<NiboGoodsItem>& g, auto&) { g[0].exciseAmount = -5; }},
    {"NegativeCash", -215, "Неверное значение поля данных",
     [](auto&, auto&, NiboCloseCheckParams& c) { c.cash = -100; }},
    {"NegativeCredit", -215, "Неверное значение поля данных",
     [](auto&, auto&, NiboCloseCheckParams& c) { c.credit = -1; }},
};

class FrniboRefusal : public FrniboReceipt, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FrniboRefusal, NothingIsSentAndThePositionsStay)
{
    const RefusalCase& c = GetParam();
    NiboOpenCheckParams open = saleRequest();
    std::vector<NiboGoodsItem> items = {goods("А", 100), goods("Б", 200), goods("В", 300)};
    NiboCloseCheckParams close;
    close.cash = 600;
    c.change(open, items, close);
    // runReceipt expects OpenCheck and AddGoods to succeed even with the bad value, so these
    // errors come out only at CloseCheck, where the whole receipt is looked at.
    EXPECT_EQ(runReceipt(open, items, close, c.registered), c.code);
    EXPECT_EQ(close.result, c.code);
    EXPECT_EQ(close.description, c.text ? std::string(c.text) : textOf(c.code));
    EXPECT_FALSE(close.description.empty());
    EXPECT_EQ(emu.commands(0x53).size(), 0u);
    // A refusal keeps all three positions in the holder, unlike a registered receipt, which lets
    // them go.
    EXPECT_EQ(mode()->receipt().goods.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrniboRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrniboReceipt, CloseCheckWithoutPositionsAnswers510AndSendsNothing)
{
    NiboOpenCheckParams open = saleRequest();
    ASSERT_EQ(holder->OpenCheck(open), 0);
    NiboCloseCheckParams close;
    EXPECT_EQ(holder->CloseCheck(close), -510);
    // The code -510 is shared with the case where no receipt is open; only the description tells
    // the two apart.
    EXPECT_EQ(close.description, "В чеке нет ни одной покупки");
    EXPECT_EQ(emu.commands(0x53).size(), 0u);
}

TEST_F(FrniboReceipt, AddGoodsAndCloseCheckWithoutOpenCheckSayNoReceiptIsOpen)
{
    NiboGoodsItem item = goods("Товар", 100);
    // The receipt is refused at AddGoods already, so a client that skipped OpenCheck learns of it
    // before CloseCheck.
    EXPECT_EQ(holder->AddGoods(item), -510);
    EXPECT_NE(item.description.find("Чек не открыт"), std::string::npos) << item.description;
    NiboCloseCheckParams close;
    EXPECT_EQ(holder->CloseCheck(close), -510);
    EXPECT_NE(close.description.find("Чек не открыт"), std::string::npos) << close.description;
    EXPECT_EQ(emu.commands(0x53).size(), 0u);
}

TEST_F(FrniboReceipt, FailedOpenCheckDropsThePreviousPositions)
{
    NiboOpenCheckParams open = saleRequest();
    ASSERT_EQ(holder->OpenCheck(open), 0);
    NiboGoodsItem item = goods("Товар", 100);
    ASSERT_EQ(holder->AddGoods(item), 0);

    // Parameter 206 is read by OpenCheck for the shift, so failing it makes the second OpenCheck
    // fail after a position was already held.
    emu.failParameter(206, 1, 1);
    NiboOpenCheckParams again = saleRequest();
    EXPECT_NE(holder->OpenCheck(again), 0);
    EXPECT_FALSE(again.description.empty());
    NiboCloseCheckParams close;
    // If the old position had survived, this call would register the first sale although the
    // client had started another and been refused.
    EXPECT_EQ(holder->CloseCheck(close), -510);
    EXPECT_EQ(emu.commands(0x53).size(), 0u);
}

TEST_F(FrniboReceipt, RegisteredReceiptLetsGoOfItsPositions)
{
    NiboCloseCheckParams close;
    close.cash = 100;
    ASSERT_EQ(runReceipt(saleRequest(), {goods("Товар", 100)}, close), 0);
    EXPECT_TRUE(mode()->receipt().goods.empty());
    // A client that repeats CloseCheck must not register the sale twice.
    NiboCloseCheckParams again;
    again.cash = 100;
    EXPECT_EQ(holder->CloseCheck(again), -510);
    // Counted after the second CloseCheck: the repeated call left the number of sent receipts at
    // one.
    EXPECT_EQ(sentLists(4).size(), 1u);
}

TEST_F(FrniboReceipt, ResetCheckEmptiesWhatIsHeld)
{
    holdOneSale();
    lumo::trexch::ResetCheckResult reset;
    // The reset goes through the service layer, yet the holder's CloseCheck finds nothing
    // afterwards, so both work on the same held receipt.
    EXPECT_EQ(holder->serviceLayer()->ResetCheck(reset), 0);
    NiboCloseCheckParams close;
    close.cash = 100;
    EXPECT_EQ(holder->CloseCheck(close), -510);
    EXPECT_TRUE(sentLists(4).empty());
}

TEST_F(FrniboReceipt, UnreadableDocumentNumberBeforeTheSendKeepsThePositions)
{
    holdOneSale();
    // CloseCheck reads the last document number before sending, to be able to tell later whether
    // the receipt was made. Without that number it must not send, so it answers the register's
    // error 1. The fault is armed for one read, which lets the retry through.
    emu.failParameter(200, 1, 1);
    NiboCloseCheckParams close;
    close.cash = 100;
    EXPECT_EQ(holder->CloseCheck(close), 1);
    EXPECT_TRUE(sentLists(4).empty());
    // Nothing was sent, so the retry is safe and makes the receipt once.
    EXPECT_EQ(holder->CloseCheck(close), 0);
    EXPECT_EQ(sentLists(4).size(), 1u);
}

// The receipt's command meets a fault (made or lost on the way) and then no
// read of the last document number gets through, so CloseCheck answers an
// unknown outcome; the register then recovers, or stays unreadable, before
// the client's next step.
enum class AfterUnknown { Recovered, StillUnreadable, NewReceipt };

// One way for the outcome to become unknown, what the client does next, and how much the register
// must have seen and made by the end.
struct UnknownOutcomeCase {
    const char* name;
    // BadCrc spoils the answer after the receipt was made; LostCommand means the register never
    // carried the command out.
    tv::fremu::Fault fault;
    bool made; // the register made the receipt before the fault
    AfterUnknown next;
    // Two only where the first command was lost and had to be sent again. In the other rows a
    // second one would register the sale twice.
    std::size_t receiptCommands; // 0x53 sale commands the register saw in all
    std::size_t documents;       // fiscal documents made in all
};

// GoogleTest finds this by argument type and uses it in messages; without it a failing case would
// be shown as the raw bytes of the struct.
void PrintTo(const UnknownOutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

// All rows end with exactly one document, whatever happened to the first command and whatever the
// client did next.
const UnknownOutcomeCase kUnknownOutcomes[] = {
    {"MadeThenRecovered", tv::fremu::Fault::BadCrc, true, AfterUnknown::Recovered, 1, 1},
    {"LostThenRecovered", tv::fremu::Fault::LostCommand, false, AfterUnknown::Recovered, 2, 1},
    {"MadeThenStillUnreadable", tv::fremu::Fault::BadCrc, true, AfterUnknown::StillUnreadable, 1, 1},
    {"MadeThenANewReceipt", tv::fremu::Fault::BadCrc, true, AfterUnknown::NewReceipt, 1, 1},
};

class FrniboUnknownOutcome : public FrniboReceipt,
                             public ::testing::WithParamInterface<UnknownOutcomeCase> {
protected:
    // The receipt command meets the row's fault, and from then on every read
    // of a parameter answers with a bad CRC.
    void spoilTheReceiptAndTheReadsAfterIt()
    {
        tv::fremu::FaultPlan spoilt(GetParam().fault, 0x53);
        // Narrows the fault on 0x53 to operation 4, the sale, so other operations of the same
        // command are not touched.
        spoilt.selector = 4;
        emu.injectFault(spoilt);
        // The read fault is armed only once the sale command is seen, because CloseCheck needs a
        // good read of the document number before it sends. Armed earlier, it would stop the
        // receipt unsent, which is a different case.
        emu.setObserver([this](const tv::fremu::JournalEntry& e) {
            if (e.operation == 4)
                emu.injectFault(tv::fremu::FaultPlan(tv::fremu::Fault::BadCrc, 0x5C, -1));
        });
    }

    void recover()
    {
        // The observer has to go along with the faults: in the lost-command row the sale is sent
        // again after recovery, and the observer would then spoil the reads once more.
        emu.setObserver({});
        emu.clearFaults();
    }

    std::size_t documentsMade() const { return emu.state().documents.size(); }
};

TEST_P(FrniboUnknownOutcome, TheNextCloseCheckSendsOnlyWhenTheDriveShowsNothingMade)
{
    const UnknownOutcomeCase& c = GetParam();
    // The counts below are differences from this one, so documents the emulator already holds do
    // not matter.
    const std::size_t documentsBefore = documentsMade();
    holdOneSale();
    // The last number before the receipt. An unknown outcome must name it in its description, so
    // that someone can compare it with the register by hand.
    const uint32_t before = emu.state().lastDocumentNumber;
    spoilTheReceiptAndTheReadsAfterIt();
    NiboCloseCheckParams close;
    close.cash = 100;
    EXPECT_NE(holder->CloseCheck(close), 0);
    EXPECT_NE(close.description.find("неизвестен"), std::string::npos) << close.description;
    EXPECT_NE(close.description.find(std::to_string(before)), std::string::npos) << close.description;
    EXPECT_EQ(documentsMade() - documentsBefore, c.made ? 1u : 0u);
    EXPECT_FALSE(mode()->receipt().goods.empty()) << "an unknown outcome is no registered receipt";

    NiboCloseCheckParams retry;
    retry.cash = 100;
    switch (c.next) {
    case AfterUnknown::Recovered:
        recover();
        // The same call covers two ways to succeed. Where the document was made, its data is read
        // back and nothing is sent; where the command was lost, the number has not moved and the
        // receipt is sent again.
        ASSERT_EQ(holder->CloseCheck(retry), 0) << retry.description;
        EXPECT_EQ(retry.fiscalDocNum, emu.state().lastDocumentNumber);
        EXPECT_FALSE(retry.fiscalSign.empty());
        EXPECT_TRUE(mode()->receipt().goods.empty());
        break;
    case AfterUnknown::StillUnreadable:
        // While the number cannot be read there is no telling whether a document was made, so the
        // retry sends nothing and again names the number from before the first attempt.
        EXPECT_NE(holder->CloseCheck(retry), 0);
        EXPECT_NE(retry.description.find("неизвестен"), std::string::npos) << retry.description;
        EXPECT_NE(retry.description.find(std::to_string(before)), std::string::npos)
            << retry.description;
        EXPECT_FALSE(mode()->receipt().goods.empty());
        break;
    case AfterUnknown::NewReceipt: {
        // A new sale is refused until the held one is settled: otherwise the
        // drive's moved number could pass the new sale off as made.
        recover();
        NiboOpenCheckParams open = saleRequest();
        EXPECT_NE(holder->OpenCheck(open), 0);
        // The refusal points the client to ResetCheck, the other way out besides closing the held
        // receipt.
        EXPECT_NE(open.description.find("ResetCheck"), std::string::npos) << open.description;
        NiboGoodsItem more = goods("Другой товар", 200);
        EXPECT_NE(holder->AddGoods(more), 0);
        EXPECT_EQ(mode()->receipt().goods.size(), 1u) << "the held receipt is unchanged";
        // Closing settles the held sale: the answer is that of the document already made, and
        // neither the refused OpenCheck nor the refused position changed it.
        ASSERT_EQ(holder->CloseCheck(retry), 0) << retry.description;
        EXPECT_EQ(retry.fiscalDocNum, emu.state().lastDocumentNumber);
        break;
    }
    }
    // Checked for all three ways on, since a second document is the harm and an unneeded second
    // command the way to it.
    EXPECT_EQ(sentLists(4).size(), c.receiptCommands);
    EXPECT_EQ(documentsMade() - documentsBefore, c.documents);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrniboUnknownOutcome, ::testing::ValuesIn(kUnknownOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrniboReceipt, ARefusalWhileAnotherDocumentTookTheNumberSaysWhichDocumentItIs)
{
    holdOneSale();
    // The register refuses the receipt, and the drive's next document is a
    // settlement report that something else made meanwhile.
    emu.failOperation(4, 4, 1);
    // Runs while the sale is being refused and plays the part of another client: the last document
    // number moves by one, as it would if the receipt had been made.
    emu.setObserver([this](const tv::fremu::JournalEntry& e) {
        if (e.operation != 4)
            return;
        emu.updateState([](tv::fremu::RegisterState& s) {
            tv::fremu::FiscalDocument report;
            // Takes the next number and moves the counter in one step, so the report sits exactly
            // where the receipt would have been.
            report.number = ++s.lastDocumentNumber;
            report.type = tv::fremu::DocType::SettlementReport;
            report.time = s.clock;
            report.fiscalSign = s.nextFiscalSign++;
            report.shiftNumber = s.shift.number;
            report.operation = 23;
            s.documents[report.number] = report;
        });
    });
    NiboCloseCheckParams close;
    close.cash = 100;
    // The moved number alone must not pass for success. The new document is a report, not a
    // receipt, so the register's own refusal, 4, is the answer.
    EXPECT_EQ(holder->CloseCheck(close), 4);
    emu.setObserver({});
    const uint32_t report = emu.state().lastDocumentNumber;
    EXPECT_NE(close.description.find("Документ не сформирован"), std::string::npos) << close.description;
    // The description gives the number and kind of the document that took the place, so the client
    // does not take it for the sale.
    EXPECT_NE(close.description.find(std::to_string(report) + " (отчёт о текущем состоянии расчётов)"),
              std::string::npos)
        << close.description;
    EXPECT_FALSE(mode()->receipt().goods.empty()) << "the sale is still to be made";
}

TEST_F(FrniboReceipt, RegisterRefusalCarriesTheAnswerText)
{
    // A refusal by the register itself, unlike the checks that stop a receipt before it is sent:
    // the command goes out and the answer brings the error.
    emu.failOperation(4, 31);
    NiboCloseCheckParams close;
    close.cash = 100;
    const int r = runReceipt(saleRequest(), {goods("Товар", 100)}, close);
    EXPECT_NE(r, 0);
    EXPECT_EQ(close.result, r);
    EXPECT_FALSE(close.description.empty());
    EXPECT_NE(close.description, kOk);
    // No document was made, so the number must stay 0 and not show the one of an earlier document.
    EXPECT_EQ(close.fiscalDocNum, 0u);
}

TEST_F(FrniboReceipt, ReceiptNumbersComeFromTheDocumentWithoutTheShiftRead)
{
    holdOneSale();
    // Armed after the sale is held, because OpenCheck reads this parameter as well and would have
    // failed first.
    emu.failParameter(206, 1, 1);
    NiboCloseCheckParams close;
    close.cash = 100;
    EXPECT_EQ(holder->CloseCheck(close), 0) << close.description;
    const auto st = emu.state();
    const auto& doc = st.documents.at(st.lastDocumentNumber);
    EXPECT_EQ(close.fiscalDocNum, doc.number);
    EXPECT_EQ(close.fiscalSign, std::to_string(doc.fiscalSign));
    // Shift and receipt number are expected to match the stored document, so a sale that was
    // registered is not reported as failed just because the shift cannot be read.
    EXPECT_EQ(close.shiftNum, doc.shiftNumber);
    EXPECT_EQ(close.checkNum, doc.receiptNumber);
    EXPECT_EQ(sentLists(4).size(), 1u);
}

TEST_F(FrniboReceipt, LinesCollectedForPrintingNeverReachTheReceipt)
{
    NiboPrintElement line;
    line.text = "abc";
    line.forcePrint = 0;
    ASSERT_EQ(holder->Print(line), 0);
    ASSERT_EQ(runReceipt(saleRequest(), {goods("Товар", 100)}), 0);
    NiboPrintElement forced;
    forced.text = "def";
    forced.forcePrint = 3;
    ASSERT_EQ(holder->Print(forced), 0);
    const auto blocks = emu.state().printout.textBlocks;
    ASSERT_EQ(blocks.size(), 1u);
    // Only "def" is printed: the receipt in between discards the collected "abc", which would
    // otherwise come out after a receipt it has nothing to do with.
    EXPECT_EQ(blocks[0], (Bytes{'d', 'e', 'f', 0x0A, 0x0C, 0x1B, 0x64, 0x30, 0x00}));
}

TEST_F(FrniboReceipt, ReceiptTooLargeForOneFrameIsRefusedUnsent)
{
    // The names alone are 200 × 100 = 20000 bytes, before any tags or prices are added.
    std::vector<NiboGoodsItem> items(200, goods(std::string(100, 'x'), 100));
    NiboCloseCheckParams close;
    close.cash = 20000;
    const int r = runReceipt(saleRequest(), items, close);
    // A negative code with no 0x53 in the journal means the receipt was refused on this side,
    // before the register saw any of it.
    EXPECT_LT(r, 0);
    EXPECT_FALSE(close.description.empty());
    EXPECT_TRUE(emu.commands(0x53).empty());
    EXPECT_EQ(emu.state().shift.receipts, 7u);
}

TEST_F(FrniboReceipt, UndecodableMarkingCodeRefusesThePosition)
{
    NiboOpenCheckParams open = saleRequest();
    ASSERT_EQ(holder->OpenCheck(open), 0) << open.description;
    // Two different ways to be unusable: the first has a character outside the base64 alphabet,
    // while the second is too short to yield even one byte.
    for (const char* code : {"not*base64", "A"}) {
        SCOPED_TRACE(code);
        NiboGoodsItem bad = goods("Маркированный товар", 100);
        bad.markingCode = code;  // not base64, or nothing once decoded
        EXPECT_EQ(holder->AddGoods(bad), -215);
        EXPECT_EQ(bad.description, "Неверное значение поля данных");
    }
    // The refused positions are not held: the receipt carries the good one.
    NiboGoodsItem good = goods("Товар", 100);
    ASSERT_EQ(holder->AddGoods(good), 0);
    // The two refused positions used up no number, so the first good one is number 1.
    EXPECT_EQ(good.goodsNum, 1u);
    NiboCloseCheckParams close;
    close.cash = 100;
    ASSERT_EQ(holder->CloseCheck(close), 0) << close.description;
    EXPECT_EQ(tv::fremu::findAllTags(onlyList(4), 1059).size(), 1u);
}

TEST_F(FrniboReceipt, ReceiptInAShiftOlderThanADayIsRefusedByTheDrive)
{
    emu.updateState([](tv::fremu::RegisterState& s) {
        s.shiftLimit24h = true;
        // 86401 seconds is a day and one second, just past the limit. This replaces the opening
        // time of an hour ago from SetUp, and the limit is switched on in the same update.
        s.shift.openTime = s.clock - 86401;
    });
    // runReceipt expects OpenCheck and AddGoods to succeed, so the old shift is noticed only when
    // the receipt itself is sent. The shift's receipt count then has to stay at seven.
    const int r = runReceipt(saleRequest(), {goods("Товар", 100)});
    EXPECT_NE(r, 0);
    EXPECT_EQ(emu.state().shift.receipts, 7u);
}

} // namespace
} // namespace frnibo
