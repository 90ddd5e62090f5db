// "OpenCheck", "AddGoods" and "CloseCheck": a receipt built on the register
// one step per command. The handlers check the few fields the register
// would otherwise take wrongly, before any session is touched.
#include <ctime>
#include <exception>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// Builds a receipt over separate commands: one opens it, one adds a position, one closes it. Each
// handler reads the JSON into a fresh record, refuses numbers that do not fit, opens a session
// frame, passes the record to the Holder and copies its outputs into the answer if the outcome was
// a success. Opening and adding also check field values before the frame is opened. The handlers
// keep no receipt state between commands; session and device are found anew through the frame. The
// year that decides which tax codes are allowed comes from a replaceable source.
constexpr int kWrongTaxCode = 601;
constexpr int kWrongTaxSystem = 602;
constexpr int kWrongSubject = 632;
constexpr const char* kTextWrongTaxCode = "Некорректный код налоговой ставки";
constexpr const char* kTextWrongTaxSystem = "Неверно указана система налогообложения";
constexpr const char* kTextWrongSubject = "Некорректный признак предмета расчета";

// The agent data shared by receipts and positions.
template <class Record, class Code>
void readAgent(const json::Value& group, Record& rec, Code& code, FieldReader& r)
{
    // Works for both record types because they name these fields alike. The code is passed
    // separately by reference and limited to 0..255, so 256 marks the reader.
    forEachPair(group, [&](const std::string& name, const json::Value& v) {
        if (name == "code")
            r.number(v, code, 0, 255);
        else if (name == "payingOp")
            r.text(v, rec.payingOp);
        else if (name == "transfName")
            r.text(v, rec.transfName);
        else if (name == "transfINN")
            r.text(v, rec.transfINN);
        else if (name == "transfAddress")
            r.text(v, rec.transfAddress);
        else if (name == "supplierINN")
            r.text(v, rec.supplierINN);
        else if (name == "payingPhone" || name == "transfPhone" || name == "operatorPhone" ||
                 name == "supplierPhone") {
            // The four phone lists differ only in their target, so the key picks the list and one
            // loop fills it. A value that is not an array adds nothing.
            auto& list = name == "payingPhone"   ? rec.payingPhone
                         : name == "transfPhone" ? rec.transfPhone
                         : name == "operatorPhone" ? rec.operatorPhone
                                                   : rec.supplierPhone;
            if (v.isArray())
                for (const json::Value& e : v.getArray())
                    r.appendText(e, list);
        }
    });
}

// Industry attributes; `valueKey` is "attrValue" for a receipt and "value"
// for a position. A group with all four texts empty says nothing.
void readIndustryAttributes(const json::Value& list, const char* valueKey,
                            std::vector<NiboIndustryAttribute>& out, const FieldReader& r)
{
    // A list of the wrong shape is ignored rather than refused, and so is an entry below that is
    // not an object.
    if (!list.isArray())
        return;
    for (const json::Value& group : list.getArray()) {
        if (!group.isObject())
            continue;
        NiboIndustryAttribute a;
        forEachPair(group, [&](const std::string& name, const json::Value& v) {
            if (name == "idFOIV")
                r.text(v, a.idFOIV);
            else if (name == "docDate")
                r.text(v, a.docDate);
            else if (name == "docNum")
                r.text(v, a.docNum);
            else if (name == valueKey)
                r.text(v, a.attrValue);
        });
        // One filled text is enough to keep a group: an entry with only "docNum" is passed on with
        // its other three texts empty.
        if (!a.idFOIV.empty() || !a.docDate.empty() || !a.docNum.empty() || !a.attrValue.empty())
            out.push_back(std::move(a));
    }
}

// The leading decimal digits of a text (after blanks and a sign), as the
// buyer's document type; 0 when there are none. A number beyond `int` marks
// the reader.
int leadingNumber(const std::string& text, FieldReader& r)
{
    // Reads like atoi but with a range check: " 21 abc" gives 21, "-5" gives -5 and "abc" gives 0.
    std::size_t i = 0;
    // Codes 9 to 13 are the ASCII tab, line feed, vertical tab, form feed and carriage return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // Tested after each digit, so `n` cannot overflow however long the text is. 2147483648
        // itself must pass here, because with a minus sign it is the smallest 32-bit int.
        if (n > 2147483648LL) {
            r.fail();
            return 0;
        }
    }
    n = negative ? -n : n;
    // Only +2147483648 can still be too large at this point: "-2147483648" is accepted,
    // "2147483648" marks the reader.
    if (n > 2147483647LL) {
        r.fail();
        return 0;
    }
    return static_cast<int>(n);
}

// Name and INN are accepted under two keys each, and both spellings write the same field, so a
// request may use either.
void readBuyer(const json::Value& group, NiboOpenCheckParams& rec, FieldReader& r)
{
    forEachPair(group, [&](const std::string& name, const json::Value& v) {
        if (name == "buyerName" || name == "name")
            r.text(v, rec.buyerName);
        else if (name == "buyerINN" || name == "inn")
            r.text(v, rec.buyerINN);
        else if (name == "birthday")
            r.text(v, rec.birthday);
        else if (name == "citizenship")
            r.text(v, rec.citizenship);
        else if (name == "docData")
            r.text(v, rec.docData);
        else if (name == "address")
            r.text(v, rec.buyerAddress);
        else if (name == "docType" && v.isString()) {
            // Zero means that the text had no usable number, so the record keeps the type it had.
            // A number out of range also returns 0, but it has marked the reader and the whole
            // request is refused.
            const int type = leadingNumber(v.getString(), r);
            if (type != 0)
                rec.docType = type;
        }
    });
}

void readCorrection(const json::Value& group, NiboOpenCheckParams& rec, FieldReader& r)
{
    forEachPair(group, [&](const std::string& name, const json::Value& v) {
        if (name == "correctionType")
            r.number(v, rec.correctionType);
        else if (name == "causeName")
            r.text(v, rec.causeName);
        else if (name == "causeDocDate")
            r.text(v, rec.causeDocDate);
        else if (name == "causeDocNum")
            r.text(v, rec.causeDocNum);
    });
}

// Takes the two target strings instead of a record, so it does not depend on the record's type.
void readCashier(const json::Value& group, std::string& name, std::string& inn, FieldReader& r)
{
    forEachPair(group, [&](const std::string& key, const json::Value& v) {
        if (key == "cashierName")
            r.text(v, name);
        else if (key == "cashierINN")
            r.text(v, inn);
    });
}

// Flattens the nested groups of the request into one record. Keys not named here are skipped, and
// numbers that do not fit are left for the caller to find in the reader.
void readOpenCheck(const json::Value& request, NiboOpenCheckParams& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "checkType")
            r.number(v, rec.checkType);
        else if (name == "taxSystem")
            r.number(v, rec.taxSystem);
        else if (name == "additionalProps")
            r.text(v, rec.additionalProps);
        else if (name == "senderEmail")
            r.text(v, rec.senderEmail);
        else if (name == "cashierInfo")
            readCashier(v, rec.cashierName, rec.cashierINN, r);
        else if (name == "buyerInfo")
            readBuyer(v, rec, r);
        else if (name == "correctionInfo")
            readCorrection(v, rec, r);
        else if (name == "agent")
            readAgent(v, rec, rec.agentCode, r);
        else if (name == "userAttribute")
            forEachPair(v, [&](const std::string& key, const json::Value& a) {
                // "attrValue" also occurs in "orcAttribute" and "industryAttribute"; each group
                // has its own loop so that the same key lands in a different field.
                if (key == "attrName")
                    r.text(a, rec.attrName);
                else if (key == "attrValue")
                    r.text(a, rec.attrValue);
            });
        else if (name == "printDoc" && v.isBool()) {
            // Two fields carry this choice and must agree: true sets checkPrintDoc to 1, false to
            // 0. Without a boolean "printDoc" both keep their defaults.
            rec.printDoc = v.getBool();
            rec.checkPrintDoc = rec.printDoc ? 1 : 0;
        } else if (name == "address")
            r.text(v, rec.address);
        else if (name == "location")
            r.text(v, rec.location);
        else if (name == "orcAttribute")
            forEachPair(v, [&](const std::string& key, const json::Value& a) {
                if (key == "opID")
                    r.number(a, rec.opID);
                else if (key == "opTime")
                    r.text(a, rec.opTime);
                else if (key == "attrValue")
                    r.text(a, rec.orcAttrValue);
            });
        else if (name == "industryAttribute")
            readIndustryAttributes(v, "attrValue", rec.industryAttribute, r);
        else if (name == "timeZone")
            r.number(v, rec.timeZone);
        else if (name == "internet")
            r.flag(v, rec.internet);
    });
}

// hasPlannedStatus records that the client sent a status, which the number alone could not show if
// it equalled the default. Decoding "mc" may throw; the exception passes through the readers up to
// cmdAddGoods, which turns it into a refusal.
void readMcInfo(const json::Value& group, NiboGoodsItem& rec, FieldReader& r)
{
    forEachPair(group, [&](const std::string& name, const json::Value& v) {
        if (name == "mc" && v.isString())
            rec.mc = decodeMarkingCode(v.getString(), 1);
        else if (name == "ean")
            r.text(v, rec.ean);
        else if (name == "processingMode")
            r.number(v, rec.processingMode);
        else if (name == "plannedStatus" && v.isInteger()) {
            r.number(v, rec.plannedStatus);
            rec.hasPlannedStatus = true;  // an out-of-range one refuses the request
        } else if (name == "part")
            forEachPair(v, [&](const std::string& key, const json::Value& p) {
                // Both halves of the fraction are read independently; nothing here checks that
                // they come together or that the denominator is not zero.
                if (key == "numerator")
                    r.number(p, rec.numerator);
                else if (key == "denominator")
                    r.number(p, rec.denominator);
            });
    });
}

// Reads an AddGoods request. The 64-bit fields checked later keep their
// whole value in `taxCode`, so that the VAT rule sees what the client sent.
void readAddGoods(const json::Value& request, NiboGoodsItem& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "nomenclatureCode")
            r.text(v, rec.nomenclatureCode);
        else if (name == "productID")
            r.number(v, rec.productID);
        else if (name == "productName")
            r.text(v, rec.productName);
        else if (name == "qty")
            r.int64(v, rec.qty);
        else if (name == "section")
            r.number(v, rec.section);
        else if (name == "taxCode")
            r.number(v, rec.taxCode, 0, 255);
        else if (name == "paymentFormCode")
            r.number(v, rec.paymentFormCode);
        else if (name == "productTypeCode")
            r.number(v, rec.productTypeCode);
        else if (name == "price")
            r.int64(v, rec.price);
        else if (name == "sum")
            r.int64(v, rec.sum);
        else if (name == "agent") {
            // The group is walked twice: readAgent takes the fields that receipts share with
            // positions, and the second pass picks up "supplierName", which is read for positions
            // only.
            readAgent(v, rec, rec.agentCode, r);
            forEachPair(v, [&](const std::string& key, const json::Value& a) {
                if (key == "supplierName")
                    r.text(a, rec.supplierName);
            });
        } else if (name == "addInfo")
            r.text(v, rec.addInfo);
        else if (name == "additionalAttribute")
            r.text(v, rec.additionalAttribute);
        else if (name == "markingCode")
            r.text(v, rec.markingCode);
        else if (name == "countryOfOrigin")
            r.text(v, rec.countryOfOrigin);
        else if (name == "customsDeclaration")
            r.text(v, rec.customsDeclaration);
        else if (name == "exciseAmount")
            r.number(v, rec.exciseAmount, std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max());
        else if (name == "measureUnit")
            r.number(v, rec.measureUnit);
        else if (name == "mcInfo")
            readMcInfo(v, rec, r);
        else if (name == "industryAttribute")
            readIndustryAttributes(v, "value", rec.industryAttribute, r);
    });
}

void readEcashPayments(const json::Value& list, NiboCloseCheckParams& rec, FieldReader& r)
{
    // Anything but an array leaves the payment list as it is, and elements that are not objects
    // are passed over.
    if (!list.isArray())
        return;
    for (const json::Value& group : list.getArray()) {
        if (!group.isObject())
            continue;
        NiboEcashPayment p;
        forEachPair(group, [&](const std::string& name, const json::Value& v) {
            // The sum has to fit 32 signed bits, unlike the totals under "payment", which are read
            // as 64-bit values.
            if (name == "sum")
                r.number(v, p.sum, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max());
            else if (name == "method")
                r.number(v, p.method);
            else if (name == "ids")
                r.text(v, p.ids);
            else if (name == "addInfo")
                r.text(v, p.addInfo);
        });
        // The method alone does not make a payment: {"method": 1} is dropped, while a zero sum
        // with "ids" or "addInfo" is kept.
        if (p.sum != 0 || !p.ids.empty() || !p.addInfo.empty())
            rec.ecashPaymentInfo.push_back(std::move(p));
    }
}

// Splits "payment" into its five kinds of money. The amounts are not compared with each other or
// with the receipt's total here; the record goes to the register as read.
void readCloseCheck(const json::Value& request, NiboCloseCheckParams& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "sendCheckTo")
            r.text(v, rec.sendCheckTo);
        else if (name == "payment")
            forEachPair(v, [&](const std::string& key, const json::Value& p) {
                if (key == "cash")
                    r.int64(p, rec.cash);
                else if (key == "ecash")
                    r.int64(p, rec.ecash);
                else if (key == "prepayment")
                    r.int64(p, rec.prepayment);
                else if (key == "credit")
                    r.int64(p, rec.credit);
                else if (key == "consideration")
                    r.int64(p, rec.consideration);
            });
        else if (name == "roundingSum")
            r.int64(v, rec.roundingSum);
        else if (name == "addInfo")
            r.text(v, rec.addInfo);
        else if (name == "ecashPaymentInfo")
            readEcashPayments(v, rec, r);
    });
}

bool refuse(json::Value& answer, int code, const char* text, std::string& out)
{
    // Starts from a new object so that the refusal carries nothing that was put into the answer
    // earlier.
    answer = json::Value::object();
    fillResult(answer, code, text);
    return writeAnswer(answer, out);
}

// The first failed check of an OpenCheck request, or 0. A tax system that is
// wrong is named even when the check type is wrong too.
int openCheckRefusal(const NiboOpenCheckParams& rec)
{
    // Runs before the check type because the first failure returns: tax system 6 with check type 9
    // answers 602, while tax system 5 with check type 9 answers the field-format code.
    if (rec.taxSystem > 5)
        return kWrongTaxSystem;
    if (rec.checkType > 7)
        return kWrongFieldFormat;
    return 0;
}

// Must know each code that the two refusal checks can return. One without its own case gets the
// field-format text, which is right for kWrongFieldFormat but would mislead for a newly added
// code.
const char* refusalText(int code)
{
    switch (code) {
    case kWrongTaxCode:
        return kTextWrongTaxCode;
    case kWrongTaxSystem:
        return kTextWrongTaxSystem;
    case kWrongSubject:
        return kTextWrongSubject;
    default:
        return kTextWrongFieldFormat;
    }
}

// The refusal of an AddGoods request, or 0. The checks run in turn and a
// later failure replaces an earlier one, so a wrong subject is named even
// when the tax code is wrong too.
int addGoodsRefusal(const NiboGoodsItem& rec, int year)
{
    // Examples for 2026: tax code 0 with subject 34 answers 632, tax code 0 with subject 1 answers
    // 601, and tax code 0 with subject 1 and a negative price answers the field-format code.
    int code = 0;
    // Accepts 1 to 12. The failure is only noted, so that the checks further down can still
    // replace it.
    if (rec.taxCode == 0 || rec.taxCode > 12)
        code = kWrongTaxCode;
    // The 22 % rates (11 and 12) exist from 2026 on.
    if (year < 2026 && rec.taxCode > 10)
        return kWrongTaxCode;
    // Accepts subjects 1 to 33. The sign checks hang on the else, so a negative amount is not
    // reported while the subject is wrong.
    if (rec.productTypeCode == 0 || rec.productTypeCode > 33)
        code = kWrongSubject;
    else if (rec.qty < 0 || rec.price < 0 || rec.sum < 0 || rec.exciseAmount < 0)
        code = kWrongFieldFormat;
    return code;
}

bool cmdOpenCheck(CommandServer& server, const json::Value& request, std::string& out)
{
    // The same object serves the refusals, the session frame and the final answer. Reading and
    // checking come first, so a malformed receipt is refused without touching the register.
    json::Value answer = json::Value::object();
    NiboOpenCheckParams rec;
    FieldReader reader;
    readOpenCheck(request, rec, reader);
    if (reader.outOfRange())
        return refuse(answer, kWrongFieldFormat, kTextWrongFieldFormat, out);
    // The check returns 0 for a good request, which makes the condition false and lets the handler
    // go on.
    if (const int code = openCheckRefusal(rec))
        return refuse(answer, code, refusalText(code), out);
    // A correction without a cause document says "0"; the register wants none.
    if (rec.correctionType == 0 && rec.causeDocNum == "0")
        rec.causeDocNum.clear();

    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    // The record carries the device's session into the call, so it is filled in after the frame is
    // open and before OpenCheck runs.
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->OpenCheck(rec);
    fillOutcome(answer, *target, rc, rec);
    // The numbers are outputs of the operation, so they are reported only once fillOutcome has
    // recorded a success.
    if (answerSucceeded(answer)) {
        answer.push("shiftNum", rec.shiftNum);
        answer.push("checkNum", rec.checkNum);
    }
    return writeAnswer(answer, out);
}

void appendAddGoodsOutput(json::Value& answer, const NiboGoodsItem& rec)
{
    answer.push("shiftNum", rec.shiftNum);
    answer.push("checkNum", rec.checkNum);
    answer.push("goodsNum", rec.goodsNum);
    // A zero sum is left out rather than sent as 0, so a client has to treat a missing "goodsSum",
    // "taxSum" or "checkSum" as zero.
    if (rec.goodsSum != 0)
        answer.push("goodsSum", rec.goodsSum);
    if (rec.taxSum != 0)
        answer.push("taxSum", rec.taxSum);
    if (rec.checkSum != 0)
        answer.push("checkSum", rec.checkSum);
}

// Does the work of AddGoods for a given year and lets exceptions through; cmdAddGoods must stay
// around it to turn them into an answer.
bool addGoods(CommandServer& server, const json::Value& request, std::string& out, int year)
{
    json::Value answer = json::Value::object();
    NiboGoodsItem rec;
    rec.qty = 0;  // a position without "qty" counts none
    FieldReader reader;
    readAddGoods(request, rec, reader);
    // Comes before the value checks: tax code 300 does not fit 0..255 and is refused as a format
    // error, while 13 fits and is refused below as a wrong tax code.
    if (reader.outOfRange())
        return refuse(answer, kWrongFieldFormat, kTextWrongFieldFormat, out);
    if (const int code = addGoodsRefusal(rec, year))
        return refuse(answer, code, refusalText(code), out);

    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->AddGoods(rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer))
        appendAddGoodsOutput(answer, rec);
    return writeAnswer(answer, out);
}

// A position that cannot be read (a marking code that is not base64, for
// one) is a malformed request, not an unknown command.
bool cmdAddGoods(CommandServer& server, const json::Value& request, std::string& out,
                 const YearSource& year)
{
    try {
        // An empty source falls back to the local clock. The year is asked for on each request, so
        // a service that runs over New Year applies the new rate rule without a restart.
        return addGoods(server, request, out, year ? year() : localCalendarYear());
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "cmdAddGoods() Exception is ", cp1251ToUtf8(e.what()));
    }
    // Reached only after an exception. The answer inside addGoods is gone by then, so a new one is
    // built. The try block covers the device call too, so an exception from there gets the same
    // format refusal.
    json::Value answer = json::Value::object();
    return refuse(answer, kWrongFieldFormat, kTextWrongFieldFormat, out);
}

void appendCloseCheckOutput(json::Value& answer, const NiboCloseCheckParams& rec)
{
    answer.push("shiftNum", rec.shiftNum);
    // Number, link, time and change are left out when zero or empty, while the shift, the fiscal
    // document number and the fiscal sign are sent on every success.
    if (rec.checkNum != 0)
        answer.push("checkNum", rec.checkNum);
    answer.push("fiscalDocNum", rec.fiscalDocNum);
    answer.push("fiscalSign", rec.fiscalSign);
    if (!rec.checkUrl.empty())
        answer.push("checkUrl", rec.checkUrl);
    if (!rec.dateTime.empty())
        answer.push("dateTime", rec.dateTime);
    if (rec.change != 0)
        answer.push("changeSum", rec.change);
}

bool cmdCloseCheck(CommandServer& server, const json::Value& request, std::string& out)
{
    // Follows the path of OpenCheck without a step for refusing field values: only numbers that do
    // not fit are turned down before the frame is opened.
    json::Value answer = json::Value::object();
    NiboCloseCheckParams rec;
    FieldReader reader;
    readCloseCheck(request, rec, reader);
    if (reader.outOfRange())
        return refuse(answer, kWrongFieldFormat, kTextWrongFieldFormat, out);

    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->CloseCheck(rec);
    fillOutcome(answer, *target, rc, rec);
    if (answerSucceeded(answer))
        appendCloseCheckOutput(answer, rec);
    return writeAnswer(answer, out);
}

} // namespace

// Gives the year in the machine's own time zone, so the change of year happens at local midnight,
// not at UTC midnight.
int localCalendarYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900: 126 stands for 2026.
    return local.tm_year + 1900;
}

void registerReceiptCommands(CommandTable& table, YearSource year)
{
    table.bind("OpenCheck", cmdOpenCheck);
    // AddGoods needs the year source besides the usual three arguments, so a lambda owns it and
    // adds it to each call. The source therefore lives as long as the table's handler.
    table.bind("AddGoods", [year = std::move(year)](CommandServer& server,
                                                    const json::Value& request, std::string& out) {
        return cmdAddGoods(server, request, out, year);
    });
    table.bind("CloseCheck", cmdCloseCheck);
}

} // namespace tilvard
