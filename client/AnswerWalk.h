#pragma once
// The typed walk of an answer object: a table of expected members, each with
// the JSON type it must have and the field it fills. The answer's members are
// visited in order; a member is taken only when its name matches exactly and
// its value has the expected type, so a name given twice is taken twice and
// the last one wins. Reading never throws on a hostile answer.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/Value.h"

namespace morlettlib {

class AnswerWalk {
public:
    using Store = std::function<void(const json::Value&)>;

    // JSON integers, cut to the field's width (low bits kept).
    AnswerWalk& integer(std::string_view name, std::int32_t& field);
    AnswerWalk& integer(std::string_view name, std::int64_t& field);
    AnswerWalk& text(std::string_view name, std::string& field);
    AnswerWalk& flag(std::string_view name, bool& field);
    // Values of a kind handed to a function: nested groups, lists, bit sets.
    AnswerWalk& onInteger(std::string_view name, Store store);
    AnswerWalk& onObject(std::string_view name, Store store);
    AnswerWalk& onArray(std::string_view name, Store store);

    // Walks `answer` when it is an object; any other value is skipped.
    void walk(const json::Value& answer) const;

private:
    enum class Expect { Integer, String, Bool, Object, Array };
    struct Binding {
        std::string name;
        Expect expect;
        Store store;
    };
    static bool matches(const json::Value& v, Expect e);
    AnswerWalk& bind(std::string_view name, Expect e, Store store);

    std::vector<Binding> bindings_;
};

} // namespace morlettlib
