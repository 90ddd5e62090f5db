/*
 * Turns one position element of a check package into a position record. The attributes are read
 * one after another into the record, and the goods code is brought to the register's fixed widths
 * once its marking type is known. A missing required attribute throws, so the caller never
 * receives a half-read position.
 */
#include "c1xml/C1Positions.h"

#include "c1xml/C1AgentData.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

namespace {

constexpr std::size_t kGtinWidth = 14;
constexpr std::size_t kSerialWidth = 11;

const std::string kAt = "<xmlattr>.";
const std::string kCodeAt = "GoodCodeData.<xmlattr>.";
const std::string kAgentAt = "AgentData.<xmlattr>.";
const std::string kPurveyorAt = "PurveyorData.<xmlattr>.";

// A GTIN has 14 digits at most; anything beyond is cut off.
std::string gtinText(const std::string& text)
{
    // A text of 20 characters keeps its first 14; a shorter or empty one is returned unchanged.
    return text.substr(0, kGtinWidth);
}

void readGoodsCode(const Tree& t, C1FiscalString& p)
{
    readOptional(t, kCodeAt + "StampType", p.StampType, parseText);
    readOptional(t, kCodeAt + "Stamp", p.Stamp, parseText);
    readOptional(t, kCodeAt + "GTIN", p.GTIN, gtinText);
    readOptional(t, kCodeAt + "SerialNumber", p.SerialNumber, parseText);
    readOptional(t, kCodeAt + "MarkingCode", p.MarkingCode, parseText);
}

} // namespace

void normaliseGoodsCode(C1FiscalString& p)
{
    // The marking type is compared as text, so "2" would not match. MarkingCode and Stamp stay as
    // they were read.
    if (p.StampType == "02") {
        p.GTIN.clear();
        p.SerialNumber.clear();
        return;
    }
    // An empty GTIN stays empty instead of becoming fourteen zeros. One of 13 characters gets a
    // single "0" in front, one of 8 gets six.
    if (!p.GTIN.empty() && p.GTIN.size() < kGtinWidth)
        p.GTIN.insert(0, kGtinWidth - p.GTIN.size(), '0');
    // A serial number of 3 characters gets 8 blanks behind it; one of 11 or more is left alone.
    if (!p.SerialNumber.empty() && p.SerialNumber.size() < kSerialWidth)
        p.SerialNumber.append(kSerialWidth - p.SerialNumber.size(), ' ');
}

C1FiscalString readFiscalString(const Tree& t)
{
    C1FiscalString p;
    readRequired(t, kAt + "Name", p.Name, parseText);
    readRequired(t, kAt + "Quantity", p.Quantity, parseQuantity);
    readRequired(t, kAt + "PriceWithDiscount", p.PriceWithDiscount, parseMoney);
    readRequired(t, kAt + "SumWithDiscount", p.SumWithDiscount, parseMoney);
    readOptional(t, kAt + "DiscountSum", p.DiscountSum, parseMoney);
    readOptional(t, kAt + "Department", p.Department, parseInteger);
    readRequired(t, kAt + "Tax", p.Tax, parseText);
    readOptional(t, kAt + "SignMethodCalculation", p.SignMethodCalculation, parseInteger);
    readOptional(t, kAt + "SignCalculationObject", p.SignCalculationObject, parseInteger);
    readGoodsCode(t, p);
    // Has to follow readGoodsCode, because StampType decides whether the GTIN and serial number
    // are kept or cleared.
    normaliseGoodsCode(p);
    readOptional(t, kAt + "ExciseAmount", p.ExciseAmount, parseMoney);
    readOptional(t, kAt + "AdditionalAttribute", p.AdditionalAttribute, parseText);
    readOptional(t, kAt + "CountryOfOrigin", p.CountryOfOrigin, parseText);
    readOptional(t, kAt + "CustomsDeclaration", p.CustomsDeclaration, parseText);
    readOptional(t, kAt + "SignSubjectCalculationAgent", p.SignSubjectCalculationAgent,
                 parseInteger);
    readAgentAndPurveyor(t, p, kAgentAt, kPurveyorAt);
    return p;
}

} // namespace tilvard::c1xml
