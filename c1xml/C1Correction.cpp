// C1_ProcessCorrectionCheck: one correction receipt from a 1C correction
// package.
#include "c1xml/C1Correction.h"

#include "c1xml/C1Commands.h"
#include "service/CommandServer.h"
#include "c1xml/C1Frame.h"
#include "service/Answer.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

namespace {

const std::string kAt = "CheckCorrectionPackage.Parameters.<xmlattr>.";
const std::string kPaymentsAt = "CheckCorrectionPackage.Payments.<xmlattr>.";

// Packages of some 1C configurations spell the basis attributes with a
// Cyrillic capital Es (U+0421) in place of the Latin "C"; the Latin name
// wins when both are there.
void readBasisText(const Tree& t, const std::string& latinName, std::string& field)
{
    // Drops the one-byte Latin "C" and puts the two UTF-8 bytes of the Cyrillic letter in its
    // place, so latinName must begin with "C". The two spellings look alike on screen but are
    // different attribute names.
    const std::string cyrillicName = "\xD0\xA1" + latinName.substr(1);
    // Presence decides, not content: a Latin attribute that is there but empty still keeps the
    // Cyrillic one from being read.
    if (attribute(t, kAt + latinName))
        readOptional(t, kAt + latinName, field, parseText);
    else
        readOptional(t, kAt + cyrillicName, field, parseText);
}

} // namespace

// PaymentType is the only required attribute and is read first, so a package without it throws
// before any other field of rec is filled. The payments come from an element of their own; the
// cashier's data stands with the general parameters.
void readCorrectionPackage(const Tree& t, C1CorrectionRecord& rec)
{
    readRequired(t, kAt + "PaymentType", rec.PaymentType, parseInteger);
    readOptional(t, kAt + "TaxVariant", rec.TaxVariant, parseInteger);
    readOptional(t, kAt + "CorrectionType", rec.CorrectionType, parseInteger);
    readBasisText(t, "CorrectionBaseName", rec.CorrectionBaseName);
    readBasisText(t, "CorrectionBaseDate", rec.CorrectionBaseDate);
    readBasisText(t, "CorrectionBaseNumber", rec.CorrectionBaseNumber);
    readOptional(t, kAt + "Sum", rec.Sum, parseMoney);
    readOptional(t, kAt + "SumTAX18", rec.SumTAX18, parseMoney);
    readOptional(t, kAt + "SumTAX10", rec.SumTAX10, parseMoney);
    readOptional(t, kAt + "SumTAX20", rec.SumTAX20, parseMoney);
    readOptional(t, kAt + "SumTAX0", rec.SumTAX0, parseMoney);
    readOptional(t, kAt + "SumTAXNone", rec.SumTAXNone, parseMoney);
    readOptional(t, kAt + "SumTAX110", rec.SumTAX110, parseMoney);
    readOptional(t, kAt + "SumTAX118", rec.SumTAX118, parseMoney);
    readOptional(t, kAt + "SumTAX120", rec.SumTAX120, parseMoney);
    readOptional(t, kAt + "AdditionalAttribute", rec.AdditionalAttribute, parseText);
    readOptional(t, kPaymentsAt + "Cash", rec.Cash, parseMoney);
    readOptional(t, kPaymentsAt + "ElectronicPayment", rec.ElectronicPayment, parseMoney);
    readOptional(t, kPaymentsAt + "AdvancePayment", rec.AdvancePayment, parseMoney);
    readOptional(t, kPaymentsAt + "Credit", rec.Credit, parseMoney);
    readOptional(t, kPaymentsAt + "CashProvision", rec.CashProvision, parseMoney);
    readOptional(t, kAt + "CashierName", rec.CashierName, parseText);
    readOptional(t, kAt + "CashierVATIN", rec.CashierVATIN, parseText);
}

bool cmd1cProcessCorrectionCheck(CommandServer& server, const json::Value& request,
                                 std::string& out)
{
    json::Value answer = json::Value::object();
    // Created outside the guarded block because runGuarded takes it as an argument as well as the
    // block that parses it.
    XmlMember package(request, "CheckCorrectionPackage", XmlMember::LogAs::AsReceived);
    // Without a target there is no register to work on; the answer goes out as openC1Frame left
    // it.
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    // Reading the package can throw, so it happens inside the guard, and the answer is still
    // written below when the package is bad.
    runGuarded("cmd1cProcessCorrectionCheck", answer, package, [&] {
        // Runs before the package is parsed, so it takes effect even for a package that the reader
        // then refuses.
        resetOpenReceipt(*target);
        C1CorrectionRecord rec;
        readCorrectionPackage(package.parse(), rec);
        rec.sessionId = registerSessionId(*target);
        // The notice below is set whatever rc is. It captures its own copy of target->holder
        // because it may run after this function has returned, when target is gone.
        const int rc = target->holder->c1_ProcessCorrectionCheck(rec);
        // The till may run the package again if this answer never reaches it.
        server.setAnswerLostNotice([holder = target->holder] { holder->c1_AnswerNotDelivered(); });
        // The receipt's details join the answer only when fillFromRecord returns true; otherwise
        // it holds just what the helpers put there.
        if (fillFromRecord(answer, *target, rc, rec)) {
            answer.push("CheckNumber", static_cast<std::uint32_t>(rec.CheckNumber));
            answer.push("SessionNumber", static_cast<std::uint32_t>(rec.SessionNumber));
            answer.push("FiscalSign", rec.FiscalSign);
            answer.push("AddressSiteInspections", rec.AddressSiteInspections);
        }
    });
    return writeAnswer(answer, out);
}

} // namespace tilvard::c1xml
