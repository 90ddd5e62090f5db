// Configuration store images: header and block bytes against an independent
// Python builder, whole images under the version gates, and the reader's
// bounds and edge cases.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "config/CfgPbText.h"
#include "config/KkmCfg.h"
#include "tests/config/CfgTestSupport.h"
#include "tests/support/RegisterConfig.h"

using namespace lumo::trexch;
using namespace cfgtest;

namespace {

// Checks the store image that a configuration is exchanged as: a 512-byte header, then blocks of a
// 64-byte descriptor, the section's message and a two-byte CRC. MakeStoreHdr and OneCfgToBin build
// the parts, OneCfgToKKT an image with one block and ConfigToKKT a whole one; ParseAll reads an
// image back into an EcrConfig. Expected bytes come from a separate Python builder, so a mistake
// shared by writer and reader still shows. factory() supplies configurations whose written
// sections are complete, which ParseAll demands and the writer does not. LogoImage is process-wide
// and has to stay unchanged through a parse.
std::string hdrBytes(std::uint32_t count, std::uint32_t ver)
{
    KkmCfg::EcrConfigStoreHdr hdr;
    KkmCfg::MakeStoreHdr(hdr, count, ver);
    return std::string(reinterpret_cast<const char*>(hdr.bytes), sizeof hdr.bytes);
}

PrCfgSales_T salesSection(std::uint32_t mode, std::uint32_t saveTo)
{
    PrCfgSales_T s;
    s.set_mode(mode);
    s.set_saveto(saveTo);
    return s;
}

// Block codes of an image, read by the Python oracle, which also checks
// every CRC and that the blocks fill the image exactly.
std::string oracleCodes(const std::string& img)
{
    return python("f, blocks = walk(bytes.fromhex('" + toHex(img) +
                  "'))\n"
                  "assert f[15] == 512 and f[4] == 7\n"
                  "assert all(d and p for _, _, d, p in blocks)\n"
                  "print(' '.join(str(c) for c, *_ in blocks))");
}

// The version argument is fixed at 0x701, so differences in the result come from the
// configuration's own verProto and fileVerFormat.
std::string codesOf(const KkmCfg::EcrConfig& cfg)
{
    ByteImage img;
    EXPECT_EQ(KkmCfg::ConfigToKKT(cfg, img, 0x701), 0);
    return oracleCodes(imageBytes(img));
}

DefaultCfgSettings testSettings()
{
    return DefaultCfgSettings{"1", "30", "kkt.example", {"a", "b", "c", "d", "e"}, "https://q.example"};
}

// The factory configuration with every section complete, so that each
// block parses back.
KkmCfg::EcrConfig factory(std::uint32_t verProto, std::uint32_t ver)
{
    KkmCfg::EcrConfig cfg;
    // Order matters. Reading an empty document gives the register parameters their required
    // fields, which DefaultConfig does not touch; DefaultConfig then fills the sections that the
    // document left empty.
    KkmCfg::JSONToConfig(jobj("{}"), cfg);
    KkmCfg::DefaultConfig(cfg, testSettings());
    // Fills in the required fields that DefaultConfig leaves unset; without them ParseAll would
    // return -3 at the servers block.
    for (google::protobuf::Message* m : std::vector<google::protobuf::Message*>{
             &cfg.servers, &cfg.egais, &cfg.confirmSale, &cfg.dateTime})
        tvtest::fillRequired(*m);
    // Set last because reading the empty document resets both versions, to 0 and 0x300, and
    // DefaultConfig then sets the format to 0x701.
    cfg.paramEcr.set_verproto(verProto);
    cfg.fileVerFormat = ver;
    return cfg;
}

// A section that cannot be serialized.
struct Unserializable {
    // A nonzero size lets the failure come from serializing and not from an empty message. These
    // two members are what OneCfgToBin and OneCfgToKKT need from a section type.
    std::size_t ByteSizeLong() const { return 4; }
    bool SerializePartialToArray(void*, int) const { return false; }
};

}  // namespace

TEST(CfgImageHeader, MatchesTheLayoutByteForByte)
{
    // The last row fills all 32 bits of the count and uses an arbitrary version: the header stores
    // both as given, with no range check.
    struct Case {
        std::uint32_t count, ver;
    } cases[] = {{0, 0x300}, {1, 0x701}, {20, 0x502}, {0xFFFFFFFF, 0xDEADBEEF}};
    for (const Case& c : cases) {
        const std::string expected =
            pyBytes("header(" + std::to_string(c.ver) + ", " + std::to_string(c.count) + ")");
        EXPECT_EQ(toHex(hdrBytes(c.count, c.ver)), toHex(expected)) << c.count;
    }
}

TEST(CfgImageHeader, TwoCallsGiveIdenticalBytes)
{
    KkmCfg::EcrConfigStoreHdr a, b;
    // One buffer starts filled with 0xAA, so a byte that MakeStoreHdr left unwritten would make
    // the two differ, and stray memory would reach the image.
    std::memset(b.bytes, 0xAA, sizeof b.bytes);
    KkmCfg::MakeStoreHdr(a, 3, 0x600);
    KkmCfg::MakeStoreHdr(b, 3, 0x600);
    EXPECT_EQ(0, std::memcmp(a.bytes, b.bytes, sizeof a.bytes));
}

TEST(CfgImageBlock, DescriptorMessageAndCrcMatchTheLayout)
{
    struct Case {
        std::uint32_t code;
        std::string text;  // PrCfgUsers_T in text format
    } cases[] = {
        {18, "CountUsers: 1 Users { Num: 1 Type: 1 Flags: 511 FlagsMask: 511 Passw: \"1\" Name: \"\" Post: "
             "\"\\312\" InnStr: \"\" }"},
        {18, "CountUsers: 0"},
        {99, ""},  // any code the caller gives, also for an empty message
    };
    for (const Case& c : cases) {
        PrCfgUsers_T users = pb<PrCfgUsers_T>(c.text);
        ByteImage block;
        const int len = KkmCfg::OneCfgToBin(users, c.code, block);
        const std::string payload = users.SerializePartialAsString();
        // 66 is the 64-byte descriptor plus the two-byte CRC. An empty message is still a block,
        // of exactly 66 bytes.
        ASSERT_EQ(len, static_cast<int>(payload.size() + 66));
        ASSERT_EQ(block.len, static_cast<std::uint32_t>(len));
        const std::string expected =
            pyBytes("block(" + std::to_string(c.code) + ", bytes.fromhex('" + toHex(payload) + "'))");
        EXPECT_EQ(toHex(imageBytes(block)), toHex(expected));
    }
}

TEST(CfgImageBlock, MessageBytesDecodeWithProtoc)
{
    PrCfgSales_T sales = salesSection(1, 2);
    ByteImage block;
    ASSERT_EQ(KkmCfg::OneCfgToBin(sales, kSecSales, block), 4 + 66);
    // The message starts right after the 64-byte descriptor. protoc decodes it without a schema,
    // so field numbers and values are checked by an outside tool: the bytes 08 01 10 02 give 1: 1
    // and 2: 2.
    const std::string path = writeTemp(imageBytes(block).substr(64, 4));
    const std::string decoded = runCommand("protoc --decode_raw < " + path);
    unlink(path.c_str());
    EXPECT_EQ(decoded, "1: 1\n2: 2\n");
}

TEST(CfgImageBlock, IncompleteSectionIsWrittenAsItIs)
{
    PrCfgSales_T half;
    half.set_mode(1);  // SaveTo, a required field, is missing
    ByteImage block;
    EXPECT_EQ(KkmCfg::OneCfgToBin(half, kSecSales, block), 2 + 66);
}

TEST(CfgImageBlock, SerializeFailureLeavesTheOutputAlone)
{
    // The old content shows that the output is replaced on success alone: after -3 the caller
    // still has its former image.
    ByteImage block = imageOf("keep");
    EXPECT_EQ(KkmCfg::OneCfgToBin(Unserializable{}, 5, block), -3);
    EXPECT_EQ(imageBytes(block), "keep");
    ByteImage image = imageOf("keep");
    EXPECT_EQ(KkmCfg::OneCfgToKKT(Unserializable{}, 5, image, 0x701), -3);
    EXPECT_EQ(imageBytes(image), "keep");
}

TEST(CfgImageOneSection, HeaderWithOneBlock)
{
    PrCfgSales_T sales = salesSection(1, 0);
    ByteImage image;
    ASSERT_EQ(KkmCfg::OneCfgToKKT(sales, kSecSales, image, 0x600), 0);
    const std::string payload = sales.SerializeAsString();
    // 578 is 512 for the header and 66 around the message, so the four-byte message gives 582.
    EXPECT_EQ(image.len, 578 + payload.size());
    const std::string expected = pyBytes("image(0x600, [block(38, bytes.fromhex('" + toHex(payload) + "'))])");
    EXPECT_EQ(toHex(imageBytes(image)), toHex(expected));
}

// Two families of protocol versions decide what follows the eleven common blocks. With 0x020101,
// format 0x300 has the servers block 30 and 0x301 also 31 to 34. With 0x0A0000 the same blocks
// appear at 0x500 and 0x501, then 35 at 0x502, 36 and 37 at 0x503, and 38 is there at 0x600.
// Protocols 0x030000 and 0x0B0000 get none of them, even at format 0x701. The codes are not in
// ascending order.
TEST(CfgImageWhole, SectionsFollowTheGates)
{
    const std::string ungated = "1 18 16 23 24 25 26 29 22 20 21";
    struct Case {
        std::uint32_t verProto, ver;
        std::string codes;
    } cases[] = {
        {0x020101, 0x300, ungated + " 30"},
        {0x020101, 0x301, ungated + " 30 31 32 33 34"},
        {0x020101, 0x701, ungated + " 30 31 32 33 34"},
        {0x000000, 0x2FF, ungated},
        {0x030000, 0x701, ungated},
        {0x0B0000, 0x701, ungated},
        {0x0A0000, 0x400, ungated},
        {0x0A0000, 0x500, ungated + " 30"},
        {0x0A0000, 0x501, ungated + " 30 31 32 33 34"},
        {0x0A0000, 0x502, ungated + " 30 31 32 33 34 35"},
        {0x0A0000, 0x503, ungated + " 30 31 32 33 34 35 36 37"},
        {0x0AFFFF, 0x600, ungated + " 30 31 32 33 34 35 36 37 38"},
        {0x0A0000, 0x701, ungated + " 30 31 32 33 34 35 36 37 38"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codesOf(factory(c.verProto, c.ver)), c.codes) << std::hex << c.verProto << " " << c.ver;
}

TEST(CfgImageWhole, HeaderCarriesTheVersionArgument)
{
    KkmCfg::EcrConfig cfg = factory(0x0A0000, 0x701);
    ByteImage img;
    // The configuration holds 0x701 and the argument is 0x502. The header takes the argument,
    // while the gates still follow the configuration: eleven common blocks and nine gated ones
    // make 20, where 0x502 would give 17.
    ASSERT_EQ(KkmCfg::ConfigToKKT(cfg, img, 0x502), 0);
    const std::string out = python("f, b = walk(bytes.fromhex('" + toHex(imageBytes(img)) +
                                   "'))\nprint(f[3], f[13], len(b))");
    EXPECT_EQ(out, std::to_string(0x502) + " 20 20");
}

TEST(CfgImageWhole, RoundTripIsByteForByte)
{
    for (std::uint32_t p : {0x020101u, 0x0A0000u}) {
        KkmCfg::EcrConfig cfg = factory(p, 0x701);
        ByteImage first;
        ASSERT_EQ(KkmCfg::ConfigToKKT(cfg, first, 0x701), 0);
        KkmCfg::EcrConfig back;
        ASSERT_EQ(KkmCfg::ParseAll(first, back), 0);
        EXPECT_EQ(back.fileVerFormat, 0x701u);
        ByteImage second;
        ASSERT_EQ(KkmCfg::ConfigToKKT(back, second, 0x701), 0);
        EXPECT_EQ(toHex(imageBytes(first)), toHex(imageBytes(second)));
    }
}

TEST(CfgImageWhole, PythonBuiltImageReadsBackAndIsRewrittenIdentically)
{
    KkmCfg::EcrConfig src = factory(0x020101, 0x300);
    // The oracle assembles the store from the section messages alone.
    std::string blocks;
    // The list follows the writer's order, since the last check compares whole images; at protocol
    // 0x020101 and format 0x300 block 30 is the last one written.
    const std::pair<std::uint32_t, const google::protobuf::Message*> sections[] = {
        {1, &src.paramEcr}, {18, &src.users},   {16, &src.options},   {23, &src.gprs},
        {24, &src.wifi},    {25, &src.ofd},     {26, &src.fmem},      {29, &src.payAgents},
        {22, &src.imageHdr}, {20, &src.textHdr}, {21, &src.textEnd}, {30, &src.servers},
    };
    for (const auto& [code, msg] : sections)
        blocks += "block(" + std::to_string(code) + ", bytes.fromhex('" + toHex(msg->SerializePartialAsString()) + "')),";
    const std::string img = pyBytes("image(0x300, [" + blocks + "])");
    KkmCfg::EcrConfig back;
    ASSERT_EQ(KkmCfg::ParseAll(imageOf(img), back), 0);
    EXPECT_EQ(pbText(back.users), pbText(src.users));
    EXPECT_EQ(pbText(back.servers), pbText(src.servers));
    ByteImage again;
    ASSERT_EQ(KkmCfg::ConfigToKKT(back, again, 0x300), 0);
    EXPECT_EQ(toHex(imageBytes(again)), toHex(img));
}

TEST(CfgImageWhole, IncompleteFactorySectionsAreWrittenAsTheyAre)
{
    // The factory leaves required fields of the servers, EGAIS and
    // sale-confirmation sections unset; their blocks are written anyway.
    KkmCfg::EcrConfig cfg;
    KkmCfg::JSONToConfig(jobj("{}"), cfg);
    KkmCfg::DefaultConfig(cfg, testSettings());
    cfg.paramEcr.set_verproto(0x0A0000);
    ByteImage img;
    ASSERT_EQ(KkmCfg::ConfigToKKT(cfg, img, 0x701), 0);
    KkmCfg::EcrConfig back;
    // The reader is the strict side: block 30 lacks required fields and gives -3. The endings are
    // block 21, written just before it, and so are already in back.
    EXPECT_EQ(KkmCfg::ParseAll(img, back), -3);
    EXPECT_EQ(pbText(back.textEnd), pbText(cfg.textEnd));  // sections before the servers were read
}

// -2 stands for an image that ends before a header, descriptor or block is complete, -3 for a
// message that does not parse or lacks required fields. A zero type, the header's count or the end
// of the image ends the walk with 0, and unknown codes and wrong CRCs do not stop it.
TEST(CfgImageParse, ResultsOfTheEdgeCases)
{
    const std::string sales = salesSection(1, 2).SerializeAsString();
    const std::string salesHex = "bytes.fromhex('" + toHex(sales) + "')";
    // Two sizes aim at 32-bit wraparound. 0xFFFFFFBE plus the 66 bytes around a message is exactly
    // 2^32 and would wrap to 0; 0xFFFFFFF0 would wrap to 50. Both would then seem to fit. The
    // plain case of size 7 asks for 73 bytes where the block has 70.
    struct Case {
        const char* name;
        std::string image;  // Python expression
        int result;
        std::uint32_t ver;     // format version afterwards
        bool salesRead;        // the sales section was read
    } cases[] = {
        {"511 bytes", "header(0x600, 0)[:511]", -2, 0x111, false},
        {"no blocks", "header(0x600, 0)", 0, 0x600, false},
        {"count above the blocks", "image(0x600, [block(38, " + salesHex + ")], count=5)", 0, 0x600, true},
        {"zero type ends the walk", "image(0x600, [block(0, b''), block(38, " + salesHex + ")])", 0, 0x600, false},
        {"unknown codes skipped",
         "image(0x600, [block(2, b'\\x01'), block(17, b''), block(27, b'zz'), block(39, b'\\x08'), block(38, " +
             salesHex + ")])",
         0, 0x600, true},
        {"count stops the walk", "image(0x600, [block(2, b''), block(38, " + salesHex + ")], count=1)", 0, 0x600,
         false},
        {"wrong CRCs are read alike", "image(0x600, [block(38, " + salesHex + ", bad_crc=True)], bad_crc=True)", 0,
         0x600, true},
        {"short descriptor", "image(0x600, [block(38, " + salesHex + ")], count=2) + b'\\x26\\x00'", -2, 0x600, true},
        {"size past the end", "image(0x600, [block(38, " + salesHex + ", size=7)])", -2, 0x600, false},
        {"size near 2^32", "image(0x600, [block(38, " + salesHex + ", size=0xFFFFFFF0)])", -2, 0x600, false},
        {"size of 2^32-66", "image(0x600, [block(38, " + salesHex + ", size=0xFFFFFFBE)])", -2, 0x600, false},
        {"crc missing", "image(0x600, [block(38, " + salesHex + ")])[:-1]", -2, 0x600, false},
        {"incomplete message", "image(0x600, [block(38, b'\\x08\\x01')])", -3, 0x600, false},
        {"malformed message", "image(0x600, [block(38, b'\\xff\\xff')])", -3, 0x600, false},
    };
    for (const Case& c : cases) {
        KkmCfg::EcrConfig cfg;
        // A version that no image here carries, so the check below tells whether the header was
        // accepted: 511 bytes leave it, and every image with a full header changes it even if a
        // block fails later.
        cfg.fileVerFormat = 0x111;
        EXPECT_EQ(KkmCfg::ParseAll(imageOf(pyBytes(c.image)), cfg), c.result) << c.name;
        EXPECT_EQ(cfg.fileVerFormat, c.ver) << c.name;
        // SaveTo is the mark because the incomplete message, bytes 08 01, holds Mode alone.
        EXPECT_EQ(cfg.sales.has_saveto(), c.salesRead) << c.name;
    }
}

TEST(CfgImageParse, EmptyImagesHaveNoData)
{
    KkmCfg::EcrConfig cfg;
    cfg.fileVerFormat = 7;
    // -1 means no data and leaves the configuration alone, so the old version 7 stays.
    EXPECT_EQ(KkmCfg::ParseAll(ByteImage(), cfg), -1);
    EXPECT_EQ(KkmCfg::ParseAll(ByteImage::allocate(0), cfg), -1);
    // The length of 600 would pass a size check, so the null data pointer has to be caught on its
    // own.
    ByteImage lying = imageOf(std::string(600, '\0'));
    lying.data.reset();
    EXPECT_EQ(KkmCfg::ParseAll(lying, cfg), -1);
    EXPECT_EQ(cfg.fileVerFormat, 7u);
}

TEST(CfgImageParse, FailureKeepsEarlierSectionsAndLaterOldOnes)
{
    KkmCfg::EcrConfig cfg;
    cfg.ntp.set_enabled(9);
    cfg.sales = salesSection(0, 0);
    // Block 31 is a lone tag with no value and fails. Block 38 before it has been applied by then,
    // so the mode becomes 1; nothing after the failure is applied, and ntp keeps its 9.
    const std::string img = pyBytes("image(0x701, [block(38, bytes.fromhex('" + toHex(salesSection(1, 1).SerializeAsString()) +
                                    "')), block(31, b'\\x08'), block(33, b'')])");
    EXPECT_EQ(KkmCfg::ParseAll(imageOf(img), cfg), -3);
    EXPECT_EQ(cfg.sales.mode(), 1u);
    EXPECT_EQ(cfg.ntp.enabled(), 9u);
}

TEST(CfgImageParse, DateTimeBlockFillsTheClockSection)
{
    // Code 3 is read although the whole-image writer does not emit it, so the Python builder has
    // to supply the image.
    PrCfgDateTime_T dt = pb<PrCfgDateTime_T>("Date { Day: 5 Month: 3 Year: 2024 } Time { Hour: 9 Min: 7 } TimeZone: 3");
    const std::string img = pyBytes("image(0x701, [block(3, bytes.fromhex('" + toHex(dt.SerializeAsString()) + "'))])");
    KkmCfg::EcrConfig cfg;
    ASSERT_EQ(KkmCfg::ParseAll(imageOf(img), cfg), 0);
    EXPECT_EQ(pbText(cfg.dateTime), pbText(dt));
}

// The page's logo is the register's to publish: parsing any image, good or
// broken, changes only the configuration it parses into.
TEST(CfgImageParse, LogoBlockFillsTheConfigurationAndLeavesThePageLogo)
{
    PrCfgImageHdr_T logo = pb<PrCfgImageHdr_T>(
        "Type: 1 Image { Width: 8 Height: 1 SizeImage: 1 CountBmBlock: 1 BmBlock { Num: 0 Offs: 0 SizeBlockData: 1 "
        "BlockData: \"\\377\" } }");
    LogoImage = pb<PrCfgImageHdr_T>("Type: 7");
    KkmCfg::EcrConfig cfg;
    const std::string without = pyBytes("image(0x701, [block(38, bytes.fromhex('" +
                                        toHex(salesSection(0, 0).SerializeAsString()) + "'))])");
    ASSERT_EQ(KkmCfg::ParseAll(imageOf(without), cfg), 0);
    EXPECT_EQ(LogoImage.type(), 7u);

    const std::string with = pyBytes("image(0x701, [block(22, bytes.fromhex('" + toHex(logo.SerializeAsString()) + "'))])");
    ASSERT_EQ(KkmCfg::ParseAll(imageOf(with), cfg), 0);
    EXPECT_EQ(LogoImage.type(), 7u);
    EXPECT_EQ(pbText(cfg.imageHdr), pbText(logo));

    // The bytes are valid wire format, an empty field 2, but leave required fields out; the failed
    // parse must not touch the global either.
    const std::string broken = pyBytes("image(0x701, [block(22, b'\\x12\\x00')])");
    EXPECT_EQ(KkmCfg::ParseAll(imageOf(broken), cfg), -3);
    EXPECT_EQ(LogoImage.type(), 7u);
    LogoImage.Clear();
}

TEST(CfgImageLog, SecretsAreMaskedInTheTextForm)
{
    struct Case {
        std::string text;
        const google::protobuf::Message* msg;
    };
    PrCfgUsers_T users = pb<PrCfgUsers_T>("CountUsers: 1 Users { Num: 1 Passw: \"secret1\" Name: \"n\" }");
    PrCfgWiFi_T wifi = pb<PrCfgWiFi_T>("SsidStr: \"s\" PasswStr: \"secret2\" WiFiItems { Num: 1 PasswStr: \"secret3\" }");
    PrCfgServers_T servers = pb<PrCfgServers_T>("ServFTP { User: \"u\" Passw: \"secret4\" }");
    PrCfgSBPPay_T sbp = pb<PrCfgSBPPay_T>("PayDynamic { SecretKey: \"secret5\" }");
    PrCfgConfirmSale_T gismt = pb<PrCfgConfirmSale_T>("Token: \"secret6\" OfflinePassword: \"secret7\"");
    PrCfgGprs_T gprs = pb<PrCfgGprs_T>("PasswStr: \"secret8\"");
    PrCfgTLSCert_T tls = pb<PrCfgTLSCert_T>("Certs: \"secret9\"");
    // Each planted value contains "secret", so one search finds any of them, including the
    // password nested in a Wi-Fi item. The second check proves that a field is still printed with
    // its value replaced.
    for (const google::protobuf::Message* m :
         std::vector<const google::protobuf::Message*>{&users, &wifi, &servers, &sbp, &gismt, &gprs, &tls}) {
        const std::string text = cfgPbText(*m);
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_NE(text.find("\"***\""), std::string::npos) << text;
    }
    EXPECT_NE(cfgPbText(users).find("Name: \"n\""), std::string::npos);
}

TEST(CfgImageBlock, EverySectionTypeBuildsItsBlock)
{
    static_assert(std::is_abstract_v<KkmCfg>);
    KkmCfg::EcrConfig cfg;
    KkmCfg::DefaultConfig(cfg, testSettings());
    // The lambda is generic, so OneCfgToBin and OneCfgToKKT are built for each section type passed
    // to it. Incomplete sections do no harm, because the writer accepts them.
    auto check = [](const auto& section, std::uint32_t code) {
        ByteImage block, image;
        const int len = KkmCfg::OneCfgToBin(section, code, block);
        EXPECT_EQ(len, static_cast<int>(section.ByteSizeLong() + 66)) << code;
        EXPECT_EQ(KkmCfg::OneCfgToKKT(section, code, image, 0x701), 0) << code;
        EXPECT_EQ(image.len, 512u + static_cast<std::uint32_t>(len)) << code;
    };
    check(cfg.paramEcr, kSecParamEcr);
    check(cfg.dateTime, kSecDateTime);
    check(cfg.users, kSecUsers);
    check(cfg.options, kSecOptions);
    check(cfg.gprs, kSecGprs);
    check(cfg.wifi, kSecWiFi);
    check(cfg.ofd, kSecOfd);
    check(cfg.fmem, kSecFMem);
    check(cfg.payAgents, kSecPayAgents);
    check(cfg.textHdr, kSecTextHdr);
    check(cfg.textEnd, kSecTextEnd);
    check(cfg.imageHdr, kSecImageHdr);
    check(cfg.servers, kSecServers);
    check(cfg.sbpPay, kSecSbpPay);
    check(cfg.posPay, kSecPosPay);
    check(cfg.ntp, kSecNtp);
    check(cfg.tlsCert, kSecTlsCert);
    check(cfg.buyers, kSecBuyers);
    check(cfg.egais, kSecEgais);
    check(cfg.confirmSale, kSecConfirmSale);
    check(cfg.sales, kSecSales);
}

TEST(CfgImageLog, ParsedSectionsReachTheLogWithoutSecrets)
{
    const std::string dir = writeTemp("");
    // The temporary file's name is reused for a directory, and the variable is set before logging
    // starts so that the logs land in it.
    unlink(dir.c_str());
    std::filesystem::create_directories(dir);
    setenv("TILVARD_APPDATA", dir.c_str(), 1);
    setupLogging(true, "");

    PrCfgUsers_T users = pb<PrCfgUsers_T>(R"(CountUsers: 1 Users { Num: 1 Type: 1 Flags: 1 FlagsMask: 1 Passw: "s3cr3t" Name: "Anna" Post: "" InnStr: "" })");
    PrCfgServers_T servers = pb<PrCfgServers_T>(R"(ServFTP { Url: "f" Ipaddr: 0 Port: 21 Id: 0 User: "u" Passw: "ftpS3cr3t" })");
    const std::string img = pyBytes("image(0x701, [block(18, bytes.fromhex('" + toHex(users.SerializeAsString()) +
                                    "')), block(30, bytes.fromhex('" + toHex(servers.SerializeAsString()) +
                                    "')), block(38, b'\\x08')])");
    KkmCfg::EcrConfig cfg;
    EXPECT_EQ(KkmCfg::ParseAll(imageOf(img), cfg), -3);
    setupLogging(false, "");

    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".log") {
            std::ifstream f(entry.path(), std::ios::binary);
            log.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    std::filesystem::remove_all(dir);
    unsetenv("TILVARD_APPDATA");

    EXPECT_NE(log.find("KkmCfg::ParseAll() RETURN 0 : Protobuf -"), std::string::npos) << log;
    EXPECT_NE(log.find("KkmCfg::ParseAll::Servers() RETURN 0 : Protobuf -"), std::string::npos) << log;
    EXPECT_NE(log.find("KkmCfg::ParseAll::Sales() RETURN -3 : Protobuf parse ERROR"), std::string::npos) << log;
    // The visible name proves that the message text reached the log; without it the searches for
    // secrets would pass on an empty file. The second password has a capital S, so the first
    // search would not find it.
    EXPECT_NE(log.find("Anna"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(log.find("ftpS3cr3t"), std::string::npos) << log;
}
