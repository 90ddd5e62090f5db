// The settings page's configuration document: version members, which
// sections it carries under the gates, and how the reader prepares the
// configuration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/KkmCfg.h"
#include "tests/config/CfgTestSupport.h"

using namespace lumo::trexch;
using namespace cfgtest;

namespace {

// Checks how the configuration turns into the settings page's JSON document and back, and above
// all which sections cross over for a given pair of versions. ConfigToJSON takes the pair from the
// configuration, JSONToConfig from the document's own verProto and FileVerFormat. configWith()
// builds the source for the writer, and readSections() feeds a document holding all gated sections
// to the reader and reports which were filled. The settings are passed in, so the results do not
// depend on a settings file.
DefaultCfgSettings testSettings()
{
    return DefaultCfgSettings{"1", "30", "kkt.example", {"a", "b", "c", "d", "e"}, "https://q.example"};
}

std::string keysOf(const json::Object& doc)
{
    std::string out;
    for (const json::Member& m : doc)
        out += (out.empty() ? "" : " ") + m.first;
    return out;
}

KkmCfg::EcrConfig configWith(std::uint32_t verProto, std::uint32_t ver, bool servers)
{
    KkmCfg::EcrConfig cfg;
    KkmCfg::DefaultConfig(cfg, testSettings());
    // DefaultConfig fills the servers section, so it has to be cleared for the cases where the
    // document must leave it out.
    if (!servers)
        cfg.servers.Clear();
    cfg.paramEcr.set_verproto(verProto);
    cfg.fileVerFormat = ver;
    return cfg;
}

const std::string kUngated = "verProto FileVerFormat usrs opts gprs wifi ofd fmem agents hdrs ends";

// A section of every gated kind, each marked so that reading it shows.
const std::string kMarkedDoc =
    R"("servers":{"KktPort":1},"sbppay":{"PayType":2},"pospay":{"TimeOut1":3},"ntp":{"Enabled":4},)"
    R"("tlscert":{"Certs":"AQ=="},"buyers":[{"Plu":5}],"egais_dmdk":{"Port":6},"gismt":{"Mode":7},"sales":{"SaveTo":8})";

// Which gated sections a document made the reader fill.
std::string readSections(const std::string& versions)
{
    // The configuration starts empty, so a field that is present afterwards came from the
    // document. versions is pasted in front of the sections and must be empty or end with a comma.
    KkmCfg::EcrConfig cfg;
    EXPECT_EQ(KkmCfg::JSONToConfig(jobj("{" + versions + kMarkedDoc + "}"), cfg), 0);
    std::string out;
    auto add = [&](bool read, const char* name) {
        if (read)
            out += (out.empty() ? "" : " ") + std::string(name);
    };
    add(cfg.servers.has_servkkt(), "servers");
    add(cfg.sbpPay.has_paytype(), "sbppay");
    add(cfg.posPay.has_timeout1(), "pospay");
    add(cfg.ntp.has_enabled(), "ntp");
    add(cfg.tlsCert.has_certs(), "tlscert");
    add(cfg.buyers.buyers_size() > 0, "buyers");
    add(cfg.egais.has_port(), "egais_dmdk");
    add(cfg.confirmSale.has_mode(), "gismt");
    add(cfg.sales.has_saveto(), "sales");
    return out;
}

}  // namespace

TEST(CfgJsonDoc, WriterCarriesTheGatedSections)
{
    // The servers section needs content as well as the right versions: 0x020101 with 0x300 carries
    // it when filled and drops it when empty. 0x0A0000 with 0x4FF carries no gated section at all.
    struct Case {
        std::uint32_t verProto, ver;
        bool servers;
        std::string keys;
    } cases[] = {
        {0x020101, 0x300, true, kUngated + " servers"},
        {0x020101, 0x300, false, kUngated},
        {0x020101, 0x301, true, kUngated + " servers sbppay pospay ntp tlscert"},
        {0x0A0000, 0x701, true, kUngated + " servers sbppay pospay ntp tlscert buyers egais_dmdk gismt sales"},
        {0x0A0000, 0x701, false, kUngated + " sbppay pospay ntp tlscert buyers egais_dmdk gismt sales"},
        {0x0A0000, 0x502, true, kUngated + " servers sbppay pospay ntp tlscert buyers"},
        {0x0A0000, 0x503, true, kUngated + " servers sbppay pospay ntp tlscert buyers egais_dmdk gismt"},
        {0x0A0000, 0x4FF, true, kUngated},
        {0x030000, 0x701, true, kUngated},
        {0x030000, 0x300, true, kUngated},
    };
    for (const Case& c : cases) {
        json::Object doc;
        ASSERT_EQ(KkmCfg::ConfigToJSON(configWith(c.verProto, c.ver, c.servers), doc), 0);
        EXPECT_EQ(keysOf(doc), c.keys) << std::hex << c.verProto << " " << c.ver;
        // The two version members come first, in this order, which the fixed indexes rely on.
        EXPECT_EQ(doc[0].second.getUInt64(), c.verProto);
        EXPECT_EQ(doc[1].second.getUInt64(), c.ver);
    }
}

TEST(CfgJsonDoc, ReaderFollowsTheGates)
{
    // The versions are decimal: 655360 is 0x0A0000, 131329 is 0x020101, 196608 is 0x030000, 1793
    // is 0x701, 1282 is 0x502 and 769 is 0x301. A missing verProto counts as 0, gated here like
    // 0x020101, and a missing format as 0x300. The string "655360" and the number 655360.0 are not
    // taken as integers, so they miss buyers and the later sections. Of two equal names the last
    // wins: 768 is 0x300 and leaves servers alone.
    struct Case {
        std::string versions;
        std::string read;
    } cases[] = {
        {"", "servers"},
        {R"("verProto":655360,"FileVerFormat":1793,)", "servers sbppay pospay ntp tlscert buyers egais_dmdk gismt sales"},
        {R"("verProto":655360,"FileVerFormat":1282,)", "servers sbppay pospay ntp tlscert buyers"},
        {R"("verProto":131329,)", "servers"},
        {R"("verProto":131329,"FileVerFormat":769,)", "servers sbppay pospay ntp tlscert"},
        {R"("verProto":"655360","FileVerFormat":1793,)", "servers sbppay pospay ntp tlscert"},
        {R"("verProto":196608,"FileVerFormat":1793,)", ""},
        {R"("FileVerFormat":1793,"FileVerFormat":768,)", "servers"},
        {R"("verProto":655360.0,"FileVerFormat":1793,)", "servers sbppay pospay ntp tlscert"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readSections(c.versions), c.read) << c.versions;
}

TEST(CfgJsonDoc, EmptyDocument)
{
    KkmCfg::EcrConfig cfg;
    KkmCfg::DefaultConfig(cfg, testSettings());
    cfg.dateTime.set_timezone(3);
    // A value to be wiped: the register parameters are reset, not merged, and the reset leaves
    // their required fields set.
    cfg.paramEcr.set_ecrhwver(9);
    const KkmCfg::EcrConfig before = cfg;
    ASSERT_EQ(KkmCfg::JSONToConfig(jobj("{}"), cfg), 0);
    EXPECT_EQ(cfg.fileVerFormat, 0x300u);
    EXPECT_EQ(cfg.paramEcr.verproto(), 0u);
    EXPECT_EQ(cfg.paramEcr.ecrhwver(), 0u);
    EXPECT_TRUE(cfg.paramEcr.IsInitialized());
    // The nine first sections and the servers are emptied.
    for (const google::protobuf::Message* m : std::vector<const google::protobuf::Message*>{
             &cfg.users, &cfg.options, &cfg.gprs, &cfg.wifi, &cfg.ofd, &cfg.fmem, &cfg.textHdr, &cfg.textEnd,
             &cfg.servers})
        EXPECT_EQ(pbText(*m), "") << m->GetTypeName();
    EXPECT_EQ(pbText(cfg.payAgents), "CountPayAgents: 0");
    // The other gated sections, the clock and the logo are kept.
    EXPECT_EQ(pbText(cfg.sbpPay), pbText(before.sbpPay));
    EXPECT_EQ(pbText(cfg.ntp), pbText(before.ntp));
    EXPECT_EQ(pbText(cfg.buyers), pbText(before.buyers));
    EXPECT_EQ(pbText(cfg.confirmSale), pbText(before.confirmSale));
    EXPECT_EQ(pbText(cfg.dateTime), pbText(before.dateTime));
    EXPECT_EQ(pbText(cfg.imageHdr), pbText(before.imageHdr));
}

TEST(CfgJsonDoc, RoundTripKeepsEverySectionItCarries)
{
    KkmCfg::EcrConfig cfg = configWith(0x0A0000, 0x701, true);
    cfg.buyers = pb<PrCfgBuyers_T>(R"(Buyers { Plu: 1 Name: "a" INN: "" Address: "" Citizenship: "" DocTypeCode: 0 DocData: "" })");
    json::Object doc;
    ASSERT_EQ(KkmCfg::ConfigToJSON(cfg, doc), 0);
    KkmCfg::EcrConfig back;
    // The document has no clock, so this value must pass through the read unchanged.
    back.dateTime.set_timezone(5);
    ASSERT_EQ(KkmCfg::JSONToConfig(doc, back), 0);
    EXPECT_EQ(back.fileVerFormat, 0x701u);
    EXPECT_EQ(back.paramEcr.verproto(), 0x0A0000u);
    EXPECT_EQ(back.dateTime.timezone(), 5);
    json::Object again;
    ASSERT_EQ(KkmCfg::ConfigToJSON(back, again), 0);
    EXPECT_EQ(jtext(again), jtext(doc));
    // The factory certificate is 4096 zero bytes; the length shows that they are not cut at the
    // first zero on the way through text.
    EXPECT_EQ(back.tlsCert.certs().size(), 4096u);
}

TEST(CfgJsonDoc, ListedBuyersReplaceTheOldOnes)
{
    KkmCfg::EcrConfig cfg = configWith(0x0A0000, 0x701, true);
    cfg.buyers = pb<PrCfgBuyers_T>("Buyers { Plu: 1 } Buyers { Plu: 2 }");
    // A list in the document replaces the old buyers, so two become one. Without the member, the
    // second call keeps what is there, so leaving it out does not clear the list.
    ASSERT_EQ(KkmCfg::JSONToConfig(jobj(R"({"verProto":655360,"FileVerFormat":1793,"buyers":[{"Plu":3}]})"), cfg), 0);
    EXPECT_EQ(pbText(cfg.buyers), "Buyers { Plu: 3 }");
    ASSERT_EQ(KkmCfg::JSONToConfig(jobj(R"({"verProto":655360,"FileVerFormat":1793})"), cfg), 0);
    EXPECT_EQ(pbText(cfg.buyers), "Buyers { Plu: 3 }");
}

TEST(CfgJsonDoc, WriterAppendsAfterExistingMembers)
{
    // The writer adds to the object it is given and does not clear it, so members already there
    // stay in front.
    json::Object doc = jobj(R"({"result":0})");
    ASSERT_EQ(KkmCfg::ConfigToJSON(configWith(0x030000, 0x300, false), doc), 0);
    EXPECT_EQ(keysOf(doc), "result " + kUngated);
}
