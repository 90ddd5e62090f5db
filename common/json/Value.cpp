/*
 * Reads, grows, searches and compares a JSON value held in one variant. Each getter asks the
 * variant for the alternative it wants and falls back to a neutral result, so reads can be chained
 * without testing kinds first. References and pointers handed out reach into the value's own
 * storage, so changing the value may leave them dangling.
 */
#include "common/json/Value.h"

namespace json {

namespace {
// Stand in for another kind, and also for a box of the right kind that holds nothing, such as a
// value made from "".
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;
} // namespace

Value::Value(const Value& other) = default;
// A moved-from value keeps its kind: a moved-out array is still an Array and reads as empty.
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

bool Value::is(Kind k) const noexcept
{
    if (k == Kind::Int)
        return isInteger();
    return kind() == k;
}

bool Value::getBool() const noexcept
{
    const bool* b = std::get_if<bool>(&data_);
    return b ? *b : false;
}

std::int64_t Value::getInt64() const noexcept
{
    if (const auto* i = std::get_if<std::int64_t>(&data_))
        return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&data_))
        return static_cast<std::int64_t>(*u);
    return 0;
}

std::uint64_t Value::getUInt64() const noexcept
{
    if (const auto* u = std::get_if<std::uint64_t>(&data_))
        return *u;
    if (const auto* i = std::get_if<std::int64_t>(&data_))
        return static_cast<std::uint64_t>(*i);
    return 0;
}

double Value::getReal() const noexcept
{
    if (const auto* d = std::get_if<double>(&data_))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&data_))
        return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&data_))
        return static_cast<double>(*u);
    return 0.0;
}

const std::string& Value::getString() const noexcept
{
    const auto* s = part<std::string>();
    return s ? *s : kEmptyString;
}

const Array& Value::getArray() const noexcept
{
    const auto* a = part<Array>();
    return a ? *a : kEmptyArray;
}

const Object& Value::getObject() const noexcept
{
    const auto* o = part<Object>();
    return o ? *o : kEmptyObject;
}

Value& Value::push(std::string name, Value v)
{
    Object* obj = objectPtr();
    if (!obj)
        obj = &data_.emplace<Boxed<Object>>(Object{}).mutableRef();
    obj->emplace_back(std::move(name), std::move(v));
    // The vector may relocate its members when it grows, so this reference holds until the next
    // push on the same object.
    return obj->back().second;
}

Value& Value::push(Value v)
{
    Array* arr = arrayPtr();
    if (!arr)
        arr = &data_.emplace<Boxed<Array>>(Array{}).mutableRef();
    arr->push_back(std::move(v));
    return arr->back();
}

const Value* Value::findFirst(std::string_view name) const noexcept
{
    return json::findFirst(getObject(), name);
}

const Value* Value::findFirst(std::string_view name, Kind k) const noexcept
{
    return json::findFirst(getObject(), name, k);
}

const Value* Value::findLast(std::string_view name) const noexcept
{
    return json::findLast(getObject(), name);
}

bool Value::operator==(const Value& other) const
{
    // The stored alternative is compared first: signed 1 differs from unsigned 1 and from real
    // 1.0. Objects must also agree in member order.
    return data_ == other.data_;
}

const Value* findFirst(const Object& obj, std::string_view name) noexcept
{
    for (const Member& m : obj)
        if (m.first == name)
            return &m.second;
    return nullptr;
}

const Value* findFirst(const Object& obj, std::string_view name, Kind k) noexcept
{
    // A member with the right name but another kind is passed over: in a:"x", a:7 a search for
    // Kind::Int finds 7.
    for (const Member& m : obj)
        if (m.first == name && m.second.is(k))
            return &m.second;
    return nullptr;
}

const Value* findLast(const Object& obj, std::string_view name) noexcept
{
    // Duplicate names resolve to the latest: for a:1, a:2 this finds 2.
    for (auto it = obj.rbegin(); it != obj.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

} // namespace json
