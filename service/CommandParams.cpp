/*
 * Looks up request members by name and JSON kind and copies their values into the caller's
 * variables. The typed readers all go through lastMember(), write the target only on a match and
 * return whether there was one, so callers can fill in defaults beforehand.
 */
#include "service/CommandParams.h"

namespace tilvard {

const json::Value* lastMember(const json::Value& request, std::string_view name, json::Kind kind)
{
    // Later matches overwrite earlier ones: for n = 1, n = "x", n = 2, asking for Int yields 2 and
    // asking for String yields "x". The pointer refers into the request and must not outlive it.
    const json::Value* found = nullptr;
    for (const json::Member& m : request.getObject())
        if (m.first == name && m.second.is(kind))
            found = &m.second;
    return found;
}

bool readString(const json::Value& request, std::string_view name, std::string& out)
{
    const json::Value* v = lastMember(request, name, json::Kind::String);
    if (v)
        out = v->getString();
    return v != nullptr;
}

bool readBool(const json::Value& request, std::string_view name, bool& out)
{
    const json::Value* v = lastMember(request, name, json::Kind::Bool);
    if (v)
        out = v->getBool();
    return v != nullptr;
}

bool readInt(const json::Value& request, std::string_view name, int& out)
{
    const json::Value* v = lastMember(request, name, json::Kind::Int);
    if (v)
        out = v->getInt();
    return v != nullptr;
}

bool readUInt32(const json::Value& request, std::string_view name, std::uint32_t& out)
{
    const json::Value* v = lastMember(request, name, json::Kind::Int);
    // Keeps the low 32 bits: 4294967297 becomes 1.
    if (v)
        out = static_cast<std::uint32_t>(v->getUInt64());
    return v != nullptr;
}

bool readInt64(const json::Value& request, std::string_view name, std::int64_t& out)
{
    const json::Value* v = lastMember(request, name, json::Kind::Int);
    if (v)
        out = v->getInt64();
    return v != nullptr;
}

bool readUInt64(const json::Value& request, std::string_view name, std::uint64_t& out)
{
    const json::Value* v = lastMember(request, name, json::Kind::Int);
    if (v)
        out = v->getUInt64();
    return v != nullptr;
}

bool hasNullMember(const json::Value& request, std::string_view name)
{
    // A null counts even beside a usable value: with a = null and a = 5 this is true, while
    // readInt() still reads 5.
    return lastMember(request, name, json::Kind::Null) != nullptr;
}

std::string requestSessionKey(const json::Value& request)
{
    // An absent key and an empty one look the same to the caller.
    std::string key;
    readString(request, "sessionKey", key);
    return key;
}

} // namespace tilvard
