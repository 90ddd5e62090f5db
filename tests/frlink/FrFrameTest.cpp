/*
 * Checks both directions of the register's framing: FrFrameWriter builds a frame in a caller's
 * buffer, and checkFrame looks for one in received bytes. A frame is 0x02, a two-byte length, the
 * command, its data and a two-byte CRC, with length and CRC low byte first. The writer is held to
 * fixed bytes and to an outside CRC implementation, while the checker is run over a table of
 * sound, cut and damaged input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/Crc.h"
#include "devices/fr/FrFrame.h"
#include "tests/frlink/PtyPeer.h"

namespace {

using frlinktest::Bytes;
using lumo::trexch::FrFrameCheck;
using lumo::trexch::FrFrameSpan;
using lumo::trexch::FrFrameWriter;

TEST(FrlinkFrame, IdentityCommandVector)
{
    uint8_t buf[32];
    EXPECT_EQ(FrFrameWriter(buf, 0x45).finish(), 6u);
    // The length 3 is the frame size less three, and the CRC 0x8DAD covers the three bytes 03 00
    // 45, leaving out the leading 0x02.
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D}));
    EXPECT_EQ(Crc16Ccitt("123456789", 9), 0x29B1);
}

TEST(FrlinkFrame, WriterRefusesWhatDoesNotFit)
{
    uint8_t buf[10];
    FrFrameWriter w(buf, 0x53);
    w.u16(1).u16(2);  // 4 + 4 + CRC = 10: fits
    EXPECT_EQ(w.finish(), 10u);
    FrFrameWriter over(buf, 0x53);
    // The fifth data byte would need 11 bytes. The overflow is remembered through the chained
    // calls and reported only by finish(), as 0.
    over.u16(1).u16(2).u8(3);
    EXPECT_EQ(over.finish(), 0u);
    // Even a command without data takes 4 + 2 = 6 bytes.
    uint8_t tiny[5];
    EXPECT_EQ(FrFrameWriter(tiny, 0x45).finish(), 0u);
}

// Frames of random payloads checked by Python's binascii.crc_hqx, an
// independent CRC-16/CCITT-FALSE.
TEST(FrlinkFrame, CrcAgreesWithPython)
{
    // A fixed seed yields the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::ostringstream hex;
    std::vector<uint8_t> buf(2000);
    for (int i = 0; i < 40; ++i) {
        FrFrameWriter w(buf, static_cast<uint8_t>(rng()));
        // At most 1499 data bytes plus 6 of framing, 1505 in all, fit the buffer of 2000, so
        // finish() may not return 0 here.
        const size_t n = rng() % 1500;
        for (size_t k = 0; k < n; ++k)
            w.u8(static_cast<uint8_t>(rng()));
        const uint32_t len = w.finish();
        ASSERT_GT(len, 0u);
        for (uint32_t k = 0; k < len; ++k) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", buf[k]);
            hex << h;
        }
        hex << "\n";
    }
    const std::string path = testing::TempDir() + "frlink_frames.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(path) << hex.str();
    const std::string script =
        "import binascii,sys\n"
        "bad=0\n"
        "for line in open(sys.argv[1]):\n"
        "    f=bytes.fromhex(line.strip())\n"
        "    l=f[1]|f[2]<<8\n"
        "    ok=len(f)==l+3 and binascii.crc_hqx(f[1:1+l],0xFFFF)==(f[l+1]|f[l+2]<<8)\n"
        "    bad+=0 if ok else 1\n"
        "print(bad)\n";
    const std::string scriptPath = testing::TempDir() + "frlink_crc.py";
    std::ofstream(scriptPath) << script;
    FILE* p = popen(("python3 " + scriptPath + " " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[32] = {};
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_STREQ(out, "0\n");
}

struct CheckCase {
    const char* name;
    Bytes data;
    FrFrameCheck result;
    size_t offset;
};

TEST(FrlinkFrame, CheckFindsTheFirstFrame)
{
    const Bytes ok = frlinktest::answerFrame(0x45, {1, 2});
    Bytes bad = ok;
    // Changes a byte behind the header, so the length still fits and only the CRC disagrees.
    bad[5] ^= 0xFF;
    const CheckCase cases[] = {
        {"frame", ok, FrFrameCheck::Ok, 0},
        {"after acks", frlinktest::concat({{0x06, 0x06, 0x06}, ok}), FrFrameCheck::Ok, 3},
        {"no stx", {0x06, 0x05, 0x00}, FrFrameCheck::NoStx, 0},
        {"empty", {}, FrFrameCheck::NoStx, 0},
        {"stx only", {0x02, 0x08}, FrFrameCheck::Truncated, 0},
        {"short body", Bytes(ok.begin(), ok.end() - 1), FrFrameCheck::Truncated, 0},
        {"bad crc", bad, FrFrameCheck::BadCrc, 0},
        {"no second candidate", frlinktest::concat({bad, ok}), FrFrameCheck::BadCrc, 0},
        {"huge length", {0x02, 0xFF, 0xFF, 0x45}, FrFrameCheck::Truncated, 0},
    };
    // A sound frame behind a damaged one is not looked for: the first 0x02 decides the result. The
    // span is compared only for Ok.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrFrameSpan span;
        EXPECT_EQ(lumo::trexch::checkFrame(c.data, span), c.result);
        if (c.result == FrFrameCheck::Ok) {
            EXPECT_EQ(span.offset, c.offset);
            EXPECT_EQ(span.size, ok.size());
        }
    }
}

}  // namespace
