// A request on the exchange port: the whole dispatch path, from the JSON
// text to the handler and the recording register behind an open session.
// "@S" in the input stands for that session's key. Every request must get
// a JSON object as its answer, and the JSON reader and writers must agree:
// a value written and read back writes the same text.
#include <cstdint>
#include <string>

#include "common/Logger.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "tests/cmds/CmdsTestSupport.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void quietLog() { Logger::Get(1, false).Close(); }

cmdtest::Harness& harness()
{
    static cmdtest::Harness* h = [] {
        auto* made = new cmdtest::Harness(2026);
        made->open();
        quietLog();
        return made;
    }();
    return *h;
}

std::string withSessionKey(std::string request, const std::string& key)
{
    for (std::size_t at = request.find("@S"); at != std::string::npos; at = request.find("@S", at + key.size()))
        request.replace(at, 2, key);
    return request;
}

void checkJsonRoundTrip(std::string_view text)
{
    json::Value first;
    if (!json::read(text, first))
        return;
    const std::string compact = json::writeCompact(first);
    json::Value again;
    FUZZ_CHECK(json::read(compact, again));
    FUZZ_CHECK(json::writeCompact(again) == compact);
    json::Value fromIndented;
    FUZZ_CHECK(json::read(json::writeIndented(first), fromIndented));
    FUZZ_CHECK(json::writeCompact(fromIndented) == compact);
}

// True when the request names OpenSession or CloseSession (any case).
bool touchesSessions(const std::string& request)
{
    std::string lower(request);
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower.find("opensession") != std::string::npos || lower.find("closesession") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cmdtest::Harness& h = harness();
    const std::string request = withSessionKey(std::string(tvfuzz::asText(data, size)), h.sessionKey);
    checkJsonRoundTrip(request);

    std::string answer;
    FUZZ_CHECK(h.dispatcher->parse_message(request, answer));
    json::Value parsed;
    FUZZ_CHECK(json::read(answer, parsed) && parsed.isObject());
    checkJsonRoundTrip(answer);

    // The register's records would grow without end.
    h.reg->calls.clear();
    h.reg->records.clear();
    // A request that may have opened or closed a session starts the next
    // input from one open session again.
    if (touchesSessions(request)) {
        h.call(R"({"command":"CloseSession","sessionKey":")" + h.sessionKey + "\"}");
        h.open();
        quietLog();
    }
    return 0;
}
