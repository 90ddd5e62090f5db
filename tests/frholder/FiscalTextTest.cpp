// Texts with characters outside the registers' code pages, through both
// command sets of the FR family, as the register decodes them from the TLV
// tree: every such character is one '?', and limits count characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/fr/Records.h"
#include "tests/frholder/HolderFixture.h"

namespace frholder_test {
namespace {

using tv::fremu::JournalEntry;
using tv::fremu::TlvNode;

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Expected texts from Python's codecs: the cashier (1021) is CP866 with
// errors="replace" (at most 328 characters); a product name (1030) goes
// through CP1251 first, cut to 128 characters, then CP866.
struct TextCase {
    const char* name;
    std::string text;
    std::string cashier;
    std::string product;
};

const std::vector<TextCase>& cases()
{
    static const std::vector<TextCase> table = {
        {"em dash", "Иванов — старший", "Иванов ? старший", "Иванов ? старший"},
        {"right single quote", "Tom’s", "Tom?s", "Tom?s"},
        {"euro sign", "Цена 5 €", "Цена 5 ?", "Цена 5 ?"},
        {"yo", "ёлка и Ёж", "ёлка и Ёж", "ёлка и Ёж"},
        {"outside the basic plane", "Пицца 🍕 большая", "Пицца ? большая", "Пицца ? большая"},
        {"in CP866 only", "√2 ≈ 1,41", "√2 ? 1,41", "?2 ? 1,41"},
        {"long", repeat("—", 400), repeat("?", 328), repeat("?", 128)},
    };
    return table;
}

class FiscalTexts : public HolderOnEmulator {
protected:
    void SetUp() override
    {
        HolderOnEmulator::SetUp();
        openShift(emu, 5);
    }

    // The receipt list the register received last (the one with a cashier).
    tv::fremu::TlvTree sentReceipt()
    {
        tv::fremu::TlvTree found;
        for (const JournalEntry& e : emu.commands(0x53))
            if (e.tlvOk && tv::fremu::findTag(e.tlv, 1021) != nullptr)
                found = e.tlv;
        emu.clearJournal();
        return found;
    }

    void expectTexts(const tv::fremu::TlvTree& tree, const TextCase& c)
    {
        const TlvNode* cashier = tv::fremu::findTag(tree, 1021);
        const TlvNode* position = tv::fremu::findTag(tree, 1059);
        ASSERT_NE(cashier, nullptr);
        ASSERT_NE(position, nullptr);
        const TlvNode* product = position->find(1030);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(cashier->text(), c.cashier);
        EXPECT_EQ(product->text(), c.product);
        // One byte for each character.
        EXPECT_EQ(cashier->value.size(), utf8Chars(c.cashier));
        EXPECT_EQ(product->value.size(), utf8Chars(c.product));
    }

    static size_t utf8Chars(const std::string& s)
    {
        size_t n = 0;
        for (char ch : s)
            n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        return n;
    }
};

TEST_F(FiscalTexts, BothCommandSetsSendOneQuestionMarkPerMissingCharacter)
{
    for (const TextCase& c : cases()) {
        SCOPED_TRACE(c.name);
        emu.clearJournal();

        lumo::trexch::NiboOpenCheckParams open;
        open.checkType = 0;
        open.taxSystem = 0;
        open.cashierName = c.text;
        ASSERT_EQ(h().OpenCheck(open), 0) << open.description;
        lumo::trexch::NiboGoodsItem item;
        item.productName = c.text;
        item.price = 100;
        item.qty = 10000;
        item.taxCode = 1;
        ASSERT_EQ(h().AddGoods(item), 0) << item.description;
        lumo::trexch::NiboCloseCheckParams close;
        close.cash = 100;
        ASSERT_EQ(h().CloseCheck(close), 0) << close.description;
        expectTexts(sentReceipt(), c);

        lumo::trexch::C1CheckPackageRecord r;
        r.CashierName = c.text;
        r.TaxVariant = 0;
        r.PaymentType = 1;
        lumo::trexch::C1FiscalString p;
        p.Name = c.text;
        p.Quantity = 1000;
        p.PriceWithDiscount = 100;
        p.Tax = "20";
        r.Positions.push_back(p);
        r.Cash = 100;
        ASSERT_EQ(h().c1_ProcessCheck(r), 0) << r.description;
        expectTexts(sentReceipt(), c);
    }
}

} // namespace
} // namespace frholder_test
