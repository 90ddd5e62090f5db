// c1_PrintTextDocument: text lines are gathered into one buffer and printed
// in chunks the register takes in one message; a barcode (or a line of no
// known kind) first flushes the text before it, so the paper keeps the
// document's order.
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <string>

#include "common/Encoding.h"
#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VelmC1Mode.h"
#include "devices/vcom/VelmServiceLayer.h"

namespace lumo::trexch {

namespace {

constexpr std::size_t kChunkBytes = 256;
// Every text line takes at least a printer line of 32 characters.
constexpr std::size_t kLineBytes = 32;

// ForcePrint values: 0 more text follows, 1 a barcode follows, 3 end of
// document.
constexpr std::uint32_t kMoreText = 0;
constexpr std::uint32_t kBeforeBarcode = 1;
constexpr std::uint32_t kDocumentEnd = 3;

constexpr int kTextLine = 0;

const std::map<std::string, std::uint32_t>& barcodeTypes()
{
    static const std::map<std::string, std::uint32_t> types = {
        {"EAN8", 1}, {"EAN13", 2}, {"CODE39", 3}, {"QR", 4}};
    return types;
}

class TextDocumentPrinter {
public:
    TextDocumentPrinter(VcomFr2Pipes& pipes, VelmServiceLayer& layer, C1TextDocumentRecord& rec)
        : pipes_(pipes), trip_(layer, rec.result, rec.description), rec_(rec),
          session_(rec.sessionId)
    {
    }

    void addText(const std::string& utf8)
    {
        std::string line = utf8ToCp1251(utf8);
        if (line.size() < kLineBytes)
            line.resize(kLineBytes, ' ');
        pending_ += line;
    }

    // Sends the pending text; the last chunk carries `finalForce`. Returns
    // the result of the first failed chunk, else 0.
    int flush(std::uint32_t finalForce)
    {
        while (!pending_.empty()) {
            const std::size_t n = std::min(kChunkBytes, pending_.size());
            fr2::PrCmdPrintTextString req;
            req.set_text(pending_.substr(0, n));
            pending_.erase(0, n);
            req.set_forceprint(pending_.empty() ? finalForce : kMoreText);
            fr2::PrAnswCommon answ;
            const int r = trip_.run(pipes_, &VcomPipeFrTrv::SendPrintTextString,
                                    &VcomPipeFrTrvAnsw::RecvPrintTextString, req, session_, answ);
            if (r != 0)
                return r;
        }
        return 0;
    }

    // A failed send ends the document; a refused barcode does not stop the
    // text after it, but its refusal is what the document answers unless a
    // later step fails: a later success must not hide a missing barcode.
    //
    // A barcode of a type we have no number for goes out without its type,
    // and so does a line of no known kind (with its empty value): the
    // register's answer decides.
    bool barcode(const C1DocumentLine& line)
    {
        fr2::PrCmdPrintBarcode req;
        const auto type = barcodeTypes().find(line.BarcodeType);
        if (type != barcodeTypes().end())
            req.set_barcodetype(type->second);
        req.set_barcode(line.Barcode);
        const std::uint32_t id = stampVcomRequest(req, session_);
        if (trip_.checkSend(pipes_.request().SendPrintBarcode(req)) != 0)
            return false;
        fr2::PrAnswCommon answ;
        const int received = pipes_.answer().RecvPrintBarcode(id, answ);
        if (trip_.checkRecv(received, received == 0 ? answ.err() : PrError_T::default_instance()) != 0 &&
            !refused_)
            refused_ = std::make_pair(rec_.result, rec_.description);
        return true;
    }

    // The document's answer: the first refused barcode when nothing failed
    // after it.
    int finish()
    {
        if (rec_.result == 0 && refused_)
            std::tie(rec_.result, rec_.description) = *refused_;
        return rec_.result;
    }

private:
    VcomFr2Pipes& pipes_;
    VcomRoundTrip trip_;
    C1TextDocumentRecord& rec_;
    const std::string& session_;
    std::optional<std::pair<int, std::string>> refused_;
    std::string pending_;
};

}  // namespace

int VelmC1Mode::c1_PrintTextDocument(C1TextDocumentRecord& rec)
{
    answerCode(rec, 0);
    VcomFr2Pipes pipes(core_);
    TextDocumentPrinter printer(pipes, *service_, rec);
    for (const C1DocumentLine& line : rec.lines) {
        if (line.kind == kTextLine) {
            printer.addText(line.Text);
            continue;
        }
        if (printer.flush(kBeforeBarcode) != 0 || !printer.barcode(line))
            return rec.result;
    }
    printer.flush(kDocumentEnd);
    return printer.finish();
}

}  // namespace lumo::trexch
