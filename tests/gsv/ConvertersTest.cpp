// The goods-base and sales converters: no session, no register. The
// configuration library's own conversions serve as the oracle of the
// members; the tests check what the commands add around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Crc.h"
#include "config/KkmCfg.h"
#include "tests/gsv/GsvTestSupport.h"

namespace gsvtest {
namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;

// The tests compare whole answers as text, so member order, spacing and the description must match
// to the character. Both directions of the goods conversion answer with this one text.
constexpr const char* kBaseFailure = R"({"result":3004,"description":"Ошибка при конвертации базы товаров"})";
constexpr const char* kSalesFailure = R"({"result":3004,"description":"Ошибка при конвертации продаж"})";

// The two goods differ on purpose: the first has a section and is not undivided, the second has no
// section and is. RoundTrip relies on their order, looking for the name at index 0 and code 78 at
// index 1.
constexpr const char* kGoodsList =
    R"([{"code":77,"name":"Молоко","price":9900,"section":2,"undivided":false},)"
    R"({"code":78,"name":"Хлеб","price":4500,"undivided":true}])";

std::string bytesOf(const ByteImage& image)
{
    // An image without data becomes an empty string, and bytes() is not read for it.
    return image.data ? std::string(reinterpret_cast<const char*>(image.bytes()), image.len) : std::string();
}

ByteImage imageOf(const std::string& bytes)
{
    // The length is passed explicitly, so zero bytes inside an image do not cut it short.
    return ByteImage::copy_of(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The store image the configuration library makes of a goods list.
std::string goodsImage(const std::string& list, const std::string& version)
{
    ByteImage image;
    // JSONToGoods takes an object with the list under "base", not a bare array, hence the
    // wrapping.
    const json::Value goods = parse(R"({"base":)" + list + "}");
    // A throw instead of an ASSERT: the function returns a value, which GoogleTest's fatal
    // assertions do not allow, and failures() also calls it while the parameter table is built,
    // outside a test body.
    if (KkmCfg::JSONToGoods(goods.getObject(), image, version) != 0)
        throw std::runtime_error("goods list does not convert");
    return bytesOf(image);
}

// A sales journal of one header block: a shift with nothing in it.
std::string headerOnlyJournal()
{
    // Every byte not set below stays zero, and the check sum covers those zeros too.
    std::string block(256, '\0');
    // Writes the low byte first whatever the host's byte order: put32(21, 0x301) sets bytes 21 to
    // 24 to 01 03 00 00.
    const auto put32 = [&block](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(0, 0x55AA4422);
    block[4] = 4;
    // Ten characters without a terminator, filling bytes 5 to 14.
    std::memcpy(&block[5], "15.03.2024", 10);
    put32(21, 0x301);
    block[35] = 5; // shift number
    std::memcpy(&block[37], "9999078900001234", 16);
    // Must come after all the fields are set: it covers bytes 0 to 253, and a later change to any
    // of them would make the stored sum wrong. The last two bytes hold it low byte first, so
    // 0x1234 would be stored as 34 12.
    const std::uint16_t crc = Crc16Ccitt(block.data(), 254);
    block[254] = static_cast<char>(crc & 0xFF);
    block[255] = static_cast<char>(crc >> 8);
    return block;
}

// The members a conversion writes followed by the command's "result".
std::string withResult(const json::Object& members)
{
    // Works on a copy of the members and pushes "result" last, because the compact text compared
    // later depends on member order.
    json::Value expected(members);
    expected.push("result", 0);
    return compact(expected);
}

std::string call(const std::string& request)
{
    // Each call gets a fresh harness, and open() is not called on it, so the request runs without
    // a session.
    Harness h;
    return h.call(request);
}

// --- image to goods list ------------------------------------------------------

TEST(ConvertBaseFromBin, MembersBeforeResult)
{
    const std::string image = goodsImage(kGoodsList, "0.6.1");
    json::Object members;
    ASSERT_EQ(KkmCfg::GoodsToJSON(imageOf(image), members), 0);
    // With no members the expected answer would shrink to a bare "result", and the comparison
    // would say nothing about the conversion.
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(call(R"({"command":"ConvertBaseFromBin","base":")" + encode64(image) + R"("})"),
              withResult(members));
}

TEST(ConvertBaseFromBin, LastStringMemberCounts)
{
    const std::string image = goodsImage(kGoodsList, "0.6.1");
    json::Object members;
    ASSERT_EQ(KkmCfg::GoodsToJSON(imageOf(image), members), 0);
    // Three members share the name "base". The number 17 comes last but is not a string, and "@@"
    // is a string but not the last one, so the image between them has to be the one converted.
    EXPECT_EQ(call(R"({"command":"ConvertBaseFromBin","base":"@@","base":")" + encode64(image) +
                   R"(","base":17})"),
              withResult(members));
}

// One row of the failure table: the label names the test, and the answer is compared in full with
// what the request gets.
struct Failure {
    std::string label;
    std::string request;
    std::string answer;
};

std::vector<Failure> failures()
{
    // The half image and the goods image sent as sales are both made from this valid one, so those
    // rows fail for the change made and not for a bad source.
    const std::string image = goodsImage(kGoodsList, "0.6.1");
    // The rows stop the conversion at different points: no usable member, text that is not base64,
    // base64 of too few bytes, then data of the wrong shape. The last row has the 256 bytes of a
    // journal block, as in headerOnlyJournal(), but no matching check sum.
    return {
        {"base absent", R"({"command":"ConvertBaseFromBin"})", kBaseFailure},
        {"base empty", R"({"command":"ConvertBaseFromBin","base":""})", kBaseFailure},
        {"base not a text", R"({"command":"ConvertBaseFromBin","base":[1,2]})", kBaseFailure},
        {"base not base64", R"({"command":"ConvertBaseFromBin","base":"не base64!"})", kBaseFailure},
        {"base too short", R"({"command":"ConvertBaseFromBin","base":"AAECAwQF"})", kBaseFailure},
        {"base cut in half",
         R"({"command":"ConvertBaseFromBin","base":")" + encode64(image.substr(0, image.size() / 2)) + R"("})",
         kBaseFailure},
        {"list element not an object", R"({"command":"ConvertBaseToBin","baseVer":"0.6.1","base":[1]})",
         kBaseFailure},
        {"sales absent", R"({"command":"ConvertSalesFromBin"})", kSalesFailure},
        {"sales not base64", R"({"command":"ConvertSalesFromBin","sales":"%%%%"})", kSalesFailure},
        {"sales of a goods image",
         R"({"command":"ConvertSalesFromBin","sales":")" + encode64(image) + R"("})", kSalesFailure},
        {"sales block with a bad check sum",
         R"({"command":"ConvertSalesFromBin","sales":")" + encode64(std::string(256, '\x55')) + R"("})",
         kSalesFailure},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Failure.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.label; }

class ConverterFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ConverterFailure, Answers3004)
{
    EXPECT_EQ(call(GetParam().request), GetParam().answer);
}

// GoogleTest allows only letters, digits and underscores in these names, and the labels contain
// spaces, so they go through caseLabel. Two labels that end up equal would clash.
INSTANTIATE_TEST_SUITE_P(Table, ConverterFailure, ::testing::ValuesIn(failures()),
                         [](const auto& info) { return caseLabel(info.param.label); });

// --- goods list to image --------------------------------------------------------

TEST(ConvertBaseToBin, ResultThenBaseWithoutDescription)
{
    // In this direction "result" stands before "base", the reverse of ConvertBaseFromBin.
    const std::string expected = encode64(goodsImage(kGoodsList, "0.6.1"));
    EXPECT_EQ(call(R"({"command":"ConvertBaseToBin","baseVer":"0.6.1","base":)" + std::string(kGoodsList) + "}"),
              R"({"result":0,"base":")" + expected + R"("})");
}

TEST(ConvertBaseToBin, VersionOfTheRequestIsUsed)
{
    const std::string expected = encode64(goodsImage(kGoodsList, "0.4"));
    // If both versions gave the same image, the check below could not tell which one the command
    // had used.
    ASSERT_NE(expected, encode64(goodsImage(kGoodsList, "0.6.1")));
    // The first "baseVer" is a number and is passed over; the string "0.4" after it decides the
    // image.
    EXPECT_EQ(call(R"({"command":"ConvertBaseToBin","baseVer":5,"baseVer":"0.4","base":)" +
                   std::string(kGoodsList) + "}"),
              R"({"result":0,"base":")" + expected + R"("})");
}

TEST(ConvertBaseToBin, RoundTrip)
{
    Harness h;
    const json::Value bin = parse(
        h.call(R"({"command":"ConvertBaseToBin","baseVer":"0.6.1","base":)" + std::string(kGoodsList) + "}"));
    // "base" is a string in this answer and an array in the one converted back, so each lookup
    // names the kind it expects.
    const json::Value* base = bin.findFirst("base", json::Kind::String);
    ASSERT_NE(base, nullptr);
    const json::Value back =
        parse(h.call(R"({"command":"ConvertBaseFromBin","base":")" + base->getString() + R"("})"));
    const json::Value* list = back.findFirst("base", json::Kind::Array);
    ASSERT_NE(list, nullptr);
    // Fatal on purpose: the lines below index elements 0 and 1.
    ASSERT_EQ(list->getArray().size(), 2u);
    EXPECT_EQ(list->getArray()[0].findFirst("name", json::Kind::String)->getString(), "Молоко");
    EXPECT_EQ(list->getArray()[1].findFirst("code", json::Kind::Int)->getInt64(), 78);
    EXPECT_EQ(back.findLast("result")->getInt64(), 0);
}

// --- sales journal ----------------------------------------------------------------

TEST(ConvertSalesFromBin, MembersBeforeResult)
{
    const std::string journal = headerOnlyJournal();
    json::Object members;
    // Checks first that the library accepts the hand-made block; otherwise a failure below could
    // come from the journal and not from the command.
    ASSERT_EQ(KkmCfg::SalesBinToJSON(imageOf(journal), members), 0);
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(call(R"({"command":"ConvertSalesFromBin","sales":")" + encode64(journal) + R"("})"),
              withResult(members));
}

// --- no session -----------------------------------------------------------------------

TEST(Converters, NeedNoSession)
{
    Harness h;
    h.open();
    // The port is made unusable, so a converter that checked it would answer with an error here.
    h.layer->portValid = false;
    const std::string list = kGoodsList;
    // rfind with position 0 looks only at the start of the text, so this tests the prefix and
    // leaves the image out of the comparison.
    EXPECT_EQ(h.command("ConvertBaseToBin", R"("baseVer":"0.6.1","base":)" + list).rfind(R"({"result":0,)", 0), 0u);
    EXPECT_TRUE(h.layer->calls.empty());
}

} // namespace
} // namespace gsvtest
