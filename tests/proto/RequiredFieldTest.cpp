// Receivers rely on the required-field check of the parse: a message that
// lacks a required field must fail as a whole, and one that has them all
// must pass however many optional fields are absent.

#include "tests/proto/ProtoTestSupport.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <ostream>

namespace {

using prototest::clearPath;
using prototest::fillRequired;
using prototest::newMessage;
using prototest::reparses;
using prototest::setPath;

// Builds messages with required fields present or removed, serializes them without the check and
// sees whether a checked parse accepts them. A ParseCase row runs in a fixed order: fill, set
// paths, clear paths, then reparses gives the verdict. A second table pins the names of required
// fields as the descriptors list them, and a sweep repeats the complete and one-missing cases over
// the four schemas. The other tests use the generated classes directly for outcomes that a list of
// paths cannot express, such as an unlisted enum value or cut-off bytes.
struct ParseCase {
    std::string type;
    bool fill;                       // start from all required fields set
    std::vector<std::string> set;    // then set these paths
    std::vector<std::string> clear;  // then clear these
    bool parses;
};

// Test output shows a row in short form, for example "PrCfgServers_T empty +ServKKT
// -ServKKT.Timeout".
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.type << (c.fill ? " filled" : " empty");
    for (const auto& p : c.set)
        *os << " +" << p;
    for (const auto& p : c.clear)
        *os << " -" << p;
}

// fr2() and fr3() run while the tables below are being built, before main, so the prefixes must be
// ready by then; pointers to literals are.
const char* const kFr2 = "lumo.trexch.fr2.";
const char* const kFr3 = "lumo.trexch.fr3.";

std::string fr2(const char* n) { return std::string(kFr2) + n; }
std::string fr3(const char* n) { return std::string(kFr3) + n; }

// An optional embedded message is checked only when present. PrCfgServers_T parses while empty;
// setting ServKKT creates it with its required fields, and clearing ServKKT.Timeout then leaves a
// present but incomplete record that fails the whole parse. Naming a repeated field several times
// adds that many elements.
const ParseCase kParseCases[] = {
    // Common schema.
    {"PrTime_T", true, {}, {}, true},                      // Sec is optional
    {"PrDate_T", true, {}, {"Year"}, false},
    {"PrDateTime_T", false, {}, {}, true},                 // empty is valid
    {"PrError_T", true, {}, {}, true},
    {"PrError_T", false, {"Message"}, {}, false},          // Code missing
    {"PrAnswGetEcrVer_T", true, {}, {}, true},             // no DataBaseVer, KKTSerialNumber, CfgVer
    {"PrAnswGetEcrVer_T", true, {}, {"VerProto"}, false},  // even when Err says success
    {"PrAnswGetEcrVer_T", true, {}, {"Err.Code"}, false},  // an incomplete embedded record
    // Configuration schema.
    {"PrCfgBuyers_T", false, {}, {}, true},
    {"PrCfgServers_T", false, {}, {}, true},
    {"PrCfgServers_T", false, {"ServKKT"}, {"ServKKT.Timeout"}, false},
    {"PrCfgDateTime_T", false, {}, {}, true},
    {"PrCfgDateTime_T", false, {"Date"}, {"Date.Month"}, false},
    {"PrItemPriceCode_T", true, {}, {}, true},             // Plu alone is enough
    {"PrItemPriceCode_T", false, {"Name", "Price"}, {}, false},
    {"PrDataImage_T", true, {}, {}, true},
    {"PrCfgBuyers_T", false, {"Buyers", "Buyers"}, {}, true},
    {"PrDescrConfigEcr_T", true, {}, {}, true},
    {"PrDescrConfigEcr_T", true, {}, {"DescrOfd"}, false},
    {"PrCfgOfd_T", true, {"OISM_Url", "OISM_SaleWithoutMark"}, {"UrlOfdStr"}, false},
    // fr2 command schema.
    {fr2("PrPayments"), false, {}, {}, true},
    {fr2("PrPayments"), false, {"EPayInfo", "EPayInfo", "EPayInfo"}, {}, true},
    {fr2("PrCmdPrintFDCopy"), true, {}, {}, true},
    {fr2("PrCmdTicketOpen"), true, {}, {}, true},
    {fr2("PrCmdTicketOpen"), true, {}, {"QueryParams.UserParam.CashierName"}, false},
    {fr2("PrAnswTicketOper"), true, {}, {"GoodsSum"}, false},
    {fr2("PrAnswGetStatusKKT"), true, {}, {"FNSerialNumber"}, false},
    // fr3 command schema.
    {fr3("PrAnswShiftOpen"), true, {}, {}, true},
    {fr3("PrAnswShiftOpen"), true, {"ShiftOpenResult"}, {}, true},
    {fr3("PrAnswShiftOpen"), true, {"ShiftOpenResult"}, {"ShiftOpenResult.FFDNum"}, false},
    {fr3("PrAnswShiftOpen"), true, {"OKPUpdateKeys"}, {"OKPUpdateKeys.OKPAnswer"}, false},
    {fr3("PrAnswTicketClose"), true, {}, {}, true},
    {fr3("PrAnswGetStatusKKT"), true, {}, {"FNSize5y"}, false},
    {fr3("PrAnswGetStatusKKT"), true, {}, {"FNSize30d"}, false},
    {fr3("PrGoodCodeData"), true, {}, {}, true},   // no ProdCode entries
    {fr3("PrCmdTicketOpen"), true, {}, {}, true},
    {fr3("PrCmdTicketOpen"), true, {"IndAttribute", "IndAttribute"}, {}, true},
    {fr3("PrCmdTicketOper"), true, {"IndAttribute"}, {}, true},
};

class ProtoRequiredFields : public testing::TestWithParam<ParseCase> {};

TEST_P(ProtoRequiredFields, ParseOutcome)
{
    const ParseCase& c = GetParam();
    auto msg = newMessage(c.type);
    if (c.fill)
        fillRequired(*msg);
    // Setting comes before clearing because setPath fills the required fields of an embedded
    // message it ends on. In the other order it would put back the field a row wants missing.
    for (const auto& p : c.set)
        setPath(*msg, p);
    for (const auto& p : c.clear)
        clearPath(*msg, p);
    EXPECT_EQ(reparses(*msg), c.parses);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtoRequiredFields, testing::ValuesIn(kParseCases));

// The names stand in field order, and an empty list says that the type requires nothing.
struct RequiredSet {
    std::string type;
    std::vector<std::string> names;
};

void PrintTo(const RequiredSet& r, std::ostream* os) { *os << r.type; }

const RequiredSet kRequiredSets[] = {
    {fr2("PrAnswGetStatusKKT"),
     {"RequestID", "Err", "KKTDate", "CheckIsOpen", "CheckGoodsQty", "FNStatus", "FNSerialNumber"}},
    {fr3("PrAnswGetStatusKKT"),
     {"RequestID", "Err", "KKTDate", "CheckIsOpen", "CheckGoodsQty", "FNStatus", "FNSerialNumber",
      "FNSize5y", "FNSize30d"}},
    {fr2("PrCmdTicketOpen"), {"QueryParams", "PaymentType", "TaxVariant"}},
    {fr2("PrCmdPrintFDCopy"), {"QueryParams"}},
    // The fr3 answers with a result message require only the head.
    {fr3("PrAnswShiftOpen"), {"RequestID", "Err"}},
    {fr3("PrAnswShiftClose"), {"RequestID", "Err"}},
    {fr3("PrAnswTicketOpen"), {"RequestID", "Err"}},
    {fr3("PrAnswTicketClose"), {"RequestID", "Err"}},
    {fr3("PrAnswRepCurStatOfSettl"), {"RequestID", "Err"}},
    {"PrItemPriceCode_T", {"Plu"}},
    {"PrCfgDateTime_T", {}},
    {"PrCfgBuyers_T", {}},
    {"PrCfgServers_T", {}},
    {"PrTime_T", {"Hour", "Min"}},
    {"PrAnswGetEcrVer_T",
     {"Err", "VerProto", "EcrModelNameStr", "EcrFwVerStr", "EcrFwBuildDateTimeStr", "EcrFwBuild",
      "EcrLocalStr", "EcrCodePageStr"}},
};

class ProtoRequiredSet : public testing::TestWithParam<RequiredSet> {};

TEST_P(ProtoRequiredSet, NamesTheRequiredFields)
{
    auto msg = newMessage(GetParam().type);
    // The vectors are compared element by element, so a changed order fails just as a missing or
    // extra name does.
    EXPECT_EQ(prototest::requiredFieldNames(msg->GetDescriptor()), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Types, ProtoRequiredSet, testing::ValuesIn(kRequiredSets));

TEST(ProtoRequiredCount, LargeConfigurationSections)
{
    // These sections are pinned by count alone: a field that turns optional or a new required one
    // changes the number.
    EXPECT_EQ(prototest::requiredFieldNames(PrCfgOfd_T::descriptor()).size(), 11u);
    EXPECT_EQ(prototest::requiredFieldNames(PrCfgFMem_T::descriptor()).size(), 10u);
    EXPECT_EQ(prototest::requiredFieldNames(PrParamEcr_T::descriptor()).size(), 22u);
}

// Every message of every schema: complete parses, and dropping any one
// required field makes the whole parse fail.
TEST(ProtoRequiredSweep, EachRequiredFieldIsChecked)
{
    for (const auto* file : prototest::schemaFiles()) {
        for (int m = 0; m < file->message_type_count(); ++m) {
            const auto* type = file->message_type(m);
            auto msg = newMessage(type->full_name());
            fillRequired(*msg);
            // A type without required fields gets just this check, since the loop below has no
            // names to go through.
            EXPECT_TRUE(reparses(*msg)) << type->full_name();
            for (const auto& name : prototest::requiredFieldNames(type)) {
                // Each name starts from a fresh message, so exactly one field is missing at a
                // time. Reusing one message would pile up the gaps, and a field that is not
                // checked could hide behind an earlier one.
                auto partial = newMessage(type->full_name());
                fillRequired(*partial);
                clearPath(*partial, name);
                EXPECT_FALSE(reparses(*partial)) << type->full_name() << " without " << name;
            }
        }
    }
}

TEST(ProtoRequiredFields, DataImageWithNoBlocksIsComplete)
{
    PrDataImage_T image;
    image.set_width(384);
    image.set_height(100);
    image.set_sizeimage(4800);
    // A proto2 field set to 0 still counts as present and is written; the completeness check looks
    // at presence, not at the value.
    image.set_countbmblock(0);
    EXPECT_TRUE(image.IsInitialized());
    EXPECT_TRUE(reparses(image));
}

TEST(ProtoRequiredFields, SuccessOutcomeIsCodeZeroAlone)
{
    PrError_T err;
    err.set_code(0);
    std::string bytes;
    ASSERT_TRUE(err.SerializeToString(&bytes));
    // 08 is field 1 as a varint (1 << 3 | 0) and 00 its value. The zero is written because it was
    // set explicitly, so the reader can tell it from an absent code.
    EXPECT_EQ(prototest::toHex(bytes), "08 00");
    PrError_T back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_TRUE(back.has_code());
    EXPECT_EQ(back.code(), 0);
    EXPECT_FALSE(back.has_message());
}

// An option type the enum does not list is kept aside as an unknown field,
// so the description lacks its required Type and fails.
TEST(ProtoRequiredFields, UnlistedOptionTypeFailsTheDescription)
{
    PrDescrOption_T opt;
    opt.set_num(4);
    opt.set_uiddescr(9);
    // Type is still unset here, so the bytes are taken without the required-field check. A
    // top-level message has no length prefix, so a field can simply be appended to them.
    const std::string head = opt.SerializePartialAsString();
    struct Case {
        const char* typeField;  // field 7, varint
        bool parses;
    };
    // 38 is the tag of field 7 (7 << 3 | 0 = 0x38). Values 0 and 2 are in the enum, while 3 and 7f
    // (127) are not.
    const Case cases[] = {{"38 00", true}, {"38 02", true}, {"38 03", false}, {"38 7f", false}};
    for (const Case& c : cases) {
        PrDescrOption_T back;
        google::protobuf::LogSilencer quiet;
        EXPECT_EQ(back.ParseFromString(head + prototest::fromHex(c.typeField)), c.parses) << c.typeField;
    }
    // The loop shows only that the parse passes; this shows that the appended value landed in
    // Type.
    PrDescrOption_T ok;
    ASSERT_TRUE(ok.ParseFromString(head + prototest::fromHex("38 02")));
    EXPECT_EQ(ok.type(), ENUM);
}

TEST(ProtoRequiredFields, HeaderSectionReadsAsFooterSection)
{
    // The wire carries field numbers and wire types but no message name, so bytes written as one
    // type can be read as another whose fields have the same numbers and types.
    PrCfgTextHdr_T hdr;
    hdr.set_type(1);
    hdr.set_countstrings(1);
    auto* line = hdr.add_strings();
    line->set_num(1);
    line->set_font(2);
    line->set_str("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in CP1251
    const std::string bytes = hdr.SerializeAsString();
    PrCfgTextEnd_T end;
    ASSERT_TRUE(end.ParseFromString(bytes));
    // Unknown fields are written back too, so equal bytes alone would not show that the footer
    // type understood the lines. Reading the string does.
    EXPECT_EQ(end.strings(0).str(), line->str());
    EXPECT_EQ(end.SerializeAsString(), bytes);
}

TEST(ProtoRequiredFields, TruncatedBytesFail)
{
    PrAnswGetEcrVer_T ver;
    fillRequired(ver);
    const std::string bytes = ver.SerializeAsString();
    PrAnswGetEcrVer_T back;
    google::protobuf::LogSilencer quiet;
    // The last field written is EcrCodePageStr with the text "x", encoded as 42 01 78. Without the
    // final byte its length still promises one byte that is not there.
    EXPECT_FALSE(back.ParseFromString(bytes.substr(0, bytes.size() - 1)));
    // 0a opens field 1 as length-delimited and 05 promises five bytes, but only one follows.
    EXPECT_FALSE(back.ParseFromString(prototest::fromHex("0a 05 08")));
}

}  // namespace
