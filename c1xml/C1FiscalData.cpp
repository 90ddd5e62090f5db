// C1_GetDataKKT answers the registration and fiscal-drive data as
// "TableParametersKKT"; C1_OperationFN registers, re-registers or closes the
// fiscal drive from "ParametersFiscal".
#include <cstdint>

#include "c1xml/C1Commands.h"
#include "c1xml/C1Frame.h"
#include "common/Base64.h"
#include "common/Logger.h"
#include "service/Answer.h"
#include "service/CommandParams.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

namespace {

// Attribute names are appended to this prefix, so "VATIN" becomes "Parameters.<xmlattr>.VATIN".
// The table that goes out and the parameters that come in share it, so a change here moves both
// documents.
const std::string kAt = "Parameters.<xmlattr>.";

// 1C knows the format version 1.05 as "1.0.5"; every other text goes out as
// the register gave it.
std::string ffdVersionText(const std::string& version)
{
    // The comparison is exact: "1.05" goes out as "1.0.5", while "1.1" passes through unchanged.
    return version == "1.05" ? "1.0.5" : version;
}

// The 29 attributes, always all of them, in the order 1C reads them.
Tree tableParametersKkt(const C1DataKktRecord& rec)
{
    // Serial numbers, tax numbers, names, addresses and contact texts are trimmed on the way out.
    // Versions, DateTime, AutomaticNumber, DocumentNumber, SignOfAgent and TaxVariant go out
    // exactly as the record holds them, so blanks in those would reach the client.
    Tree t;
    putText(t, kAt + "KKTSerialNumber", trimmed(rec.KKTSerialNumber));
    putFlag(t, kAt + "Fiscal", rec.Fiscal);
    putText(t, kAt + "FFDVersionKKT", ffdVersionText(rec.FFDVersionKKT));
    putText(t, kAt + "FFDVersionFN", ffdVersionText(rec.FFDVersionFN));
    putText(t, kAt + "FNSerialNumber", trimmed(rec.FNSerialNumber));
    putText(t, kAt + "KKTNumber", trimmed(rec.KKTNumber));
    putText(t, kAt + "VATIN", trimmed(rec.VATIN));
    putText(t, kAt + "DateTime", rec.DateTime);
    putText(t, kAt + "OFDVATIN", trimmed(rec.OFDVATIN));
    putText(t, kAt + "OFDOrganizationName", trimmed(rec.OFDOrganizationName));
    putText(t, kAt + "OrganizationName", trimmed(rec.OrganizationName));
    putText(t, kAt + "AddressSettle", trimmed(rec.AddressSettle));
    putText(t, kAt + "PlaceSettle", trimmed(rec.PlaceSettle));
    putFlag(t, kAt + "DataEncryption", rec.DataEncryption);
    putFlag(t, kAt + "OfflineMode", rec.OfflineMode);
    putFlag(t, kAt + "ServiceSign", rec.ServiceSign);
    putFlag(t, kAt + "SaleExcisableGoods", rec.SaleExcisableGoods);
    putFlag(t, kAt + "SignOfGambling", rec.SignOfGambling);
    putFlag(t, kAt + "SignOfLottery", rec.SignOfLottery);
    // Keep this spelling: it is the attribute name in the exchanged document, and
    // readParametersFiscal looks for the same one.
    putFlag(t, kAt + "BSOSing", rec.BSOSing);
    putFlag(t, kAt + "AutomaticMode", rec.AutomaticMode);
    putFlag(t, kAt + "CalcOnlineSign", rec.CalcOnlineSign);
    putText(t, kAt + "AutomaticNumber", rec.AutomaticNumber);
    putFlag(t, kAt + "PrinterAutomatic", rec.PrinterAutomatic);
    putText(t, kAt + "DocumentNumber", rec.DocumentNumber);
    putText(t, kAt + "SignOfAgent", rec.SignOfAgent);
    putText(t, kAt + "FNSWebSite", trimmed(rec.FNSWebSite));
    putText(t, kAt + "SenderEmail", trimmed(rec.SenderEmail));
    putText(t, kAt + "TaxVariant", rec.TaxVariant);
    return t;
}

// Gives trimming the shape of a parser, text in and value out, so that readOptional can take it in
// the same place as parseText or parseFlag.
std::string trimmedText(const std::string& text)
{
    return trimmed(text);
}

// KKTNumber is required; the other 22 attributes are read one by one, each
// keeping its initial value when it is missing or unreadable.
void readParametersFiscal(const Tree& t, C1OperationFnRecord& rec)
{
    // A missing number throws at this first read, so the command ends before the holder is called
    // and the fiscal drive is not touched.
    readRequired(t, kAt + "KKTNumber", rec.KKTNumber, parseText);
    readOptional(t, kAt + "OrganizationName", rec.OrganizationName, parseText);
    readOptional(t, kAt + "VATIN", rec.VATIN, parseText);
    // The two settlement texts, the sender's e-mail and the web site are trimmed on reading, and
    // tableParametersKkt trims the same four again when it reports them.
    readOptional(t, kAt + "AddressSettle", rec.AddressSettle, trimmedText);
    readOptional(t, kAt + "PlaceSettle", rec.PlaceSettle, trimmedText);
    readOptional(t, kAt + "TaxVariant", rec.TaxVariant, parseText);
    readOptional(t, kAt + "DataEncryption", rec.DataEncryption, parseFlag);
    readOptional(t, kAt + "OfflineMode", rec.OfflineMode, parseFlag);
    readOptional(t, kAt + "ServiceSign", rec.ServiceSign, parseFlag);
    readOptional(t, kAt + "SaleExcisableGoods", rec.SaleExcisableGoods, parseFlag);
    readOptional(t, kAt + "SignOfGambling", rec.SignOfGambling, parseFlag);
    readOptional(t, kAt + "SignOfLottery", rec.SignOfLottery, parseFlag);
    readOptional(t, kAt + "BSOSing", rec.BSOSing, parseFlag);
    readOptional(t, kAt + "CalcOnlineSign", rec.CalcOnlineSign, parseFlag);
    readOptional(t, kAt + "PrinterAutomatic", rec.PrinterAutomatic, parseFlag);
    readOptional(t, kAt + "AutomaticMode", rec.AutomaticMode, parseFlag);
    readOptional(t, kAt + "AutomaticNumber", rec.AutomaticNumber, parseText);
    readOptional(t, kAt + "OFDOrganizationName", rec.OFDOrganizationName, parseText);
    readOptional(t, kAt + "OFDVATIN", rec.OFDVATIN, parseText);
    readOptional(t, kAt + "ReasonCode", rec.ReasonCode, parseInteger);
    readOptional(t, kAt + "SignOfAgent", rec.SignOfAgent, parseText);
    readOptional(t, kAt + "SenderEmail", rec.SenderEmail, trimmedText);
    readOptional(t, kAt + "FNSWebSite", rec.FNSWebSite, trimmedText);
}

// Only 1 (registration), 2 (re-registration) and 3 (closing the fiscal
// drive) exist. Anything else, an absent member included, is refused rather
// than taken as a registration: a fiscal registration cannot be undone.
int operationType(const json::Value& request)
{
    // An absent member or one that is not an integer is refused by the return value of readInt64.
    // The starting 0 lies outside the valid range too, so it could not pass for an operation.
    std::int64_t type = 0;
    if (!readInt64(request, "OperationType", type))
        throw std::invalid_argument("OperationType absent or not an integer");
    // The range is tested on the 64-bit value, before it is narrowed. Narrowed first to a 32-bit
    // int, 4294967297 would turn into 1 and pass as a registration.
    if (type < 1 || type > 3)
        throw std::invalid_argument("OperationType outside 1 to 3: " + std::to_string(type));
    return static_cast<int>(type);
}

} // namespace

// No XML member is read here, so the handler works without runGuarded: an exception from the
// holder or from writing the table leaves the function instead of becoming a 612 answer.
bool cmd1cGetDataKKT(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    // When no target comes back, the answer already holds the 618 or 3001 result, and all that is
    // left is to write it.
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    C1DataKktRecord rec;
    rec.sessionId = registerSessionId(*target);
    // The record works in both directions: the session identifier goes in, and the register's data
    // and outcome come back in the same object.
    const int rc = target->holder->c1_GetDataKKT(rec);
    if (fillFromRecord(answer, *target, rc, rec)) {
        // The steps of encodeDocument are done separately here because the log needs the plain
        // XML, while the answer carries it in base64.
        const std::string xml = writeXml(tableParametersKkt(rec));
        LogLine(LogTimestamp(), "cmd1cGetDataKKT() TableParametersKKT = ", xml);
        answer.push("TableParametersKKT", encode64(xml));
    }
    return writeAnswer(answer, out);
}

bool cmd1cOperationFN(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    // Constructed outside the guarded body because runGuarded logs its text on a failure. Until
    // parse() has decoded the member, that text is the base64 as it came.
    XmlMember parameters(request, "ParametersFiscal", XmlMember::LogAs::Decoded);
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    runGuarded("cmd1cOperationFN", answer, parameters, [&] {
        C1OperationFnRecord rec;
        // Checked inside the guarded body, so that a refused type is answered with 612, and ahead
        // of the XML, so that a wrong type ends the command before the parameters are even
        // decoded.
        rec.OperationType = operationType(request);
        readParametersFiscal(parameters.parse(), rec);
        rec.sessionId = registerSessionId(*target);
        // Everything that can refuse the request has to stay above this call, since the operation
        // on the drive cannot be taken back.
        const int rc = target->holder->c1_OperationFN(rec);
        // The holder caches the registration; after a change it reads it again.
        if (fillFromRecord(answer, *target, rc, rec))
            target->holder->RefreshDeviceInfo();
    });
    return writeAnswer(answer, out);
}

} // namespace tilvard::c1xml
