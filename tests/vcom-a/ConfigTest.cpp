// The register clock and the settings groups against the emulator's
// configuration store: what is read, what is written, and when the parsed
// configuration takes a change.
#include <functional>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "config/KkmCfg.h"
#include "config/KkmLogo.h"
#include "tests/support/RegisterConfig.h"
#include "tests/vcom-a/VcomaFixture.h"

namespace vcoma {
namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;
using lumo::trexch::ResetCheckResult;
using vcomemu::Bytes;
using vcomemu::Direction;
using vcomemu::VcomId;

// An image of length zero gives an empty vector without asking for its bytes, so no pointer range
// is built from an image that holds nothing.
Bytes bytesOf(const ByteImage& image)
{
    return image.len ? Bytes(image.bytes(), image.bytes() + image.len) : Bytes{};
}

ByteImage imageOf(const Bytes& bytes)
{
    return ByteImage::copy_of(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// A bad text is reported with EXPECT because a fatal assertion cannot be used in a function that
// returns a value. The caller then goes on with whatever v holds.
json::Value parse(const std::string& text)
{
    json::Value v;
    EXPECT_TRUE(json::read(text, v)) << text;
    return v;
}

// Each test starts from a store seeded with a complete configuration and a known clock. The two
// are separate stores, kConfig and kDateTime, so a test can empty or spoil one and leave the other
// intact. The tests change the store first and open the holder afterwards when the service has to
// meet the changed state.
class ConfigTest : public VcomaTest {
protected:
    void SetUp() override
    {
        VcomaTest::SetUp();
        KkmCfg::EcrConfig cfg;
        ASSERT_EQ(KkmCfg::DefaultConfig(cfg), 0);
        // The default configuration lacks required fields. They are filled in before encoding, and
        // the ParseAll below proves that the image can be read back, so a bad seed fails here
        // rather than in some later read.
        tvtest::fillRequired(cfg);
        ByteImage image;
        // 0x305 is also the file format the service caches after checking a register that reports
        // fr2Version(), as HolderTest expects.
        ASSERT_EQ(KkmCfg::ConfigToKKT(cfg, image, 0x305), 0);
        KkmCfg::EcrConfig back;
        ASSERT_EQ(KkmCfg::ParseAll(image, back), 0);
        emu_.setStore(vcomemu::cmd::kConfig, bytesOf(image));
        setClock("2024-05-06T10:20:30");
    }

    // Replaces the clock store with an image of the one date-time section. A text that
    // StrToDateTime refuses ends the helper early and leaves the former clock in place.
    void setClock(const std::string& text)
    {
        PrCfgDateTime_T dt;
        ASSERT_EQ(KkmCfg::StrToDateTime(text, dt), 0);
        ByteImage image;
        ASSERT_EQ(KkmCfg::OneCfgToKKT(dt, lumo::trexch::kSecDateTime, image, 0x305), 0);
        emu_.setStore(vcomemu::cmd::kDateTime, bytesOf(image));
    }

    // Takes the clock from the emulator's store and not through the service, so a test sees what
    // the register really holds even where the service has just reported an error.
    std::string storedClock()
    {
        KkmCfg::EcrConfig parsed;
        EXPECT_EQ(KkmCfg::ParseAll(imageOf(emu_.store(vcomemu::cmd::kDateTime)), parsed), 0);
        std::string text;
        EXPECT_EQ(KkmCfg::DateTimeToStr(parsed.dateTime, text), 0);
        return text;
    }

    // A running total since the emulator started. One read of the configuration may take several
    // commands, so tests save the count and compare against it instead of expecting a fixed
    // number.
    std::size_t cfgReads() { return emu_.journal().count(Direction::Received, VcomId::CmdRead, 10); }
    // Counts the ending command of a transfer, one for each section image sent. A transfer the
    // register refuses is counted too, since its end was received before the refusal.
    std::size_t cfgWrites() { return emu_.journal().count(Direction::Received, VcomId::CmdEnd, 10); }

    // Opens the link and runs the device check, which caches the register's versions. Version or
    // store changes that the check should see must therefore be made before this call. A failed
    // ASSERT here leaves this helper but not the calling test.
    void openChecked()
    {
        openHolder();
        ASSERT_EQ(holder_->CheckDevice(), 0);
    }

    // The configuration as one compact text, which makes two states comparable with a plain string
    // comparison. It passes false, unlike the forced reads elsewhere that pass true.
    std::string configJson()
    {
        json::Value doc;
        EXPECT_EQ(layer().ReadConfig(doc, false), 0);
        return json::writeCompact(doc);
    }
};

TEST_F(ConfigTest, ClockIsReadFromTheStore)
{
    openChecked();
    ResetCheckResult rec;
    std::string text;
    EXPECT_EQ(layer().GetDateTime(rec, text), 0);
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(text, "2024-05-06T10:20:30");
}

TEST_F(ConfigTest, ClockNeedsFirmwareOfApril2021)
{
    auto v = fr2Version();
    // A build date that does not parse is cached as 1 January 2018, which lies before the April
    // 2021 limit, so both clock calls are refused.
    v.fwBuildDateTime = "not a date";
    emu_.setVersion(v);
    openChecked();
    ResetCheckResult rec;
    std::string text;
    EXPECT_EQ(layer().GetDateTime(rec, text), -513);
    EXPECT_EQ(rec.description, "Не поддерживается в данной версии ККТ");
    // The time is well formed, so the -513 comes from the firmware gate and not from the text,
    // which would give -202.
    EXPECT_EQ(layer().SetDateTime(rec, "2024-05-06T10:20:30"), -513);
}

TEST_F(ConfigTest, ClockWithoutStoreIsALinkFailure)
{
    emu_.setStore(vcomemu::cmd::kDateTime, {});
    openChecked();
    ResetCheckResult rec;
    std::string text;
    // -217 is shared with the timeout in SessionTest. The description is what tells missing data
    // from silence.
    EXPECT_EQ(layer().GetDateTime(rec, text), -217);
    EXPECT_EQ(rec.description, "Ошибка физического обмена : Vcom: Нет запрашиваемых данных");
}

// On success `stored` equals `wanted`; on a refusal it is the clock seeded in SetUp, which shows
// that nothing was written.
struct ClockRow {
    std::string wanted;
    int result;
    std::string stored;  // the store after the call
};

class SetClockTest : public ConfigTest, public ::testing::WithParamInterface<ClockRow> {};

TEST_P(SetClockTest, WritesWithinOneDay)
{
    openChecked();
    ResetCheckResult rec;
    EXPECT_EQ(layer().SetDateTime(rec, GetParam().wanted), GetParam().result);
    EXPECT_EQ(rec.result, GetParam().result);
    if (GetParam().result == 3006) {
        EXPECT_EQ(rec.description, "Корректировку времени более суток необходимо проводить на кассе");
    }
    EXPECT_EQ(storedClock(), GetParam().stored);
}

// The seeded clock is 2024-05-06T10:20:30. A step of exactly 24 hours, forward or back, is
// accepted, so the limit is inclusive; one second more gives 3006 and the store stays as it was. A
// text that is no time gives -202, also without a write.
INSTANTIATE_TEST_SUITE_P(Steps, SetClockTest,
                         ::testing::Values(ClockRow{"2024-05-07T10:20:30", 0, "2024-05-07T10:20:30"},
                                           ClockRow{"2024-05-05T10:20:30", 0, "2024-05-05T10:20:30"},
                                           ClockRow{"2024-05-07T10:20:31", 3006, "2024-05-06T10:20:30"},
                                           ClockRow{"yesterday", -202, "2024-05-06T10:20:30"}));

TEST_F(ConfigTest, OptionsAreReadOnceAndLeadWithTheResult)
{
    openChecked();
    json::Value opts;
    EXPECT_EQ(layer().GetOpts(opts), 0);
    // Taken after the first GetOpts. The second GetOpts and the GetAgents below must leave it
    // unchanged, so one parsed copy serves different groups of settings.
    const std::size_t reads = cfgReads();
    EXPECT_GE(reads, 1u);
    ASSERT_TRUE(opts.isObject());
    // Fatal, because the checks below index the first two members. They go by position and not by
    // name, since the order in the answer is part of what is tested.
    ASSERT_GE(opts.getObject().size(), 2u);
    EXPECT_EQ(opts.getObject()[0].first, "result");
    EXPECT_EQ(opts.getObject()[0].second.getInt(), 0);
    EXPECT_EQ(opts.getObject()[1].first, "description");
    EXPECT_EQ(opts.getObject()[1].second.getString(), "Успешно завершено");
    json::Value again;
    EXPECT_EQ(layer().GetOpts(again), 0);
    EXPECT_EQ(layer().GetAgents(again), 0);
    EXPECT_EQ(cfgReads(), reads);
}

TEST_F(ConfigTest, ForcedReadAsksAgain)
{
    openChecked();
    json::Value doc;
    EXPECT_EQ(layer().ReadConfig(doc, true), 0);
    // Saved after the first forced read, so the second one has to raise it. Without the force flag
    // a kept copy would satisfy the request.
    const std::size_t reads = cfgReads();
    EXPECT_NE(doc.findFirst("verProto"), nullptr);
    EXPECT_EQ(layer().ReadConfig(doc, true), 0);
    EXPECT_GT(cfgReads(), reads);
}

TEST_F(ConfigTest, RefusedWriteKeepsTheSection)
{
    openChecked();
    // Taken before the fault is injected, so that there is a parsed copy which the refused write
    // could wrongly change.
    const std::string before = configJson();
    emu_.injectStatus(10, 5, 1, vcomemu::Trigger::TransferEnd);
    const int r = layer().SetNtp(parse(R"({"ntp":{"enable":true,"servers":["a.b"]}})"), true);
    // The injected status 5 comes back unchanged as the result of the call.
    EXPECT_EQ(r, 5);
    EXPECT_EQ(configJson(), before);
}

TEST_F(ConfigTest, UnsavedGroupChangesOnlyTheCopy)
{
    openChecked();
    const std::size_t writes = cfgWrites();
    // With false as the last argument the call succeeds without sending anything. The section's
    // key is "usrs"; a request with "users" counts as not carrying it, as the refusal table
    // further down shows.
    EXPECT_EQ(layer().SetUsers(parse(R"({"usrs":[]})"), false), 0);
    EXPECT_EQ(cfgWrites(), writes);
}

TEST_F(ConfigTest, OfdWritesTheSaleConfirmationOnlyWhenAsked)
{
    openChecked();
    std::size_t writes = cfgWrites();
    // An empty object still counts as a carried section, so this passes without a previous read
    // and sends one image. Adding "gismt" below sends a second one.
    EXPECT_EQ(layer().SetOfd(parse(R"({"ofd":{}})"), true), 0);
    EXPECT_EQ(cfgWrites(), writes + 1);
    writes = cfgWrites();
    EXPECT_EQ(layer().SetOfd(parse(R"({"ofd":{},"gismt":{}})"), true), 0);
    EXPECT_EQ(cfgWrites(), writes + 2);
}

// The logo goes out only to the register it was read from (or changed on
// the page for); a register whose logo is unknown gets header and trailer
// alone, never an empty logo section. Whatever the page shows at the time.
TEST_F(ConfigTest, HeadersTrailersAndTheRegistersOwnLogo)
{
    // `writes` is the number of images one SetHdrsEnds call should send, and `lastSection` the
    // section expected in the last of them, which is the one left in the store.
    struct Row {
        const char* name;
        bool readFirst;
        std::size_t writes;
        std::uint32_t lastSection;
    };
    // In this order: the second row reads the register.
    const Row rows[] = {
        {"never read", false, 2, lumo::trexch::kSecTextEnd},
        {"read", true, 3, lumo::trexch::kSecImageHdr},
    };
    // The emulator's store holds what was written last: the read is of the
    // register's whole configuration as it was.
    const Bytes whole = emu_.store(vcomemu::cmd::kConfig);
    openChecked();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        emu_.setStore(vcomemu::cmd::kConfig, whole);
        // Another register's picture on the page.
        lumo::trexch::LogoImage.Clear();
        // Type 5 is a marker. The register's own logo has type 1, so the type found in the written
        // image tells which of the two pictures was sent.
        lumo::trexch::LogoImage.set_type(5);
        lumo::trexch::LogoOwner = lumo::trexch::KkmLogo::newOwnerId();
        if (row.readFirst) {
            json::Value doc;
            ASSERT_EQ(layer().ReadConfig(doc, true), 0);
            // The page now shows this register's logo.
            EXPECT_EQ(lumo::trexch::LogoImage.type(), 1u);
            // The page is given a foreign picture again after the read. The logo that goes out
            // must then come from the configuration kept by the read and not from the global the
            // page uses.
            lumo::trexch::LogoImage.set_type(5);
            lumo::trexch::LogoOwner = lumo::trexch::KkmLogo::newOwnerId();
        }
        const std::size_t writes = cfgWrites();
        EXPECT_EQ(layer().SetHdrsEnds(parse(R"({"hdrs":[],"ends":[]})"), true), 0);
        // Header and trailer make two writes. The logo is the third, sent when the register has
        // been read.
        EXPECT_EQ(cfgWrites(), writes + row.writes);
        const Bytes last = emu_.store(vcomemu::cmd::kConfig);
        ASSERT_GE(last.size(), 516u);
        // The store image starts with a header of 512 bytes, so offset 512 is the first byte of
        // the first block, which holds its section id.
        EXPECT_EQ(last[512], row.lastSection);
        if (row.lastSection == lumo::trexch::kSecImageHdr) {
            KkmCfg::EcrConfig written;
            ASSERT_EQ(KkmCfg::ParseAll(imageOf(last), written), 0);
            EXPECT_EQ(written.imageHdr.type(), 1u) << "not the register's own logo";
        }
    }
    // The page's logo and its owner are globals, so they are cleared for the tests that run later
    // in the same program.
    lumo::trexch::LogoImage.Clear();
    lumo::trexch::LogoOwner = 0;
}

// A read whose image does not parse is no read: the sections it did not
// give are still refused rather than written blank.
TEST_F(ConfigTest, FailedReadKeepsTheRefusalOfUnreadSections)
{
    // A store whose logo block lacks its required Type.
    Bytes broken = emu_.store(vcomemu::cmd::kConfig);
    ByteImage bad;
    // Encoding a default logo block succeeds with a positive size although a required field is
    // missing. The fault therefore shows up when the image is parsed, which is what this test
    // needs.
    ASSERT_GT(KkmCfg::OneCfgToBin(PrCfgImageHdr_T(), lumo::trexch::kSecImageHdr, bad), 0);
    KkmCfg::EcrConfigStoreHdr header;
    KkmCfg::MakeStoreHdr(header, 1, 0x305);
    // The seeded content is dropped here. The image is put together by hand from a store header
    // and the one spoiled block.
    broken.assign(header.bytes, header.bytes + sizeof header.bytes);
    broken.insert(broken.end(), bad.bytes(), bad.bytes() + bad.len);
    emu_.setStore(vcomemu::cmd::kConfig, broken);
    openChecked();
    json::Value doc;
    // The transfer itself worked and the parse failed, so the result is -3 and not the link
    // failure -217.
    EXPECT_EQ(layer().ReadConfig(doc, true), -3);
    const std::size_t writes = cfgWrites();
    EXPECT_EQ(layer().SetOpts(parse("{}"), true), lumo::trexch::SvcSectionNotRead);
    EXPECT_EQ(layer().SetUsers(parse("{}"), true), lumo::trexch::SvcSectionNotRead);
    EXPECT_EQ(cfgWrites(), writes);
}

TEST_F(ConfigTest, TrailerRefusalStopsAfterTheHeader)
{
    openChecked();
    const std::size_t writes = cfgWrites();
    // The header goes through; the trailer is refused.
    auto n = std::make_shared<int>(0);
    // The counter sits behind a shared_ptr because the handler is stored and may be copied, and
    // the copies must count together. The first transfer returns nullopt and goes through; the
    // second returns 5, which becomes the result of SetHdrsEnds.
    emu_.functions(10)->onTransferOf(7, [n](vcomemu::RegisterLink&, const Bytes&) -> std::optional<std::uint8_t> {
        return ++*n == 1 ? std::nullopt : std::optional<std::uint8_t>(5);
    });
    EXPECT_EQ(layer().SetHdrsEnds(parse(R"({"hdrs":[],"ends":[]})"), true), 5);
    EXPECT_EQ(cfgWrites(), writes + 2);
}

TEST_F(ConfigTest, PaymentsGoAsOneImageOfTwoBlocks)
{
    openChecked();
    EXPECT_EQ(layer().SetPay(parse(R"({"sbppay":{},"pospay":{}})"), true), 0);
    // Both sections are carried, so no read is needed first. One store image has to hold both
    // blocks; two separate writes would leave the second alone.
    const Bytes written = emu_.state().stores.at(vcomemu::cmd::kConfig);
    ByteImage sbp, pos;
    const int sbpSize = KkmCfg::OneCfgToBin(PrCfgSBPPay_T(), lumo::trexch::kSecSbpPay, sbp);
    const int posSize = KkmCfg::OneCfgToBin(PrCfgPosPay_T(), lumo::trexch::kSecPosPay, pos);
    ASSERT_GT(sbpSize, 0);
    ASSERT_GT(posSize, 0);
    // The empty objects in the request stand for default blocks, so encoding the defaults gives
    // the expected sizes. The lengths are compared, not the contents.
    EXPECT_EQ(written.size(), 512u + sbp.len + pos.len);
}

TEST_F(ConfigTest, KeptConfigurationIsWrittenUnchanged)
{
    openChecked();
    json::Value doc;
    ASSERT_EQ(layer().ReadConfig(doc, true), 0);
    KkmCfg::EcrConfig parsed;
    // The expected image must be worked out before the write below, which replaces the store it is
    // taken from. It is encoded in the layer's own file format.
    ASSERT_EQ(KkmCfg::ParseAll(imageOf(emu_.store(vcomemu::cmd::kConfig)), parsed), 0);
    ByteImage expected;
    ASSERT_EQ(KkmCfg::ConfigToKKT(parsed, expected, layer().fileVerFormat()), 0);
    // An empty object with true asks for the kept configuration to be written. Without an earlier
    // read the same call is refused, as the "whole, kept" row below shows.
    EXPECT_EQ(layer().WriteConfig(json::Value::object(), true), 0);
    EXPECT_EQ(emu_.store(vcomemu::cmd::kConfig), bytesOf(expected));
}

// `write` is a std::function so that setters with different names fit in one table.
struct UncarriedRow {
    const char* name;
    std::function<int(lumo::trexch::ServiceLayer&, const json::Value&)> write;
    const char* request;  // lacks (one of) the sections the write needs
};

// Without a read, a write that lacks a section would send it empty: refused,
// and nothing reaches the register.
TEST_F(ConfigTest, SectionsNeitherCarriedNorReadAreNotWritten)
{
    using L = lumo::trexch::ServiceLayer;
    // Several rows carry a part of what they need: headers without the trailer, one payment
    // section of two, "gismt" without "ofd". A part is not enough, and the part that is there is
    // not sent either. In the partial whole write, 768 is file format 0x300.
    const std::vector<UncarriedRow> rows = {
        {"users", [](L& l, const json::Value& v) { return l.SetUsers(v, true); }, R"({"users":[]})"},
        {"options", [](L& l, const json::Value& v) { return l.SetOpts(v, true); }, R"({})"},
        {"trailer", [](L& l, const json::Value& v) { return l.SetHdrsEnds(v, true); }, R"({"hdrs":[]})"},
        {"pos payments", [](L& l, const json::Value& v) { return l.SetPay(v, true); }, R"({"sbppay":{}})"},
        {"ofd", [](L& l, const json::Value& v) { return l.SetOfd(v, true); }, R"({"gismt":{}})"},
        {"egais", [](L& l, const json::Value& v) { return l.SetEgaisDmdk(v, true); }, R"({"egais":{}})"},
        {"whole, part", [](L& l, const json::Value& v) { return l.WriteConfig(v, false); },
         R"({"verProto":131329,"FileVerFormat":768,"usrs":[]})"},
        {"whole, kept", [](L& l, const json::Value& v) { return l.WriteConfig(v, true); }, R"({})"},
    };
    // The device check reads versions but does not count as a read of the settings, so each row
    // starts with no section known.
    openChecked();
    const std::size_t writes = cfgWrites();
    for (const UncarriedRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.write(layer(), parse(row.request)), lumo::trexch::SvcSectionNotRead);
    }
    // Checked once after the loop, so a single image sent by one of the rows fails the test.
    EXPECT_EQ(cfgWrites(), writes);
    EXPECT_EQ(layer().GetErrorText(lumo::trexch::SvcSectionNotRead),
              "Раздел настроек не передан и не прочитан из ККТ: запись отменена");
}

// After a read, a section the request lacks is written as the register holds
// it: the whole configuration survives a write of one section, the trailer a
// header-only write.
TEST_F(ConfigTest, SectionsNotCarriedKeepWhatWasRead)
{
    openChecked();
    json::Value doc;
    ASSERT_EQ(layer().ReadConfig(doc, true), 0);
    // The request repeats the two version fields of the read along with a single section, "opts".
    // The other sections have to be filled in from what was read.
    json::Object request;
    request.emplace_back("verProto", *doc.findFirst("verProto"));
    request.emplace_back("FileVerFormat", *doc.findFirst("FileVerFormat"));
    request.emplace_back("opts", *doc.findFirst("opts"));
    EXPECT_EQ(layer().WriteConfig(json::Value(std::move(request)), false), 0);
    json::Value whole;
    // Forced, so that the comparison is with what the register now holds and not with the copy the
    // write was made from.
    ASSERT_EQ(layer().ReadConfig(whole, true), 0);
    EXPECT_EQ(json::writeCompact(whole), json::writeCompact(doc));

    json::Value headerOnly = parse(R"({"hdrs":[{"Num":1,"Font":1,"Str":"x"}]})");
    EXPECT_EQ(layer().SetHdrsEnds(headerOnly, true), 0);
    json::Value after;
    ASSERT_EQ(layer().ReadConfig(after, true), 0);
    // The trailers alone are compared, since the headers were changed on purpose. `doc` still
    // holds the first read, from before both writes.
    EXPECT_EQ(json::writeCompact(*after.findFirst("ends")), json::writeCompact(*doc.findFirst("ends")));
}

}  // namespace
}  // namespace vcoma
