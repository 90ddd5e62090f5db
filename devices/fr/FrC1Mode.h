// The 1C driver command set of an FR-family register. Every operation turns
// its record into FR commands sent through the holder's frame engine and
// fills the record's outputs and result pair; nothing is kept between calls.
//
// Receipts and corrections (FrC1Mode.cpp) go out as one TLV list each, and
// their numbers and fiscal sign are read back afterwards; the other
// operations are in FrC1ModeOps.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/fr/C1Mode.h"
#include "devices/fr/ServiceLayer.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {

// Fiscal tags (and the register's own tags 900, 901 and 915) of the 1C
// command set's documents.
namespace c1 {
enum C1Tag : std::uint16_t {
    TagWorkModes = 900,
    TagTaxRate = 901,
    TagCashAmount = 915,
    TagTransferOperatorAddress = 1005,
    TagCustomerContact = 1008,
    TagSettleAddress = 1009,
    TagKktSerialNumber = 1013,
    TagTransferOperatorVatin = 1016,
    TagOfdVatin = 1017,
    TagUserVatin = 1018,
    TagCorrectionSum = 1020,
    TagCashier = 1021,
    TagQuantity = 1023,
    TagTransferOperatorName = 1026,
    TagItemName = 1030,
    TagCash = 1031,
    TagAutomatNumber = 1036,
    TagKktRegNumber = 1037,
    TagPayingAgentOperation = 1044,
    TagOfdName = 1046,
    TagOrganizationName = 1048,
    TagPaymentType = 1054,
    TagTaxSystem = 1055,
    TagAgentSigns = 1057,
    TagPosition = 1059,
    TagFnsSite = 1060,
    TagTaxSystems = 1062,
    TagPayingAgentPhone = 1073,
    TagReceivePaymentsOperatorPhone = 1074,
    TagTransferOperatorPhone = 1075,
    TagPrice = 1079,
    TagElectronicPayment = 1081,
    TagUserAttribute = 1084,
    TagUserAttributeName = 1085,
    TagUserAttributeValue = 1086,
    TagReregistrationReason = 1101,
    TagSumTax20 = 1102,
    TagSumTax10 = 1103,
    TagSumTax0 = 1104,
    TagSumTaxNone = 1105,
    TagSumTax120 = 1106,
    TagSumTax110 = 1107,
    TagSenderEmail = 1117,
    TagLottery = 1126,
    TagNomenclatureCode = 1162,
    TagSupplierPhone = 1171,
    TagCorrectionType = 1173,
    TagCorrectionBasis = 1174,
    TagCorrectionBaseName = 1177,
    TagCorrectionBaseDate = 1178,
    TagCorrectionBaseNumber = 1179,
    TagSettlePlace = 1187,
    TagItemAdditionalAttribute = 1191,
    TagAdditionalAttribute = 1192,
    TagGambling = 1193,
    TagCashierVatin = 1203,
    TagExcisable = 1207,
    TagCalculationObject = 1212,
    TagCalculationMethod = 1214,
    TagAdvancePayment = 1215,
    TagCredit = 1216,
    TagCashProvision = 1217,
    TagPrinterAutomatic = 1221,
    TagItemAgentSign = 1222,
    TagAgentData = 1223,
    TagSupplierData = 1224,
    TagSupplierName = 1225,
    TagSupplierVatin = 1226,
    TagCustomerInfo = 1227,
    TagCustomerVatin = 1228,
    TagExciseAmount = 1229,
    TagCountryOfOrigin = 1230,
    TagCustomsDeclaration = 1231,
};
} // namespace c1

class FrC1Mode : public C1Mode {
public:
    // Both checks of a receipt switched off.
    static constexpr std::uint8_t kNoCheck = 0xFF;

    FrC1Mode(std::shared_ptr<TrExch> exch, std::shared_ptr<ServiceLayer> service);
    ~FrC1Mode() override = default;

    int c1_GetDataKKT(C1DataKktRecord& rec) override;
    int c1_OperationFN(C1OperationFnRecord& rec) override;
    int c1_OpenShift(C1ShiftRecord& rec) override;
    int c1_CloseShift(C1ShiftResultRecord& rec) override;
    // Runs the receipt with both checks off.
    int c1_ProcessCheck(C1CheckPackageRecord& rec) override;
    int c1_ProcessCorrectionCheck(C1CorrectionRecord& rec) override;
    int c1_PrintTextDocument(C1TextDocumentRecord& rec) override;
    int c1_CashInOutCome(C1CashRecord& rec) override;
    int c1_PrintXReport(C1CashierRecord& rec) override;
    int c1_GetCurrentStatus(C1StatusRecord& rec) override;
    int c1_ReportCurrentStatusOfSettlements(C1ShiftResultRecord& rec) override;
    int c1_OpenCashDrawer(C1CommonRecord& rec) override;
    int c1_GetLineLength(C1LineLengthRecord& rec) override;
    int c1_DeviceTest(C1DeviceTestRecord& rec) override;

    // taxSystems: the registered taxation systems (bit n for TaxVariant n),
    // 0xFF for no check. agentSigns: the registered agent signs; 0 refuses
    // receipt-level agent data, 0xFF (or any other value) allows it.
    int c1_ProcessCheck(C1CheckPackageRecord& rec, std::uint8_t taxSystems,
                        std::uint8_t agentSigns);

private:
    // The three ways a result pair is filled.
    int answerFailure(NiboResult& rec, int code, const FrAnswer& answer);
    int ownCode(NiboResult& rec, int code);
    int successText(NiboResult& rec);

    // After a fiscal document: the number of the last fiscal document into
    // checkNumber, its fiscal sign, the shift number, and for a correction
    // the shift's receipt counter into checkNumber. Fills what the reads
    // give; true when all three succeeded.
    bool readBackDocument(int& checkNumber, std::string& fiscalSign, int& sessionNumber,
                          bool correction);
    // The shift reads after a shift operation (206, 200, and for a closing
    // report 204); true when all of them succeeded.
    bool readBackShift(C1ShiftRecord& rec, C1ShiftResultRecord* closing);

    std::shared_ptr<TrExch> exch_;
    std::shared_ptr<ServiceLayer> service_;
};

} // namespace lumo::trexch
