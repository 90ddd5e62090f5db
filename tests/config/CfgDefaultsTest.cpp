// The factory configuration, the option tables and the service's settings of
// the factory configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/Encoding.h"
#include "config/CfgDefaultSettings.h"
#include "config/KkmCfg.h"
#include "tests/config/CfgTestSupport.h"

using namespace lumo::trexch;
using namespace cfgtest;

namespace {

// Pins the factory configuration to exact values: the option tables are compared row by row, and
// the sections that DefaultConfig fills are compared as protobuf text. factory() passes the fixed
// settings below, so the expected texts do not depend on a settings file on the machine. The last
// test instead lets the service read its own file, with TILVARD_APPDATA pointing at a temporary
// directory. LogoImage and that variable are shared by the whole process, so a test that sets one
// clears it before it ends.
DefaultCfgSettings testSettings()
{
    return DefaultCfgSettings{"7", "42", "kkt.example", {"n1", "n2", "n3", "n4", "n5"}, "https://q.example"};
}

KkmCfg::EcrConfig factory()
{
    KkmCfg::EcrConfig cfg;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_EQ(KkmCfg::DefaultConfig(cfg, testSettings()), 0);
    return cfg;
}

}  // namespace

TEST(CfgOptionTables, SizesAndRows)
{
    EXPECT_EQ(OptionDefaults.size(), 59u);
    EXPECT_EQ(OptionNames.size(), 61u);
    EXPECT_EQ(OptionHelp.size(), 61u);
    // Each title repeats its own number, so 20 must begin with "20 "; rfind with position 0 looks
    // at the start alone. As both tables have 61 rows and each name has its help, their key sets
    // are equal.
    for (const auto& [num, title] : OptionNames) {
        EXPECT_EQ(title.rfind(std::to_string(num) + " ", 0), 0u) << title;
        EXPECT_EQ(OptionHelp.count(num), 1u) << num;
    }
    for (const auto& [num, value] : OptionDefaults)
        EXPECT_EQ(OptionNames.count(num), 1u) << num;
    // Every default has a name, and 61 names against 59 defaults leave two without one: 62 and 63.
    // Both still have help rows.
    EXPECT_EQ(OptionDefaults.count(62), 0u);
    EXPECT_EQ(OptionDefaults.count(63), 0u);
}

TEST(CfgOptionTables, TellingRows)
{
    struct Case {
        const std::map<std::uint32_t, std::string>* table;
        std::uint32_t num;
        std::string text;
    } cases[] = {
        {&OptionNames, 4, "4 Запрет печати строки \"Документ аннулирован\" в кассовом режиме"},
        {&OptionNames, 20, "20 Скорость обмена СОМ1"},
        {&OptionNames, 19, "19 Назначение COM1"},
        {&OptionNames, 24, "24 USB HID — устройство"},
        {&OptionNames, 73, "73 Выбор способа расчета по клавише «ВЗ»"},
        {&OptionNames, 93, "93 Округлять до целых рублей наличную оплату"},
        {&OptionDefaults, 6, "16"},
        {&OptionDefaults, 18, "5"},
        {&OptionDefaults, 26, "120"},
        {&OptionDefaults, 31, "130"},
        {&OptionDefaults, 53, "13"},
        {&OptionDefaults, 25, "0"},
        {&OptionHelp, 1, "<b>0 - стандартный</b><br>2 - билетный<br>3 - резерв<br>4 - режим ФР"},
        {&OptionHelp, 6, "(1..16) <b>16 - по умолчанию</b>"},
        {&OptionHelp, 18, "0 - 4800<br>1 - 9600<br>2 - 19200<br>3 - 38400<br>4 - 57600<br><b>5 - 115200</b>"},
        {&OptionHelp, 20, "0 - 4800<br>1 - 9600<br>2 - 19200<br><b>3 - 38400</b><br>4 - 57600<br>5 - 115200"},
        {&OptionHelp, 25, "0 - Device<br><b>1 - Host</b>"},
        {&OptionHelp, 26, "(5..500) 0 - подсветка не отключается <b>120 - по умолчанию</b>"},
        {&OptionHelp, 62, "0 - начисляется<br><b>1 - исчисляется</b>"},
        {&OptionHelp, 91, "(0..255) <b>значение тега 2108</b>"},
        // Without help of its own: only the factory-value line.
        {&OptionHelp, 4, "<b>1 - по умолчанию</b>"},
        {&OptionHelp, 19, "<b>0 - по умолчанию</b><br>"},
        {&OptionHelp, 63, ""},
    };
    for (const Case& c : cases) {
        auto it = c.table->find(c.num);
        ASSERT_NE(it, c.table->end()) << c.num;
        EXPECT_EQ(it->second, c.text) << c.num;
    }
    // Port names: Cyrillic in 20 and 22, Latin in 19 and 21.
    EXPECT_EQ(OptionNames.at(22).substr(OptionNames.at(22).size() - 7), "\xD0\xA1\xD0\x9E\xD0\x9C" "2");
    // The two spellings look alike but differ in bytes: three Cyrillic letters take two bytes each
    // in UTF-8, seven with the digit, while Latin COM2 takes four. The digit above is a separate
    // literal because the hex escape would otherwise take it in as a further hex digit.
    EXPECT_EQ(OptionNames.at(21).substr(OptionNames.at(21).size() - 4), "COM2");
    for (std::uint32_t n : {19u, 29u, 56u, 58u, 86u})
        EXPECT_EQ(OptionHelp.at(n).substr(OptionHelp.at(n).size() - 4), "<br>") << n;
    EXPECT_NE(OptionHelp.at(15).find("<b>1 - ОСН - общая</b>"), std::string::npos);
}

TEST(CfgDefaults, Users)
{
    const KkmCfg::EcrConfig cfg = factory();
    ASSERT_EQ(cfg.users.countusers(), 17u);
    ASSERT_EQ(cfg.users.users_size(), 17);
    // Posts are stored in CP1251, and the text format prints these bytes as octal escapes: К is
    // 0xCA, shown as \312. The index is one less than Num. User 1 takes the password "7" and user
    // 17 the password "42" from testSettings(), while users 9 and 16 have their own number.
    struct Case {
        int index;
        std::string expected;
    } cases[] = {
        {0, "Num: 1 Type: 1 Flags: 511 FlagsMask: 511 Passw: \"7\" Name: \"\" Post: \"\\321\\322.\\312\\300\\321\\321\\310\\320\" InnStr: \"\""},
        {8, "Num: 9 Type: 1 Flags: 195 FlagsMask: 511 Passw: \"9\" Name: \"\" Post: \"\\312\\300\\321\\321\\310\\320\" InnStr: \"\""},
        {15, "Num: 16 Type: 1 Flags: 195 FlagsMask: 511 Passw: \"16\" Name: \"\" Post: \"\\312\\300\\321\\321\\310\\320\" InnStr: \"\""},
        {16, "Num: 17 Type: 2 Flags: 62 FlagsMask: 62 Passw: \"42\" Name: \"\" Post: \"" + [] {
             std::string s;
             // The byte must be unsigned: А is 0xC0 and prints as \300, but as a negative char it
             // would widen to a negative int and give more digits. Four characters and the
             // terminator fit in the buffer.
             for (unsigned char c : utf8ToCp1251("АДМИНИСТРАТОР")) {
                 char buf[8];
                 std::snprintf(buf, sizeof buf, "\\%03o", c);
                 s += buf;
             }
             return s;
         }() + "\" InnStr: \"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbText(cfg.users.users(c.index)), c.expected) << c.index;
    EXPECT_EQ(cfg.users.users(8).post(), utf8ToCp1251("КАССИР"));
}

TEST(CfgDefaults, OptionsReadBackInNumberOrder)
{
    const KkmCfg::EcrConfig cfg = factory();
    // The declared count is 98 although 59 options are stored, so it cannot serve as the length of
    // the list.
    EXPECT_EQ(cfg.options.countoptions(), 98u);
    PrCfgOptions_T back;
    // Reading back through the wire format also proves that the section has its required fields,
    // since ParseFromString fails without them.
    ASSERT_TRUE(back.ParseFromString(cfg.options.SerializeAsString()));
    ASSERT_EQ(back.options_size(), 59);
    // The map iterates in ascending key order, so walking it beside the list checks order and
    // values together. The size check above keeps the iterator within the map.
    auto it = OptionDefaults.begin();
    for (const PrDataOption_T& o : back.options()) {
        EXPECT_EQ(o.num(), it->first);
        EXPECT_EQ(o.valuestr(), it->second);
        EXPECT_NE(o.num(), 62u);
        EXPECT_NE(o.num(), 63u);
        ++it;
    }
}

TEST(CfgDefaults, Sections)
{
    const KkmCfg::EcrConfig cfg = factory();
    std::string lines;
    for (int n = 1; n <= 6; ++n)
        lines += std::string(" Strings { Num: ") + std::to_string(n) + R"( Font: 8 Str: "" })";
    const std::string dhcp = R"(SsidStr: "" PasswStr: "" DhcpEnable: 1 IpAddr: 0 NetMask: 0 Gateway: 0)";
    // The rows hold pointers into cfg, which has to stay alive until the loop is done. Fields set
    // to zero or to an empty string are printed too, so the text tells a set field from an unset
    // one.
    struct Case {
        const google::protobuf::Message* msg;
        std::string expected;
    } cases[] = {
        {&cfg.wifi, dhcp + " ActiveItem: 1 WiFiItems { Num: 1 " + dhcp + " } WiFiItems { Num: 2 " + dhcp +
                        " } WiFiItems { Num: 3 " + dhcp + " }"},
        {&cfg.gprs, R"(LoginStr: "" PasswStr: "" ApnStr: "" NumBalanceStr: "")"},
        {&cfg.ofd, R"(IpAddrServer: 0 PortServer: 0 PeriodConnSec: 300 PeriodFMemSec: 60 ChannelType: 0 Tag: 0 )"
                   R"(UrlServerStr: "" UrlCheckStr: "" NameOfdStr: "" InnOfdStr: "" UrlOfdStr: "" OISM_Url: "" )"
                   R"(OISM_Ipaddr: 0 OISM_Port: 0 OISM_Timeout: 30 OKP_Url: "" OKP_Ipaddr: 0 OKP_Port: 0 OKP_Timeout: 0 )"
                   R"(OISM_OKP_ChannelType: 0)"},
        {&cfg.fmem, R"(TaxationFlags: 0 EcrModeFlags: 0 PayAgentFlags: 0 UserNameStr: "" AddrCommerceStr: "" )"
                    R"(PlaceCommerceStr: "" InnStr: "" RegNumStr: "" UrlAddrFnsStr: "" MailAddrOwnerStr: "" )"
                    R"(EcrModeFlagsExt: 0 AutomatNumberStr: "")"},
        {&cfg.payAgents, "CountPayAgents: 0"},
        {&cfg.textHdr, "Type: 1 CountStrings: 6" + lines},
        {&cfg.textEnd, "Type: 2 CountStrings: 6" + lines},
        {&cfg.imageHdr, "Type: 1"},
        {&cfg.servers, R"(ServKKT { Url: "kkt.example" Port: 3000 Timeout: 60 })"},
        {&cfg.sbpPay, R"(PayType: 0 PrecheckPrint: 0 PrecheckView: 0 PayStatic { QrId: "" MemberId: "" )"
                      R"(NspkHost: "https://q.example" Currency: 0 } PayDynamic { Bank: 0 BankHost: "" SecretKey: "" )"
                      R"(PosId: "" PayTimeout: 300 ChannelType: 0 BankApiVer: 0 })"},
        {&cfg.posPay, R"(TerminalId: "" PosProtocol: 0 SlipCopyCnt: 1 PosPipe: 0 PosPipeSpeed: 0 PosIpaddr: 0 )"
                      R"(PosTcpPort: 0 PosCurrency: 0 TimeOut1: 5 TimeOut2: 45)"},
        {&cfg.ntp, R"(Enabled: 0 Host1: "n1" Host2: "n2" Host3: "n3" Host4: "n4" Host5: "n5" Timezone: 300 )"
                   R"(ChannelType: 0 DiffMax: 300 Dlg: true)"},
        {&cfg.buyers, ""},
        {&cfg.egais, "Timeout: 15"},
        {&cfg.confirmSale, "Timeout: 2000"},
        {&cfg.sales, "Mode: 0 SaveTo: 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbText(*c.msg), c.expected) << c.msg->GetTypeName();
    // A literal converted to std::string would stop at the first zero byte, so the expected 4096
    // zero bytes are built by length.
    EXPECT_EQ(cfg.tlsCert.certs(), std::string(4096, '\0'));
    EXPECT_EQ(cfg.fileVerFormat, 0x701u);
    EXPECT_EQ(cfg.fileVerFormat, FileVerFormatMax);
}

TEST(CfgDefaults, KeepsRegisterParametersClockAndThePageLogo)
{
    KkmCfg::EcrConfig cfg;
    // Register parameters and the clock must survive DefaultConfig, while the user count and the
    // buyer below are stale values that it has to replace: 1 becomes 17 and the buyer goes.
    cfg.paramEcr.set_verproto(0x0A0000);
    cfg.paramEcr.set_ecrnumfactory("123");
    cfg.dateTime.set_timezone(3);
    cfg.users.set_countusers(1);
    cfg.buyers.add_buyers()->set_plu(1);
    LogoImage = pb<PrCfgImageHdr_T>("Type: 3 Image { Width: 1 Height: 1 SizeImage: 1 CountBmBlock: 0 }");
    KkmCfg::DefaultConfig(cfg, testSettings());
    EXPECT_EQ(pbText(cfg.paramEcr), R"(VerProto: 655360 EcrNumFactory: "123")");
    EXPECT_EQ(pbText(cfg.dateTime), "TimeZone: 3");
    EXPECT_EQ(cfg.users.countusers(), 17u);
    EXPECT_EQ(cfg.buyers.buyers_size(), 0);
    // The factory logo section is the configuration's own; the picture on
    // the page (a register's logo) stays.
    EXPECT_EQ(pbText(cfg.imageHdr), "Type: 1");
    EXPECT_EQ(LogoImage.type(), 3u);
    LogoImage.Clear();
}

TEST(CfgDefaults, JsonOfTheFactoryConfigurationCarriesEverySection)
{
    KkmCfg::EcrConfig cfg = factory();
    // DefaultConfig leaves the protocol version alone, and the document carries the later sections
    // only under a suitable pair of versions; 0x0A0001 with the factory's format 0x701 lets all of
    // them through.
    cfg.paramEcr.set_verproto(0x0A0001);
    json::Object doc;
    ASSERT_EQ(KkmCfg::ConfigToJSON(cfg, doc), 0);
    std::string keys;
    for (const json::Member& m : doc)
        keys += m.first + " ";
    EXPECT_EQ(keys,
              "verProto FileVerFormat usrs opts gprs wifi ofd fmem agents hdrs ends servers sbppay pospay ntp tlscert "
              "buyers egais_dmdk gismt sales ");
    // The factory sets just the timeout here, yet the document writes the unset fields too, as
    // zero, false or an empty string.
    EXPECT_EQ(json::writeCompact(*json::findFirst(doc, "egais_dmdk")),
              R"({"ChannelType":0,"Host":"","IpAddr":0,"Port":0,"Timeout":15,"SlipPrint":false,"FSRARId":"","ShopKPP":"",)"
              R"("ShopINN":"","ShopName":"","ShopAddress":"","SaleStart":0,"SaleEnd":0})");
}

TEST(CfgDefaultSettingsFile, WrittenWhenMissingAndReadBack)
{
    const std::string dir = writeTemp("");
    unlink(dir.c_str());
    std::filesystem::create_directories(dir);
    setenv("TILVARD_APPDATA", dir.c_str(), 1);
    const std::string path = defaultCfgSettingsPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, dir + "/travon/tilvard/kkm_defaults.conf");

    const DefaultCfgSettings initial = initialDefaultCfgSettings();
    // Loading has a side effect: with no file there, it writes one with the initial values.
    DefaultCfgSettings s = loadDefaultCfgSettings();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(s.seniorCashierPassword, initial.seniorCashierPassword);
    EXPECT_EQ(s.seniorCashierPassword.size(), 1u);
    EXPECT_EQ(s.adminPassword.size(), 2u);
    EXPECT_EQ(s.qrServiceUrl.rfind("https://", 0), 0u);
    // No programming server is contacted until one is set.
    EXPECT_EQ(s.kktServerHost, "");
    {
        KkmCfg::EcrConfig fresh;
        KkmCfg::DefaultConfig(fresh);
        EXPECT_EQ(fresh.servers.servkkt().url(), "");
    }

    // The file as Python's json reads it.
    const std::string keys = python("d = json.load(open('" + path + "'))\nprint(sorted(d.keys()), len(d['ntp_hosts']))");
    EXPECT_EQ(keys, "['admin_password', 'kkt_server_host', 'ntp_hosts', 'sbp_qr_service_url', 'senior_cashier_password'] 5");

    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded. Bad values fall back one by one: "x" is taken for the first host, the number 1 is
    // not text and leaves the second host at its initial value, and the server host given as 7 is
    // dropped in the same way.
    std::ofstream(path, std::ios::trunc) << R"({"admin_password":"55","ntp_hosts":["x",1],"kkt_server_host":7})";
    s = loadDefaultCfgSettings();
    EXPECT_EQ(s.adminPassword, "55");
    EXPECT_EQ(s.ntpHosts[0], "x");
    EXPECT_EQ(s.ntpHosts[1], initial.ntpHosts[1]);
    EXPECT_EQ(s.kktServerHost, initial.kktServerHost);

    KkmCfg::EcrConfig cfg;
    KkmCfg::DefaultConfig(cfg);
    EXPECT_EQ(cfg.users.users(16).passw(), "55");
    EXPECT_EQ(cfg.ntp.host1(), "x");

    // Text that is not JSON gives the initial settings rather than an error.
    std::ofstream(path, std::ios::trunc) << "not json";
    EXPECT_EQ(loadDefaultCfgSettings().adminPassword, initial.adminPassword);
    std::filesystem::remove_all(dir);
    unsetenv("TILVARD_APPDATA");
}
