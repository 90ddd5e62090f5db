// Receipts of the Vcom JSON command set against the register emulator:
// what the register receives for OpenCheck, AddGoods, CloseCheck and
// PrintFDCopy, what the records get back, and the receipt state between.
#include "tests/vcom-b/NiboRig.h"

#include "common/Encoding.h"

namespace vcomb {
namespace {

enum : std::uint16_t { kTicketOpen = 105, kTicketOper = 106, kTicketClose = 107, kTableParam = 109, kFdCopy = 117 };

// The INN has 16 digits, so a receipt opened with these parameters also exercises the cut to 12.
NiboOpenCheckParams openParams(std::uint8_t checkType = 0)
{
    NiboOpenCheckParams rec = withSession(NiboOpenCheckParams{});
    rec.checkType = checkType;
    rec.taxSystem = 1;
    rec.cashierName = "Иванова";
    rec.cashierINN = "1234567890123456";
    return rec;
}

// Quantities count ten-thousandths, so the default 10000 is one piece. The sum is rounded down:
// 999 * 15000 / 10000 gives 1498, not 1498.5.
NiboGoodsItem goods(std::int64_t price, std::int64_t qty = 10000)
{
    NiboGoodsItem rec = withSession(NiboGoodsItem{});
    rec.productName = "Хлеб";
    rec.price = price;
    rec.qty = qty;
    rec.sum = price * qty / 10000;
    return rec;
}

TEST(VcombOpenCheck, Fr2RequestAnswerAndDeviceInfoRead)
{
    NiboRig rig(kFr2);
    fr2::PrAnswTicketOpen answer;
    answer.set_checknumber(17);
    answer.set_shiftnumber(4);
    // This replaces the rig's default opening answer, which has no numbers worth checking; the 17
    // and 4 must come back in the record.
    rig.script->answer(kTicketOpen, answer);
    fr2::PrAnswGetTableParamKKT info;
    info.set_model(utf8ToCp1251("Велмар-245К"));
    info.set_maxgoodssum(500000);
    info.set_organizationname(utf8ToCp1251("ООО Ромашка"));
    rig.script->answer(kTableParam, info);

    NiboOpenCheckParams rec = openParams(1);
    rec.printDoc = false;
    rec.address = "Москва";
    rec.buyerINN = "7701";
    ASSERT_EQ(rig.mode->OpenCheck(rec), 0) << rec.description;
    EXPECT_EQ(rec.checkNum, 17u);
    EXPECT_EQ(rec.shiftNum, 4u);

    const auto req = rig.script->last<fr2::PrCmdTicketOpen>(kTicketOpen);
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
    EXPECT_EQ(req.queryparams().userparam().cashiername(), utf8ToCp1251("Иванова"));
    EXPECT_EQ(req.queryparams().userparam().cashierinn(), "123456789012");
    EXPECT_FALSE(req.queryparams().printdoc());
    // The wire counts payment types from 1 and the record from 0, so checkType 1 goes out as 2.
    EXPECT_EQ(req.paymenttype(), 2u);
    EXPECT_EQ(req.taxvariant(), 1u);
    EXPECT_EQ(req.addresssettle(), utf8ToCp1251("Москва"));
    EXPECT_EQ(req.customerinn(), "7701");
    // What the record does not give is left out of the request and not sent as an empty value. The
    // correction type is absent because checkType 1 is no correction.
    EXPECT_FALSE(req.has_placesettle());
    EXPECT_FALSE(req.has_correctiontype());
    EXPECT_FALSE(req.has_automatnum());

    // OpenCheck also reads the device info. The model is recoded to UTF-8, whereas
    // organizationName() keeps the CP1251 bytes as received.
    EXPECT_EQ(rig.mode->deviceInfo().model, "Велмар-245К");
    EXPECT_EQ(rig.mode->deviceInfo().maxGoodsSum, 500000);
    EXPECT_EQ(rig.mode->organizationName(), utf8ToCp1251("ООО Ромашка"));
    EXPECT_FALSE(rig.mode->receipt().result.printDoc);
    EXPECT_EQ(rig.mode->receipt().openParams.checkType, 1);

    // The cache is filled: the next receipt does not ask again.
    NiboOpenCheckParams again = openParams();
    ASSERT_EQ(rig.mode->OpenCheck(again), 0);
    EXPECT_EQ(rig.script->count(kTableParam), 1u);
    // The first receipt switched printing off. The second leaves the flag at its default, so the
    // old value must not survive a new opening.
    EXPECT_TRUE(rig.mode->receipt().result.printDoc);
}

// The device info read is a side step of OpenCheck: its error 475 is kept in deviceInfo().result,
// while the receipt itself reports 0.
TEST(VcombOpenCheck, FailedDeviceInfoReadDoesNotFailTheReceipt)
{
    NiboRig rig(kFr2);
    rig.script->answer(kTicketOpen, fr2::PrAnswTicketOpen{});
    rig.script->answer(kTableParam, withErr(fr2::PrAnswGetTableParamKKT{}, 475));
    NiboOpenCheckParams rec = openParams();
    EXPECT_EQ(rig.mode->OpenCheck(rec), 0);
    EXPECT_EQ(rig.mode->deviceInfo().result, 475);
    EXPECT_TRUE(rig.mode->deviceInfo().model.empty());
}

// In a row with a nonzero result paymentType is not looked at, since no request goes out.
struct CheckTypeRow {
    std::uint8_t checkType;
    std::uint32_t verProto;
    int result;
    std::uint32_t paymentType;
};

class VcombCheckType : public ::testing::TestWithParam<CheckTypeRow> {};

TEST_P(VcombCheckType, PaymentTypeOrRefusal)
{
    const CheckTypeRow row = GetParam();
    NiboRig rig(row.verProto);
    // The fr2 types suffice here, because the rows use just versions whose upper half is 2.
    rig.script->answer(kTicketOpen, fr2::PrAnswTicketOpen{});
    rig.script->answer(kTableParam, fr2::PrAnswGetTableParamKKT{});
    NiboOpenCheckParams rec = openParams(row.checkType);
    // Set for each row, as a correction without a cause date is refused with -514 and would hide
    // the result under test.
    rec.causeDocDate = "2024-05-06";
    EXPECT_EQ(rig.mode->OpenCheck(rec), row.result) << rec.description;
    if (row.result != 0) {
        // A refusal must come before anything is sent and still leave a description for the
        // caller.
        EXPECT_EQ(rig.script->count(kTicketOpen), 0u);
        EXPECT_FALSE(rec.description.empty());
        return;
    }
    const auto req = rig.script->last<fr2::PrCmdTicketOpen>(kTicketOpen);
    EXPECT_EQ(req.paymenttype(), row.paymentType);
    // Payment types from 5 up are the corrections, that is checkType 4 and higher, and only with
    // them does the request carry a correction type.
    EXPECT_EQ(req.has_correctiontype(), row.paymentType >= 5);
}

// The rows take both ends of each group: 0 and 3 for plain receipts, 4 and 7 for corrections, 8
// and 255 beyond the range. Type 4 on 0x20001 is a valid type on too old a protocol, which is why
// it gives -513 and not -514.
INSTANTIATE_TEST_SUITE_P(Rows, VcombCheckType,
                         ::testing::Values(CheckTypeRow{0, kFr2, 0, 1}, CheckTypeRow{3, kFr2, 0, 4},
                                           CheckTypeRow{4, kFr2, 0, 5}, CheckTypeRow{7, kFr2, 0, 8},
                                           CheckTypeRow{4, 0x20001, -513, 0}, CheckTypeRow{8, kFr2, -514, 0},
                                           CheckTypeRow{255, kFr2, -514, 0}));

// result is 0 or the refusal expected for this pair of correction type and cause date.
struct CorrectionRow {
    int correctionType;
    std::string causeDocDate;
    int result;
};

class VcombCorrection : public ::testing::TestWithParam<CorrectionRow> {};

TEST_P(VcombCorrection, TypeAndCauseDate)
{
    const CorrectionRow row = GetParam();
    NiboRig rig(kFr2);
    rig.script->answer(kTicketOpen, fr2::PrAnswTicketOpen{});
    rig.script->answer(kTableParam, fr2::PrAnswGetTableParamKKT{});
    // checkType 5 is a correction, so the correction type and the cause date are checked at all.
    NiboOpenCheckParams rec = openParams(5);
    rec.correctionType = row.correctionType;
    rec.causeDocDate = row.causeDocDate;
    rec.causeName = "Предписание";
    rec.causeDocNum = "N12";
    EXPECT_EQ(rig.mode->OpenCheck(rec), row.result);
    if (row.result != 0) {
        EXPECT_EQ(rec.description, "Параметр отсутствует или имеет не верное значение");
        EXPECT_EQ(rig.script->count(kTicketOpen), 0u);
        return;
    }
    const auto req = rig.script->last<fr2::PrCmdTicketOpen>(kTicketOpen);
    EXPECT_EQ(req.correctiontype(), static_cast<std::uint32_t>(row.correctionType));
    EXPECT_EQ(req.causename(), utf8ToCp1251("Предписание"));
    EXPECT_EQ(req.causedocnum(), "N12");
    // The rows that get here spell the same day with and without a time part, and both must give
    // 6, 5 and 2024.
    EXPECT_EQ(req.causedocdate().day(), 6u);
    EXPECT_EQ(req.causedocdate().month(), 5u);
    EXPECT_EQ(req.causedocdate().year(), 2024u);
}

// Types 0 and 1 pass and 2 does not. A date must start with the year and may have a time behind
// it; an empty or day-first date is refused, not skipped.
INSTANTIATE_TEST_SUITE_P(Rows, VcombCorrection,
                         ::testing::Values(CorrectionRow{0, "2024-05-06", 0},
                                           CorrectionRow{1, "2024-05-06T10:11:12", 0},
                                           CorrectionRow{2, "2024-05-06", -514}, CorrectionRow{0, "", -514},
                                           CorrectionRow{0, "06.05.2024", -514}));

TEST(VcombOpenCheck, Fr3BuyerOperationAndIndustryData)
{
    NiboRig rig(kFr3);
    fr3::PrAnswTicketOpen answer;
    // In fr3 the receipt and shift numbers sit in a nested result message, while fr2 has them at
    // the top level.
    answer.mutable_ticketopenresult()->set_checknumber(3);
    answer.mutable_ticketopenresult()->set_shiftnumber(9);
    rig.script->answer(kTicketOpen, answer);
    fr3::PrAnswGetTableParamKKT info;
    info.set_model("245K");
    info.mutable_regparams()->set_organizationname("ORG");
    rig.script->answer(kTableParam, info);

    NiboOpenCheckParams rec = openParams(0);
    rec.birthday = "1990-02-03";
    // One character too long for the field: the request is expected to carry "643", just as "0301"
    // below is cut to "030".
    rec.citizenship = "6431";
    rec.docType = 21;
    rec.opID = 7;
    rec.opTime = "2024-01-02T03:04:05";
    // 80 characters against a limit of 64; longer text is cut and not refused.
    rec.orcAttrValue = std::string(80, 'x');
    rec.timeZone = 3;
    rec.industryAttribute.push_back({"0301", "2023-12-01", "N5", "val"});
    // This attribute has nothing but a value. Its empty strings must be left out of the request,
    // and its empty date must not be refused the way an unreadable one is.
    rec.industryAttribute.push_back({"", "", "", "only value"});
    ASSERT_EQ(rig.mode->OpenCheck(rec), 0) << rec.description;
    EXPECT_EQ(rec.checkNum, 3u);
    EXPECT_EQ(rec.shiftNum, 9u);

    const auto req = rig.script->last<fr3::PrCmdTicketOpen>(kTicketOpen);
    EXPECT_EQ(req.customerdateofbirth().year(), 1990u);
    EXPECT_EQ(req.customercitizenship(), "643");
    EXPECT_EQ(req.customerdoctypecode(), 21u);
    EXPECT_FALSE(req.has_customerdocdata());
    EXPECT_EQ(req.operattributeid(), 7u);
    // The seconds are the last part of opTime, so a 5 here shows that the whole time of day was
    // read.
    EXPECT_EQ(req.operattributedate().time().sec(), 5u);
    EXPECT_EQ(req.operattributedata().size(), 64u);
    EXPECT_EQ(req.timezone(), 3u);
    ASSERT_EQ(req.indattribute_size(), 2);
    EXPECT_EQ(req.indattribute(0).foiv(), "030");
    EXPECT_EQ(req.indattribute(0).date().day(), 1u);
    EXPECT_FALSE(req.indattribute(1).has_foiv());
    EXPECT_FALSE(req.indattribute(1).has_date());
    EXPECT_EQ(req.indattribute(1).value(), "only value");
    EXPECT_EQ(rig.mode->organizationName(), "ORG");

    NiboOpenCheckParams bad = openParams(0);
    // A date that cannot be read stops the receipt before it is sent, so the count stays at the
    // one request of the first receipt.
    bad.birthday = "not a date";
    EXPECT_EQ(rig.mode->OpenCheck(bad), -514);
    EXPECT_EQ(rig.script->count(kTicketOpen), 1u);
}

TEST(VcombOpenCheck, RegisterErrorAndLinkTimeout)
{
    NiboRig rig(kFr2);
    // The message travels as CP1251 bytes, and the description is expected as UTF-8 text.
    rig.script->answer(kTicketOpen, withErr(fr2::PrAnswTicketOpen{}, 474, "\xCD\xC5\xD2 \xD1\xCC\xC5\xCD\xDB"));
    NiboOpenCheckParams rec = openParams();
    EXPECT_EQ(rig.mode->OpenCheck(rec), 474);
    EXPECT_EQ(rec.description, "Нет смены");
    EXPECT_EQ(rec.checkNum, 0u);
    // The parameters become part of the receipt state only after the register accepts the opening;
    // after an error the state must not show this cashier.
    EXPECT_EQ(rig.mode->receipt().openParams.cashierName, "");

    // The answer with error 474 is still installed, but silence takes precedence, so the wait runs
    // out and the link's own error -217 is returned.
    rig.script->silence(kTicketOpen);
    NiboOpenCheckParams late = openParams();
    EXPECT_EQ(rig.mode->OpenCheck(late), -217);
    EXPECT_EQ(late.description, "Ошибка физического обмена : Канал: Таймаут");
}

// The version check stands in front of each of the four operations. The empty journal shows that
// OpenCheck does not even read the device info first.
TEST(VcombReceipt, UnsupportedProtocolSendsNothing)
{
    NiboRig rig(0x30000);
    NiboOpenCheckParams open = openParams();
    NiboGoodsItem item = goods(100);
    NiboCloseCheckParams close = withSession(NiboCloseCheckParams{});
    NiboFdCopyRecord copy = withSession(NiboFdCopyRecord{});
    EXPECT_EQ(rig.mode->OpenCheck(open), -507);
    EXPECT_EQ(open.description, "Команда не реализована в данной ККТ");
    EXPECT_EQ(rig.mode->AddGoods(item), -507);
    EXPECT_EQ(rig.mode->CloseCheck(close), -507);
    EXPECT_EQ(rig.mode->PrintFDCopy(copy), -507);
    EXPECT_TRUE(rig.script->requests().empty());
}

// ---- AddGoods ----------------------------------------------------------------

struct QtyRow {
    // qty is what the record holds, in ten-thousandths of a piece, and count what the request must
    // carry, in thousandths.
    std::int64_t qty;
    std::uint32_t count;
};

class VcombQuantity : public ::testing::TestWithParam<QtyRow> {};

TEST_P(VcombQuantity, TenThousandthsBecomeThousandths)
{
    NiboRig rig(kFr2);
    NiboGoodsItem item = goods(1000, GetParam().qty);
    // No receipt is opened first: the rig answers a lone position with success, and the command
    // set does not insist on an open receipt.
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    EXPECT_EQ(rig.script->last<fr2::PrCmdTicketOper>(kTicketOper).count(), GetParam().count);
}

// The last digit is dropped, not rounded: 25005 / 10 gives 2500 and 15 gives 1. A quantity of 9
// becomes 0 and is sent even so.
INSTANTIATE_TEST_SUITE_P(Rows, VcombQuantity,
                         ::testing::Values(QtyRow{15, 1}, QtyRow{9, 0}, QtyRow{10000, 1000}, QtyRow{25005, 2500}));

TEST(VcombAddGoods, Fr2RequestAndAnswer)
{
    NiboRig rig(kFr2);
    fr2::PrAnswTicketOper answer;
    answer.set_checknumber(5);
    answer.set_sessionnumber(6);
    // The wire number is wider than the record's. 2^32 + 2 must arrive as 2, its low 32 bits.
    answer.set_goodsnum((std::uint64_t{1} << 32) + 2);
    answer.set_goodssum(1499);
    answer.set_taxsum(11);
    answer.set_checksum(4000);
    rig.script->answer(kTicketOper, answer);

    // One and a half pieces at 999 make 1498.5. goods() put 1498 in item.sum, but the receipt
    // total below is expected as 1499, so item.sum is not simply added up.
    NiboGoodsItem item = goods(999, 15000);
    // 140 characters against a limit of 128 for the name; the 70 of addInfo meet a limit of 64.
    // Both are cut without an error.
    item.productName = std::string(140, 'a');
    item.productID = 77;
    item.section = 0;
    item.taxCode = 1;
    item.exciseAmount = 5;
    item.countryOfOrigin = "643";
    item.agentCode = 2;
    item.payingPhone = {"+79001234567"};
    item.operatorPhone = {"89001234567"};
    item.supplierName = "Поставщик";
    item.addInfo = std::string(70, 'z');
    item.nomenclatureCode = "NC";
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    EXPECT_EQ(rig.mode->receiptTotal(), 1499u);
    EXPECT_EQ(item.checkNum, 5u);
    EXPECT_EQ(item.shiftNum, 6u);
    EXPECT_EQ(item.goodsNum, 2u);
    EXPECT_EQ(item.goodsSum, 1499u);
    EXPECT_EQ(item.taxSum, 11u);
    EXPECT_EQ(item.checkSum, 4000u);

    const auto req = rig.script->last<fr2::PrCmdTicketOper>(kTicketOper);
    EXPECT_EQ(req.sessionid(), kSession);
    EXPECT_EQ(req.name().size(), 128u);
    EXPECT_EQ(req.price(), 999u);
    EXPECT_EQ(req.count(), 1500u);
    // Code 1 becomes 10 on this protocol version; VcombTax has the other versions.
    EXPECT_EQ(req.taxnum(), 10u);
    EXPECT_EQ(req.plu(), 77u);
    // Section 0 is still a section for fr2 and is sent.
    EXPECT_TRUE(req.has_section());
    EXPECT_EQ(req.discountsum(), 0);
    // The agent is numbered one higher on the wire, so agentCode 2 goes out as 3.
    EXPECT_EQ(req.agent(), 3u);
    // The plus sign is taken off the paying agent's phone. The field checked next must stay absent
    // although the record has an operatorPhone.
    EXPECT_EQ(req.agentdata().payingagentphone(), "79001234567");
    EXPECT_FALSE(req.agentdata().has_receivepaymentsoperatorphone());
    EXPECT_EQ(req.purveyordata().purveyorname(), utf8ToCp1251("Поставщик"));
    EXPECT_EQ(req.excise(), 5u);
    EXPECT_EQ(req.codcountry(), "643");
    EXPECT_EQ(req.exttextdata().size(), 64u);
    // On fr2 the nomenclature code travels in the marking field of the product code data.
    EXPECT_EQ(req.goodcodedata().marking(), "NC");
    EXPECT_FALSE(req.has_taxsum());
}

TEST(VcombAddGoods, PriceLimitFromDeviceInfo)
{
    NiboRig rig(kFr2);
    // No device info has been read yet, but a limit already holds, and a price of 1000000000 is
    // over it.
    NiboGoodsItem big = goods(1000000000);
    EXPECT_EQ(rig.mode->AddGoods(big), 485);
    EXPECT_EQ(big.description, "Стоимость больше разрешённой");
    // The limit covers the amount as well as the price: two pieces at 999999999 come to
    // 1999999998.
    NiboGoodsItem many = goods(999999999, 20000);
    EXPECT_EQ(rig.mode->AddGoods(many), 485);
    EXPECT_EQ(rig.script->count(kTicketOper), 0u);
    // A position stopped by the limit adds nothing to the total, in contrast to one that the
    // register itself refuses.
    EXPECT_EQ(rig.mode->receiptTotal(), 0u);

    fr2::PrAnswGetTableParamKKT info;
    info.set_model("245K");
    info.set_maxgoodssum(5000);
    rig.script->answer(kTableParam, info);
    NiboCommonInfo common = withSession(NiboCommonInfo{});
    // GetCommonInfo reads the table parameters and so brings in the register's own limit of 5000,
    // which replaces the one used before.
    ASSERT_EQ(rig.mode->GetCommonInfo(common), 0);
    NiboGoodsItem over = goods(5001);
    EXPECT_EQ(rig.mode->AddGoods(over), 485);
    // The limit is inclusive: 5001 is refused and exactly 5000 passes.
    NiboGoodsItem at = goods(5000);
    EXPECT_EQ(rig.mode->AddGoods(at), 0);
}

TEST(VcombAddGoods, NegativeAmountsAreRefused)
{
    NiboRig rig(kFr2);
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be deduced.
    for (auto change : {+[](NiboGoodsItem& g) { g.price = -1; }, +[](NiboGoodsItem& g) { g.qty = -10; },
                        +[](NiboGoodsItem& g) { g.sum = -5; }}) {
        // A new item in each round keeps the other two amounts valid, so each refusal comes from
        // the one negative value.
        NiboGoodsItem item = goods(100);
        change(item);
        EXPECT_EQ(rig.mode->AddGoods(item), -514);
    }
    EXPECT_EQ(rig.script->count(kTicketOper), 0u);
    EXPECT_EQ(rig.mode->receiptTotal(), 0u);
}

// taxNum is the number expected in the request; a row with a nonzero result ends before it is
// compared.
struct TaxRow {
    std::uint32_t verProto;
    int taxCode;
    int result;
    std::uint32_t taxNum;
};

class VcombTax : public ::testing::TestWithParam<TaxRow> {};

TEST_P(VcombTax, TaxNumByProtocol)
{
    const TaxRow row = GetParam();
    NiboRig rig(row.verProto);
    NiboGoodsItem item = goods(100);
    item.taxCode = row.taxCode;
    EXPECT_EQ(rig.mode->AddGoods(item), row.result) << item.description;
    if (row.result != 0) {
        EXPECT_EQ(item.description, "Касса не поддерживает НДС 22%");
        EXPECT_EQ(rig.script->count(kTicketOper), 0u);
        return;
    }
    if (row.verProto >> 16 == 10)
        EXPECT_EQ(rig.script->last<fr3::PrCmdTicketOper>(kTicketOper).taxnum(), row.taxNum);
    else
        EXPECT_EQ(rig.script->last<fr2::PrCmdTicketOper>(kTicketOper).taxnum(), row.taxNum);
}

// Neighbouring versions show where the mapping changes. Code 1 is 4 on 0x20101 but 10 on 0x20102.
// Code 11 is refused with -523 on 0xA0002 and goes out as 4 on 0xA0003. Code 6 maps to 0, which is
// a valid tax number and not a refusal.
INSTANTIATE_TEST_SUITE_P(Rows, VcombTax,
                         ::testing::Values(TaxRow{0x20101, 1, 0, 4}, TaxRow{0x20101, 3, 0, 5},
                                           TaxRow{0x20101, 6, 0, 0}, TaxRow{0x20101, 11, -523, 0},
                                           TaxRow{0x20102, 1, 0, 10}, TaxRow{0x20102, 12, 0, 5},
                                           TaxRow{0xA0002, 11, -523, 0}, TaxRow{0xA0003, 11, 0, 4},
                                           TaxRow{0xA0003, 10, 0, 9}));

TEST(VcombAddGoods, Fr3SectionMeasureAndProductCodes)
{
    NiboRig rig(kFr3);
    NiboGoodsItem item = goods(250);
    item.measureUnit = 11;
    item.mc = "4006381333931"; // EAN-13 with a valid check digit
    item.addInfo = "text";
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    const auto req = rig.script->last<fr3::PrCmdTicketOper>(kTicketOper);
    // Unlike the fr2 request, this one goes out without a section.
    EXPECT_FALSE(req.has_section());
    EXPECT_EQ(req.measureunit(), 11u);
    ASSERT_TRUE(req.has_goodcodedata());
    // The full mark must be present although it is empty, so presence and value are checked apart;
    // a check of the value alone would also pass for a missing field.
    EXPECT_TRUE(req.goodcodedata().has_markfull());
    EXPECT_EQ(req.goodcodedata().markfull(), "");
    EXPECT_EQ(req.goodcodedata().markcode(), "4006381333931");
    // The plain EAN-13 is sent twice: as the mark code and as a single product code entry of type
    // 2.
    ASSERT_EQ(req.goodcodedata().prodcode_size(), 1);
    EXPECT_EQ(req.goodcodedata().prodcode(0).prodcodetype(), 2u);
    // Firmware of 2024 is older than the position text.
    EXPECT_FALSE(req.has_exttextdata());
}

TEST(VcombAddGoods, Fr3PositionTextOnNewerFirmware)
{
    // The build date is what sets this rig apart from the one above. The two tests bracket the
    // date from which the text is sent but do not pin it down. The 70 characters are cut to 64
    // here too.
    NiboRig rig(kFr3, "01.02.2025");
    NiboGoodsItem item = goods(250);
    item.addInfo = std::string(70, 't');
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    EXPECT_EQ(rig.script->last<fr3::PrCmdTicketOper>(kTicketOper).exttextdata().size(), 64u);
}

TEST(VcombOpenCheck, NegativeCodesAreLeftOut)
{
    NiboRig rig(kFr3);
    fr3::PrAnswGetTableParamKKT info;
    info.set_model("245K");
    rig.script->answer(kTableParam, info);
    NiboOpenCheckParams rec = openParams(0);
    // A negative code means that nothing was given, not an error. Put into an unsigned 32-bit
    // field, -7 would read 4294967289.
    rec.docType = -7;
    rec.opID = -2;
    rec.timeZone = -3;
    ASSERT_EQ(rig.mode->OpenCheck(rec), 0);
    const auto req = rig.script->last<fr3::PrCmdTicketOpen>(kTicketOpen);
    EXPECT_FALSE(req.has_customerdoctypecode());
    EXPECT_FALSE(req.has_operattributeid());
    EXPECT_FALSE(req.has_timezone());
}

TEST(VcombAddGoods, Fr3MarkingCodeNeedsAnAcceptedCheck)
{
    NiboRig rig(kFr3);
    NiboGoodsItem item = goods(250);
    item.mc = "0104600439931256215>LN;Ug";
    // Without a planned status the receipt's type decides, and no receipt
    // is open.
    EXPECT_EQ(rig.mode->AddGoods(item), -522);
    EXPECT_EQ(item.description, "Тип чека не позволяет ипользовать маркировку");
    fr3::PrAnswGetTableParamKKT info;
    info.set_model("245K");
    rig.script->answer(kTableParam, info);
    NiboOpenCheckParams open = openParams(0);
    // An open sale receipt answers the question of the type, so the same item now fails one step
    // later, with -520 for the missing check of its code.
    ASSERT_EQ(rig.mode->OpenCheck(open), 0);
    EXPECT_EQ(rig.mode->AddGoods(item), -520);
    EXPECT_EQ(item.description, "Нет проверки КМ с заданными параметрами");
    // Naming a planned status does not replace the check of the code, so the refusal stays the
    // same.
    item.hasPlannedStatus = true;
    item.plannedStatus = 1;
    EXPECT_EQ(rig.mode->AddGoods(item), -520);
    EXPECT_EQ(rig.script->count(kTicketOper), 0u);
    // The refused positions still counted: the total is what the register
    // would have been asked for.
    EXPECT_EQ(rig.mode->receiptTotal(), 500u); // since the receipt opened
}

TEST(VcombAddGoods, Fr2BinaryMarkFromBase64)
{
    NiboRig rig(kFr2);
    NiboGoodsItem item = goods(100);
    // The value decodes as base64 but is not recognised as a code, so the position is still sent,
    // without product code data.
    item.markingCode = "RFIAAAAAAAA="; // not a code the nomenclature reader knows
    ASSERT_EQ(rig.mode->AddGoods(item), 0) << item.description;
    EXPECT_FALSE(rig.script->last<fr2::PrCmdTicketOper>(kTicketOper).has_goodcodedata());
    // The accepted position above has already been sent, so the loop is measured against this
    // count and not against 0.
    const auto sent = rig.script->count(kTicketOper);
    for (const char* code : {"!!!", "A"}) {
        // Names the code of the current round in a failure message, as both rounds share the same
        // expectation.
        SCOPED_TRACE(code);
        NiboGoodsItem bad = goods(100);
        bad.markingCode = code;  // not base64, or nothing once decoded
        EXPECT_EQ(rig.mode->AddGoods(bad), -514);
    }
    EXPECT_EQ(rig.script->count(kTicketOper), sent) << "a refused position is never sent";
}

// ---- CloseCheck --------------------------------------------------------------

struct PaymentRow {
    std::uint64_t total;
    std::int64_t cash, ecash, prepayment;
    std::optional<std::uint64_t> sentCash, sentEcash, sentPrepayment;
};

class VcombPayments : public ::testing::TestWithParam<PaymentRow> {};

TEST_P(VcombPayments, Normalised)
{
    const PaymentRow row = GetParam();
    NiboRig rig(kFr2);
    if (row.total != 0) {
        // One piece at the price of the row's total makes the receipt total equal to it.
        NiboGoodsItem item = goods(static_cast<std::int64_t>(row.total));
        ASSERT_EQ(rig.mode->AddGoods(item), 0);
    }
    rig.script->answer(kTicketClose, fr2::PrAnswTicketClose{});
    NiboCloseCheckParams rec = withSession(NiboCloseCheckParams{});
    rec.cash = row.cash;
    rec.ecash = row.ecash;
    rec.prepayment = row.prepayment;
    ASSERT_EQ(rig.mode->CloseCheck(rec), 0) << rec.description;
    const auto pay = rig.script->last<fr2::PrCmdTicketClose>(kTicketClose).payments();
    // Presence is checked apart from the value, because an absent amount and a sent 0 both read as
    // 0.
    EXPECT_EQ(pay.has_cash(), row.sentCash.has_value());
    if (row.sentCash) { EXPECT_EQ(pay.cash(), *row.sentCash); }
    EXPECT_EQ(pay.has_electronicpayment(), row.sentEcash.has_value());
    if (row.sentEcash) { EXPECT_EQ(pay.electronicpayment(), *row.sentEcash); }
    EXPECT_EQ(pay.has_advancepayment(), row.sentPrepayment.has_value());
    if (row.sentPrepayment) { EXPECT_EQ(pay.advancepayment(), *row.sentPrepayment); }
    // A successful close clears the total, so the next receipt does not start with this one's
    // amount.
    EXPECT_EQ(rig.mode->receiptTotal(), 0u);
}

// With no amounts given, the whole total goes out as cash, even when it is 0. Electronic payment
// and prepayment are each cut to the total, 200000 to 150000. The cut looks at one amount at a
// time: 100000 + 100000 is more than 150000, yet both are sent unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, VcombPayments,
    ::testing::Values(PaymentRow{150000, 0, 0, 0, 150000, {}, {}}, PaymentRow{0, 0, 0, 0, 0, {}, {}},
                      PaymentRow{150000, 0, 200000, 0, {}, 150000, {}},
                      PaymentRow{150000, 100000, 100000, 0, 100000, 100000, {}},
                      PaymentRow{150000, 0, 0, 200000, {}, {}, 150000},
                      PaymentRow{150000, 0, 100000, 100000, {}, 100000, 100000}));

TEST(VcombCloseCheck, FailedPositionStillCountsAndFailedCloseKeepsTotal)
{
    NiboRig rig(kFr2);
    NiboGoodsItem ok = goods(1000);
    ASSERT_EQ(rig.mode->AddGoods(ok), 0);
    rig.script->answer(kTicketOper, withErr(fr2::PrAnswTicketOper{}, 475));
    NiboGoodsItem refused = goods(500);
    // The register's refusal is passed on, but the position has already been added: 1000 + 500 =
    // 1500.
    EXPECT_EQ(rig.mode->AddGoods(refused), 475);
    EXPECT_EQ(rig.mode->receiptTotal(), 1500u);

    rig.script->answer(kTicketClose, withErr(fr2::PrAnswTicketClose{}, 475));
    NiboCloseCheckParams first = withSession(NiboCloseCheckParams{});
    EXPECT_EQ(rig.mode->CloseCheck(first), 475);
    // The total must survive a failed close, because the repeated close below computes its cash
    // from it again. Clearing it here would make the second request carry 0.
    EXPECT_EQ(rig.mode->receiptTotal(), 1500u);
    EXPECT_EQ(rig.script->last<fr2::PrCmdTicketClose>(kTicketClose).payments().cash(), 1500u);

    fr2::PrAnswTicketClose done;
    // This sign is above 2147483647, the largest signed 32-bit number, so a conversion through int
    // would print a negative value.
    done.set_fiscalsign(3987654321u);
    done.set_fiscaldocnum(44);
    done.set_checknumber(8);
    done.set_shiftnumber(2);
    done.set_ofdurl(utf8ToCp1251("ofd.ру"));
    // The register gives a two-digit year and no seconds; the record must show 2024 and 00.
    setDateTime(*done.mutable_fdocdatatime(), 24, 3, 5, 14, 7);
    rig.script->answer(kTicketClose, done);
    NiboCloseCheckParams second = withSession(NiboCloseCheckParams{});
    ASSERT_EQ(rig.mode->CloseCheck(second), 0);
    EXPECT_EQ(rig.script->last<fr2::PrCmdTicketClose>(kTicketClose).payments().cash(), 1500u);
    EXPECT_EQ(second.fiscalSign, "3987654321");
    EXPECT_EQ(second.fiscalDocNum, 44u);
    EXPECT_EQ(second.checkNum, 8u);
    EXPECT_EQ(second.shiftNum, 2u);
    EXPECT_EQ(second.checkUrl, "ofd.ру");
    EXPECT_EQ(second.dateTime, "2024-03-05T14:07:00");
    EXPECT_EQ(second.change, 0u);

    // A receipt of nothing still names its (zero) cash payment.
    rig.script->answer(kTicketOpen, fr2::PrAnswTicketOpen{});
    NiboOpenCheckParams reopen = openParams();
    ASSERT_EQ(rig.mode->OpenCheck(reopen), 0) << reopen.description;
    // No position and no payment were given, so this close is the case of a zero total after a
    // real opening.
    NiboCloseCheckParams third = withSession(NiboCloseCheckParams{});
    ASSERT_EQ(rig.mode->CloseCheck(third), 0);
    const auto pay = rig.script->last<fr2::PrCmdTicketClose>(kTicketClose).payments();
    EXPECT_TRUE(pay.has_cash());
    EXPECT_EQ(pay.cash(), 0u);
}

// At most one of phone and email is set in a row; with both empty the contact must be dropped
// without an error.
struct ContactRow {
    std::string to;
    std::string phone, email; // fr2 fields; empty = not sent
};

class VcombContact : public ::testing::TestWithParam<ContactRow> {};

TEST_P(VcombContact, PhoneOrEmail)
{
    const ContactRow row = GetParam();
    {
        // The inner scope takes this rig down before the fr3 one is built, so the two do not run
        // at the same time.
        NiboRig rig(kFr2);
        NiboCloseCheckParams rec = withSession(NiboCloseCheckParams{});
        rec.sendCheckTo = row.to;
        rig.script->answer(kTicketClose, fr2::PrAnswTicketClose{});
        ASSERT_EQ(rig.mode->CloseCheck(rec), 0);
        const auto req = rig.script->last<fr2::PrCmdTicketClose>(kTicketClose);
        EXPECT_EQ(req.customerphone(), row.phone);
        EXPECT_EQ(req.has_customerphone(), !row.phone.empty());
        EXPECT_EQ(req.customeremail(), row.email);
        EXPECT_EQ(req.has_customeremail(), !row.email.empty());
    }
    NiboRig rig(kFr3);
    NiboCloseCheckParams rec = withSession(NiboCloseCheckParams{});
    rec.sendCheckTo = row.to;
    rig.script->answer(kTicketClose, fr3::PrAnswTicketClose{});
    ASSERT_EQ(rig.mode->CloseCheck(rec), 0);
    // fr3 has one contact field for both kinds. As no row sets phone and email together, joining
    // them gives whichever is expected, or nothing.
    EXPECT_EQ(rig.script->last<fr3::PrCmdTicketClose>(kTicketClose).customercontact(), row.phone + row.email);
}

// A phone is digits with an optional plus, and it keeps the plus here, unlike the agent's phone in
// AddGoods. One letter in the number turns it into an email, even without an @ sign. "a@bc" is
// sent as neither.
INSTANTIATE_TEST_SUITE_P(Rows, VcombContact,
                         ::testing::Values(ContactRow{"a@bc", "", ""}, ContactRow{"+79001234567", "+79001234567", ""},
                                           ContactRow{"89001234567", "89001234567", ""},
                                           ContactRow{"8900a234567", "", "8900a234567"},
                                           ContactRow{"me@mail.ru", "", "me@mail.ru"}));

TEST(VcombCloseCheck, PrintFlagInternetTextAndEpayments)
{
    NiboRig rig(kFr3);
    rig.script->answer(kTicketOpen, fr3::PrAnswTicketOpen{});
    fr3::PrAnswGetTableParamKKT info;
    info.set_model("245K");
    rig.script->answer(kTableParam, info);
    NiboOpenCheckParams open = openParams();
    // Both flags are given at the opening, but this test looks for them in the close request: the
    // receipt state has to carry them from one call to the other.
    open.printDoc = false;
    open.internet = true;
    ASSERT_EQ(rig.mode->OpenCheck(open), 0);

    fr3::PrAnswTicketClose answer;
    answer.mutable_ticketcloseresult()->set_fiscalsign(12);
    // The register reports change, but the record is expected to keep 0.
    answer.mutable_ticketcloseresult()->set_changesum(50);
    rig.script->answer(kTicketClose, answer);
    NiboCloseCheckParams rec = withSession(NiboCloseCheckParams{});
    // 600 characters against a limit of 512; the 300 of the payment's identifiers below are cut to
    // 256.
    rec.addInfo = std::string(600, 'q');
    rec.ecash = 100;
    rec.ecashPaymentInfo.push_back({100, 2, std::string(300, 'i'), ""});
    rec.roundingSum = 7;
    ASSERT_EQ(rig.mode->CloseCheck(rec), 0) << rec.description;
    EXPECT_EQ(rec.fiscalSign, "12");
    EXPECT_EQ(rec.change, 0u);
    const auto req = rig.script->last<fr3::PrCmdTicketClose>(kTicketClose);
    // The print flag is sent when paper is switched off and left out otherwise, as the second
    // close below shows. So its presence has to be checked along with its value.
    EXPECT_TRUE(req.has_printdoc());
    EXPECT_FALSE(req.printdoc());
    EXPECT_EQ(req.internetsale(), 1u);
    EXPECT_EQ(req.exttextdata().size(), 512u);
    // The rounding sum of 7 in the record is not passed on in this request.
    EXPECT_FALSE(req.has_roundingsum());
    ASSERT_EQ(req.payments().epayinfo_size(), 1);
    EXPECT_EQ(req.payments().epayinfo(0).identifiers().size(), 256u);
    // The last string of the payment entry was empty, so its field is left out.
    EXPECT_FALSE(req.payments().epayinfo(0).has_additionalinformation());
    EXPECT_TRUE(rig.mode->receipt().result.printDoc);

    // The print flag went back to true: the next receipt's close asks for
    // paper.
    NiboOpenCheckParams reopen = openParams();
    ASSERT_EQ(rig.mode->OpenCheck(reopen), 0) << reopen.description;
    NiboCloseCheckParams next = withSession(NiboCloseCheckParams{});
    ASSERT_EQ(rig.mode->CloseCheck(next), 0);
    EXPECT_FALSE(rig.script->last<fr3::PrCmdTicketClose>(kTicketClose).has_printdoc());
}

TEST(VcombCloseCheck, NegativePaymentIsRefused)
{
    NiboRig rig(kFr2);
    NiboCloseCheckParams rec = withSession(NiboCloseCheckParams{});
    // Too large an amount is cut to the total, but a negative one is an error, and nothing is
    // sent.
    rec.ecash = -1;
    EXPECT_EQ(rig.mode->CloseCheck(rec), -514);
    EXPECT_EQ(rig.script->count(kTicketClose), 0u);
}

// ---- PrintFDCopy -------------------------------------------------------------

TEST(VcombPrintFdCopy, VersionGateAndDocumentNumber)
{
    {
        // 0x20100 still lacks this operation, so it gives -507 without a request, while 0x20102
        // below has it.
        NiboRig rig(0x20100);
        NiboFdCopyRecord rec = withSession(NiboFdCopyRecord{});
        EXPECT_EQ(rig.mode->PrintFDCopy(rec), -507);
        EXPECT_EQ(rig.script->count(kFdCopy), 0u);
    }
    NiboRig rig(kFr2);
    rig.script->answer(kFdCopy, fr2::PrAnswCommon{});
    NiboFdCopyRecord none = withSession(NiboFdCopyRecord{});
    ASSERT_EQ(rig.mode->PrintFDCopy(none), 0);
    // A record without a document number sends no number at all; a 0 in its place would look like
    // a request for document 0.
    EXPECT_FALSE(rig.script->last<fr2::PrCmdPrintFDCopy>(kFdCopy).has_fdnum());
    NiboFdCopyRecord some = withSession(NiboFdCopyRecord{});
    some.fiscalDocNum = 12;
    ASSERT_EQ(rig.mode->PrintFDCopy(some), 0);
    // last() returns the newest request of the command, so this is the second copy and not the one
    // without a number.
    const auto req = rig.script->last<fr2::PrCmdPrintFDCopy>(kFdCopy);
    EXPECT_EQ(req.fdnum(), 12u);
    EXPECT_EQ(req.queryparams().sessionid(), kSession);
}

} // namespace
} // namespace vcomb
