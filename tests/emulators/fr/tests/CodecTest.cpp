// The emulator's own frame codec against known vectors and Python's binascii.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/emulators/fr/FrWire.h"

namespace tv::fremu {
namespace {

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

// With no payload the length field is 3, sent as 03 00, because it counts its own two bytes and
// the command. The CRC goes low byte first, so AD 8D stands for 0x8DAD.
TEST(FremuCodec, IdentityCommandWithoutPayloadIsTheKnownSixBytes) {
    EXPECT_EQ(encodeFrame(0x45, {}), (Bytes{0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D}));
}

TEST(FremuCodec, CrcOfTheCheckString) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x29B1);
}

// binascii.crc_hqx with 0xFFFF as the start value is CRC-16/CCITT-FALSE.
TEST(FremuCodec, CrcAgreesWithPythonOnRandomData) {
    // The fixed seed makes the data identical on each run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (size_t len : {1u, 2u, 17u, 255u, 1000u}) {
        Bytes data(len);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string cmd = "python3 -c \"import binascii;print(binascii.crc_hqx(bytes.fromhex('" +
                                hex(data) + "'),0xFFFF))\"";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        unsigned expected = 0;
        // fscanf returns 1 only if a number was printed. Without python3 on the machine the test
        // stops here instead of comparing against the initial 0.
        ASSERT_EQ(std::fscanf(p, "%u", &expected), 1);
        ::pclose(p);
        EXPECT_EQ(crc16(data), expected) << "length " << len;
    }
}

TEST(FremuCodec, AnswerFrameCarriesFlagsCodeStatusAndData) {
    Answer a{0x5C, 0x0002, 0x001F, 0x08, {0xAA, 0xBB}};
    const Bytes f = encodeAnswer(a);
    // Six bytes of framing (STX, two of length, command, two of CRC), five of answer header
    // (flags, code, status) and two of data give 13.
    ASSERT_EQ(f.size(), 6u + 5u + 2u);
    EXPECT_EQ(f[0], kStx);
    // The length leaves out STX and CRC: 2 + 1 for itself and the command, then 5 + 2 of payload,
    // so 10 in a 13-byte frame.
    EXPECT_EQ(getU16(&f[FrameLayout::length]), 3 + 5 + 2);
    EXPECT_EQ(f[FrameLayout::command], 0x5C);
    const uint8_t* payload = &f[FrameLayout::payload];
    EXPECT_EQ(getU16(payload + AnswerLayout::flags), 0x0002);
    EXPECT_EQ(getU16(payload + AnswerLayout::code), 0x001F);
    EXPECT_EQ(payload[AnswerLayout::status], 0x08);
    EXPECT_EQ(payload[AnswerLayout::data], 0xAA);
    // The checksum starts after STX and stops before its own two bytes, covering f[1] to f[10].
    EXPECT_EQ(getU16(&f[f.size() - 2]), crc16(std::span(f).subspan(1, f.size() - 3)));
}

TEST(FremuCodec, ReceiverAssemblesAFrameFedByteByByte) {
    const Bytes frame = encodeFrame(0x53, Bytes{0x02, 0x00, 0x00, 0x00});
    FrameReceiver rx;
    // The loop stops one byte short, so the final CRC byte alone must complete the frame.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        rx.feed(std::span(&frame[i], 1));
        EXPECT_FALSE(rx.next()) << "complete too early at byte " << i;
        EXPECT_TRUE(rx.midFrame());
    }
    rx.feed(std::span(&frame.back(), 1));
    auto ev = rx.next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, FrameReceiver::Event::Frame);
    EXPECT_TRUE(ev->frame.crcOk);
    EXPECT_EQ(ev->frame.command, 0x53);
    EXPECT_EQ(ev->frame.payload, (Bytes{0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ev->frame.raw, frame);
    EXPECT_FALSE(rx.midFrame());
}

TEST(FremuCodec, ReceiverHandsOutStrayBytesAndFlagsBadCrc) {
    Bytes input = {0x04, 0x01};
    Bytes frame = encodeFrame(0x45, {});
    // Only the last CRC byte changes. The length is intact, so the receiver can still find the
    // frame's end and report it with crcOk false.
    frame.back() ^= 0x01;
    input.insert(input.end(), frame.begin(), frame.end());
    FrameReceiver rx;
    rx.feed(input);
    auto a = rx.next();
    auto b = rx.next();
    auto c = rx.next();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->kind, FrameReceiver::Event::Stray);
    EXPECT_EQ(a->stray, 0x04);
    EXPECT_EQ(b->stray, 0x01);
    EXPECT_EQ(c->kind, FrameReceiver::Event::Frame);
    EXPECT_FALSE(c->frame.crcOk);
    EXPECT_FALSE(rx.next());
}

TEST(FremuCodec, StxWithImpossibleLengthIsNoise) {
    FrameReceiver rx;
    // A length of 1 is below the minimum of 3, so this STX cannot start a frame and the receiver
    // must resume its search right behind it.
    Bytes input = {0x02, 0x01, 0x00};
    const Bytes frame = encodeFrame(0x45, {});
    input.insert(input.end(), frame.begin(), frame.end());
    rx.feed(input);
    std::vector<FrameReceiver::Event> events;
    while (auto ev = rx.next()) events.push_back(*ev);
    ASSERT_EQ(events.size(), 4u);  // 02, 01, 00 stray, then the frame
    EXPECT_EQ(events[3].kind, FrameReceiver::Event::Frame);
    EXPECT_TRUE(events[3].frame.crcOk);
}

TEST(FremuCodec, LittleEndianHelpers) {
    Bytes b;
    putU16(b, 0x1234);
    putU32(b, 0xA1B2C3D4);
    EXPECT_EQ(b, (Bytes{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(getU16(b.data()), 0x1234);
    EXPECT_EQ(getU32(b.data() + 2), 0xA1B2C3D4u);
    // Low byte first without a fixed width: 0xF0 + 0x49 * 256 + 0x02 * 65536 = 240 + 18688 +
    // 131072 = 150000. No bytes at all count as zero.
    EXPECT_EQ(getVln(Bytes{0xF0, 0x49, 0x02}), 150000u);
    EXPECT_EQ(getVln(Bytes{}), 0u);
}

}  // namespace
}  // namespace tv::fremu
