#pragma once
// The JSON value used throughout the suite: null, bool, signed and unsigned
// 64-bit integers, real, string, array, and an object kept as an ordered list
// of name/value pairs. Objects keep member order and duplicate names, because
// the command protocol and the configuration documents rely on both.
//
// Accessors never throw: a getter asked for a kind the value does not hold
// returns a neutral value (0, false, an empty string/array/object).
//
// A value is 16 bytes: strings, arrays and objects live on the heap behind
// one pointer, so that a long array of small values (a message may hold
// millions) costs little more per element than the number itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace json {

enum class Kind { Null, Bool, Int, UInt, Real, String, Array, Object };

class Value;

// A heap-held T with value semantics: a copy copies the T, a move moves the
// pointer. An empty T takes no heap (empty strings and arrays are common in
// messages), and a box left empty by a move reads as an empty T too.
template <typename T>
class Boxed {
public:
    explicit Boxed(T value) : held_(value.empty() ? nullptr : std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : held_(other.held_ ? std::make_unique<T>(*other.held_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other)
    {
        if (this != &other)
            held_ = other.held_ ? std::make_unique<T>(*other.held_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    // nullptr once moved from.
    const T* get() const noexcept { return held_.get(); }
    // The T, made anew when the box was moved from.
    T& mutableRef()
    {
        if (!held_)
            held_ = std::make_unique<T>();
        return *held_;
    }

    friend bool operator==(const Boxed& a, const Boxed& b)
    {
        if (a.held_ && b.held_)
            return *a.held_ == *b.held_;
        static const T empty{};
        return (a.held_ ? *a.held_ : empty) == (b.held_ ? *b.held_ : empty);
    }

private:
    std::unique_ptr<T> held_;
};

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
    Value(std::string s) : data_(std::in_place_type<Boxed<std::string>>, std::move(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s ? s : "")) {}
    Value(Array a) : data_(std::in_place_type<Boxed<Array>>, std::move(a)) {}
    Value(Object o) : data_(std::in_place_type<Boxed<Object>>, std::move(o)) {}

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
    std::string* stringPtr() { return mutablePart<std::string>(); }
    Array* arrayPtr() { return mutablePart<Array>(); }
    Object* objectPtr() { return mutablePart<Object>(); }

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
    template <typename T>
    T* mutablePart()
    {
        auto* box = std::get_if<Boxed<T>>(&data_);
        return box ? &box->mutableRef() : nullptr;
    }
    template <typename T>
    const T* part() const noexcept
    {
        const auto* box = std::get_if<Boxed<T>>(&data_);
        return box ? box->get() : nullptr;
    }

    using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                              Boxed<std::string>, Boxed<Array>, Boxed<Object>>;
    // kind() is the variant's index: the alternatives follow Kind's order.
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::Int), Data>, std::int64_t>);
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::UInt), Data>, std::uint64_t>);
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::String), Data>, Boxed<std::string>>);
    static_assert(std::is_same_v<std::variant_alternative_t<int(Kind::Object), Data>, Boxed<Object>>);
    Data data_{nullptr};
};

static_assert(sizeof(Value) == 16, "a value is a tag and one word");
static_assert(std::is_nothrow_move_constructible_v<Value>, "arrays move their elements when they grow");

// The same finders on a bare object.
const Value* findFirst(const Object& obj, std::string_view name) noexcept;
const Value* findFirst(const Object& obj, std::string_view name, Kind k) noexcept;
const Value* findLast(const Object& obj, std::string_view name) noexcept;

} // namespace json
