// Goods-base, sales-journal, transfer-progress and version commands:
// "getBaseVer", "readGoodsBase", "writeGoodsBase", "getProgress",
// "getGoodsBase", "breakOperation", "ReadSales", "GetSales", "ClearSales",
// "GetEcrVer", and the three converters that need no register,
// "ConvertBaseToBin", "ConvertBaseFromBin" and "ConvertSalesFromBin".
//
// The register commands reach the holder's service layer, not its command
// sets: the transfers run there on worker threads of their own, so the
// starting commands return at once and "getProgress" reports how they end.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "common/Base64.h"
#include "config/KkmCfg.h"
#include "service/Answer.h"
#include "service/CmdRequest.h"
#include "service/Cmds.h"
#include "service/CommandTable.h"
#include "service/DriverInfo.h"
#include "service/HandlerFrame.h"

namespace tilvard {

namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::Holder;
using lumo::trexch::EcrVersionRecord;
using lumo::trexch::KkmCfg;
using lumo::trexch::ServiceLayer;

constexpr int kConversionError = 3004;
constexpr const char* kTextBaseConversionError = "Ошибка при конвертации базы товаров";
constexpr const char* kTextSalesConversionError = "Ошибка при конвертации продаж";
constexpr int kNoOperation = 999;
constexpr const char* kTextNoOperation = "Нет выполняемой операции";

// Service-layer codes are negative; the protocol keeps its negative space
// for itself and reports them shifted above 4000.
constexpr std::int64_t kServiceCodeBase = 4000;

// Operation kinds of the holder's transfer state, and the sales read's link
// status for "nothing to read", which is an end, not a running transfer.
enum TransferKind : std::uint8_t {
    kKindNone = 0,
    kKindGoodsRead = 1,
    kKindGoodsWrite = 2,
    kKindFirmwareCheck = 3,
    kKindFirmwareWrite = 4,
    kKindSalesRead = 5,
};
constexpr int kStateNothingToRead = 7;

// ---------------------------------------------------------------------------
// Answers from service-layer codes

// An answer code with its text. 64 bits wide, because 4000 + |code| of the
// most negative int does not fit an int, and a wrapped code would read as
// another error, or as none.
struct ServiceAnswer {
    std::int64_t code = 0;
    std::string text;
};

std::int64_t answerCodeOf(int code)
{
    const std::int64_t c = code;
    return c < 0 ? kServiceCodeBase - c : c;
}

// The holder's service layer. A holder is built with one; should one ever
// lack it, the base layer stands in, which refuses every operation with
// -501 instead of the command crashing on a null pointer.
std::shared_ptr<ServiceLayer> serviceLayerOf(const Holder& holder)
{
    if (const auto& layer = holder.serviceLayer())
        return layer;
    return std::make_shared<ServiceLayer>();
}

// Takes the holder as a shared pointer so that it outlives the call.
ServiceAnswer translateServiceResult(const std::shared_ptr<Holder>& holder, int code)
{
    return {answerCodeOf(code), serviceLayerOf(*holder)->GetErrorText(code)};
}

// fillResult for a code that may exceed int: "result", then "description"
// for a failure only.
void fillServiceResult(json::Value& answer, const ServiceAnswer& a)
{
    if (!answer.isObject())
        answer = json::Value::object();
    answer.push("result", a.code);
    if (a.code == 0)
        return;
    answer.push("description", a.text.empty() ? "Ошибка " + std::to_string(a.code) : a.text);
}

// ---------------------------------------------------------------------------
// The common shape: frame, one service-layer call, its translated code

// `call(layer, answer)` returns the service layer's code; it may add members
// to the answer, which then stand before "result".
template <class Call>
bool serviceCommand(CommandServer& server, const json::Value& request, std::string& out,
                    FrameVariant variant, Call call)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, variant);
    if (!target)
        return writeAnswer(answer, out);
    const int code = call(*serviceLayerOf(*target->holder), answer);
    fillServiceResult(answer, translateServiceResult(target->holder, code));
    return writeAnswer(answer, out);
}

bool cmdreadGoodsBase(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceCommand(server, request, out, FrameVariant::Device,
                          [](ServiceLayer& layer, json::Value&) {
                              return layer.ReadGoodsBaseJSONAsync();
                          });
}

bool cmdgetGoodsBase(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceCommand(server, request, out, FrameVariant::Service,
                          [](ServiceLayer& layer, json::Value& answer) {
                              return layer.GetGoodsBaseJSONAsync(answer);
                          });
}

bool cmdReadSales(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceCommand(server, request, out, FrameVariant::Service,
                          [](ServiceLayer& layer, json::Value&) {
                              return layer.ReadSalesJSONAsync();
                          });
}

bool cmdGetSales(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceCommand(server, request, out, FrameVariant::Service,
                          [](ServiceLayer& layer, json::Value& answer) {
                              return layer.GetSalesJSONAsync(answer);
                          });
}

bool cmdClearSales(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceCommand(server, request, out, FrameVariant::Service,
                          [](ServiceLayer& layer, json::Value& answer) {
                              return layer.ClearSales(answer);
                          });
}

bool cmdbreakOperation(CommandServer& server, const json::Value& request, std::string& out)
{
    return serviceCommand(server, request, out, FrameVariant::Service,
                          [](ServiceLayer& layer, json::Value&) { return layer.BreakAsync(); });
}

// ---------------------------------------------------------------------------
// Goods-base versions and the goods-base write

bool cmdgetBaseVer(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    std::string version;
    std::string layerText; // the layer's table text is answered instead
    const int code = serviceLayerOf(*target->holder)->ReadEcrVersions(version, layerText);
    fillServiceResult(answer, translateServiceResult(target->holder, code));
    if (code == 0) {
        answer.push("kktBaseVer", version);
        answer.push("driverBaseVer", kDriverBaseVersion);
    }
    return writeAnswer(answer, out);
}

// The register's version is asked first so that the service layer encodes
// the goods base in a format the register reads. Its failure is answered
// untranslated, with the text the layer wrote (or its table text when it
// wrote none).
bool cmdwriteGoodsBase(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    const auto layer = serviceLayerOf(*target->holder);
    std::string version;
    std::string text;
    const int versionCode = layer->ReadEcrVersions(version, text);
    if (versionCode != 0) {
        fillResult(answer, versionCode, text.empty() ? layer->GetErrorText(versionCode) : text);
        return writeAnswer(answer, out);
    }
    const int code = layer->WriteGoodsBaseJSON(request);
    fillServiceResult(answer, translateServiceResult(target->holder, code));
    return writeAnswer(answer, out);
}

// ---------------------------------------------------------------------------
// Transfer progress

// The transfer state as the service layer reports it.
struct TransferState {
    int state = 0;
    std::uint8_t progress = 0;
    std::uint8_t kind = kKindNone;
};

// Empty for a kind this service does not know.
const char* transferName(std::uint8_t kind)
{
    switch (kind) {
    case kKindGoodsRead: return "readGoodsBase";
    case kKindGoodsWrite: return "writeGoodsBase";
    case kKindFirmwareCheck: return "firmwareCheck";
    case kKindFirmwareWrite: return "firmwareWrite";
    case kKindSalesRead: return "readSales";
    default: return "";
    }
}

// "progress", "opStatus" and, for a transfer that ended badly, "description".
void appendTransferState(json::Value& answer, ServiceLayer& layer, const TransferState& t)
{
    if (t.state == 0) {
        answer.push("progress", 100);
        answer.push("opStatus", 0);
    } else if (t.state > 0 && (!layer.AsyncRunning(t.state) ||
                               (t.state == kStateNothingToRead && t.kind == kKindSalesRead))) {
        // A transfer that ended with a positive link status: the client
        // stops polling on its code and text.
        answer.push("progress", t.progress);
        answer.push("opStatus", t.state);
        answer.push("description", layer.GetErrorText(t.state));
    } else if (t.state > 0) {
        answer.push("progress", t.progress);
        answer.push("opStatus", -1);
    } else {
        answer.push("progress", t.progress);
        answer.push("opStatus", answerCodeOf(t.state));
        answer.push("description", layer.GetErrorText(t.state));
    }
}

bool cmdgetProgress(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Service);
    if (!target)
        return writeAnswer(answer, out);
    const auto layer = serviceLayerOf(*target->holder);
    TransferState t;
    const int code = layer->AsyncProgress(t.state, t.progress, t.kind);
    if (code != 0) {
        fillServiceResult(answer, translateServiceResult(target->holder, code));
        return writeAnswer(answer, out);
    }
    const char* name = transferName(t.kind);
    if (*name == '\0') {
        // No transfer yet, or one this service cannot name to its client.
        fillResult(answer, kNoOperation, kTextNoOperation);
        return writeAnswer(answer, out);
    }
    answer.push("result", 0);
    answer.push("cmdRefer", name);
    appendTransferState(answer, *layer, t);
    return writeAnswer(answer, out);
}

// ---------------------------------------------------------------------------
// Register versions

void appendVersions(json::Value& answer, const EcrVersionRecord& rec)
{
    answer.push("verProto", rec.verProto);
    answer.push("model", rec.model);
    answer.push("fwVer", rec.fwVer);
    answer.push("fwBuildDateTime", rec.fwBuildDateTime);
    answer.push("fwBuild", rec.fwBuild);
    answer.push("local", rec.local);
    answer.push("codePage", rec.codePage);
    answer.push("kktBaseVer", rec.kktBaseVer);
    answer.push("kktNum", rec.kktNum);
}

// The record's own code counts; a call that failed while leaving the record
// at 0 is a failure all the same, never a success without versions.
void fillRecordOutcome(json::Value& answer, ServiceLayer& layer, int returned,
                       const EcrVersionRecord& rec)
{
    if (rec.result != 0)
        fillResult(answer, rec.result, rec.description);
    else if (returned != 0)
        fillResult(answer, returned, layer.GetErrorText(returned));
    else
        fillResult(answer, 0, std::string());
}

bool cmdGetEcrVer(CommandServer& server, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    auto target = openSessionFrame(server, request, answer, FrameVariant::Device);
    if (!target)
        return writeAnswer(answer, out);
    const auto layer = serviceLayerOf(*target->holder);
    EcrVersionRecord rec;
    const int rc = layer->GetEcrVer(rec);
    fillRecordOutcome(answer, *layer, rc, rec);
    if (answerSucceeded(answer))
        appendVersions(answer, rec);
    return writeAnswer(answer, out);
}

// ---------------------------------------------------------------------------
// Converters: no session, no register

// The last string member of that name; empty when there is none.
std::string lastText(const json::Value& request, const std::string& member)
{
    std::string text;
    const FieldReader r;
    forEachPair(request, [&](const std::string& name, const json::Value& v) {
        if (name == member)
            r.text(v, text);
    });
    return text;
}

// False for a text that is not base64 or decodes to nothing: there is no
// image to convert then.
bool decodeImage(const std::string& text, ByteImage& image)
{
    SharedBytes bytes;
    try {
        decode64ToBuffer(text, bytes);
    } catch (const Base64Error&) {
        return false;
    }
    image = ByteImage(bytes.data, bytes.size);
    return !lumo::trexch::imageIsEmpty(image);
}

void fillConversion(json::Value& answer, int code, const char* failureText)
{
    if (code == 0)
        fillResult(answer, 0, kTextSuccess);
    else
        fillResult(answer, kConversionError, failureText);
}

using ImageToJson = int (*)(const ByteImage&, json::Object&);

// The conversion writes its members straight into the answer, so they stand
// before "result"; those written before a failure stay.
bool convertFromBin(const json::Value& request, const std::string& member, ImageToJson convert,
                    const char* failureText, std::string& out)
{
    json::Value answer = json::Value::object();
    ByteImage image;
    int code = -1;
    if (decodeImage(lastText(request, member), image))
        code = convert(image, *answer.objectPtr());
    fillConversion(answer, code, failureText);
    return writeAnswer(answer, out);
}

bool cmdConvertBaseFromBin(CommandServer&, const json::Value& request, std::string& out)
{
    return convertFromBin(request, "base", &KkmCfg::GoodsToJSON, kTextBaseConversionError, out);
}

bool cmdConvertSalesFromBin(CommandServer&, const json::Value& request, std::string& out)
{
    return convertFromBin(request, "sales", &KkmCfg::SalesBinToJSON, kTextSalesConversionError,
                          out);
}

bool cmdConvertBaseToBin(CommandServer&, const json::Value& request, std::string& out)
{
    json::Value answer = json::Value::object();
    ByteImage image;
    const int code = KkmCfg::JSONToGoods(request.getObject(), image, lastText(request, "baseVer"));
    fillConversion(answer, code, kTextBaseConversionError);
    if (code == 0)
        answer.push("base", encode64Buffer(SharedBytes{image.len, image.data}));
    return writeAnswer(answer, out);
}

} // namespace

void registerGoodsSalesCommands(CommandTable& table)
{
    table.bind("getBaseVer", cmdgetBaseVer);
    table.bind("readGoodsBase", cmdreadGoodsBase);
    table.bind("writeGoodsBase", cmdwriteGoodsBase);
    table.bind("getProgress", cmdgetProgress);
    table.bind("getGoodsBase", cmdgetGoodsBase);
    table.bind("breakOperation", cmdbreakOperation);
    table.bind("ConvertBaseToBin", cmdConvertBaseToBin);
    table.bind("ConvertBaseFromBin", cmdConvertBaseFromBin);
    table.bind("ConvertSalesFromBin", cmdConvertSalesFromBin);
    table.bind("ReadSales", cmdReadSales);
    table.bind("GetSales", cmdGetSales);
    table.bind("ClearSales", cmdClearSales);
    table.bind("GetEcrVer", cmdGetEcrVer);
}

} // namespace tilvard
