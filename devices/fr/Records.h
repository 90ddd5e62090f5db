// Operation records of the device command sets.
//
// Every operation of C1Mode, NiboMode and most of ServiceLayer takes one of
// these records by reference: the handler fills the inputs, the device family
// writes the result pair and the outputs, and the handler answers from it.
// Fields are named after the JSON key or 1C attribute that fills or reports
// them. Texts are UTF-8; money is a signed 64-bit count of kopecks; a 1C
// quantity counts thousandths, a JSON quantity ten-thousandths.
//
// The records are plain values: default construction sets the defaults,
// copies and moves are member-wise, and each record owns its texts and lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::trexch {

// ---------------------------------------------------------------------------
// Common heads

// The head of every Nibo and C1 record, and the whole record of operations
// without further data.
struct NiboResult {
    int result = 0;           // OUT: 0 success, otherwise the code
    std::string description;  // OUT: text of the result code
    bool printDoc = true;     // print the document on paper ("printDoc")
    // The request's "sessionKey"; the Vcom family sends it to the register as
    // the session identifier of its commands. The FR family does not read it.
    std::string sessionId;
};

// The 1C records begin with the same four fields.
using C1CommonRecord = NiboResult;

// Record of the service-layer session and clock operations (GetDateTime,
// SetDateTime, OpenSession, ResetCheck).
struct ResetCheckResult {
    int result = 0;
    std::string description;
    std::string sessionId;       // session key (OpenSession writes it)
    int userNumber = 0;          // in: OpenSession's user number
    std::string userPassword;    // in: OpenSession's user password; never logged
    std::string programDate;     // out: OpenSession
    std::string ffdTotalVersion; // out: OpenSession
    // in: ResetCheck also lets go of the receipt the FR family's JSON command
    // set holds. The 1C road's reset ahead of its own commands leaves it, so
    // that a held receipt whose outcome is unknown is not forgotten.
    bool dropHeldReceipt = true;
};

// Answer record of ServiceLayer::GetEcrVer (Vcom family).
struct EcrVersionRecord : ResetCheckResult {
    std::uint32_t verProto = 0;
    std::string model;
    std::string fwVer;
    std::string fwBuildDateTime;
    std::uint32_t fwBuild = 0;
    std::string local;
    std::string codePage;
    std::uint32_t kktBaseVer = 0; // goods-base format version
    std::string kktNum;           // register serial number
};

// ---------------------------------------------------------------------------
// 1C records (attribute names of the 1C driver XML)

// c1_PrintXReport
struct C1CashierRecord : C1CommonRecord {
    std::string CashierName;
    std::string CashierVATIN;
};

// c1_CashInOutCome
struct C1CashRecord : C1CommonRecord {
    std::string CashierName;
    std::string CashierVATIN;
    std::int64_t Amount = 0; // kopecks; negative = withdrawal
};

// c1_OpenShift
struct C1ShiftRecord : C1CommonRecord {
    std::string CashierName;
    std::string CashierVATIN;
    bool UrgentReplacementFN = false;   // OUT
    bool MemoryOverflowFN = false;      // OUT
    bool ResourcesExhaustionFN = false; // OUT
    bool OFDtimeout = false;            // OUT
    int SessionNumber = 0;              // OUT
    int DocumentNumber = 0;             // OUT
};

// c1_CloseShift and c1_ReportCurrentStatusOfSettlements
struct C1ShiftResultRecord : C1ShiftRecord {
    int NumberOfChecks = 0;                   // OUT
    int NumberOfDocuments = 0;                // OUT
    int BacklogDocumentsCounter = 0;          // OUT
    int BacklogDocumentFirstNumber = 0;       // OUT
    std::string BacklogDocumentFirstDateTime; // OUT
};

// c1_GetCurrentStatus
struct C1StatusRecord : C1CommonRecord {
    int CheckNumber = 0;                      // OUT
    int SessionNumber = 0;                    // OUT
    int SessionState = 0;                     // OUT: 1 closed, 2 open, 3 open > 24 h
    int BacklogDocumentsCounter = 0;          // OUT
    int BacklogDocumentFirstNumber = 0;       // OUT
    std::string BacklogDocumentFirstDateTime; // OUT
};

// c1_GetLineLength
struct C1LineLengthRecord : C1CommonRecord {
    int LineLength = 0; // OUT
};

// c1_DeviceTest
struct C1DeviceTestRecord : C1CommonRecord {
    std::string DeviceDescription;    // OUT
    bool DemoModeIsActivated = false; // OUT (not written by the FR family)
};

// One line of a 1C text document.
struct C1DocumentLine {
    int kind = -1; // 0 text line, 1 barcode; -1 neither
    std::string Text;
    std::string BarcodeType;
    std::string Barcode;
};

// c1_PrintTextDocument
struct C1TextDocumentRecord : C1CommonRecord {
    std::vector<C1DocumentLine> lines; // in document order
};
// The command server's name for the same record.
using C1CheckPositionsRecord = C1TextDocumentRecord;

// c1_GetDataKKT: all OUT after the head.
struct C1DataKktRecord : C1CommonRecord {
    std::string KKTNumber;
    std::string KKTSerialNumber;
    bool Fiscal = false;
    std::string FFDVersionFN;
    std::string FFDVersionKKT;
    std::string FNSerialNumber;
    std::string DocumentNumber;
    std::string DateTime;
    std::string OrganizationName;
    std::string VATIN;
    std::string AddressSettle;
    std::string PlaceSettle;
    std::string TaxVariant; // comma-separated tax-system numbers
    bool OfflineMode = false;
    bool DataEncryption = false;
    bool ServiceSign = false;
    bool SaleExcisableGoods = false;
    bool SignOfGambling = false;
    bool SignOfLottery = false;
    std::string SignOfAgent; // comma-separated list
    bool BSOSing = false;
    bool CalcOnlineSign = false;
    bool PrinterAutomatic = false;
    bool AutomaticMode = false;
    std::string AutomaticNumber;
    std::string OFDOrganizationName;
    std::string OFDVATIN;
    std::string FNSWebSite;
    std::string SenderEmail;
};

// c1_OperationFN
struct C1OperationFnRecord : C1CommonRecord {
    int OperationType = 1;
    std::string CashierName;
    std::string CashierVATIN;
    std::string KKTNumber;
    std::string OrganizationName;
    std::string VATIN;
    std::string AddressSettle;
    std::string PlaceSettle;
    std::string TaxVariant; // comma-separated list
    bool OfflineMode = false;
    bool DataEncryption = false;
    bool ServiceSign = false;
    bool SaleExcisableGoods = false;
    bool SignOfGambling = false;
    bool SignOfLottery = false;
    std::string SignOfAgent; // comma-separated list
    bool BSOSing = false;
    bool CalcOnlineSign = false;
    bool PrinterAutomatic = false;
    bool AutomaticMode = false;
    std::string AutomaticNumber;
    int ReasonCode = 99;
    std::string OFDOrganizationName;
    std::string OFDVATIN;
    std::string FNSWebSite;
    std::string SenderEmail;
};

// One FiscalString position of a check package.
struct C1FiscalString {
    std::string Name;
    std::int64_t Quantity = 0;          // thousandths
    std::int64_t PriceWithDiscount = 0; // kopecks
    std::int64_t SumWithDiscount = 0;
    std::int64_t DiscountSum = 0;
    int Department = 0;
    std::string Tax; // "none", "10", "18", "20", "0", "10/110", "18/118", "20/120"
    std::int64_t TaxSum = 0; // not read by the FR family
    int SignMethodCalculation = 4;
    int SignCalculationObject = 1;
    int SignSubjectCalculationAgent = -1; // -1 = absent
    std::string PayingAgentOperation;
    std::string PayingAgentPhone;
    std::string ReceivePaymentsOperatorPhone;
    std::string MoneyTransferOperatorPhone;
    std::string MoneyTransferOperatorName;
    std::string MoneyTransferOperatorAddress;
    std::string MoneyTransferOperatorVATIN;
    std::string PurveyorPhone;
    std::string PurveyorName;
    std::string PurveyorVATIN;
    std::int64_t ExciseAmount = 0; // kopecks
    std::string CountryOfOrigin;
    std::string CustomsDeclaration;
    std::string AdditionalAttribute;
    std::string StampType;
    std::string Stamp;
    std::string GTIN;
    std::string SerialNumber;
    std::string MarkingCode;
};

// c1_ProcessCheck
struct C1CheckPackageRecord : C1CommonRecord {
    bool Electronically = false;
    std::string CashierName;
    std::string CashierVATIN;
    int PaymentType = 1;
    int TaxVariant = 0;
    std::string CustomerEmail;
    std::string CustomerPhone;
    std::string CustomerInfo;
    std::string CustomerINN;
    std::string SenderEmail;
    std::string AddressSettle;
    std::string PlaceSettle;
    int AgentSign = -1; // -1 = absent
    std::string PayingAgentOperation;
    std::string PayingAgentPhone;
    std::string ReceivePaymentsOperatorPhone;
    std::string MoneyTransferOperatorPhone;
    std::string MoneyTransferOperatorName;
    std::string MoneyTransferOperatorAddress;
    std::string MoneyTransferOperatorVATIN;
    std::string PurveyorPhone;
    std::string PurveyorName;
    std::string PurveyorVATIN;
    std::string AdditionalAttribute;
    std::string Name;  // user attribute name
    std::string Value; // user attribute value
    // The package's decoded XML text, as the client sent it: a package sent
    // again after its answer may have been lost is recognised by it.
    std::string PackageXml;
    std::vector<C1FiscalString> Positions;
    std::int64_t Cash = 0;
    std::int64_t ElectronicPayment = 0;
    std::int64_t AdvancePayment = 0;
    std::int64_t Credit = 0;
    std::int64_t CashProvision = 0;
    int CheckNumber = 0;                // OUT
    int SessionNumber = 0;              // OUT
    std::string FiscalSign;             // OUT
    std::string AddressSiteInspections; // OUT (not written by the FR family)
};

// c1_ProcessCorrectionCheck
struct C1CorrectionRecord : C1CommonRecord {
    std::string CashierName;
    std::string CashierVATIN;
    int CorrectionType = 0;
    int TaxVariant = 0;
    int PaymentType = 0;
    std::string CorrectionBaseName;
    std::string CorrectionBaseDate; // date text
    std::string CorrectionBaseNumber;
    std::int64_t Sum = 0;
    std::int64_t SumTAX10 = 0;
    std::int64_t SumTAX18 = 0;
    std::int64_t SumTAX20 = 0;
    std::int64_t SumTAX0 = 0;
    std::int64_t SumTAXNone = 0;
    std::int64_t SumTAX110 = 0;
    std::int64_t SumTAX118 = 0;
    std::int64_t SumTAX120 = 0;
    std::string AdditionalAttribute;
    std::int64_t Cash = 0;
    std::int64_t ElectronicPayment = 0;
    std::int64_t AdvancePayment = 0;
    std::int64_t Credit = 0;
    std::int64_t CashProvision = 0;
    int CheckNumber = 0;                // OUT
    int SessionNumber = 0;              // OUT
    std::string FiscalSign;             // OUT
    std::string AddressSiteInspections; // OUT (not written by the FR family)
};

// ---------------------------------------------------------------------------
// JSON (Nibo) records (names are the JSON keys)

// OpenShift and CloseShift
struct NiboShiftRecord : NiboResult {
    std::uint32_t shiftNum = 0;     // OUT
    std::uint32_t fiscalDocNum = 0; // OUT
    std::string fiscalSign;         // OUT
    std::string cashierName;        // "cashierInfo"
    std::string cashierINN;         // "cashierInfo"
    std::string address;
    std::string location;
    std::string addAttrName;
    std::string addAttrVal;
    std::string dateTime; // OUT
};

// CloseFN and ReportStatusOfSettlements
struct NiboFnReportRecord : NiboResult {
    std::string fnNum;              // OUT
    std::uint32_t fiscalDocNum = 0; // OUT
    std::string fiscalSign;         // OUT
    std::string cashierName;
    std::string cashierINN;
    std::string address;
    std::string location;
    std::string addAttrName;
    std::string addAttrVal;
    std::string dateTime; // OUT
};

// BringMoney and WithdrawMoney
struct NiboCashRecord : NiboResult {
    std::string cashierName;
    std::string cashierINN;
    std::int64_t cash = 0; // kopecks
};

// PrintReport
struct NiboReportRecord : NiboResult {
    int reportCode = 1; // 1 = X report
};

// OpenBox and FeedAndCut
struct NiboDeviceRecord : NiboResult {
    // OpenBox: drawer number, first and second pulse time, flag.
    // FeedAndCut: line count and cut flag (1 = cut) in the first two.
    std::array<std::uint8_t, 4> bytes{};
};

// Print and PrintText
struct NiboPrintElement : NiboResult {
    std::string text;   // "string" of Print, "text" of PrintText
    int forcePrint = 1; // 3 for JSON true, 0 for false
};
using NiboTextRecord = NiboPrintElement;

// PrintBarCode
struct NiboBarcodeRecord : NiboResult {
    int bcType = 0; // 0 to 5
    std::string value;
};

// PrintEgaisSlip and PrintEgaisSlipEx
struct NiboEgaisSlipRecord : NiboResult {
    std::uint32_t shiftNum = 0;
    std::uint32_t checkNum = 0;
    std::string sign;
    std::string dateTime; // PrintEgaisSlipEx
    std::string url;      // EGAIS address
    std::string inn;
    std::string kpp;
};

// PrintFDCopy
struct NiboFdCopyRecord : NiboResult {
    std::uint32_t fiscalDocNum = 0;
};

// RegisterKKT and ReregisterKKT
struct NiboRegistrationRecord : NiboResult {
    std::string dateTime;
    std::uint32_t fiscalDocNum = 0; // OUT
    std::string fiscalSign;         // OUT
    std::string regNum;             // "kkt"."regNum"
    bool encryptData = false;       // "mode" flags
    bool offline = false;
    bool forService = false;
    bool forInternet = false;
    bool ASBSO = false;
    bool automat = false;
    bool forExcisableGoods = false;
    bool forGambling = false;
    bool forLottery = false;
    bool autoMode = false;
    std::string automatNum;
    std::string ofdUrl;          // "ofd"."url"
    std::uint16_t ofdPort = 0;   // "ofd"."port"
    std::string ofdName;         // "ofd"."name"
    std::string ofdInn;          // "ofd"."inn"
    std::vector<int> taxSystem;
    std::string ownerName;       // "owner"."name"
    std::string address;         // "kkt"."address"
    std::string location;        // "kkt"."location"
    std::string ownerInn;        // "owner"."inn"
    std::uint16_t reason = 0;    // re-registration reason
    std::vector<int> agent;
    std::string cashierName;     // "cashierInfo"
    std::string cashierINN;
    std::string senderEmail;
    std::string siteFNS;
    std::string port;            // the register's port name
};

// GetRegistrationInfo: all OUT after the head.
struct NiboRegistrationInfoRecord : NiboResult {
    bool isRegistered = false;
    std::string dateTime;
    std::string inn;  // owner
    std::string name; // owner
    std::string regNum;
    bool encryptData = false;
    bool offline = false;
    bool forService = false;
    bool ASBSO = false;
    bool automat = false;
    bool forInternet = false;
    bool forExcisableGoods = false;
    bool forGambling = false;
    bool forLottery = false;
    bool forAutomat = false;
    bool forMarkedGoods = false;
    bool forLombard = false;
    bool forInsurance = false;
    bool forVendingAutomat = false;
    bool forCatering = false;
    bool forWholesaleTrade = false;
    std::string ofdName;
    std::string ofdInn;
    std::string ofdUrl;
    std::uint16_t ofdPort = 0;
    std::vector<int> taxSystem;
    std::uint16_t reason = 0;
    std::vector<int> agent;
    std::string address;
    std::string location;
    std::string siteFNS;     // not answered
    std::string senderEmail; // not answered
    std::string fnNum;       // not answered
    std::string automatNum;
    std::string kktSerialNumber; // not answered
    std::string ffdKktVer;       // not answered
    std::string ffdFnVer;        // not answered
    std::uint32_t lastDocNum = 0; // number of the last (registration) fiscal document
    std::string ffdTotalVer;
};

// GetStatus: all OUT after the head.
struct NiboStatusRecord : NiboResult {
    std::string dateTime;
    bool shiftIsOpen = false;  // "shiftInfo"."isOpen"
    std::uint32_t shiftNum = 0; // "shiftInfo"."num"
    std::string shiftLastOpen; // "shiftInfo"."lastOpen"
    // Quantity-and-sum counters of the shift; not in the JSON answer.
    std::array<std::int64_t, 6> shiftCounters{};
    bool checkIsOpen = false;      // "checkInfo"."isOpen"
    std::uint32_t checkNum = 0;    // "checkInfo"."num"
    std::uint32_t checkGoodsQty = 0; // "checkInfo"."goodsQty"
    int fnStatus = 0;              // "fnInfo"."status"
    std::string fnNum;             // "fnInfo"."fnNum"
    std::uint32_t lastDocNum = 0;  // "fnInfo"."lastDoc"."num"
    std::string lastDocDateTime;   // "fnInfo"."lastDoc"."dateTime"
    std::uint32_t unsignedDocsQty = 0;        // "fnInfo"."unsignedDocs"."qty"
    std::string unsignedDocsFirstDateTime;    // "fnInfo"."unsignedDocs"."firstDateTime"
    std::int64_t cash = 0;                    // "shiftInfo"."cash", kopecks
    std::uint32_t unsignedDocsFirstNum = 0;   // "fnInfo"."unsignedDocs"."firstNum"
    bool is24Expired = false;                 // "shiftInfo"."is24Expired"
    bool paperPresence = true;
    // Fiscal-drive warning bits 0 to 3 and 7.
    bool fnUrgentReplacement = false;
    bool fnResourcesExhausted = false;
    bool fnMemoryOverflow = false;
    bool fnOfdTimeout = false;
    bool fnCriticalError = false;
};

// GetCommonInfo: all OUT after the head.
struct NiboCommonInfo : NiboResult {
    std::string model;
    std::string programVer;
    std::string programDate;
    std::string dateTime;
    std::string crc; // not answered
    std::vector<std::uint16_t> cpl;
    std::uint16_t dpl = 0; // not answered
    std::int64_t maxGoodsSum = 0;
    std::int64_t maxCheckSum = 0;
    std::uint32_t maxGoodsQty = 0;
    std::string fnNum;
    std::string mac; // not answered
    std::string kktNum;
    std::string ffdKktVer;
    std::string ffdFnVer;
    std::string ffdTotalVer;
    std::uint32_t verProto = 0; // not filled by the FR family
};

// CheckMarkingCode
struct NiboMarkingCodeRecord : NiboResult {
    std::string mc; // raw bytes of the marking code (decoded from base64)
    std::uint32_t plannedStatus = 0;
    std::uint32_t qty = 0; // ten-thousandths of the measure unit
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    std::uint32_t measureUnit = 0;
    std::uint32_t processingMode = 0;
    std::int32_t timeout = -1; // -1 = not given
    bool OnlineCheckRun = false;
    std::uint32_t OnlineCheckNotRunErr = 0;
    bool hasOnlineCheckNotRunErr = false;
    bool hasCheckLocal = false;
    std::string MarkCode;
    std::uint32_t MarkCodeType = 0;
    std::uint32_t ProdCodeType = 0;
    std::string ProdCode;
    std::uint32_t FNCheckRes = 0;
    bool hasFNCheckVal = false;
    std::uint32_t FNCheckVal = 0;
    bool isOfflineMode = false;
};

// GetMarkingCodeCheckResult and AcceptMarkingCode
struct NiboMarkingCodeResultRecord : NiboResult {
    bool hasCheckResult = false;
    std::uint32_t StatusOISMAnswer = 0;
    std::uint32_t MarkReqCode = 0;
    std::uint32_t MarkReqRes = 0;
    std::uint32_t MarkCheckRes = 0; // AcceptMarkingCode: in, the confirmed result
    std::uint32_t ProcessingMode = 0;
    std::uint32_t MarkCodeType = 0;
    std::string MarkCode;
    bool isCompleted = false;
    int onlineResult = 0;
    std::string onlineDescription;
};
using NiboMarkingResultRecord = NiboMarkingCodeResultRecord;
using NiboMarkingAcceptRecord = NiboMarkingCodeResultRecord;

// TSPIOTSetChallenge and TSPIOTCheckChallenge
struct NiboChallengeRecord : NiboResult {
    std::string valueSent;     // "req_chk_chlg_val" / "rsp_chk_chlg_val"
    std::string valueReceived; // "rsp_get_chlg_val" / "x_fn_sid"
};

// TSPIOTSetDKMsg and TSPIOTGetDKMsg
struct NiboDkMsgRecord : NiboResult {
    std::string first;  // set: "dk_msg1" sent; get: "dk_ctrl" sent
    std::string second; // get: "dk_msg1" received
    std::string third;  // set: "hash" sent; get: "rand_ar" received
    std::string fourth; // set: "dk_ctrl" received; get: "hash" received
};

// ---------------------------------------------------------------------------
// Receipt records (OpenCheck, AddGoods, CloseCheck)

// One industry attribute of a receipt or a position.
struct NiboIndustryAttribute {
    std::string idFOIV;
    std::string docDate;
    std::string docNum;
    std::string attrValue;
};

// OpenCheck
struct NiboOpenCheckParams : NiboResult {
    std::uint32_t shiftNum = 0; // OUT
    std::uint32_t checkNum = 0; // OUT
    std::uint8_t checkType = 0xFF; // 0xFF = not given
    std::uint8_t taxSystem = 0xFF; // 0xFF = not given
    std::string address;
    std::string location;
    // "correctionInfo"
    int correctionType = 0;
    std::string causeName;
    std::string causeDocDate;
    std::string causeDocNum;
    // "agent"
    int agentCode = 255; // 255 = none
    std::string payingOp;
    std::vector<std::string> payingPhone;
    std::string transfName;
    std::string transfINN;
    std::string transfAddress;
    std::vector<std::string> transfPhone;
    std::vector<std::string> operatorPhone;
    std::vector<std::string> supplierPhone;
    // "cashierInfo"
    std::string cashierName;
    std::string cashierINN;
    int checkPrintDoc = 1; // OpenCheck's "printDoc"
    std::string automatNum;
    std::string additionalProps;
    std::string supplierINN;
    // "buyerInfo"
    std::string buyerName;
    std::string buyerINN;
    std::string senderEmail;
    // "userAttribute"
    std::string attrName;
    std::string attrValue;
    // further "buyerInfo"
    std::string birthday;
    std::string citizenship;
    int docType = -1;
    std::string docData;
    std::string buyerAddress;
    // "orcAttribute"
    std::string opTime;
    int opID = -1;
    std::string orcAttrValue;
    std::vector<NiboIndustryAttribute> industryAttribute;
    int timeZone = 0;
    bool internet = false;
};

// AddGoods
struct NiboGoodsItem : NiboResult {
    // OUT; signed, since the FR family answers -1 before any OpenCheck.
    std::int64_t shiftNum = 0;
    std::int64_t checkNum = 0; // OUT
    std::uint32_t goodsNum = 0; // OUT
    std::uint64_t taxSum = 0;   // OUT (not filled by the FR family)
    std::uint64_t goodsSum = 0; // OUT (not filled by the FR family)
    std::uint64_t checkSum = 0; // OUT (not filled by the FR family)
    std::string nomenclatureCode;
    std::uint32_t productID = 0;
    std::string productName;
    std::int64_t qty = 10000; // ten-thousandths
    std::uint32_t section = 0;
    std::int64_t exciseAmount = 0;
    std::string customsDeclaration;
    std::string countryOfOrigin;
    int taxCode = 6;
    std::int64_t price = 0; // kopecks
    std::int64_t sum = 0;
    std::uint8_t paymentFormCode = 4;
    std::uint8_t productTypeCode = 1;
    std::uint8_t agentCode = 255; // 255 = none
    std::string additionalAttribute;
    std::string payingOp;
    std::vector<std::string> payingPhone;
    std::string transfName;
    std::string transfINN;
    std::string transfAddress;
    std::vector<std::string> transfPhone;
    std::vector<std::string> operatorPhone;
    std::vector<std::string> supplierPhone;
    std::string supplierINN;
    std::string supplierName;
    std::string addInfo;
    std::string markingCode; // base64
    std::vector<NiboIndustryAttribute> industryAttribute;
    // Marking-code check data ("mcInfo"); not read by the FR family.
    std::string mc; // decoded marking code
    std::string ean;
    std::uint32_t processingMode = 0;
    bool hasPlannedStatus = false;
    std::uint8_t plannedStatus = 0;
    std::uint32_t measureUnit = 0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// One electronic payment of CloseCheck's "ecashPaymentInfo".
struct NiboEcashPayment {
    std::int64_t sum = 0;
    std::uint32_t method = 0;
    std::string ids;
    std::string addInfo;
};

// CloseCheck
struct NiboCloseCheckParams : NiboResult {
    std::uint32_t shiftNum = 0;     // OUT
    std::uint32_t checkNum = 0;     // OUT
    std::uint32_t fiscalDocNum = 0; // OUT
    std::string fiscalSign;         // OUT
    std::string checkUrl;           // OUT
    std::string dateTime;           // OUT
    std::uint32_t change = 0;       // OUT (Vcom family)
    std::string sendCheckTo;
    // "payment"
    std::int64_t cash = 0;
    std::int64_t ecash = 0;
    std::int64_t prepayment = 0;
    std::int64_t credit = 0;
    std::int64_t consideration = 0;
    std::int64_t roundingSum = 0;
    std::string addInfo;
    std::vector<NiboEcashPayment> ecashPaymentInfo;
};

// The receipt being built between OpenCheck, AddGoods and CloseCheck.
struct NiboReceipt {
    NiboResult result; // of the last CloseCheck
    NiboOpenCheckParams openParams;
    std::vector<NiboGoodsItem> goods;
    NiboCloseCheckParams closeParams;
    // FR family: the fiscal drive's last document number known before a send
    // of this receipt whose outcome stayed unknown. The next send first reads
    // back the document that follows it.
    std::optional<std::uint32_t> unknownSince;
};

} // namespace lumo::trexch
