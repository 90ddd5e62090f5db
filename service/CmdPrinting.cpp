// Printing and cash-drawer commands: "OpenBox", "Print", "PrintBarCode",
// "PrintEgaisSlip", "PrintText", "PrintReport", "RepeatPrint", and
// "PrintFDCopy" with its second name "PrintDocFromFN".
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/CmdSession.h"
#include "service/Cmds.h"
#include "service/CommandParams.h"
#include "service/CommandTable.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

// The register's force codes of a text: print now, or only gather it.
constexpr int kForcePrintNow = 3;
constexpr int kGatherOnly = 0;

// The frame of every command here: the record is read from the request
// first (a number that does not fit refuses it), then the session is
// checked, and the operation answers "result" and "description" alone.
template <class Record, class Read, class Op>
bool printCommand(CommandServer& server, const json::Value& request, std::string& out, Read read,
                  Op op, bool withSession = true)
{
    Record rec;
    FieldReader reader;
    read(request, rec, reader);
    if (reader.outOfRange())
        return refuseFormat(out);
    return runSessionOperation(server, request, out, rec, op, AppendNothing{}, withSession);
}

void readNothing(const json::Value&, NiboResult&, FieldReader&) {}

// Drawer number 0, pulse times 50 and 1, flag 1: no request member sets them.
void readOpenBox(const json::Value&, NiboDeviceRecord& rec, FieldReader&)
{
    rec.bytes = {0, 50, 1, 1};
}

int forceCode(bool forcePrint)
{
    return forcePrint ? kForcePrintNow : kGatherOnly;
}

// "Print": an empty text still prints a line, as a single blank.
void readPrint(const json::Value& request, NiboPrintElement& rec, FieldReader& r)
{
    rec.forcePrint = 1;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "string")
            r.text(v, rec.text);
        else if (name == "forcePrint" && v.isBool())
            rec.forcePrint = forceCode(v.getBool());
    });
    if (rec.text.empty())
        rec.text.push_back(' ');
}

void readPrintText(const json::Value& request, NiboTextRecord& rec, FieldReader& r)
{
    rec.forcePrint = kForcePrintNow;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "text")
            r.text(v, rec.text);
        else if (name == "forcePrint" && v.isBool())
            rec.forcePrint = forceCode(v.getBool());
    });
}

// The protocol's barcode types to the register's codes; an unknown type
// keeps the code the record has (EAN-13 unless an earlier pair chose).
void applyBarcodeType(const json::Value& v, NiboBarcodeRecord& rec)
{
    if (!v.isInteger() || v.isUInt())
        return;
    switch (v.getInt64()) {
    case 1:
        rec.bcType = 1;
        break;
    case 2:
        rec.bcType = 0;
        break;
    case 3:
        rec.bcType = 3;
        break;
    case 4:
        rec.bcType = 4;
        break;
    default:
        break;
    }
}

void readPrintBarCode(const json::Value& request, NiboBarcodeRecord& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "bcType")
            applyBarcodeType(v, rec);
        else if (name == "value")
            r.text(v, rec.value);
    });
}

void readEgaisSlip(const json::Value& request, NiboEgaisSlipRecord& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "shiftNum")
            r.number(v, rec.shiftNum);
        else if (name == "checkNum")
            r.number(v, rec.checkNum);
        else if (name == "inn")
            r.text(v, rec.inn);
        else if (name == "kpp")
            r.text(v, rec.kpp);
        else if (name == "url")
            r.text(v, rec.url);
        else if (name == "sign")
            r.text(v, rec.sign);
    });
}

void readReport(const json::Value& request, NiboReportRecord& rec, FieldReader& r)
{
    rec.reportCode = 1;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "reportCode")
            r.number(v, rec.reportCode);
    });
}

void readFdCopy(const json::Value& request, NiboFdCopyRecord& rec, FieldReader& r)
{
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == "fiscalDocNum")
            r.number(v, rec.fiscalDocNum);
    });
}

bool cmdOpenBox(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboDeviceRecord>(
        server, request, out, readOpenBox,
        [](Holder& h, NiboDeviceRecord& rec) { return h.OpenBox(rec); }, false);
}

bool cmdPrint(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboPrintElement>(
        server, request, out, readPrint,
        [](Holder& h, NiboPrintElement& rec) { return h.Print(rec); });
}

bool cmdPrintBarCode(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboBarcodeRecord>(
        server, request, out, readPrintBarCode,
        [](Holder& h, NiboBarcodeRecord& rec) { return h.PrintBarCode(rec); });
}

bool cmdPrintEgaisSlip(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboEgaisSlipRecord>(
        server, request, out, readEgaisSlip,
        [](Holder& h, NiboEgaisSlipRecord& rec) { return h.PrintEgaisSlip(rec); });
}

bool cmdPrintText(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboTextRecord>(
        server, request, out, readPrintText,
        [](Holder& h, NiboTextRecord& rec) { return h.PrintText(rec); });
}

// The X report: register parameter 14 (the report's format) gets 0.
bool cmdPrintReport(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboReportRecord>(
        server, request, out, readReport,
        [](Holder& h, NiboReportRecord& rec) { return h.PrintReport(rec, 0); });
}

bool cmdRepeatPrint(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboResult>(
        server, request, out, readNothing,
        [](Holder& h, NiboResult& rec) { return h.RepeatPrint(rec); }, false);
}

bool cmdPrintFDCopy(CommandServer& server, const json::Value& request, std::string& out)
{
    return printCommand<NiboFdCopyRecord>(
        server, request, out, readFdCopy,
        [](Holder& h, NiboFdCopyRecord& rec) { return h.PrintFDCopy(rec); });
}

} // namespace

void registerPrintingCommands(CommandTable& table)
{
    table.bind("OpenBox", cmdOpenBox);
    table.bind("Print", cmdPrint);
    table.bind("PrintBarCode", cmdPrintBarCode);
    table.bind("PrintEgaisSlip", cmdPrintEgaisSlip);
    table.bind("PrintText", cmdPrintText);
    table.bind("PrintReport", cmdPrintReport);
    table.bind("RepeatPrint", cmdRepeatPrint);
    table.bind("PrintFDCopy", cmdPrintFDCopy);
    table.bind("PrintDocFromFN", cmdPrintFDCopy);
}

} // namespace tilvard
