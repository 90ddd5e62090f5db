/*
 * Checks the CRC-16 and CRC-32 functions against published check values, the empty buffer, and
 * Python's binascii and zlib over random buffers of 0 to 4097 bytes.
 */
#include "common/Crc.h"

#include "tests/common/PythonOracle.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<std::string> randomBuffers()
{
    std::mt19937 rng(20240131);
    std::vector<std::string> buffers;
    // The sizes sit on and around 8 and 256, so off-by-one errors at such block limits would show.
    for (std::size_t size : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 64u, 255u, 256u, 1000u, 4097u}) {
        std::string b(size, '\0');
        for (auto& c : b)
            c = static_cast<char>(rng());
        buffers.push_back(b);
    }
    return buffers;
}

TEST(CfCrc, CheckValuesOf123456789)
{
    // The array also holds a terminating zero, so the length is given as 9 and not taken with
    // sizeof.
    const char text[] = "123456789";
    EXPECT_EQ(Crc16Ccitt(text, 9), 0x29B1);
    EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
}

TEST(CfCrc, EmptyBufferGivesInitialValues)
{
    EXPECT_EQ(Crc16Ccitt(nullptr, 0), 0xFFFF);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(CfCrc, RandomBuffersMatchPythonBinasciiAndZlib)
{
    const auto buffers = randomBuffers();
    // crc_hqx takes its start value as an argument; 0xFFFF matches what Crc16Ccitt returns for no
    // input. Each output line holds both sums in decimal.
    const auto lines = cftest::runPython(
        "import binascii, zlib\n"
        "for b in " + cftest::pyBytesList(buffers) + ":\n"
        "    print(binascii.crc_hqx(b, 0xFFFF), zlib.crc32(b))\n");
    ASSERT_EQ(lines.size(), buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        std::istringstream in(lines[i]);
        unsigned long crc16 = 0, crc32 = 0;
        in >> crc16 >> crc32;
        SCOPED_TRACE("buffer of " + std::to_string(buffers[i].size()) + " bytes");
        EXPECT_EQ(Crc16Ccitt(buffers[i].data(), buffers[i].size()), crc16);
        EXPECT_EQ(Crc32(buffers[i].data(), buffers[i].size()), crc32);
    }
}

TEST(CfCrc, SingleZeroByteGivesTheCataloguedValues)
{
    // Catalogued values for the single byte 0x00.
    const unsigned char zero = 0x00;
    EXPECT_EQ(Crc16Ccitt(&zero, 1), 0xE1F0);
    EXPECT_EQ(Crc32(&zero, 1), 0xD202EF8Du);
}

}  // namespace
