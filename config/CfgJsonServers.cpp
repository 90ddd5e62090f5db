// Settings JSON sections "servers", "sbppay", "pospay", "ntp" and
// "tlscert": programming and FTP servers, fast-payment QR payments, the card
// terminal, time servers and the register's TLS certificates.

#include "common/Base64.h"
#include "config/CfgJsonFields.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

using namespace cfgjson;

// The register keeps at most this many certificate bytes.
constexpr std::size_t kMaxCertsSize = 4096;

// Both servers share one flat "servers" object, and their messages use the same field names, such
// as Url, Port and Id. The Kkt and Ftp prefixes keep the keys apart; a key without its prefix
// would match neither table.
const Key kKktKeys[] = {
    {"KktUrl", "Url", Kind::Text},
    {"KktIpaddr", "Ipaddr", Kind::U32},
    {"KktPort", "Port", Kind::U32},
    {"KktId", "Id", Kind::U32},
    {"KktTimeout", "Timeout", Kind::U32},
    {"KktTimeCorr", "TimeCorrection", Kind::U32},
    {"KktFtpChannel", "ChannelType", Kind::U32},
};

const Key kFtpKeys[] = {
    {"FtpUrl", "Url", Kind::Text},     {"FtpIpaddr", "Ipaddr", Kind::U32}, {"FtpPort", "Port", Kind::U32},
    {"FtpId", "Id", Kind::U32},        {"FtpUsr", "User", Kind::Text},     {"FtpPassw", "Passw", Kind::Text},
};

const Key kSbpKeys[] = {
    {"PayType", "PayType", Kind::U32},
    {"PrecheckPrint", "PrecheckPrint", Kind::U32},
    {"PrecheckView", "PrecheckView", Kind::U32},
};

// Written only when the sub-message is present, but then in full: unset texts are empty and an
// unset Currency is 0.
const Key kSbpStaticKeys[] = {
    {"QrId", "QrId", Kind::Text},
    {"MemberId", "MemberId", Kind::Text},
    {"NspkHost", "NspkHost", Kind::Text},
    {"Currency", "Currency", Kind::U32},
};

const Key kSbpDynamicKeys[] = {
    {"Bank", "Bank", Kind::U32},           {"BankHost", "BankHost", Kind::Text},
    {"SecretKey", "SecretKey", Kind::Text}, {"PosId", "PosId", Kind::Text},
    {"PayTimeout", "PayTimeout", Kind::U32}, {"ChannelType", "ChannelType", Kind::U32},
    {"BankApiVer", "BankApiVer", Kind::U32},
};

const Key kPosKeys[] = {
    {"TerminalId", "TerminalId", Kind::Text},
    {"PosProtocol", "PosProtocol", Kind::U32},
    {"SlipCopyCnt", "SlipCopyCnt", Kind::U32},
    {"PosPipe", "PosPipe", Kind::U32},
    {"PosPipeSpeed", "PosPipeSpeed", Kind::U32},
    {"PosIpaddr", "PosIpaddr", Kind::U32},
    {"PosTcpPort", "PosTcpPort", Kind::U32},
    {"PosCurrency", "PosCurrency", Kind::U32},
    {"TimeOut1", "TimeOut1", Kind::U32},
    {"TimeOut2", "TimeOut2", Kind::U32},
};

// The register's own defaults for the two optional time-server settings.
constexpr std::int64_t kNtpDiffMaxDefault = 300;
constexpr bool kNtpDlgDefault = true;

// Timezone is the only signed number here, so that a negative value such as -5 keeps its sign. An
// unset DiffMax is written as 300 and an unset Dlg as true. The 0 in the Dlg row merely fills the
// place of the number default ahead of the bool one.
const Key kNtpKeys[] = {
    {"Enabled", "Enabled", Kind::U32},
    {"Host1", "Host1", Kind::Text},
    {"Host2", "Host2", Kind::Text},
    {"Host3", "Host3", Kind::Text},
    {"Host4", "Host4", Kind::Text},
    {"Host5", "Host5", Kind::Text},
    {"Timezone", "Timezone", Kind::I32},
    {"ChannelType", "ChannelType", Kind::U32},
    {"DiffMax", "DiffMax", Kind::U32, Write::Always, true, kNtpDiffMaxDefault},
    {"Dlg", "Dlg", Kind::Bool, Write::Always, true, 0, kNtpDlgDefault},
};

// Plain keys merge into the section; a "static" or "dynamic" object met
// anywhere is read into a fresh sub-message that then replaces the old one.
struct SbpRead {
    // Filled from all "sbppay" objects of a document together: two "static" objects merge with
    // each other, but not with the values stored before.
    PrCfgSBPPayStatic_T payStatic;
    PrCfgSBPPayDynamic_T payDynamic;
    // Tells an object that was sent empty, which replaces the stored part with an empty one, from
    // one that was not sent, which keeps it.
    bool staticSent = false;
    bool dynamicSent = false;
};

void readSbpObject(const json::Object& sec, PrCfgSBPPay_T& out, SbpRead& read)
{
    for (const json::Member& m : sec) {
        if (m.first == "static" && m.second.isObject()) {
            readKeys(m.second.getObject(), kSbpStaticKeys, read.payStatic);
            // Set whatever readKeys returns, so a "static" object without any known key still
            // counts as sent.
            read.staticSent = true;
        } else if (m.first == "dynamic" && m.second.isObject()) {
            readKeys(m.second.getObject(), kSbpDynamicKeys, read.payDynamic);
            read.dynamicSent = true;
        } else {
            // A "static" or "dynamic" member that is not an object also ends up here, matches no
            // row and is dropped.
            readKey(m.first, m.second, kSbpKeys, out);
        }
    }
}

// Decodes "Certs"; false when the text is not base64 (then nothing changes).
// The bytes the "=" padding stands for are not certificate bytes: dropping
// them keeps the certificates the same size over any number of round trips.
bool decodeCerts(const std::string& text, PrCfgTLSCert_T& out)
{
    std::string bytes;
    try {
        // Decoded into a local, with any exception turned into false, so `out` is not touched
        // until the whole text has been decoded.
        bytes = decode64(text);
    } catch (...) {
        return false;
    }
    // A longer text is cut, not refused: of 5000 decoded bytes the first 4096 are kept and the
    // result is still true.
    if (bytes.size() > kMaxCertsSize)
        bytes.resize(kMaxCertsSize);
    out.set_certs(std::move(bytes));
    return true;
}

}  // namespace

// With neither server set the document gets no "servers" member at all. With one set, only its
// keys are written, so that reading the document back does not create the other.
int KkmCfg::ServersToJSON(const PrCfgServers_T& in, json::Object& out)
{
    if (!in.has_servkkt() && !in.has_servftp())
        return 0;
    json::Object obj;
    if (in.has_servkkt())
        writeKeys(in.servkkt(), kKktKeys, obj);
    if (in.has_servftp())
        writeKeys(in.servftp(), kFtpKeys, obj);
    out.emplace_back("servers", json::Value(std::move(obj)));
    return 0;
}

int KkmCfg::JSONToServers(const json::Object& in, PrCfgServers_T* out)
{
    // Each half is gathered in a fresh message and then replaces the stored one whole. If a
    // document sends only "KktPort", the result has just the port, and the old address and timeout
    // are gone.
    PrCfgServerKKT_T kkt;
    PrCfgServerFTP_T ftp;
    bool kktSent = false;
    bool ftpSent = false;
    forEachSection(in, "servers", json::Kind::Object, [&](const json::Value& sec) {
        // readKeys comes first in each "or" so that it runs for every "servers" object, even after
        // an earlier one had a hit.
        kktSent = readKeys(sec.getObject(), kKktKeys, kkt) || kktSent;
        ftpSent = readKeys(sec.getObject(), kFtpKeys, ftp) || ftpSent;
    });
    // Needs at least one stored key. Unlike the "static" part of "sbppay", an object with nothing
    // usable leaves this half as it was.
    if (kktSent)
        *out->mutable_servkkt() = kkt;
    if (ftpSent)
        *out->mutable_servftp() = ftp;
    return 0;
}

int KkmCfg::SbpPayToJSON(const PrCfgSBPPay_T& in, json::Object& out)
{
    json::Object obj;
    writeKeys(in, kSbpKeys, obj);
    if (in.has_paystatic())
        obj.emplace_back("static", toObject(in.paystatic(), kSbpStaticKeys));
    if (in.has_paydynamic())
        obj.emplace_back("dynamic", toObject(in.paydynamic(), kSbpDynamicKeys));
    out.emplace_back("sbppay", json::Value(std::move(obj)));
    return 0;
}

// The plain keys go straight into `out` and merge with what is there, while the two sub-messages
// are set only after all sections are read and replace the old ones.
int KkmCfg::JSONToSbpPay(const json::Object& in, PrCfgSBPPay_T* out)
{
    SbpRead read;
    forEachSection(in, "sbppay", json::Kind::Object,
                   [&](const json::Value& sec) { readSbpObject(sec.getObject(), *out, read); });
    if (read.staticSent)
        *out->mutable_paystatic() = read.payStatic;
    if (read.dynamicSent)
        *out->mutable_paydynamic() = read.payDynamic;
    return 0;
}

int KkmCfg::PosPayToJSON(const PrCfgPosPay_T& in, json::Object& out)
{
    out.emplace_back("pospay", toObject(in, kPosKeys));
    return 0;
}

// Merges: terminal settings the document does not name keep their values.
int KkmCfg::JSONToPosPay(const json::Object& in, PrCfgPosPay_T* out)
{
    readObjectSections(in, "pospay", kPosKeys, *out);
    return 0;
}

int KkmCfg::NtpToJSON(const PrCfgNTP_T& in, json::Object& out)
{
    out.emplace_back("ntp", toObject(in, kNtpKeys));
    return 0;
}

// Reading back a document written with DiffMax unset stores 300 as a set value, so the default
// becomes fixed in the configuration.
int KkmCfg::JSONToNtp(const json::Object& in, PrCfgNTP_T* out)
{
    readObjectSections(in, "ntp", kNtpKeys, *out);
    return 0;
}

int KkmCfg::TlsCertToJSON(const PrCfgTLSCert_T& in, json::Object& out)
{
    json::Object obj;
    // Certificates are bytes, not register text, so they go through base64 and not through a
    // Kind::Text row, whose CP1251 conversion would change them.
    obj.emplace_back("Certs", encode64(in.certs()));
    out.emplace_back("tlscert", json::Value(std::move(obj)));
    return 0;
}

// A "Certs" text that does not decode keeps the present certificates, and the call returns 0 all
// the same. Of several texts, the last one that decodes wins.
int KkmCfg::JSONToTlsCert(const json::Object& in, PrCfgTLSCert_T* out)
{
    forEachSection(in, "tlscert", json::Kind::Object, [&](const json::Value& sec) {
        for (const json::Member& m : sec.getObject())
            if (m.first == "Certs" && m.second.isString())
                decodeCerts(m.second.getString(), *out);
    });
    return 0;
}

}  // namespace lumo::trexch
