// The factory configuration of a Vcom-family register: what a new register,
// or one whose settings are started over, gets from the settings page.

#include <string>

#include "common/Encoding.h"
#include "config/CfgDefaultSettings.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

// User rights, one bit each: sales, X reports, Z reports, date change,
// programming mode, programming the bases, returns, corrections, zero receipt.
constexpr std::uint32_t kRightsAll = 0x1FF;                    // 511
// Sales, X reports, returns and corrections: 1 + 2 + 64 + 128 = 195.
constexpr std::uint32_t kRightsCashier = 0x01 | 0x02 | 0x40 | 0x80;  // 195
// X and Z reports, date change, programming mode and programming the bases: 2 + 4 + 8 + 16 + 32 =
// 62. Sales are not among them.
constexpr std::uint32_t kRightsAdmin = 0x02 | 0x04 | 0x08 | 0x10 | 0x20;  // 62
constexpr std::uint32_t kUserTypeCashier = 1;
constexpr std::uint32_t kUserTypeAdmin = 2;
constexpr std::uint32_t kCashierCount = 16;  // the senior cashier and 15 cashiers
constexpr std::uint32_t kOptionSlots = 98;
constexpr std::uint32_t kWifiNetworks = 3;
constexpr std::uint32_t kTextLines = 6;
constexpr std::uint32_t kTextFont = 8;
constexpr std::uint32_t kCertsSize = 4096;

// Appends one user row. The post arrives as a UTF-8 literal and is stored in Windows-1251, whereas
// the password is stored as given.
void addUser(PrCfgUsers_T& users, std::uint32_t num, std::uint32_t type, std::uint32_t flags,
             std::uint32_t mask, const char* postUtf8, const std::string& password)
{
    PrDataUser_T* u = users.add_users();
    u->set_num(num);
    u->set_type(type);
    u->set_flags(flags);
    u->set_flagsmask(mask);
    u->set_passw(password);
    u->set_name("");
    u->set_post(utf8ToCp1251(postUtf8));
    u->set_innstr("");
}

// Builds 17 rows: number 1 is the senior cashier, 2 to 16 are cashiers whose passwords are derived
// from their row numbers, and 17 is the administrator. The count set here has to match the rows
// added below. Cashiers get the full rights mask whatever their own rights are, while the
// administrator's mask equals the administrator's rights.
void defaultUsers(PrCfgUsers_T& users, const DefaultCfgSettings& s)
{
    users.Clear();
    users.set_countusers(kCashierCount + 1);
    addUser(users, 1, kUserTypeCashier, kRightsAll, kRightsAll, "СТ.КАССИР", s.seniorCashierPassword);
    for (std::uint32_t n = 2; n <= kCashierCount; ++n)
        addUser(users, n, kUserTypeCashier, kRightsCashier, kRightsAll, "КАССИР", std::to_string(n));
    addUser(users, kCashierCount + 1, kUserTypeAdmin, kRightsAdmin, kRightsAdmin, "АДМИНИСТРАТОР", s.adminPassword);
}

void defaultOptions(PrCfgOptions_T& options)
{
    options.Clear();
    // The count is the constant, not the number of rows added from OptionDefaults, so editing that
    // table does not change it.
    options.set_countoptions(kOptionSlots);
    for (const auto& [num, value] : OptionDefaults) {
        PrDataOption_T* o = options.add_options();
        o->set_num(num);
        o->set_valuestr(value);
    }
}

// DHCP on, no static address.
template <class T>
void dhcpNetwork(T& net)
{
    // Works on the WiFi section itself and on each of its items, so both message types must offer
    // these setters.
    net.set_ssidstr("");
    net.set_passwstr("");
    net.set_dhcpenable(1);
    net.set_ipaddr(0);
    net.set_netmask(0);
    net.set_gateway(0);
}

void defaultWifi(PrCfgWiFi_T& wifi)
{
    wifi.Clear();
    // The same empty DHCP setup goes into the section's own fields and then into three items
    // numbered from 1.
    dhcpNetwork(wifi);
    wifi.set_activeitem(1);
    for (std::uint32_t n = 1; n <= kWifiNetworks; ++n) {
        PrWiFiItem_T* item = wifi.add_wifiitems();
        item->set_num(n);
        dhcpNetwork(*item);
    }
}

void defaultGprs(PrCfgGprs_T& gprs)
{
    gprs.Clear();
    gprs.set_loginstr("");
    gprs.set_passwstr("");
    gprs.set_apnstr("");
    gprs.set_numbalancestr("");
}

void defaultOfd(PrCfgOfd_T& ofd)
{
    // Zeros and empty strings are set explicitly throughout these builders: where a message tracks
    // field presence, a field set to zero is still serialized, while one left unset is omitted.
    ofd.Clear();
    ofd.set_ipaddrserver(0);
    ofd.set_portserver(0);
    ofd.set_periodconnsec(300);
    ofd.set_periodfmemsec(60);
    ofd.set_channeltype(0);
    ofd.set_tag(0);
    ofd.set_urlserverstr("");
    ofd.set_urlcheckstr("");
    ofd.set_nameofdstr("");
    ofd.set_innofdstr("");
    ofd.set_urlofdstr("");
    ofd.set_oism_url("");
    ofd.set_oism_ipaddr(0);
    ofd.set_oism_port(0);
    ofd.set_oism_timeout(30);
    ofd.set_okp_url("");
    ofd.set_okp_ipaddr(0);
    ofd.set_okp_port(0);
    ofd.set_okp_timeout(0);
    ofd.set_oism_okp_channeltype(0);
}

void defaultFMem(PrCfgFMem_T& fmem)
{
    fmem.Clear();
    fmem.set_taxationflags(0);
    fmem.set_ecrmodeflags(0);
    fmem.set_payagentflags(0);
    fmem.set_usernamestr("");
    fmem.set_addrcommercestr("");
    fmem.set_placecommercestr("");
    fmem.set_innstr("");
    fmem.set_regnumstr("");
    fmem.set_urladdrfnsstr("");
    fmem.set_mailaddrownerstr("");
    fmem.set_ecrmodeflagsext(0);
    fmem.set_automatnumberstr("");
}

template <class T>
void defaultText(T& text, std::uint32_t type)
{
    text.Clear();
    text.set_type(type);
    // The count matches the six empty lines added below, which are numbered 1 to 6. The caller's
    // type tells the two texts apart: 1 for textHdr, 2 for textEnd.
    text.set_countstrings(kTextLines);
    for (std::uint32_t n = 1; n <= kTextLines; ++n) {
        PrTextStr_T* line = text.add_strings();
        line->set_num(n);
        line->set_font(kTextFont);
        line->set_str("");
    }
}

void defaultServers(PrCfgServers_T& servers, const DefaultCfgSettings& s)
{
    servers.Clear();
    PrCfgServerKKT_T* kkt = servers.mutable_servkkt();
    // May be empty, as it is in the initial settings; the port and timeout are filled in
    // regardless.
    kkt->set_url(s.kktServerHost);
    kkt->set_port(3000);
    kkt->set_timeout(60);
}

void defaultSbpPay(PrCfgSBPPay_T& sbp, const DefaultCfgSettings& s)
{
    sbp.Clear();
    sbp.set_paytype(0);
    sbp.set_precheckprint(0);
    sbp.set_precheckview(0);
    PrCfgSBPPayStatic_T* st = sbp.mutable_paystatic();
    st->set_qrid("");
    st->set_memberid("");
    st->set_nspkhost(s.qrServiceUrl);
    st->set_currency(0);
    PrCfgSBPPayDynamic_T* dyn = sbp.mutable_paydynamic();
    dyn->set_bank(0);
    dyn->set_bankhost("");
    dyn->set_secretkey("");
    dyn->set_posid("");
    dyn->set_paytimeout(300);
    dyn->set_channeltype(0);
    dyn->set_bankapiver(0);
}

void defaultPosPay(PrCfgPosPay_T& pos)
{
    pos.Clear();
    pos.set_terminalid("");
    pos.set_posprotocol(0);
    pos.set_slipcopycnt(1);
    pos.set_pospipe(0);
    pos.set_pospipespeed(0);
    pos.set_posipaddr(0);
    pos.set_postcpport(0);
    pos.set_poscurrency(0);
    pos.set_timeout1(5);
    pos.set_timeout2(45);
}

void defaultNtp(PrCfgNTP_T& ntp, const DefaultCfgSettings& s)
{
    ntp.Clear();
    ntp.set_enabled(0);
    // Array slots count from 0 and the message fields from 1, so slot 0 goes to host1 and slot 4
    // to host5. The hosts are filled in although the section starts disabled.
    ntp.set_host1(s.ntpHosts[0]);
    ntp.set_host2(s.ntpHosts[1]);
    ntp.set_host3(s.ntpHosts[2]);
    ntp.set_host4(s.ntpHosts[3]);
    ntp.set_host5(s.ntpHosts[4]);
    ntp.set_timezone(300);
    ntp.set_channeltype(0);
    ntp.set_diffmax(300);
    ntp.set_dlg(true);
}

void defaultLogo(PrCfgImageHdr_T& logo)
{
    // Only the configuration being built: the page's picture and every
    // register's logo stay as they are (factory user rows are asked for
    // while a register's logo is on the page).
    logo.Clear();
    // ConfigToKKT leaves out a logo section whose type is unset, so this line is what keeps the
    // section in the image.
    logo.set_type(1);
}

}  // namespace

// Loads the settings file on every call, which also creates it when missing. To avoid touching the
// disk, pass the settings to the other overload.
int KkmCfg::DefaultConfig(EcrConfig& cfg)
{
    return DefaultConfig(cfg, loadDefaultCfgSettings());
}

int KkmCfg::DefaultConfig(EcrConfig& cfg, const DefaultCfgSettings& s)
{
    // paramEcr and dateTime are left as the caller had them. The protocol version in paramEcr,
    // together with this format version, later decides which of the sections filled here
    // ConfigToKKT carries.
    cfg.fileVerFormat = FileVerFormatMax;
    defaultUsers(cfg.users, s);
    defaultOptions(cfg.options);
    defaultWifi(cfg.wifi);
    defaultGprs(cfg.gprs);
    defaultOfd(cfg.ofd);
    defaultFMem(cfg.fmem);
    cfg.payAgents.Clear();
    cfg.payAgents.set_countpayagents(0);
    defaultText(cfg.textHdr, 1);
    defaultText(cfg.textEnd, 2);
    defaultLogo(cfg.imageHdr);
    defaultServers(cfg.servers, s);
    defaultSbpPay(cfg.sbpPay, s);
    defaultPosPay(cfg.posPay);
    defaultNtp(cfg.ntp, s);
    cfg.tlsCert.Clear();
    // The count constructor yields 4096 actual zero bytes; a string built from a plain literal
    // would end at the first zero and come out empty.
    cfg.tlsCert.set_certs(std::string(kCertsSize, '\0'));
    cfg.buyers.Clear();
    cfg.egais.Clear();
    cfg.egais.set_timeout(15);
    cfg.confirmSale.Clear();
    cfg.confirmSale.set_timeout(2000);
    cfg.sales.Clear();
    cfg.sales.set_mode(0);
    cfg.sales.set_saveto(0);
    return 0;
}

}  // namespace lumo::trexch
