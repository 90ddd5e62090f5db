/*
 * Moves values between protobuf messages and JSON objects by finding the field of each table row
 * by name through reflection, so the sections need no code per field. Writing runs from writeKeys
 * through fieldFor to presentValue or absentValue, and toObject and listToArray build on it for
 * one message and for a repeated field. Reading runs from readKeys to readKey, which settles name,
 * kind and field before store sets the value. That order matters, since store takes the JSON value
 * without checking it. Nothing is kept between calls, and reading merges into the message without
 * clearing it.
 */
#include "config/CfgJsonFields.h"

#include <google/protobuf/descriptor.h>

#include "common/Encoding.h"

namespace lumo::trexch::cfgjson {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

// The field a key names, when it exists as a singular field of the kind the
// table gives; a table row that does not fit the schema is never used.
const FieldDescriptor* fieldFor(const Message& msg, const Key& k)
{
    const FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName(k.field);
    if (!f || f->is_repeated())
        return nullptr;
    // The type check protects the later calls: protobuf reflection treats a getter or setter of
    // the wrong type, or a singular one on a repeated field, as a fatal error. A mismatched row
    // gives null and is skipped instead.
    switch (k.kind) {
    case Kind::U32: return f->cpp_type() == FieldDescriptor::CPPTYPE_UINT32 ? f : nullptr;
    case Kind::I32: return f->cpp_type() == FieldDescriptor::CPPTYPE_INT32 ? f : nullptr;
    case Kind::U64: return f->cpp_type() == FieldDescriptor::CPPTYPE_UINT64 ? f : nullptr;
    case Kind::Bool: return f->cpp_type() == FieldDescriptor::CPPTYPE_BOOL ? f : nullptr;
    case Kind::Text: return f->cpp_type() == FieldDescriptor::CPPTYPE_STRING ? f : nullptr;
    }
    return nullptr;
}

// Expects a field that fieldFor accepted for the same kind.
json::Value presentValue(const Message& msg, const FieldDescriptor* f, Kind kind)
{
    const Reflection* r = msg.GetReflection();
    switch (kind) {
    case Kind::U32: return json::Value(static_cast<std::uint64_t>(r->GetUInt32(msg, f)));
    case Kind::I32: return json::Value(static_cast<std::int64_t>(r->GetInt32(msg, f)));
    // Values above the signed range come out negative: 18446744073709551615 is written as -1.
    case Kind::U64: return json::Value(static_cast<std::int64_t>(r->GetUInt64(msg, f)));
    case Kind::Bool: return json::Value(r->GetBool(msg, f));
    case Kind::Text: return json::Value(cp1251ToUtf8(r->GetString(msg, f)));
    }
    return json::Value();
}

// Builds the same JSON number type as presentValue for each kind, unsigned for U32 and signed for
// I32 and U64, so the reader of the document sees no difference between a default and a stored
// value. Key has no default for texts; an absent one is always empty.
json::Value absentValue(const Key& k)
{
    switch (k.kind) {
    case Kind::U32: return json::Value(static_cast<std::uint64_t>(k.absentNum));
    case Kind::I32:
    case Kind::U64: return json::Value(k.absentNum);
    case Kind::Bool: return json::Value(k.absentBool);
    case Kind::Text: return json::Value(std::string());
    }
    return json::Value();
}

// There is no conversion between kinds: 1 is not taken for a Bool, nor "5995" for a number. The
// field then keeps its value.
bool kindMatches(const json::Value& v, Kind kind)
{
    switch (kind) {
    case Kind::U32:
    case Kind::I32:
    case Kind::U64: return v.isInteger();
    case Kind::Bool: return v.isBool();
    case Kind::Text: return v.isString();
    }
    return false;
}

void store(Message& msg, const FieldDescriptor* f, Kind kind, const json::Value& v)
{
    const Reflection* r = msg.GetReflection();
    switch (kind) {
    case Kind::U32: r->SetUInt32(&msg, f, low32(v)); break;
    // The cast brings the sign back: the low 32 bits of -5 are 4294967291, which as a signed
    // 32-bit number is -5 again.
    case Kind::I32: r->SetInt32(&msg, f, static_cast<std::int32_t>(low32(v))); break;
    case Kind::U64: r->SetUInt64(&msg, f, v.getUInt64()); break;
    case Kind::Bool: r->SetBool(&msg, f, v.getBool()); break;
    case Kind::Text: r->SetString(&msg, f, utf8ToCp1251(v.getString())); break;
    }
}

}  // namespace

void writeKeys(const Message& msg, std::span<const Key> keys, json::Object& out)
{
    const Reflection* r = msg.GetReflection();
    for (const Key& k : keys) {
        const FieldDescriptor* f = fieldFor(msg, k);
        if (!f || k.write == Write::Never)
            continue;
        // Presence decides here, not the value: an unset OfflinePort is written as 5995, a present
        // one with the number it holds.
        const bool present = r->HasField(msg, f);
        if (present)
            out.emplace_back(k.key, presentValue(msg, f, k.kind));
        else if (k.write == Write::Always)
            out.emplace_back(k.key, absentValue(k));
    }
}

json::Value toObject(const Message& msg, std::span<const Key> keys)
{
    json::Object obj;
    writeKeys(msg, keys, obj);
    return json::Value(std::move(obj));
}

// A name that is unknown, or is not a repeated message field, gives an empty array and no error.
// An element with nothing to write still gives an empty object, so the array is as long as the
// list.
json::Value listToArray(const Message& msg, const char* listField, std::span<const Key> keys)
{
    json::Array arr;
    const FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName(listField);
    if (f && f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        const Reflection* r = msg.GetReflection();
        const int n = r->FieldSize(msg, f);
        for (int i = 0; i < n; ++i)
            arr.push_back(toObject(r->GetRepeatedMessage(msg, f, i), keys));
    }
    return json::Value(std::move(arr));
}

// A row that does not fit is passed over and the search goes on; the first row that fits takes the
// value and ends it. False means that the message was not changed.
bool readKey(std::string_view name, const json::Value& value, std::span<const Key> keys, Message& msg)
{
    for (const Key& k : keys) {
        if (name != k.key || !k.read || !kindMatches(value, k.kind))
            continue;
        const FieldDescriptor* f = fieldFor(msg, k);
        if (!f)
            continue;
        store(msg, f, k.kind, value);
        return true;
    }
    return false;
}

bool readKeys(const json::Object& obj, std::span<const Key> keys, Message& msg)
{
    bool any = false;
    // readKey stands on the left of the "or" so that it runs for every member. With `any` first,
    // reading would stop storing after the first hit.
    for (const json::Member& m : obj)
        any = readKey(m.first, m.second, keys, msg) || any;
    return any;
}

void readObjectSections(const json::Object& doc, std::string_view key, std::span<const Key> keys, Message& msg)
{
    forEachSection(doc, key, json::Kind::Object,
                   [&](const json::Value& sec) { readKeys(sec.getObject(), keys, msg); });
}

}  // namespace lumo::trexch::cfgjson
