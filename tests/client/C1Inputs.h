#pragma once
// The 1C till's inputs of the library's end-to-end tests: a shift operation's
// parameters and a one-position cash receipt.

namespace clienttest {

inline constexpr const char* kShiftInput =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<InputParameters><Parameters CashierName=\"Иванов И.И.\" CashierVATIN=\"\"/></InputParameters>";

inline constexpr const char* kCheckPackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<CheckPackage>"
    "<Parameters CashierName=\"Иванов И.И.\" PaymentType=\"1\" TaxVariant=\"0\"/>"
    "<Positions>"
    "<FiscalString Name=\"Молоко\" Quantity=\"3\" PriceWithDiscount=\"89.90\" SumWithDiscount=\"269.70\""
    " Tax=\"none\" SignMethodCalculation=\"4\" SignCalculationObject=\"1\"/>"
    "</Positions>"
    "<Payments Cash=\"300.00\" ElectronicPayment=\"0\" AdvancePayment=\"0\" Credit=\"0\" CashProvision=\"0\"/>"
    "</CheckPackage>";

} // namespace clienttest
