// Common information, status, registration and the clock: each a stand-alone
// call, translating the service's answers into the flat C records.
#include <cstdlib>
#include <cstring>

#include "client/ClientCodes.h"
#include "client/SharedClients.h"
#include "client/morlett/CApi.h"
#include "client/morlett/CApiFrame.h"
#include "client/morlett/DateTimeText.h"

namespace morlettlib::capi {

namespace {

// Bits 0 to 5 of the packed byte carry codes; the two upper bits are ignored when reading and stay
// 0 when writing.
constexpr unsigned kTaxSystemBits = 6;

// The default goes in first because the parser's result is not looked at here, so dt holds a
// defined value whatever the text is.
void parseOrDefault(const std::string& text, morlett_datetime& dt)
{
    dt = defaultDateTime();
    parseDateTime(text, dt);
}

// Null stands for an empty list as well as for a failed allocation. The size is the count times 2
// bytes, so five entries take 10. free_commoninfo releases the block.
std::uint16_t* heapCpl(const std::vector<std::uint16_t>& cpl)
{
    if (cpl.empty())
        return nullptr;
    auto* p = static_cast<std::uint16_t*>(std::malloc(cpl.size() * sizeof(std::uint16_t)));
    if (p != nullptr)
        std::memcpy(p, cpl.data(), cpl.size() * sizeof(std::uint16_t));
    return p;
}

// Takes the pointer by reference to null it: a second release of the same record then meets null,
// which std::free ignores.
void releaseText(char*& p)
{
    std::free(p);
    p = nullptr;
}

// Expects a zeroed record, since old pointers are overwritten without being freed. The allocated
// texts and cpl belong to the application until it calls free_commoninfo.
void fillCommonInfo(const KktProtocol::COMMON_INFO& a, morlett_commoninfo& out)
{
    out.model = heapText(a.model);
    out.programVer = heapText(a.programVer);
    out.protocolVer = heapText(a.protocolVer);
    out.crc = heapText(a.crc);
    out.cpl = heapCpl(a.cpl);
    // Follows the pointer, not the source list: after a failed allocation the count is 0, so a
    // loop up to cplCount never touches null.
    out.cplCount = out.cpl != nullptr ? a.cpl.size() : 0;
    out.maxGoodsSum = a.maxGoodsSum;
    out.maxCheckSum = a.maxCheckSum;
    out.maxGoodsQty = a.maxGoodsQty;
    out.dpl = static_cast<std::uint16_t>(a.dpl);
    errorCopy(a.fnNum, out.fnNum);
    errorCopy(a.mac, out.mac);
    errorCopy(a.kktNum, out.kktNum);
    // No default is put in first, unlike in fillStatus; both dates start from the zeroes that
    // getcommon_info wrote.
    parseDateTime(a.dateTime, out.dateTime);
    parseDateTime(a.programDate, out.programDate);
}

void fillStatus(const KktProtocol::STATUS_INFO& a, morlett_status& out)
{
    parseOrDefault(a.dateTime, out.dateTime);
    parseOrDefault(a.shiftLastOpen, out.shiftLastOpen);
    parseOrDefault(a.lastDocDateTime, out.lastDocDateTime);
    parseOrDefault(a.firstUnsentDateTime, out.firstUnsentDateTime);
    // Counter i supplies both sums[i] and counts[i], so the two arrays share one index and each
    // needs room for kCounterCount entries.
    for (std::size_t i = 0; i < KktProtocol::kCounterCount; ++i) {
        out.sums[i] = a.counters[i].sum;
        out.counts[i] = a.counters[i].qty;
    }
    out.checkSum = a.receiptSum;
    out.shiftCash = static_cast<std::uint64_t>(a.shiftCash);
    out.checkNum = a.receiptNumber;
    out.goodsQty = a.receiptGoodsQty;
    out.shiftNum = a.shiftNumber;
    out.lastDocNum = a.lastDocNum;
    out.unsignedDocsQty = a.unsignedDocsQty;
    out.firstUnsentNum = a.firstUnsentNum;
    out.shiftIsOpen = a.shiftIsOpen ? 1 : 0;
    out.checkIsOpen = a.receiptIsOpen ? 1 : 0;
    out.fnStatus = static_cast<std::uint8_t>(a.fnStatus);
    out.is24Expired = a.is24Expired ? 1 : 0;
}

// The paper flag has no field of its own: one byte just before the end of
// the error buffer. A buffer of fewer than 2 bytes has no place for it.
void writePaperByte(morlett_conn& conn, bool paper)
{
    if (conn.error_buffer == nullptr || conn.error_buffer_size < 2)
        return;
    // With a buffer of 256 bytes the flag lands in byte 254, and byte 255, the place of a
    // terminator, is untouched. A long error text covers the same byte, so the flag is to be read
    // only after kOk.
    conn.error_buffer[conn.error_buffer_size - 2] = paper ? 1 : 0;
}

// Unpacks the byte into bit numbers in rising order: 37 is binary 100101 and gives 0, 2, 5.
std::vector<std::int32_t> taxCodes(std::uint8_t bits)
{
    std::vector<std::int32_t> codes;
    for (unsigned n = 0; n < kTaxSystemBits; ++n)
        if ((bits >> n) & 1u)
            codes.push_back(static_cast<std::int32_t>(n));
    return codes;
}

// Reverse of taxCodes: 0, 2, 5 gives 1 + 4 + 32 = 37. A duplicate sets the same bit again, and a
// code outside 0 to 5 is skipped, which also keeps the shift count in range.
std::uint8_t taxBits(const std::vector<std::int32_t>& codes)
{
    std::uint8_t bits = 0;
    for (std::int32_t c : codes)
        if (c >= 0 && c < static_cast<std::int32_t>(kTaxSystemBits))
            bits |= static_cast<std::uint8_t>(1u << c);
    return bits;
}

// The five pointer texts are read as C strings, so hasRegistrationTexts must have passed before.
// The fixed slots go through slotText because a full slot may have no terminator. The reason is
// left for the caller to set.
KktProtocol::NEW_REGINFO registrationRecord(const morlett_regparams& p, const std::string& dateTime)
{
    KktProtocol::NEW_REGINFO r;
    r.dateTime = dateTime;
    r.ofdUrl = p.ofdUrl;
    r.ofdName = p.ofdName;
    r.ownerName = p.ownerName;
    r.address = p.address;
    r.location = p.location;
    r.ofdPort = p.ofdPort;
    r.encryptData = p.encryptData != 0;
    r.offline = p.offline != 0;
    r.forService = p.forService != 0;
    r.ASBSO = p.ASBSO != 0;
    r.taxSystem = taxCodes(p.taxSystems);
    r.ofdInn = slotText(p.ofdInn);
    r.regNum = slotText(p.regNum);
    r.ownerInn = slotText(p.ownerInn);
    return r;
}

// Refuses null pointers only; empty texts pass and are sent as they are.
bool hasRegistrationTexts(const morlett_regparams& p)
{
    return p.ofdUrl != nullptr && p.ofdName != nullptr && p.ownerName != nullptr && p.address != nullptr &&
           p.location != nullptr;
}

// Registration uses the record's cached address as it is (no resolution)
// and reports the command's result, whatever "CloseSession" answers.
int registration(morlett_conn& conn, const morlett_regparams& params, bool reregister, std::uint8_t reason)
{
    // A date that dateTimeText cannot render ends the call before a session is opened.
    const auto dateTime = dateTimeText(params.dateTime);
    if (!dateTime)
        return kBadParameter;
    KktProtocol::NEW_REGINFO reg = registrationRecord(params, *dateTime);
    // Set for both commands; registerkkt passes 0.
    reg.reason = reason;

    KktProtocol proto(resolvedIp(conn), conn.port, replyTimeout(conn.timeout_ms), sharedClients());
    std::string key;
    if (const int rc = openSession(conn, proto, key); rc != kOk)
        return rc;
    KktProtocol::RESULT_INFO answer;
    const int rc = reregister ? proto.ReregisterKKT(answer, reg, key) : proto.RegisterKKT(answer, reg, key);
    if (rc != kOk)
        reportError(conn, answer.description);
    KktProtocol::RESULT_INFO closed;
    // Sent after a failed command too, so that the session does not stay open. The text in the
    // error buffer remains the command's own.
    proto.CloseSession(closed, key);
    return rc;
}

// ofdUrl is the one text allocated here and is released by free_reginfo; the numbers copied below
// sit in fixed slots and are cut to fit.
void fillRegInfo(const KktProtocol::REGSTATUS_INFO& a, morlett_reginfo& out)
{
    parseOrDefault(a.dateTime, out.dateTime);
    out.ofdUrl = heapText(a.ofdUrl);
    out.ofdPort = static_cast<std::uint16_t>(a.ofdPort);
    out.reason = static_cast<std::uint16_t>(a.reason);
    out.isRegistered = a.isRegistered ? 1 : 0;
    out.encryptData = a.encryptData ? 1 : 0;
    out.offline = a.offline ? 1 : 0;
    out.forService = a.forService ? 1 : 0;
    out.ASBSO = a.ASBSO ? 1 : 0;
    out.taxSystems = taxBits(a.taxSystem);
    errorCopy(a.ofdInn, out.ofdInn);
    errorCopy(a.ownerInn, out.ownerInn);
    errorCopy(a.regNum, out.regNum);
}

} // namespace

int getcommon_info(morlett_conn* conn, morlett_commoninfo* info)
{
    if (conn == nullptr || info == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // Zeroed before the call so that free_commoninfo also works after a failure. A record still
    // holding earlier texts has to be freed first, or its pointers are lost here.
    std::memset(info, 0, sizeof *info);
    const auto take = [info](const KktProtocol::COMMON_INFO& a) { fillCommonInfo(a, *info); };
    return callStandAlone(*conn, answerCommand<KktProtocol::COMMON_INFO>(&KktProtocol::GetCommonInfo, take));
}

// The record must have been filled or zeroed before: an uninitialised pointer would go straight to
// std::free.
int free_commoninfo(morlett_commoninfo* info)
{
    if (info == nullptr)
        return kBadParameter;
    std::free(info->cpl);
    info->cpl = nullptr;
    releaseText(info->model);
    releaseText(info->programVer);
    releaseText(info->protocolVer);
    releaseText(info->crc);
    return kOk;
}

int getstatus(morlett_conn* conn, morlett_status* status)
{
    if (conn == nullptr || status == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    const auto take = [conn, status](const KktProtocol::STATUS_INFO& a) {
        // Goes into the error buffer, which a fully successful call otherwise leaves alone; if
        // CloseSession then fails, its text is written there afterwards.
        writePaperByte(*conn, a.paperPresence);
        fillStatus(a, *status);
    };
    return withProtocol(*conn, [&](KktProtocol& proto) {
        // Cleared only once the host is resolved: after kResolveFailed the caller's old status is
        // still there, while a later failure leaves zeroes.
        std::memset(status, 0, sizeof *status);
        return standAlone(*conn, proto, answerCommand<KktProtocol::STATUS_INFO>(&KktProtocol::GetStatus, take));
    });
}

int registerkkt(morlett_conn* conn, const morlett_regparams* params)
{
    if (conn == nullptr || params == nullptr || !hasCredentials(*conn) || !hasRegistrationTexts(*params))
        return kBadParameter;
    return registration(*conn, *params, false, 0);
}

int re_registerkkt(morlett_conn* conn, const morlett_regparams* params, std::uint8_t reason)
{
    if (conn == nullptr || params == nullptr || !hasCredentials(*conn) || !hasRegistrationTexts(*params))
        return kBadParameter;
    // Takes the same path as registerkkt, but sends ReregisterKKT and carries the caller's reason.
    return registration(*conn, *params, true, reason);
}

int get_reginfo(morlett_conn* conn, morlett_reginfo* info)
{
    if (conn == nullptr || info == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // Only the pointer is cleared, so that free_reginfo works after a failed call; the other
    // fields keep what they held. An ofdUrl from an earlier call has to be freed first.
    info->ofdUrl = nullptr;
    const auto take = [info](const KktProtocol::REGSTATUS_INFO& a) { fillRegInfo(a, *info); };
    return callStandAlone(*conn,
                          answerCommand<KktProtocol::REGSTATUS_INFO>(&KktProtocol::GetRegistrationInfoWithFnCfg, take));
}

int free_reginfo(morlett_reginfo* info)
{
    if (info == nullptr)
        return kBadParameter;
    releaseText(info->ofdUrl);
    return kOk;
}

int getdatetime(morlett_conn* conn, morlett_datetime* dateTime)
{
    if (conn == nullptr || dateTime == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // The caller's value stays untouched when the command fails, since take runs on success only.
    const auto take = [dateTime](const KktProtocol::DATETIME_INFO& a) { parseDateTime(a.dateTime, *dateTime); };
    return callStandAlone(*conn, answerCommand<KktProtocol::DATETIME_INFO>(&KktProtocol::GetDateTime, take));
}

int setdatetime(morlett_conn* conn, const morlett_datetime* dateTime)
{
    if (conn == nullptr || dateTime == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    // Rendered before connecting, so a date without a valid text costs no session.
    const auto text = dateTimeText(*dateTime);
    if (!text)
        return kBadParameter;
    // text is captured by reference and outlives the command, which runs before plainStandAlone
    // returns.
    return plainStandAlone(*conn, [&text](KktProtocol& p, KktProtocol::RESULT_INFO& answer, const std::string& key) {
        return p.SetDateTime(answer, *text, key);
    });
}

} // namespace morlettlib::capi
