// The device services of an FR-family register: fiscal-drive information, a
// fiscal document's fiscal sign, shift status, fiscal data format versions,
// date and time, paper printing, error texts, sessions and cancelling an open
// receipt. Settings, goods base, sales journal and firmware belong to the
// Vcom family; the base answers them with -501.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "devices/fr/ServiceLayer.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

// Result codes of the FR family's service level.
enum FrServiceCode : int {
    FrSvcShiftParse = -203,
    FrSvcFnParse = -204,
    FrSvcOfdExchangeParse = -205,
    FrSvcRegistrationParse = -206,
    FrSvcArchiveShiftParse = -207,
    FrSvcBadTaxRate = -208,
    FrSvcBadCheckType = -209,
    FrSvcBadAgentType = -210,
    FrSvcTlvParse = -211,
    FrSvcBadCorrectionType = -212,
    FrSvcBadReregistrationReason = -213,
    FrSvcXReportType = -214,
    FrSvcBadFieldValue = -215,
    FrSvcBadBarcodeType = -216,
    FrSvcBadTaxSystem = -219,
};

// The register's code page for printed text: every UTF-8 character becomes
// exactly one CP866 byte, and a character the code page cannot show becomes
// '?'. One byte per character keeps byte and character counts equal, so a
// block never loses its tail (a cut command among it) to a count that ran
// out early.
std::string utf8ToRegisterText(std::string_view utf8);

class FrServiceLayer : public ServiceLayer {
public:
    explicit FrServiceLayer(std::shared_ptr<TrExch> exch);

    int GetFnInfo(int& lastDocumentNumber, std::string& fnSerialNumber,
                  std::string& lastDocumentTime) override;
    int GetFnInfo(int& lastDocumentNumber, std::string& lastDocumentTime) override;
    int GetFnDocument(std::uint32_t documentNumber, std::string& fiscalSign) override;
    int GetShiftStatus(bool& shiftOpen, int& shiftNumber, std::string& shiftOpenTime,
                       int& receiptCount) override;
    int GetFfdVersions(std::string& kktFfdVersion, std::string& fnFfdVersion,
                       std::string& totalFfdVersion) override;
    int GetDateTime(ResetCheckResult& rec, std::string& dateTime) override;
    int SetDateTime(ResetCheckResult& rec, const std::string& dateTime) override;
    int SetPaperPrint(bool electronically) override;
    // Own table first, then the table every service layer shares.
    std::string GetErrorText(int code) override;
    int ReadEcrVersions(std::string& baseVersion, std::string& text) override;
    int OpenSession(ResetCheckResult& rec) override;
    int CloseSession(const std::string& sessionIdentifier) override;
    int ResetCheck(ResetCheckResult& rec) override;

    // Prints a UTF-8 text as one block (0xA2 kind 1): the text in the
    // register's code page and a terminating zero byte. The width is not used.
    int PrintTextBlock(const std::string& text, int width);

    const std::shared_ptr<TrExch>& exch() const { return exch_; }

    // Called by every ResetCheck, before the register is asked: the holder
    // empties the receipt its JSON command set holds.
    void setOnResetCheck(std::function<void()> action) { onResetCheck_ = std::move(action); }

private:
    // Copies the exchange's outcome into a result record.
    int finish(ResetCheckResult& rec, int result, const FrAnswer& answer);

    std::map<int, std::string> ownTexts_;
    std::shared_ptr<TrExch> exch_;
    std::function<void()> onResetCheck_;
};

} // namespace lumo::trexch
