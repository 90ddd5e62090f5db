// The C1_ commands with their XML package: the first byte picks the
// command, the rest is the XML, which the target base64-encodes into the
// command's package member. The request goes through the dispatcher to a
// recording register behind an open session. Every answer is a JSON object,
// and every XML member of an answer decodes and reads as XML. The XML
// reader and writer must agree too: a document written, read and written
// again gives the same text.
#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "c1xml/C1Xml.h"
#include "common/Base64.h"
#include "common/Logger.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "tests/c1xml/C1TestSupport.h"
#include "tests/fuzz/FuzzCheck.h"

namespace c1 = tilvard::c1xml;

namespace {

struct C1Command {
    const char* name;
    const char* xmlMember;
};

constexpr std::array<C1Command, 14> kCommands = {{
    {"C1_ProcessCheck", "CheckPackage"},
    {"C1_ProcessCorrectionCheck", "CheckCorrectionPackage"},
    {"C1_OperationFN", "ParametersFiscal"},
    {"C1_PrintTextDocument", "DocumentPackage"},
    {"C1_OpenShift", "InputParameters"},
    {"C1_CloseShift", "InputParameters"},
    {"C1_CashInOutcome", "InputParameters"},
    {"C1_PrintXReport", "InputParameters"},
    {"C1_ReportCurrentStatusOfSettlements", "InputParameters"},
    {"C1_GetCurrentStatus", "InputParameters"},
    {"C1_GetDataKKT", "InputParameters"},
    {"C1_DeviceTest", "InputParameters"},
    {"C1_GetLineLength", "InputParameters"},
    {"C1_OpenCashDrawer", "InputParameters"},
}};

void quietLog() { Logger::Get(1, false).Close(); }

c1test::Harness& harness()
{
    static c1test::Harness* h = [] {
        auto* made = new c1test::Harness();
        made->open();
        quietLog();
        return made;
    }();
    return *h;
}

void checkXmlRoundTrip(const std::string& xml)
{
    c1::Tree tree;
    try {
        tree = c1::parseXml(xml);
    } catch (const std::exception&) {
        return;
    }
    const std::string written = c1::writeXml(tree);
    c1::Tree again;
    try {
        again = c1::parseXml(written);
    } catch (const std::exception&) {
        FUZZ_CHECK(!"a written document reads back");
    }
    FUZZ_CHECK(c1::writeXml(again) == written);
}

// Base64 members of an answer carry XML documents.
void checkAnswer(const std::string& answer)
{
    json::Value parsed;
    FUZZ_CHECK(json::read(answer, parsed) && parsed.isObject());
    for (const auto& [name, value] : parsed.getObject()) {
        if (!value.isString() || name == "description" || name == "sessionKey")
            continue;
        std::string xml;
        try {
            xml = c1::decodePackage(value.getString());
        } catch (const std::exception&) {
            continue;  // not a package
        }
        if (xml.rfind("<?xml", 0) != 0)
            continue;
        try {
            (void)c1::parseXml(xml);
        } catch (const std::exception&) {
            FUZZ_CHECK(!"an answer's XML member reads as XML");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tvfuzz::FuzzInput in(data, size);
    const C1Command& command = kCommands[in.byte() % kCommands.size()];
    const std::string xml(in.restText());
    checkXmlRoundTrip(xml);

    c1test::Harness& h = harness();
    json::Object request;
    request.emplace_back("command", json::Value(std::string(command.name)));
    request.emplace_back("sessionKey", json::Value(h.sessionKey));
    request.emplace_back(command.xmlMember, json::Value(encode64(xml)));
    std::string answer;
    FUZZ_CHECK(h.dispatcher->parse_message(json::writeCompact(json::Value(std::move(request))), answer));
    checkAnswer(answer);
    h.reg->calls.clear();
    return 0;
}
