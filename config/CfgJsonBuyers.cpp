// Settings JSON sections "buyers", "egais_dmdk", "gismt" and "sales": the
// register's buyers, the alcohol-trade link, sale confirmation of marked
// goods and the sales-journal mode.

#include "config/CfgJsonFields.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

using namespace cfgjson;

// "DateOfBirth" is a date text of its own, handled beside the table.
const Key kBuyerKeys[] = {
    {"Plu", "Plu", Kind::U32},
    {"Name", "Name", Kind::Text},
    {"INN", "INN", Kind::Text},
    {"Address", "Address", Kind::Text},
    {"Citizenship", "Citizenship", Kind::Text},
    {"DocTypeCode", "DocTypeCode", Kind::U32},
    {"DocData", "DocData", Kind::Text},
};

// Only "Host" differs from its field name: it is stored in UTMHost. No row names a default, so an
// unset number is written as 0, an unset text as an empty string and an unset SlipPrint as false.
const Key kEgaisKeys[] = {
    {"ChannelType", "ChannelType", Kind::U32},
    {"Host", "UTMHost", Kind::Text},
    {"IpAddr", "IpAddr", Kind::U32},
    {"Port", "Port", Kind::U32},
    {"Timeout", "Timeout", Kind::U32},
    {"SlipPrint", "SlipPrint", Kind::Bool},
    {"FSRARId", "FSRARId", Kind::Text},
    {"ShopKPP", "ShopKPP", Kind::Text},
    {"ShopINN", "ShopINN", Kind::Text},
    {"ShopName", "ShopName", Kind::Text},
    {"ShopAddress", "ShopAddress", Kind::Text},
    {"SaleStart", "SaleStart", Kind::U32},
    {"SaleEnd", "SaleEnd", Kind::U32},
};

// Factory values of the local marking module the register assumes while
// the fields are unset.
constexpr std::int64_t kOfflinePortDefault = 5995;
constexpr std::int64_t kOfflineTimeoutDefault = 1000;
constexpr std::int64_t kOnlineTryDefault = 3;

// "CDNs" goes between the two halves. The keys not read back hold states
// that only the register sets.
const Key kGismtHeadKeys[] = {
    {"Mode", "Mode", Kind::U32},
    {"ChannelType", "ChannelType", Kind::U32},
    {"Host", "Url", Kind::Text},
    {"IpAddr", "IpAddr", Kind::U32},
    {"Port", "Port", Kind::U32},
    {"Timeout", "Timeout", Kind::U32},
    {"TokenExpiresIn", "TokenExpiresIn", Kind::U32},
    {"Token", "Token", Kind::Text},
    {"CDNActive", "CDNActive", Kind::U32, Write::Always, false},
    {"CDNCashed", "CDNCashed", Kind::U32, Write::Always, false},
};

// An unset OfflinePort is written as 5995, and reading that document back stores 5995 as a set
// value. The IfPresent rows leave their member out instead, so an unset login stays unset over a
// round trip. The rows marked false are skipped by readKey even when a document sends them.
const Key kGismtTailKeys[] = {
    {"OfflineMode", "OfflineMode", Kind::U32},
    {"OfflineChannelType", "OfflineChannelType", Kind::U32},
    {"OfflineIpAddr", "OfflineIpAddr", Kind::U32},
    {"OfflinePort", "OfflinePort", Kind::U32, Write::Always, true, kOfflinePortDefault},
    {"OfflineTimeout", "OfflineTimeout", Kind::U32, Write::Always, true, kOfflineTimeoutDefault},
    {"OfflineLogin", "OfflineLogin", Kind::Text, Write::IfPresent},
    {"OfflinePassword", "OfflinePassword", Kind::Text, Write::IfPresent},
    {"OnlineTry", "OnlineTry", Kind::U32, Write::Always, true, kOnlineTryDefault},
    {"LmVersion", "LmVersion", Kind::Text, Write::IfPresent, false},
    {"LmStatus", "LmStatus", Kind::Text, Write::IfPresent, false},
    {"LmLastUpdate", "LmLastUpdate", Kind::U32, Write::IfPresent, false},
    {"LmLastSync", "LmLastSync", Kind::U32, Write::IfPresent, false},
};

// Used for writing only. JSONToGismt has no step for "CDNs", so a list sent in a document is
// skipped and the one in the message stays.
const Key kCdnKeys[] = {
    {"Url", "Url", Kind::Text},
    {"Ping", "Ping", Kind::U32},
    {"Port", "Port", Kind::U32},
    {"DownTo", "DownTo", Kind::U32},
};

const Key kSalesKeys[] = {
    {"Mode", "Mode", Kind::U32},
    {"SaveTo", "SaveTo", Kind::U32},
};

// The buyer's date of birth as text; empty when absent or out of range.
std::string birthText(const PrCfgBuyerRec_T& b)
{
    std::string text;
    if (b.has_dateofbirth())
        KkmCfg::DateToStr(b.dateofbirth(), text);
    return text;
}

// Keys before "DateOfBirth" (Plu to Citizenship), the date, then the rest.
json::Value buyerToJson(const PrCfgBuyerRec_T& b)
{
    // The split goes by position: rows 0 to 4 are Plu, Name, INN, Address and Citizenship, and
    // DocTypeCode starts the second part. A row added or removed before DocTypeCode needs the 5
    // changed in both calls, or the date lands in another place.
    const std::span<const Key> keys(kBuyerKeys);
    json::Object obj;
    writeKeys(b, keys.first(5), obj);
    obj.emplace_back("DateOfBirth", birthText(b));
    writeKeys(b, keys.subspan(5), obj);
    return json::Value(std::move(obj));
}

// Works through the members in order, so the later of two equal keys wins. A "DateOfBirth" that is
// not a string falls through to readKey, matches no row and is dropped.
void readBuyer(const json::Object& el, PrCfgBuyerRec_T& b)
{
    for (const json::Member& m : el) {
        if (m.first == "DateOfBirth" && m.second.isString()) {
            // Parsed into a local first and copied only on a zero result, so a text that does not
            // parse leaves the buyer's date as it was, absent for a new buyer.
            PrDate_T date;
            if (KkmCfg::StrToDate(m.second.getString(), date) == 0)
                *b.mutable_dateofbirth() = date;
        } else {
            readKey(m.first, m.second, kBuyerKeys, b);
        }
    }
}

}  // namespace

int KkmCfg::BuyersToJSON(const PrCfgBuyers_T& in, json::Object& out)
{
    // The member is written even with no buyers, as an empty array. That matters on the way back:
    // an array, even an empty one, makes readBuyers empty the stored list, while a missing member
    // keeps it.
    json::Array arr;
    for (const PrCfgBuyerRec_T& b : in.buyers())
        arr.push_back(buyerToJson(b));
    out.emplace_back("buyers", json::Value(std::move(arr)));
    return 0;
}

// Appends and never clears, so the caller decides whether old buyers stay. Two "buyers" arrays of
// 2 and 3 objects add 5 buyers. An element that is not an object adds none, but an object without
// known keys still adds an empty buyer.
int KkmCfg::JSONToBuyers(const json::Object& in, PrCfgBuyers_T* out)
{
    forEachSection(in, "buyers", json::Kind::Array, [&](const json::Value& arr) {
        for (const json::Value& el : arr.getArray())
            if (el.isObject())
                readBuyer(el.getObject(), *out->add_buyers());
    });
    return 0;
}

int KkmCfg::EgaisToJSON(const PrCfgEGAIS_T& in, json::Object& out)
{
    out.emplace_back("egais_dmdk", toObject(in, kEgaisKeys));
    return 0;
}

// Merges into the message: a key the document leaves out keeps its present value, because nothing
// is cleared here or by the caller in JSONToConfig.
int KkmCfg::JSONToEgais(const json::Object& in, PrCfgEGAIS_T* out)
{
    readObjectSections(in, "egais_dmdk", kEgaisKeys, *out);
    return 0;
}

int KkmCfg::GismtToJSON(const PrCfgConfirmSale_T& in, json::Object& out)
{
    json::Object obj;
    writeKeys(in, kGismtHeadKeys, obj);
    obj.emplace_back("CDNs", listToArray(in, "CDNs", kCdnKeys));
    writeKeys(in, kGismtTailKeys, obj);
    out.emplace_back("gismt", json::Value(std::move(obj)));
    return 0;
}

// `found` may be null. Otherwise it is set on every call, and an empty "gismt" object already
// counts as found. The message is merged into, not cleared, so the CDN list and the register's own
// states outlive a load.
int KkmCfg::JSONToGismt(const json::Object& in, PrCfgConfirmSale_T* out, bool* found)
{
    if (found)
        *found = false;
    forEachSection(in, "gismt", json::Kind::Object, [&](const json::Value& sec) {
        if (found)
            *found = true;
        // Both tables run over the same object. They share no key name, so a member is stored by
        // one pass at most and skipped by the other.
        readKeys(sec.getObject(), kGismtHeadKeys, *out);
        readKeys(sec.getObject(), kGismtTailKeys, *out);
    });
    return 0;
}

int KkmCfg::SalesCfgToJSON(const PrCfgSales_T& in, json::Object& out)
{
    out.emplace_back("sales", toObject(in, kSalesKeys));
    return 0;
}

// A partial section is enough: an object holding only "Mode" changes Mode and leaves SaveTo as it
// was.
int KkmCfg::JSONToSales(const json::Object& in, PrCfgSales_T* out)
{
    readObjectSections(in, "sales", kSalesKeys, *out);
    return 0;
}

}  // namespace lumo::trexch
