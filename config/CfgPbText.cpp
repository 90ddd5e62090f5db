/*
 * Turns a configuration message into protobuf text in which listed string and bytes fields are
 * masked. cfgPbText takes the printer for the message's type from printerFor; on the first request
 * for a type, maskSecrets walks its fields and nested types and registers a MaskedValue for each
 * listed name. Printers are then kept by descriptor for the life of the process, with one mutex
 * guarding the map.
 */
#include "config/CfgPbText.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace lumo::trexch {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;

// The match is exact and case-sensitive, so a new secret field needs its own name here.
bool isSecretField(std::string_view name)
{
    static const std::set<std::string_view> kSecret = {"UserPasswd", "Passw", "PasswStr", "SecretKey",
                                                       "Token", "OfflinePassword", "Certs"};
    return kSecret.count(name) != 0;
}

class MaskedValue : public TextFormat::FastFieldValuePrinter {
public:
    void PrintString(const std::string&, TextFormat::BaseTextGenerator* out) const override { mask(out); }
    void PrintBytes(const std::string&, TextFormat::BaseTextGenerator* out) const override { mask(out); }

private:
    // The quotes belong to the literal, so the value still reads as a quoted string.
    static void mask(TextFormat::BaseTextGenerator* out) { out->PrintLiteral("\"***\""); }
};

void maskSecrets(TextFormat::Printer& printer, const Descriptor* type, std::set<const Descriptor*>& seen)
{
    // Message types may contain themselves; a type already visited ends the recursion.
    if (!seen.insert(type).second)
        return;
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
            maskSecrets(printer, field->message_type(), seen);
        else if (isSecretField(field->name()))
            printer.RegisterFieldValuePrinter(field, new MaskedValue);
    }
}

// One printer per message type, built on first use.
const TextFormat::Printer& printerFor(const Descriptor* type)
{
    static std::mutex mutex;
    static std::map<const Descriptor*, std::unique_ptr<TextFormat::Printer>> printers;
    // Held for lookup and building. The returned reference outlives the lock because entries are
    // never erased.
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<TextFormat::Printer>& slot = printers[type];
    if (!slot) {
        slot = std::make_unique<TextFormat::Printer>();
        slot->SetUseUtf8StringEscaping(false);
        std::set<const Descriptor*> seen;
        maskSecrets(*slot, type, seen);
    }
    return *slot;
}

}  // namespace

std::string cfgPbText(const google::protobuf::Message& msg)
{
    std::string out;
    try {
        printerFor(msg.GetDescriptor()).PrintToString(msg, &out);
    } catch (...) {
        // Drops text written before the exception, so a failure gives an empty string.
        out.clear();
    }
    return out;
}

}  // namespace lumo::trexch
