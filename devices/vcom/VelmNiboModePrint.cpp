// Printing of the Vcom JSON command set: free text in 256-byte chunks,
// barcodes, the gathered text of Print with its "#M#" and "#Q5" tags, and
// the EGAIS slip as text and a QR code; and the operations this family does
// not have, which answer -507.
#include <chrono>
#include <thread>

#include "devices/vcom/VelmNiboModeSteps.h"

namespace lumo::trexch {

using namespace nibo;

namespace {

constexpr int kBadParameter = -514;
constexpr int kNotImplemented = -507;
// Counted in cp1251 bytes, one to a character, so a cut between two chunks cannot split a
// character as a cut in UTF-8 text could.
constexpr std::size_t kTextChunk = 256;
constexpr int kBarcodeQr = 4;
// The register needs a moment after the information read before printing.
constexpr std::chrono::milliseconds kSlipPause{150};

// BarcodeType of a JSON barcode code; false when the register has none.
bool barcodeType(int code, std::uint32_t& type)
{
    // The two numberings differ: JSON code 0 becomes type 2, while 1, 3 and 4 keep their numbers.
    // On false `type` is left as the caller set it.
    switch (code) {
    case 0: type = 2; return true;
    case 1: type = 1; return true;
    case 3: type = 3; return true;
    case 4: type = 4; return true;
    default: return false;
    }
}

// A label and its value on one line of `width` bytes: blanks go in at the
// label's first blank, so the label stands left and the value right.
std::string labelLine(const std::string& utf8, std::size_t width)
{
    // Converting first makes the byte count equal the printed columns, because a Cyrillic letter
    // takes two bytes in UTF-8 and one in cp1251. "ИНН", two blanks and a ten-digit number are 15
    // bytes; at width 32, 17 more blanks go in at index 3 and the value ends in the last column. A
    // line as long as the width or longer is returned unpadded.
    std::string line = utf8ToCp1251(utf8);
    const std::size_t blank = line.find(' ');
    if (line.size() < width && blank != std::string::npos)
        line.insert(blank, width - line.size(), ' ');
    return line;
}

std::string slipText(const std::string& organization, const NiboEgaisSlipRecord& rec, std::size_t width)
{
    // The name is joined as it is to the cp1251 output of labelLine, so it has to be cp1251 as
    // well; the caller converts the whole slip at once.
    std::string text = organization;
    // The slip has no line breaks, so padding to a multiple of the width is what puts the next
    // label at the start of a row. A name of 50 bytes at width 32 gets 14 blanks, 64 in all; an
    // empty name or an exact multiple gets none.
    if (text.size() % width != 0)
        text.append(width - text.size() % width, ' ');
    text += labelLine("ИНН  " + rec.inn, width);
    text += labelLine("КПП  " + rec.kpp, width);
    text += labelLine("СМЕНА  " + std::to_string(rec.shiftNum), width);
    text += labelLine("ЧЕК  " + std::to_string(rec.checkNum), width);
    return text;
}

} // namespace

int VelmNiboMode::PrintText(NiboPrintElement& rec)
{
    if (rec.text.empty())
        return codeResult(rec, kBadParameter);
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        const std::string text = utf8ToCp1251(rec.text);
        // Each chunk is a round trip of its own: 600 bytes go as 256, 256 and 88. The first
        // failure ends the loop with its code in `rec`, and the chunks before it have already been
        // sent.
        for (std::size_t at = 0; at < text.size(); at += kTextChunk) {
            RequestOf<&S::ReqPipe::SendPrintTextString> request;
            request.set_text(text.substr(at, kTextChunk));
            // Only the final chunk carries the caller's force value; the ones before it carry 0.
            // With exactly 512 bytes the chunk at 256 is already the last, so no empty request
            // follows.
            const bool last = at + kTextChunk >= text.size();
            request.set_forceprint(last ? static_cast<std::uint32_t>(rec.forcePrint) : 0u);
            AnswerOf<&S::AnswPipe::RecvPrintTextString> answer;
            if (step(*service_, pipes, &S::ReqPipe::SendPrintTextString, &S::AnswPipe::RecvPrintTextString, request,
                     answer, rec) != 0)
                break;
        }
        return rec.result;
    });
}

int VelmNiboMode::PrintBarCode(NiboBarcodeRecord& rec)
{
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        typename S::Pipes pipes(core_);
        RequestOf<&S::ReqPipe::SendPrintBarcode> request;
        std::uint32_t type = 0;
        // A code without a mapping, such as 2, does not stop the command: the request goes out
        // with its type field unset.
        if (barcodeType(rec.bcType, type))
            request.set_barcodetype(type);
        request.set_barcode(rec.value);
        AnswerOf<&S::AnswPipe::RecvPrintBarcode> answer;
        return step(*service_, pipes, &S::ReqPipe::SendPrintBarcode, &S::AnswPipe::RecvPrintBarcode, request, answer,
                    rec);
    });
}

int VelmNiboMode::FlushPrintBuffer(int force, NiboResult& rec)
{
    // A separate element carries the buffer through PrintText, and only the result and description
    // come back to `rec`. PrintText refuses an empty text, so callers check the buffer first.
    NiboPrintElement print;
    print.text = printBuffer_;
    print.sessionId = rec.sessionId;
    print.forcePrint = force;
    PrintText(print);
    // The buffer is emptied whatever the result, so text that failed to print is not sent again by
    // the next flush.
    printBuffer_.clear();
    rec.result = print.result;
    rec.description = print.description;
    return rec.result;
}

int VelmNiboMode::Print(NiboPrintElement& rec)
{
    if (rec.text.empty())
        return codeResult(rec, kBadParameter);
    codeResult(rec, 0);
    // Plain text is only gathered here, and goes out with a later forced call or tag. Text that
    // starts with '#' is searched for tags and is not itself added to the buffer.
    if (rec.text[0] != '#') {
        printBuffer_ += rec.text;
        if (rec.forcePrint != 0 && !printBuffer_.empty())
            FlushPrintBuffer(1, rec);
        return rec.result;
    }
    if (rec.text.find("#M#") != std::string::npos && !printBuffer_.empty())
        FlushPrintBuffer(3, rec);
    const std::size_t qr = rec.text.find("#Q5");
    if (qr == std::string::npos)
        return rec.result;
    // Three characters of tag are skipped: "#Q5abc#" leaves "abc#", and dropping the last
    // character gives "abc". The empty check has to come first, as pop_back on an empty string is
    // undefined.
    std::string payload = rec.text.substr(qr + 3);
    if (payload.empty())
        return rec.result;
    payload.pop_back(); // the tag's closing character
    // Gathered text goes out before the code to keep the order on paper. After an "#M#" in the
    // same text the buffer is already empty and this is skipped.
    if (!printBuffer_.empty())
        FlushPrintBuffer(1, rec);
    NiboBarcodeRecord code;
    code.sessionId = rec.sessionId;
    code.bcType = kBarcodeQr;
    code.value = payload;
    return codeResult(rec, PrintBarCode(code));
}

int VelmNiboMode::PrintEgaisSlip(NiboEgaisSlipRecord& rec)
{
    return PrintEgaisSlipEx(rec);
}

int VelmNiboMode::PrintEgaisSlipEx(NiboEgaisSlipRecord& rec)
{
    codeResult(rec, 0);
    const VcomProtocol protocol = vcomProtocolOf(verProto());
    if (protocol == VcomProtocol::Unsupported)
        return codeResult(rec, kNotImplemented);
    // The name heads the slip, so it must be known before the text is built. While one is held,
    // both the read and the pause are skipped.
    if (organizationName_.empty()) {
        NiboCommonInfo info;
        info.sessionId = rec.sessionId;
        if (GetCommonInfo(info) != 0) {
            rec.result = info.result;
            rec.description = info.description;
            return rec.result;
        }
        std::this_thread::sleep_for(kSlipPause);
    }
    const std::size_t width = protocol == VcomProtocol::Fr3 ? 40 : 32;
    // Prints one UTF-8 text and copies its outcome into `rec`, so the slip answers with the result
    // of the last step that ran.
    const auto text = [&](const std::string& utf8, int force) {
        NiboPrintElement print;
        print.sessionId = rec.sessionId;
        print.text = utf8;
        print.forcePrint = force;
        PrintText(print);
        rec.result = print.result;
        rec.description = print.description;
        return rec.result;
    };
    // The slip was laid out in cp1251 to count columns, but PrintText expects UTF-8 and converts
    // back itself.
    if (text(cp1251ToUtf8(slipText(organizationName_, rec, width)), 1) != 0)
        return rec.result;
    NiboBarcodeRecord qr;
    qr.sessionId = rec.sessionId;
    qr.bcType = kBarcodeQr;
    qr.value = rec.url;
    if (PrintBarCode(qr) != 0) {
        rec.result = qr.result;
        rec.description = qr.description;
        return rec.result;
    }
    // The steps run left to right and stop at the first failure. The spacer is three blanks
    // because PrintText refuses an empty text with -514.
    if (text(cp1251ToUtf8(rec.url), 1) != 0 || text("   ", 1) != 0)
        return rec.result;
    return text(rec.sign, 3);
}

int VelmNiboMode::RepeatPrint(NiboResult& rec) { return codeResult(rec, kNotImplemented); }
int VelmNiboMode::OpenBox(NiboDeviceRecord& rec) { return codeResult(rec, kNotImplemented); }
int VelmNiboMode::RegisterKKT(NiboRegistrationRecord& rec) { return codeResult(rec, kNotImplemented); }
int VelmNiboMode::ReregisterKKT(NiboRegistrationRecord& rec) { return RegisterKKT(rec); }
int VelmNiboMode::CloseFN(NiboFnReportRecord& rec) { return codeResult(rec, kNotImplemented); }
int VelmNiboMode::FeedAndCut(NiboDeviceRecord& rec) { return codeResult(rec, kNotImplemented); }

} // namespace lumo::trexch
