/*
 * Converts bytes to and from Base64 text. Both encoders end in encodeBytes, which turns each three
 * bytes into four characters and pads a short tail. Both decoders rely on decode64Raw, which looks
 * characters up in a table built at compile time and gathers their bits into bytes; decode64 then
 * trims the padding bytes, while decode64ToBuffer keeps them.
 */
#include "common/Base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

// 6-bit value of every byte; "=" reads as zero bits like "A".
constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    table[static_cast<unsigned char>('=')] = 0;
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

std::string encodeBytes(const unsigned char* data, std::size_t size)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes: 4D 61 6E gives 19, 22,
        // 5, 46, which is "TWFu".
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    const std::size_t rest = size - i;
    // One byte fills two characters, the second topped up with zero bits: 4D gives 19 and 16, so
    // "TQ==".
    if (rest == 1) {
        const unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

}  // namespace

Base64Error::Base64Error() : std::runtime_error("attempt to decode a value not in base64 char set") {}

std::string decode64Raw(const std::string& text)
{
    // The last character of such a text could not complete a byte.
    if (text.size() % 4 == 1)
        throw Base64Error();
    std::string out;
    out.reserve(text.size() * 6 / 8);
    unsigned bits = 0;
    int bitCount = 0;
    for (char ch : text) {
        const std::int8_t v = kDecodeTable[static_cast<unsigned char>(ch)];
        if (v == kInvalid)
            throw Base64Error();
        // At most 6 bits wait here before the next 6 arrive, so 24 bits are ample and the mask
        // only discards bits already written out.
        bits = ((bits << 6) | static_cast<unsigned>(v)) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    return out;
}

std::string decode64(const std::string& text)
{
    // Without this test a single character would reach decode64Raw and throw.
    if (text.size() < 2)
        return {};
    std::string out = decode64Raw(text);
    // Padding decodes as zero bytes; drop the ones it stands for.
    if (text.back() == '=' && !out.empty())
        out.pop_back();
    // "TQ==" decodes to 4D 00 00: the test above drops one zero byte, this one the other.
    if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() == '=' && !out.empty())
        out.pop_back();
    return out;
}

SharedBytes& decode64ToBuffer(const std::string& text, SharedBytes& out)
{
    // Decoding comes first, so a throw leaves `out` unchanged.
    const std::string bytes = decode64Raw(text);
    std::shared_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
    if (!bytes.empty())
        std::memcpy(data.get(), bytes.data(), bytes.size());
    out.data = std::move(data);
    out.size = static_cast<std::uint32_t>(bytes.size());
    return out;
}

std::string encode64(const std::string& bytes)
{
    return encodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string encode64Buffer(const SharedBytes& buffer)
{
    if (!buffer.data)
        return {};
    return encodeBytes(buffer.data.get(), buffer.size);
}
