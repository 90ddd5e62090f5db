// The settings page's configuration document: the two version members and
// the section members, each written and read by its section's pair of
// functions under the version gates.

#include <functional>

#include "config/CfgGates.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

using Cfg = KkmCfg::EcrConfig;
using cfggate::Gate;

// One section member of the document, in the order the document carries
// them.
struct DocSection {
    const char* key;
    Gate gate;
    // Appends its member to the document object it is given. A result other than 0 stops
    // ConfigToJSON, which hands it on to its caller.
    std::function<int(const Cfg&, json::Object&)> write;
};

// The array order is the order of the members in the document, so a new section goes where the
// page should find it. The lambdas fit writers taking different message types to one signature. A
// writer may add nothing: ServersToJSON does so when neither server is set.
const DocSection kDocSections[] = {
    {"usrs", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::UsersToJSON(c.users, o); }},
    {"opts", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::OptsToJSON(c.options, o); }},
    {"gprs", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::GPRSToJSON(c.gprs, o); }},
    {"wifi", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::WifiToJSON(c.wifi, o); }},
    {"ofd", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::OfdToJSON(c.ofd, o); }},
    {"fmem", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::FMemToJSON(c.fmem, o); }},
    {"agents", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::AgentsToJSON(c.payAgents, o); }},
    {"hdrs", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::HdrToJSON(c.textHdr, o); }},
    {"ends", Gate::None, [](const Cfg& c, json::Object& o) { return KkmCfg::EndToJSON(c.textEnd, o); }},
    {"servers", Gate::A, [](const Cfg& c, json::Object& o) { return KkmCfg::ServersToJSON(c.servers, o); }},
    {"sbppay", Gate::B, [](const Cfg& c, json::Object& o) { return KkmCfg::SbpPayToJSON(c.sbpPay, o); }},
    {"pospay", Gate::B, [](const Cfg& c, json::Object& o) { return KkmCfg::PosPayToJSON(c.posPay, o); }},
    {"ntp", Gate::B, [](const Cfg& c, json::Object& o) { return KkmCfg::NtpToJSON(c.ntp, o); }},
    {"tlscert", Gate::B, [](const Cfg& c, json::Object& o) { return KkmCfg::TlsCertToJSON(c.tlsCert, o); }},
    {"buyers", Gate::C, [](const Cfg& c, json::Object& o) { return KkmCfg::BuyersToJSON(c.buyers, o); }},
    {"egais_dmdk", Gate::D, [](const Cfg& c, json::Object& o) { return KkmCfg::EgaisToJSON(c.egais, o); }},
    {"gismt", Gate::D, [](const Cfg& c, json::Object& o) { return KkmCfg::GismtToJSON(c.confirmSale, o); }},
    {"sales", Gate::E, [](const Cfg& c, json::Object& o) { return KkmCfg::SalesCfgToJSON(c.sales, o); }},
};

// Readers of the sections that are emptied first, in reading order.
using Reader = std::function<int(const json::Object&, Cfg&)>;

// Each of these clears its part of the configuration before reading, so a section missing from the
// document ends up empty. The gated readers below work differently and mostly keep what a document
// does not mention.
const Reader kPlainReaders[] = {
    [](const json::Object& d, Cfg& c) { c.payAgents.Clear(); return KkmCfg::JSONToAgents(d, c.payAgents); },
    [](const json::Object& d, Cfg& c) { c.options.Clear(); return KkmCfg::JSONToOpts(d, c.options); },
    [](const json::Object& d, Cfg& c) { c.users.Clear(); return KkmCfg::JSONToUsers(d, c.users); },
    [](const json::Object& d, Cfg& c) { c.wifi.Clear(); return KkmCfg::JSONToWifi(d, c.wifi); },
    [](const json::Object& d, Cfg& c) { c.gprs.Clear(); return KkmCfg::JSONToGPRS(d, c.gprs); },
    [](const json::Object& d, Cfg& c) { c.ofd.Clear(); return KkmCfg::JSONToOfd(d, c.ofd); },
    [](const json::Object& d, Cfg& c) { c.fmem.Clear(); return KkmCfg::JSONToFMem(d, c.fmem); },
    [](const json::Object& d, Cfg& c) { c.textHdr.Clear(); return KkmCfg::JSONToHdr(d, c.textHdr); },
    [](const json::Object& d, Cfg& c) { c.textEnd.Clear(); return KkmCfg::JSONToEnd(d, c.textEnd); },
};

// Uses the same test of name and kind as forEachSection, so it is true just when JSONToBuyers
// would find an array to read. A "buyers" member of another kind does not count.
bool holdsArray(const json::Object& doc, std::string_view key)
{
    for (const json::Member& m : doc)
        if (m.first == key && m.second.isArray())
            return true;
    return false;
}

// The buyers reader appends; a document that lists buyers replaces the
// list, one that does not leaves it alone.
int readBuyers(const json::Object& d, Cfg& c)
{
    // Has to come before the read. With 3 buyers stored and 2 in the document the result is 2;
    // without the clearing it would be 5. An empty array leaves no buyers.
    if (holdsArray(d, "buyers"))
        c.buyers.Clear();
    return KkmCfg::JSONToBuyers(d, &c.buyers);
}

// Fits the reader with its extra argument to the Reader signature. Whether the section was found
// makes no difference to the load.
int readGismt(const json::Object& d, Cfg& c)
{
    bool found = false;
    return KkmCfg::JSONToGismt(d, &c.confirmSale, &found);
}

struct GatedReader {
    Gate gate;
    Reader read;
};

// The gates match those of the same sections in kDocSections, so a section that is not written for
// a pair of versions is not read for it either. Keep both tables in step when a gate changes.
// Apart from readBuyers these entries do not clear: a document without "ntp" leaves the stored
// time servers alone.
const GatedReader kGatedReaders[] = {
    {Gate::A, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToServers(d, &c.servers); }},
    {Gate::B, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToSbpPay(d, &c.sbpPay); }},
    {Gate::B, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToPosPay(d, &c.posPay); }},
    {Gate::B, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToNtp(d, &c.ntp); }},
    {Gate::B, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToTlsCert(d, &c.tlsCert); }},
    {Gate::C, readBuyers},
    {Gate::D, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToEgais(d, &c.egais); }},
    {Gate::D, readGismt},
    {Gate::E, [](const json::Object& d, Cfg& c) { return KkmCfg::JSONToSales(d, &c.sales); }},
};

// A register-parameters section with every required field set, so that a
// store written from it parses back.
void resetParamEcr(PrParamEcr_T& p)
{
    // Clear also drops the presence marks. Setting a field to 0 or to an empty text marks it
    // present again, which is what a required field needs; leaving a line out because the value is
    // the default anyway would make the message incomplete.
    p.Clear();
    p.set_verproto(0);
    p.set_ecrnetcfgregnum(0);
    p.set_ecrhwver(0);
    p.set_maxsizebuf(0);
    p.set_maxsizeblockdata(0);
    p.set_ecrmodelid(0);
    p.set_ecrmodelnamestr("");
    p.set_ecrlocal(0);
    p.set_ecrlocalstr("");
    p.set_ecrcodepage(0);
    p.set_ecrfwver(0);
    p.set_ecrfwverstr("");
    // Asking for the mutable sub-message is enough to make it present; its own fields are not set
    // here.
    p.mutable_ecrfwbuilddatetime();
    p.set_ecrfwbuilddatetimestr("");
    p.set_ecrnumfactory("");
    p.set_taxregmode(0);
    p.set_taxationmode(0);
    p.set_ecrnuminnstr("");
    p.set_usernum(0);
    p.set_maxsizejournal(0);
    p.set_maxcountfilestate(0);
    p.set_countfilestate(0);
}

// "FileVerFormat" and "verProto" as integers; the later member wins.
void readVersions(const json::Object& doc, Cfg& cfg)
{
    for (const json::Member& m : doc) {
        // A version given as text or of any other kind is passed over, and the value set before
        // the call stays.
        if (!m.second.isInteger())
            continue;
        // Keeps the low 32 bits, as the section readers do: 4294967298 becomes 2.
        const auto v = static_cast<std::uint32_t>(m.second.getUInt64());
        if (m.first == "FileVerFormat")
            cfg.fileVerFormat = v;
        else if (m.first == "verProto")
            cfg.paramEcr.set_verproto(v);
    }
}

}  // namespace

// Appends to `doc` without clearing it. When a writer fails, its code is returned and the members
// added up to then remain in `doc`.
int KkmCfg::ConfigToJSON(const EcrConfig& cfg, json::Object& doc)
{
    const std::uint32_t p = cfg.paramEcr.verproto();
    doc.emplace_back("verProto", json::Value(static_cast<std::uint64_t>(p)));
    doc.emplace_back("FileVerFormat", json::Value(static_cast<std::uint64_t>(cfg.fileVerFormat)));
    for (const DocSection& s : kDocSections) {
        // A section closed by its gate is left out and is not an error.
        if (!cfggate::passes(s.gate, p, cfg.fileVerFormat))
            continue;
        if (const int res = s.write(cfg, doc); res != 0)
            return res;
    }
    return 0;
}

// Changes `cfg` in place, step by step. When a reader fails its code is returned at once, with the
// versions and the sections already read changed and the later ones untouched, so a caller that
// needs all or nothing should load into a copy.
int KkmCfg::JSONToConfig(const json::Object& doc, EcrConfig& cfg)
{
    // The defaults go in before the document is looked at: a document without "FileVerFormat" gets
    // the first key of the map, one without "verProto" gets 0. No other register parameter
    // survives the reset or is taken from the document.
    cfg.fileVerFormat = FileVerFormatMap.begin()->first;
    resetParamEcr(cfg.paramEcr);
    // The whole document is scanned for versions before any gated section is read, so it does not
    // matter where in the document the two members stand.
    readVersions(doc, cfg);
    for (const Reader& read : kPlainReaders)
        if (const int res = read(doc, cfg); res != 0)
            return res;
    // Done outside the gate, so the servers end up empty even when Gate::A is closed.
    // JSONToServers replaces only a half that was sent, and without this the other half would keep
    // its old values.
    cfg.servers.Clear();
    // Taken after readVersions, so the gates judge the document by its own versions and not by
    // those `cfg` held before.
    const std::uint32_t p = cfg.paramEcr.verproto();
    for (const GatedReader& r : kGatedReaders) {
        if (!cfggate::passes(r.gate, p, cfg.fileVerFormat))
            continue;
        if (const int res = r.read(doc, cfg); res != 0)
            return res;
    }
    return 0;
}

}  // namespace lumo::trexch
