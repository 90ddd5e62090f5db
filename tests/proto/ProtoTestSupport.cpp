/*
 * Builds, edits and re-reads protobuf messages by name through reflection, so that tests can cover
 * a schema without code for each type. A message is made from its full type name, given sample
 * values in its required fields, and then changed one field at a time through dotted paths.
 * Filling works recursively: a sample for a message field fills that message's own required
 * fields. Unknown names throw, so a typo in a test does not pass unnoticed. Hex helpers convert
 * between bytes and readable text.
 */
#include "tests/proto/ProtoTestSupport.h"

#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace prototest {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// One message type stands for each schema file. Naming the types also ties their generated code
// into the program, so the files are registered in the generated pool.
std::vector<const google::protobuf::FileDescriptor*> schemaFiles()
{
    return {
        PrDate_T::descriptor()->file(),
        PrCfgOfd_T::descriptor()->file(),
        lumo::trexch::fr2::PrCmdCommon::descriptor()->file(),
        lumo::trexch::fr3::PrCmdCommon::descriptor()->file(),
    };
}

// The name is the dotted protobuf name, not the C++ one with "::". The prototype belongs to the
// factory; the copy made by New belongs to the caller.
std::unique_ptr<Message> newMessage(const std::string& fullName)
{
    schemaFiles();  // make sure every schema is registered
    const Descriptor* type =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
    if (type == nullptr)
        throw std::invalid_argument("unknown message type " + fullName);
    const Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    return std::unique_ptr<Message>(prototype->New());
}

namespace {

// A repeated field gains one element with each call, while a single field is overwritten.
void setSample(Message& msg, const FieldDescriptor* field)
{
    const Reflection* r = msg.GetReflection();
    const bool rep = field->is_repeated();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        rep ? r->AddInt32(&msg, field, 1) : r->SetInt32(&msg, field, 1);
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        rep ? r->AddInt64(&msg, field, 1) : r->SetInt64(&msg, field, 1);
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        rep ? r->AddUInt32(&msg, field, 1) : r->SetUInt32(&msg, field, 1);
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        rep ? r->AddUInt64(&msg, field, 1) : r->SetUInt64(&msg, field, 1);
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        rep ? r->AddBool(&msg, field, true) : r->SetBool(&msg, field, true);
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
        // The first declared value is used because an arbitrary number such as 1 need not exist in
        // the enum.
        rep ? r->AddEnum(&msg, field, field->enum_type()->value(0))
            : r->SetEnum(&msg, field, field->enum_type()->value(0));
        break;
    case FieldDescriptor::CPPTYPE_STRING:
        // This also covers bytes fields, which share the C++ string type.
        rep ? r->AddString(&msg, field, "x") : r->SetString(&msg, field, "x");
        break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
        fillRequired(rep ? *r->AddMessage(&msg, field) : *r->MutableMessage(&msg, field));
        break;
    default:
        // Float and double fields end up here.
        throw std::logic_error("unexpected field type");
    }
}

const FieldDescriptor* fieldOf(const Message& msg, const std::string& name)
{
    const FieldDescriptor* field = msg.GetDescriptor()->FindFieldByName(name);
    if (field == nullptr)
        throw std::invalid_argument("no field " + name + " in " + msg.GetTypeName());
    return field;
}

// Walks the path up to its last element; returns that element's message and
// leaves the last name in `last`.
Message& walk(Message& msg, const std::string& path, std::string& last)
{
    // For "a.b.c" the loop enters a, then b, and returns b's message with "c" in last.
    Message* cur = &msg;
    std::string::size_type from = 0;
    for (;;) {
        auto dot = path.find('.', from);
        if (dot == std::string::npos) {
            last = path.substr(from);
            return *cur;
        }
        const FieldDescriptor* field = fieldOf(*cur, path.substr(from, dot - from));
        // Creates the submessage if it is unset, so even clearPath leaves the parents on its path
        // present. Inner elements must be single message fields.
        cur = cur->GetReflection()->MutableMessage(cur, field);
        from = dot + 1;
    }
}

}  // namespace

void fillRequired(Message& msg)
{
    const Descriptor* type = msg.GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        if (field->is_required())
            setSample(msg, field);
    }
}

void setPath(Message& msg, const std::string& path)
{
    std::string last;
    Message& owner = walk(msg, path, last);
    setSample(owner, fieldOf(owner, last));
}

void clearPath(Message& msg, const std::string& path)
{
    std::string last;
    Message& owner = walk(msg, path, last);
    // Clearing a repeated field drops all its elements.
    owner.GetReflection()->ClearField(&owner, fieldOf(owner, last));
}

// Covers the type's own fields in declaration order, without descending into nested messages.
std::vector<std::string> requiredFieldNames(const Descriptor* type)
{
    std::vector<std::string> names;
    for (int i = 0; i < type->field_count(); ++i)
        if (type->field(i)->is_required())
            names.push_back(type->field(i)->name());
    return names;
}

// False when a required field is missing: partial serialization lets such a message out, and the
// parser then refuses it.
bool reparses(const Message& msg)
{
    const std::string bytes = msg.SerializePartialAsString();
    std::unique_ptr<Message> fresh(msg.New());
    // Mutes protobuf's error message for the refusals a test expects.
    google::protobuf::LogSilencer quiet;
    return fresh->ParseFromString(bytes);
}

std::string fromHex(const std::string& hex)
{
    std::string out;
    std::istringstream in(hex);
    std::string byte;
    // Bytes must be separated by whitespace, as toHex writes them: "0a ff" gives two bytes. Text
    // that is not hex makes stoul throw.
    while (in >> byte)
        out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string toHex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    // Unsigned, because a negative char would be widened and print as ffffffff-style digits
    // instead of two.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        if (!out.empty())
            out.push_back(' ');
        out += buf;
    }
    return out;
}

}  // namespace prototest
