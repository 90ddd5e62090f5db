/*
 * Tests the handling of product marking codes: recognising the kind of a GS1 text, packing it into
 * the binary nomenclature code, and turning that back into text. Gs1Parse names the kind,
 * makeNomenclatureCode writes two type bytes and a payload that depends on the kind, and
 * nomenclatureCodeFromBase64 reverses this from Base64. Further tests cover the walk through
 * application identifiers (AIs), small number and text helpers, and the strict Base64 check of
 * decodeMarkingCode. Expected check digits come partly from Python, the binary layouts from hex
 * literals.
 */
#include "common/MarkingCode.h"

#include "common/Base64.h"
#include "tests/common/PythonOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <regex>

namespace {

using cftest::toHex;

// The group separator ends a value of variable length inside a GS1 code.
const std::string kGs = "\x1D";
const std::string kGtin14 = "04600000000008";  // GTIN-14 form of EAN-13 4600000000008

// Holds the outcome of one conversion. The bytes matter even when ok is false, because a failed
// call can leave a partial code behind.
struct Made {
    bool ok;
    std::string bytes;
};

Made make(const std::string& code)
{
    std::uint8_t out[kNomenclatureCodeSize];
    // The odd start value stands for "not set"; makeNomenclatureCode is expected to replace it in
    // each case, also when it fails.
    unsigned len = 12345;
    const bool ok = makeNomenclatureCode(code.c_str(), out, &len);
    return {ok, std::string(reinterpret_cast<char*>(out), len)};
}

std::string hexOf(const Made& m) { return toHex(m.bytes); }

// A Python oracle for GS1 check digits, independent of the code under test.
std::string withPythonCheckDigit(const std::string& body)
{
    // Digits are weighted 3, 1, 3 and so on from the right. For "460000000000" the 6 counts three
    // times and the 4 once: 18 + 4 = 22, and the check digit is 8.
    const auto lines = cftest::runPython(
        "d = '" + body + "'\n"
        "s = sum(int(c) * (3 if i % 2 == 0 else 1) for i, c in enumerate(reversed(d)))\n"
        "print(d + str((10 - s % 10) % 10))\n");
    return lines.at(0);
}

TEST(CfMarking, Gs1ParseKinds)
{
    const std::string dm = "01" + kGtin14 + "21" + "5Tq7/x" + kGs + "93" + "AbCd";
    // The numeric kinds need the right check digit, so changing the last digit gives kGs1Unknown.
    // Line ends after the code and a separator before it are tolerated. The long kinds depend on
    // total length: 8 + 60 = 68 characters with the fixed beginning, or 150 of anything, while 160
    // match nothing. The fur code with the letter O among its digits is refused.
    const struct {
        std::string code;
        int kind;
    } cases[] = {
        {"4600000000008", kGs1Ean13},
        {"4600000000009", kGs1Unknown},
        {"4600000000008\r\n", kGs1Ean13},
        {"12345670", kGs1Ean8},
        {"12345671", kGs1Unknown},
        {"00012345600012", kGs1Itf14},
        {"00012345600013", kGs1Unknown},
        {"123", kGs1Unknown},
        {"", kGs1Unknown},
        {"\r\n", kGs1Unknown},
        {dm, kGs1DataMatrix},
        {kGs + dm, kGs1DataMatrix},
        {kGtin14 + "ABCDEFGHIJKLMNO", kGs1DataMatrix},
        {kGtin14 + "ABCDEFGHIJK", kGs1DataMatrix},
        {"RU-430302-ABC1234567", kGs1Fur},
        {"RU-43O302-ABC1234567", kGs1Unknown},
        {"22N00000" + std::string(60, 'X'), kGs1Code68},
        {std::string(150, 'Z'), kGs1Code150},
        {std::string(160, 'Z'), kGs1Unknown},
        {"hello", kGs1Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Gs1Parse(c.code.c_str()), c.kind) << c.code;
    EXPECT_EQ(Gs1Parse(nullptr), kGs1Unknown);
}

TEST(CfMarking, CheckDigitsAgreeWithPython)
{
    // With the check digit added the lengths are 8, 14, 13 and 13.
    for (const std::string body : {"1234567", "0001234560001", "460000000000", "978030640615"}) {
        const std::string full = withPythonCheckDigit(body);
        // The 13-digit codes skip the direct call and are checked through Gs1Parse alone.
        if (full.size() == 8 || full.size() == 14) {
            EXPECT_EQ(Gs1CheckDigit(full.c_str(), static_cast<unsigned>(full.size())), full.back()) << full;
        }
        EXPECT_NE(Gs1Parse(full.c_str()), kGs1Unknown) << full;
    }
}

TEST(CfMarking, Ean13NomenclatureCode)
{
    const Made m = make("4600000000008");
    EXPECT_TRUE(m.ok);
    // After the two type bytes the number follows as six bytes, most significant first:
    // 0x042f055db008 is 4600000000008.
    EXPECT_EQ(hexOf(m), "450d042f055db008");
}

TEST(CfMarking, UnrecognisedCodesGiveTypeZero)
{
    for (const std::string code : {"4600000000009", "123", "not a code"}) {
        const Made m = make(code);
        // Text that matches no kind is not an error: the call succeeds and writes two zero bytes
        // without a payload. A null pointer, tested next, does fail.
        EXPECT_TRUE(m.ok);
        EXPECT_EQ(hexOf(m), "0000") << code;
    }
}

TEST(CfMarking, NullCodeFails)
{
    std::uint8_t out[kNomenclatureCodeSize];
    unsigned len = 99;
    EXPECT_FALSE(makeNomenclatureCode(nullptr, out, &len));
    EXPECT_EQ(len, 0u);
}

TEST(CfMarking, FixedKindsLayout)
{
    // Numbers take six bytes even when short. The short data matrix form keeps 11 characters after
    // the GTIN and adds two blanks, so codes with 15 and with 11 such characters pack alike. The
    // fur code is cut at 21 characters. Of the 68-character code the 23 characters after the fixed
    // beginning are kept, and of the 150-character code the first 14.
    const struct {
        std::string code;
        std::string hex;
    } cases[] = {
        {"12345670", "4508000000bc6146"},
        {"00012345600012", "490e0002dfdae80c"},
        {"4600000000008\n", "450d042f055db008"},
        {kGtin14 + "ABCDEFGHIJKLMNO", "444d042f055db008" + toHex("ABCDEFGHIJK  ")},
        {kGtin14 + "ABCDEFGHIJK", "444d042f055db008" + toHex("ABCDEFGHIJK  ")},
        {"RU-430302-ABC1234567", "5246" + toHex("RU-430302-ABC1234567")},
        {"RU-430302-ABC1234567890XYZ", "5246" + toHex("RU-430302-ABC12345678")},
        {"22N00000" + std::string(23, 'Q') + std::string(37, '0'), "c514" + toHex(std::string(23, 'Q'))},
        {"0123456789ABCD" + std::string(136, 'A'), "c51e" + toHex("0123456789ABCD")},
    };
    for (const auto& c : cases) {
        const Made m = make(c.code);
        EXPECT_TRUE(m.ok) << c.code;
        EXPECT_EQ(hexOf(m), c.hex) << c.code;
    }
}

TEST(CfMarking, DataMatrixWithAis)
{
    const std::string code = "01" + kGtin14 + "21" + "abc123" + kGs + "8005" + "123456";
    const Made m = make(code);
    EXPECT_TRUE(m.ok);
    // The value of AI 8005 is joined straight to the serial; the separator and the AI digits
    // themselves are not stored.
    EXPECT_EQ(hexOf(m), "444d042f055db008" + toHex("abc123123456"));
}

TEST(CfMarking, DataMatrixSerialBounds)
{
    const std::string head = "01" + kGtin14 + "21";
    // Type and GTIN take 8 bytes, so a serial of 56 fills the code to exactly 64.
    const Made fits = make(head + std::string(56, 's'));
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.bytes.size(), 64u);

    const Made tooLong = make(head + std::string(57, 's'));
    EXPECT_FALSE(tooLong.ok);
    EXPECT_EQ(tooLong.bytes.size(), 8u);  // type and GTIN stay written

    const Made extraTooLong = make(head + std::string(56, 's') + kGs + "8005" + "123456");
    EXPECT_FALSE(extraTooLong.ok);
    // The serial already fills the code, so the six further characters are refused as a whole and
    // the length stays at 64.
    EXPECT_EQ(extraTooLong.bytes.size(), 64u);
}

TEST(CfMarking, FromBase64Vectors)
{
    // The check digit is not tested on the way back: 12345678 is returned although Gs1Parse would
    // expect it to end in 0.
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("4508000000bc614e"))), "12345678");
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("444d042f055db008") + "abc")),
              "01" + kGtin14 + "21abc" + kGs);
    // Here the fixed beginning is restored and zeros fill the text up to 68 characters: 8 + 3 +
    // 57. The 150-character kind below is filled with the letter A instead.
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("c514") + "xyz")),
              "22N00000xyz" + std::string(57, '0'));
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("c51e") + "xyz")), "xyz" + std::string(147, 'A'));
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("0000010203040506") + "z")),
              cftest::fromHex("010203040506") + "z");
    // Three payload bytes under type zero are too few and give an empty text, as do an unknown
    // type and a text that decodes to nothing.
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("0000010203"))), "");
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("1234010203040506"))), "");
    EXPECT_EQ(nomenclatureCodeFromBase64("A"), "");
    EXPECT_EQ(nomenclatureCodeFromBase64(""), "");
    // Bytes missing from a short code count as 0.
    EXPECT_EQ(nomenclatureCodeFromBase64(encode64(cftest::fromHex("4508000001"))), "16777216");
}

TEST(CfMarking, FromBase64Failures)
{
    EXPECT_THROW(nomenclatureCodeFromBase64("RE0E\nLwVd"), Base64Error);
    // Only two of the six GTIN bytes are present. Unlike the short numeric code in the test above,
    // where missing bytes count as 0, this kind throws.
    EXPECT_THROW(nomenclatureCodeFromBase64(encode64(cftest::fromHex("444d0102"))), std::out_of_range);
}

TEST(CfMarking, RoundTripEveryKind)
{
    // The codes are chosen so that packing loses nothing. The serial ends with a separator because
    // decoding adds one, and the zeros and letters A at the ends equal the filling that decoding
    // puts back.
    const std::string codes[] = {
        "12345670",
        "4600000000008",
        "00012345600012",
        "01" + kGtin14 + "21" + "Serial-42!" + kGs,
        "RU-430302-ABC1234567",
        "22N00000" + std::string(23, 'Q') + std::string(37, '0'),
        "0123456789ABCD" + std::string(136, 'A'),
    };
    for (const auto& code : codes) {
        const Made m = make(code);
        ASSERT_TRUE(m.ok) << code;
        EXPECT_EQ(nomenclatureCodeFromBase64(encode64(m.bytes)), code) << code;
    }
}

TEST(CfMarking, SplitElementsFindsValues)
{
    // The element 3103 is looked up as "310", so its fourth digit comes out as the first character
    // of the value: "3001234".
    const std::string code = kGs + "01" + kGtin14 + "3103" + "001234" + "10" + "LOT7" + kGs + "21" + "ser";
    char out[128];
    const struct {
        const char* ai;
        unsigned n;
        const char* value;
    } cases[] = {
        {"01", 127, "04600000000008"}, {"310", 127, "3001234"}, {"10", 127, "LOT7"},
        {"21", 127, "ser"},            {"01", 4, "0460"},       {"21", 3, "se"},
        {"21", 0, ""},
    };
    for (const auto& c : cases) {
        ASSERT_NE(Gs1SplitElements(code.c_str(), c.ai, out, c.n), nullptr) << c.ai;
        EXPECT_STREQ(out, c.value) << c.ai;
    }
    EXPECT_EQ(Gs1SplitElements(code.c_str(), "8005", out, 127), nullptr);
    EXPECT_EQ(Gs1SplitElements("", "01", out, 127), nullptr);
    EXPECT_EQ(Gs1SplitElements("xx01", "01", out, 127), nullptr);  // unknown AI stops the walk
}

TEST(CfMarking, SplitElementsNeverReadsPastTheEnd)
{
    // Exact-size heap copies let the address sanitizer see any over-read.
    const struct {
        std::string code;
        const char* ai;
        const char* value;  // null: not found
    } cases[] = {
        {"0104600000", "01", "04600000"},
        {"0104600000", "21", nullptr},
        {"21abc", "21", "abc"},
        {"10abc", "21", nullptr},
        {"01" + kGtin14 + "8", "21", nullptr},
        {"01" + kGtin14 + "80", "21", nullptr},
        {"8005", "8005", ""},
        {"800", "8005", nullptr},
        {"0", "01", nullptr},
    };
    for (const auto& c : cases) {
        // The copy is as long as the text and its terminator, with no slack after them.
        auto copy = std::make_unique<char[]>(c.code.size() + 1);
        std::memcpy(copy.get(), c.code.c_str(), c.code.size() + 1);
        char out[128];
        const char* found = Gs1SplitElements(copy.get(), c.ai, out, 127);
        if (c.value == nullptr) {
            EXPECT_EQ(found, nullptr) << c.code;
        } else {
            ASSERT_NE(found, nullptr) << c.code;
            EXPECT_STREQ(found, c.value) << c.code;
        }
    }
}

TEST(CfMarking, AiTables)
{
    const struct {
        const char* ai;
        unsigned length;
    } fixed[] = {{"00", 18}, {"01", 14}, {"17", 6}, {"242", 6}, {"3103", 0}, {"310", 7}, {"369", 7},
                 {"338", 0}, {"402", 17}, {"426", 3}, {"7003", 10}, {"8005", 6}, {"8102", 2}, {"21", 0}};
    for (const auto& f : fixed) {
        const Gs1AiEntry* e = Gs1FindAiEntry(f.ai);
        if (f.length == 0) {
            EXPECT_EQ(e, nullptr) << f.ai;
        } else {
            ASSERT_NE(e, nullptr) << f.ai;
            EXPECT_EQ(e->valueLength, f.length) << f.ai;
        }
    }
    // "242" is found here and in the fixed-length table above, so the two tables are not disjoint.
    for (const char* ai : {"10", "21", "242", "7004", "8200", "90", "99"})
        EXPECT_NE(Gs1FindAiText(ai), nullptr) << ai;
    for (const char* ai : {"01", "89", "8201", "2"})
        EXPECT_EQ(Gs1FindAiText(ai), nullptr) << ai;
}

TEST(CfMarking, NumberHelpers)
{
    EXPECT_EQ(DecimalToU64("0012"), 12u);
    EXPECT_EQ(DecimalToU64(""), 0u);
    EXPECT_EQ(DecimalToU64("18446744073709551615"), 18446744073709551615ull);
    const std::uint64_t be = BigEndian64(0x0102030405060708ull);
    unsigned char bytes[8];
    // Copying the integer's memory shows the byte order as stored, whatever the host's own order
    // is.
    std::memcpy(bytes, &be, 8);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(bytes), 8)), "0102030405060708");
}

TEST(CfMarking, FfdVersionText)
{
    const std::pair<unsigned, const char*> cases[] = {
        {0, "0.8"}, {1, "1.0"}, {2, "1.05"}, {3, "1.1"}, {4, "1.2"}, {9, "1.05"}};
    for (auto [code, text] : cases)
        EXPECT_EQ(ffdVersionText(code), text) << code;
}

TEST(CfMarking, TimeStampUtcForm)
{
    const std::string ts = timeStampUtc();
    // Hour, minute and second stand without separators, followed by a plus sign and three digits.
    EXPECT_TRUE(std::regex_match(ts, std::regex(R"(([01]\d|2[0-3])[0-5]\d[0-6]\d\+\d{3})"))) << ts;
}

// Only whole groups of four base64 letters with at most two "=" at the very
// end: texts that merely use base64 letters (a raw GS1 code, two codes run
// together) are not marking codes in base64.
TEST(CfMarking, DecodeMarkingCodeTakesOnlyStrictBase64)
{
    // The raw GS1 code uses Base64 letters throughout but has 27 characters, which is no multiple
    // of four. "QQ" is refused too, although decode64 accepts unpadded text.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"0104607428761326215CqgmEjDQ", std::nullopt},
        {"====", std::nullopt},
        {"QQ==QQ==", std::nullopt},
        {"QQ=", std::nullopt},
        {"QQ=A", std::nullopt},
        {"Q===", std::nullopt},
        {"QUJD====", std::nullopt},
        {"QQ", std::nullopt},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
    };
    for (const auto& [text, bytes] : rows)
        EXPECT_EQ(decodeMarkingCode(text), bytes) << text;
}

TEST(CfMarking, DecodeMarkingCodeRefusesWhatHoldsNoBytes)
{
    EXPECT_EQ(decodeMarkingCode(encode64("\x44\x4D\x01")), std::string("\x44\x4D\x01"));
    // The empty text would decode without an error, yet it yields no bytes and so counts as no
    // marking code.
    for (const char* bad : {"", "A", "!!!!", "not*base64", "QUJD\n"})
        EXPECT_FALSE(decodeMarkingCode(bad).has_value()) << bad;
}

}  // namespace
