// A fake driver library generated from a table of exports (TV_FAKE_TABLE).
// Every export records its call with its arguments as texts, hands out the
// texts and numbers a test scripted for it, and returns the scripted result
// (true, or 0 for the error-code exports, unless told otherwise). Control
// functions with the prefix fake_ let the test script it and read the record.

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

struct State {
    std::vector<Call> calls;
    std::map<std::string, long long> results;
    std::map<std::string, std::string> outs; // "name#argument"
};

State& state()
{
    static State s;
    return s;
}

const std::string* scripted(const std::string& name, int argument)
{
    const auto found = state().outs.find(name + "#" + std::to_string(argument));
    return found == state().outs.end() ? nullptr : &found->second;
}

[[maybe_unused]] std::string describe(const std::string&, int, const char* text)
{
    return text == nullptr ? "<null>" : text;
}

[[maybe_unused]] std::string describe(const std::string& name, int argument, char** out)
{
    std::string seen = out == nullptr ? "<no address>" : (*out == nullptr ? "<out null>" : "<out set>");
    if (out != nullptr)
        if (const std::string* text = scripted(name, argument))
            *out = const_cast<char*>(text->c_str());
    return seen;
}

template <class Number>
std::string describeNumberOut(const std::string& name, int argument, Number* out)
{
    if (out == nullptr)
        return "<no address>";
    const std::string seen = "<in " + std::to_string(*out) + ">";
    if (const std::string* value = scripted(name, argument))
        *out = static_cast<Number>(std::stoll(*value));
    return seen;
}

[[maybe_unused]] std::string describe(const std::string& name, int argument, int* out)
{
    return describeNumberOut(name, argument, out);
}

[[maybe_unused]] std::string describe(const std::string& name, int argument, unsigned* out)
{
    return describeNumberOut(name, argument, out);
}

[[maybe_unused]] std::string describe(const std::string&, int, bool flag)
{
    return flag ? "true" : "false";
}

[[maybe_unused]] std::string describe(const std::string&, int, int number)
{
    return std::to_string(number);
}

[[maybe_unused]] std::string describe(const std::string&, int, unsigned number)
{
    return std::to_string(number);
}

[[maybe_unused]] std::string describe(const std::string&, int, long long number)
{
    return std::to_string(number);
}

template <class Result, class... Args>
Result record(const char* name, Args... args)
{
    Call call{name, {}};
    int argument = 0;
    (call.args.push_back(describe(call.name, argument++, args)), ...);
    state().calls.push_back(std::move(call));
    const auto found = state().results.find(name);
    if (found != state().results.end())
        return static_cast<Result>(found->second);
    // Error-code exports answer "no error"; the others succeed.
    return std::is_same_v<Result, bool> ? static_cast<Result>(1) : static_cast<Result>(0);
}

} // namespace

#define FAKE_UNPACK(...) __VA_ARGS__
#define FAKE_EXPORT(result, name, params, args)                                                     \
    FAKE_API result name params { return record<result>(#name, FAKE_UNPACK args); }
#include TV_FAKE_TABLE
#undef FAKE_EXPORT

FAKE_API void fake_reset()
{
    state() = State();
}

FAKE_API void fake_set_result(const char* name, long long value)
{
    state().results[name] = value;
}

// The text (or, for a number out-argument, the decimal number) that export
// `name` hands out through its argument `argument` (counted from 0).
FAKE_API void fake_set_out(const char* name, int argument, const char* value)
{
    state().outs[std::string(name) + "#" + std::to_string(argument)] = value;
}

FAKE_API int fake_call_count()
{
    return static_cast<int>(state().calls.size());
}

FAKE_API const char* fake_call_name(int call)
{
    return state().calls.at(static_cast<std::size_t>(call)).name.c_str();
}

FAKE_API int fake_call_argc(int call)
{
    return static_cast<int>(state().calls.at(static_cast<std::size_t>(call)).args.size());
}

FAKE_API const char* fake_call_arg(int call, int argument)
{
    return state().calls.at(static_cast<std::size_t>(call)).args.at(static_cast<std::size_t>(argument)).c_str();
}
