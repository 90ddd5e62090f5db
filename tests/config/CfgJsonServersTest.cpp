// Settings JSON sections of servers, payments, time servers, certificates,
// buyers, EGAIS, sale confirmation and the sales-journal mode.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/Base64.h"
#include "common/Encoding.h"
#include "config/KkmCfg.h"
#include "tests/config/CfgTestSupport.h"

using namespace lumo::trexch;
using namespace cfgtest;

namespace {

// T is deduced from the writer's signature, so a row names just the function and the message text.
// A non-zero return code is reported but does not stop the row, and its JSON is still compared.
template <class T>
std::string written(int (*writer)(const T&, json::Object&), const std::string& text)
{
    json::Object out;
    EXPECT_EQ(writer(pb<T>(text), out), 0);
    return jtext(out);
}

// The readers tested here take the message by pointer. The start text sets what the message holds
// beforehand, which is how rows show whether old values survive: SaveTo 2 must still be there
// after Mode is read.
template <class T>
std::string readInto(int (*reader)(const json::Object&, T*), const std::string& json, const std::string& start = "")
{
    T msg = pb<T>(start);
    EXPECT_EQ(reader(jobj(json), &msg), 0);
    return pbText(msg);
}

// One type serves writers and readers, since both end in a string: compact JSON for the former,
// the message's text form for the latter.
struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

// The rows run inside the call, while the list and the caller's locals still exist, so lambdas
// that capture those locals by reference are valid. The streamed name identifies the failing row,
// because all rows share one assertion.
void runAll(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

}  // namespace

// Whether a server's keys appear depends on its sub-message being present, not on its contents. An
// empty ServFTP still gives six keys of zeros and empty strings, an absent one gives none, and
// with both servers absent not even the "servers" member is written.
TEST(CfgJsonServers, Writers)
{
    // "static" and "dynamic" likewise appear only when set, while the three plain sbppay keys are
    // written regardless. For NTP an unset DiffMax becomes 300 and an unset Dlg becomes true, so a
    // stored 5 or false has to be told from an unset field. Timezone keeps its sign. Certificates
    // go out as base64: the four bytes "abcd" become "YWJjZA==".
    runAll({
        {"neither server", [] { return written(&KkmCfg::ServersToJSON, ""); }, "{}"},
        {"FTP only", [] { return written(&KkmCfg::ServersToJSON, R"(ServFTP { Url: "f" Port: 21 User: "u" Passw: "p" })"); },
         R"({"servers":{"FtpUrl":"f","FtpIpaddr":0,"FtpPort":21,"FtpId":0,"FtpUsr":"u","FtpPassw":"p"}})"},
        {"both",
         [] { return written(&KkmCfg::ServersToJSON, R"(ServKKT { Url: "k" Port: 3000 Timeout: 60 ChannelType: 2 } ServFTP { })"); },
         R"({"servers":{"KktUrl":"k","KktIpaddr":0,"KktPort":3000,"KktId":0,"KktTimeout":60,"KktTimeCorr":0,"KktFtpChannel":2,)"
         R"("FtpUrl":"","FtpIpaddr":0,"FtpPort":0,"FtpId":0,"FtpUsr":"","FtpPassw":""}})"},
        {"sbppay without sub-messages", [] { return written(&KkmCfg::SbpPayToJSON, "PayType: 1"); },
         R"({"sbppay":{"PayType":1,"PrecheckPrint":0,"PrecheckView":0}})"},
        {"sbppay with both",
         [] { return written(&KkmCfg::SbpPayToJSON, R"(PayStatic { QrId: "q" } PayDynamic { Bank: 1 SecretKey: "s" })"); },
         R"({"sbppay":{"PayType":0,"PrecheckPrint":0,"PrecheckView":0,"static":{"QrId":"q","MemberId":"","NspkHost":"","Currency":0},)"
         R"("dynamic":{"Bank":1,"BankHost":"","SecretKey":"s","PosId":"","PayTimeout":0,"ChannelType":0,"BankApiVer":0}}})"},
        {"pospay required only",
         [] { return written(&KkmCfg::PosPayToJSON, R"(TerminalId: "T1" PosProtocol: 2 SlipCopyCnt: 1)"); },
         R"({"pospay":{"TerminalId":"T1","PosProtocol":2,"SlipCopyCnt":1,"PosPipe":0,"PosPipeSpeed":0,"PosIpaddr":0,)"
         R"("PosTcpPort":0,"PosCurrency":0,"TimeOut1":0,"TimeOut2":0}})"},
        {"ntp defaults", [] { return written(&KkmCfg::NtpToJSON, "Timezone: -200"); },
         R"({"ntp":{"Enabled":0,"Host1":"","Host2":"","Host3":"","Host4":"","Host5":"","Timezone":-200,"ChannelType":0,)"
         R"("DiffMax":300,"Dlg":true}})"},
        {"ntp present optionals", [] { return written(&KkmCfg::NtpToJSON, R"(Host3: "h" DiffMax: 5 Dlg: false)"); },
         R"({"ntp":{"Enabled":0,"Host1":"","Host2":"","Host3":"h","Host4":"","Host5":"","Timezone":0,"ChannelType":0,)"
         R"("DiffMax":5,"Dlg":false}})"},
        {"tlscert", [] { return written(&KkmCfg::TlsCertToJSON, R"(Certs: "abcd")"); }, R"({"tlscert":{"Certs":"YWJjZA=="}})"},
        {"tlscert empty", [] { return written(&KkmCfg::TlsCertToJSON, ""); }, R"({"tlscert":{"Certs":""}})"},
    });
}

// Readers differ in what they do to old values. One accepted FTP or KKT key replaces that whole
// server. In sbppay the plain keys merge, but a "static" or "dynamic" object replaces the old one
// entirely, even when it is empty or has no usable value. The pospay and ntp readers change just
// the keys they are given, so with two "ntp" pairs Host1 stays from the first and Host2 comes from
// the second.
TEST(CfgJsonServers, Readers)
{
    // The old values are there to be lost or kept: reading FtpPort 21 must drop the Url "old" and
    // leave the KKT server as it was.
    const std::string ftp = R"(ServFTP { Url: "old" Port: 1 })";
    const std::string kkt = R"(ServKKT { Url: "k" Port: 2 })";
    // A server is replaced only once a key of the right kind is found, so "21" and 1.0 leave the
    // KKT server untouched, while -1 counts and is stored as 4294967295. Repeated "servers" pairs
    // build one server together: KktUrl from the first joins KktPort from the second. For
    // certificates, text with a line break is rejected as base64 and the old value stays, but an
    // empty string is accepted and clears it.
    runAll({
        {"servers empty object", [&] { return readInto(&KkmCfg::JSONToServers, R"({"servers":{}})", kkt + " " + ftp); },
         R"(ServKKT { Url: "k" Port: 2 } ServFTP { Url: "old" Port: 1 })"},
        {"FTP port replaces the FTP server",
         [&] { return readInto(&KkmCfg::JSONToServers, R"({"servers":{"FtpPort":21}})", kkt + " " + ftp); },
         R"(ServKKT { Url: "k" Port: 2 } ServFTP { Port: 21 })"},
        {"string port changes nothing",
         [&] { return readInto(&KkmCfg::JSONToServers, R"({"servers":{"KktPort":"21","KktId":1.0}})", kkt); },
         R"(ServKKT { Url: "k" Port: 2 })"},
        {"-1 stores all ones", [] { return readInto(&KkmCfg::JSONToServers, R"({"servers":{"KktPort":-1}})"); },
         "ServKKT { Port: 4294967295 }"},
        {"notes span both pairs",
         [] { return readInto(&KkmCfg::JSONToServers, R"({"servers":{"KktUrl":"a"},"servers":{"KktPort":5,"FtpUsr":"u"}})"); },
         R"(ServKKT { Url: "a" Port: 5 } ServFTP { User: "u" })"},
        {"all KKT keys",
         [] {
             // The numbers run from 1 to 9 without repeats, so a key stored in the wrong field or
             // server shows at once. KktFtpChannel goes to ChannelType of the KKT server, not of
             // the FTP one.
             return readInto(&KkmCfg::JSONToServers,
                             R"({"servers":{"KktUrl":"u","KktIpaddr":1,"KktPort":2,"KktId":3,"KktTimeout":4,"KktTimeCorr":5,"KktFtpChannel":6,)"
                             R"("FtpUrl":"f","FtpIpaddr":7,"FtpPort":8,"FtpId":9,"FtpUsr":"x","FtpPassw":"y"}})");
         },
         R"(ServKKT { Url: "u" Ipaddr: 1 Port: 2 Id: 3 Timeout: 4 TimeCorrection: 5 ChannelType: 6 } )"
         R"(ServFTP { Url: "f" Ipaddr: 7 Port: 8 Id: 9 User: "x" Passw: "y" })"},
        {"sbppay plain key merges",
         [] { return readInto(&KkmCfg::JSONToSbpPay, R"({"sbppay":{"PayType":2}})", R"(PayType: 1 PrecheckView: 1 PayStatic { QrId: "q" })"); },
         R"(PayType: 2 PrecheckView: 1 PayStatic { QrId: "q" })"},
        {"empty static replaces",
         [] { return readInto(&KkmCfg::JSONToSbpPay, R"({"sbppay":{"static":{}}})", R"(PayStatic { QrId: "q" } PayDynamic { Bank: 1 })"); },
         R"(PayStatic { } PayDynamic { Bank: 1 })"},
        {"dynamic of wrong kinds still replaces",
         [] { return readInto(&KkmCfg::JSONToSbpPay, R"({"sbppay":{"dynamic":{"Bank":"1"}}})", R"(PayDynamic { Bank: 1 })"); },
         R"(PayDynamic { })"},
        {"static keys",
         [] { return readInto(&KkmCfg::JSONToSbpPay, R"({"sbppay":{"static":{"QrId":"a","MemberId":"b","NspkHost":"","Currency":643}}})"); },
         R"(PayStatic { QrId: "a" MemberId: "b" NspkHost: "" Currency: 643 })"},
        {"pospay merges", [] { return readInto(&KkmCfg::JSONToPosPay, R"({"pospay":{"TimeOut1":7}})", "SlipCopyCnt: 1"); },
         "SlipCopyCnt: 1 TimeOut1: 7"},
        {"ntp kinds", [] { return readInto(&KkmCfg::JSONToNtp, R"({"ntp":{"Dlg":1,"Timezone":-200,"DiffMax":300}})"); },
         "Timezone: -200 DiffMax: 300"},
        {"ntp written defaults read back",
         [] { return readInto(&KkmCfg::JSONToNtp, R"({"ntp":{"DiffMax":300,"Dlg":true}})"); }, "DiffMax: 300 Dlg: true"},
        {"two ntp pairs",
         [] { return readInto(&KkmCfg::JSONToNtp, R"({"ntp":{"Host1":"a","Host2":"b"},"ntp":{"Host2":"c"}})"); },
         R"(Host1: "a" Host2: "c")"},
        {"tlscert not base64 keeps the old value",
         [] { return readInto(&KkmCfg::JSONToTlsCert, R"({"tlscert":{"Certs":"YW\nJj"}})", R"(Certs: "old")"); },
         R"(Certs: "old")"},
        {"tlscert decoded, padding dropped",
         [] { return readInto(&KkmCfg::JSONToTlsCert, R"({"tlscert":{"Certs":"YWJjZA=="}})"); }, R"(Certs: "abcd")"},
        {"tlscert one padding character",
         [] { return readInto(&KkmCfg::JSONToTlsCert, R"({"tlscert":{"Certs":"YWJjZGU="}})"); }, R"(Certs: "abcde")"},
        {"tlscert empty", [] { return readInto(&KkmCfg::JSONToTlsCert, R"({"tlscert":{"Certs":""}})", R"(Certs: "x")"); },
         R"(Certs: "")"},
    });
}

// The limit applies on reading only: 5000 decoded bytes are stored as the first 4096, without an
// error, whereas the writer encodes all 5000 bytes of a longer stored value.
TEST(CfgJsonServers, CertificatesAreCutTo4096Bytes)
{
    const std::string big(5000, '\x5a');
    PrCfgTLSCert_T tls;
    // The cut is made on decoded bytes, not on the base64 text. The text here is 6668 characters
    // long, and cutting that at 4096 would leave just 3072 bytes.
    KkmCfg::JSONToTlsCert(jobj(R"({"tlscert":{"Certs":")" + encode64(big) + "\"}}"), &tls);
    EXPECT_EQ(tls.certs(), big.substr(0, 4096));
    json::Object out;
    // The message is built from text and not by the reader, since the reader would already have
    // shortened it.
    KkmCfg::TlsCertToJSON(pb<PrCfgTLSCert_T>(R"(Certs: ")" + std::string(5000, 'a') + "\""), out);
    EXPECT_EQ(decode64(out[0].second.findFirst("Certs")->getString()), std::string(5000, 'a'));
}

// One value is followed both ways: CP1251 in the message after reading, the original UTF-8 in the
// JSON after writing.
TEST(CfgJsonServers, TextsAreCp1251OnTheRegister)
{
    PrCfgServers_T servers;
    KkmCfg::JSONToServers(jobj(R"({"servers":{"FtpUsr":"Пользователь"}})"), &servers);
    EXPECT_EQ(servers.servftp().user(), utf8ToCp1251("Пользователь"));
    json::Object out;
    KkmCfg::ServersToJSON(servers, out);
    EXPECT_EQ(out[0].second.findFirst("FtpUsr")->getString(), "Пользователь");
}

// The date of birth is written as year-month-day with leading zeros. An unset date and an
// impossible one, such as month 13, both give an empty string; the key itself stays, like the
// buyer's other keys.
TEST(CfgJsonBuyers, Writers)
{
    runAll({
        {"no buyers", [] { return written(&KkmCfg::BuyersToJSON, ""); }, R"({"buyers":[]})"},
        {"name only", [] { return written(&KkmCfg::BuyersToJSON, R"(Buyers { Name: "n" })"); },
         R"({"buyers":[{"Plu":0,"Name":"n","INN":"","Address":"","Citizenship":"","DateOfBirth":"","DocTypeCode":0,"DocData":""}]})"},
        {"month 13", [] { return written(&KkmCfg::BuyersToJSON, R"(Buyers { Plu: 1 DateOfBirth { Day: 5 Month: 13 Year: 1990 } })"); },
         R"({"buyers":[{"Plu":1,"Name":"","INN":"","Address":"","Citizenship":"","DateOfBirth":"","DocTypeCode":0,"DocData":""}]})"},
        {"date of birth",
         [] {
             // Day 5, month 3, year 1990 must come out as "1990-03-05", so both the order of the
             // parts and the padding to two digits are checked.
             return written(&KkmCfg::BuyersToJSON,
                            R"(Buyers { Plu: 2 Name: "a" INN: "b" Address: "c" Citizenship: "643" DateOfBirth { Day: 5 Month: 3 Year: 1990 } DocTypeCode: 21 DocData: "d" })");
         },
         R"({"buyers":[{"Plu":2,"Name":"a","INN":"b","Address":"c","Citizenship":"643","DateOfBirth":"1990-03-05","DocTypeCode":21,"DocData":"d"}]})"},
        {"egais defaults", [] { return written(&KkmCfg::EgaisToJSON, "Timeout: 15"); },
         R"({"egais_dmdk":{"ChannelType":0,"Host":"","IpAddr":0,"Port":0,"Timeout":15,"SlipPrint":false,"FSRARId":"",)"
         R"("ShopKPP":"","ShopINN":"","ShopName":"","ShopAddress":"","SaleStart":0,"SaleEnd":0}})"},
        {"gismt without optionals", [] { return written(&KkmCfg::GismtToJSON, "Timeout: 2000"); },
         R"({"gismt":{"Mode":0,"ChannelType":0,"Host":"","IpAddr":0,"Port":0,"Timeout":2000,"TokenExpiresIn":0,"Token":"",)"
         R"("CDNActive":0,"CDNCashed":0,"CDNs":[],"OfflineMode":0,"OfflineChannelType":0,"OfflineIpAddr":0,)"
         R"("OfflinePort":5995,"OfflineTimeout":1000,"OnlineTry":3}})"},
        {"gismt with every field",
         [] {
             // OfflineLogin, OfflinePassword and the four Lm keys are written only when set, as
             // their absence from the row above shows. OfflinePort, OfflineTimeout and OnlineTry
             // fall back to 5995, 1000 and 3 when unset, so the explicit OnlineTry 0 must stay 0.
             // Each CDN entry gets its four keys, with unset ones as 0 or an empty string.
             return written(&KkmCfg::GismtToJSON,
                            R"(Mode: 1 Url: "u" Token: "t" CDNActive: 1 CDNCashed: 2 CDNs { Url: "c" Ping: 3 Port: 4 } CDNs { DownTo: 9 }
                               OfflinePort: 1 OfflineTimeout: 2 OfflineLogin: "l" OfflinePassword: "p" OnlineTry: 0
                               LmVersion: "v" LmStatus: "s" LmLastUpdate: 5 LmLastSync: 6)");
         },
         R"({"gismt":{"Mode":1,"ChannelType":0,"Host":"u","IpAddr":0,"Port":0,"Timeout":0,"TokenExpiresIn":0,"Token":"t",)"
         R"("CDNActive":1,"CDNCashed":2,"CDNs":[{"Url":"c","Ping":3,"Port":4,"DownTo":0},{"Url":"","Ping":0,"Port":0,"DownTo":9}],)"
         R"("OfflineMode":0,"OfflineChannelType":0,"OfflineIpAddr":0,"OfflinePort":1,"OfflineTimeout":2,"OfflineLogin":"l",)"
         R"("OfflinePassword":"p","OnlineTry":0,"LmVersion":"v","LmStatus":"s","LmLastUpdate":5,"LmLastSync":6}})"},
        {"sales", [] { return written(&KkmCfg::SalesCfgToJSON, "Mode: 1"); }, R"({"sales":{"Mode":1,"SaveTo":0}})"},
    });
}

// Buyers are appended after those already in the message, and an element that is not an object
// adds nothing. The egais and sales readers merge instead: Timeout 15 and SaveTo 2 survive when
// the JSON does not name them.
TEST(CfgJsonBuyers, Readers)
{
    // Kinds are matched strictly here too: 1 is not a boolean for SlipPrint, 2300.0 is not an
    // integer for SaleStart, and true is not a number for Mode. Such a key leaves the old value in
    // place, while the valid SaleEnd beside it is still taken.
    runAll({
        {"empty array", [] { return readInto(&KkmCfg::JSONToBuyers, R"({"buyers":[]})"); }, ""},
        {"non-objects add nothing", [] { return readInto(&KkmCfg::JSONToBuyers, R"({"buyers":[1,"x",{"Plu":2}]})"); },
         "Buyers { Plu: 2 }"},
        {"empty object", [] { return readInto(&KkmCfg::JSONToBuyers, R"({"buyers":[{}]})"); }, "Buyers { }"},
        {"appends after the old buyers",
         [] { return readInto(&KkmCfg::JSONToBuyers, R"({"buyers":[{"Plu":3}]})", "Buyers { Plu: 1 } Buyers { Plu: 2 }"); },
         "Buyers { Plu: 1 } Buyers { Plu: 2 } Buyers { Plu: 3 }"},
        {"written buyer read back",
         [] {
             // Writing and reading back does not restore the same message. Fields that were unset
             // return as set to 0 or an empty string, except the date of birth: its empty text
             // leaves DateOfBirth unset.
             return readInto(&KkmCfg::JSONToBuyers,
                             R"({"buyers":[{"Plu":0,"Name":"n","INN":"","Address":"","Citizenship":"","DateOfBirth":"","DocTypeCode":0,"DocData":""}]})");
         },
         R"(Buyers { Plu: 0 Name: "n" INN: "" Address: "" Citizenship: "" DocTypeCode: 0 DocData: "" })"},
        {"date of birth", [] { return readInto(&KkmCfg::JSONToBuyers, R"({"buyers":[{"DateOfBirth":"1990-03-05"}]})"); },
         "Buyers { DateOfBirth { Day: 5 Month: 3 Year: 1990 } }"},
        {"egais", [] { return readInto(&KkmCfg::JSONToEgais, R"({"egais_dmdk":{"Host":"a","SlipPrint":1,"SaleStart":2300.0,"SaleEnd":2300}})"); },
         R"(UTMHost: "a" SaleEnd: 2300)"},
        {"egais merges", [] { return readInto(&KkmCfg::JSONToEgais, R"({"egais_dmdk":{"SlipPrint":true}})", "Timeout: 15"); },
         "Timeout: 15 SlipPrint: true"},
        {"sales mode only", [] { return readInto(&KkmCfg::JSONToSales, R"({"sales":{"Mode":1}})", "SaveTo: 2"); },
         "Mode: 1 SaveTo: 2"},
        {"sales bool ignored", [] { return readInto(&KkmCfg::JSONToSales, R"({"sales":{"Mode":true}})", "Mode: 0"); },
         "Mode: 0"},
    });
}

// The CDN and Lm values are written to the JSON but not taken back from it; the reader accepts the
// connection, token and offline settings. A file that was written earlier therefore cannot
// overwrite those values in the message.
TEST(CfgJsonGismt, ReaderTakesOnlyTheSettings)
{
    // Hides the file-level Case within this test. The reader has a third argument and does not fit
    // readInto(), so a row holds its JSON and the expected flag instead of a call.
    struct Case {
        const char* name;
        std::string json;
        // True when "gismt" is an object, even an empty one; false when it is missing or of
        // another kind.
        bool found;
        std::string expected;
    } cases[] = {
        {"no member", "{}", false, "CDNActive: 7"},
        {"not an object", R"({"gismt":5})", false, "CDNActive: 7"},
        {"empty object", R"({"gismt":{}})", true, "CDNActive: 7"},
        {"written defaults read back",
         R"({"gismt":{"CDNActive":0,"CDNCashed":0,"CDNs":[],"OfflineMode":0,"OfflineChannelType":0,"OfflineIpAddr":0,)"
         R"("OfflinePort":5995,"OfflineTimeout":1000,"OnlineTry":3,"LmVersion":"x","LmLastSync":1}})",
         true,
         "CDNActive: 7 OfflineMode: 0 OfflineChannelType: 0 OfflineIpAddr: 0 OfflinePort: 5995 OfflineTimeout: 1000 OnlineTry: 3"},
        {"settings",
         R"({"gismt":{"Mode":2,"ChannelType":1,"Host":"h","IpAddr":1,"Port":2,"Timeout":3,"TokenExpiresIn":4,"Token":"t",)"
         R"("OfflineLogin":"l","OfflinePassword":"p"}})",
         true,
         R"(Mode: 2 ChannelType: 1 Url: "h" IpAddr: 1 Port: 2 Timeout: 3 TokenExpiresIn: 4 Token: "t" CDNActive: 7 )"
         R"(OfflineLogin: "l" OfflinePassword: "p")"},
    };
    for (const Case& c : cases) {
        // CDNActive starts at 7 as a marker: one row's JSON says 0, and 7 must still be there
        // afterwards.
        PrCfgConfirmSale_T msg = pb<PrCfgConfirmSale_T>("CDNActive: 7");
        // Starts as the opposite of the expected value, so a reader that never sets the flag fails
        // in both directions.
        bool found = !c.found;
        // The return code is 0 even when the section is missing, so a caller learns of that from
        // the flag alone.
        EXPECT_EQ(KkmCfg::JSONToGismt(jobj(c.json), &msg, &found), 0);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(pbText(msg), c.expected) << c.name;
    }
}
