#pragma once
// KkmCfg: a Vcom-family register's configuration between its section
// messages, the register's binary store images and the settings page's JSON;
// the goods base, the print logo and the sales journal converters are static
// members of the same class (their definitions live in KkmGoods*, KkmLogo*
// and KkmSales* of this folder).
//
// Results are integers and no exception leaves a function of this class:
//   0 (or a positive block length)  success
//   -1  no data
//   -2  an image shorter than its header, or a block running past its end
//   -3  a message that fails to serialize or to parse

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json/Value.h"
#include "config/ByteImage.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

struct png_struct_def;  // libpng's reader/writer state, for the PNG callbacks

namespace lumo::trexch {

namespace KkmSales {
struct Shift;
}

// Section codes of the configuration store: the Type of a block descriptor.
enum CfgSection : std::uint32_t {
    kSecParamEcr = 1,
    kSecDateTime = 3,
    kSecOptions = 16,
    kSecUsers = 18,
    kSecTextHdr = 20,
    kSecTextEnd = 21,
    kSecImageHdr = 22,
    kSecGprs = 23,
    kSecWiFi = 24,
    kSecOfd = 25,
    kSecFMem = 26,
    kSecPayAgents = 29,
    kSecServers = 30,
    kSecSbpPay = 31,
    kSecPosPay = 32,
    kSecNtp = 33,
    kSecTlsCert = 34,
    kSecBuyers = 35,
    kSecEgais = 36,
    kSecConfirmSale = 37,
    kSecSales = 38,
};

// The service's own values that the factory configuration carries.
struct DefaultCfgSettings {
    std::string seniorCashierPassword;  // one decimal digit
    std::string adminPassword;          // two decimal digits
    std::string kktServerHost;          // programming server for remote programming
    std::string ntpHosts[5];            // time servers 1 to 5
    std::string qrServiceUrl;           // fast-payment QR-code service, https URL
};

class KkmCfg {
public:
    virtual ~KkmCfg() = 0;

    // The configuration in memory: the store format version and one message
    // per section. A plain copyable value.
    struct EcrConfig {
        std::uint32_t fileVerFormat = 0;
        PrParamEcr_T paramEcr;
        PrCfgDateTime_T dateTime;
        PrCfgUsers_T users;
        PrCfgOptions_T options;
        PrCfgGprs_T gprs;
        PrCfgWiFi_T wifi;
        PrCfgOfd_T ofd;
        PrCfgFMem_T fmem;
        PrCfgPayAgents_T payAgents;
        PrCfgTextHdr_T textHdr;
        PrCfgTextEnd_T textEnd;
        PrCfgImageHdr_T imageHdr;
        PrCfgServers_T servers;
        PrCfgSBPPay_T sbpPay;
        PrCfgPosPay_T posPay;
        PrCfgNTP_T ntp;
        PrCfgTLSCert_T tlsCert;
        PrCfgBuyers_T buyers;
        PrCfgEGAIS_T egais;
        PrCfgConfirmSale_T confirmSale;
        PrCfgSales_T sales;
    };

    // The 512-byte header of a store image and the 64-byte descriptor in
    // front of every block; their fields are laid out in CfgStoreLayout.h.
    struct EcrConfigStoreHdr {
        std::uint8_t bytes[512] = {};
    };
    struct EcrConfigStoreDescr {
        std::uint8_t bytes[64] = {};
    };
    // The header block of a sales-journal image (KkmSales*).
    struct EcrSalesHdr;

    // ---- store images -----------------------------------------------------
    // One block (descriptor, serialized section, CRC); its length, or -3.
    template <class T>
    static int OneCfgToBin(const T& section, std::uint32_t code, ByteImage& block);
    static void MakeStoreHdr(EcrConfigStoreHdr& hdr, std::uint32_t count, std::uint32_t verFormat);
    // A store image of one section; 0, or the block's negative result.
    template <class T>
    static int OneCfgToKKT(const T& section, std::uint32_t code, ByteImage& image, std::uint32_t verFormat);
    static int ConfigToKKT(const EcrConfig& cfg, ByteImage& image, std::uint32_t verFormat);
    static int ParseAll(ByteImage image, EcrConfig& cfg);
    // True when the image's header names a configuration store (its data
    // type and type name), not a goods base or any other file.
    static bool IsConfigStore(const ByteImage& image);

    // Largest serialized section a block may carry: a store image travels as
    // one command message of at most 15,000,000 bytes.
    static constexpr std::uint32_t kMaxSectionSize = 15000000u - 512u - 66u;

    // ---- settings JSON document --------------------------------------------
    static int ConfigToJSON(const EcrConfig& cfg, json::Object& doc);
    static int JSONToConfig(const json::Object& doc, EcrConfig& cfg);

    // Sections. Writers append one pair to `out`; readers are given the whole
    // object holding the section pair. All return 0.
    static int UsersToJSON(const PrCfgUsers_T& in, json::Object& out);
    static int JSONToUsers(const json::Object& in, PrCfgUsers_T& out);
    static int OptsToJSON(const PrCfgOptions_T& in, json::Object& out);
    static int JSONToOpts(const json::Object& in, PrCfgOptions_T& out);
    static int HdrToJSON(const PrCfgTextHdr_T& in, json::Object& out);
    static int JSONToHdr(const json::Object& in, PrCfgTextHdr_T& out);
    static int EndToJSON(const PrCfgTextEnd_T& in, json::Object& out);
    static int JSONToEnd(const json::Object& in, PrCfgTextEnd_T& out);

    static int GPRSToJSON(const PrCfgGprs_T& in, json::Object& out);
    static int JSONToGPRS(const json::Object& in, PrCfgGprs_T& out);
    static int WifiToJSON(const PrCfgWiFi_T& in, json::Object& out);
    static int JSONToWifi(const json::Object& in, PrCfgWiFi_T& out);
    static int OfdToJSON(const PrCfgOfd_T& in, json::Object& out);
    static int JSONToOfd(const json::Object& in, PrCfgOfd_T& out);
    static int FMemToJSON(const PrCfgFMem_T& in, json::Object& out);
    static int JSONToFMem(const json::Object& in, PrCfgFMem_T& out);
    static int AgentsToJSON(const PrCfgPayAgents_T& in, json::Object& out);
    static int JSONToAgents(const json::Object& in, PrCfgPayAgents_T& out);

    static int ServersToJSON(const PrCfgServers_T& in, json::Object& out);
    static int JSONToServers(const json::Object& in, PrCfgServers_T* out);
    static int SbpPayToJSON(const PrCfgSBPPay_T& in, json::Object& out);
    static int JSONToSbpPay(const json::Object& in, PrCfgSBPPay_T* out);
    static int PosPayToJSON(const PrCfgPosPay_T& in, json::Object& out);
    static int JSONToPosPay(const json::Object& in, PrCfgPosPay_T* out);
    static int NtpToJSON(const PrCfgNTP_T& in, json::Object& out);
    static int JSONToNtp(const json::Object& in, PrCfgNTP_T* out);
    static int TlsCertToJSON(const PrCfgTLSCert_T& in, json::Object& out);
    static int JSONToTlsCert(const json::Object& in, PrCfgTLSCert_T* out);

    static int BuyersToJSON(const PrCfgBuyers_T& in, json::Object& out);
    static int JSONToBuyers(const json::Object& in, PrCfgBuyers_T* out);
    static int EgaisToJSON(const PrCfgEGAIS_T& in, json::Object& out);
    static int JSONToEgais(const json::Object& in, PrCfgEGAIS_T* out);
    static int GismtToJSON(const PrCfgConfirmSale_T& in, json::Object& out);
    static int JSONToGismt(const json::Object& in, PrCfgConfirmSale_T* out, bool* found);
    static int SalesCfgToJSON(const PrCfgSales_T& in, json::Object& out);
    static int JSONToSales(const json::Object& in, PrCfgSales_T* out);

    // Date and time texts: 0, or -1 with the output untouched.
    static int StrToDateTime(const std::string& text, PrCfgDateTime_T& out);
    static int DateTimeToStr(const PrCfgDateTime_T& in, std::string& out);
    static int StrToDate(const std::string& text, PrDate_T& out);
    static int DateToStr(const PrDate_T& in, std::string& out);

    // ---- factory configuration ---------------------------------------------
    // With the service's settings file (kkm_defaults.conf), or with the
    // values given.
    static int DefaultConfig(EcrConfig& cfg);
    static int DefaultConfig(EcrConfig& cfg, const DefaultCfgSettings& settings);

    // ---- goods base (KkmGoods*) --------------------------------------------
    static int GoodsToJSON(const ByteImage& image, json::Object& out);
    static int JSONToGoods(const json::Object& goods, ByteImage& out, const std::string& baseVer);
    static std::uint32_t BaseVerFromStr(std::string ver);
    static std::string BaseVerToStr(std::uint32_t ver);

    // ---- print logo (KkmLogo*) ---------------------------------------------
    static void ClearLogo();
    static int PngToLogo(ByteImage png);
    static int LogoToPng(ByteImage& out);
    static void PngReadCallback(png_struct_def* png, unsigned char* data, std::size_t length);
    static void PngWriteCallback(png_struct_def* png, unsigned char* data, std::size_t length);

    // ---- sales journal (KkmSales*) -----------------------------------------
    static int SalesToJSON(json::Object& sales);
    static int SalesBinToJSON(const ByteImage& image, json::Object& sales);
    static int SalesDocsToJSON(std::vector<KkmSales::Shift> shifts, json::Array& out);

private:
    // Pieces of the block and one-section builders that need no template.
    static int blockSerializeFailed();
    static void sealBlock(ByteImage& block, std::uint32_t code, std::uint32_t size);
    static int oneSectionFailed(int res);
    static int joinOneSection(const ByteImage& block, ByteImage& image, std::uint32_t verFormat);
};

// ---- template members ----------------------------------------------------
// Generic over the section type (any type with ByteSizeLong and
// SerializePartialToArray): a section that lacks a required field is written
// as it is, so that a half-filled section still reaches the register.
template <class T>
int KkmCfg::OneCfgToBin(const T& section, std::uint32_t code, ByteImage& block)
{
    try {
        const std::size_t size = section.ByteSizeLong();
        if (size > kMaxSectionSize)
            return blockSerializeFailed();
        ByteImage out = ByteImage::allocate(static_cast<std::uint32_t>(size) + 66u);
        if (!section.SerializePartialToArray(out.bytes() + 64, static_cast<int>(size)))
            return blockSerializeFailed();
        sealBlock(out, code, static_cast<std::uint32_t>(size));
        block = out;
        return static_cast<int>(out.len);
    } catch (...) {
        return blockSerializeFailed();
    }
}

template <class T>
int KkmCfg::OneCfgToKKT(const T& section, std::uint32_t code, ByteImage& image, std::uint32_t verFormat)
{
    ByteImage block;
    const int res = OneCfgToBin(section, code, block);
    if (res <= 0)
        return oneSectionFailed(res);
    return joinOneSection(block, image, verFormat);
}

// Configuration-format versions and their names; the largest is the newest.
extern const std::map<std::uint32_t, std::string> FileVerFormatMap;
extern const std::uint32_t FileVerFormatMax;

// The header logo the settings page shows and edits. Nothing parsed or
// built as a default changes it: a register's read publishes its logo here,
// and the page's upload and clear change it.
extern PrCfgImageHdr_T LogoImage;
// The register LogoImage belongs to (read from it, or uploaded or cleared
// while it was that register's picture); 0 for none. Only the owner is ever
// sent the picture.
extern std::uint64_t LogoOwner;

// Option tables: factory value, title and help text (UTF-8) per option number.
extern const std::map<std::uint32_t, std::string> OptionDefaults;
extern const std::map<std::uint32_t, std::string> OptionNames;
extern const std::map<std::uint32_t, std::string> OptionHelp;

}  // namespace lumo::trexch
