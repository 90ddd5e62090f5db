// Defaults and copies of the operation records.
#include <gtest/gtest.h>

#include "devices/fr/Records.h"

using namespace lumo::trexch;

namespace {

// Works for any record type that has these four members. The object is const, so a type without a
// constructor of its own must give its plain members initial values to compile here.
template <class Rec>
void expectFreshHead()
{
    const Rec rec;
    // 0 is the code whose text in the service layer's table reports success, so a record that no
    // operation has touched reads as successful.
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(rec.description, "");
    EXPECT_TRUE(rec.printDoc);
    EXPECT_EQ(rec.sessionId, "");
}

} // namespace

TEST(OperationRecords, FreshHeadsReportSuccessAndPrint)
{
    expectFreshHead<NiboResult>();
    expectFreshHead<C1CommonRecord>();
    expectFreshHead<C1ShiftResultRecord>();
    expectFreshHead<C1CheckPackageRecord>();
    expectFreshHead<C1CorrectionRecord>();
    expectFreshHead<NiboShiftRecord>();
    expectFreshHead<NiboStatusRecord>();
    expectFreshHead<NiboOpenCheckParams>();
    expectFreshHead<NiboGoodsItem>();
    expectFreshHead<NiboCloseCheckParams>();
    expectFreshHead<NiboMarkingCodeRecord>();
}

// Callers may leave these keys out, so changing a default changes what such a request means. The
// two record families differ here: the agent default is -1 in the C1 records and 255 in the Nibo
// ones.
TEST(OperationRecords, DefaultsOfTheRequestKeys)
{
    const C1CheckPackageRecord check;
    EXPECT_EQ(check.PaymentType, 1);
    EXPECT_EQ(check.TaxVariant, 0);
    EXPECT_EQ(check.AgentSign, -1);
    EXPECT_FALSE(check.Electronically);
    // The five sums are checked through their total, which a single non-zero default would change.
    EXPECT_EQ(check.Cash + check.ElectronicPayment + check.AdvancePayment + check.Credit +
                  check.CashProvision,
              0);

    const C1FiscalString position;
    EXPECT_EQ(position.SignMethodCalculation, 4);
    EXPECT_EQ(position.SignCalculationObject, 1);
    EXPECT_EQ(position.SignSubjectCalculationAgent, -1);

    EXPECT_EQ(C1DocumentLine{}.kind, -1);
    EXPECT_EQ(C1OperationFnRecord{}.ReasonCode, 99);
    EXPECT_EQ(C1OperationFnRecord{}.OperationType, 1);

    const NiboOpenCheckParams open;
    EXPECT_EQ(open.checkType, 0xFF);
    EXPECT_EQ(open.taxSystem, 0xFF);
    EXPECT_EQ(open.agentCode, 255);
    EXPECT_EQ(open.checkPrintDoc, 1);
    EXPECT_EQ(open.docType, -1);
    EXPECT_EQ(open.opID, -1);

    const NiboGoodsItem goods;
    EXPECT_EQ(goods.qty, 10000);
    EXPECT_EQ(goods.taxCode, 6);
    EXPECT_EQ(goods.paymentFormCode, 4);
    EXPECT_EQ(goods.productTypeCode, 1);
    EXPECT_EQ(goods.agentCode, 255);

    EXPECT_EQ(NiboReportRecord{}.reportCode, 1);
    EXPECT_EQ(NiboPrintElement{}.forcePrint, 1);
    EXPECT_TRUE(NiboStatusRecord{}.paperPresence);
    EXPECT_EQ(NiboMarkingCodeRecord{}.timeout, -1);
}

// Changes a text and a list in the copy, then checks that the source still has its own.
TEST(OperationRecords, CopyOfAGoodsItemIsIndependent)
{
    NiboGoodsItem source;
    source.productName = "Молоко";
    source.payingPhone = {"+79990000001", "+79990000002"};
    source.industryAttribute.push_back({"030", "26.03.2022", "477", "mode=1"});
    {
        // The inner block destroys the copy before the source is checked, so storage shared
        // between the two would show up as well.
        NiboGoodsItem copy = source;
        EXPECT_EQ(copy.productName, "Молоко");
        EXPECT_EQ(copy.payingPhone, source.payingPhone);
        ASSERT_EQ(copy.industryAttribute.size(), 1u);
        EXPECT_EQ(copy.industryAttribute[0].attrValue, "mode=1");
        copy.payingPhone.clear();
        copy.productName = "Кефир";
    }
    EXPECT_EQ(source.productName, "Молоко");
    EXPECT_EQ(source.payingPhone.size(), 2u);
}

// The ID of each position equals its index, which makes a reordering visible after the copy.
TEST(OperationRecords, ReceiptKeepsItsPositionsInOrder)
{
    NiboReceipt receipt;
    for (int i = 0; i < 3; ++i) {
        NiboGoodsItem item;
        item.productID = static_cast<std::uint32_t>(i);
        // Moving is fine because each pass of the loop builds a new item.
        receipt.goods.push_back(std::move(item));
    }
    NiboReceipt copy;
    // Assigns to an existing receipt on purpose, while the goods item test uses copy construction.
    copy = receipt;
    // ASSERT ends the test on a wrong size, before the loop below could index past the end.
    ASSERT_EQ(copy.goods.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(copy.goods[i].productID, i);
}
