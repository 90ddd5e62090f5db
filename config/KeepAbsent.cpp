/*
 * Walks three messages of one type in step by reflection and clears scalar fields that became
 * present only through the JSON round trip. keepAbsentDefaults calls itself for nested messages
 * and paired list items, handing down the matching part of each; at a scalar field sameValue
 * decides. Only `written` is changed.
 */
#include "config/KeepAbsent.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>

namespace lumo::trexch {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Whether two messages of one type hold the same value in a scalar field
// (an unset field reads as its default).
bool sameValue(const Message& a, const Message& b, const FieldDescriptor* f)
{
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    // A reflection getter must match the field's C++ type, hence one case per type. Anything else
    // compares as different, so it is not cleared.
    switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return ra->GetInt32(a, f) == rb->GetInt32(b, f);
    case FieldDescriptor::CPPTYPE_INT64: return ra->GetInt64(a, f) == rb->GetInt64(b, f);
    case FieldDescriptor::CPPTYPE_UINT32: return ra->GetUInt32(a, f) == rb->GetUInt32(b, f);
    case FieldDescriptor::CPPTYPE_UINT64: return ra->GetUInt64(a, f) == rb->GetUInt64(b, f);
    case FieldDescriptor::CPPTYPE_DOUBLE: return ra->GetDouble(a, f) == rb->GetDouble(b, f);
    case FieldDescriptor::CPPTYPE_FLOAT: return ra->GetFloat(a, f) == rb->GetFloat(b, f);
    case FieldDescriptor::CPPTYPE_BOOL: return ra->GetBool(a, f) == rb->GetBool(b, f);
    case FieldDescriptor::CPPTYPE_ENUM: return ra->GetEnumValue(a, f) == rb->GetEnumValue(b, f);
    case FieldDescriptor::CPPTYPE_STRING: return ra->GetString(a, f) == rb->GetString(b, f);
    default: return false;
    }
}

}  // namespace

void keepAbsentDefaults(const Message& read, const Message& absent, Message& written)
{
    // Reflection may not be used with another type's field descriptors, so a mismatch leaves
    // `written` untouched.
    if (read.GetDescriptor() != written.GetDescriptor() || absent.GetDescriptor() != written.GetDescriptor())
        return;
    const Reflection* ar = absent.GetReflection();
    const auto* descriptor = written.GetDescriptor();
    const Reflection* rr = read.GetReflection();
    const Reflection* wr = written.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* f = descriptor->field(i);
        const bool message = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
        if (f->is_repeated()) {
            // Elements of a scalar list have no presence of their own to clear.
            if (!message)
                continue;
            // With 3 items read, 3 in `absent` and 5 written, the first 3 are paired and the 2
            // added ones stay whole.
            const int n = std::min({rr->FieldSize(read, f), ar->FieldSize(absent, f), wr->FieldSize(written, f)});
            for (int k = 0; k < n; ++k)
                keepAbsentDefaults(rr->GetRepeatedMessage(read, f, k), ar->GetRepeatedMessage(absent, f, k),
                                   *wr->MutableRepeatedMessage(&written, f, k));
            continue;
        }
        // This also keeps MutableMessage below from creating a nested message that was not there.
        if (!wr->HasField(written, f))
            continue;
        if (message) {
            // A nested message the register did not hold stays as written. If `absent` lacks it,
            // GetMessage yields the default instance, so defaults are compared.
            if (rr->HasField(read, f))
                keepAbsentDefaults(rr->GetMessage(read, f), ar->GetMessage(absent, f), *wr->MutableMessage(&written, f));
            continue;
        }
        // Required fields are left alone, since clearing one would make the message incomplete. If
        // `absent` holds 0, a written 0 is cleared and an edited 5 stays.
        if (f->is_optional() && !rr->HasField(read, f) && sameValue(written, absent, f))
            wr->ClearField(&written, f);
    }
}

}  // namespace lumo::trexch
