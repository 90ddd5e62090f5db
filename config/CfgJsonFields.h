#pragma once
// Table-driven conversion between the fields of a configuration section
// message and the members of a settings JSON object. Each section lists its
// keys once, in the order the page expects them, with the message field
// each key carries; the writers and readers of the sections walk these
// tables.
//
// Rules shared by every section:
// - numbers are written as JSON integers; a reader takes a JSON integer only
//   (signed or unsigned) and keeps its low 32 bits;
// - texts are CP1251 on the register and UTF-8 in JSON; a reader takes a
//   JSON string only;
// - booleans are read from JSON true/false only;
// - a value of any other kind is skipped without a word.

#include <google/protobuf/message.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "common/json/Value.h"

namespace lumo::trexch::cfgjson {

using google::protobuf::Message;

enum class Kind {
    U32,   // uint32 field
    I32,   // int32 field, written signed
    U64,   // uint64 field, written as a signed 64-bit integer
    Bool,  // bool field
    Text,  // bytes or string field, CP1251 <-> UTF-8
};

enum class Write {
    Always,     // written every time; an absent field gives the key's default
    IfPresent,  // written only when the field is present
    Never,      // read only
};

struct Key {
    const char* key;    // JSON member name
    const char* field;  // message field name
    Kind kind;
    Write write = Write::Always;
    bool read = true;            // false: a value only the register sets
    std::int64_t absentNum = 0;  // written for an absent number
    bool absentBool = false;     // written for an absent bool
};

// Appends the writable keys of `keys` taken from `msg` to `out`.
void writeKeys(const Message& msg, std::span<const Key> keys, json::Object& out);
json::Value toObject(const Message& msg, std::span<const Key> keys);
// One object per element of the repeated message field `listField`.
json::Value listToArray(const Message& msg, const char* listField, std::span<const Key> keys);

// Stores one JSON member when `keys` has its name with a readable kind and
// the value is of that kind; true when a field was stored.
bool readKey(std::string_view name, const json::Value& value, std::span<const Key> keys, Message& msg);
// Every member of `obj` through readKey, in order; true when any was stored.
bool readKeys(const json::Object& obj, std::span<const Key> keys, Message& msg);

// Applies every object member of `doc` named exactly `key` to `msg` through
// readKeys, in document order: a later value of a key wins.
void readObjectSections(const json::Object& doc, std::string_view key, std::span<const Key> keys, Message& msg);

// Calls f(value) for every member of `doc` named exactly `key` whose value is
// of kind `kind` (an object or an array), in document order.
template <class F>
void forEachSection(const json::Object& doc, std::string_view key, json::Kind kind, F&& f)
{
    for (const json::Member& m : doc)
        if (m.first == key && m.second.kind() == kind)
            f(m.second);
}

// The low 32 bits of a JSON integer.
inline std::uint32_t low32(const json::Value& v)
{
    return static_cast<std::uint32_t>(v.getUInt64());
}

}  // namespace lumo::trexch::cfgjson
