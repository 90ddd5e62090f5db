// A receipt whose close meets a cut of the link, through the real tilvard
// and the Vcom register emulator: the link is cut before the register got
// TicketClose, after it made the document (its answer lost), and while its
// answer was on the way. Each row runs the sale and then the retry a client
// makes; the register must hold exactly one receipt, and whenever the first
// close made it, the client's first answer is success with its numbers.
// The link waits run shortened in the service's test twin.
#include "tests/vcome2e/ServiceClient.h"

#include <algorithm>
#include <ostream>

#include "common/Base64.h"

namespace {

using namespace vcome2e;
using vcomemu::LinkCut;

enum class Road { Json, C1 };

struct CutRow {
    const char* name;
    Road road;
    LinkCut cut;
    // Whether the register makes the document on the first close.
    bool madeFirst;
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

class ReceiptOutcome : public ServiceRoad, public ::testing::WithParamInterface<CutRow> {
protected:
    ReceiptOutcome() : ServiceRoad(GetParam().road == Road::Json ? kFr3 : kFr2)
    {
        // The twin program with shortened link waits: the lost answer costs
        // 2 s, not 40.
        startOptions.shortLinkWaits = true;
    }

    std::vector<vcomemu::FiscalDocument> receipts() const { return reg.receipts(); }

    // The receipts after the first close, which must have made one when the
    // row says so; when one was made the first answer is success with its
    // document and shift numbers (under the road's own member names).
    std::vector<vcomemu::FiscalDocument> checkFirstAnswer(const CutRow& row, const json::Value& first,
                                                          const char* docMember, const char* shiftMember)
    {
        const auto made = receipts();
        if (row.madeFirst) {
            EXPECT_EQ(made.size(), 1u) << "the register did not make the receipt";
        }
        if (made.size() != 1) {
            EXPECT_NE(intOf(first, "result"), 0);
            return made;
        }
        EXPECT_EQ(intOf(first, "result"), 0) << textOf(first, "description") << "\n" << service.output();
        EXPECT_EQ(intOf(first, docMember), made[0].number);
        EXPECT_EQ(intOf(first, shiftMember), made[0].shiftNumber);
        return made;
    }

    void openSessionAndShift()
    {
        const json::Value opened = call(openSessionRequest());
        ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
        sessionKey = textOf(opened, "sessionKey");
        const json::Value shift = command("OpenShift", R"("cashierInfo":{"cashierName":"Иванова"})");
        ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
    }

    // The JSON road: the receipt is built, its close meets the cut, and the
    // client repeats "CloseCheck" whatever the first answer was.
    void jsonSale(const CutRow& row)
    {
        const json::Value check = command("OpenCheck", R"("checkType":0,"taxSystem":0,"cashierInfo":{"cashierName":"Иванова"})");
        ASSERT_EQ(intOf(check, "result"), 0) << textOf(check, "description");
        const json::Value added = command("AddGoods", R"("productName":"Молоко","qty":20000,"price":8990,"sum":17980,"taxCode":1)");
        ASSERT_EQ(intOf(added, "result"), 0) << textOf(added, "description");

        reg.fiscal->cutLinkOn(kTicketClose, row.cut);
        const json::Value first = command("CloseCheck", R"("payment":{"cash":20000})");
        const auto afterFirst = checkFirstAnswer(row, first, "fiscalDocNum", "shiftNum");
        if (afterFirst.size() == 1) {
            EXPECT_EQ(intOf(first, "checkNum"), afterFirst[0].checkNumber);
        }

        // The client repeats the close: refused after a success (no receipt
        // is open), carried out after a failure.
        const json::Value again = command("CloseCheck", R"("payment":{"cash":20000})");
        const auto afterRetry = receipts();
        ASSERT_EQ(afterRetry.size(), 1u) << "the sale was registered " << afterRetry.size() << " times";
        if (afterFirst.empty()) {
            ASSERT_EQ(intOf(again, "result"), 0) << textOf(again, "description");
            EXPECT_EQ(intOf(again, "fiscalDocNum"), afterRetry[0].number);
        } else {
            EXPECT_NE(intOf(again, "result"), 0);
        }
    }

    // The 1C road: the whole package goes in one command; 1C runs it again
    // only after a failure, once the client has dropped the open receipt.
    void c1Sale(const CutRow& row)
    {
        const std::string package = R"("Electronically":false,"CheckPackage":")" + encode64(kCheckPackage) + "\"";
        reg.fiscal->cutLinkOn(kTicketClose, row.cut);
        const json::Value first = command("C1_ProcessCheck", package);
        if (!checkFirstAnswer(row, first, "CheckNumber", "SessionNumber").empty())
            return;
        const json::Value reset = command("ResetCheck");
        EXPECT_EQ(intOf(reset, "result"), 0) << textOf(reset, "description");
        const json::Value again = command("C1_ProcessCheck", package);
        ASSERT_EQ(intOf(again, "result"), 0) << textOf(again, "description");
        const auto afterRetry = receipts();
        ASSERT_EQ(afterRetry.size(), 1u) << "the sale was registered " << afterRetry.size() << " times";
        EXPECT_EQ(intOf(again, "CheckNumber"), afterRetry[0].number);
    }
};

TEST_P(ReceiptOutcome, RegisteredOnceAndAnsweredAsMade)
{
    const CutRow& row = GetParam();
    openSessionAndShift();
    if (HasFatalFailure())
        return;
    if (row.road == Road::Json)
        jsonSale(row);
    else
        c1Sale(row);
    EXPECT_FALSE(reg.fiscal->state().ticketOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ReceiptOutcome,
    ::testing::Values(CutRow{"JsonBeforeRegisterGotClose", Road::Json, LinkCut::BeforeAcknowledge, false},
                      CutRow{"JsonAfterDocumentMade", Road::Json, LinkCut::AfterAcknowledge, true},
                      CutRow{"JsonDuringAnswer", Road::Json, LinkCut::InAnswer, true},
                      CutRow{"C1BeforeRegisterGotClose", Road::C1, LinkCut::BeforeAcknowledge, false},
                      CutRow{"C1AfterDocumentMade", Road::C1, LinkCut::AfterAcknowledge, true},
                      CutRow{"C1DuringAnswer", Road::C1, LinkCut::InAnswer, true}),
    [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

}  // namespace
