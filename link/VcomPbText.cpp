/*
 * Prints protobuf messages as text in which chosen fields show only a mask. The choice goes by
 * field name over the schema, nested message types included, not by content. The first message of
 * a type builds a printer with the masks registered; the printer then stays in a static map and
 * serves later calls.
 */
#include "link/VcomPbText.h"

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

// The match is exact and case-sensitive, so a new secret field needs its own name in this set.
bool is_secret(std::string_view name)
{
    // SessionID: the register's own session id stays inside the service.
    static const std::set<std::string_view> kSecrets = {"UserPasswd", "Passw", "PasswStr", "SecretKey",
                                                        "Token", "OfflinePassword", "Certs", "SessionID"};
    return kSecrets.count(name) != 0;
}

// Numbers get the same quoted mask as strings, so the output is for reading and not for parsing
// back.
class MaskPrinter : public TextFormat::FastFieldValuePrinter {
public:
    void PrintString(const std::string&, TextFormat::BaseTextGenerator* gen) const override { mask(gen); }
    void PrintBytes(const std::string&, TextFormat::BaseTextGenerator* gen) const override { mask(gen); }
    void PrintInt32(std::int32_t, TextFormat::BaseTextGenerator* gen) const override { mask(gen); }
    void PrintUInt32(std::uint32_t, TextFormat::BaseTextGenerator* gen) const override { mask(gen); }
    void PrintInt64(std::int64_t, TextFormat::BaseTextGenerator* gen) const override { mask(gen); }
    void PrintUInt64(std::uint64_t, TextFormat::BaseTextGenerator* gen) const override { mask(gen); }

private:
    static void mask(TextFormat::BaseTextGenerator* gen) { gen->PrintLiteral("\"***\""); }
};

void register_secrets(TextFormat::Printer& printer, const Descriptor* d, std::set<const Descriptor*>& seen)
{
    // Ends the recursion for message types that contain themselves, directly or through others,
    // and keeps a field from being registered twice.
    if (!seen.insert(d).second)
        return;
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        // The printer takes ownership of the MaskPrinter. A message field with a listed name is
        // not masked as a whole; it is walked, and its own fields are judged by their names.
        if (is_secret(f->name()) && f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
            printer.RegisterFieldValuePrinter(f, new MaskPrinter);
        else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
            register_secrets(printer, f->message_type(), seen);
    }
}

// One printer per message type, built once: registering walks the schema.
const TextFormat::Printer& printer_for(const Descriptor* d)
{
    static std::mutex mutex;
    static std::map<const Descriptor*, std::unique_ptr<TextFormat::Printer>> printers;
    // Held over lookup and build, so two threads cannot build the same printer. The returned
    // reference outlives the lock because entries are not removed and the map holds the printers
    // by pointer.
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = printers[d];
    if (!slot) {
        slot = std::make_unique<TextFormat::Printer>();
        // Keeps Cyrillic and other UTF-8 text readable instead of escaping it byte by byte.
        slot->SetUseUtf8StringEscaping(false);
        std::set<const Descriptor*> seen;
        register_secrets(*slot, d, seen);
    }
    return *slot;
}

}  // namespace

std::string vcom_pb_text(const google::protobuf::Message& msg)
{
    std::string out;
    printer_for(msg.GetDescriptor()).PrintToString(msg, &out);
    return out;
}

}  // namespace lumo::trexch
