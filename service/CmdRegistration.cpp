// "RegisterKKT" and "ReregisterKKT": the registration data of the request
// into a NiboRegistrationRecord, handed to the register; the reason in the
// record tells a re-registration from a first registration.
#include "service/Answer.h"
#include "service/CmdDefaults.h"
#include "service/CmdRequest.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// Unknown names and values of the wrong kind are passed over, so a flag the request leaves out
// keeps the record's initial value. Only flags and a text are read here, neither of which can mark
// the reader, hence the const reference. "automatNum" is stored whatever "automat" says, so the
// order of the two pairs does not matter.
void readMode(const json::Value& mode, NiboRegistrationRecord& rec, const FieldReader& r)
{
    forEachPair(mode, [&](const std::string& name, const json::Value& v) {
        if (name == "encryptData")
            r.flag(v, rec.encryptData);
        else if (name == "offline")
            r.flag(v, rec.offline);
        else if (name == "forService")
            r.flag(v, rec.forService);
        else if (name == "ASBSO")
            r.flag(v, rec.ASBSO);
        else if (name == "forInternet")
            r.flag(v, rec.forInternet);
        else if (name == "automat")
            r.flag(v, rec.automat);
        else if (name == "forExcisableGoods")
            r.flag(v, rec.forExcisableGoods);
        else if (name == "forGambling")
            r.flag(v, rec.forGambling);
        else if (name == "forLottery")
            r.flag(v, rec.forLottery);
        else if (name == "autoMode")
            r.flag(v, rec.autoMode);
        else if (name == "automatNum")
            r.text(v, rec.automatNum);
    });
}

// Fills the record in place: a second "kkt" object replaces just the members it carries and leaves
// the others from the first.
void readKkt(const json::Value& kkt, NiboRegistrationRecord& rec, const FieldReader& r)
{
    forEachPair(kkt, [&](const std::string& name, const json::Value& v) {
        if (name == "regNum")
            r.text(v, rec.regNum);
        else if (name == "address")
            r.text(v, rec.address);
        else if (name == "location")
            r.text(v, rec.location);
        else if (name == "mode")
            readMode(v, rec, r);
    });
}

// Takes a reader it can change, unlike readKkt, because "port" is a number: one that does not fit
// the field marks the reader and leaves the port as it was.
void readOfd(const json::Value& ofd, NiboRegistrationRecord& rec, FieldReader& r)
{
    forEachPair(ofd, [&](const std::string& name, const json::Value& v) {
        if (name == "name")
            r.text(v, rec.ofdName);
        else if (name == "inn")
            r.text(v, rec.ofdInn);
        else if (name == "url")
            r.text(v, rec.ofdUrl);
        else if (name == "port")
            r.number(v, rec.ofdPort);
    });
}

// Integer elements are appended behind those of earlier arrays of the same
// name; other elements are skipped.
void appendCodes(const json::Value& list, std::vector<int>& out, FieldReader& r)
{
    if (!list.isArray())
        return;
    for (const json::Value& e : list.getArray()) {
        // The skip has to come before the read: number() leaves `code` untouched for a
        // non-integer, so a 0 would be appended for an element such as "1".
        if (!e.isInteger())
            continue;
        int code = 0;
        // An integer too large for int, such as 3000000000, still appends 0, but it also marks the
        // reader, and both handlers refuse the request before the record is used.
        r.number(e, code);
        out.push_back(code);
    }
}

// Reads the registration data; `reason` is null for a first registration,
// which ignores the member.
void readRegistration(const json::Value& request, NiboRegistrationRecord& rec, FieldReader& r,
                      bool* reasonGiven)
{
    // One pass over the top-level pairs, with nested objects walked as they are met. Range errors
    // do not stop the walk; the handler asks the reader once afterwards.
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "dateTime")
            r.text(v, rec.dateTime);
        else if (name == "cashierInfo")
            forEachPair(v, [&](const std::string& key, const json::Value& c) {
                if (key == "cashierName")
                    r.text(c, rec.cashierName);
                else if (key == "cashierINN")
                    r.text(c, rec.cashierINN);
            });
        else if (name == "owner")
            forEachPair(v, [&](const std::string& key, const json::Value& o) {
                if (key == "name")
                    r.text(o, rec.ownerName);
                else if (key == "inn")
                    r.text(o, rec.ownerInn);
            });
        else if (name == "kkt")
            readKkt(v, rec, r);
        else if (name == "ofd")
            readOfd(v, rec, r);
        else if (name == "taxSystem")
            appendCodes(v, rec.taxSystem, r);
        else if (name == "agent")
            appendCodes(v, rec.agent, r);
        else if (name == "senderEmail")
            r.text(v, rec.senderEmail);
        else if (name == "siteFNS")
            r.text(v, rec.siteFNS);
        else if (name == "reason" && reasonGiven && v.isInteger()) {
            // The flag records that an integer was present, not that it fitted. For 5000000000 the
            // reason keeps its former value and the flag is set, so the caller must test
            // outOfRange() too. The text "2" sets neither.
            r.number(v, rec.reason);
            *reasonGiven = true;
        }
    });
    // The defaults come after the walk so that an empty string in the request is replaced just
    // like a missing member.
    if (rec.siteFNS.empty())
        rec.siteFNS = kDefaultSiteFNS;
    if (rec.senderEmail.empty())
        rec.senderEmail = kDefaultSenderEmail;
}

// The part both commands share once their record is read and accepted. It opens the session itself
// instead of using runSessionOperation because a success needs the holder for one more call.
bool registerCommand(CommandServer& server, const json::Value& request, std::string& out,
                     NiboRegistrationRecord& rec)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    // The id comes from the opened session, not from the request, and must be in the record before
    // RegisterKKT receives it.
    rec.sessionId = target->deviceSessionId;
    const int rc = target->holder->RegisterKKT(rec);
    fillOutcome(answer, *target, rc, rec);
    // Asked after fillOutcome, which puts the result into the answer. On a failure the fiscal
    // members are left out and the cached device state is not refreshed.
    if (answerSucceeded(answer)) {
        answer.push("fiscalDocNum", rec.fiscalDocNum);
        answer.push("fiscalSign", rec.fiscalSign);
        // The holder caches the registration state; read the new one.
        target->holder->RefreshDeviceInfo();
    }
    return writeAnswer(answer, out);
}

bool cmdRegisterKKT(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboRegistrationRecord rec;
    FieldReader reader;
    // The null pointer makes readRegistration skip "reason", so the record keeps its initial
    // reason even if the client sends one.
    readRegistration(request, rec, reader, nullptr);
    // Tested before the session is opened, so a number that does not fit is answered with 612
    // whatever the session key is.
    if (reader.outOfRange())
        return refuseFormat(out);
    return registerCommand(server, request, out, rec);
}

// Without a reason a re-registration would reach the register as a first
// registration: such a request is refused instead.
bool cmdReregisterKKT(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboRegistrationRecord rec;
    FieldReader reader;
    bool reasonGiven = false;
    readRegistration(request, rec, reader, &reasonGiven);
    // Each condition catches a different request: a number that does not fit, a reason that is
    // missing or no integer, and an explicit 0, which would read as a first registration.
    if (reader.outOfRange() || !reasonGiven || rec.reason == 0)
        return refuseFormat(out);
    return registerCommand(server, request, out, rec);
}

} // namespace

void registerRegistrationCommands(CommandTable& table)
{
    table.bind("RegisterKKT", cmdRegisterKKT);
    table.bind("ReregisterKKT", cmdReregisterKKT);
}

// Fills the table with the device commands by calling each group's own function. A new group needs
// its call here to be bound along with the others.
void registerDeviceCommands(CommandTable& table)
{
    registerReceiptCommands(table);
    registerShiftCashCommands(table);
    registerStatusInfoCommands(table);
    registerMarkingCommands(table);
    registerPrintingCommands(table);
    registerChallengeCommands(table);
    registerRegistrationCommands(table);
}

} // namespace tilvard
