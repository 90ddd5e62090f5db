/*
 * Compares the Base64 encoder and decoders with Python's base64 module, then pins hand-written
 * cases for padding, bad characters and buffer reuse. Two decoding results must be kept apart:
 * decode64Raw and decode64ToBuffer leave a zero byte for each padding character, while decode64
 * strips those at the end of the text.
 */
#include "common/Base64.h"

#include "tests/common/PythonOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using cftest::fromHex;
using cftest::runPython;
using cftest::toHex;

std::vector<std::string> randomBuffers()
{
    // The fixed seed gives the same bytes on each run, so a failing index leads back to the same
    // buffer.
    std::mt19937 rng(77);
    std::vector<std::string> buffers;
    for (std::size_t size = 0; size < 40; ++size) {
        std::string b(size, '\0');
        for (auto& c : b)
            c = static_cast<char>(rng());
        buffers.push_back(b);
    }
    buffers.push_back(std::string(3000, '\xFF'));
    return buffers;
}

TEST(CfBase64, EncodeAndDecodeMatchPython)
{
    const auto buffers = randomBuffers();
    const auto lines = runPython("import base64\nfor b in " + cftest::pyBytesList(buffers) +
                                 ":\n    print(base64.b64encode(b).decode())\n");
    ASSERT_EQ(lines.size(), buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(encode64(buffers[i]), lines[i]);
        EXPECT_EQ(toHex(decode64(lines[i])), toHex(buffers[i]));
        // The raw decoder keeps padding as zero bytes.
        const std::size_t pads = lines[i].size() - lines[i].find_last_not_of('=') - 1;
        const std::string raw = decode64Raw(lines[i]);
        // For one byte the line looks like "YQ==": size 4, last other character at 1, so pads is 4
        // - 1 - 1 = 2 and two zero bytes are expected.
        EXPECT_EQ(toHex(raw), toHex(buffers[i] + std::string(lines[i].empty() ? 0 : pads, '\0')));
    }
}

TEST(CfBase64, EncodeBufferEqualsEncode)
{
    SharedBytes buffer;
    EXPECT_EQ(encode64Buffer(buffer), "");
    decode64ToBuffer("AAEC/w==", buffer);
    ASSERT_EQ(buffer.size, 6u);  // the padding stays as two zero bytes
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(buffer.data.get()), buffer.size)), "000102ff0000");
    EXPECT_EQ(encode64Buffer(buffer), encode64(std::string("\x00\x01\x02\xFF\x00\x00", 6)));
}

TEST(CfBase64, DecodeToBufferReplacesThePreviousBuffer)
{
    SharedBytes buffer;
    decode64ToBuffer("TWFu", buffer);
    // This second reference keeps the first block alive, so its address cannot be reused and the
    // inequality below means something. The final use count of 1 shows that the buffer let go of
    // it.
    const auto old = buffer.data;
    decode64ToBuffer("", buffer);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_NE(buffer.data, old);
    EXPECT_EQ(old.use_count(), 1);
}

struct DecodeCase {
    std::string text;
    std::string bytes;
};

TEST(CfBase64, Decode64DropsPadding)
{
    // An "=" before the end counts as six zero bits and nothing is dropped: "TQ=u" gives 4D 00 2E.
    const DecodeCase cases[] = {
        {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"}, {"TWE", "Ma"}, {"", ""}, {"T", ""},
        {"TQ=u", std::string("M\x00\x2E", 3)}, {"AA=A", std::string("\x00\x00\x00", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(decode64(c.text)), toHex(c.bytes)) << c.text;
}

TEST(CfBase64, Decode64RawKeepsPadding)
{
    const DecodeCase cases[] = {
        {encode64("AB"), std::string("AB\x00", 3)},
        {encode64("ABC"), "ABC"},
        {"QUI", "AB"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(decode64Raw(c.text)), toHex(c.bytes)) << c.text;
}

TEST(CfBase64, InvalidTextsRaiseTheDecoderError)
{
    for (const char* text : {"T", "TWFuT", "TW\nFu", "TW Fu", "TWF\xC3\xA4", "TW-_", "TWFu\r\n"}) {
        EXPECT_THROW(decode64Raw(text), Base64Error) << text;
        // A single character is left out here because decode64 returns an empty string for it,
        // where decode64Raw throws.
        if (std::strlen(text) > 1) {
            EXPECT_THROW(decode64(text), Base64Error) << text;
        }
    }
    try {
        decode64Raw("!!!!");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
    }
}

TEST(CfBase64, EncodePaddingByLength)
{
    EXPECT_EQ(encode64(""), "");
    EXPECT_EQ(encode64("a"), "YQ==");
    EXPECT_EQ(encode64("ab"), "YWI=");
    EXPECT_EQ(encode64("abc"), "YWJj");
}

}  // namespace
