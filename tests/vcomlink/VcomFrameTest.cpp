// Frame layout: the published vectors, the length of every frame kind, the
// log rendering, and frames checked against Python's struct and zlib.

#include "link/VcomFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

using namespace lumo::trexch;

namespace {

// Upper-case pairs separated by single spaces, the format the Python script prints, so both sides
// compare as strings.
std::string hex(const ByteChunk& c)
{
    std::string s;
    char buf[4];
    for (std::uint32_t i = 0; i < c.len; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", c.bytes()[i]);
        if (!s.empty())
            s += ' ';
        s += buf;
    }
    return s;
}

// The script is wrapped in single quotes for the shell, so it must not contain any; its own
// strings use double quotes. If the pipe can't be opened or python3 can't run, the result is empty
// and the comparison with a frame fails.
std::string run_python(const std::string& script)
{
    const std::string cmd = "python3 -c '" + script + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ::pclose(p);
    // Drops the newline that print adds, which hex does not produce.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace

// Fields are little-endian: 71 51 is the magic number 0x5171, then address 0, pipe 1 and data size
// 2. C8 00 is type 200, and the last four bytes are the CRC.
TEST(VcomFrame, ReqStatusVector)
{
    EXPECT_EQ(hex(vcom_build_frame(1, VCOM_ReqStatus{})), "71 51 00 00 01 00 02 00 C8 00 B9 4F FA 42");
}

TEST(VcomFrame, StatusVector)
{
    VCOM_Status st;
    st.result = 6;
    // The data size is 3 here: two bytes of type, C9 00 for 201, and one byte of result.
    EXPECT_EQ(hex(vcom_build_frame(10, st)), "71 51 00 00 0A 00 03 00 C9 00 06 E8 D1 5C 88");
}

// A frame is an 8-byte header, the sub-header, the payload and a 4-byte CRC. A full block gives 8
// + 10 + 490 + 4 = 512, and an ACK gives 8 + 8 + 4 = 20.
TEST(VcomFrame, FrameLengthTable)
{
    std::array<std::uint8_t, 490> payload{};
    struct Row {
        const char* what;
        ByteChunk frame;
        std::uint32_t length;
    };
    const Row rows[] = {
        {"STARTUP", vcom_build_frame(0, VCOM_Startup{}), 30},
        {"REQ_STATUS", vcom_build_frame(0, VCOM_ReqStatus{}), 14},
        {"STATUS", vcom_build_frame(0, VCOM_Status{}), 15},
        {"CMD_READ", vcom_build_frame(0, VCOM_CmdRead{}), 16},
        {"CMD_SEND 1", vcom_build_frame(0, VCOM_CmdBlock{301, 1, 0, 1}, payload.data(), 1), 23},
        {"CMD_SEND 490", vcom_build_frame(0, VCOM_CmdBlock{301, 1, 0, 490}, payload.data(), 490), 512},
        {"CMD_END", vcom_build_frame(0, VCOM_CmdBlockEnd{}), 24},
        {"ACK", vcom_build_frame(0, VCOM_AckBlock{}), 20},
        {"ACK_END", vcom_build_frame(0, VCOM_AckBlockEnd{}), 16},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.frame.len, r.length) << r.what;
        EXPECT_TRUE(vcom_frame_crc_ok(r.frame.bytes(), r.frame.len)) << r.what;
    }
}

TEST(VcomFrame, MatchesPythonStructAndZlib)
{
    // Each row: our frame, and the same frame as Python packs it.
    struct Row {
        ByteChunk ours;
        const char* python;  // expression giving (pipe, sub-header bytes)
    };
    // The formula is repeated in the Python text of the CMD_SEND row; a change here needs the same
    // change there.
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Row rows[] = {
        {vcom_build_frame(0, VCOM_Startup{100, 100, 100, 0, 512, 1000, 0}),
         "(0, struct.pack(\"<HHHHHII\",100,100,100,0,512,1000,0))"},
        {vcom_build_frame(90, VCOM_CmdBlock{301, 105, 980, 300}, data.data(), 300),
         "(90, struct.pack(\"<HHIH\",301,105,980,300)+bytes((i*7+3)&255 for i in range(300)))"},
        {vcom_build_frame(11, VCOM_CmdBlockEnd{302, 2, 123456, 0xDEADBEEF}),
         "(11, struct.pack(\"<HHII\",302,2,123456,0xDEADBEEF))"},
        {vcom_build_frame(60, VCOM_AckBlock{303, 101, 490}), "(60, struct.pack(\"<HHI\",303,101,490))"},
        {vcom_build_frame(100, VCOM_CmdRead{300, 1}), "(100, struct.pack(\"<HH\",300,1))"},
    };
    for (const auto& r : rows) {
        // Python packs the header from the pipe and the sub-header's length, then appends the CRC.
        // The CRC covers the sub-header and payload, not the header, so a frame with a wrong pipe
        // shows up in the hex comparison and not in the CRC.
        const std::string script = std::string("import struct,zlib\np,s=") + r.python +
                                   "\nf=struct.pack(\"<HHHH\",0x5171,0,p,len(s))+s\n"
                                   "f+=struct.pack(\"<I\",zlib.crc32(s)&0xffffffff)\n"
                                   "print(\" \".join(\"%02X\"%b for b in f))";
        EXPECT_EQ(hex(r.ours), run_python(script)) << r.python;
    }
}

TEST(VcomFrame, DecodeRoundTrip)
{
    const VCOM_CmdBlockEnd end{302, 7, 5000, 0x01020304};
    // Two 16-bit and two 32-bit fields take exactly 12 bytes.
    std::array<std::uint8_t, 12> raw{};
    vcom_encode(end, raw.data());
    auto back = vcom_decode<VCOM_CmdBlockEnd>(raw);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cmd, 7u);
    EXPECT_EQ(back->size, 5000u);
    EXPECT_EQ(back->crc, 0x01020304u);
    // One byte short must give no value instead of a structure with a partly read CRC.
    EXPECT_FALSE(vcom_decode<VCOM_CmdBlockEnd>(std::span<const std::uint8_t>(raw.data(), 11)));
}

TEST(VcomFrame, Rendering)
{
    // The magic number is shown in hexadecimal and the other fields in decimal. Lines are
    // separated by newlines with none at the end.
    EXPECT_EQ(vcom_render(VCOM_PktHeader{0x5171, 0, 10, 3}),
              "\tVCOM_PktHeader::MagicNumber = 5171\n\tVCOM_PktHeader::Address = 0\n"
              "\tVCOM_PktHeader::LogicPipe = 10\n\tVCOM_PktHeader::DataSize = 3");
    // The result is followed by its text; 9 has no text of its own and gets the one for an unknown
    // error.
    EXPECT_EQ(vcom_render(VCOM_Status{201, 9}),
              "\tVCOM_Status::type = 201\n\tVCOM_Status::result = 9 Vcom: Неизвестная ошибка");
    EXPECT_EQ(vcom_render(VCOM_CmdBlock{301, 1, 490, 1}),
              "\tVCOM_CmdBlock::type = 301\n\tVCOM_CmdBlock::cmd = 1\n\tVCOM_CmdBlock::position = 490\n"
              "\tVCOM_CmdBlock::fragmentSize = 1");
}

TEST(VcomFrame, TypeAndStatusTexts)
{
    EXPECT_STREQ(vcom_type_text(0), "TYPE::VCOM_PIPE_BROADCAST");
    EXPECT_STREQ(vcom_type_text(100), "TYPE::VCOM_PIPE_STREAM_OISM_SRV");
    // An unknown type gives an empty string, not a null pointer, so callers can print it directly.
    EXPECT_STREQ(vcom_type_text(2), "");
    EXPECT_FALSE(vcom_type_known(2));
    EXPECT_TRUE(vcom_type_known(20));
    EXPECT_STREQ(vcom_status_text(6), "Vcom: Требуется повтор передачи");
    // Values outside the tables fall back to a fixed text, both for statuses and for frame ids.
    EXPECT_STREQ(vcom_status_text(200), "Vcom: Неизвестная ошибка");
    EXPECT_STREQ(vcom_id_name(999), "UNKNOWN VCOM_ID_TYPE");
}
