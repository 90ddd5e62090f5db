#pragma once
// The JSON value used throughout the suite: null, bool, signed and unsigned
// 64-bit integers, real, string, array, and an object kept as an ordered list
// of name/value pairs. Objects keep member order and duplicate names, because
// the command protocol and the configuration documents rely on both.
//
// Accessors never throw: a getter asked for a kind the value does not hold
// returns a neutral value (0, false, an empty string/array/object).

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace json {

enum class Kind { Null, Bool, Int, UInt, Real, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : data_(b) {}
    // Signed integers become Kind::Int and unsigned ones Kind::UInt; bool and
    // character types are excluded so that they cannot slip in as numbers.
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char>,
                               int> = 0>
    Value(T n) noexcept
    {
        if constexpr (std::is_signed_v<T>)
            data_ = static_cast<std::int64_t>(n);
        else
            data_ = static_cast<std::uint64_t>(n);
    }
    Value(double d) noexcept : data_(d) {}
    Value(float d) noexcept : data_(static_cast<double>(d)) {}
    Value(std::string s) noexcept : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s ? s : "")) {}
    Value(Array a) noexcept : data_(std::move(a)) {}
    Value(Object o) noexcept : data_(std::move(o)) {}

    // Out of line on purpose: inlined at every call site, the variant's
    // copy, move and destroy visit each alternative, and GCC then reports
    // the members of the alternatives that are not active as "maybe
    // uninitialized" wherever a temporary Value is moved into a container.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    static Value array() { return Value(Array{}); }
    static Value object() { return Value(Object{}); }

    // The kind actually stored.
    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    // Type test used by the member finders: Kind::Int accepts an integer of
    // either representation (a literal above the signed range is stored
    // unsigned but is still "an integer"); every other kind is exact.
    bool is(Kind k) const noexcept;

    bool isNull() const noexcept { return kind() == Kind::Null; }
    bool isBool() const noexcept { return kind() == Kind::Bool; }
    bool isInteger() const noexcept { return kind() == Kind::Int || kind() == Kind::UInt; }
    bool isInt() const noexcept { return kind() == Kind::Int; }    // stored signed
    bool isUInt() const noexcept { return kind() == Kind::UInt; }  // stored unsigned
    bool isReal() const noexcept { return kind() == Kind::Real; }
    bool isNumber() const noexcept { return isInteger() || isReal(); }
    bool isString() const noexcept { return kind() == Kind::String; }
    bool isArray() const noexcept { return kind() == Kind::Array; }
    bool isObject() const noexcept { return kind() == Kind::Object; }

    bool getBool() const noexcept;
    // Integers of either representation, converted with two's-complement
    // wrapping (as a C cast does); reals and other kinds give 0.
    std::int64_t getInt64() const noexcept;
    std::uint64_t getUInt64() const noexcept;
    int getInt() const noexcept { return static_cast<int>(getInt64()); }
    // Reals, and integers converted to double; other kinds give 0.
    double getReal() const noexcept;
    const std::string& getString() const noexcept;
    const Array& getArray() const noexcept;
    const Object& getObject() const noexcept;

    // Mutable access; nullptr when the value holds another kind.
    std::string* stringPtr() noexcept { return std::get_if<std::string>(&data_); }
    Array* arrayPtr() noexcept { return std::get_if<Array>(&data_); }
    Object* objectPtr() noexcept { return std::get_if<Object>(&data_); }

    // Builders. push(name, value) appends an object member, push(value) an
    // array element; a null value first becomes an empty object/array. On a
    // value of another kind the value is replaced by a fresh object/array
    // (builders are used on values the caller created). Both return the
    // inserted value so that nested documents can be built in place.
    Value& push(std::string name, Value v);
    Value& push(Value v);

    // Member finders for object values (nullptr when absent or not an object).
    const Value* findFirst(std::string_view name) const noexcept;
    const Value* findFirst(std::string_view name, Kind k) const noexcept;
    const Value* findLast(std::string_view name) const noexcept;

    bool operator==(const Value& other) const;

private:
    using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                              std::string, Array, Object>;
    // kind() is the variant's index: the alternatives follow Kind's order.
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::Int), Data>, std::int64_t>);
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::UInt), Data>, std::uint64_t>);
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::Object), Data>, Object>);
    Data data_{nullptr};
};

// The same finders on a bare object.
const Value* findFirst(const Object& obj, std::string_view name) noexcept;
const Value* findFirst(const Object& obj, std::string_view name, Kind k) noexcept;
const Value* findLast(const Object& obj, std::string_view name) noexcept;

} // namespace json
