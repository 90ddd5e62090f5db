#pragma once
// Reading the service's JSON answers in end-to-end tests. Header-only, like
// FramedExchange.h.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/json/Reader.h"
#include "common/json/Value.h"

namespace tvtest {

inline json::Value parse(const std::string& text)
{
    json::Value v;
    EXPECT_TRUE(json::read(text, v)) << text;
    return v;
}

// A member that is a JSON integer, signed or unsigned; -999999 when absent.
inline std::int64_t intOf(const json::Value& v, const char* name)
{
    if (const json::Value* m = v.findFirst(name, json::Kind::Int))
        return m->getInt64();
    if (const json::Value* m = v.findFirst(name, json::Kind::UInt))
        return static_cast<std::int64_t>(m->getUInt64());
    return -999999;
}

inline std::string textOf(const json::Value& v, const char* name)
{
    const json::Value* m = v.findFirst(name, json::Kind::String);
    return m ? m->getString() : std::string("<absent>");
}

} // namespace tvtest
