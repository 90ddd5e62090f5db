#pragma once
// Answer values that several command methods read the same way, and request
// members that several of them write the same way.

#include <cstdint>
#include <string>
#include <vector>

#include "client/AnswerWalk.h"
#include "common/json/Value.h"

namespace morlettlib {

// A fiscal sign comes as a JSON integer; it is kept as its decimal text,
// read as a signed 64-bit value (a minus sign for negative values).
inline std::string fiscalSignText(const json::Value& v)
{
    return std::to_string(v.getInt64());
}

// The member "fiscalSign" of an answer (or of a group in it). The protocol
// carries it as a JSON integer; the service of this suite writes the same
// number as decimal text, so a text of decimal digits is taken too (a sign
// lost here would be a receipt without its proof). Bind it to the walk,
// and call finish() after the walk.
class FiscalSignMember {
public:
    explicit FiscalSignMember(std::string& field) : field_(field) {}

    AnswerWalk& bind(AnswerWalk& walk)
    {
        return walk.onInteger("fiscalSign", [this](const json::Value& v) { field_ = fiscalSignText(v); })
            .text("fiscalSign", text_);
    }

    void finish()
    {
        if (isDecimal(text_))
            field_ = text_;
    }

private:
    static bool isDecimal(const std::string& t)
    {
        const std::size_t start = !t.empty() && t.front() == '-' ? 1 : 0;
        if (t.size() == start)
            return false;
        for (std::size_t i = start; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9')
                return false;
        return true;
    }

    std::string& field_;
    std::string text_;
};

// The integer elements of a JSON array, appended in order; others skipped.
inline void appendIntegers(const json::Value& array, std::vector<std::int32_t>& list)
{
    for (const auto& e : array.getArray())
        if (e.isInteger())
            list.push_back(static_cast<std::int32_t>(e.getInt64()));
}

// "cashierInfo" of a request: only with a name; the tax number only beside
// one.
inline void pushCashier(json::Value& req, const std::string& name, const std::string& inn)
{
    if (name.empty())
        return;
    json::Value& cashier = req.push("cashierInfo", json::Value::object());
    cashier.push("cashierName", name);
    if (!inn.empty())
        cashier.push("cashierINN", inn);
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
