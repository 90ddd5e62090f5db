/*
 * Fills a caller's variables from a JSON object by way of a table of named bindings. The chained
 * calls each add one entry holding a name, an expected type and a function that stores the value;
 * walk then runs the matching functions. The typed bindings keep references to the caller's
 * fields, so those fields must outlive every walk. Walking leaves the table unchanged, so one
 * table can serve several answers.
 */
#include "client/AnswerWalk.h"

namespace morlettlib {

AnswerWalk& AnswerWalk::bind(std::string_view name, Expect e, Store store)
{
    // The name is copied, so the caller's view need not outlive this call.
    bindings_.push_back({std::string(name), e, std::move(store)});
    return *this;
}

AnswerWalk& AnswerWalk::integer(std::string_view name, std::int32_t& field)
{
    // Read as unsigned and then narrowed, so 4294967295 is stored as -1.
    return bind(name, Expect::Integer,
                [&field](const json::Value& v) { field = static_cast<std::int32_t>(v.getUInt64()); });
}

AnswerWalk& AnswerWalk::integer(std::string_view name, std::int64_t& field)
{
    return bind(name, Expect::Integer, [&field](const json::Value& v) { field = v.getInt64(); });
}

AnswerWalk& AnswerWalk::text(std::string_view name, std::string& field)
{
    return bind(name, Expect::String, [&field](const json::Value& v) { field = v.getString(); });
}

AnswerWalk& AnswerWalk::flag(std::string_view name, bool& field)
{
    return bind(name, Expect::Bool, [&field](const json::Value& v) { field = v.getBool(); });
}

AnswerWalk& AnswerWalk::onInteger(std::string_view name, Store store)
{
    return bind(name, Expect::Integer, std::move(store));
}

AnswerWalk& AnswerWalk::onObject(std::string_view name, Store store)
{
    return bind(name, Expect::Object, std::move(store));
}

AnswerWalk& AnswerWalk::onArray(std::string_view name, Store store)
{
    return bind(name, Expect::Array, std::move(store));
}

bool AnswerWalk::matches(const json::Value& v, Expect e)
{
    switch (e) {
    case Expect::Integer:
        return v.isInteger();
    case Expect::String:
        return v.isString();
    case Expect::Bool:
        return v.isBool();
    case Expect::Object:
        return v.isObject();
    case Expect::Array:
        return v.isArray();
    }
    return false;
}

void AnswerWalk::walk(const json::Value& answer) const
{
    if (!answer.isObject())
        return;
    // The answer's members form the outer loop, so their order decides which duplicate is stored
    // last. Several bindings of one name all run, in the order they were added. A member of the
    // wrong type leaves its field as it was.
    for (const auto& [name, value] : answer.getObject())
        for (const auto& b : bindings_)
            if (b.name == name && matches(value, b.expect))
                b.store(value);
}

} // namespace morlettlib
