// A register's settings and logo through the settings page's routes of the
// real tilvard: Vcom registers on pseudo-terminals whose stores keep every
// section a write does not carry, read back after each step. What a failed
// file import, the factory configuration or another register's read does on
// the page must never reach a register.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "config/CfgStoreLayout.h"
#include "config/KkmCfg.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/http/HttpClient.h"
#include "tests/support/RegisterConfig.h"
#include "tests/support/TilvardProcess.h"

namespace {

using namespace std::chrono_literals;
using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;
namespace store = lumo::trexch::store;

constexpr std::uint32_t kVerProto12 = 0x0A0000;

ByteImage imageOf(const std::string& bytes)
{
    return ByteImage::copy_of(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size()));
}

std::string bytesOf(const ByteImage& image)
{
    return image.len ? std::string(reinterpret_cast<const char*>(image.bytes()), image.len) : std::string();
}

// A logo of one 8-dot row in the given bit pattern.
PrCfgImageHdr_T logoOf(std::uint8_t bits)
{
    PrCfgImageHdr_T logo;
    logo.set_type(1);
    PrDataImage_T* image = logo.mutable_image();
    image->set_width(8);
    image->set_height(1);
    image->set_sizeimage(1);
    image->set_countbmblock(1);
    PrBinaryBlock_T* block = image->add_bmblock();
    block->set_num(1);
    block->set_offs(0);
    block->set_sizeblockdata(1);
    block->set_blockdata(std::string(1, static_cast<char>(bits)));
    return logo;
}

// The section codes of a store image, in order.
std::vector<std::uint32_t> sectionsOf(const std::string& image)
{
    std::vector<std::uint32_t> codes;
    const auto* b = reinterpret_cast<const std::uint8_t*>(image.data());
    std::size_t pos = store::kHdrSize;
    while (pos + store::kBlockOverhead <= image.size()) {
        codes.push_back(store::getU32(b + pos, store::descr::Type));
        pos += store::kBlockOverhead + store::getU32(b + pos, store::descr::Size);
    }
    return codes;
}

// The register's configuration store: a written image replaces the sections
// it carries, like a real register's; every written section code is kept.
class SectionStore : public vcomemu::PipeHandler {
public:
    explicit SectionStore(KkmCfg::EcrConfig initial) : cfg_(std::move(initial)) {}

    std::optional<std::uint8_t> onTransfer(vcomemu::RegisterLink&, std::uint16_t cmd,
                                           const vcomemu::Bytes& payload) override
    {
        std::lock_guard lock(mutex_);
        if (cmd != vcomemu::cmd::kConfig)
            return std::nullopt;
        const std::string image(payload.begin(), payload.end());
        for (std::uint32_t code : sectionsOf(image))
            written_.push_back(code);
        KkmCfg::EcrConfig merged = cfg_;
        if (KkmCfg::ParseAll(imageOf(image), merged) != 0)
            return std::uint8_t{6};
        cfg_ = merged;
        return std::nullopt;
    }

    vcomemu::ReadAnswer onRead(vcomemu::RegisterLink&, std::uint16_t cmd) override
    {
        std::lock_guard lock(mutex_);
        if (cmd != vcomemu::cmd::kConfig)
            return vcomemu::ReadAnswer::none();
        ByteImage image;
        KkmCfg::ConfigToKKT(cfg_, image, cfg_.fileVerFormat);
        std::string bytes = bytesOf(image);
        if (brokenReads_ > 0) {
            // A logo block that lost its required Type: the image does not parse.
            --brokenReads_;
            bytes = brokenStore();
        }
        return vcomemu::ReadAnswer::with(vcomemu::Bytes(bytes.begin(), bytes.end()));
    }

    KkmCfg::EcrConfig config()
    {
        std::lock_guard lock(mutex_);
        return cfg_;
    }
    std::vector<std::uint32_t> written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }
    void breakNextRead()
    {
        std::lock_guard lock(mutex_);
        brokenReads_ = 1;
    }

private:
    static std::string brokenStore()
    {
        ByteImage block;
        KkmCfg::OneCfgToBin(PrCfgImageHdr_T(), lumo::trexch::kSecImageHdr, block);
        KkmCfg::EcrConfigStoreHdr hdr;
        KkmCfg::MakeStoreHdr(hdr, 1, lumo::trexch::FileVerFormatMax);
        return std::string(reinterpret_cast<const char*>(hdr.bytes), sizeof hdr.bytes) + bytesOf(block);
    }

    std::mutex mutex_;
    KkmCfg::EcrConfig cfg_;
    std::vector<std::uint32_t> written_;
    int brokenReads_ = 0;
};

// One register on a pseudo-terminal with its own logo.
struct Register {
    explicit Register(std::uint8_t logoBits)
    {
        vcomemu::Options options;
        options.version.verProto = kVerProto12;
        options.version.cfgVer = lumo::trexch::FileVerFormatMax;
        options.version.fwBuildDateTime = "01.03.2024";
        emu = std::make_unique<vcomemu::VcomEmulator>(options);
        KkmCfg::EcrConfig cfg;
        KkmCfg::DefaultConfig(cfg);
        cfg.fileVerFormat = lumo::trexch::FileVerFormatMax;
        cfg.paramEcr.set_verproto(kVerProto12);
        cfg.imageHdr = logoOf(logoBits);
        tvtest::fillRequired(cfg);
        logo = cfg.imageHdr.SerializeAsString();
        store = std::make_shared<SectionStore>(cfg);
        emu->setHandler(10, store);
    }
    ~Register() { emu->stop(); }

    std::string holder() const
    {
        return R"({"model":"245K","port":")" + emu->devicePath() +
               R"(","baudrate":115200,"sn":"","debug":false})";
    }
    // The register's sections as the settings document gives them.
    std::string sections() const
    {
        json::Object doc;
        KkmCfg::ConfigToJSON(store->config(), doc);
        return json::writeCompact(json::Value(std::move(doc)));
    }
    std::string currentLogo() const { return store->config().imageHdr.SerializeAsString(); }

    std::unique_ptr<vcomemu::VcomEmulator> emu;
    std::shared_ptr<SectionStore> store;
    std::string logo;  // as the register held it at first
};

json::Value parseJson(const std::string& text)
{
    json::Value v;
    EXPECT_TRUE(json::read(text, v)) << text;
    return v;
}

int resultOf(const std::string& text)
{
    const json::Value v = parseJson(text);
    const json::Value* r = v.findFirst("result");
    return r && r->isInteger() ? r->getInt() : 999999;
}

// A configuration store file as the page would upload it.
std::string storeFile(const std::vector<std::pair<std::uint32_t, std::string>>& blocks)
{
    KkmCfg::EcrConfigStoreHdr hdr;
    KkmCfg::MakeStoreHdr(hdr, static_cast<std::uint32_t>(blocks.size()), lumo::trexch::FileVerFormatMax);
    std::string file(reinterpret_cast<const char*>(hdr.bytes), sizeof hdr.bytes);
    for (const auto& [code, message] : blocks) {
        std::string block(store::kDescrSize, '\0');
        auto* d = reinterpret_cast<std::uint8_t*>(block.data());
        store::putU32(d, store::descr::Type, code);
        store::putU32(d, store::descr::Size, static_cast<std::uint32_t>(message.size()));
        file += block + message + std::string(2, '\0');
    }
    return file;
}

class LogoRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(a.emu->startPty());
        ASSERT_TRUE(b.emu->startPty());
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();
    }
    void TearDown() override
    {
        service.terminate();
        EXPECT_EQ(service.waitExit(20s), 0) << service.output();
    }

    std::string post(const std::string& path, const std::string& body)
    {
        return tvhttp::rawRequest(service.webPort(), "POST", "/" + path,
                                  {{"Content-Type", "application/json"}}, body)
            .body;
    }
    std::string upload(const std::string& file)
    {
        const std::string body =
            "--b1\r\nContent-Disposition: form-data; name=\"importfile\"; filename=\"x.cfg\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--b1--\r\n";
        return tvhttp::rawRequest(service.webPort(), "POST", "/importcfg.html",
                                  {{"Content-Type", "multipart/form-data; boundary=b1"}}, body)
            .body;
    }

    // Reads the register's whole configuration; the document without the
    // answer's own members.
    json::Value readDocument(const Register& r)
    {
        const std::string text = post("hoper_cfg_get.json", r.holder());
        json::Value doc = parseJson(text);
        EXPECT_TRUE(doc.isObject()) << text.substr(0, 300);
        EXPECT_EQ(resultOf(json::writeCompact(doc)), 0);
        json::Object kept;
        for (const json::Member& m : doc.getObject())
            if (m.first != "result" && m.first != "description")
                kept.push_back(m);
        return json::Value(std::move(kept));
    }
    // `doc` with the register's holder members, as the page sends it.
    std::string withHolder(const Register& r, json::Value doc)
    {
        const json::Value holder = parseJson(r.holder());
        for (const json::Member& m : holder.getObject())
            doc.push(m.first, m.second);
        return json::writeCompact(doc);
    }
    std::string headerAndTrailer(const Register& r, const json::Value& doc)
    {
        json::Value part = json::Value::object();
        part.push("hdrs", *doc.findFirst("hdrs"));
        part.push("ends", *doc.findFirst("ends"));
        return withHolder(r, part);
    }

    Register a{0xAA};
    Register b{0x55};
    tvtest::TilvardProcess service;
};

// Rejected files change nothing: after each, saving the header and the
// whole configuration writes back the register's own logo and sections.
TEST_F(LogoRoad, FailedImportsLeaveTheRegistersLogoAndSections)
{
    const std::string otherLogo = logoOf(0x0F).SerializeAsString();
    std::string goods = storeFile({});
    store::putU32(reinterpret_cast<std::uint8_t*>(goods.data()), store::hdr::FileDataType, 8);
    goods += std::string(600, '\x11');
    struct Row {
        const char* name;
        std::string file;
    };
    const std::vector<Row> rows = {
        {"broken logo block", storeFile({{lumo::trexch::kSecImageHdr, std::string("\x12\x00", 2)}})},
        {"good logo, then a broken block",
         storeFile({{lumo::trexch::kSecImageHdr, otherLogo}, {lumo::trexch::kSecUsers, "\xff\xff"}})},
        {"goods file", goods},
        {"zeros", std::string(4096, '\0')},
    };
    const json::Value doc = readDocument(a);
    const std::string sections = a.sections();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer = upload(row.file);
        EXPECT_NE(resultOf(answer), 0) << answer;
        EXPECT_NE(answer.find("Неверный формат файла!"), std::string::npos) << answer;
        EXPECT_EQ(resultOf(post("hoper_hdrs_set.json", headerAndTrailer(a, doc))), 0);
        EXPECT_EQ(resultOf(post("hoper_cfg_set.json", withHolder(a, doc))), 0);
        EXPECT_EQ(a.currentLogo(), a.logo) << "the register's logo changed";
        EXPECT_EQ(a.sections(), sections);
    }
}

// The factory configuration (the page's user rows) leaves the register's logo.
TEST_F(LogoRoad, FactoryConfigurationThenHeaderSaveKeepsTheLogo)
{
    const json::Value doc = readDocument(a);
    const std::string fresh = post("settings_new.json", R"({"verProto":655360,"FileVerFormat":1793})");
    EXPECT_EQ(resultOf(fresh), 0) << fresh;
    EXPECT_EQ(resultOf(post("hoper_hdrs_set.json", headerAndTrailer(a, doc))), 0);
    EXPECT_EQ(a.currentLogo(), a.logo);
    const std::vector<std::uint32_t> written = a.store->written();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), lumo::trexch::kSecImageHdr);
}

// A register never read gets header and trailer only, even with another
// register's logo on the page.
TEST_F(LogoRoad, HeaderSaveOnANeverReadRegisterSendsNoLogo)
{
    const json::Value doc = readDocument(a);
    EXPECT_EQ(resultOf(post("hoper_hdrs_set.json", headerAndTrailer(b, doc))), 0);
    const std::vector<std::uint32_t> written = b.store->written();
    EXPECT_EQ(written, (std::vector<std::uint32_t>{lumo::trexch::kSecTextHdr, lumo::trexch::kSecTextEnd}));
    EXPECT_EQ(b.currentLogo(), b.logo);
}

// A read that did not parse does not count: one section without its key is
// still refused, and the register's options and users stay.
TEST_F(LogoRoad, RefusalOfUnreadSectionsHoldsAfterAFailedRead)
{
    b.store->breakNextRead();
    EXPECT_EQ(resultOf(post("hoper_cfg_get.json", b.holder())), -3);
    const std::string sections = b.sections();
    EXPECT_EQ(resultOf(post("hoper_opts_set.json", b.holder())), -524);
    EXPECT_EQ(resultOf(post("hoper_users_set.json", b.holder())), -524);
    EXPECT_TRUE(b.store->written().empty());
    EXPECT_EQ(b.sections(), sections);
}

// Each register is written its own logo, whichever was read last.
TEST_F(LogoRoad, TwoRegistersKeepTheirOwnLogos)
{
    const json::Value docA = readDocument(a);
    const json::Value docB = readDocument(b);
    EXPECT_EQ(resultOf(post("hoper_hdrs_set.json", headerAndTrailer(a, docA))), 0);
    EXPECT_EQ(resultOf(post("hoper_cfg_set.json", withHolder(a, docA))), 0);
    EXPECT_EQ(resultOf(post("hoper_hdrs_set.json", headerAndTrailer(b, docB))), 0);
    EXPECT_EQ(a.currentLogo(), a.logo);
    EXPECT_EQ(b.currentLogo(), b.logo);
    EXPECT_NE(a.logo, b.logo);
}

}  // namespace
