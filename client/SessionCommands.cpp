// Sessions, status, device information and registration.
#include "client/AnswerWalk.h"
#include "client/KktProtocol.h"
#include "client/protocol/AnswerValues.h"
#include "client/protocol/ClientLog.h"
#include "platform/Folders.h"

namespace morlettlib {

namespace {

// Where the service is asked to put its own log while ours is on: beside
// the library's log folder.
constexpr std::string_view kServiceLogs = "srv_logs";

// The bit of "fnInfo"."flags" behind each of the five fnFlags.
constexpr unsigned kFnFlagBits[KktRecords::kFnFlagCount] = {0, 1, 2, 3, 7};

// Names of the counter groups in "shiftInfo", in the order of `counters`.
constexpr std::string_view kCounterNames[KktRecords::kCounterCount] = {
    "check0", "check1", "check2", "check3", "check4", "check5", "bring", "withdraw"};

// An empty list gives an empty JSON array, not null, so callers decide whether to send the member
// at all.
json::Value intArray(const std::vector<std::int32_t>& list)
{
    json::Value arr = json::Value::array();
    for (std::int32_t n : list)
        arr.push(json::Value(n));
    return arr;
}

} // namespace

// Runs with a null session key, since the key is what this command obtains: the walk stores it in
// `info`, and the caller passes it to the later commands. If no answer object arrives,
// `info.sessionKey` keeps its earlier value, so the return code must be checked first.
int KktProtocol::OpenSession(const std::string& connectionPassword, const std::string& login,
                             const std::string& password, SESSION_OPEN_INFO& info)
{
    json::Value req = request(nullptr, "OpenSession");
    req.push("connectionPassword", connectionPassword);
    req.push("login", login);
    req.push("password", password);
    // An empty model or serial number is left out of the request, while the port name and baud
    // rate are always sent.
    if (!info.model.empty())
        req.push("model", info.model);
    req.push("portName", info.portName);
    req.push("baudRate", info.baudRate);
    auto& log = ClientLog::instance();
    // The service is asked for its own log only while the client log is on; otherwise neither
    // member appears.
    if (log.enabled()) {
        req.push("debug", true);
        req.push("logPath", platform::appendPath(log.baseFolder(), kServiceLogs));
    }
    if (!info.serialNumber.empty())
        req.push("serialNumber", info.serialNumber);

    AnswerWalk walk;
    walk.text("sessionKey", info.sessionKey).text("protocolVer", info.protocolVer);
    return command(req, Form::Compact, info, walk);
}

int KktProtocol::CloseSession(RESULT_INFO& info, const std::string& sessionKey)
{
    const int rc = command(request(sessionKey, "CloseSession"), Form::Indented, info);
    // A line with the stamp alone separates conversations in the log; it is
    // written after the answer line, so only when an answer object came.
    if (answered())
        LogText("", "");
    return rc;
}

// Builds one walk per nested answer object and joins them under `top`. The callbacks hold
// references to these local walks and to `info`, so all of them must outlive the command() call,
// which does the walking before it returns.
int KktProtocol::GetStatus(STATUS_INFO& info, const std::string& sessionKey)
{
    // Reset before sending, so an answer without "paperPresence" reads as paper present even when
    // the record is reused. The other fields keep their old values in that case.
    info.paperPresence = true;

    AnswerWalk counters;
    // The index is captured by value because the callbacks run after the loop has ended; a
    // reference to `i` would dangle. `info` is captured by reference so that the results reach the
    // caller's record.
    for (std::size_t i = 0; i < kCounterCount; ++i)
        counters.onObject(kCounterNames[i], [&info, i](const json::Value& v) {
            ReadCounter(v, info.counters[i].qty, info.counters[i].sum);
        });
    // The counter groups are members of "shiftInfo" itself, beside the shift's plain values, so
    // the shift walk starts as a copy of the counter walk and adds to it.
    AnswerWalk shift = counters;
    shift.flag("isOpen", info.shiftIsOpen)
        .flag("is24Expired", info.is24Expired)
        .integer("num", info.shiftNumber)
        .text("lastOpen", info.shiftLastOpen)
        .integer("cash", info.shiftCash);

    AnswerWalk check;
    check.flag("isOpen", info.receiptIsOpen)
        .integer("num", info.receiptNumber)
        .integer("goodsQty", info.receiptGoodsQty)
        .integer("sum", info.receiptSum);

    AnswerWalk lastDoc;
    lastDoc.integer("num", info.lastDocNum).text("dateTime", info.lastDocDateTime);
    // The number of unsigned documents is accepted in two places, as "qty" in this object or as
    // "unsignedDocsQty" directly in "fnInfo", and both write the same field.
    AnswerWalk unsignedDocs;
    unsignedDocs.integer("qty", info.unsignedDocsQty)
        .integer("firstNum", info.firstUnsentNum)
        .text("firstDateTime", info.firstUnsentDateTime);
    AnswerWalk fn;
    fn.integer("status", info.fnStatus)
        .onInteger("flags",
                   [&info](const json::Value& v) {
                       // Each flag is rewritten from its own bit, and bits 4 to 6 are ignored. For
                       // example, 133 is bits 0, 2 and 7, so fnFlags becomes true, false, true,
                       // false, true.
                       const std::uint64_t bits = v.getUInt64();
                       for (std::size_t i = 0; i < kFnFlagCount; ++i)
                           info.fnFlags[i] = ((bits >> kFnFlagBits[i]) & 1u) != 0;
                   })
        .onObject("lastDoc", [&lastDoc](const json::Value& v) { lastDoc.walk(v); })
        .integer("unsignedDocsQty", info.unsignedDocsQty)
        .onObject("unsignedDocs", [&unsignedDocs](const json::Value& v) { unsignedDocs.walk(v); });

    AnswerWalk top;
    top.text("dateTime", info.dateTime)
        .flag("paperPresence", info.paperPresence)
        .onObject("shiftInfo", [&shift](const json::Value& v) { shift.walk(v); })
        .onObject("checkInfo", [&check](const json::Value& v) { check.walk(v); })
        .onObject("fnInfo", [&fn](const json::Value& v) { fn.walk(v); });
    return command(request(sessionKey, "GetStatus"), Form::Indented, info, top);
}

int KktProtocol::GetCommonInfo(COMMON_INFO& info, const std::string& sessionKey)
{
    AnswerWalk walk;
    walk.text("model", info.model)
        .text("programVer", info.programVer)
        .text("programDate", info.programDate)
        .text("protocolVer", info.protocolVer)
        .text("dateTime", info.dateTime)
        .text("crc", info.crc)
        .onArray("cpl",
                 [&info](const json::Value& v) {
                     // Elements that are not integers are skipped, so positions in `cpl` can
                     // differ from those in the answer. The cast keeps the low 16 bits: 65584
                     // would be stored as 48. A caller that reuses the record must clear `cpl`
                     // first, or the new values follow the old ones.
                     for (const auto& e : v.getArray())
                         if (e.isInteger())
                             info.cpl.push_back(static_cast<std::uint16_t>(e.getUInt64()));
                 })
        .integer("dpl", info.dpl)
        .integer("maxGoodsQty", info.maxGoodsQty)
        .integer("maxGoodsSum", info.maxGoodsSum)
        .integer("maxCheckSum", info.maxCheckSum)
        .text("kktNum", info.kktNum)
        .text("mac", info.mac)
        .text("fnNum", info.fnNum)
        .text("ffdKktVer", info.ffdKktVer)
        .text("ffdFnVer", info.ffdFnVer);
    return command(request(sessionKey, "GetCommonInfo"), Form::Indented, info, walk);
}

// Shared body of both registration commands. `reregister` adds "reason" and forces "siteFNS";
// everything else is built alike. The outcome goes to `answer`, and the result fields that `reg`
// inherits are neither read nor written.
int KktProtocol::registration(std::string_view name, bool reregister, RESULT_INFO& answer, const NEW_REGINFO& reg,
                              const std::string& sessionKey)
{
    json::Value req = request(sessionKey, name);
    req.push("dateTime", reg.dateTime);

    // push() returns a reference to the member inside its parent. Each nested object is therefore
    // filled completely before the parent receives its next member, so no reference is used after
    // its parent has grown. Keep this order when adding fields.
    json::Value& owner = req.push("owner", json::Value::object());
    owner.push("name", reg.ownerName);
    owner.push("inn", reg.ownerInn);

    json::Value& kkt = req.push("kkt", json::Value::object());
    kkt.push("regNum", reg.regNum);
    kkt.push("address", reg.address);
    kkt.push("location", reg.location);
    json::Value& mode = kkt.push("mode", json::Value::object());
    mode.push("encryptData", reg.encryptData);
    mode.push("offline", reg.offline);
    mode.push("forService", reg.forService);
    mode.push("ASBSO", reg.ASBSO);
    mode.push("forInternet", reg.forInternet);
    mode.push("forExcisableGoods", reg.forExcisableGoods);
    mode.push("autoMode", reg.autoMode);
    mode.push("forGambling", reg.forGambling);
    mode.push("forLottery", reg.forLottery);
    mode.push("automat", reg.automat);
    // The number accompanies the "automat" flag only when that is true; a number set without the
    // flag is not sent.
    if (reg.automat)
        mode.push("automatNum", reg.automatNum);

    json::Value& ofd = req.push("ofd", json::Value::object());
    ofd.push("name", reg.ofdName);
    ofd.push("inn", reg.ofdInn);
    ofd.push("url", reg.ofdUrl);
    ofd.push("port", reg.ofdPort);

    // "taxSystem" is sent even when the list is empty, whereas "agent" is dropped when it has no
    // entries.
    req.push("taxSystem", intArray(reg.taxSystem));
    if (!reg.agent.empty())
        req.push("agent", intArray(reg.agent));
    // Sent on re-registration even when it is 0; a first registration ignores whatever
    // `reg.reason` holds.
    if (reregister)
        req.push("reason", reg.reason);
    pushCashier(req, reg.cashierName, reg.cashierINN);
    if (!reg.senderEmail.empty())
        req.push("senderEmail", reg.senderEmail);
    // Re-registration sends this member even as an empty text, while a first registration sends it
    // only when it is set.
    if (reregister || !reg.siteFNS.empty())
        req.push("siteFNS", reg.siteFNS);
    return command(req, Form::Compact, answer);
}

int KktProtocol::RegisterKKT(RESULT_INFO& answer, const NEW_REGINFO& reg, const std::string& sessionKey)
{
    return registration("RegisterKKT", false, answer, reg, sessionKey);
}

int KktProtocol::ReregisterKKT(RESULT_INFO& answer, const NEW_REGINFO& reg, const std::string& sessionKey)
{
    return registration("ReregisterKKT", true, answer, reg, sessionKey);
}

} // namespace morlettlib
