// 1C receipts and corrections through the holder: the TLV tree the register
// receives, the operation code, and the numbers read back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/MarkingCode.h"
#include "devices/fr/FrC1Mode.h"
#include "tests/frholder/HolderFixture.h"

namespace frholder_test {
namespace {

using lumo::trexch::C1CheckPackageRecord;
using lumo::trexch::C1CorrectionRecord;
using lumo::trexch::C1FiscalString;
using lumo::trexch::FrC1Mode;
using tv::fremu::Bytes;
using tv::fremu::JournalEntry;
using tv::fremu::TlvNode;
using tv::fremu::TlvTree;

// The description the tests expect after a successful call. Refused packages are compared with
// their own texts instead.
const std::string kOk = "Успешное выполнение команды";

// Builds a position from raw integers. Quantity counts thousandths, so 1000 is one piece and 2000
// is 2.000; the price reaches tag 1079 unchanged.
C1FiscalString position(const std::string& name, int64_t quantity, int64_t price,
                        const std::string& tax = "20")
{
    C1FiscalString p;
    p.Name = name;
    p.Quantity = quantity;
    p.PriceWithDiscount = price;
    p.Tax = tax;
    return p;
}

C1CheckPackageRecord receipt()
{
    C1CheckPackageRecord r;
    r.CashierName = "Иванов И.И.";
    r.TaxVariant = 0;
    r.PaymentType = 1;
    r.Positions.push_back(position("Хлеб", 1000, 4500));
    r.Cash = 4500;
    return r;
}

// Keeps order and repeats, so comparing the result checks the sequence of tags and not only their
// presence. It does not go down into nested nodes.
std::vector<uint16_t> tagsOf(const TlvTree& tree)
{
    std::vector<uint16_t> tags;
    for (const TlvNode& n : tree)
        tags.push_back(n.tag);
    return tags;
}

// The same list for the direct children of one constructed node, such as a position or an agent
// block.
std::vector<uint16_t> tagsOf(const TlvNode& node)
{
    return tagsOf(node.children);
}

// Shared by receipts and corrections. Each test starts with its own emulated register and an open
// shift, and reads the emulator's journal and state to see what really arrived.
class C1Receipt : public HolderOnEmulator {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the shift is then opened on the emulator it
        // prepares.
        HolderOnEmulator::SetUp();
        // Shift 5 is the number the receipt tests later expect in SessionNumber.
        openShift(emu, 5);
    }

    // The one 0x53 of a receipt operation code, or a failed test.
    JournalEntry sentOnce(uint16_t op)
    {
        // The count is checked with EXPECT because gtest's ASSERT macros return without a value
        // and cannot be used in a function that returns one. An empty result then yields a blank
        // entry, since front() on an empty vector is undefined.
        const auto sent = emu.operations(op);
        EXPECT_EQ(sent.size(), 1u) << "operation " << op;
        return sent.empty() ? JournalEntry{} : sent.front();
    }
    // Looks for command 0x53 whatever its operation code, so it covers receipts and corrections
    // alike. It also relies on SetUp leaving no such command in the journal.
    bool nothingFiscalSent()
    {
        return emu.commands(0x53).empty();
    }
};

// One receipt combines a marked position, an agent position and a position whose code is built
// from its parts. The tag lists are compared in full, so adding, dropping or reordering a tag in
// the holder breaks this test.
TEST_F(C1Receipt, PackageWithAgentMarkingAndPaymentsGoesOutAsOneList)
{
    C1CheckPackageRecord r = receipt();
    r.Positions.clear();
    C1FiscalString milk = position("Молоко", 2000, 8990);
    // The marking code travels as Base64 in the package. The register must get the six decoded
    // bytes, which is checked on tag 1162 below.
    milk.MarkingCode = encode64(std::string("\x01\x02\x03\x04\x05\x06", 6));
    milk.SignMethodCalculation = 4;
    milk.SignCalculationObject = 1;
    C1FiscalString service = position("Услуга", 1000, 10000, "none");
    // The position's agent sign is a bit number: 1 becomes 1 << 1 = 2 in tag 1222.
    service.SignSubjectCalculationAgent = 1;
    service.PayingAgentPhone = "+79990000001";
    service.MoneyTransferOperatorName = "Оператор";
    service.PurveyorPhone = "+79990000002";
    service.PurveyorName = "Поставщик";
    service.PurveyorVATIN = "7700000001";
    C1FiscalString shoes = position("Ботинки", 1000, 500000, "10");
    // This position has no ready marking code, so stamp type, GTIN and serial number have to
    // supply the value of tag 1162.
    shoes.StampType = "05";
    shoes.GTIN = "04606203086627";
    shoes.SerialNumber = "ABC123";
    shoes.ExciseAmount = 700;
    r.Positions = {milk, service, shoes};
    r.Cash = 10000;
    r.ElectronicPayment = 525980;
    r.Credit = 100;
    r.CustomerEmail = "buyer@example.ru";
    r.AgentSign = 2; // suppressed: a position carries agent data

    ASSERT_EQ(h().c1_ProcessCheck(r), 0) << r.description;

    // The same payment type goes out as operation 4 for the plain receipt. With this content the
    // expected code is 89.
    const JournalEntry sent = sentOnce(89);
    ASSERT_TRUE(sent.tlvOk);
    // Three 1059 entries stand for the three positions. Tag 1057 is absent, which proves that the
    // receipt-level agent sign was dropped.
    EXPECT_EQ(tagsOf(sent.tlv), (std::vector<uint16_t>{1059, 1059, 1059, 1021, 1055, 1054, 1031,
                                                       1081, 1216, 1008}));
    const TlvNode& p1 = sent.tlv[0];
    EXPECT_EQ(tagsOf(p1), (std::vector<uint16_t>{1030, 1079, 1023, 901, 1212, 1214, 1162}));
    EXPECT_EQ(p1.find(1030)->text(), "Молоко");
    EXPECT_EQ(p1.find(1079)->number(), 8990u);
    // Three decimal places with the number 2000 read as 2.000, so the quantity keeps its scale on
    // the way to the register.
    EXPECT_EQ(p1.find(1023)->places(), 3);
    EXPECT_EQ(p1.find(1023)->fvlnNumber(), 2000u);
    EXPECT_EQ(p1.find(901)->number(), 0u);
    EXPECT_EQ(p1.find(1162)->value, (Bytes{1, 2, 3, 4, 5, 6}));

    const TlvNode& p2 = sent.tlv[1];
    EXPECT_EQ(tagsOf(p2), (std::vector<uint16_t>{1030, 1079, 1023, 901, 1212, 1214, 1222, 1223,
                                                 1224, 1226}));
    EXPECT_EQ(p2.find(901)->number(), 3u);
    EXPECT_EQ(p2.find(1222)->number(), 2u);
    // The operator's data is nested: 1223 holds the phone and the name, while 1224 holds the
    // purveyor's phone and name. The purveyor's VATIN stays outside, in 1226 of the position
    // itself.
    EXPECT_EQ(tagsOf(*p2.find(1223)), (std::vector<uint16_t>{1073, 1026}));
    EXPECT_EQ(p2.find(1223)->find(1026)->text(), "Оператор");
    EXPECT_EQ(tagsOf(*p2.find(1224)), (std::vector<uint16_t>{1171, 1225}));
    EXPECT_EQ(p2.find(1226)->text(), "7700000001");

    const TlvNode& p3 = sent.tlv[2];
    // The expected code is put together as GS1 fields: prefix 01 with the GTIN, then 21 with the
    // serial number. The serial number has variable length, so the group separator 0x1D closes it.
    std::string code = "01" + shoes.GTIN + "21" + shoes.SerialNumber + "\x1D";
    uint8_t expected[kNomenclatureCodeSize];
    // Starts at zero so that the assertion after the call can catch a code that was not built.
    // Otherwise an empty expectation could match an empty tag.
    unsigned length = 0;
    makeNomenclatureCode(code.c_str(), expected, &length);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(p3.find(1162)->value, Bytes(expected, expected + length));
    EXPECT_EQ(p3.find(1229)->number(), 700u);

    EXPECT_EQ(findTag(sent.tlv, 1021)->text(), "Иванов И.И.");
    EXPECT_EQ(findTag(sent.tlv, 1055)->number(), 1u);
    EXPECT_EQ(findTag(sent.tlv, 1081)->number(), 525980u);
    EXPECT_EQ(findTag(sent.tlv, 1008)->text(), "buyer@example.ru");

    const auto st = emu.state();
    // For a receipt, CheckNumber is the number of the fiscal document. Corrections report the
    // counter within the shift instead.
    EXPECT_EQ(r.CheckNumber, static_cast<int>(st.lastDocumentNumber));
    EXPECT_EQ(r.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
    EXPECT_EQ(r.SessionNumber, 5);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.description, kOk);
    // A paper receipt sets parameter 16 to 0 first.
    EXPECT_EQ(st.written.at(16), (Bytes{0, 0}));
}

TEST_F(C1Receipt, ElectronicReceiptSetsPaperPrintToOne)
{
    C1CheckPackageRecord r = receipt();
    r.Electronically = true;
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    // The parameter is two bytes with the low byte first, so 1 is stored as {1, 0}. If it was
    // never written, at() throws and the test fails.
    EXPECT_EQ(emu.state().written.at(16), (Bytes{1, 0}));
}

// One receipt-level agent sign with the operation code and the agent tags it should lead to.
struct AgentCase {
    int agentSign;
    uint16_t op;
    std::vector<uint16_t> tail; // tags after 1008-free head: the agent block
};

// gtest finds this overload by argument-dependent lookup and uses it in failure messages. Without
// it the struct would be printed as raw bytes.
void PrintTo(const AgentCase& c, std::ostream* os)
{
    *os << "AgentSign " << c.agentSign;
}

class C1ReceiptAgent : public C1Receipt, public ::testing::WithParamInterface<AgentCase> {};

// All the agent fields are filled in for every sign, so the tail shows which of them the chosen
// sign lets through and which it leaves out.
TEST_P(C1ReceiptAgent, ReceiptLevelAgentSelectsTheOperation)
{
    C1CheckPackageRecord r = receipt();
    r.AgentSign = GetParam().agentSign;
    r.PayingAgentPhone = "+71";
    r.ReceivePaymentsOperatorPhone = "+72";
    r.MoneyTransferOperatorName = "Перевод";
    r.PayingAgentOperation = "Оплата";
    r.PurveyorPhone = "+73";
    ASSERT_EQ(h().c1_ProcessCheck(r), 0) << r.description;
    const JournalEntry sent = sentOnce(GetParam().op);
    const std::vector<uint16_t> tags = tagsOf(sent.tlv);
    // The first five tags are the common head of a receipt with one position: 1059, 1021, 1055,
    // 1054 and 1031. A new tag in that head moves this offset.
    const std::vector<uint16_t> tail(tags.begin() + 5, tags.end());
    EXPECT_EQ(tail, GetParam().tail);
    // Tag 1057 carries a bit mask rather than the sign itself: sign 2 gives 4 and sign 6 gives 64.
    EXPECT_EQ(findTag(sent.tlv, 1057)->number(), 1u << GetParam().agentSign);
}

// Signs 0 and 1 share operation 85, 2 and 3 share 84, and 4 to 6 use operation 4 like a receipt
// without an agent. The last group sends only the purveyor's phone block, although the other
// fields are filled in too.
INSTANTIATE_TEST_SUITE_P(
    Signs, C1ReceiptAgent,
    ::testing::Values(AgentCase{0, 85, {1057, 1073, 1026, 1044, 1171}},
                      AgentCase{1, 85, {1057, 1073, 1026, 1044, 1171}},
                      AgentCase{2, 84, {1057, 1073, 1074, 1171}},
                      AgentCase{3, 84, {1057, 1073, 1074, 1171}},
                      AgentCase{4, 4, {1057, 1171}}, AgentCase{5, 4, {1057, 1171}},
                      AgentCase{6, 4, {1057, 1171}}),
    [](const auto& info) { return "AgentSign" + std::to_string(info.param.agentSign); });

// A tax text from the package and the rate byte expected in tag 901 of the position.
struct TaxCase {
    const char* tax;
    int rate; // -1: refused
};

void PrintTo(const TaxCase& c, std::ostream* os)
{
    *os << "Tax " << c.tax;
}

class C1ReceiptTax : public C1Receipt, public ::testing::WithParamInterface<TaxCase> {};

// Covers both outcomes. An accepted text must reach the register as its byte, and a refused one
// must stop the package before any fiscal command.
TEST_P(C1ReceiptTax, TaxTextGivesRateByte)
{
    C1CheckPackageRecord r = receipt();
    r.Positions[0].Tax = GetParam().tax;
    const int result = h().c1_ProcessCheck(r);
    // A negative rate marks a refusal. The branch returns early because there is no sent receipt
    // to inspect.
    if (GetParam().rate < 0) {
        EXPECT_EQ(result, -208);
        EXPECT_EQ(r.description, "Неверное значение налоговой ставки");
        EXPECT_TRUE(nothingFiscalSent());
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(sentOnce(4).tlv[0].find(901)->number(), static_cast<uint64_t>(GetParam().rate));
}

// Old and new rates share a byte: 18 and 20 give 0, 18/118 and 20/120 give 4. The match is exact
// and case-sensitive, so "NONE" is refused while "none" gives 3.
INSTANTIATE_TEST_SUITE_P(Rates, C1ReceiptTax,
                         ::testing::Values(TaxCase{"none", 3}, TaxCase{"10", 1}, TaxCase{"18", 0},
                                           TaxCase{"20", 0}, TaxCase{"0", 2}, TaxCase{"10/110", 5},
                                           TaxCase{"18/118", 4}, TaxCase{"20/120", 4},
                                           TaxCase{"NONE", -1}, TaxCase{"22", -1}),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in parameter
                             // names, and they must be unique. "10/110" becomes Tax_10_110, which
                             // stays distinct from Tax_10.
                             std::string name = std::string("Tax_") + info.param.tax;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// One change that spoils the valid receipt, with the code and text it should produce. The change
// is a plain function pointer, so its lambda must not capture anything.
struct RefusalCase {
    const char* name;
    void (*change)(C1CheckPackageRecord&);
    int code;
    const char* text;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class C1ReceiptRefused : public C1Receipt, public ::testing::WithParamInterface<RefusalCase> {};

// The code has to appear both as the return value and in the record. Neither 0x53 nor 0x57 may be
// in the journal, so the refusal has to come before both commands.
TEST_P(C1ReceiptRefused, NothingIsSent)
{
    C1CheckPackageRecord r = receipt();
    GetParam().change(r);
    EXPECT_EQ(h().c1_ProcessCheck(r), GetParam().code);
    EXPECT_EQ(r.result, GetParam().code);
    EXPECT_EQ(r.description, GetParam().text);
    EXPECT_TRUE(nothingFiscalSent());
    EXPECT_TRUE(emu.commands(0x57).empty());
}

// The cases probe values just outside a range, such as tax variant 6, agent sign 7 and a price of
// -1. INT64_MIN is included because its negation does not fit in int64_t, so a check that negates
// the sum first would overflow. "!!!!" has a valid Base64 length but no character of its alphabet.
INSTANTIATE_TEST_SUITE_P(
    Inputs, C1ReceiptRefused,
    ::testing::Values(
        RefusalCase{"NoCashier", [](C1CheckPackageRecord& r) { r.CashierName.clear(); }, -502,
                    "Параметр \"Кассир\" не заполнен"},
        RefusalCase{"TaxVariant6", [](C1CheckPackageRecord& r) { r.TaxVariant = 6; }, -219,
                    "Неверная система налогообложения"},
        RefusalCase{"TaxVariantNegative", [](C1CheckPackageRecord& r) { r.TaxVariant = -1; }, -219,
                    "Неверная система налогообложения"},
        RefusalCase{"PaymentType5", [](C1CheckPackageRecord& r) { r.PaymentType = 5; }, -209,
                    "Неверный тип чека"},
        RefusalCase{"AgentSign7", [](C1CheckPackageRecord& r) { r.AgentSign = 7; }, -210,
                    "Неверный тип агента"},
        RefusalCase{"AgentSignNegative", [](C1CheckPackageRecord& r) { r.AgentSign = -3; }, -210,
                    "Неверный тип агента"},
        RefusalCase{"PositionAgentNegative",
                    [](C1CheckPackageRecord& r) { r.Positions[0].SignSubjectCalculationAgent = -2; },
                    -210, "Неверный тип агента"},
        RefusalCase{"NegativePrice",
                    [](C1CheckPackageRecord& r) { r.Positions[0].PriceWithDiscount = -1; }, -215,
                    "Неверное значение поля данных"},
        RefusalCase{"NegativeQuantity",
                    [](C1CheckPackageRecord& r) { r.Positions[0].Quantity = -1000; }, -215,
                    "Неверное значение поля данных"},
        RefusalCase{"NegativeExcise",
                    [](C1CheckPackageRecord& r) { r.Positions[0].ExciseAmount = -5; }, -215,
                    "Неверное значение поля данных"},
        RefusalCase{"MinimalCash", [](C1CheckPackageRecord& r) { r.Cash = INT64_MIN; }, -215,
                    "Неверное значение поля данных"},
        RefusalCase{"NegativeCredit", [](C1CheckPackageRecord& r) { r.Credit = -100; }, -215,
                    "Неверное значение поля данных"},
        RefusalCase{"BadMarkingBase64",
                    [](C1CheckPackageRecord& r) { r.Positions[0].MarkingCode = "!!!!"; }, -215,
                    "Неверное значение поля данных"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that the registration check uses the values cached by RefreshDeviceInfo and sits in the
// holder, above the mode object.
TEST_F(C1Receipt, CachedTaxSystemsRefuseAnUnregisteredVariant)
{
    ASSERT_TRUE(holder->RefreshDeviceInfo());
    // Mask 0x01 has only the bit of variant 0. Variant 2 is a known tax system but needs bit 0x04,
    // so it gets the same code as an out-of-range variant.
    ASSERT_EQ(holder->cachedTaxSystems(), 0x01);
    C1CheckPackageRecord r = receipt();
    r.TaxVariant = 2;
    EXPECT_EQ(h().c1_ProcessCheck(r), -219);
    EXPECT_TRUE(nothingFiscalSent());

    // The mode object itself runs without the registration checks.
    C1CheckPackageRecord direct = receipt();
    direct.TaxVariant = 2;
    // Called past the holder, the same variant goes out and 1055 holds 1 << 2 = 4. sentOnce(4)
    // still finds one entry because the refused attempt above sent none.
    EXPECT_EQ(holder->c1Mode()->c1_ProcessCheck(direct), 0);
    EXPECT_EQ(findTag(sentOnce(4).tlv, 1055)->number(), 4u);
}

TEST_F(C1Receipt, NoRegisteredAgentSignsRefuseReceiptAgentData)
{
    // The registration has to change before the refresh, since the holder judges later receipts by
    // the cached mask.
    emu.updateState([](tv::fremu::RegisterState& s) { s.registration.agents = 0; });
    ASSERT_TRUE(holder->RefreshDeviceInfo());
    ASSERT_EQ(holder->cachedAgentSigns(), 0);
    C1CheckPackageRecord r = receipt();
    r.AgentSign = 4;
    EXPECT_EQ(h().c1_ProcessCheck(r), -210);
    EXPECT_TRUE(nothingFiscalSent());
    // Minus one means no agent, so the receipt passes although no sign is registered. Other
    // negative signs, such as -3, are refused.
    r.AgentSign = -1;
    EXPECT_EQ(h().c1_ProcessCheck(r), 0);
}

TEST_F(C1Receipt, RefreshOnUnregisteredRegisterKeepsTheChecksOff)
{
    emu.setUnregistered();
    EXPECT_TRUE(holder->RefreshDeviceInfo());
    // With all bits set, the mask excludes no variant or sign. That is how a register without
    // registration data leaves the checks off.
    EXPECT_EQ(holder->cachedTaxSystems(), 0xFF);
    EXPECT_EQ(holder->cachedAgentSigns(), 0xFF);
    EXPECT_TRUE(emu.commands(0x5C).size() == 1u) << "only parameter 200 is read";
}

// The receipt already exists when the shift parameter fails to read, so the call must still
// succeed. The number, fiscal sign and shift are compared with the document stored in the
// emulator.
TEST_F(C1Receipt, ReceiptNumbersComeFromTheDocumentWithoutTheShiftRead)
{
    emu.failParameter(206, 1, 1);
    C1CheckPackageRecord r = receipt();
    EXPECT_EQ(h().c1_ProcessCheck(r), 0);
    EXPECT_EQ(r.result, 0);
    const auto st = emu.state();
    const auto& doc = st.documents.at(st.lastDocumentNumber);
    EXPECT_EQ(r.CheckNumber, static_cast<int>(doc.number));
    EXPECT_EQ(r.FiscalSign, std::to_string(doc.fiscalSign));
    EXPECT_EQ(r.SessionNumber, doc.shiftNumber);
}

TEST_F(C1Receipt, AFailedReadAfterTheReceiptIsReadAgain)
{
    // The read of the document number after the receipt, not the one before.
    emu.setObserver([this](const JournalEntry& e) {
        // The failure is armed only once operation 4 is seen. Parameter 200 is also read before
        // the send, and a failure set up front would hit that read and stop the receipt.
        if (e.operation == 4)
            emu.failParameter(200, 1, 1);
    });
    C1CheckPackageRecord r = receipt();
    EXPECT_EQ(h().c1_ProcessCheck(r), 0) << r.description;
    const auto st = emu.state();
    const auto& doc = st.documents.at(st.lastDocumentNumber);
    EXPECT_EQ(r.CheckNumber, static_cast<int>(doc.number));
    EXPECT_EQ(r.FiscalSign, std::to_string(doc.fiscalSign));
    EXPECT_EQ(r.SessionNumber, doc.shiftNumber);
    // Only the read may be repeated. A second operation 4 would mean a second receipt.
    EXPECT_EQ(emu.operations(4).size(), 1u);
}

TEST_F(C1Receipt, UnreadableDocumentNumberBeforeTheSendSendsNothing)
{
    // Without it a lost answer could not be told from a refused receipt.
    emu.failParameter(200, 1, 1);
    C1CheckPackageRecord r = receipt();
    // The failed read's own code comes back, and the record must carry some text for it.
    EXPECT_EQ(h().c1_ProcessCheck(r), 1);
    EXPECT_FALSE(r.description.empty());
    EXPECT_TRUE(emu.operations(4).empty());
}

TEST_F(C1Receipt, FiscalSignBeforeTrailingBytesOfTheDocumentAnswerIsFound)
{
    // Three extra bytes follow the document data, so taking the sign from the very end of the
    // answer would give a wrong number.
    emu.updateState([](tv::fremu::RegisterState& s) { s.documentTrailer = {0x00, 0x00, 0x7F}; });
    C1CheckPackageRecord r = receipt();
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    const auto st = emu.state();
    EXPECT_EQ(r.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
    EXPECT_EQ(r.description, kOk);
}

TEST_F(C1Receipt, FiscalSignOfALongDocumentIsFound)
{
    // Places the fiscal sign at the end of the document. Together with nine positions, it has to
    // be found far from the start of the data.
    emu.updateState([](tv::fremu::RegisterState& s) { s.fiscalSignLast = true; });
    C1CheckPackageRecord r = receipt();
    for (int i = 0; i < 8; ++i)
        r.Positions.push_back(position("Товар с длинным наименованием номер " + std::to_string(i), 1000, 100));
    // The first position costs 4500 and the eight added ones 100 each, 5300 in all.
    r.Cash = 4500 + 800;
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    const auto st = emu.state();
    EXPECT_EQ(r.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
    EXPECT_EQ(r.description, kOk);
}

TEST_F(C1Receipt, RegisterRefusalCarriesItsText)
{
    // Unlike the local refusals, this one comes from the register. Its code is passed on
    // unchanged, its text goes into the description, and no receipt number is filled in.
    emu.failOperation(4, 31);
    C1CheckPackageRecord r = receipt();
    EXPECT_EQ(h().c1_ProcessCheck(r), 31);
    EXPECT_EQ(r.description, "Смена не открыта");
    EXPECT_EQ(r.CheckNumber, 0);
}

TEST_F(C1Receipt, ReceiptWithoutPositionsHasNo1059)
{
    C1CheckPackageRecord r = receipt();
    r.Positions.clear();
    // The result is deliberately left unchecked. What matters is that operation 4 still goes out,
    // without an empty 1059.
    h().c1_ProcessCheck(r);
    const auto sent = emu.operations(4);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(findTag(sent[0].tlv, 1059), nullptr);
}

TEST_F(C1Receipt, LongNamesAreCutAtTheirFirst128Characters)
{
    // Each of these letters takes two bytes in UTF-8, so the name has 200 characters in 400 bytes.
    // A cut by bytes would keep only 64 letters.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "Ж";
    C1CheckPackageRecord r = receipt();
    r.Positions[0].Name = name;
    C1FiscalString quoted = r.Positions[0];
    quoted.SignCalculationObject = 15;
    r.Positions.push_back(quoted);
    r.Cash = 9000;
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    const JournalEntry sent = sentOnce(4);
    std::string first128;
    for (int i = 0; i < 128; ++i)
        first128 += "Ж";
    EXPECT_EQ(sent.tlv[0].find(1030)->text(), first128);
    // The opening quote counts towards the 128 characters, which leaves room for 127 letters, or
    // 254 bytes. The closing quote falls beyond the limit and is lost.
    EXPECT_EQ(sent.tlv[1].find(1030)->text(), "\"" + first128.substr(0, 127 * 2));
}

// Covers the three cases of quoting: a bare name gets quotes, a quoted name keeps its single pair,
// and an empty name stays empty instead of becoming a pair of quotes.
TEST_F(C1Receipt, QuotesAreAddedOnceForObjects15And16)
{
    C1CheckPackageRecord r = receipt();
    r.Positions[0].Name = "Лотерея";
    r.Positions[0].SignCalculationObject = 16;
    C1FiscalString already = r.Positions[0];
    already.Name = "\"Билет\"";
    already.SignCalculationObject = 15;
    C1FiscalString empty = r.Positions[0];
    empty.Name = "";
    // The braces copy the elements before the assignment replaces the vector, so using
    // r.Positions[0] on both sides is valid.
    r.Positions = {r.Positions[0], already, empty};
    r.Cash = 13500;
    ASSERT_EQ(h().c1_ProcessCheck(r), 0) << r.description;
    const JournalEntry sent = sentOnce(4);
    EXPECT_EQ(sent.tlv[0].find(1030)->text(), "\"Лотерея\"");
    EXPECT_EQ(sent.tlv[1].find(1030)->text(), "\"Билет\"");
    EXPECT_TRUE(sent.tlv[2].find(1030)->value.empty());
}

TEST_F(C1Receipt, PositionItemsBeyond328BytesAreLeftOut)
{
    C1CheckPackageRecord r = receipt();
    // The name and the customs declaration alone take 450 bytes, well over the limit. The country
    // code between them still fits, so the cut falls at tag 1231.
    r.Positions[0].Name = std::string(250, 'N');
    r.Positions[0].CountryOfOrigin = "643";
    r.Positions[0].CustomsDeclaration = std::string(200, 'D');
    r.Positions[0].AdditionalAttribute = "tail";
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    const JournalEntry sent = sentOnce(4);
    const TlvNode& p = sent.tlv[0];
    EXPECT_NE(p.find(1230), nullptr);
    EXPECT_EQ(p.find(1231), nullptr);
    EXPECT_EQ(p.find(1191), nullptr) << "everything after the first item that does not fit";
    EXPECT_LE(p.value.size(), 328u);
}

// Two characters are too few for a marking code, yet they do not refuse the receipt as malformed
// Base64 does. The position then falls back on its GTIN, provided it has a stamp type.
TEST_F(C1Receipt, ShortMarkingCodeGivesWayToGtin)
{
    C1CheckPackageRecord r = receipt();
    r.Positions[0].MarkingCode = "AB";
    r.Positions[0].StampType = "02";
    r.Positions[0].GTIN = "04606203086627";
    C1FiscalString plain = r.Positions[0];
    // With no stamp type the GTIN is not used either, so the second position goes out without tag
    // 1162.
    plain.StampType.clear();
    r.Positions.push_back(plain);
    r.Cash = 9000;
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    const JournalEntry sent = sentOnce(4);
    ASSERT_NE(sent.tlv[0].find(1162), nullptr);
    uint8_t expected[kNomenclatureCodeSize];
    unsigned length = 0;
    // There is no serial number here, so the expected code is just prefix 01 and the GTIN, with no
    // 21 field and no separator.
    makeNomenclatureCode("0104606203086627", expected, &length);
    EXPECT_EQ(sent.tlv[0].find(1162)->value, Bytes(expected, expected + length));
    EXPECT_EQ(sent.tlv[1].find(1162), nullptr);
}

// Also fixes the order of the optional receipt tags and the choice of contact: with both phone and
// e-mail filled in, the phone takes the only 1008.
TEST_F(C1Receipt, UserAttributeValueGetsALeadingBlank)
{
    C1CheckPackageRecord r = receipt();
    r.Name = "a";
    r.Value = "b";
    r.AddressSettle = "Адрес";
    r.PlaceSettle = "Место";
    r.AdditionalAttribute = "доп";
    r.CustomerPhone = "+79991112233";
    r.CustomerEmail = "ignored@example.ru";
    r.CustomerInfo = "ООО Покупатель";
    r.CustomerINN = "7700000002";
    ASSERT_EQ(h().c1_ProcessCheck(r), 0);
    const JournalEntry sent = sentOnce(4);
    EXPECT_EQ(tagsOf(sent.tlv), (std::vector<uint16_t>{1059, 1021, 1055, 1054, 1031, 1008, 1227, 1228,
                                                       1084, 1009, 1187, 1192}));
    EXPECT_EQ(findTag(sent.tlv, 1008)->text(), "+79991112233");
    const TlvNode* attr = findTag(sent.tlv, 1084);
    EXPECT_EQ(attr->find(1085)->text(), "a");
    EXPECT_EQ(attr->find(1086)->text(), " b");
}

// ---------------------------------------------------------------------------
// Corrections

C1CorrectionRecord correction()
{
    C1CorrectionRecord c;
    c.CashierName = "Петров";
    c.CorrectionType = 1;
    c.TaxVariant = 0;
    c.PaymentType = 1;
    c.CorrectionBaseName = "Предписание";
    c.CorrectionBaseDate = "2021-03-04";
    c.CorrectionBaseNumber = "12";
    c.Sum = 1500;
    c.Cash = 1500;
    c.SumTAX20 = 250;
    return c;
}

TEST_F(C1Receipt, CorrectionGoesOutAndReportsTheShiftCounter)
{
    // Replaces the shift from SetUp with shift 7, which already has three receipts. The correction
    // becomes the fourth, which explains the 4 expected below.
    openShift(emu, 7, 3);
    C1CorrectionRecord c = correction();
    c.ElectronicPayment = 10;
    c.AdvancePayment = 20;
    c.SumTAX110 = 30;
    ASSERT_EQ(h().c1_ProcessCorrectionCheck(c), 0) << c.description;
    const JournalEntry sent = sentOnce(20);
    // The order differs from a receipt: payments come first and the cashier only after the tax
    // system. The two lists cannot share one expectation.
    EXPECT_EQ(tagsOf(sent.tlv), (std::vector<uint16_t>{1031, 1081, 1054, 1055, 1021, 1173, 1174, 1020,
                                                       1215, 1102, 1107}));
    const TlvNode* basis = findTag(sent.tlv, 1174);
    EXPECT_EQ(tagsOf(*basis), (std::vector<uint16_t>{1177, 1178, 1179}));
    EXPECT_EQ(basis->find(1178)->number(), 1614816000u); // 2021-03-04T00:00:00 counted as UTC
    const auto st = emu.state();
    EXPECT_EQ(c.CheckNumber, 4) << "the shift's receipt counter";
    EXPECT_EQ(c.SessionNumber, 7);
    EXPECT_EQ(c.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
    EXPECT_EQ(c.description, kOk);
}

TEST_F(C1Receipt, CorrectionDateWithTime)
{
    C1CorrectionRecord c = correction();
    c.CorrectionBaseDate = "2021-03-04T10:20:30";
    ASSERT_EQ(h().c1_ProcessCorrectionCheck(c), 0);
    // The time of day is added to the date's value: 10:20:30 is 37230 seconds, and 1614816000 +
    // 37230 = 1614853230.
    EXPECT_EQ(findTag(sentOnce(20).tlv, 1174)->find(1178)->number(), 1614853230u);
}

// The record is rebuilt before each case so that an earlier bad field cannot cause the next
// refusal. Tax variant 6 gives -208 here, while a receipt with the same variant gives -219.
TEST_F(C1Receipt, CorrectionRefusals)
{
    C1CorrectionRecord c = correction();
    c.CorrectionBaseDate = "04.03.2021";
    EXPECT_EQ(h().c1_ProcessCorrectionCheck(c), -202);
    EXPECT_EQ(c.description, "Ошибка разбора даты/времени");
    c = correction();
    c.TaxVariant = 6;
    EXPECT_EQ(h().c1_ProcessCorrectionCheck(c), -208);
    c = correction();
    c.SumTAX10 = INT64_MIN;
    EXPECT_EQ(h().c1_ProcessCorrectionCheck(c), -215);
    EXPECT_TRUE(nothingFiscalSent());
}

// The shift read fails as in the receipt test, but CheckNumber must still be the number within the
// shift and not the document number.
TEST_F(C1Receipt, CorrectionNumbersComeFromTheDocumentWithoutTheShiftRead)
{
    openShift(emu, 7, 3);
    emu.failParameter(206, 1, 1);
    C1CorrectionRecord c = correction();
    EXPECT_EQ(h().c1_ProcessCorrectionCheck(c), 0) << c.description;
    const auto st = emu.state();
    EXPECT_EQ(c.CheckNumber, 4) << "the receipt's number within the shift";
    EXPECT_EQ(c.SessionNumber, 7);
    EXPECT_EQ(c.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
}

TEST_F(C1Receipt, CorrectionWhoseAnswerIsLostIsReportedAsMade)
{
    openShift(emu, 7, 3);
    tv::fremu::FaultPlan lost(tv::fremu::Fault::BadCrc, 0x53);
    // Limits the damaged answer to operation 20, so other 0x53 commands are left alone.
    lost.selector = 20;
    emu.injectFault(lost);
    C1CorrectionRecord c = correction();
    ASSERT_EQ(h().c1_ProcessCorrectionCheck(c), 0) << c.description;
    const auto st = emu.state();
    // The correction must be recognised as made by reading the register. Sending it again would
    // register it twice, so exactly one operation 20 is allowed.
    EXPECT_EQ(sentOnce(20).operation, 20);
    EXPECT_EQ(c.CheckNumber, 4);
    EXPECT_EQ(c.SessionNumber, 7);
    EXPECT_EQ(c.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
    EXPECT_EQ(c.description, kOk);
}

// The service tells the holder when the answer of a receipt never reached
// the till. What the same package does next, by what came between.
enum class AfterMade { Undelivered, Delivered, UndeliveredThenOtherDocument, UndeliveredThenOtherPackage };

// Names what happens between two identical packages and how many receipts must exist at the end.
struct MemoryCase {
    const char* name;
    AfterMade after;
    std::size_t receipts; // receipts made in all
};

void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class C1PackageMemory : public C1Receipt, public ::testing::WithParamInterface<MemoryCase> {};

// A repeated package gets the stored answer only if the till was reported not to have received it
// and nothing else was made since. In the other cases an equal package is a new sale and needs its
// own receipt.
TEST_P(C1PackageMemory, TheSamePackageAnswersTheFirstReceiptOnlyWhileTheTillMayNotKnowIt)
{
    const MemoryCase& c = GetParam();
    C1CheckPackageRecord first = receipt();
    ASSERT_EQ(h().c1_ProcessCheck(first), 0) << first.description;
    // Taken before the switch, because the report or the other package moves the last document
    // number on.
    const uint32_t firstDocument = emu.state().lastDocumentNumber;
    switch (c.after) {
    case AfterMade::Undelivered:
        h().c1_AnswerNotDelivered();
        break;
    case AfterMade::Delivered:
        break;
    case AfterMade::UndeliveredThenOtherDocument: {
        h().c1_AnswerNotDelivered();
        lumo::trexch::C1ShiftResultRecord report;
        // The settlement report is a document too, and making it is enough to end the memory of
        // the first receipt.
        ASSERT_EQ(h().c1_ReportCurrentStatusOfSettlements(report), 0);
        break;
    }
    case AfterMade::UndeliveredThenOtherPackage: {
        h().c1_AnswerNotDelivered();
        C1CheckPackageRecord other = receipt();
        // One changed name makes this a different package, so it gets a receipt of its own and
        // replaces the remembered one.
        other.Positions.front().Name = "Молоко";
        ASSERT_EQ(h().c1_ProcessCheck(other), 0);
        break;
    }
    }
    C1CheckPackageRecord again = receipt();
    ASSERT_EQ(h().c1_ProcessCheck(again), 0) << again.description;

    const auto st = emu.state();
    std::size_t receipts = 0;
    // Documents are filtered by type because the report is stored among them and would spoil the
    // count.
    for (const auto& [number, doc] : st.documents)
        receipts += doc.type == tv::fremu::DocType::Receipt ? 1 : 0;
    EXPECT_EQ(receipts, c.receipts);
    // A single receipt means the repeat was answered with the first document. Otherwise the repeat
    // made the newest document, and its numbers are expected.
    const uint32_t answered = c.receipts == 1 ? firstDocument : st.lastDocumentNumber;
    EXPECT_EQ(again.CheckNumber, static_cast<int>(answered));
    EXPECT_EQ(again.FiscalSign, std::to_string(st.documents.at(answered).fiscalSign));
    EXPECT_EQ(again.SessionNumber, 5);
}

// The last case counts three: the first receipt, the other package, and the repeat, which is no
// longer remembered.
INSTANTIATE_TEST_SUITE_P(
    Cases, C1PackageMemory,
    ::testing::Values(MemoryCase{"Undelivered", AfterMade::Undelivered, 1},
                      MemoryCase{"Delivered", AfterMade::Delivered, 2},
                      MemoryCase{"UndeliveredThenAReport", AfterMade::UndeliveredThenOtherDocument, 2},
                      MemoryCase{"UndeliveredThenAnotherPackage",
                                 AfterMade::UndeliveredThenOtherPackage, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The notice applies to the latest package, even a refused one. It must not revive the earlier
// receipt, whose answer did reach the till, so the third call makes a second receipt.
TEST_F(C1Receipt, AnUndeliveredNoticeAfterAFailedPackageRemembersNothing)
{
    C1CheckPackageRecord made = receipt();
    ASSERT_EQ(h().c1_ProcessCheck(made), 0);
    C1CheckPackageRecord refused = receipt();
    refused.TaxVariant = 9;
    ASSERT_NE(h().c1_ProcessCheck(refused), 0);
    h().c1_AnswerNotDelivered();
    C1CheckPackageRecord again = receipt();
    ASSERT_EQ(h().c1_ProcessCheck(again), 0);
    EXPECT_EQ(emu.operations(4).size(), 2u) << "the notice belonged to the refused package";
}

// Here the register performs the correction but answers with code 4. The holder must trust the
// document it finds over that code, return 0 and fill in the numbers as usual.
TEST_F(C1Receipt, ARefusalAfterTheCorrectionWasMadeIsAnsweredWithItsNumbers)
{
    openShift(emu, 7, 3);
    tv::fremu::FaultPlan refused(tv::fremu::Fault::RefuseAfterActing, 0x53);
    refused.selector = 20;
    refused.code = 4;
    emu.injectFault(refused);
    C1CorrectionRecord c = correction();
    ASSERT_EQ(h().c1_ProcessCorrectionCheck(c), 0) << c.description;
    const auto st = emu.state();
    EXPECT_EQ(c.CheckNumber, 4);
    EXPECT_EQ(c.SessionNumber, 7);
    EXPECT_EQ(c.FiscalSign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
}

} // namespace
} // namespace frholder_test
