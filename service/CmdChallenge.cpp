// Challenge and DK message commands: values passed byte for byte between
// the client and the register's fiscal drive ("TSPIOTSetChallenge",
// "TSPIOTCheckChallenge", "TSPIOTSetDKMsg", "TSPIOTGetDKMsg").
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/CmdSession.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// One request member into a record text, and record texts into answer
// members (written also when empty).
struct TextBinding {
    const char* name;
    // Not owned: points into the command's record, which must outlive each use of the binding.
    std::string* text;
};

void readTexts(const json::Value& request, std::initializer_list<TextBinding> fields)
{
    const FieldReader r;
    // Each request member is compared with every binding; a name without a binding is skipped, and
    // a binding without a member leaves its record text as it was.
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        for (const TextBinding& f : fields)
            if (name == f.name)
                r.text(v, *f.text);
    });
}

// Runs op on the record within a session operation and answers with texts taken from that record.
// The answer bindings point into rec itself, so the results of op must be in that same object
// before the answer callback runs.
template <class Record, class Op>
bool exchangeCommand(CommandServer& server, const json::Value& request, std::string& out,
                     Record& rec, Op op, std::initializer_list<TextBinding> answers)
{
    // Capturing the list copies no bindings, only a view of their array, which lives until the
    // caller's return statement ends; the callback must not be kept beyond this call.
    return runSessionOperation(server, request, out, rec, op,
                               [answers](json::Value& answer, const Record&) {
                                   for (const TextBinding& a : answers)
                                       answer.push(a.name, *a.text);
                               });
}

bool cmdTSPIOTSetChallenge(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboChallengeRecord rec;
    readTexts(request, {{"rsp_get_chlg_val", &rec.valueSent}});
    return exchangeCommand(
        server, request, out, rec,
        [](Holder& h, NiboChallengeRecord& r) { return h.TSPIOTSetChallenge(r); },
        {{"req_chk_chlg_val", &rec.valueReceived}});
}

bool cmdTSPIOTCheckChallenge(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboChallengeRecord rec;
    readTexts(request, {{"rsp_chk_chlg_val", &rec.valueSent}});
    return exchangeCommand(
        server, request, out, rec,
        [](Holder& h, NiboChallengeRecord& r) { return h.TSPIOTCheckChallenge(r); },
        {{"x_fn_sid", &rec.valueReceived}});
}

bool cmdTSPIOTSetDKMsg(CommandServer& server, const json::Value& request, std::string& out)
{
    // The record's fields have no fixed meaning across the two DK commands: hash is the third
    // field here and the fourth in cmdTSPIOTGetDKMsg, dk_msg1 the first here and the second there.
    NiboDkMsgRecord rec;
    readTexts(request, {{"dk_msg1", &rec.first}, {"hash", &rec.third}});
    return exchangeCommand(
        server, request, out, rec,
        [](Holder& h, NiboDkMsgRecord& r) { return h.TSPIOTSetDKMsg(r); },
        {{"dk_ctrl", &rec.fourth}});
}

bool cmdTSPIOTGetDKMsg(CommandServer& server, const json::Value& request, std::string& out)
{
    NiboDkMsgRecord rec;
    readTexts(request, {{"dk_ctrl", &rec.first}});
    return exchangeCommand(
        server, request, out, rec,
        [](Holder& h, NiboDkMsgRecord& r) { return h.TSPIOTGetDKMsg(r); },
        {{"dk_msg1", &rec.second}, {"rand_ar", &rec.third}, {"hash", &rec.fourth}});
}

} // namespace

// The handlers are local to this source, so callers elsewhere reach them through the table's
// names.
void registerChallengeCommands(CommandTable& table)
{
    table.bind("TSPIOTSetChallenge", cmdTSPIOTSetChallenge);
    table.bind("TSPIOTCheckChallenge", cmdTSPIOTCheckChallenge);
    table.bind("TSPIOTSetDKMsg", cmdTSPIOTSetDKMsg);
    table.bind("TSPIOTGetDKMsg", cmdTSPIOTGetDKMsg);
}

} // namespace tilvard
