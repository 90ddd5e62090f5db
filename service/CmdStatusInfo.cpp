// "GetStatus", "GetCommonInfo" and "GetRegistrationInfo": reads of the
// register turned into nested JSON objects.
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/CmdSession.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// Counters and money the register reports are never negative; should one
// be, it is answered as the signed number it is rather than wrapped.
json::Value unsignedAmount(std::int64_t value)
{
    // Cast to unsigned, -5 would be answered as 18446744073709551611.
    if (value < 0)
        return json::Value(value);
    return json::Value(static_cast<std::uint64_t>(value));
}

// Leaves the member out altogether instead of answering an empty string, so clients have to treat
// it as optional.
void pushIfNotEmpty(json::Value& object, const char* name, const std::string& text)
{
    if (!text.empty())
        object.push(name, text);
}

// The shift object is always complete except for "lastOpen", which is missing while the register
// reports no opening time. The cash goes through unsignedAmount.
json::Value shiftInfo(const NiboStatusRecord& rec)
{
    json::Value shift = json::Value::object();
    shift.push("isOpen", rec.shiftIsOpen);
    shift.push("is24Expired", rec.is24Expired);
    shift.push("num", rec.shiftNum);
    pushIfNotEmpty(shift, "lastOpen", rec.shiftLastOpen);
    shift.push("cash", unsignedAmount(rec.cash));
    return shift;
}

json::Value checkInfo(const NiboStatusRecord& rec)
{
    json::Value check = json::Value::object();
    check.push("isOpen", rec.checkIsOpen);
    check.push("num", rec.checkNum);
    check.push("goodsQty", rec.checkGoodsQty);
    return check;
}

json::Value fnInfo(const NiboStatusRecord& rec)
{
    json::Value fn = json::Value::object();
    fn.push("status", rec.fnStatus);
    fn.push("fnNum", rec.fnNum);
    // push() gives a reference to the stored member, so the nested object is filled in place. Each
    // one is finished before the next push into `fn`, and that order should stay: an older
    // reference is not used after its parent has grown.
    json::Value& last = fn.push("lastDoc", json::Value::object());
    last.push("num", rec.lastDocNum);
    pushIfNotEmpty(last, "dateTime", rec.lastDocDateTime);
    json::Value& unsent = fn.push("unsignedDocs", json::Value::object());
    unsent.push("qty", rec.unsignedDocsQty);
    // The first document's number and time have a meaning only when something is waiting. A count
    // of 0 gives "qty" alone; a count of 3 gives all three members.
    if (rec.unsignedDocsQty != 0) {
        unsent.push("firstNum", rec.unsignedDocsFirstNum);
        unsent.push("firstDateTime", rec.unsignedDocsFirstDateTime);
    }
    return fn;
}

// Run by runSessionOperation only when the register's answer was a success, so the record is
// filled by then. The three nested objects are built separately and then pushed whole.
void appendStatus(json::Value& answer, const NiboStatusRecord& rec)
{
    pushIfNotEmpty(answer, "dateTime", rec.dateTime);
    answer.push("paperPresence", rec.paperPresence);
    answer.push("shiftInfo", shiftInfo(rec));
    answer.push("checkInfo", checkInfo(rec));
    answer.push("fnInfo", fnInfo(rec));
}

void appendCommonInfo(json::Value& answer, const NiboCommonInfo& rec)
{
    answer.push("model", rec.model);
    answer.push("programVer", rec.programVer);
    answer.push("programDate", rec.programDate);
    pushIfNotEmpty(answer, "dateTime", rec.dateTime);
    // The array is pushed empty and then filled through the reference, so a register without
    // values still answers "cpl" as an empty array. It is filled before any further member is
    // pushed into the answer.
    json::Value& cpl = answer.push("cpl", json::Value::array());
    for (const std::uint16_t n : rec.cpl)
        cpl.push(json::Value(n));
    answer.push("maxGoodsSum", unsignedAmount(rec.maxGoodsSum));
    answer.push("maxCheckSum", unsignedAmount(rec.maxCheckSum));
    answer.push("maxGoodsQty", rec.maxGoodsQty);
    answer.push("kktNum", rec.kktNum);
    answer.push("fnNum", rec.fnNum);
    answer.push("ffdKktVer", rec.ffdKktVer);
    answer.push("ffdFnVer", rec.ffdFnVer);
    answer.push("ffdTotalVer", rec.ffdTotalVer);
    answer.push("verProto", rec.verProto);
}

// Keeps the order and any duplicates. An empty vector gives an empty array, so "taxSystem" and
// "agent" are present in every registration object.
json::Value intList(const std::vector<int>& values)
{
    json::Value list = json::Value::array();
    for (const int v : values)
        list.push(json::Value(v));
    return list;
}

// A false flag is left out, so for these members a client must read absence as false.
void pushIfTrue(json::Value& object, const char* name, bool flag)
{
    if (flag)
        object.push(name, true);
}

// Two kinds of flags are mixed here: those pushed directly are answered as true or false, those
// through pushIfTrue appear only when set. Moving a flag from one kind to the other changes what
// clients see.
json::Value registrationMode(const NiboRegistrationInfoRecord& rec)
{
    json::Value mode = json::Value::object();
    mode.push("encryptData", rec.encryptData);
    mode.push("offline", rec.offline);
    mode.push("forService", rec.forService);
    mode.push("ASBSO", rec.ASBSO);
    mode.push("forInternet", rec.forInternet);
    mode.push("forExcisableGoods", rec.forExcisableGoods);
    // "forAutomat" and "automat" come from separate fields of the record. Only "automat" decides
    // whether "automatNum" is answered.
    pushIfTrue(mode, "forAutomat", rec.forAutomat);
    pushIfTrue(mode, "forGambling", rec.forGambling);
    pushIfTrue(mode, "forLottery", rec.forLottery);
    mode.push("automat", rec.automat);
    if (rec.automat)
        mode.push("automatNum", rec.automatNum);
    pushIfTrue(mode, "forMarkedGoods", rec.forMarkedGoods);
    pushIfTrue(mode, "forLombard", rec.forLombard);
    pushIfTrue(mode, "forInsurance", rec.forInsurance);
    pushIfTrue(mode, "forVendingAutomat", rec.forVendingAutomat);
    pushIfTrue(mode, "forCatering", rec.forCatering);
    pushIfTrue(mode, "forWholesaleTrade", rec.forWholesaleTrade);
    return mode;
}

// Registers pad their texts with blanks to the field's width.
void trimRegistrationTexts(NiboRegistrationInfoRecord& rec)
{
    // The list holds pointers so that the record's own strings are changed; a list of strings
    // would trim copies. A number padded as "0001234   " becomes "0001234", and a text of blanks
    // alone becomes empty but is still answered.
    for (std::string* text : {&rec.name, &rec.inn, &rec.regNum, &rec.address, &rec.location,
                              &rec.ofdName, &rec.ofdInn, &rec.ofdUrl})
        *text = trimBlanks(*text);
}

// Expects texts that are already trimmed and copies them as they stand. Empty texts are not left
// out here, so the "owner", "kkt" and "ofd" objects keep the same texts for every registered
// device.
json::Value registrationInfo(const NiboRegistrationInfoRecord& rec)
{
    json::Value info = json::Value::object();
    info.push("dateTime", rec.dateTime);
    json::Value& owner = info.push("owner", json::Value::object());
    owner.push("name", rec.name);
    owner.push("inn", rec.inn);
    json::Value& kkt = info.push("kkt", json::Value::object());
    kkt.push("regNum", rec.regNum);
    kkt.push("address", rec.address);
    kkt.push("location", rec.location);
    kkt.push("mode", registrationMode(rec));
    json::Value& ofd = info.push("ofd", json::Value::object());
    ofd.push("name", rec.ofdName);
    ofd.push("inn", rec.ofdInn);
    ofd.push("url", rec.ofdUrl);
    ofd.push("port", json::Value(static_cast<std::int64_t>(rec.ofdPort)));
    info.push("taxSystem", intList(rec.taxSystem));
    info.push("agent", intList(rec.agent));
    info.push("reason", json::Value(static_cast<std::int64_t>(rec.reason)));
    return info;
}

// Takes the record by non-const reference, unlike the other append steps, because it trims the
// texts in place. That record is the local one of sessionOnlyCommand, which has no further use for
// the untrimmed texts.
void appendRegistrationInfo(json::Value& answer, NiboRegistrationInfoRecord& rec)
{
    answer.push("isRegistered", rec.isRegistered);
    // A register without a registration answers "isRegistered": false and no "registrationInfo" at
    // all, instead of an object of blank fields.
    if (!rec.isRegistered)
        return;
    trimRegistrationTexts(rec);
    answer.push("registrationInfo", registrationInfo(rec));
}

bool cmdGetStatus(CommandServer& server, const json::Value& request, std::string& out)
{
    // The record type has to be named, since it appears only inside the lambda and cannot be
    // deduced. The helper creates the record, runs the read and calls appendStatus on success.
    return sessionOnlyCommand<NiboStatusRecord>(
        server, request, out, [](Holder& h, NiboStatusRecord& rec) { return h.GetStatus(rec); },
        appendStatus);
}

bool cmdGetCommonInfo(CommandServer& server, const json::Value& request, std::string& out)
{
    return sessionOnlyCommand<NiboCommonInfo>(
        server, request, out, [](Holder& h, NiboCommonInfo& rec) { return h.GetCommonInfo(rec); },
        appendCommonInfo);
}

bool cmdGetRegistrationInfo(CommandServer& server, const json::Value& request, std::string& out)
{
    // The lambda runs the read on the holder, and appendRegistrationInfo shapes the result only if
    // that read succeeded.
    return sessionOnlyCommand<NiboRegistrationInfoRecord>(
        server, request, out,
        [](Holder& h, NiboRegistrationInfoRecord& rec) { return h.GetRegistrationInfo(rec); },
        appendRegistrationInfo);
}

} // namespace

void registerStatusInfoCommands(CommandTable& table)
{
    table.bind("GetStatus", cmdGetStatus);
    table.bind("GetCommonInfo", cmdGetCommonInfo);
    table.bind("GetRegistrationInfo", cmdGetRegistrationInfo);
}

} // namespace tilvard
