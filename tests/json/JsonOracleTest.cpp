// Reader and both writers against Python's json module (json_oracle.py).
#include <gtest/gtest.h>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "tests/json/JsonTestSupport.h"

namespace {

using jsontest::OracleAnswer;

// Reads `text` with our reader and checks every form against the oracle's.
void expectMatchesOracle(const std::string& text, const OracleAnswer& py)
{
    // The ASSERT checks below leave only this helper on failure, so the caller's loop goes on with
    // the next document; the trace names the text that failed.
    SCOPED_TRACE(text);
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(text, v, error)) << error;
    // The answer's slots go by position: 0 is the compact form, 1 the indented one, 2 the
    // ASCII-escaped one and 3 the typed dump.
    EXPECT_EQ(json::writeCompact(v), py[0]);
    EXPECT_EQ(json::writeIndented(v), py[1]);
    // Text alone cannot show the kind, since an Int 5 and a UInt 5 would both be written as 5. The
    // dump marks them i5 and u5.
    EXPECT_EQ(jsontest::typedDump(v), py[3]);

    // Python's escaped, differently laid-out form reads back to the same value.
    json::Value fromAscii;
    ASSERT_TRUE(json::read(py[2], fromAscii, error)) << error;
    EXPECT_TRUE(fromAscii == v) << py[2];
    // So does our own indented form.
    json::Value fromIndented;
    ASSERT_TRUE(json::read(json::writeIndented(v), fromIndented, error)) << error;
    EXPECT_TRUE(fromIndented == v);
}

TEST(JsonOracle, GeneratedDocumentsMatchPython)
{
    // The built values are kept beside their texts so that what is read back can be compared with
    // the original tree, not just with Python's output.
    std::vector<json::Value> docs;
    std::vector<std::string> texts;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        docs.push_back(jsontest::randomDocument(seed));
        texts.push_back(json::writeCompact(docs.back()));
    }
    const auto answers = jsontest::runOracle(texts);
    // Answers are matched to texts by index. If the oracle failed or stopped early, the loop would
    // read past the end of the answers.
    ASSERT_EQ(answers.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        expectMatchesOracle(texts[i], answers[i]);
        json::Value back;
        ASSERT_TRUE(json::read(texts[i], back));
        // Seeds start at 1 while the index starts at 0, so docs[0] came from seed 1.
        EXPECT_TRUE(back == docs[i]) << "seed " << i + 1;
    }
}

// Hand-made documents: layouts, escapes, number forms and names that the
// generator does not produce.
TEST(JsonOracle, HandMadeDocumentsMatchPython)
{
    // Each text must stay on one line, because the oracle's input holds one document per line;
    // line breaks appear only as escapes.
    const std::vector<std::string> texts = {
        R"({"b":1,"a":2,"b":3})",
        R"(  { "web_iface_port" : 8080 ,	"cmd_srv_port":9000 , "x" : [ ] , "y" : { } }  )",
        R"([[],{},[[]],[{}],{"a":{}}])",
        R"(["\u0041\u0436\u00e9\/\"\\\b\f\n\r\t\u001f\u007f"])",
        R"(["\ud83d\ude00","\u2028\u2029","\u0000"])",
        R"({"Команда":"ОткрытьСмену","Кассир":"Иванов И.И.","ИНН":"7701234567"})",
        R"([0,-0,1,-1,9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615])",
        R"([0.0,-0.0,1.0,1e2,1E2,1e+2,1.5e-7,2.5E-3,0.1,0.30000000000000004,1e16,1e15,123456789012345678.0])",
        R"([5e-324,2.2250738585072014e-308,1.7976931348623157e308,1e22,1e23,9007199254740993.0])",
        R"([1.00000000000000011102230246251565404236316680908203125,0.1000000000000000055511151231257827])",
        R"([true,false,null,"true","null"])",
        R"({"":"","":0})",
        R"("just a string")",
        R"(42)",
        R"(-1.5)",
        R"(null)",
        R"([])",
        R"({})",
    };
    const auto answers = jsontest::runOracle(texts);
    ASSERT_EQ(answers.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        expectMatchesOracle(texts[i], answers[i]);
}

} // namespace
