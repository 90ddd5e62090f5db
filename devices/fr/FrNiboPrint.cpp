// FrNiboMode: text and barcode printing, paper feed and cut, cash drawer.
//
// Print collects lines in printBuffer_ and sends them as one text block when
// a line asks for it (forcePrint, a "#M#" line or a barcode line); a text
// starting with "#" is a command line, not printed text.
#include <string>
#include <string_view>

#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrFrame.h"
#include "devices/fr/FrNiboMode.h"
#include "devices/fr/FrServiceLayer.h"
#include "devices/fr/FrTimeouts.h"

namespace lumo::trexch {

namespace {

const FrTimeouts& T = kFrTimeouts;

// Printer control bytes the register understands inside a text block.
constexpr char kFormFeed = 0x0C;
constexpr std::string_view kPrintAndFeed{"\x1B\x64\x30", 3};
constexpr char kLineFeed = 0x0A;
constexpr char kCommandMark = '#';
constexpr std::string_view kCutCommand = "#M#";

// The feed and cut that ends a forced text or a "#M#" line.
constexpr std::uint8_t kCutLines = 3;
constexpr std::uint8_t kCutFlag = 1;

// Barcode markers of a command line, in the order they are looked for, and
// the register's barcode kind each one selects. Code 128 has no kind of its
// own; it is printed as a Code 39 barcode, the linear kind that takes the
// longest data.
struct BarcodeMarker {
    std::string_view marker;
    int kind;
};
constexpr BarcodeMarker kBarcodeMarkers[] = {
    {"#Q5", 4},
    {"#ET13H80S2D", 0},
    {"#ET8H80S2D", 1},
    {"#ET128H80S2D", 3},
};

constexpr int kMaxBarcodeKind = 5;

// Room a flushed block needs besides the collected lines: the form feed, the
// print-and-feed command and the terminating zero byte.
constexpr std::size_t kFlushOverhead = 1 + kPrintAndFeed.size() + 1;

// Drops the last UTF-8 character (the closing character of the command).
void dropLastCharacter(std::string& text)
{
    if (text.empty())
        return;
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    text.resize(at);
}

} // namespace

int FrNiboMode::sendPrintBuffer(NiboResult& rec)
{
    const int r = frService_ ? frService_->PrintTextBlock(printBuffer_, 0) : SvcUnsupported;
    printBuffer_.clear();
    return codeResult(rec, r);
}

int FrNiboMode::flushPrintBuffer(NiboResult& rec)
{
    printBuffer_.push_back(kFormFeed);
    printBuffer_.append(kPrintAndFeed);
    return sendPrintBuffer(rec);
}

void FrNiboMode::feedAndCutQuietly()
{
    FrAnswer answer;
    exch_->FeedAndCut(kCutLines, kCutFlag, answer, T.commandWriteMs, T.commandReadMs);
}

int FrNiboMode::Print(NiboPrintElement& rec)
{
    if (rec.text.empty())
        return codeResult(rec, FrSvcBadFieldValue);
    if (rec.text[0] == kCommandMark) {
        codeResult(rec, 0);
        return printCommandLine(rec);
    }
    // Every collected line has to fit into one text block, or the whole
    // buffer would be refused at the next flush.
    if (printBuffer_.size() + rec.text.size() + 1 + kFlushOverhead > FrLimits::maxDataBlock)
        return codeResult(rec, FrSvcBadFieldValue);
    codeResult(rec, 0);
    printBuffer_.append(rec.text);
    printBuffer_.push_back(kLineFeed);
    if (rec.forcePrint != 0)
        return flushPrintBuffer(rec);
    return 0;
}

int FrNiboMode::printCommandLine(NiboPrintElement& rec)
{
    const std::string& text = rec.text;
    if (text.find(kCutCommand) != std::string::npos) {
        if (rec.forcePrint != 0)
            printBuffer_.push_back(kFormFeed);
        printBuffer_.append(kPrintAndFeed);
        sendPrintBuffer(rec);
        feedAndCutQuietly();
    }

    const BarcodeMarker* found = nullptr;
    std::string data;
    for (const BarcodeMarker& m : kBarcodeMarkers) {
        const std::size_t at = text.find(m.marker);
        if (at == std::string::npos)
            continue;
        found = &m;
        data = text.substr(at + m.marker.size());
    }
    if (found == nullptr)
        return rec.result;
    dropLastCharacter(data);
    if (!printBuffer_.empty())
        flushPrintBuffer(rec);
    NiboBarcodeRecord barcode;
    barcode.bcType = found->kind;
    barcode.value = data;
    PrintBarCode(barcode);
    rec.result = barcode.result;
    rec.description = service_->GetErrorText(barcode.result);
    return rec.result;
}

int FrNiboMode::PrintText(NiboPrintElement& rec)
{
    if (rec.text.empty())
        return codeResult(rec, FrSvcBadFieldValue);
    codeResult(rec, 0);
    if (lineLength_ == 0) {
        NiboCommonInfo scratch;
        GetCommonInfo(scratch);
        codeResult(rec, scratch.result);
    }
    if (rec.result != 0)
        return rec.result;
    NiboPrintElement line = rec;
    if (rec.forcePrint != 0)
        line.text.push_back(kFormFeed);
    Print(line);
    rec.result = line.result;
    rec.description = line.description;
    if (rec.forcePrint != 0)
        feedAndCutQuietly();
    return rec.result;
}

int FrNiboMode::PrintBarCode(NiboBarcodeRecord& rec)
{
    if (rec.bcType < 0 || rec.bcType > kMaxBarcodeKind)
        return codeResult(rec, FrSvcBadBarcodeType);
    FrAnswer answer;
    const int r = exch_->PrintBarcode(static_cast<std::uint16_t>(rec.bcType), rec.value, answer,
                                      T.commandWriteMs, T.commandReadMs);
    return storeAnswer(rec, r, answer);
}

int FrNiboMode::FeedAndCut(NiboDeviceRecord& rec)
{
    FrAnswer answer;
    const std::uint8_t flag = rec.bytes[1] == 1 ? 1 : 0;
    const int r =
        exch_->FeedAndCut(rec.bytes[0], flag, answer, T.commandWriteMs, T.commandReadMs);
    return storeAnswer(rec, r, answer);
}

int FrNiboMode::OpenBox(NiboDeviceRecord& rec)
{
    FrAnswer answer;
    const int r = exch_->OpenDrawer(rec.bytes[0], rec.bytes[1], rec.bytes[2], rec.bytes[3], answer,
                                    T.commandWriteMs, T.commandReadMs);
    return answerResult(rec, r, answer);
}

} // namespace lumo::trexch
