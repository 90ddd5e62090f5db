// The receipt commands: "OpenCheck", "AddGoods", "CloseCheck", "ResetCheck"
// and "RepeatPrint".
#include "client/AnswerWalk.h"
#include "client/ClientCodes.h"
#include "client/Frame.h"
#include "client/KktProtocol.h"
#include "client/protocol/AnswerValues.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace morlettlib {

namespace {

// Translates receipt records and arguments into request members, leaving out what the caller did
// not fill. The helpers each append one nested object or one optional member, and OpenCheck,
// AddGoods and CloseCheck call them while building a request, then bind the answer's numbers to a
// record. What counts as not filled differs by field: empty text, 0, -1 or 255. The methods do not
// track whether a receipt is open, so the order of opening, adding, and closing or resetting rests
// with the caller.
constexpr std::uint8_t kCorrectionIncome = 4;
constexpr std::uint8_t kCorrectionOutcome = 5;
// Counted on the record's scale, which is one above the wire's: 7 here is sent as code 6.
constexpr std::uint8_t kLastAgentType = 7;
// Marks a position without an agent. Zero cannot do that, because a position's code is sent as
// stored and 0 is a code of its own.
constexpr std::uint8_t kNoGoodsAgent = 255;

// Decides whether "correctionInfo" is sent. For every type but 4 and 5, OpenCheck ignores its
// correction type and cause arguments.
bool isCorrection(std::uint8_t checkType)
{
    return checkType == kCorrectionIncome || checkType == kCorrectionOutcome;
}

void pushCorrection(json::Value& req, std::uint8_t correctionType, const std::string& causeName,
                    const std::string& causeDocDate, const std::string& causeDocNum)
{
    // push returns the member it has just added, so the lines below fill the nested object in
    // place inside the request.
    json::Value& c = req.push("correctionInfo", json::Value::object());
    c.push("correctionType", correctionType);
    c.push("causeName", causeName);
    c.push("causeDocDate", causeDocDate);
    c.push("causeDocNum", causeDocNum);
}

// The receipt's agent: the record holds the type plus one, the wire the type.
void pushCheckAgent(json::Value& req, const KktRecords::CHECK_INFO& info)
{
    json::Value& agent = req.push("agent", json::Value::object());
    // agentType 1 goes out as 0 and 7 as 6. OpenCheck calls this only for 1 to 7, so the result is
    // never negative.
    agent.push("code", info.agentType - 1);
    agent.push("supplierPhone", textArray(info.supplierPhone));
    // The type picks the set of details: 1 and 2 send the paying operation and the transfer
    // operator, 3 and 4 the paying and operator phones, 5 to 7 only the supplier's data. Within a
    // set, members go out even when empty, unlike those of a position's agent.
    if (info.agentType == 1 || info.agentType == 2) {
        agent.push("payingOp", info.payingOp);
        agent.push("payingPhone", textArray(info.payingPhone));
        agent.push("transfName", info.transfName);
        agent.push("transfINN", info.transfINN);
        agent.push("transfAddress", info.transfAddress);
        agent.push("transfPhone", textArray(info.transfPhone));
    } else if (info.agentType == 3 || info.agentType == 4) {
        agent.push("payingPhone", textArray(info.payingPhone));
        agent.push("operatorPhone", textArray(info.operatorPhone));
    }
    if (!info.supplierINN.empty())
        agent.push("supplierINN", info.supplierINN);
}

// An empty value leaves the member out altogether instead of sending it as "". The overload below
// does the same for lists.
void pushIfAny(json::Value& obj, const char* name, const std::string& text)
{
    if (!text.empty())
        obj.push(name, text);
}

void pushIfAny(json::Value& obj, const char* name, const std::vector<std::string>& list)
{
    if (!list.empty())
        obj.push(name, textArray(list));
}

// A position's agent: its code as stored, then whatever is filled.
void pushGoodsAgent(json::Value& req, const KktRecords::GOODS_INFO& g)
{
    json::Value& agent = req.push("agent", json::Value::object());
    // No one is subtracted here, unlike the receipt's agent: agentCode 6 and agentType 7 both
    // travel as code 6.
    agent.push("code", g.agentCode);
    pushIfAny(agent, "supplierPhone", g.supplierPhone);
    pushIfAny(agent, "payingOp", g.payingOp);
    pushIfAny(agent, "payingPhone", g.payingPhone);
    pushIfAny(agent, "transfName", g.transfName);
    pushIfAny(agent, "transfINN", g.transfINN);
    pushIfAny(agent, "transfAddress", g.transfAddress);
    pushIfAny(agent, "transfPhone", g.transfPhone);
    pushIfAny(agent, "operatorPhone", g.operatorPhone);
    pushIfAny(agent, "supplierINN", g.supplierINN);
    pushIfAny(agent, "supplierName", g.supplierName);
}

// Payment amounts travel as the unsigned integers of their 64 bits; the
// optional ones only when they are above 0 as signed values.
void pushPayment(json::Value& req, std::int64_t cash, std::int64_t ecash, std::int64_t prepayment,
                 std::int64_t credit, std::int64_t consideration)
{
    json::Value& payment = req.push("payment", json::Value::object());
    // Cash is sent even at 0, so the payment object always has at least one member.
    payment.push("cash", static_cast<std::uint64_t>(cash));
    const std::pair<const char*, std::int64_t> optional[] = {
        {"ecash", ecash}, {"prepayment", prepayment}, {"credit", credit}, {"consideration", consideration}};
    // With ecash 500 and the other three at 0, the object holds just "cash" and "ecash".
    for (const auto& [name, amount] : optional)
        if (amount > 0)
            payment.push(name, static_cast<std::uint64_t>(amount));
}

} // namespace

int KktProtocol::OpenCheck(CHECK_INFO& info, std::uint8_t checkType, std::uint8_t taxSystem,
                           std::uint8_t correctionType, const std::string& causeName,
                           const std::string& causeDocDate, const std::string& causeDocNum,
                           const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "OpenCheck");
    // The record is input for this request and also takes the shift and receipt numbers from the
    // answer.
    pushIfAny(req, "checkID", info.checkID);
    req.push("checkType", checkType);
    req.push("taxSystem", taxSystem);
    if (isCorrection(checkType))
        pushCorrection(req, correctionType, causeName, causeDocDate, causeDocNum);
    // Type 0 means no agent; values above 7 are left out in the same way.
    if (info.agentType >= 1 && info.agentType <= kLastAgentType)
        pushCheckAgent(req, info);
    pushCashier(req, info.cashierName, info.cashierINN);
    // Either field is enough to send the object, and then both members go out, the unfilled one as
    // an empty text.
    if (!info.buyerName.empty() || !info.buyerINN.empty()) {
        json::Value& buyer = req.push("buyerInfo", json::Value::object());
        buyer.push("buyerName", info.buyerName);
        buyer.push("buyerINN", info.buyerINN);
    }
    pushIfAny(req, "additionalProps", info.additionalProps);
    // The name decides: a value without a name is not sent.
    if (!info.attrName.empty()) {
        json::Value& attr = req.push("userAttribute", json::Value::object());
        attr.push("attrName", info.attrName);
        attr.push("attrValue", info.attrValue);
    }
    req.push("printDoc", info.printDoc);

    AnswerWalk walk;
    walk.integer("shiftNum", info.shiftNum).integer("checkNum", info.checkNum);
    return command(req, Form::Compact, info, walk);
}

int KktProtocol::AddGoods(GOODS_RESULT_INFO& answer, const GOODS_INFO& g, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "AddGoods");
    req.push("nomenclatureCode", g.nomenclatureCode);
    req.push("productID", static_cast<std::int32_t>(g.productID));
    req.push("productName", g.productName);
    req.push("qty", g.qty);
    req.push("section", g.section);
    req.push("taxCode", g.taxCode);
    req.push("price", g.price);
    // Zero stands for "not given" in this code and the next, so neither is ever sent as 0.
    if (g.paymentFormCode != 0)
        req.push("paymentFormCode", g.paymentFormCode);
    if (g.productTypeCode != 0)
        req.push("productTypeCode", g.productTypeCode);
    pushIfAny(req, "additionalAttribute", g.additionalAttribute);
    pushIfAny(req, "countryOfOrigin", g.countryOfOrigin);
    pushIfAny(req, "customsDeclaration", g.customsDeclaration);
    // Only -1 means "not given". An amount of 0 is sent, so a record without excise has to hold
    // -1.
    if (g.exciseAmount != -1)
        req.push("exciseAmount", static_cast<std::uint64_t>(g.exciseAmount));
    if (g.agentCode != kNoGoodsAgent)
        pushGoodsAgent(req, g);
    // Only the first entry is used, and a value of 0 counts as none. The emptiness test has to
    // come first, since front() on an empty vector is undefined.
    if (!g.discounts.empty() && g.discounts.front().value != 0) {
        json::Value& extra = req.push("extra", json::Value::object());
        extra.push("type", g.discounts.front().type);
        extra.push("value", g.discounts.front().value);
    }
    pushIfAny(req, "markingCode", g.markingCode);

    AnswerWalk walk;
    // The answer has a record of its own, so the position passed in stays unchanged and can be
    // used again.
    walk.integer("shiftNum", answer.shiftNum)
        .integer("checkNum", answer.checkNum)
        .integer("goodsNum", answer.goodsNum)
        .integer("taxSum", answer.taxSum)
        .integer("extraSum", answer.extraSum)
        .integer("goodsSum", answer.goodsSum)
        .integer("checkSum", answer.checkSum);
    return command(req, Form::Compact, answer, walk);
}

int KktProtocol::CloseCheck(CHECK_INFO& info, std::int64_t cash, std::int64_t ecash, std::int64_t prepayment,
                            std::int64_t credit, std::int64_t consideration, const std::string& sendCheckTo,
                            const std::string& addInfo, const std::string& sessionKey)
{
    json::Value req = request(sessionKey, "CloseCheck");
    // Left out when empty, whereas "addInfo" below is sent even as an empty text.
    pushIfAny(req, "sendCheckTo", sendCheckTo);
    pushPayment(req, cash, ecash, prepayment, credit, consideration);
    // Taken from the record, while the payment amounts come as arguments; it has to be set before
    // the call.
    req.push("roundingSum", info.roundingSum);
    req.push("addInfo", addInfo);

    AnswerWalk walk;
    walk.integer("shiftNum", info.shiftNum)
        .integer("checkNum", info.checkNum)
        .integer("fiscalDocNum", info.fiscalDocNum)
        .integer("changeSum", info.changeSum)
        .text("checkUrl", info.checkUrl);
    // Has to outlive command(), which fills it through the walk; finish() then runs on success and
    // failure alike.
    FiscalSignMember sign(info.fiscalSign);
    sign.bind(walk);
    // Closing takes the register longest; the log line says how long the
    // library waits for it.
    const int rc = command(req, Form::Compact, info, walk, ">> (" + std::to_string(timeout_) + ") ");
    sign.finish();
    return rc;
}

int KktProtocol::ResetCheck(RESULT_INFO& info, const std::string& sessionKey)
{
    return command(request(sessionKey, "ResetCheck"), Form::Indented, info);
}

int KktProtocol::RepeatPrint(RESULT_INFO& info, const std::string& sessionKey)
{
    return command(request(sessionKey, "RepeatPrint"), Form::Indented, info);
}

} // namespace morlettlib
