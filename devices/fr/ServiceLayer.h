// Device services of one register: error texts, fiscal-drive information,
// date and time, settings groups, goods base, sales journal, firmware,
// versions, sessions and cancelling an open receipt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/json/Value.h"
#include "devices/fr/Records.h"

namespace lumo::trexch {

// Result codes of the service level that every family shares.
enum ServiceCode : int {
    SvcOk = 0,
    SvcDateTimeParse = -202,
    SvcPhysicalExchange = -217,
    SvcDeviceError = -218,
    SvcUnknown = -500,
    SvcUnsupported = -501,
    SvcCashierMissing = -502,
    SvcNoAsyncBase = -503,
    SvcNotFrMode = -504,
    SvcPaymentsBelowTotal = -505,
    SvcCashlessAboveTotal = -506,
    SvcNotImplemented = -507,
    SvcPurchaseLimit = -508,
    SvcCreditSeparate = -509,
    SvcNoPurchases = -510,
    SvcBadFirmwareFile = -511,
    SvcAsyncRunning = -512,
    SvcVersionUnsupported = -513,
    SvcBadParameter = -514,
    SvcBadSettingsFile = -515,
    SvcBaseVersionMismatch = -516,
    SvcNoAsyncSales = -517,
    SvcSalesParse = -518,
    SvcSalesFormat = -519,
    SvcNoMarkingCheck = -520,
    SvcBadMarkStatus = -521,
    SvcCheckTypeNoMarking = -522,
    SvcNoVat22 = -523,
    // A settings write would carry a section that the request did not hold
    // and that was never read from the register: it would blank it.
    SvcSectionNotRead = -524,
};

// The base answers every operation it does not know with -501 ("Неподдерживаемый
// тип протокола") and leaves the arguments untouched, so a family overrides
// only what its registers support. The slot order is a contract between the
// device families and the command server.
class ServiceLayer : public std::enable_shared_from_this<ServiceLayer> {
public:
    ServiceLayer();
    virtual ~ServiceLayer() = default;

    ServiceLayer(const ServiceLayer&) = delete;
    ServiceLayer& operator=(const ServiceLayer&) = delete;

    virtual int GetFnInfo(int& lastDocumentNumber, std::string& fnSerialNumber,
                          std::string& lastDocumentTime);
    virtual int GetFnInfo(int& lastDocumentNumber, std::string& lastDocumentTime);
    virtual int GetFnDocument(std::uint32_t documentNumber, std::string& fiscalSign);
    virtual int GetShiftStatus(bool& shiftOpen, int& shiftNumber, std::string& shiftOpenTime,
                               int& receiptCount);
    virtual int GetFfdVersions(std::string& kktFfdVersion, std::string& fnFfdVersion,
                               std::string& totalFfdVersion);
    virtual int GetDateTime(ResetCheckResult& rec, std::string& dateTime);
    virtual int SetDateTime(ResetCheckResult& rec, const std::string& dateTime);
    virtual int SetPaperPrint(bool electronically);
    // The text of a result code: the table's text, else "Неизвестная ошибка "
    // followed by the code in decimal.
    virtual std::string GetErrorText(int code);
    virtual int ConfigRead(bool force);
    virtual int ReadConfig(json::Value& configuration, bool force);
    virtual int WriteConfig(json::Value configuration, bool flag);
    virtual int GetOpts(json::Value& options);
    virtual int SetOpts(const json::Value& section, bool writeToDevice);
    virtual int SetHdrsEnds(const json::Value& section, bool writeToDevice);
    virtual int GetAgents(json::Value& agents);
    virtual int SetAgents(const json::Value& section, bool writeToDevice);
    virtual int SetUsers(const json::Value& section, bool writeToDevice);
    virtual int SetGprs(const json::Value& section, bool writeToDevice);
    virtual int SetWifi(const json::Value& section, bool writeToDevice);
    virtual int SetOfd(const json::Value& section, bool writeToDevice);
    virtual int SetFMem(const json::Value& section, bool writeToDevice);
    virtual int SetServers(const json::Value& section, bool writeToDevice);
    virtual int SetEgaisDmdk(const json::Value& section, bool writeToDevice);
    virtual int SetPay(const json::Value& section, bool writeToDevice);
    virtual int SetNtp(const json::Value& section, bool writeToDevice);
    virtual int SetBuyers(const json::Value& section, bool writeToDevice);
    virtual int SetSales(const json::Value& section, bool writeToDevice);
    // The image is released by the operation when it is not used.
    virtual int UpdateFirmwareAsync(std::shared_ptr<std::uint8_t[]> image, std::uint32_t size);
    virtual int ReadGoodsBaseJSON(json::Value& goods);
    virtual int ReadGoodsBaseJSONAsync();
    virtual int GetGoodsBaseJSONAsync(json::Value& goods);
    virtual int WriteGoodsBaseJSON(json::Value goods);
    virtual int ReadSalesJSON(json::Value& sales);
    virtual int ReadSalesJSONAsync();
    virtual int GetSalesJSONAsync(json::Value& sales);
    virtual int ClearSales(json::Value& answer);
    virtual int BreakAsync();
    // The transfer under way: its run state (negative: the last transfer's
    // error), progress and operation.
    virtual int AsyncProgress(int& run, std::uint8_t& progress, std::uint8_t& operation);
    // Whether a positive run state of AsyncProgress is a transfer still
    // running rather than one that ended with a positive status. A layer
    // that cannot tell the two apart counts every positive state as running.
    virtual bool AsyncRunning(int run) const;
    // Goods-base format version.
    virtual int GetBaseVer();
    virtual int ReadEcrVersions(std::string& baseVersion, std::string& text);
    virtual int OpenSession(ResetCheckResult& rec);
    virtual int CloseSession(const std::string& sessionIdentifier);
    virtual int GetEcrVer(EcrVersionRecord& rec);
    virtual std::uint32_t GetVerProto();
    virtual std::uint64_t GetBuildDate();
    virtual int GetFileVerFormat();
    // Cancels a receipt left open on the register.
    virtual int ResetCheck(ResetCheckResult& rec);

protected:
    // Families add their own codes to the shared table.
    void AddErrorText(int code, std::string text);
    const std::map<int, std::string>& ErrorTexts() const { return errorTexts_; }

private:
    std::map<int, std::string> errorTexts_;
};

} // namespace lumo::trexch
