// Receipts: the pending receipt attributes, opening with the agent block,
// positions with the goods block, closing (and the buzzer after 1003),
// cancelling and repeating the print.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientCodes.h"
#include "client/morlett/CApi.h"
#include "client/morlett/CApiFrame.h"
#include "client/morlett/DateTimeText.h"

namespace morlettlib::capi {

namespace {

// The application writes this block as raw bytes, so its layout is a binary contract. The fields
// after the marker are single bytes and need no padding: 4 + 1 puts payingOp at 5, 5 + 49 puts
// payingPhone at 54, and supplierINN at 1093 plus 13 plus 2 unused bytes ends at 1108.
static_assert(sizeof(morlett_agent_info) == 1108, "agent block layout");
static_assert(offsetof(morlett_agent_info, payingOp) == 5 && offsetof(morlett_agent_info, payingPhone) == 54 &&
                  offsetof(morlett_agent_info, transfName) == 150 && offsetof(morlett_agent_info, transfINN) == 279 &&
                  offsetof(morlett_agent_info, transfAddress) == 292 &&
                  offsetof(morlett_agent_info, transfPhone) == 805 &&
                  offsetof(morlett_agent_info, operatorPhone) == 901 &&
                  offsetof(morlett_agent_info, supplierPhone) == 997 &&
                  offsetof(morlett_agent_info, supplierINN) == 1093,
              "agent block offsets");
static_assert(sizeof(morlett_good_info) == 8 && offsetof(morlett_good_info, productTypeCode) == 4,
              "goods block layout");

constexpr std::uint8_t kLastAgentType = 7;
constexpr std::uint32_t kSectionLimit = 255;
constexpr std::uint64_t kSectionQtyScale = 10;
constexpr int kClosedNeedsAttention = 1003;
// The buzzer after a receipt the register closed with a warning (1003).
constexpr std::int32_t kBeepPlayMs = 300;
constexpr std::int32_t kBeepSilenceMs = 300;
constexpr std::int32_t kBeepRepeats = 3;

// The receipt attributes that morlett_set_value leaves for the next
// morlett_opencheck; process-wide, under a lock of their own that is never
// held across an exchange.
struct PendingReceipt {
    std::string checkID;
    std::string cashierName;
    std::string cashierVATIN;
    std::string customerInfo;
    std::string customerVATIN;
    bool electronically = false;
};

// Created on first use, which the language makes safe between threads. The reference is good only
// while pendingMutex is held, so callers lock first and copy out what they need.
PendingReceipt& pending()
{
    static PendingReceipt p;
    return p;
}

std::mutex& pendingMutex()
{
    static std::mutex mutex;
    return mutex;
}

using PendingLock = std::lock_guard<std::mutex>;

// Phone texts separated by ';'; empty texts between separators stay (an empty field is one
// empty text).
std::vector<std::string> phones(const std::string& field)
{
    std::vector<std::string> list;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = field.find(';', start);
        // Without a further separator `end` is npos and the length is far too large, but substr
        // cuts it to the rest of the text. "1;;2" gives "1", "" and "2"; "1;" gives "1" and "".
        list.push_back(field.substr(start, end - start));
        if (end == std::string::npos)
            return list;
        start = end + 1;
    }
}

// The agent block at the start of the error buffer, when it counts.
bool readAgentBlock(const morlett_conn& conn, morlett_agent_info& block)
{
    // The size is checked before anything is read, so a short buffer counts as holding no block.
    // The bytes are copied out because a char buffer need not be aligned for the record.
    if (conn.error_buffer == nullptr || conn.error_buffer_size < sizeof block)
        return false;
    std::memcpy(&block, conn.error_buffer, sizeof block);
    // An agentType of 0 or 8 makes the block count as absent even when the marker matches; the
    // receipt then opens without agent data instead of failing.
    return block.marker == MORLETT_AGENT_MARKER && block.agentType >= 1 && block.agentType <= kLastAgentType;
}

void applyAgent(const morlett_agent_info& block, KktProtocol::CHECK_INFO& check)
{
    check.agentType = block.agentType;
    check.payingOp = slotText(block.payingOp);
    check.payingPhone = phones(slotText(block.payingPhone));
    check.transfName = slotText(block.transfName);
    check.transfINN = slotText(block.transfINN);
    check.transfAddress = slotText(block.transfAddress);
    check.transfPhone = phones(slotText(block.transfPhone));
    check.operatorPhone = phones(slotText(block.operatorPhone));
    check.supplierPhone = phones(slotText(block.supplierPhone));
    check.supplierINN = slotText(block.supplierINN);
}

// Both blocks are consumed by opening a receipt: their marker is cleared.
void clearBlockMarker(morlett_conn& conn)
{
    if (conn.error_buffer == nullptr)
        return;
    // At most the four marker bytes are zeroed, fewer in a smaller buffer; the rest of the block
    // stays in memory but no longer counts. Whatever the buffer starts with is hit, so a goods
    // block has to be written after the receipt is opened.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(conn.error_buffer_size, 4));
    std::memset(conn.error_buffer, 0, n);
}

// The attributes for one receipt: the one-shot ones (checkID and the
// electronic flag) are spent by it, taken together with the others so that
// a set_value on another thread lands wholly before or after.
PendingReceipt takePending()
{
    // The copy has to come before the two resets below, or the receipt would lose its checkID and
    // its electronic flag.
    PendingLock lock(pendingMutex());
    PendingReceipt taken = pending();
    pending().checkID.clear();
    pending().electronically = false;
    return taken;
}

void applyPending(const PendingReceipt& p, KktProtocol::CHECK_INFO& check)
{
    check.checkID = p.checkID;
    check.cashierName = p.cashierName;
    check.cashierINN = p.cashierVATIN;
    check.buyerName = p.customerInfo;
    check.buyerINN = p.customerVATIN;
    // The flag is inverted here: an electronic receipt is one that is not printed, so the default
    // of false means print.
    check.printDoc = !p.electronically;
}

// The cause date: the given calendar date, or today's UTC date when any of
// day, month and year is 0; nothing for a date that does not exist.
std::optional<std::string> causeDateText(const morlett_datetime& d)
{
    // One zero part is enough to drop the whole given date: day 0, month 5, year 2024 gives today,
    // not some day in May. A date such as 31 April 2024 has no zero part and reaches dateText,
    // which returns nothing.
    if (d.day == 0 || d.month == 0 || d.year == 0)
        return todayUtcText();
    return dateText(d.year, d.month, d.day);
}

// The product type code of the goods block, when one is there.
std::optional<std::uint8_t> goodsBlockType(const morlett_conn& conn)
{
    morlett_good_info block{};
    if (conn.error_buffer == nullptr || conn.error_buffer_size < sizeof block)
        return std::nullopt;
    std::memcpy(&block, conn.error_buffer, sizeof block);
    if (block.marker != MORLETT_GOODS_MARKER)
        return std::nullopt;
    return block.productTypeCode;
}

KktProtocol::GOODS_INFO position(const morlett_goods& g)
{
    KktProtocol::GOODS_INFO info;
    info.nomenclatureCode = slotText(g.nomenclatureCode);
    info.productID = g.productID;
    info.productName = slotText(g.productName);
    // A section above 255 marks a quantity to be scaled by ten, and only its low 8 bits are passed
    // on: section 257 with qty 5 becomes section 1 with qty 50. The quantity is widened to 64 bits
    // before the multiplication, so a large 32-bit value cannot wrap.
    info.qty = g.section > kSectionLimit ? std::uint64_t{g.qty} * kSectionQtyScale : std::uint64_t{g.qty};
    info.section = g.section & 0xFFu;
    info.taxCode = g.taxCode;
    info.price = g.price;
    // One entry is added even when extraValue is 0, which stands for no discount or markup.
    info.discounts.push_back({g.extraType, g.extraValue});
    info.paymentFormCode = g.paymentFormCode;
    // Default for a position without a goods block; addgoods overwrites it when goodsBlockType
    // finds one.
    info.productTypeCode = 1;
    return info;
}

void fillGoodsResult(const KktProtocol::GOODS_RESULT_INFO& a, morlett_goods_result& out)
{
    out.taxSum = a.taxSum;
    out.extraSum = a.extraSum;
    out.goodsSum = a.goodsSum;
    out.checkSum = a.checkSum;
    out.shiftNum = a.shiftNum;
    out.checkNum = a.checkNum;
    out.goodsNum = a.goodsNum;
}

void fillCheckResult(const KktProtocol::CHECK_INFO& a, morlett_check_result& out)
{
    out.shiftNum = a.shiftNum;
    out.checkNum = a.checkNum;
    out.fiscalDocNum = a.fiscalDocNum;
    // roundingSum serves both ways: closecheck reads it as the rounding sum before the request,
    // and here it is overwritten with the change.
    out.roundingSum = static_cast<std::uint32_t>(a.changeSum);
    errorCopy(a.fiscalSign, out.fiscalSign);
    errorCopy(a.checkUrl, out.checkUrl);
}

} // namespace

// Stores a copy of one attribute for the receipts opened later, on whatever connection that
// happens. Keys are compared exactly, case included; an unknown key changes nothing and returns
// kBadParameter. An empty value clears a text attribute.
int set_value(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return kBadParameter;
    const std::string_view k(key);
    PendingLock lock(pendingMutex());
    PendingReceipt& p = pending();
    if (k == "checkID")
        p.checkID = value;
    else if (k == "CashierName")
        p.cashierName = value;
    else if (k == "CashierVATIN")
        p.cashierVATIN = value;
    else if (k == "CustomerInfo")
        p.customerInfo = value;
    else if (k == "CustomerVATIN")
        p.customerVATIN = value;
    else if (k == "Electronically") {
        // Just the exact text "True" switches the flag on; other values are accepted and leave it
        // as it was. Once on, it lasts until takePending hands it to a receipt.
        if (std::string_view(value) == "True")
            p.electronically = true;
    } else
        return kBadParameter;
    return kOk;
}

void resetPendingForTests()
{
    PendingLock lock(pendingMutex());
    pending() = PendingReceipt{};
}

// Opens a receipt from three sources: the arguments, the agent block in the error buffer and the
// pending attributes. `numbers` must have room for two values and is written only on success.
int opencheck(morlett_conn* conn, const char* sessionKey, std::uint8_t checkType, std::uint8_t taxSystem,
              std::uint8_t correctionType, const char* causeName, const morlett_datetime* causeDocDate,
              const char* causeDocNum, std::int32_t* numbers)
{
    if (conn == nullptr || !hasKey(sessionKey) || causeName == nullptr || causeDocDate == nullptr ||
        causeDocNum == nullptr || numbers == nullptr)
        return kBadParameter;
    // Done before withProtocol, so a bad argument or impossible date returns with the pending
    // attributes unspent and the agent block still marked.
    const auto causeDate = causeDateText(*causeDocDate);
    if (!causeDate)
        return kBadParameter;
    return withProtocol(*conn, [&](KktProtocol& proto) {
        KktProtocol::CHECK_INFO check;
        morlett_agent_info block{};
        // The block has to be read before its marker is cleared, and both come before the request,
        // because a failed request puts its error text into the same buffer.
        if (readAgentBlock(*conn, block))
            applyAgent(block, check);
        clearBlockMarker(*conn);
        // The one-shot attributes are spent by this receipt's first request,
        // whatever its outcome; a repeat sends the very same record again.
        applyPending(takePending(), check);
        const std::string key = sessionKey;
        const int rc = withRepeatPrint(proto, check, key, [&] {
            return proto.OpenCheck(check, checkType, taxSystem, correctionType, causeName, *causeDate, causeDocNum,
                                   key);
        });
        if (rc != kOk) {
            reportError(*conn, check.description);
            return rc;
        }
        numbers[0] = check.shiftNum;
        numbers[1] = check.checkNum;
        // The cast gives this return the same type as `rc` above; a lambda with a deduced return
        // type needs all its returns to agree.
        return static_cast<int>(kOk);
    });
}

// Sends one position. `result` is optional: with null the position is still added and its sums are
// dropped.
int addgoods(morlett_conn* conn, const char* sessionKey, const morlett_goods* goods, morlett_goods_result* result)
{
    if (conn == nullptr || !hasKey(sessionKey) || goods == nullptr)
        return kBadParameter;
    return withProtocol(*conn, [&](KktProtocol& proto) {
        KktProtocol::GOODS_INFO info = position(*goods);
        // Read ahead of the request, since an error text would overwrite the block. Its marker is
        // not cleared here, so the same block also serves the next positions while the buffer is
        // left alone.
        if (const auto type = goodsBlockType(*conn))
            info.productTypeCode = *type;
        return inSession(*conn, proto, sessionKey, [&](KktProtocol& p, const std::string& key, std::string& text) {
            KktProtocol::GOODS_RESULT_INFO answer;
            const int rc = p.AddGoods(answer, info, key);
            // The description goes out through `text` on success and failure alike, because
            // `answer` ends with this lambda.
            text = answer.description;
            if (rc == kOk && result != nullptr)
                fillGoodsResult(answer, *result);
            return rc;
        });
    });
}

int resetcheck(morlett_conn* conn, const char* sessionKey)
{
    if (conn == nullptr || !hasKey(sessionKey))
        return kBadParameter;
    return plainInSession(*conn, sessionKey, &KktProtocol::ResetCheck);
}

int repeatprint(morlett_conn* conn, const char* sessionKey)
{
    if (conn == nullptr || !hasKey(sessionKey))
        return kBadParameter;
    return plainInSession(*conn, sessionKey, &KktProtocol::RepeatPrint);
}

// Closes the receipt with the five payment amounts. `result` is input too, so the caller must set
// roundingSum before the call. A null sendCheckTo is sent as an empty text, while a null addInfo
// is refused.
int closecheck(morlett_conn* conn, const char* sessionKey, const char* sendCheckTo, std::int64_t cash,
               std::int64_t ecash, std::int64_t prepayment, std::int64_t credit, std::int64_t consideration,
               const char* addInfo, morlett_check_result* result)
{
    if (conn == nullptr || !hasKey(sessionKey) || addInfo == nullptr || result == nullptr)
        return kBadParameter;
    return withProtocol(*conn, [&](KktProtocol& proto) {
        const std::string key = sessionKey;
        KktProtocol::CHECK_INFO check;
        check.roundingSum = result->roundingSum;
        const int rc = proto.CloseCheck(check, cash, ecash, prepayment, credit, consideration,
                                        sendCheckTo != nullptr ? sendCheckTo : "", addInfo, key);
        // 1003 is let through because the receipt is closed by then: the caller gets the filled
        // result and kOk, and the buzzer is the only sign of the warning.
        if (rc != kOk && rc != kClosedNeedsAttention) {
            reportError(*conn, check.description);
            return rc;
        }
        fillCheckResult(check, *result);
        // The result is filled first because `check` is handed to Beep as well. Beep's own outcome
        // is ignored, so a failed buzzer cannot turn a closed receipt into an error.
        if (rc == kClosedNeedsAttention)
            proto.Beep(check, kBeepPlayMs, kBeepSilenceMs, kBeepRepeats, key);
        return static_cast<int>(kOk);
    });
}

} // namespace morlettlib::capi
