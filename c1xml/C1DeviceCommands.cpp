// C1_DeviceTest, C1_GetCurrentStatus, C1_GetLineLength, C1_OpenCashDrawer:
// no XML comes in, so nothing is caught here; an exception of the operation
// reaches the dispatcher.
#include <cstdint>

#include "c1xml/C1Commands.h"
#include "c1xml/C1Frame.h"
#include "service/Answer.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

namespace {

// Record numbers are signed in the device records; the protocol answers
// them as unsigned 32-bit values.
json::Value unsignedValue(int n)
{
    // The conversion wraps modulo 2^32, so a record value of -1 is answered as 4294967295, while
    // zero and positive numbers stay as they are.
    return json::Value(static_cast<std::uint32_t>(n));
}

// Builds the small XML document that travels inside the JSON answer. All three values are
// attributes of one Parameters element: a backlog of 3 becomes BacklogDocumentsCounter="3" there.
// The counters are made unsigned as in unsignedValue, and the date is passed on as text.
Tree statusParameters(const C1StatusRecord& rec)
{
    Tree tree;
    const std::string at = "StatusParameters.Parameters.<xmlattr>.";
    putNumber(tree, at + "BacklogDocumentsCounter",
              static_cast<std::uint32_t>(rec.BacklogDocumentsCounter));
    putNumber(tree, at + "BacklogDocumentFirstNumber",
              static_cast<std::uint32_t>(rec.BacklogDocumentFirstNumber));
    putText(tree, at + "BacklogDocumentFirstDateTime", rec.BacklogDocumentFirstDateTime);
    return tree;
}

} // namespace

// The handlers here share one course: open the frame, stop with the answer as it stands if there
// is no target, run the holder's operation on a fresh record, and add results only if
// fillFromRecord returns true.
bool cmd1cDeviceTest(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    // The device test belongs to no session on the register.
    C1DeviceTestRecord rec;
    // Unlike in the other handlers, rec.sessionId is not set before this call.
    const int rc = target->holder->c1_DeviceTest(rec);
    if (fillFromRecord(answer, *target, rc, rec)) {
        answer.push("DeviceDescription", rec.DeviceDescription);
        // No family reports a demonstration mode; the 1C side expects a text.
        answer.push("DemoModeIsActivated", rec.DemoModeIsActivated ? "true" : "");
    }
    return writeAnswer(answer, out);
}

bool cmd1cGetCurrentStatus(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    C1StatusRecord rec;
    // The session must be in the record before the call, since the record is all that the
    // operation is given.
    rec.sessionId = registerSessionId(*target);
    const int rc = target->holder->c1_GetCurrentStatus(rec);
    if (fillFromRecord(answer, *target, rc, rec)) {
        answer.push("CheckNumber", unsignedValue(rec.CheckNumber));
        answer.push("SessionNumber", unsignedValue(rec.SessionNumber));
        answer.push("SessionState", unsignedValue(rec.SessionState));
        // The status document goes in as one encoded member beside the plain numbers, so the
        // receiver has to decode it separately.
        answer.push("StatusParameters", encodeDocument(statusParameters(rec)));
    }
    return writeAnswer(answer, out);
}

bool cmd1cGetLineLength(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    C1LineLengthRecord rec;
    // Set before the operation runs, as for the status request.
    rec.sessionId = registerSessionId(*target);
    const int rc = target->holder->c1_GetLineLength(rec);
    if (fillFromRecord(answer, *target, rc, rec))
        answer.push("LineLength", unsignedValue(rec.LineLength));
    return writeAnswer(answer, out);
}

bool cmd1cOpenCashDrawer(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    C1CommonRecord rec;
    rec.sessionId = registerSessionId(*target);
    const int rc = target->holder->c1_OpenCashDrawer(rec);
    // The return value is not needed: opening the drawer yields no data of its own, so success and
    // failure both end with the answer that fillFromRecord leaves.
    fillFromRecord(answer, *target, rc, rec);
    return writeAnswer(answer, out);
}

} // namespace tilvard::c1xml
