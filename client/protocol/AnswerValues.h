#pragma once
// Answer values that several command methods read the same way.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/Value.h"

namespace morlettlib {

// A fiscal sign comes as a JSON integer; it is kept as its decimal text,
// read as a signed 64-bit value (a minus sign for negative values).
inline std::string fiscalSignText(const json::Value& v)
{
    return std::to_string(v.getInt64());
}

// The integer elements of a JSON array, appended in order; others skipped.
inline void appendIntegers(const json::Value& array, std::vector<std::int32_t>& list)
{
    for (const auto& e : array.getArray())
        if (e.isInteger())
            list.push_back(static_cast<std::int32_t>(e.getInt64()));
}

// A JSON array of texts.
inline json::Value textArray(const std::vector<std::string>& list)
{
    json::Value arr = json::Value::array();
    for (const auto& s : list)
        arr.push(json::Value(s));
    return arr;
}

} // namespace morlettlib
