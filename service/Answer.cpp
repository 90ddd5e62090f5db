/*
 * Builds JSON answers by appending members in their output order, result and description before
 * the session members, and writes the finished object over the output text.
 */
#include "service/Answer.h"

#include "common/json/Writer.h"

namespace tilvard {

void fillResult(json::Value& answer, int code, const std::string& text, bool clear)
{
    // Without clear, members already in an object stay and stand before the result; a null value,
    // for instance, is replaced by an empty object.
    if (clear || !answer.isObject())
        answer = json::Value::object();
    answer.push("result", code);
    if (code == 0)
        return;
    answer.push("description", text.empty() ? "Ошибка " + std::to_string(code) : text);
}

bool writeAnswer(const json::Value& answer, std::string& out)
{
    out.clear();
    json::writeCompact(answer, out);
    return true;
}

void appendNullSession(json::Value& answer)
{
    answer.push("sessionKey", nullptr);
    answer.push("protocolVer", kProtocolVersion);
}

bool cmdUnknown(std::string& out)
{
    json::Value answer = json::Value::object();
    fillResult(answer, kUnknownCommand, kTextUnknownCommand);
    appendNullSession(answer);
    return writeAnswer(answer, out);
}

bool closePortsAnswer(std::string& out)
{
    json::Value answer = json::Value::object();
    fillResult(answer, 0, std::string());
    appendNullSession(answer);
    return writeAnswer(answer, out);
}

} // namespace tilvard
