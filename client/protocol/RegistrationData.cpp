// The registration data: "GetRegistrationInfo" and the fiscal-drive
// configuration file that the service's computer serves over HTTP.
#include <functional>
#include <string_view>

#include "client/AnswerWalk.h"
#include "client/ClientCodes.h"
#include "client/ClientTimeouts.h"
#include "client/Clients.h"
#include "client/KktProtocol.h"
#include "client/protocol/AnswerValues.h"
#include "common/json/Reader.h"

namespace morlettlib {

namespace {

// Fills a registration record from two sources: the answer to a command, and a configuration file
// fetched over HTTP. On the file path, ReadFnCfg fetches the bytes, objectText cuts out the
// object, FillFromFnCfg parses it, and walkFnCfg copies its members into the record.
// GetRegistrationInfoWithFnCfg runs both and keeps only the registration mark from the command.
// The file path appends to the tax and agent lists without emptying them, so a fresh record is
// needed to get the file's codes alone.
constexpr std::string_view kFnCfgPath = "..cfg/fn.cfg";
constexpr std::uint16_t kHttpPort = 80;
// The brace must follow the equals sign directly; "= {" with a blank between them does not match.
constexpr std::string_view kScriptAssignment = "={";

// Configuration flags that append a code to a list when their value is 1.
struct CodeFlag {
    // A view of a string literal, so it stays valid for the whole run.
    std::string_view key;
    std::int32_t code;
};
constexpr CodeFlag kTaxFlags[] = {{"general_taxation", 0}, {"simplified_income", 1},
                                  {"simplified_income_consumption", 2}, {"envd", 3},
                                  {"ensh", 4}, {"patent", 5}};
constexpr CodeFlag kAgentFlags[] = {{"bank_agent", 0}, {"bank_subagent", 1}, {"pay_agent", 2},
                                    {"pay_subagent", 3}, {"procurator", 4}, {"broker", 5},
                                    {"other_agent", 6}};

// The file is a script that assigns the object to a variable; the object
// starts at the first "={". Anything after the object (a ";" and more
// script) is cut at the brace that closes it.
std::string_view objectText(std::string_view text)
{
    // Skips the equals sign but keeps the brace: in "a={}" the match is at 1, so two characters go
    // and "{}" remains.
    if (const auto at = text.find(kScriptAssignment); at != std::string_view::npos)
        text.remove_prefix(at + 1);
    if (text.empty() || text.front() != '{')
        return text;
    // Braces and brackets share one counter, as only the end is sought here and the JSON reader
    // judges the form. In {"a":[1]};x the depth goes 1, 2, 1, 0 and the first nine characters are
    // returned.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside a string, braces do not count, and a quote after a backslash does not end it.
        // Without this, a value such as "}" would cut the object short.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return text.substr(0, i + 1);
        }
    }
    // The object never closes; the whole rest is returned and the JSON reader decides on it.
    return text;
}

void walkFnCfg(const json::Value& fncfg, KktRecords::REGSTATUS_INFO& info)
{
    AnswerWalk walk;
    // Nothing is stored yet: these calls only tie names to fields. A numeric flag counts as set at
    // exactly 1. The names cross over in one place: "robot" sets the automat flag, while "automat"
    // holds the number's text.
    walk.text("inn", info.ownerInn)
        .text("reg_num_kkt", info.regNum)
        .onInteger("encryption", [&info](const json::Value& v) { info.encryptData = v.getInt64() == 1; })
        .onInteger("automatic", [&info](const json::Value& v) { info.offline = v.getInt64() != 1; })
        .onInteger("services", [&info](const json::Value& v) { info.forService = v.getInt64() == 1; })
        .onInteger("bso", [&info](const json::Value& v) { info.ASBSO = v.getInt64() == 1; })
        .onInteger("internet", [&info](const json::Value& v) { info.forInternet = v.getInt64() == 1; })
        .onInteger("robot", [&info](const json::Value& v) { info.automat = v.getInt64() == 1; })
        .text("automat", info.automatNum)
        .text("inn_ofd", info.ofdInn)
        .text("user", info.ownerName)
        .text("address", info.address)
        .text("place", info.location)
        .text("name_ofd", info.ofdName)
        .text("fnnum", info.fnNum)
        .text("numkkt", info.kktNum)
        .text("ffd", info.ffdVer)
        .text("ffdfn", info.ffdFnVer)
        .onInteger("doc", [&info](const json::Value& v) { info.doc = v.getInt64() == 1 ? 1 : 0; })
        .text("email", info.senderEmail)
        .text("site", info.siteFNS);
    // The code is copied into the callback, which runs only in the final walk, after this loop has
    // ended.
    for (const auto& f : kTaxFlags)
        walk.onInteger(f.key, [&info, code = f.code](const json::Value& v) {
            // With "general_taxation" and "envd" both 1, codes 0 and 3 are added to the list; a
            // flag at 0 adds nothing.
            if (v.getInt64() == 1)
                info.taxSystem.push_back(code);
        });
    for (const auto& f : kAgentFlags)
        walk.onInteger(f.key, [&info, code = f.code](const json::Value& v) {
            if (v.getInt64() == 1)
                info.agent.push_back(code);
        });
    walk.walk(fncfg);
}

} // namespace

int KktProtocol::GetRegistrationInfo(REGSTATUS_INFO& info, const std::string& sessionKey)
{
    // Built from the inside out, because each outer walk captures the inner ones by reference. All
    // of them have to stay alive in this scope until command() returns.
    AnswerWalk mode;
    mode.flag("encryptData", info.encryptData)
        .flag("offline", info.offline)
        .flag("forService", info.forService)
        .flag("ASBSO", info.ASBSO)
        .flag("forInternet", info.forInternet)
        .flag("forExcisableGoods", info.forExcisableGoods)
        .flag("forGambling", info.forGambling)
        .flag("forLottery", info.forLottery)
        .flag("autoMode", info.autoMode)
        .flag("automat", info.automat)
        .text("automatNum", info.automatNum);
    AnswerWalk kkt;
    kkt.text("regNum", info.regNum)
        .text("address", info.address)
        .text("location", info.location)
        .onObject("mode", [&mode](const json::Value& v) { mode.walk(v); });
    // Owner and operator both use "inn" and "name"; separate walks keep the two pairs apart.
    AnswerWalk owner;
    owner.text("inn", info.ownerInn).text("name", info.ownerName);
    AnswerWalk ofd;
    ofd.text("inn", info.ofdInn).text("url", info.ofdUrl).integer("port", info.ofdPort).text("name", info.ofdName);

    AnswerWalk registration;
    registration.text("dateTime", info.dateTime)
        .onObject("owner", [&owner](const json::Value& v) { owner.walk(v); })
        .onObject("kkt", [&kkt](const json::Value& v) { kkt.walk(v); })
        .onObject("ofd", [&ofd](const json::Value& v) { ofd.walk(v); })
        .onArray("taxSystem", [&info](const json::Value& v) { appendIntegers(v, info.taxSystem); })
        .integer("reason", info.reason)
        .onArray("agent", [&info](const json::Value& v) { appendIntegers(v, info.agent); });

    AnswerWalk walk;
    walk.flag("isRegistered", info.isRegistered)
        .onObject("registrationInfo", [&registration](const json::Value& v) { registration.walk(v); });
    return command(request(sessionKey, "GetRegistrationInfo"), Form::Indented, info, walk);
}

int KktProtocol::FillFromFnCfg(REGSTATUS_INFO& info, std::string_view text)
{
    json::Value file;
    // Parsed into a local value, so a text that fails here or in the next test leaves the record
    // untouched.
    if (!json::read(objectText(text), file))
        return kBadAnswer;
    if (!file.isObject())
        return kAnswerNotObject;
    LogJson("<< ", file);

    AnswerWalk walk;
    walk.onObject("fncfg", [&info](const json::Value& v) { walkFnCfg(v, info); });
    walk.walk(file);

    // Can only raise the mark: without a registration number it keeps the value the record came
    // with.
    if (!info.regNum.empty())
        info.isRegistered = true;
    // The reason is not read from the file, so it is set to 0, and the code and description are
    // reset so that no earlier result lingers.
    info.reason = 0;
    info.code = kOk;
    info.description.clear();
    return kOk;
}

int KktProtocol::ReadFnCfg(REGSTATUS_INFO& info)
{
    return ReadFnCfg(info, kHttpPort);
}

int KktProtocol::ReadFnCfg(REGSTATUS_INFO& info, std::uint16_t httpPort)
{
    if (!clients_)
        return kNetworkError;
    std::shared_ptr<std::uint8_t[]> body;
    // On a failed fetch the transport's code is returned and the record is not touched.
    std::uint64_t bodyLen = 0;
    if (const int rc = clients_->http_get(ip_, std::string(kFnCfgPath), body, bodyLen, httpPort,
                                          ClientTimeouts::kHttpGet);
        rc != kOk)
        return rc;
    // The view does not own the bytes; body has to stay alive until FillFromFnCfg returns. A null
    // body gives an empty view, which the next test catches.
    const std::string_view text =
        body ? std::string_view(reinterpret_cast<const char*>(body.get()), static_cast<std::size_t>(bodyLen))
             : std::string_view();
    // The fetched text ends in the NUL the transport adds; nothing before it
    // means the server sent no byte at all.
    if (text.empty() || text.front() == '\0')
        return kNoAnswer;
    return FillFromFnCfg(info, text);
}

int KktProtocol::GetRegistrationInfoWithFnCfg(REGSTATUS_INFO& info, const std::string& sessionKey)
{
    // Only the register knows whether it is registered; everything else
    // comes from the file, and the file's result is the one reported.
    REGSTATUS_INFO answered;
    // The return code is dropped on purpose: after a failure the mark is whatever the local record
    // holds, and the file is still read.
    GetRegistrationInfo(answered, sessionKey);
    const int rc = ReadFnCfg(info);
    // Has to come after ReadFnCfg, which may set the mark itself when it finds a registration
    // number. It is done even when the file could not be read.
    info.isRegistered = answered.isRegistered;
    return rc;
}

} // namespace morlettlib
