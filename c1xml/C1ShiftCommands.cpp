// C1_OpenShift, C1_CloseShift, C1_CashInOutcome, C1_PrintXReport and
// C1_ReportCurrentStatusOfSettlements: the cashier comes in as
// "InputParameters"; the fiscal drive's warnings and the shift's counters go
// out as "OutputParameters".
#include <cstdint>

#include "c1xml/C1Commands.h"
#include "c1xml/C1Frame.h"
#include "service/Answer.h"
#include "service/CommandParams.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

namespace {

// The input prefix is used by readCashier and the output prefix by the two put functions.
// "InputParameters" is also the name of the request member that holds the encoded document, so the
// word occurs at both levels.
const std::string kInputAt = "InputParameters.Parameters.<xmlattr>.";
const std::string kOutputAt = "OutputParameters.Parameters.<xmlattr>.";

// Both attributes are optional: a missing element or an empty member leaves
// the record's cashier as it was.
template <class Record>
void readCashier(const Tree& tree, Record& rec)
{
    // The value already in the record matters: cmd1cCloseShift relies on it to supply a name when
    // the attribute is missing.
    readOptional(tree, kInputAt + "CashierName", rec.CashierName, parseText);
    readOptional(tree, kInputAt + "CashierVATIN", rec.CashierVATIN, parseText);
}

void putCounters(Tree& tree, const C1ShiftResultRecord& rec)
{
    putNumber(tree, kOutputAt + "NumberOfChecks", static_cast<std::uint32_t>(rec.NumberOfChecks));
    putNumber(tree, kOutputAt + "NumberOfDocuments",
              static_cast<std::uint32_t>(rec.NumberOfDocuments));
    putNumber(tree, kOutputAt + "BacklogDocumentsCounter",
              static_cast<std::uint32_t>(rec.BacklogDocumentsCounter));
    putNumber(tree, kOutputAt + "BacklogDocumentFirstNumber",
              static_cast<std::uint32_t>(rec.BacklogDocumentFirstNumber));
    putText(tree, kOutputAt + "BacklogDocumentFirstDateTime", rec.BacklogDocumentFirstDateTime);
}

void putWarnings(Tree& tree, const C1ShiftRecord& rec)
{
    // Takes the plain shift record, yet also serves C1ShiftResultRecord, which is accepted
    // wherever a C1ShiftRecord is expected. pushShiftNumbers relies on the same.
    putFlag(tree, kOutputAt + "UrgentReplacementFN", rec.UrgentReplacementFN);
    putFlag(tree, kOutputAt + "MemoryOverflowFN", rec.MemoryOverflowFN);
    putFlag(tree, kOutputAt + "ResourcesExhaustionFN", rec.ResourcesExhaustionFN);
    putFlag(tree, kOutputAt + "OFDtimeout", rec.OFDtimeout);
}

// The overload is chosen by the static type of the argument. A result record passed through a
// C1ShiftRecord reference would land here and lose its counters.
Tree outputParameters(const C1ShiftRecord& rec)
{
    Tree tree;
    putWarnings(tree, rec);
    return tree;
}

Tree outputParameters(const C1ShiftResultRecord& rec)
{
    Tree tree;
    // The counters are put in first, so they stand ahead of the warnings in the document.
    putCounters(tree, rec);
    putWarnings(tree, rec);
    return tree;
}

void pushShiftNumbers(json::Value& answer, const C1ShiftRecord& rec)
{
    // These two numbers travel as members of the answer itself, beside the encoded document and
    // not inside it.
    answer.push("SessionNumber", static_cast<std::uint32_t>(rec.SessionNumber));
    answer.push("DocumentNumber", static_cast<std::uint32_t>(rec.DocumentNumber));
}

// What differs between the five commands.
struct ShiftCommand {
    // Used by runGuarded as the start of its log lines, so it should match the handler's function
    // name.
    const char* handler;
    // True for opening and closing a shift. The cash operation and the two reports run without
    // cancelling a receipt first.
    bool resetFirst;
};

// The frame for the five: `prepare` fills the record's own request values,
// `operate` calls the holder, `answerMembers` adds the members of a success.
template <class Record, class Prepare, class Operate, class AnswerMembers>
bool runShiftCommand(const ShiftCommand& cmd, CommandServer& server, const json::Value& request,
                     std::string& out, Prepare prepare, Operate operate,
                     AnswerMembers answerMembers)
{
    // The order of the steps is fixed here for the five commands, and the three callables fill the
    // gaps. On a failed session none of them is called; on an unreadable document `prepare` has
    // run, but `operate` has not.
    json::Value answer = json::Value::object();
    XmlMember input(request, "InputParameters", XmlMember::LogAs::Decoded);
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    runGuarded(cmd.handler, answer, input, [&] {
        if (cmd.resetFirst)
            resetOpenReceipt(*target);
        Record rec;
        // Runs before the cashier is read, so that a name in the request overwrites the default
        // set here. The other way round, the blank of cmd1cCloseShift would wipe out the name that
        // was sent.
        prepare(rec);
        readCashier(input.parse(), rec);
        rec.sessionId = registerSessionId(*target);
        // The holder writes the outcome into the same record, and fillFromRecord needs that record
        // together with the returned code.
        const int rc = operate(*target->holder, rec);
        if (fillFromRecord(answer, *target, rc, rec))
            answerMembers(answer, rec);
    });
    return writeAnswer(answer, out);
}

// Lets runShiftCommand call `prepare` without a test; the record keeps its initial values until
// the cashier is read.
template <class Record>
void nothingToPrepare(Record&)
{
}

// For commands whose success is told by the result and description alone.
template <class Record>
void noMembers(json::Value&, const Record&)
{
}

} // namespace

bool cmd1cOpenShift(CommandServer& server, const json::Value& request, std::string& out)
{
    // The record type has to be named because no argument shows it to the compiler; the types of
    // the three callables are deduced.
    return runShiftCommand<C1ShiftRecord>(
        {"cmd1cOpenShift", true}, server, request, out, nothingToPrepare<C1ShiftRecord>,
        [](Holder& h, C1ShiftRecord& rec) { return h.c1_OpenShift(rec); },
        [](json::Value& answer, const C1ShiftRecord& rec) {
            answer.push("OutputParameters", encodeDocument(outputParameters(rec)));
            pushShiftNumbers(answer, rec);
        });
}

bool cmd1cCloseShift(CommandServer& server, const json::Value& request, std::string& out)
{
    // Uses the result record, so the document has the shift's counters as well as the warnings
    // that cmd1cOpenShift reports.
    return runShiftCommand<C1ShiftResultRecord>(
        {"cmd1cCloseShift", true}, server, request, out,
        // A shift report needs a cashier name: without the attribute it is one blank.
        [](C1ShiftResultRecord& rec) { rec.CashierName = " "; },
        [](Holder& h, C1ShiftResultRecord& rec) { return h.c1_CloseShift(rec); },
        [](json::Value& answer, const C1ShiftResultRecord& rec) {
            answer.push("OutputParameters", encodeDocument(outputParameters(rec)));
            pushShiftNumbers(answer, rec);
        });
}

bool cmd1cCashInOutcome(CommandServer& server, const json::Value& request, std::string& out)
{
    // The amount is a member of the request itself, not an attribute of the XML. It is read here
    // and copied into the lambda, which puts it into the record once that exists.
    std::int64_t amount = 0;
    readInt64(request, "Amount", amount);
    return runShiftCommand<C1CashRecord>(
        {"cmd1cCashInOutcome", false}, server, request, out,
        [amount](C1CashRecord& rec) { rec.Amount = amount; },
        [](Holder& h, C1CashRecord& rec) { return h.c1_CashInOutCome(rec); },
        noMembers<C1CashRecord>);
}

bool cmd1cPrintXReport(CommandServer& server, const json::Value& request, std::string& out)
{
    // The cashier is the only input, and no document is sent back: the report's outcome is the
    // result pair.
    return runShiftCommand<C1CashierRecord>(
        {"cmd1cPrintXReport", false}, server, request, out, nothingToPrepare<C1CashierRecord>,
        [](Holder& h, C1CashierRecord& rec) { return h.c1_PrintXReport(rec); },
        noMembers<C1CashierRecord>);
}

bool cmd1cReportCurrentStatusOfSettlements(CommandServer& server, const json::Value& request,
                                           std::string& out)
{
    // Shares its record and output document with cmd1cCloseShift, but sends no shift or document
    // number and sets no blank name: a missing cashier keeps the record's initial value.
    return runShiftCommand<C1ShiftResultRecord>(
        {"cmd1cReportCurrentStatusOfSettlements", false}, server, request, out,
        nothingToPrepare<C1ShiftResultRecord>,
        [](Holder& h, C1ShiftResultRecord& rec) {
            return h.c1_ReportCurrentStatusOfSettlements(rec);
        },
        [](json::Value& answer, const C1ShiftResultRecord& rec) {
            answer.push("OutputParameters", encodeDocument(outputParameters(rec)));
        });
}

} // namespace tilvard::c1xml
