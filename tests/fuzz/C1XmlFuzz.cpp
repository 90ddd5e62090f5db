// The C1_ commands with their XML package: the first byte picks the
// command, the rest is the XML, which the target base64-encodes into the
// command's package member. The request goes through the dispatcher to a
// recording register behind an open session. Every answer is a JSON object,
// and every XML member of an answer decodes and reads as XML. The XML
// reader and writer must agree too: a document written, read and written
// again gives the same text. The bounded reader reads what the recursive
// tree reader reads, into the same tree, and fails where it fails, unless
// the text passes a bound by that reader's own count.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "c1xml/C1Xml.h"
#include "common/Base64.h"
#include "common/Logger.h"
#include "common/XmlReader.h"
#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "tests/c1xml/C1TestSupport.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/XmlTreeShape.h"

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

// The recursive reader runs only on texts with few enough '<' for its
// stack.
void checkAgainstTreeReader(const std::string& xml)
{
    if (std::count(xml.begin(), xml.end(), '<') > 2000)
        return;
    c1::Tree expected;
    std::string expectedError;
    try {
        std::istringstream in(xml);
        boost::property_tree::read_xml(in, expected);
    } catch (const boost::property_tree::file_parser_error& e) {
        expectedError = e.message();
    }
    try {
        const c1::Tree tree = readXmlTree(xml);
        FUZZ_CHECK(expectedError.empty() && tree == expected);
    } catch (const XmlLimitError&) {
        if (expectedError.empty()) {
            const tvtest::XmlTreeShape shape = tvtest::xmlTreeShape(expected);
            FUZZ_CHECK(shape.depth > kOutsideXmlLimits.depth || shape.elements > kOutsideXmlLimits.elements ||
                       shape.nodes > kOutsideXmlLimits.nodes);
        }
    } catch (const boost::property_tree::file_parser_error& e) {
        // Line numbers may differ: the tree reader counts them in its
        // buffer after decoding entities in place.
        FUZZ_CHECK(e.message() == expectedError);
    }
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
    checkAgainstTreeReader(xml);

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
