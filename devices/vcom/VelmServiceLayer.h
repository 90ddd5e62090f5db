#pragma once
// The service layer of a Vcom-family register (model "245K"): the one place
// that turns the outcome of every round trip (link result and the answer's
// PrError_T) into the family's result code and Russian text, owns the
// family's error texts, caches the register's version block (whose protocol
// version chooses fr2 or fr3), opens, closes and resets the register's
// session and receipt, reads and sets the clock through the configuration
// store, and keeps the state of the settings groups and of the asynchronous
// goods-base, sales and firmware transfers.
//
// Always owned by a shared pointer: the transfer workers keep it alive with
// shared_from_this.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <functional>
#include <memory>
#include <string>

#include "config/ByteImage.h"
#include "devices/fr/ServiceLayer.h"

class PrError_T;
class PrDateTime_T;
class PrAnswGetEcrVer_T;

namespace lumo::trexch {

class VcomCore;
struct VelmConfigState;  // the parsed configuration, kept out of this header

class VelmServiceLayer : public ServiceLayer {
public:
    explicit VelmServiceLayer(std::shared_ptr<VcomCore> core);
    ~VelmServiceLayer() override;

    static std::shared_ptr<VelmServiceLayer> create(std::shared_ptr<VcomCore> core);

    // Outcome of a pipe call and of the answer it brought into a result code
    // and UTF-8 text; `err` is the answer's Err, or PrError_T's default
    // instance when no answer came. Returns the result code.
    int CheckAnswer(std::uint16_t pipeType, int linkResult, int& result, std::string& description,
                    const PrError_T& err);
    // Text of a link result: "Канал: ..." (host side, <= 0) or "Vcom: ..."
    // (the register's transfer status, > 0).
    static std::string LinkStatusText(int linkResult);
    std::string GetErrorText(int code) override;

    // True when the register's firmware was built on or after the date
    // ("%d.%m.%Y"); reads the versions first when none are cached.
    bool FirmwareDateAtLeast(const std::string& date);
    // A device date as "%Y-%m-%dT%H:%M:%S", or an empty text when a present
    // part is out of range.
    static std::string DateTimeToText(const PrDateTime_T& value);
    // Sum of a position from a quantity in thousandths and a price, rounded
    // half up; 1 (sum untouched) when |quantity x price| exceeds limit x 1000.
    static int CalcPositionSum(std::int32_t quantity, std::int32_t price, std::int64_t& sum, std::int64_t limit);

    const std::shared_ptr<VcomCore>& core() const { return core_; }

    // --- ServiceLayer slots ------------------------------------------------
    int GetFnInfo(int& lastDocumentNumber, std::string& fnSerialNumber, std::string& lastDocumentTime) override;
    int GetFnInfo(int& lastDocumentNumber, std::string& lastDocumentTime) override;
    int GetFnDocument(std::uint32_t documentNumber, std::string& fiscalSign) override;
    int GetShiftStatus(bool& shiftOpen, int& shiftNumber, std::string& shiftOpenTime, int& receiptCount) override;
    int GetFfdVersions(std::string& kktFfdVersion, std::string& fnFfdVersion, std::string& totalFfdVersion) override;
    int GetDateTime(ResetCheckResult& rec, std::string& dateTime) override;
    int SetDateTime(ResetCheckResult& rec, const std::string& dateTime) override;
    int SetPaperPrint(bool electronically) override;

    // Settings groups.
    int ConfigRead(bool force) override;
    int ReadConfig(json::Value& configuration, bool force) override;
    int WriteConfig(json::Value configuration, bool flag) override;
    int GetOpts(json::Value& options) override;
    int SetOpts(const json::Value& section, bool writeToDevice) override;
    int SetHdrsEnds(const json::Value& section, bool writeToDevice) override;
    int GetAgents(json::Value& agents) override;
    int SetAgents(const json::Value& section, bool writeToDevice) override;
    int SetUsers(const json::Value& section, bool writeToDevice) override;
    int SetGprs(const json::Value& section, bool writeToDevice) override;
    int SetWifi(const json::Value& section, bool writeToDevice) override;
    int SetOfd(const json::Value& section, bool writeToDevice) override;
    int SetFMem(const json::Value& section, bool writeToDevice) override;
    int SetServers(const json::Value& section, bool writeToDevice) override;
    int SetEgaisDmdk(const json::Value& section, bool writeToDevice) override;
    int SetPay(const json::Value& section, bool writeToDevice) override;
    int SetNtp(const json::Value& section, bool writeToDevice) override;
    int SetBuyers(const json::Value& section, bool writeToDevice) override;
    int SetSales(const json::Value& section, bool writeToDevice) override;

    // Firmware, goods base and sales.
    int UpdateFirmwareAsync(std::shared_ptr<std::uint8_t[]> image, std::uint32_t size) override;
    int ReadGoodsBaseJSON(json::Value& goods) override;
    int ReadGoodsBaseJSONAsync() override;
    int GetGoodsBaseJSONAsync(json::Value& goods) override;
    int WriteGoodsBaseJSON(json::Value goods) override;
    int ReadSalesJSON(json::Value& sales) override;
    int ReadSalesJSONAsync() override;
    int GetSalesJSONAsync(json::Value& sales) override;
    int ClearSales(json::Value& answer) override;
    int BreakAsync() override;
    int AsyncProgress(int& run, std::uint8_t& progress, std::uint8_t& operation) override;
    // A worker runs while `run` holds its pipe TYPE; a link status (1 to 7)
    // there is the end of the transfer.
    bool AsyncRunning(int run) const override;

    // Versions and sessions.
    int GetBaseVer() override;
    int ReadEcrVersions(std::string& baseVersion, std::string& text) override;
    int OpenSession(ResetCheckResult& rec) override;
    int CloseSession(const std::string& sessionIdentifier) override;
    int GetEcrVer(EcrVersionRecord& rec) override;
    std::uint32_t GetVerProto() override;
    std::uint64_t GetBuildDate() override;
    int GetFileVerFormat() override;
    int ResetCheck(ResetCheckResult& rec) override;
    // Called by every ResetCheck, before the register is asked: the holder
    // lets the JSON command set drop the receipt it holds. The argument is
    // the record's dropHeldReceipt: false for the 1C road's reset ahead of
    // its own commands, which must not forget a close still unknown.
    void setOnResetCheck(std::function<void(bool dropHeld)> action) { onResetCheck_ = std::move(action); }

    // Writes one configuration store image through the configuration pipe;
    // the link result as it came.
    int SaveConfig(const ByteImage& image);

    // Transfer workers: the blocking operations call them directly, the
    // asynchronous ones on a detached thread. Each returns its link result
    // and leaves it in `run`.
    int ReadGoodsCmd();
    int WriteGoodsCmd(ByteImage image);
    int ReadSalesCmd();
    int UpdateFirmwareCmd(ByteImage image);

    // Cached version block (tests and the holder list of the web page).
    std::uint32_t verProto() const { return verProto_; }
    std::uint32_t fileVerFormat() const { return fileVerFormat_; }
    std::int64_t buildDate() const { return buildDate_; }
    std::uint32_t baseVer() const { return baseVer_; }
    std::uint32_t fwBuild() const { return fwBuild_; }

private:
    std::function<void(bool dropHeld)> onResetCheck_;
    // Operation of the last transfer, kept in `oper_`.
    enum Oper : std::uint8_t { kOperNone = 0, kGoodsRead = 1, kGoodsWrite = 2, kFirmware1 = 3, kFirmware2 = 4,
                               kSalesRead = 5 };

    bool versionsCached() const;
    void takeVersions(const PrAnswGetEcrVer_T& answer);
    void takeFileVerFormat(const PrAnswGetEcrVer_T& answer);
    // Common-pipe version read with its answer check (TYPE 1).
    int askVersions(PrAnswGetEcrVer_T& answer, int& result, std::string& description);
    std::string programDateText() const;
    // Goods-base version code as the register's version text ("0.6.1").
    static std::string BaseVersionText(std::uint32_t baseVer);
    int SaveDateTime(const ByteImage& image);
    // One settings section: the converter's fresh section into a one-section
    // store image, to the register when `save`, then into the configuration.
    template <class Section>
    int SetSection(const char* operation, std::uint32_t code, const Section& fresh, Section& kept, bool save);
    // Whether the register's configuration was read into this layer.
    bool ConfigWasRead() const;
    // Starts a worker on a detached thread that keeps this layer alive.
    template <class Work>
    void StartWorker(Work work);
    ByteImage goodsImage();
    ByteImage salesImage();

    const std::int32_t linkCodeMin_ = -10;
    const std::int32_t linkCodeMax_ = 10;
    std::map<int, std::string> deviceErrors_;
    std::shared_ptr<VcomCore> core_;

    ByteImage configImage_;
    // The transfer workers replace these while a command may fetch them.
    std::mutex imageMutex_;
    ByteImage goodsImage_;
    ByteImage salesImage_;
    std::unique_ptr<VelmConfigState> config_;
    std::atomic<std::int32_t> run_{0};
    std::atomic<std::uint8_t> oper_{0};
    std::int32_t fakeProgress_ = 0;
    std::int32_t fakeStep_ = 0;

    std::uint32_t baseVer_ = 0;
    std::uint32_t fileVerFormat_ = 0;
    std::int64_t buildDate_ = 0;
    std::uint32_t fwBuild_ = 0;
    std::uint32_t verProto_ = 0;
};

}  // namespace lumo::trexch
