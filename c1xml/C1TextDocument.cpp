// C1_PrintTextDocument: a non-fiscal document of text lines and barcodes.
#include "c1xml/C1TextDocument.h"

#include "c1xml/C1Commands.h"
#include "c1xml/C1Frame.h"
#include "service/Answer.h"

namespace tilvard::c1xml {

using namespace lumo::trexch;

std::vector<C1DocumentLine> readDocumentLines(const Tree& positions)
{
    // Only direct children of `positions` are looked at. The "<xmlattr>" node, which holds the
    // element's own attributes, is an entry here too and passes through both branches untouched.
    std::vector<C1DocumentLine> lines;
    for (const auto& [name, node] : positions) {
        C1DocumentLine line;
        if (name == "TextString") {
            line.kind = 0;
            line.Text = requiredAttribute(node, "<xmlattr>.Text");
        } else if (name == "Barcode") {
            line.kind = 1;
            line.BarcodeType = requiredAttribute(node, "<xmlattr>.BarcodeType");
            line.Barcode = requiredAttribute(node, "<xmlattr>.Barcode");
        }
        // A kind of -1 means that neither branch took the element. For TextString, another
        // element, Barcode the result has two lines, of kinds 0 and 1.
        if (line.kind != -1)
            lines.push_back(std::move(line));
    }
    return lines;
}

bool cmd1cPrintTextDocument(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    XmlMember document(request, "DocumentPackage", XmlMember::LogAs::AsReceived);
    const auto target = openC1Frame(server, request, answer);
    if (!target)
        return writeAnswer(answer, out);
    runGuarded("cmd1cPrintTextDocument", answer, document, [&] {
        C1CheckPositionsRecord rec;
        // The positions are read before the session id is registered and the device is called, so
        // a missing attribute throws before anything reaches the printer.
        rec.lines = readDocumentLines(requiredChild(document.parse(), "Document.Positions"));
        rec.sessionId = registerSessionId(*target);
        const int rc = target->holder->c1_PrintTextDocument(rec);
        // The record is handed over whatever `rc` says, so failures are reported along the same
        // path as success.
        fillFromRecord(answer, *target, rc, rec);
    });
    return writeAnswer(answer, out);
}

} // namespace tilvard::c1xml
