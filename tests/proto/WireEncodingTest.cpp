// Byte-level facts the registers depend on: negative numbers as ten-byte
// varints, repeated fields one tag per element, CP1251 texts carried as
// they are, and fields unknown to us kept for the next write.

#include "tests/proto/ProtoTestSupport.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using prototest::fromHex;
using prototest::newMessage;
using prototest::toHex;

// ---------------------------------------------------------------------------
// Signed numbers. Expected bytes computed independently (python3: the
// two's-complement value as 64 bits, seven bits per byte).

struct SignedCase {
    std::string type;
    const char* field;
    std::int64_t value;
    const char* hex;  // the whole serialization of a message holding only that field
};

void PrintTo(const SignedCase& c, std::ostream* os) { *os << c.type << "." << c.field << "=" << c.value; }

const SignedCase kSignedCases[] = {
    {"PrError_T", "Code", -1, "08 ff ff ff ff ff ff ff ff ff 01"},
    {"PrError_T", "Code", -2, "08 fe ff ff ff ff ff ff ff ff 01"},
    {"PrError_T", "Code", std::numeric_limits<std::int32_t>::min(), "08 80 80 80 80 f8 ff ff ff ff 01"},
    {"PrError_T", "Code", 300, "08 ac 02"},
    {"PrDescrEnum_T", "EnumVal", -1, "08 ff ff ff ff ff ff ff ff ff 01"},
    {"PrCfgDateTime_T", "TimeZone", -180, "18 cc fe ff ff ff ff ff ff ff 01"},
    {"PrCfgNTP_T", "Timezone", -2, "38 fe ff ff ff ff ff ff ff ff 01"},
    {"PrFileStateList_T", "FileLastLoadErr", -1, "38 ff ff ff ff ff ff ff ff ff 01"},
    {"lumo.trexch.fr2.PrCmdTicketOper", "DiscountSum", -100, "b0 01 9c ff ff ff ff ff ff ff ff 01"},
    {"lumo.trexch.fr2.PrCmdTicketOper", "DiscountSum", std::numeric_limits<std::int64_t>::min(),
     "b0 01 80 80 80 80 80 80 80 80 80 01"},
};

class ProtoSignedVarint : public testing::TestWithParam<SignedCase> {};

void setSigned(Message& msg, const FieldDescriptor* field, std::int64_t value)
{
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT32)
        msg.GetReflection()->SetInt32(&msg, field, static_cast<std::int32_t>(value));
    else
        msg.GetReflection()->SetInt64(&msg, field, value);
}

std::int64_t getSigned(const Message& msg, const FieldDescriptor* field)
{
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT32)
        return msg.GetReflection()->GetInt32(msg, field);
    return msg.GetReflection()->GetInt64(msg, field);
}

TEST_P(ProtoSignedVarint, TenBytesAndBackUnchanged)
{
    const SignedCase& c = GetParam();
    auto msg = newMessage(c.type);
    const FieldDescriptor* field = msg->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    setSigned(*msg, field, c.value);
    const std::string bytes = msg->SerializePartialAsString();
    EXPECT_EQ(toHex(bytes), c.hex);

    auto back = newMessage(c.type);
    ASSERT_TRUE(back->ParsePartialFromString(bytes));
    EXPECT_EQ(getSigned(*back, field), c.value);
    EXPECT_EQ(back->SerializePartialAsString(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Fields, ProtoSignedVarint, testing::ValuesIn(kSignedCases));

// ---------------------------------------------------------------------------
// Repeated number lists: one tag and value per element on output.

struct ListCase {
    std::string type;
    const char* field;
    std::vector<std::uint32_t> values;
    const char* hex;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.type << "." << c.field << " x" << c.values.size(); }

const ListCase kListCases[] = {
    {"lumo.trexch.fr3.PrAnswGetTableParamKKT", "Cpl", {1, 2, 3}, "48 01 48 02 48 03"},
    {"lumo.trexch.fr3.PrAnswGetTableParamKKT", "Cpl", {}, ""},
    {"lumo.trexch.fr3.PrAnswGetTableParamKKT", "Cpl", {7}, "48 07"},
    {"lumo.trexch.fr3.PrAnswGetTableParamKKTReg", "TaxVariant", {1, 300, 2}, "58 01 58 ac 02 58 02"},
};

class ProtoUnpackedList : public testing::TestWithParam<ListCase> {};

TEST_P(ProtoUnpackedList, OneTagPerElement)
{
    const ListCase& c = GetParam();
    auto msg = newMessage(c.type);
    const FieldDescriptor* field = msg->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    for (auto v : c.values)
        msg->GetReflection()->AddUInt32(msg.get(), field, v);
    const std::string bytes = msg->SerializePartialAsString();
    EXPECT_EQ(toHex(bytes), c.hex);

    auto back = newMessage(c.type);
    ASSERT_TRUE(back->ParsePartialFromString(bytes));
    ASSERT_EQ(back->GetReflection()->FieldSize(*back, field), static_cast<int>(c.values.size()));
    for (int i = 0; i < static_cast<int>(c.values.size()); ++i)
        EXPECT_EQ(back->GetReflection()->GetRepeatedUInt32(*back, field, i), c.values[i]);
}

INSTANTIATE_TEST_SUITE_P(Lists, ProtoUnpackedList, testing::ValuesIn(kListCases));

// A peer may send the packed form; we read it and still write unpacked.
TEST(ProtoUnpackedList, PackedInputIsReadAndWrittenUnpacked)
{
    lumo::trexch::fr3::PrAnswGetTableParamKKT answ;
    ASSERT_TRUE(answ.ParsePartialFromString(fromHex("4a 03 01 02 03")));
    ASSERT_EQ(answ.cpl_size(), 3);
    EXPECT_EQ(answ.cpl(2), 3u);
    EXPECT_EQ(toHex(answ.SerializePartialAsString()), "48 01 48 02 48 03");
}

TEST(ProtoUnpackedList, EachPaymentIsItsOwnField6)
{
    lumo::trexch::fr2::PrPayments pay;
    auto* a = pay.add_epayinfo();
    a->set_amount(100);
    a->set_paymentmethod(1);
    a->set_identifiers("A");
    auto* b = pay.add_epayinfo();
    b->set_amount(200);
    b->set_paymentmethod(2);
    b->set_identifiers("B");
    std::string bytes;
    ASSERT_TRUE(pay.SerializeToString(&bytes));
    EXPECT_EQ(toHex(bytes), "32 07 08 64 10 01 1a 01 41 32 08 08 c8 01 10 02 1a 01 42");
    lumo::trexch::fr2::PrPayments back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    ASSERT_EQ(back.epayinfo_size(), 2);
    EXPECT_EQ(back.epayinfo(1).amount(), 200u);
}

// ---------------------------------------------------------------------------
// CP1251 texts, in bytes and string fields alike.

// "Касса №1 ККТ" in CP1251, then every byte from 0x80 to 0xFF and a NUL:
// nothing here is valid UTF-8, and nothing may be changed or refused.
std::string cp1251Sample()
{
    std::string s = "\xCA\xE0\xF1\xF1\xE0 \xB9" "1 \xCA\xCA\xD2 ";
    for (int c = 0x80; c <= 0xFF; ++c)
        s.push_back(static_cast<char>(c));
    s.push_back('\0');
    return s;
}

struct TextCase {
    std::string type;
    const char* field;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.type << "." << c.field; }

const TextCase kTextCases[] = {
    {"PrError_T", "Message"},
    {"PrAnswGetEcrVer_T", "KKTSerialNumber"},
    {"PrAnswGetEcrVer_T", "EcrModelNameStr"},
    {"PrDescrEnum_T", "EnumName"},
    {"PrDataTax_T", "Name"},
    {"PrTOName_T", "NameStr"},
    {"PrCfgWiFi_T", "SsidStr"},
    {"PrCfgConfirmSale_T", "Token"},
    {"PrDataUser_T", "Name"},
    {"lumo.trexch.fr2.PrAnswGetTableParamKKT", "OFDCheck"},
    {"lumo.trexch.fr2.PrCmdTicketOper", "Name"},
    {"lumo.trexch.fr3.PrOKPUpdateKeys", "FNErrDesc"},
    {"lumo.trexch.fr3.PrOKPUpdateKeys", "OKPErrDesc"},
};

class ProtoCp1251Text : public testing::TestWithParam<TextCase> {};

TEST_P(ProtoCp1251Text, RoundTripsByteForByte)
{
    const TextCase& c = GetParam();
    const std::string text = cp1251Sample();
    auto msg = newMessage(c.type);
    prototest::fillRequired(*msg);
    const FieldDescriptor* field = msg->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    msg->GetReflection()->SetString(msg.get(), field, text);

    google::protobuf::LogSilencer quiet;  // the library's UTF-8 notes are not under test here
    std::string bytes;
    ASSERT_TRUE(msg->SerializeToString(&bytes));
    EXPECT_NE(bytes.find(text), std::string::npos) << "text must travel untranscoded";

    auto back = newMessage(c.type);
    ASSERT_TRUE(back->ParseFromString(bytes));
    EXPECT_EQ(back->GetReflection()->GetString(*back, field), text);
    EXPECT_EQ(back->SerializeAsString(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Fields, ProtoCp1251Text, testing::ValuesIn(kTextCases));

// ---------------------------------------------------------------------------
// A newer register may send fields we do not know: the parse keeps them and
// the next write carries them again.

TEST(ProtoUnknownFields, KeptAndWrittenAgain)
{
    // Code 0, then field 15 varint 5 and field 16 text "zz".
    const std::string bytes = fromHex("08 00 78 05 82 01 02 7a 7a");
    PrError_T err;
    ASSERT_TRUE(err.ParseFromString(bytes));
    EXPECT_EQ(err.code(), 0);
    EXPECT_EQ(err.SerializeAsString(), bytes);
}

}  // namespace
