// The device services of an FR-family register: fiscal-drive information, a
// fiscal document's fiscal sign, shift status, fiscal data format versions,
// date and time, paper printing, error texts, sessions and cancelling an open
// receipt. Settings, goods base, sales journal and firmware belong to the
// Vcom family; the base answers them with -501.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A fiscal document read back from the fiscal drive (0x53 operation 87):
// what the document says about itself. A receipt read back carries its
// operation type and total but not its positions or payments.
struct FnDocument {
    std::uint16_t kind = 0;                       // the document type (its container tag)
    std::uint32_t number = 0;                     // 1040
    std::uint32_t time = 0;                       // 1012, seconds
    std::optional<std::uint32_t> fiscalSign;      // 1077
    std::optional<std::uint32_t> shift;           // 1038
    std::optional<std::uint32_t> receiptNumber;   // 1042
    std::optional<std::uint8_t> operationType;    // 1054
    std::optional<std::uint64_t> total;           // 1020, kopecks
};

// Document types the read-back tells apart.
enum FnDocumentKind : std::uint16_t {
    FnDocShiftOpen = 2,
    FnDocReceipt = 3,
    FnDocShiftClose = 5,
    FnDocCorrection = 31,
};

// The name of a document type for the client's texts.
std::string fnDocumentKindName(std::uint16_t kind);

class FrServiceLayer : public ServiceLayer {
public:
    explicit FrServiceLayer(std::shared_ptr<TrExch> exch);

    int GetFnInfo(int& lastDocumentNumber, std::string& fnSerialNumber,
                  std::string& lastDocumentTime) override;
    int GetFnInfo(int& lastDocumentNumber, std::string& lastDocumentTime) override;
    int GetFnDocument(std::uint32_t documentNumber, std::string& fiscalSign) override;
    // Reads document `documentNumber` back: 0, -211 when the answer is no
    // document of that number, or the exchange's failure. The read time-out
    // is the caller's.
    int ReadFnDocument(std::uint32_t documentNumber, FnDocument& document, int readTimeoutMs);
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
    // Sends operation 87 for the document; the answer frame stays in
    // `buffer`.
    int exchangeDocumentRead(std::uint32_t documentNumber, std::vector<std::uint8_t>& buffer,
                             int readTimeoutMs);
    // Copies the exchange's outcome into a result record.
    int finish(ResetCheckResult& rec, int result, const FrAnswer& answer);

    std::map<int, std::string> ownTexts_;
    std::shared_ptr<TrExch> exch_;
    std::function<void()> onResetCheck_;
};

} // namespace lumo::trexch
