// The emulator's own frame codec against the wire's published vectors and
// against real oracles (python's zlib CRC, protoc's decoder).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/emulators/vcom/selftest/RawHost.h"

namespace vcomemu {
namespace {

// Checks the frame codec, CRC, stream cutter and version answer by comparing bytes with fixed
// vectors and with python3 and protoc run as child processes. Codec tests build a Frame, pass it
// through encode and decode, and compare bytes or fields; the failure cases instead start from a
// good frame and damage one thing. Cutter tests feed one FrameCutter in chunks, because it keeps
// unfinished bytes between calls and returns frames and noise as separate pieces. Oracle tests
// write their bytes to a temporary file, read the tool's output and then delete the file.
Bytes hex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Captures only what the command writes to stdout. The exit status is dropped and a failed popen
// yields an empty string, so callers have to judge success from the text.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The process id in the name keeps parallel test processes apart; within one process the caller
// must pick distinct names. The caller also deletes the file.
std::string tempFile(const Bytes& b, const char* name) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // another process opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
}

// ---- published vectors -------------------------------------------------------

struct Vector {
    // Becomes part of the gtest case name, so it must hold no spaces or punctuation.
    const char* name;
    Frame frame;
    const char* bytes;
};

class VcomEmuFrameVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(VcomEmuFrameVectors, EncodesAndDecodesByteExactly) {
    const auto& v = GetParam();
    // Comparing the whole encoding covers the header, the size field and the CRC trailer at once.
    EXPECT_EQ(encode(v.frame), hex(v.bytes));
    auto back = decode(hex(v.bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pipe, v.frame.pipe);
    EXPECT_EQ(back->id, v.frame.id);
    EXPECT_EQ(back->result, v.frame.result);
}

// In the first vector 71 51 is the magic, 01 00 at offset 4 is pipe 1, 02 00 at offset 6 is the
// payload size, and C8 00 is id 200; four CRC bytes close the frame. The second has size 3 because
// a result byte follows id 201.
INSTANTIATE_TEST_SUITE_P(Wire, VcomEmuFrameVectors,
                         ::testing::Values(Vector{"ReqStatusPipe1", Frame::reqStatus(1),
                                                  "71 51 00 00 01 00 02 00 C8 00 B9 4F FA 42"},
                                           Vector{"StatusPipe10Result6", Frame::statusOf(10, 6),
                                                  "71 51 00 00 0A 00 03 00 C9 00 06 E8 D1 5C 88"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- frame lengths -------------------------------------------------------------

struct LengthCase {
    const char* name;
    Frame frame;
    // Size of the whole frame on the wire, with its 8-byte header and 4-byte CRC trailer included.
    std::size_t length;
};

class VcomEmuFrameLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(VcomEmuFrameLengths, MatchTheIdTable) {
    const auto& c = GetParam();
    const Bytes raw = encode(c.frame);
    EXPECT_EQ(raw.size(), c.length);
    auto back = decode(raw);
    ASSERT_TRUE(back);
    EXPECT_EQ(encode(*back), raw);  // every field survives
}

// Header and trailer take 12 bytes, so ReqStatus with its 2-byte id makes 14. A block adds 10
// bytes of sub-header before its data: 12 + 10 + 1 = 23, and 12 + 10 + 490 = 512, which equals the
// packet size given to Startup here.
INSTANTIATE_TEST_SUITE_P(
    Ids, VcomEmuFrameLengths,
    ::testing::Values(LengthCase{"Startup", Frame::startup(0, 100, 100, 0, 512, 1000), 30},
                      LengthCase{"ReqStatus", Frame::reqStatus(30), 14},
                      LengthCase{"Status", Frame::statusOf(10, 7), 15},
                      LengthCase{"CmdRead", Frame::cmdRead(30, 1), 16},
                      LengthCase{"CmdSend1", Frame::block(10, 7, 0, Bytes(1, 0xAA)), 23},
                      LengthCase{"CmdSend490", Frame::block(10, 7, 490, Bytes(490, 0x55)), 512},
                      LengthCase{"CmdEnd", Frame::blockEnd(10, 7, 980, 0x12345678), 24},
                      LengthCase{"Ack", Frame::ack(10, 7, 490), 20},
                      LengthCase{"AckEnd", Frame::ackEnd(10, 7), 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Each byte of the arguments differs, so a swapped field or a wrong byte order shows up in the
// comparison.
TEST(VcomEmuFrameFields, StartupFieldsSitWhereTheLayoutSaysLittleEndian) {
    const Bytes raw = encode(Frame::startup(0, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A0B0C));
    const Bytes expected = hex("71 51 00 00 00 00 12 00 64 00 02 01 04 03 06 05 08 07 0C 0B 0A 09 00 00 00 00");
    // The last four bytes are the CRC, which this layout check leaves out.
    EXPECT_EQ(Bytes(raw.begin(), raw.end() - 4), expected);
}

TEST(VcomEmuFrameFields, BlockEndCarriesSizeAndCrc) {
    const Bytes raw = encode(Frame::blockEnd(11, 2, 0x01020304, 0xA1B2C3D4));
    // Skips the 8-byte header and the trailer. What remains is id 2E 01 (302), command 2, then
    // size and CRC, each with the low byte first.
    EXPECT_EQ(Bytes(raw.begin() + 8, raw.end() - 4), hex("2E 01 02 00 04 03 02 01 D4 C3 B2 A1"));
}

// ---- CRC against zlib ----------------------------------------------------------

TEST(VcomEmuCrc32, KnownValues) {
    // A null pointer is accepted together with length zero, and the CRC of no bytes is 0.
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    const std::string s = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits.
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 0xCBF43926u);
}

TEST(VcomEmuCrc32, AgreesWithPythonZlib) {
    for (std::size_t n : {1u, 13u, 490u, 5000u}) {
        // The seed is the length cut to one byte, for example 490 becomes 234, so the inputs
        // differ in content as well as in size.
        const Bytes data = test::pattern(n, static_cast<std::uint8_t>(n));
        const std::string path = tempFile(data, "vcomemu-crc");
        const std::string out =
            run("python3 -c \"import zlib,sys;print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " + path);
        std::remove(path.c_str());
        // Empty output means python3 did not run or failed before printing; stopping here keeps
        // stoul from throwing on it.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(crc32(data), std::stoul(out)) << n;
    }
}

// ---- decode failures -------------------------------------------------------------

TEST(VcomEmuDecode, RejectsWhatIsNotAFrame) {
    // Each input breaks one rule and leaves the checks expected to come earlier satisfied, except
    // the 13-byte one, whose second byte is also wrong and so shows that length is judged before
    // magic.
    struct Case {
        const char* name;
        Bytes raw;
        DecodeError error;
    };
    Bytes badCrc = encode(Frame::reqStatus(1));
    // Changes only the trailer, so magic and length still match.
    badCrc.back() ^= 1;
    Bytes badMagic = encode(Frame::reqStatus(1));
    badMagic[1] = 0x52;
    Bytes longer = encode(Frame::reqStatus(1));
    // The frame is now 15 bytes while its size field still describes 14.
    longer.push_back(0);
    // A STATUS whose DataSize holds only the id.
    Frame shortStatus;
    shortStatus.id = 201;
    shortStatus.pipe = 10;
    Bytes shortRaw = hex("71 51 00 00 0A 00 02 00 C9 00");
    {
        // The CRC covers the payload only, from offset 8. It has to be right here, or the frame
        // would fail on its trailer instead of its short sub-header. It is appended low byte
        // first.
        const std::uint32_t c = crc32(shortRaw.data() + 8, 2);
        for (int i = 0; i < 4; ++i) shortRaw.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
    }
    // A block that claims more bytes than it carries.
    Frame liar = Frame::block(10, 7, 0, Bytes(4, 1));
    // The frame says 5 bytes but holds 4. The change is made before encoding, so the CRC matches
    // the false count.
    liar.fragmentSize = 5;
    const std::vector<Case> cases = {
        {"too short", Bytes(13, 0x71), DecodeError::TooShort},
        {"bad magic", badMagic, DecodeError::BadMagic},
        {"length mismatch", longer, DecodeError::LengthMismatch},
        {"bad crc", badCrc, DecodeError::BadCrc},
        {"short sub-header", shortRaw, DecodeError::ShortSubHeader},
        {"fragment beyond payload", encode(liar), DecodeError::FragmentBeyondPayload},
    };
    for (const auto& c : cases) {
        // Reset for each case, so an error left over from the previous one cannot satisfy the
        // check.
        DecodeError e = DecodeError::None;
        EXPECT_FALSE(decode(c.raw, &e)) << c.name;
        EXPECT_EQ(e, c.error) << c.name;
    }
}

// An id outside the table is not a decode error: the frame decodes with its number intact, and
// only the name lookup falls back to a fixed text.
TEST(VcomEmuDecode, UnknownIdKeepsItsRawId) {
    Frame f;
    f.pipe = 1;
    f.id = 999;
    f.payload = {1, 2};
    auto back = decode(encode(f));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 999);
    EXPECT_EQ(idName(999), "UNKNOWN VCOM_ID_TYPE");
}

TEST(VcomEmuPipes, TheTwelveTypesAreKnown) {
    // Runs past 100, the highest known type, so the gaps between types and the values above them
    // are checked too.
    for (std::uint16_t t = 0; t < 200; ++t) {
        const bool known = t == 0 || t == 1 || t == 10 || t == 11 || t == 20 || t == 30 || t == 50 || t == 60 ||
                           t == 70 || t == 80 || t == 90 || t == 100;
        EXPECT_EQ(isKnownPipe(t), known) << t;
    }
}

// ---- cutter ------------------------------------------------------------------------

std::vector<FrameCutter::Piece> cut(FrameCutter& c, const Bytes& b) {
    // Pieces are taken after each append, so a test sees exactly what that chunk completed.
    c.append(b.data(), b.size());
    return c.take();
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 14 bytes is the length of a ReqStatus, which has nothing after its id. One byte short, the
// cutter reports nothing and keeps all 13.
TEST(VcomEmuCutter, ThirteenBytesWaitForTheFourteenth) {
    FrameCutter c;
    const Bytes f = encode(Frame::reqStatus(1));
    EXPECT_TRUE(cut(c, Bytes(f.begin(), f.end() - 1)).empty());
    EXPECT_EQ(c.buffered(), 13u);
    auto pieces = cut(c, Bytes(f.end() - 1, f.end()));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].frame);
    EXPECT_EQ(pieces[0].raw, f);
    EXPECT_EQ(c.buffered(), 0u);
}

TEST(VcomEmuCutter, NoiseInFrontIsDiscardedAndReported) {
    FrameCutter c;
    const Bytes f = encode(Frame::reqStatus(1));
    auto pieces = cut(c, join({{1, 2, 3}, f}));
    ASSERT_EQ(pieces.size(), 2u);
    // A piece without a frame is discarded input; its raw bytes are kept for the report.
    EXPECT_FALSE(pieces[0].frame);
    EXPECT_EQ(pieces[0].raw, Bytes({1, 2, 3}));
    EXPECT_EQ(pieces[1].raw, f);
    EXPECT_EQ(c.buffered(), 0u);
}

TEST(VcomEmuCutter, SeveralFramesInOneChunkComeOutInOrder) {
    FrameCutter c;
    const Bytes a = encode(Frame::reqStatus(1)), b = encode(Frame::statusOf(10, 6)),
                d = encode(Frame::block(10, 7, 0, Bytes{0x71, 0x51, 0xFF, 0xFF}));
    auto pieces = cut(c, join({a, b, d}));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].raw, a);
    EXPECT_EQ(pieces[1].raw, b);
    EXPECT_EQ(pieces[2].raw, d);  // the magic pair inside its payload does not split it
}

// The damaged frame still has a usable length, so it comes out as one flagged piece and the next
// frame is found right behind it.
TEST(VcomEmuCutter, BadTrailerBetweenGoodFramesIsFlagged) {
    FrameCutter c;
    const Bytes a = encode(Frame::reqStatus(1)), b = encode(Frame::ack(10, 7, 0));
    Bytes bad = encode(Frame::statusOf(10, 6));
    bad.back() ^= 0x80;
    auto pieces = cut(c, join({a, bad, b}));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].raw, a);
    EXPECT_FALSE(pieces[1].frame);
    EXPECT_TRUE(pieces[1].badCrc);
    EXPECT_EQ(pieces[2].raw, b);
}

TEST(VcomEmuCutter, FalseFrameStartWithHugeLengthDoesNotHoldUpTheStream) {
    FrameCutter c;
    const Bytes good = encode(Frame::reqStatus(30));
    // The size field FF FF claims 65535 payload bytes. Waiting for them would hold back the good
    // frame behind, so the false start has to come out as noise within the same call.
    auto pieces = cut(c, join({{0x71, 0x51, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF}, good}));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_FALSE(pieces[0].frame);
    EXPECT_EQ(pieces[1].raw, good);
    EXPECT_EQ(c.buffered(), 0u);
}

TEST(VcomEmuCutter, SplitFrameIsDeliveredOnceWhole) {
    FrameCutter c;
    // 300 data bytes make a 322-byte frame, here split after byte 100, inside the data.
    const Bytes f = encode(Frame::block(10, 7, 0, test::pattern(300)));
    EXPECT_TRUE(cut(c, Bytes(f.begin(), f.begin() + 100)).empty());
    auto pieces = cut(c, Bytes(f.begin() + 100, f.end()));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].raw, f);
}

TEST(VcomEmuCutter, NoiseWithoutFrameStartIsDroppedAtOnceButALoneFirstMagicByteWaits) {
    FrameCutter c;
    auto pieces = cut(c, Bytes{9, 9, 9, 0x71});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].raw, Bytes({9, 9, 9}));
    // The trailing 0x71 may be the first half of a magic pair, so it stays buffered. The next
    // chunk starts at the frame's second byte and completes it.
    EXPECT_EQ(c.buffered(), 1u);
    const Bytes f = encode(Frame::reqStatus(1));
    pieces = cut(c, Bytes(f.begin() + 1, f.end()));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].raw, f);
}

// ---- version answer against protoc --------------------------------------------------

TEST(VcomEmuVersionAnswer, DecodesWithTheCommonSchema) {
    const char* src = std::getenv("TV_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    VersionInfo v;
    // Protobuf sign-extends a negative int32 to 64 bits, which takes ten varint bytes.
    v.errCode = -5;  // ten-byte varint
    v.model = "\xCA\xCA\xD2";  // "ККТ" in CP1251
    const std::string path = tempFile(encodeVersionAnswer(v), "vcomemu-ver");
    const std::string out = run(std::string("protoc --decode=PrAnswGetEcrVer_T -I ") + src +
                                "/velmkkm/protobuffer ecr_common.proto < " + path + " 2>&1");
    std::remove(path.c_str());
    EXPECT_NE(out.find("Err {\n  Code: -5\n}"), std::string::npos) << out;
    // The values from here on, apart from the model name, are ones this test does not set in v.
    // The model name is printed in octal escapes: 0xCA is 312 and 0xD2 is 322.
    EXPECT_NE(out.find("VerProto: 3"), std::string::npos) << out;
    EXPECT_NE(out.find("EcrModelNameStr: \"\\312\\312\\322\""), std::string::npos) << out;
    EXPECT_NE(out.find("EcrFwBuild: 142"), std::string::npos) << out;
    EXPECT_NE(out.find("KKTSerialNumber: \"0000000000012345\""), std::string::npos) << out;
    EXPECT_NE(out.find("CfgVer: 5"), std::string::npos) << out;
}

TEST(VcomEmuVersionAnswer, OptionalFieldsAreLeftOut) {
    VersionInfo v;
    v.dataBaseVer.reset();
    v.serialNumber.reset();
    v.cfgVer.reset();
    const std::string path = tempFile(encodeVersionAnswer(v), "vcomemu-ver2");
    // Raw decoding needs no schema and prints field numbers in place of names.
    const std::string out = run("protoc --decode_raw < " + path);
    std::remove(path.c_str());
    // Finding field 8 proves that protoc produced output; without it the absence checks below
    // would also pass on an empty string.
    EXPECT_NE(out.find("8: \"cp1251\""), std::string::npos) << out;
    EXPECT_EQ(out.find("9:"), std::string::npos) << out;
    EXPECT_EQ(out.find("10:"), std::string::npos) << out;
    EXPECT_EQ(out.find("11:"), std::string::npos) << out;
}

}  // namespace
}  // namespace vcomemu
