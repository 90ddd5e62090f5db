// Settings JSON sections "gprs", "wifi", "ofd", "fmem" and "agents": mobile
// data, Wi-Fi networks, the fiscal data operator and marking servers, the
// fiscal registration data and the payment agents.

#include <vector>

#include "config/CfgJsonFields.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

using namespace cfgjson;

const Key kGprsKeys[] = {
    {"LoginStr", "LoginStr", Kind::Text},
    {"PasswStr", "PasswStr", Kind::Text},
    {"ApnStr", "ApnStr", Kind::Text},
    {"NumBalanceStr", "NumBalanceStr", Kind::Text},
};

// DNS is taken from a document but not put into one, so the documents WifiToJSON builds carry no
// DNS member.
const Key kWifiItemKeys[] = {
    {"Num", "Num", Kind::U32},
    {"SsidStr", "SsidStr", Kind::Text},
    {"PasswStr", "PasswStr", Kind::Text},
    {"DhcpEnable", "DhcpEnable", Kind::U32},
    {"IpAddr", "IpAddr", Kind::U32},
    {"NetMask", "NetMask", Kind::U32},
    {"Gateway", "Gateway", Kind::U32},
    {"DNS", "DNS", Kind::U32, Write::Never},
};

// The Oism and Okp keys go to fields spelled differently, such as "OismIpAddr" to OISM_Ipaddr. The
// second column has to match the schema letter for letter, because the field is looked up by that
// name and a miss drops the row silently.
const Key kOfdKeys[] = {
    {"IpAddrServer", "IpAddrServer", Kind::U32},
    {"PortServer", "PortServer", Kind::U32},
    {"PeriodConnSec", "PeriodConnSec", Kind::U32},
    {"PeriodFMemSec", "PeriodFMemSec", Kind::U32},
    {"ChannelType", "ChannelType", Kind::U32},
    {"Tag", "Tag", Kind::U32},
    {"UrlServerStr", "UrlServerStr", Kind::Text},
    {"UrlCheckStr", "UrlCheckStr", Kind::Text},
    {"NameOfdStr", "NameOfdStr", Kind::Text},
    {"InnOfdStr", "InnOfdStr", Kind::Text},
    {"UrlOfdStr", "UrlOfdStr", Kind::Text},
    {"OismUrlStr", "OISM_Url", Kind::Text},
    {"OismIpAddr", "OISM_Ipaddr", Kind::U32},
    {"OismPort", "OISM_Port", Kind::U32},
    {"OismTimeout", "OISM_Timeout", Kind::U32},
    {"OkpUrlStr", "OKP_Url", Kind::Text},
    {"OkpIpAddr", "OKP_Ipaddr", Kind::U32},
    {"OkpPort", "OKP_Port", Kind::U32},
    {"OkpTimeout", "OKP_Timeout", Kind::U32},
    {"OismOkpChannelType", "OISM_OKP_ChannelType", Kind::U32},
    {"OismSaleWithoutMark", "OISM_SaleWithoutMark", Kind::Bool},
    {"OismNotRespMsg", "OISM_NotRespMsg", Kind::Bool},
};

// The last three keys are left out when unset, so they are still unset after a round trip. The
// others are written with a default: an unset UserNameStr comes back as a text that is set but
// empty.
const Key kFMemKeys[] = {
    {"TaxationFlags", "TaxationFlags", Kind::U32},
    {"EcrModeFlags", "EcrModeFlags", Kind::U32},
    {"PayAgentFlags", "PayAgentFlags", Kind::U32},
    {"UserNameStr", "UserNameStr", Kind::Text},
    {"AddrCommerceStr", "AddrCommerceStr", Kind::Text},
    {"PlaceCommerceStr", "PlaceCommerceStr", Kind::Text},
    {"InnStr", "InnStr", Kind::Text},
    {"RegNumStr", "RegNumStr", Kind::Text},
    {"UrlAddrFnsStr", "UrlAddrFnsStr", Kind::Text},
    {"MailAddrOwnerStr", "MailAddrOwnerStr", Kind::Text},
    {"EcrModeFlagsExt", "EcrModeFlagsExt", Kind::U32, Write::IfPresent},
    {"AutomatNumberStr", "AutomatNumberStr", Kind::Text, Write::IfPresent},
    {"WebSource", "WebSource", Kind::Text, Write::IfPresent},
};

// Every key is optional on writing, so an agent with just Plu set to 7 gives an object with that
// single member. RewVal is the one 64-bit value and is written signed.
const Key kAgentKeys[] = {
    {"Plu", "Plu", Kind::U32, Write::IfPresent},
    {"PayAgType", "PayAgType", Kind::U32, Write::IfPresent},
    {"PayAgTlf", "PayAgTlf", Kind::Text, Write::IfPresent},
    {"RewType", "RewType", Kind::U32, Write::IfPresent},
    {"RewVal", "RewVal", Kind::U64, Write::IfPresent},
    {"RewCalcType", "RewCalcType", Kind::U32, Write::IfPresent},
    {"RewTax", "RewTax", Kind::U32, Write::IfPresent},
    {"OpPayRcpTlf", "OpPayRcpTlf", Kind::Text, Write::IfPresent},
    {"OpTransName", "OpTransName", Kind::Text, Write::IfPresent},
    {"OpTransAddr", "OpTransAddr", Kind::Text, Write::IfPresent},
    {"OpTransINN", "OpTransINN", Kind::Text, Write::IfPresent},
    {"OpTransTlf", "OpTransTlf", Kind::Text, Write::IfPresent},
    {"ProviderTlf", "ProviderTlf", Kind::Text, Write::IfPresent},
    {"SupplierName", "SupplierName", Kind::Text, Write::IfPresent},
    {"SupplierVATIN", "SupplierVATIN", Kind::Text, Write::IfPresent},
    {"OpName", "OpName", Kind::Text, Write::IfPresent},
};

// The network in use also fills the section's single-network fields; the
// item's values are copied as they read, an absent one as its default.
void copyActiveItem(const PrWiFiItem_T& item, PrCfgWiFi_T& out)
{
    // All six fields become present, even those the item lacks. The item's Num and DNS are not
    // carried over.
    out.set_ssidstr(item.ssidstr());
    out.set_passwstr(item.passwstr());
    out.set_dhcpenable(item.dhcpenable());
    out.set_ipaddr(item.ipaddr());
    out.set_netmask(item.netmask());
    out.set_gateway(item.gateway());
}

// One "wifi" object: its active number (0 when it has none) and its items.
void readWifiObject(const json::Object& sec, PrCfgWiFi_T& out, std::uint32_t& active,
                    std::vector<PrWiFiItem_T>& items)
{
    // Collects only; the choice of the network in use is left to JSONToWifi, since "ActiveItem"
    // may stand before the list it points into.
    for (const json::Member& m : sec) {
        if (m.first == "ActiveItem" && m.second.isInteger()) {
            // The number is stored in the section as sent, even when no network turns out to have
            // that position.
            active = low32(m.second);
            out.set_activeitem(active);
        } else if (m.first == "WiFiItems" && m.second.isArray()) {
            for (const json::Value& el : m.second.getArray()) {
                // A skipped element takes no number: in a list of null followed by one object,
                // that object is network 1.
                if (!el.isObject())
                    continue;
                PrWiFiItem_T* item = out.add_wifiitems();
                readKeys(el.getObject(), kWifiItemKeys, *item);
                // `items` holds just the networks read in this call, so the numbering does not
                // depend on what `out` held before.
                items.push_back(*item);
            }
        }
    }
}

}  // namespace

int KkmCfg::GPRSToJSON(const PrCfgGprs_T& in, json::Object& out)
{
    out.emplace_back("gprs", toObject(in, kGprsKeys));
    return 0;
}

// Returns 0 with or without a "gprs" object, so a missing section is not an error; the message is
// then left as it was passed in.
int KkmCfg::JSONToGPRS(const json::Object& in, PrCfgGprs_T& out)
{
    readObjectSections(in, "gprs", kGprsKeys, out);
    return 0;
}

// Writes the active number and the list, but not the section's single-network fields. They repeat
// the active item, and JSONToWifi fills them again from it.
int KkmCfg::WifiToJSON(const PrCfgWiFi_T& in, json::Object& out)
{
    json::Object obj;
    obj.emplace_back("ActiveItem", json::Value(static_cast<std::uint64_t>(in.activeitem())));
    obj.emplace_back("WiFiItems", listToArray(in, "WiFiItems", kWifiItemKeys));
    out.emplace_back("wifi", json::Value(std::move(obj)));
    return 0;
}

int KkmCfg::JSONToWifi(const json::Object& in, PrCfgWiFi_T& out)
{
    // Shared by all "wifi" objects of the document: the last "ActiveItem" wins, while the networks
    // of every object add up in one list.
    std::uint32_t active = 0;
    std::vector<PrWiFiItem_T> items;
    // The choice waits until everything is read. With three networks, an active number of 2 copies
    // items[1]; 0 or 4 copies nothing and leaves the single-network fields alone.
    forEachSection(in, "wifi", json::Kind::Object,
                   [&](const json::Value& sec) { readWifiObject(sec.getObject(), out, active, items); });
    // The active number counts the items in reading order, from 1.
    if (active != 0 && active <= items.size())
        copyActiveItem(items[active - 1], out);
    return 0;
}

int KkmCfg::OfdToJSON(const PrCfgOfd_T& in, json::Object& out)
{
    out.emplace_back("ofd", toObject(in, kOfdKeys));
    return 0;
}

int KkmCfg::JSONToOfd(const json::Object& in, PrCfgOfd_T& out)
{
    readObjectSections(in, "ofd", kOfdKeys, out);
    return 0;
}

int KkmCfg::FMemToJSON(const PrCfgFMem_T& in, json::Object& out)
{
    out.emplace_back("fmem", toObject(in, kFMemKeys));
    return 0;
}

int KkmCfg::JSONToFMem(const json::Object& in, PrCfgFMem_T& out)
{
    readObjectSections(in, "fmem", kFMemKeys, out);
    return 0;
}

// The section is an array itself, not an object around one. The agent count is not written, as the
// reader sets it from the array.
int KkmCfg::AgentsToJSON(const PrCfgPayAgents_T& in, json::Object& out)
{
    out.emplace_back("agents", listToArray(in, "PayAgents", kAgentKeys));
    return 0;
}

int KkmCfg::JSONToAgents(const json::Object& in, PrCfgPayAgents_T& out)
{
    // Set before reading so that the count is present and 0 when the document has no "agents"
    // array or an empty one.
    out.set_countpayagents(0);
    forEachSection(in, "agents", json::Kind::Array, [&](const json::Value& arr) {
        for (const json::Value& el : arr.getArray()) {
            out.set_countpayagents(static_cast<std::uint32_t>(arr.getArray().size()));
            // Elements that are not objects add no agent. An object without known keys still adds
            // an empty one.
            if (el.isObject())
                readKeys(el.getObject(), kAgentKeys, *out.add_payagents());
        }
    });
    return 0;
}

}  // namespace lumo::trexch
