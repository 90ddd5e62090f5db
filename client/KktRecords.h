#pragma once
// The records of the protocol conversation object: one per command, each
// beginning with RESULT_INFO (the answer's "result" and "description").
// Request fields are filled by the caller; the other fields are copied from
// the answer member of the same meaning when it has the expected JSON type,
// and otherwise keep their value. KktProtocol inherits these names, so they
// read as KktProtocol::C1_CHECK_INFO and so on.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morlettlib {

struct KktRecords {
    struct RESULT_INFO {
        std::int32_t code = 0;
        std::string description;
    };

    // "OpenSession"
    struct SESSION_OPEN_INFO : RESULT_INFO {
        std::string sessionKey;   // answer
        std::string protocolVer;  // answer
        std::string portName;     // request
        std::int32_t baudRate = 115200;
        std::string serialNumber;
        std::string model;
    };

    // "GetCommonInfo"
    struct COMMON_INFO : RESULT_INFO {
        std::string model, programVer, programDate, protocolVer, dateTime, crc;
        std::vector<std::uint16_t> cpl;  // appended to, never replaced
        std::int32_t dpl = 0;
        std::int64_t maxGoodsSum = 0;
        std::int64_t maxCheckSum = 0;
        std::int32_t maxGoodsQty = 0;
        std::string fnNum, mac, kktNum, ffdKktVer, ffdFnVer;
    };

    // One counter group of "GetStatus" ("check0".."check5", "bring", "withdraw").
    struct COUNTER {
        std::int32_t qty = 0;
        std::int64_t sum = 0;
    };
    static constexpr std::size_t kCounterCount = 8;
    static constexpr std::size_t kFnFlagCount = 5;

    // "GetStatus"
    struct STATUS_INFO : RESULT_INFO {
        std::string dateTime;
        bool shiftIsOpen = false;
        std::int32_t shiftNumber = 0;
        std::string shiftLastOpen;
        std::array<COUNTER, kCounterCount> counters{};
        bool receiptIsOpen = false;
        std::int32_t receiptNumber = 0;
        std::int32_t receiptGoodsQty = 0;
        std::int64_t receiptSum = 0;
        std::int32_t fnStatus = 0;
        std::int32_t lastDocNum = 0;
        std::string lastDocDateTime;
        std::int32_t unsignedDocsQty = 0;
        std::string firstUnsentDateTime;
        std::int64_t shiftCash = 0;
        std::int32_t firstUnsentNum = 0;
        bool is24Expired = false;
        bool paperPresence = true;
        std::array<bool, kFnFlagCount> fnFlags{};  // bits 0, 1, 2, 3 and 7 of "flags"
    };

    // Request of "RegisterKKT" and "ReregisterKKT" (the answer goes to a
    // separate RESULT_INFO).
    struct NEW_REGINFO : RESULT_INFO {
        std::string dateTime;
        std::string regNum;
        bool encryptData = false, offline = false, forService = false, ASBSO = false, forInternet = false,
             forExcisableGoods = false, forGambling = false, forLottery = false, autoMode = false,
             automat = false;
        std::string automatNum;
        std::string ofdUrl;
        std::int32_t ofdPort = 0;
        std::string ofdName;
        std::string ofdInn;
        std::vector<std::int32_t> taxSystem;
        std::string ownerName;
        std::string address;
        std::string location;
        std::string ownerInn;
        std::int32_t reason = 0;  // re-registration only
        std::vector<std::int32_t> agent;
        std::string cashierName, cashierINN, senderEmail, siteFNS;
    };
    using REG_INFO = NEW_REGINFO;

    // The 1C commands. XML documents travel base64-encoded in these texts;
    // the callers encode and decode.
    struct C1_DEVICE_TEST_INFO : RESULT_INFO {
        std::string deviceDescription;
        std::string demoModeIsActivated;
    };
    struct C1_DATA_KKT_INFO : RESULT_INFO {
        std::string tableParametersKKT;
    };
    struct C1_TEXT_DOC_INFO : RESULT_INFO {
        std::string documentPackage;  // request
    };
    struct C1_SHIFT_INFO : RESULT_INFO {
        std::string inputParameters;  // request
        std::string outputParameters;
        std::int32_t sessionNumber = 0;
        std::int32_t documentNumber = 0;
    };
    struct C1_CURRENT_STATUS_INFO : RESULT_INFO {
        std::int32_t checkNumber = 0;
        std::int32_t sessionNumber = 0;
        std::int32_t sessionState = 0;
        std::string statusParameters;
    };
    struct C1_CHECK_INFO : RESULT_INFO {
        bool electronically = false;  // request
        std::string checkPackage;     // request
        std::int32_t checkNumber = 0;
        std::int32_t sessionNumber = 0;
        std::string fiscalSign;
        std::string addressSiteInspections;
    };
    struct C1_LINE_LENGTH_INFO : RESULT_INFO {
        std::int32_t lineLength = 0;
    };
    struct C1_X_REPORT_INFO : RESULT_INFO {
        std::string inputParameters;  // request
    };
    struct C1_SETTLEMENTS_INFO : RESULT_INFO {
        std::string inputParameters;  // request
        std::string outputParameters;
    };
    struct C1_OPERATION_FN_INFO : RESULT_INFO {
        std::uint32_t operationType = 0;  // request
        std::string parametersFiscal;     // request
    };
    struct C1_CORRECTION_CHECK_INFO : RESULT_INFO {
        std::string checkCorrectionPackage;  // request
        std::int32_t checkNumber = 0;
        std::int32_t sessionNumber = 0;
        std::string fiscalSign;
        std::string addressSiteInspections;
    };
    struct C1_CASH_INFO : RESULT_INFO {
        std::string inputParameters;  // request
        std::int64_t amount = 0;      // request, hundredths, sign kept
    };

    // "GetDateTime": the register's clock as the service writes it.
    struct DATETIME_INFO : RESULT_INFO {
        std::string dateTime;
    };

    // "OpenShift" and "CloseShift".
    struct SHIFT_INFO : RESULT_INFO {
        std::int32_t shiftNum = 0;
        std::int32_t fiscalDocNum = 0;
        std::string fiscalSign;   // decimal digits
        std::string cashierName;  // request; empty: no "cashierInfo"
        std::string cashierINN;   // request; sent only with a name
    };

    // "ReportStatusOfSettlements".
    struct SETTLEMENTS_INFO : RESULT_INFO {
        std::string fnNum;
        std::int32_t fiscalDocNum = 0;
        std::string fiscalSign;
    };

    // "GetCheckStatus": the fiscal data of a receipt named by its identifier.
    struct CHECK_STATUS_INFO : RESULT_INFO {
        std::string checkID;          // request
        std::int32_t checkCount = 0;  // request
        std::int32_t statusCode = 0;
        std::int32_t shiftNum = 0;
        std::int32_t checkNum = 0;
        std::int32_t fiscalDocNum = 0;
        std::string fiscalSign;
        std::string dateTime;
        std::string checkUrl;
        std::int64_t checkSum = 0;
        std::int64_t changeSum = 0;
    };

    // The registration data: "GetRegistrationInfo" and the fiscal-drive
    // configuration file both fill it.
    struct REGSTATUS_INFO : RESULT_INFO {
        bool isRegistered = false;
        std::string dateTime;
        std::string ownerInn;
        std::string regNum;
        bool encryptData = false, offline = false, forService = false, ASBSO = false, forInternet = false,
             forExcisableGoods = false, forGambling = false, forLottery = false, autoMode = false,
             automat = false;
        std::string automatNum;
        std::string ofdInn;
        std::string ofdUrl;
        std::int32_t ofdPort = 0;
        std::vector<std::int32_t> taxSystem;
        std::int32_t reason = 0;
        std::vector<std::int32_t> agent;
        std::string ownerName, address, location, ofdName;
        std::string fnNum, kktNum, ffdVer, ffdFnVer;
        std::int32_t doc = 0;
        std::string senderEmail, siteFNS;
    };

    // "OpenCheck" (inputs) and "CloseCheck" (outputs).
    struct CHECK_INFO : RESULT_INFO {
        std::int32_t shiftNum = 0;
        std::int32_t checkNum = 0;
        std::int32_t fiscalDocNum = 0;
        std::string fiscalSign;
        std::string checkUrl;
        std::int32_t changeSum = 0;
        std::uint8_t agentType = 0;  // agent type + 1; 0: no agent
        std::string payingOp, transfName, transfINN, transfAddress, supplierINN;
        std::vector<std::string> payingPhone, transfPhone, operatorPhone, supplierPhone;
        std::string cashierName, cashierINN;
        bool printDoc = true;
        std::uint64_t roundingSum = 0;
        std::string checkID, additionalProps, buyerName, buyerINN, attrName, attrValue;
    };

    // A discount (or markup) of one position.
    struct PRODUCT_DISCOUNT_MARKUP {
        std::uint8_t type = 0;
        std::int32_t value = 0;
    };

    // One position of "AddGoods" (request only).
    struct GOODS_INFO {
        std::string nomenclatureCode;
        std::uint32_t productID = 0;
        std::string productName;
        std::uint64_t qty = 0;
        std::uint32_t section = 0;
        std::uint8_t taxCode = 0;
        std::uint32_t price = 0;
        std::uint64_t unused = 0;  // kept for the record's shape; never sent
        std::vector<PRODUCT_DISCOUNT_MARKUP> discounts;  // only the first is sent
        std::uint8_t paymentFormCode = 4;
        std::uint8_t productTypeCode = 1;
        std::string additionalAttribute, countryOfOrigin, customsDeclaration;
        std::int64_t exciseAmount = -1;  // -1: none
        std::uint8_t agentCode = 255;    // sent as it is; 255: no agent
        std::string payingOp, transfName, transfINN, transfAddress, supplierINN, supplierName;
        std::vector<std::string> payingPhone, transfPhone, operatorPhone, supplierPhone;
        std::string markingCode;
    };

    // The answer of "AddGoods".
    struct GOODS_RESULT_INFO : RESULT_INFO {
        std::int32_t shiftNum = 0;
        std::int32_t checkNum = 0;
        std::int32_t goodsNum = 0;
        std::int64_t taxSum = 0;
        std::int64_t extraSum = 0;
        std::int64_t goodsSum = 0;
        std::int64_t checkSum = 0;
    };

    // A caller-made request text and the answer text, both unchanged.
    struct SEND_STRING_INFO : RESULT_INFO {
        std::string request;
        std::string answer;
    };
};

} // namespace morlettlib
