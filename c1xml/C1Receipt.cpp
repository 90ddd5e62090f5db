// C1_ProcessCheck: one fiscal receipt from a 1C check package, then the
// package's text strings as a separate non-fiscal document.
#include "c1xml/C1Receipt.h"

#include "c1xml/C1AgentData.h"
#include "c1xml/C1Commands.h"
#include "service/CommandServer.h"
#include "c1xml/C1Frame.h"
#include "c1xml/C1Positions.h"
#include "common/Encoding.h"
#include "common/Logger.h"
#include "service/Answer.h"
#include "service/CommandParams.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

namespace {

// The paths start at the document's root element. Payments stand beside Parameters, while the
// agent, purveyor and user attribute elements are nested inside it.
const std::string kAt = "CheckPackage.Parameters.<xmlattr>.";
const std::string kPaymentsAt = "CheckPackage.Payments.<xmlattr>.";
const std::string kAgentAt = "CheckPackage.Parameters.AgentData.<xmlattr>.";
const std::string kPurveyorAt = "CheckPackage.Parameters.PurveyorData.<xmlattr>.";
const std::string kUserAt = "CheckPackage.Parameters.UserAttribute.<xmlattr>.";

std::string trimmedText(const std::string& text)
{
    return trimmed(text);
}

// Works for whichever record has these five fields. The caller passes the path, and a kind of
// payment that the package does not name keeps the record's initial value.
template <class Record>
void readPayments(const Tree& t, Record& rec, const std::string& at)
{
    readOptional(t, at + "Cash", rec.Cash, parseMoney);
    readOptional(t, at + "ElectronicPayment", rec.ElectronicPayment, parseMoney);
    readOptional(t, at + "AdvancePayment", rec.AdvancePayment, parseMoney);
    readOptional(t, at + "Credit", rec.Credit, parseMoney);
    readOptional(t, at + "CashProvision", rec.CashProvision, parseMoney);
}

void readHeader(const Tree& t, C1CheckPackageRecord& rec)
{
    readRequired(t, kAt + "PaymentType", rec.PaymentType, parseInteger);
    readRequired(t, kAt + "TaxVariant", rec.TaxVariant, parseInteger);
    readOptional(t, kAt + "CustomerEmail", rec.CustomerEmail, parseText);
    readOptional(t, kAt + "CustomerPhone", rec.CustomerPhone, parseText);
    readOptional(t, kAt + "SenderEmail", rec.SenderEmail, parseText);
    readPayments(t, rec, kPaymentsAt);
    // A value of -1 here means that the sign is still open, and applyAgentRule may then fill it
    // from the agent and purveyor texts read next.
    readOptional(t, kAt + "AgentSign", rec.AgentSign, parseInteger);
    readAgentAndPurveyor(t, rec, kAgentAt, kPurveyorAt);
    readOptional(t, kAt + "CashierName", rec.CashierName, parseText);
    readOptional(t, kAt + "CashierVATIN", rec.CashierVATIN, parseText);
    readOptional(t, kAt + "AdditionalAttribute", rec.AdditionalAttribute, parseText);
    readOptional(t, kAt + "CustomerInfo", rec.CustomerInfo, parseText);
    readOptional(t, kAt + "CustomerINN", rec.CustomerINN, parseText);
    readOptional(t, kUserAt + "Name", rec.Name, parseText);
    readOptional(t, kUserAt + "Value", rec.Value, parseText);
    readOptional(t, kAt + "AddressSettle", rec.AddressSettle, trimmedText);
    readOptional(t, kAt + "PlaceSettle", rec.PlaceSettle, trimmedText);
}

// Fiscal strings go into the receipt, text strings into the document printed
// after it; nothing else of "Positions" is printed.
void readPositions(const Tree& positions, C1CheckPackageRecord& rec,
                   C1CheckPositionsRecord& text)
{
    // The children are walked in document order, so positions and text lines keep the order of the
    // package within their own lists. How the two kinds were interleaved is not kept.
    for (const auto& [name, node] : positions) {
        if (name == "FiscalString") {
            rec.Positions.push_back(readFiscalString(node));
        } else if (name == "TextString") {
            C1DocumentLine line;
            line.kind = 0;
            // A TextString without Text throws while the package is still being read, so it stops
            // the receipt as well, although the line would only be printed afterwards.
            line.Text = requiredAttribute(node, "<xmlattr>.Text");
            text.lines.push_back(std::move(line));
        }
    }
}

// The text document after a receipt. Whatever becomes of it, the answer
// stays the receipt's: a registered receipt reported as a failure would be
// registered again by the client's retry. A failure is only logged.
void printTextDocument(const SessionTarget& target, C1CheckPositionsRecord& text)
{
    // Needs a catch of its own: an exception that reached runGuarded would replace the receipt's
    // answer with 612.
    try {
        if (const int r = target.holder->c1_PrintTextDocument(text); r != 0)
            LogLine(LogTimestamp(), "cmd1cProcessCheck() text document failed, result =", r,
                    text.description);
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "cmd1cProcessCheck() text document exception:",
                cp1251ToUtf8(e.what()));
    } catch (...) {
        // runGuarded catches only std::exception, so anything else has to be stopped here for the
        // receipt's answer to be written.
        LogLine(LogTimestamp(), "cmd1cProcessCheck() text document exception");
    }
}

} // namespace

void applyAgentRule(C1CheckPackageRecord& rec)
{
    // A sign given by the package wins; the texts are looked at only while the value is -1.
    if (rec.AgentSign != -1)
        return;
    // All six texts must be present. With five of them, or with all six but no PurveyorPhone, the
    // sign stays at -1.
    const bool agentGiven = !rec.PayingAgentOperation.empty() && !rec.PayingAgentPhone.empty() &&
                            !rec.MoneyTransferOperatorName.empty() &&
                            !rec.MoneyTransferOperatorVATIN.empty() &&
                            !rec.MoneyTransferOperatorAddress.empty() &&
                            !rec.MoneyTransferOperatorPhone.empty();
    if (agentGiven && !rec.PurveyorPhone.empty())
        rec.AgentSign = 1;
}

void readCheckPackage(const Tree& package, C1CheckPackageRecord& rec,
                      C1CheckPositionsRecord& text)
{
    readHeader(package, rec);
    // Runs after the header, which fills the texts the rule tests. Positions have no part in it:
    // their own SignSubjectCalculationAgent is left as read.
    applyAgentRule(rec);
    readPositions(requiredChild(package, "CheckPackage.Positions"), rec, text);
}

bool cmd1cProcessCheck(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    // This command logs the member as it came, even after it has been decoded. The readable
    // document is kept in `decoded` and handed on with the record.
    XmlMember package(request, "CheckPackage", XmlMember::LogAs::AsReceived);
    bool electronically = false;
    readBool(request, "Electronically", electronically);
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    // The body runs before runGuarded returns, so it can use the handler's local variables by
    // reference.
    runGuarded("cmd1cProcessCheck", answer, package, [&] {
        // Comes before the package is parsed, so a receipt left open is cancelled even when the
        // new package turns out to be unreadable.
        resetOpenReceipt(*target);
        C1CheckPackageRecord rec;
        rec.Electronically = electronically;
        C1CheckPositionsRecord text;
        // The whole package is read before the holder is called. An error in the last position
        // therefore ends the command with nothing of this receipt sent to the register.
        readCheckPackage(package.parse(), rec, text);
        // `decoded` is filled by parse(), so this copy has to follow the reading above.
        rec.PackageXml = package.decoded;

        rec.sessionId = registerSessionId(*target);
        const int rc = target->holder->c1_ProcessCheck(rec);
        // The till may run the package again if this answer never reaches it.
        server.setAnswerLostNotice([holder = target->holder] { holder->c1_AnswerNotDelivered(); });
        // The receipt's numbers are added only on success; after a refusal the answer carries just
        // the result and its description.
        if (fillFromRecord(answer, *target, rc, rec)) {
            answer.push("CheckNumber", static_cast<std::uint32_t>(rec.CheckNumber));
            answer.push("SessionNumber", static_cast<std::uint32_t>(rec.SessionNumber));
            answer.push("FiscalSign", rec.FiscalSign);
            answer.push("AddressSiteInspections", rec.AddressSiteInspections);
        }
        // The text strings are printed whether the receipt went through or
        // not; their result does not change the answer.
        if (!text.lines.empty()) {
            // The text document is a separate call with a record of its own, so it needs the
            // session identifier again.
            text.sessionId = registerSessionId(*target);
            printTextDocument(*target, text);
        }
    });
    return writeAnswer(answer, out);
}

} // namespace tilvard::c1xml
