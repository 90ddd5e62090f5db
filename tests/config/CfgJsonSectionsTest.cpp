// Settings JSON sections of users, options, header and trailer lines,
// mobile data, Wi-Fi, OFD, fiscal registration and payment agents: the exact
// members each writer emits and what each reader takes.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/Encoding.h"
#include "config/KkmCfg.h"
#include "tests/config/CfgTestSupport.h"

using namespace lumo::trexch;
using namespace cfgtest;

namespace {

// Runs a writer on a message given in text format; the compact JSON.
template <class T>
std::string written(int (*writer)(const T&, json::Object&), const std::string& text)
{
    // The object starts empty, so the returned text holds just what the writer appended. EXPECT_EQ
    // is used because the fatal ASSERT_EQ cannot appear in a function that returns a value; after
    // a bad return code the JSON is still produced and compared.
    json::Object out;
    EXPECT_EQ(writer(pb<T>(text), out), 0);
    return jtext(out);
}

// Runs a reader on a JSON text into a message given in text format; the
// message's text form.
template <class T>
std::string readInto(int (*reader)(const json::Object&, T&), const std::string& json, const std::string& start = "")
{
    // The start text fills the message before the reader runs, which lets a row tell merging,
    // appending and replacing apart. For example, CountUsers 5 with one user, read with one more,
    // must end as CountUsers 1 with two users.
    T msg = pb<T>(start);
    EXPECT_EQ(reader(jobj(json), msg), 0);
    return pbText(msg);
}

// String literals here are UTF-8 while the messages hold CP1251 bytes, so an expected Cyrillic
// value has to be converted before it is compared with a message field.
std::string cp(const std::string& utf8)
{
    return utf8ToCp1251(utf8);
}

// A row keeps its call in a lambda, so nothing runs until check() is reached. The expected JSON is
// compared as one string, which makes key order, number form and absent keys part of what is
// tested.
struct WriterCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

// A separate type with the same shape, so that check() can be overloaded. Fields in the expected
// text follow the message's own order, not the JSON's: in the "ofd kinds" row Tag comes first
// although the JSON names four other keys before it.
struct ReaderCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;  // text form of the message
};

// All rows share this one assertion, so the streamed name is what tells which row failed. The
// check is not fatal, and the rows after a failed one still run.
void check(const WriterCase& c)
{
    EXPECT_EQ(c.run(), c.expected) << c.name;
}

void check(const ReaderCase& c)
{
    EXPECT_EQ(c.run(), c.expected) << c.name;
}

}  // namespace

// The users writer goes by the entries themselves and not by CountUsers: the two-user row leaves
// the count unset and still gets two elements. Each user gets all eight keys, with 0 or an empty
// string for a field that is not set, and no users give an empty array rather than no member.
TEST(CfgJsonUsers, Writers)
{
    // Filled through setters so that the post holds CP1251 bytes; a text-format literal in this
    // source would carry UTF-8. The row below captures this message by reference, which works
    // because the rows are run before the function returns.
    PrCfgUsers_T cyr;
    PrDataUser_T* u = cyr.add_users();
    u->set_num(9);
    u->set_post(cp("КАССИР"));
    // Set so that the row can prove an omission: MaxPrice has a value here and still does not
    // appear in the JSON.
    u->set_maxprice(5);
    const WriterCase cases[] = {
        {"no users", [] { return written(&KkmCfg::UsersToJSON, "CountUsers: 0"); }, R"({"usrs":[]})"},
        {"every key of a half-filled user",
         [] { return written(&KkmCfg::UsersToJSON, R"(CountUsers: 1 Users { Num: 3 Passw: "12" })"); },
         R"({"usrs":[{"Num":3,"Type":0,"Flags":0,"FlagsMask":0,"Passw":"12","Name":"","Post":"","INN":""}]})"},
        {"CP1251 post, no MaxPrice",
         [&] {
             // written() builds its own message from text, so this prepared one has to be passed
             // to the writer directly.
             json::Object o;
             KkmCfg::UsersToJSON(cyr, o);
             return jtext(o);
         },
         R"({"usrs":[{"Num":9,"Type":0,"Flags":0,"FlagsMask":0,"Passw":"","Name":"","Post":"КАССИР","INN":""}]})"},
        {"two users in order",
         [] {
             // The second user sets just its numbers, which shows that the four text keys are
             // written for it as empty strings and that nothing carries over from the user before
             // it.
             return written(&KkmCfg::UsersToJSON,
                            R"(Users { Num: 1 Type: 1 Flags: 511 FlagsMask: 511 Passw: "1" Name: "a" Post: "b" InnStr: "7" }
                               Users { Num: 17 Type: 2 Flags: 62 FlagsMask: 62 })");
         },
         R"({"usrs":[{"Num":1,"Type":1,"Flags":511,"FlagsMask":511,"Passw":"1","Name":"a","Post":"b","INN":"7"},)"
         R"({"Num":17,"Type":2,"Flags":62,"FlagsMask":62,"Passw":"","Name":"","Post":"","INN":""}]})"},
    };
    for (const WriterCase& c : cases)
        check(c);
}

// Object elements are appended as users, while CountUsers takes the size of the array, other
// elements included: [1,{"Num":3}] gives a count of 2 and one user. With repeated "usrs" pairs the
// users add up but the count is overwritten, so arrays of two and then one element leave three
// users and a count of 1. An empty array changes neither.
TEST(CfgJsonUsers, Readers)
{
    // A value of the wrong kind is skipped without an error and its field stays unset: the string
    // "5", the fraction form 5.0 and a number given for Passw all leave no trace. An integer -1 is
    // accepted and wraps to 4294967295 in the unsigned 32-bit field.
    const ReaderCase cases[] = {
        {"empty array", [] { return readInto(&KkmCfg::JSONToUsers, R"({"usrs":[]})"); }, ""},
        {"non-object counted", [] { return readInto(&KkmCfg::JSONToUsers, R"({"usrs":[1,{"Num":3}]})"); },
         "CountUsers: 2 Users { Num: 3 }"},
        {"numbers only from integers",
         [] { return readInto(&KkmCfg::JSONToUsers, R"({"usrs":[{"Num":"5","Type":5.0,"Flags":-1,"Passw":12}]})"); },
         "CountUsers: 1 Users { Flags: 4294967295 }"},
        {"later pair wins", [] { return readInto(&KkmCfg::JSONToUsers, R"({"usrs":[{"Num":1,"Num":2}]})"); },
         "CountUsers: 1 Users { Num: 2 }"},
        {"two pairs append, count of the last non-empty array",
         [] { return readInto(&KkmCfg::JSONToUsers, R"({"usrs":[{"Num":1},{"Num":2}],"x":1,"usrs":[{"Num":3}],"usrs":[]})"); },
         "CountUsers: 1 Users { Num: 1 } Users { Num: 2 } Users { Num: 3 }"},
        {"name is case-sensitive", [] { return readInto(&KkmCfg::JSONToUsers, R"({"Usrs":[{"Num":1}],"usrs":{}})"); },
         ""},
        {"all keys",
         [] {
             // Nine keys go in and eight come out: MaxPrice is ignored on reading just as it is
             // left out on writing. The values all differ, so two fields stored in each other's
             // place would show.
             return readInto(&KkmCfg::JSONToUsers,
                             R"({"usrs":[{"Num":1,"Type":2,"Flags":3,"FlagsMask":4,"Passw":"5","Name":"6","Post":"7","INN":"8","MaxPrice":9}]})");
         },
         R"(CountUsers: 1 Users { Num: 1 Type: 2 Flags: 3 FlagsMask: 4 Passw: "5" Name: "6" Post: "7" InnStr: "8" })"},
        {"appends after existing users",
         [] { return readInto(&KkmCfg::JSONToUsers, R"({"usrs":[{"Num":2}]})", "CountUsers: 5 Users { Num: 1 }"); },
         "CountUsers: 1 Users { Num: 1 } Users { Num: 2 }"},
    };
    for (const ReaderCase& c : cases)
        check(c);
}

TEST(CfgJsonUsers, CyrillicTextsBecomeCp1251)
{
    PrCfgUsers_T users;
    KkmCfg::JSONToUsers(jobj(R"({"usrs":[{"Name":"Иванов","Post":"КАССИР"}]})"), users);
    // Fatal on purpose, since users(0) below needs an entry to exist.
    ASSERT_EQ(users.users_size(), 1);
    EXPECT_EQ(users.users(0).name(), cp("Иванов"));
    EXPECT_EQ(users.users(0).post(), cp("КАССИР"));
}

// Name and Desc are not stored in the message; the writer derives them from Num. Option 1 gets its
// title and HTML help, while 200, which has no description, gets a title made from its number and
// an empty Desc. CountOptions is not consulted: 98 with one entry still writes one element.
TEST(CfgJsonOptions, Writers)
{
    const WriterCase cases[] = {
        {"known option",
         [] { return written(&KkmCfg::OptsToJSON, R"(CountOptions: 98 Options { Num: 1 ValueStr: "0" })"); },
         R"({"opts":[{"Num":1,"ValueStr":"0","Name":"1 Режим работы ККТ",)"
         R"("Desc":"<b>0 - стандартный</b><br>2 - билетный<br>3 - резерв<br>4 - режим ФР"}]})"},
        {"unknown option", [] { return written(&KkmCfg::OptsToJSON, R"(Options { Num: 200 })"); },
         R"({"opts":[{"Num":200,"ValueStr":"","Name":"Опция №200","Desc":""}]})"},
        {"no options", [] { return written(&KkmCfg::OptsToJSON, ""); }, R"({"opts":[]})"},
    };
    for (const WriterCase& c : cases)
        check(c);
}

// A non-empty array sets CountOptions to 98 whatever its length, so one empty object gives 98 with
// a single blank option. An empty array, or a member that is not an array, leaves the count unset.
// Name and Desc are dropped, because the writer makes them anew from Num.
TEST(CfgJsonOptions, Readers)
{
    const ReaderCase cases[] = {
        {"empty object still counts 98", [] { return readInto(&KkmCfg::JSONToOpts, R"({"opts":[{}]})"); },
         "CountOptions: 98 Options { }"},
        {"empty array sets nothing", [] { return readInto(&KkmCfg::JSONToOpts, R"({"opts":[]})"); }, ""},
        {"name and help ignored",
         [] { return readInto(&KkmCfg::JSONToOpts, R"({"opts":[{"Num":6,"ValueStr":"16","Name":"x","Desc":"y"}]})"); },
         R"(CountOptions: 98 Options { Num: 6 ValueStr: "16" })"},
        {"not an array", [] { return readInto(&KkmCfg::JSONToOpts, R"({"opts":{"Num":1}})"); }, ""},
    };
    for (const ReaderCase& c : cases)
        check(c);
}

// Goes both ways with one message: the reader must store CP1251 bytes, and the writer must turn
// those same bytes back into the UTF-8 text that came in.
TEST(CfgJsonOptions, ValueTextsRoundTripThroughCp1251)
{
    PrCfgOptions_T opts;
    KkmCfg::JSONToOpts(jobj(R"({"opts":[{"Num":5,"ValueStr":"Вельмар"}]})"), opts);
    ASSERT_EQ(opts.options_size(), 1);
    EXPECT_EQ(opts.options(0).valuestr(), cp("Вельмар"));
    json::Object out;
    KkmCfg::OptsToJSON(opts, out);
    // The pair's value is the "opts" array and its first element is the option object. ValueStr is
    // written even when unset, as the unknown-option row shows, so the pointer from findFirst is
    // used directly.
    EXPECT_EQ(out[0].second.getArray()[0].findFirst("ValueStr")->getString(), "Вельмар");
}

// Header and trailer lines share one shape of Num, Font and Str and differ in the member name,
// "hdrs" or "ends". Type and CountStrings are not written to the JSON, so the readers have to
// restore them.
TEST(CfgJsonText, WritersAndReaders)
{
    const WriterCase writers[] = {
        {"header", [] { return written(&KkmCfg::HdrToJSON, R"(Type: 1 CountStrings: 2 Strings { Num: 1 Font: 8 Str: "a" } Strings { Num: 2 })"); },
         R"({"hdrs":[{"Num":1,"Font":8,"Str":"a"},{"Num":2,"Font":0,"Str":""}]})"},
        {"trailer", [] { return written(&KkmCfg::EndToJSON, R"(Type: 2)"); }, R"({"ends":[]})"},
    };
    for (const WriterCase& c : writers)
        check(c);
    // Given an array, the reader sets Type itself, 1 for the header and 2 for the trailer, and
    // counts all elements: an object followed by 7 gives CountStrings 2 with one line. A member
    // that is not an array leaves the message alone, so the earlier Type 5 survives. The trailer
    // reader passes over "hdrs".
    const ReaderCase readers[] = {
        {"header not an array", [] { return readInto(&KkmCfg::JSONToHdr, R"({"hdrs":{"Num":1}})", "Type: 5"); },
         "Type: 5"},
        {"header lines", [] { return readInto(&KkmCfg::JSONToHdr, R"({"hdrs":[{"Num":1,"Font":8,"Str":"x"},7]})"); },
         R"(Type: 1 CountStrings: 2 Strings { Num: 1 Font: 8 Str: "x" })"},
        {"trailer lines", [] { return readInto(&KkmCfg::JSONToEnd, R"({"ends":[{"Str":"y"}],"hdrs":[{}]})"); },
         R"(Type: 2 CountStrings: 1 Strings { Str: "y" })"},
    };
    for (const ReaderCase& c : readers)
        check(c);
}

// The JSON line has no Num or Font, yet both come back as 0 when written, so a section that is
// read and written again may gain keys.
TEST(CfgJsonText, CyrillicTrailerLine)
{
    PrCfgTextEnd_T end;
    KkmCfg::JSONToEnd(jobj(R"({"ends":[{"Str":"Спасибо за покупку"}]})"), end);
    EXPECT_EQ(end.type(), 2u);
    EXPECT_EQ(end.countstrings(), 1u);
    ASSERT_EQ(end.strings_size(), 1);
    EXPECT_EQ(end.strings(0).str(), cp("Спасибо за покупку"));
    json::Object out;
    KkmCfg::EndToJSON(end, out);
    EXPECT_EQ(jtext(out), R"({"ends":[{"Num":0,"Font":0,"Str":"Спасибо за покупку"}]})");
}

// These writers treat unset fields in different ways. GPRS, Wi-Fi and OFD write their keys with 0,
// false or an empty string. Fiscal registration writes ten pairs like that and adds
// EcrModeFlagsExt, AutomatNumberStr and WebSource when they are set. Payment agents write set
// fields only, so an agent with just a Plu becomes {"Plu":1}.
TEST(CfgJsonNet, Writers)
{
    // The tail of the OFD object when no OISM or OKP field is set. It ends with the brace that
    // closes the inner object, so the row using it adds one more for the outer object.
    const std::string ofdDefaults =
        R"("OismUrlStr":"","OismIpAddr":0,"OismPort":0,"OismTimeout":0,"OkpUrlStr":"","OkpIpAddr":0,"OkpPort":0,)"
        R"("OkpTimeout":0,"OismOkpChannelType":0,"OismSaleWithoutMark":false,"OismNotRespMsg":false})";
    const WriterCase cases[] = {
        {"gprs, all four texts", [] { return written(&KkmCfg::GPRSToJSON, R"(ApnStr: "internet")"); },
         R"({"gprs":{"LoginStr":"","PasswStr":"","ApnStr":"internet","NumBalanceStr":""}})"},
        {"wifi without DNS or own fields",
         [] {
             // The message's own SsidStr "own" and the item's DNS and Reserved are set here and
             // must not appear in the JSON. The section carries ActiveItem and the items, and the
             // address is written as the plain number it is stored as.
             return written(&KkmCfg::WifiToJSON,
                            R"(SsidStr: "own" ActiveItem: 2 WiFiItems { Num: 1 SsidStr: "a" DNS: 8 Reserved: 1 } WiFiItems { Num: 2 DhcpEnable: 1 IpAddr: 16820416 })");
         },
         R"({"wifi":{"ActiveItem":2,"WiFiItems":[{"Num":1,"SsidStr":"a","PasswStr":"","DhcpEnable":0,"IpAddr":0,"NetMask":0,"Gateway":0},)"
         R"({"Num":2,"SsidStr":"","PasswStr":"","DhcpEnable":1,"IpAddr":16820416,"NetMask":0,"Gateway":0}]}})"},
        {"ofd, OISM and OKP absent",
         [] { return written(&KkmCfg::OfdToJSON, R"(PortServer: 7777 UrlServerStr: "ofd.example")"); },
         R"({"ofd":{"IpAddrServer":0,"PortServer":7777,"PeriodConnSec":0,"PeriodFMemSec":0,"ChannelType":0,"Tag":0,)"
         R"("UrlServerStr":"ofd.example","UrlCheckStr":"","NameOfdStr":"","InnOfdStr":"","UrlOfdStr":"",)" + ofdDefaults + "}"},
        {"ofd, OISM flags present",
         [] { return written(&KkmCfg::OfdToJSON, R"(OISM_Port: 5 OISM_SaleWithoutMark: true OISM_NotRespMsg: false)"); },
         R"({"ofd":{"IpAddrServer":0,"PortServer":0,"PeriodConnSec":0,"PeriodFMemSec":0,"ChannelType":0,"Tag":0,)"
         R"("UrlServerStr":"","UrlCheckStr":"","NameOfdStr":"","InnOfdStr":"","UrlOfdStr":"",)"
         R"("OismUrlStr":"","OismIpAddr":0,"OismPort":5,"OismTimeout":0,"OkpUrlStr":"","OkpIpAddr":0,"OkpPort":0,)"
         R"("OkpTimeout":0,"OismOkpChannelType":0,"OismSaleWithoutMark":true,"OismNotRespMsg":false}})"},
        {"fmem, ten pairs", [] { return written(&KkmCfg::FMemToJSON, R"(TaxationFlags: 1)"); },
         R"({"fmem":{"TaxationFlags":1,"EcrModeFlags":0,"PayAgentFlags":0,"UserNameStr":"","AddrCommerceStr":"",)"
         R"("PlaceCommerceStr":"","InnStr":"","RegNumStr":"","UrlAddrFnsStr":"","MailAddrOwnerStr":""}})"},
        {"fmem, thirteen pairs",
         [] { return written(&KkmCfg::FMemToJSON, R"(EcrModeFlagsExt: 4 AutomatNumberStr: "A1" WebSource: "w")"); },
         R"({"fmem":{"TaxationFlags":0,"EcrModeFlags":0,"PayAgentFlags":0,"UserNameStr":"","AddrCommerceStr":"",)"
         R"("PlaceCommerceStr":"","InnStr":"","RegNumStr":"","UrlAddrFnsStr":"","MailAddrOwnerStr":"",)"
         R"("EcrModeFlagsExt":4,"AutomatNumberStr":"A1","WebSource":"w"}})"},
        {"agent with Plu only", [] { return written(&KkmCfg::AgentsToJSON, R"(CountPayAgents: 1 PayAgents { Plu: 1 })"); },
         R"({"agents":[{"Plu":1}]})"},
        {"agent keys in order, RewVal signed",
         [] {
             // The fields are given out of order to show that the key order is the writer's own,
             // with OpName last. RewVal is written as a signed 64-bit number: 18446744073709551615
             // has all 64 bits set and so comes out as -1.
             return written(&KkmCfg::AgentsToJSON,
                            R"(PayAgents { OpName: "o" RewVal: 18446744073709551615 Plu: 2 PayAgType: 3 PayAgTlf: "t" RewType: 1 RewCalcType: 4 RewTax: 5
                               OpPayRcpTlf: "r" OpTransName: "n" OpTransAddr: "a" OpTransINN: "i" OpTransTlf: "l" ProviderTlf: "p"
                               SupplierName: "s" SupplierVATIN: "v" })");
         },
         R"({"agents":[{"Plu":2,"PayAgType":3,"PayAgTlf":"t","RewType":1,"RewVal":-1,"RewCalcType":4,"RewTax":5,)"
         R"("OpPayRcpTlf":"r","OpTransName":"n","OpTransAddr":"a","OpTransINN":"i","OpTransTlf":"l","ProviderTlf":"p",)"
         R"("SupplierName":"s","SupplierVATIN":"v","OpName":"o"}]})"},
        {"no agents", [] { return written(&KkmCfg::AgentsToJSON, ""); }, R"({"agents":[]})"},
    };
    for (const WriterCase& c : cases)
        check(c);
}

// The agents reader sets CountPayAgents even when the member is missing, so an earlier 4 becomes
// 0; the users and options readers leave their count alone in such cases. RewVal must keep more
// than 32 bits: 2147483648 is one above the signed 32-bit maximum, and 10000000000 exceeds the
// unsigned one too.
TEST(CfgJsonNet, Readers)
{
    // Num is at odds with position on purpose: the second item has Num 1. The four elements give
    // three items, since the string adds none, and that is why ActiveItem 4 in a row below is past
    // the end.
    const std::string items =
        R"([{"Num":7,"SsidStr":"one","PasswStr":"p1","DhcpEnable":1},)"
        R"({"Num":1,"SsidStr":"two","PasswStr":"p2","DhcpEnable":0,"IpAddr":1,"NetMask":2,"Gateway":3,"DNS":4},)"
        R"("skip",{"Num":3}])";
    // A key missing from the JSON stays unset in its item instead of becoming 0, so the last item
    // has nothing but its Num.
    const std::string itemsText =
        R"(WiFiItems { Num: 7 SsidStr: "one" PasswStr: "p1" DhcpEnable: 1 } )"
        R"(WiFiItems { Num: 1 SsidStr: "two" PasswStr: "p2" DhcpEnable: 0 IpAddr: 1 NetMask: 2 Gateway: 3 DNS: 4 } )"
        R"(WiFiItems { Num: 3 })";
    // ActiveItem is a position counted from 1, not a Num: 2 selects "two", and its fields are
    // copied to the top level of the message. DNS is not among them, as the item's 4 stays in the
    // item. With 0, or a position past the last item, nothing is copied but ActiveItem itself is
    // kept. Repeated "gprs" pairs merge key by key, so the second one changes LoginStr and leaves
    // ApnStr.
    const ReaderCase cases[] = {
        {"gprs texts", [] { return readInto(&KkmCfg::JSONToGPRS, R"({"gprs":{"LoginStr":"u","ApnStr":"a","X":1}})"); },
         R"(LoginStr: "u" ApnStr: "a")"},
        {"gprs twice, later wins",
         [] { return readInto(&KkmCfg::JSONToGPRS, R"({"gprs":{"LoginStr":"u","ApnStr":"a"},"gprs":{"LoginStr":"v"}})"); },
         R"(LoginStr: "v" ApnStr: "a")"},
        {"wifi active second item",
         [&] { return readInto(&KkmCfg::JSONToWifi, R"({"wifi":{"ActiveItem":2,"WiFiItems":)" + items + "}}"); },
         R"(SsidStr: "two" PasswStr: "p2" DhcpEnable: 0 IpAddr: 1 NetMask: 2 Gateway: 3 ActiveItem: 2 )" + itemsText},
        {"wifi active 0 copies nothing",
         [&] { return readInto(&KkmCfg::JSONToWifi, R"({"wifi":{"ActiveItem":0,"WiFiItems":)" + items + "}}"); },
         "ActiveItem: 0 " + itemsText},
        {"wifi active past the items copies nothing",
         [&] { return readInto(&KkmCfg::JSONToWifi, R"({"wifi":{"ActiveItem":4,"WiFiItems":)" + items + "}}"); },
         "ActiveItem: 4 " + itemsText},
        {"wifi active counts items over both pairs",
         [] {
             // The active item is looked up among the items of both pairs: the first pair adds
             // "a", the second adds "b", and position 2 is "b". The item has just its SsidStr set,
             // but the copy sets all six top-level fields, with the missing ones as 0 or an empty
             // string.
             return readInto(&KkmCfg::JSONToWifi,
                             R"({"wifi":{"WiFiItems":[{"Num":9,"SsidStr":"a"}]},"wifi":{"ActiveItem":2,"WiFiItems":[{"SsidStr":"b"}]}})");
         },
         R"(SsidStr: "b" PasswStr: "" DhcpEnable: 0 IpAddr: 0 NetMask: 0 Gateway: 0 ActiveItem: 2 WiFiItems { Num: 9 SsidStr: "a" } WiFiItems { SsidStr: "b" })"},
        {"ofd kinds",
         [] {
             // The string "21" is not taken for a number, nor 1 for a boolean, so PortServer and
             // OismSaleWithoutMark stay unset. Tag keeps 70000, which would not fit in 16 bits,
             // and -1 wraps to 4294967295.
             return readInto(&KkmCfg::JSONToOfd,
                             R"({"ofd":{"PortServer":"21","OismSaleWithoutMark":1,"OismNotRespMsg":true,"Tag":70000,"OkpIpAddr":-1,"OismUrlStr":"u"}})");
         },
         R"(Tag: 70000 OISM_Url: "u" OKP_Ipaddr: 4294967295 OISM_NotRespMsg: true)"},
        {"fmem all keys",
         [] {
             // All thirteen keys carry different values, so a key stored in the wrong field would
             // change the expected text.
             return readInto(&KkmCfg::JSONToFMem,
                             R"({"fmem":{"TaxationFlags":1,"EcrModeFlags":2,"PayAgentFlags":3,"UserNameStr":"a","AddrCommerceStr":"b",)"
                             R"("PlaceCommerceStr":"c","InnStr":"d","RegNumStr":"e","UrlAddrFnsStr":"f","MailAddrOwnerStr":"g",)"
                             R"("EcrModeFlagsExt":4,"AutomatNumberStr":"h","WebSource":"i"}})");
         },
         R"(TaxationFlags: 1 EcrModeFlags: 2 PayAgentFlags: 3 UserNameStr: "a" AddrCommerceStr: "b" PlaceCommerceStr: "c" )"
         R"(InnStr: "d" RegNumStr: "e" UrlAddrFnsStr: "f" MailAddrOwnerStr: "g" EcrModeFlagsExt: 4 AutomatNumberStr: "h" WebSource: "i")"},
        {"agents absent still counts 0", [] { return readInto(&KkmCfg::JSONToAgents, R"({})", "CountPayAgents: 4"); },
         "CountPayAgents: 0"},
        {"agents empty", [] { return readInto(&KkmCfg::JSONToAgents, R"({"agents":[]})"); }, "CountPayAgents: 0"},
        {"agents, non-objects counted",
         [] { return readInto(&KkmCfg::JSONToAgents, R"({"agents":[{"Plu":1,"RewVal":2147483647,"OpTransINN":"7"},5]})"); },
         R"(CountPayAgents: 2 PayAgents { Plu: 1 RewVal: 2147483647 OpTransINN: "7" })"},
        {"agents, large rewards kept whole",
         [] { return readInto(&KkmCfg::JSONToAgents, R"({"agents":[{"RewVal":2147483648},{"RewVal":10000000000}]})"); },
         "CountPayAgents: 2 PayAgents { RewVal: 2147483648 } PayAgents { RewVal: 10000000000 }"},
    };
    for (const ReaderCase& c : cases)
        check(c);
}

TEST(CfgJsonNet, CyrillicTextsRoundTrip)
{
    // Every text of these sections is CP1251 on the register.
    PrCfgWiFi_T wifi;
    // Position 1 selects the only item, so the text has to be CP1251 in two places: in the item
    // and in the top-level copy.
    KkmCfg::JSONToWifi(jobj(R"({"wifi":{"ActiveItem":1,"WiFiItems":[{"SsidStr":"Сеть","PasswStr":"Пароль"}]}})"), wifi);
    EXPECT_EQ(wifi.wifiitems(0).ssidstr(), cp("Сеть"));
    EXPECT_EQ(wifi.ssidstr(), cp("Сеть"));
    EXPECT_EQ(wifi.passwstr(), cp("Пароль"));
    PrCfgFMem_T fmem;
    KkmCfg::JSONToFMem(jobj(R"({"fmem":{"AutomatNumberStr":"Автомат","WebSource":"сайт","UserNameStr":"ООО"}})"), fmem);
    EXPECT_EQ(fmem.automatnumberstr(), cp("Автомат"));
    EXPECT_EQ(fmem.websource(), cp("сайт"));
    EXPECT_EQ(fmem.usernamestr(), cp("ООО"));
    PrCfgOfd_T ofd;
    KkmCfg::JSONToOfd(jobj(R"({"ofd":{"UrlServerStr":"офд.рф","NameOfdStr":"Такском"}})"), ofd);
    EXPECT_EQ(ofd.urlserverstr(), cp("офд.рф"));
    json::Object out;
    KkmCfg::OfdToJSON(ofd, out);
    EXPECT_EQ(out[0].second.findFirst("NameOfdStr")->getString(), "Такском");
    PrCfgGprs_T gprs;
    KkmCfg::JSONToGPRS(jobj(R"({"gprs":{"ApnStr":"интернет"}})"), gprs);
    EXPECT_EQ(gprs.apnstr(), cp("интернет"));
}

// A writer appends its pair and does not search the object first, so one that already holds "gprs"
// ends up with two, in order of insertion. Code that reuses an object for the same section has to
// reckon with both.
TEST(CfgJsonNet, WritersAppendWithoutLookingForOldPairs)
{
    // The old value is a number, so the isObject check at the end can tell the new pair from it.
    json::Object out = jobj(R"({"gprs":1})");
    KkmCfg::GPRSToJSON(PrCfgGprs_T(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, "gprs");
    EXPECT_EQ(out[1].first, "gprs");
    EXPECT_TRUE(out[1].second.isObject());
}

// Reads the JSON with a parser other than the project's own, so both its validity and its key
// order are confirmed from outside. The hook makes Python return lists of pairs instead of
// dictionaries: d[0] is the "ofd" pair, and d[0][1] lists the pairs inside it.
TEST(CfgJsonNet, KeyOrderSeenByPythonJson)
{
    PrCfgOfd_T ofd;
    json::Object out;
    KkmCfg::OfdToJSON(ofd, out);
    // The JSON goes through a file, so it needs no quoting inside the Python source; only the path
    // is put into the script.
    const std::string path = writeTemp(jtext(out));
    const std::string keys = python("d = json.load(open('" + path +
                                    "'), object_pairs_hook=lambda p: p)\nprint(','.join(k for k, _ in d[0][1]))");
    // The script's output is already in keys, so the file can go before the comparison.
    unlink(path.c_str());
    EXPECT_EQ(keys,
              "IpAddrServer,PortServer,PeriodConnSec,PeriodFMemSec,ChannelType,Tag,UrlServerStr,UrlCheckStr,NameOfdStr,"
              "InnOfdStr,UrlOfdStr,OismUrlStr,OismIpAddr,OismPort,OismTimeout,OkpUrlStr,OkpIpAddr,OkpPort,OkpTimeout,"
              "OismOkpChannelType,OismSaleWithoutMark,OismNotRespMsg");
}
