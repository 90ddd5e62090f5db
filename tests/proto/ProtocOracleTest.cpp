// protoc as an independent oracle: it encodes the same text into the same
// bytes we write, and its raw decoder sees the fields, tags and values the
// registers expect in our serialization.

#include "tests/proto/ProtoTestSupport.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace {

// A scratch file that is removed with the object.
class TempFile {
public:
    // The content is written and the descriptor closed before the constructor returns, so the path
    // can go to another process at once. If no file can be created it throws; the destructor then
    // does not run, and there is nothing to remove.
    explicit TempFile(const std::string& content)
    {
        // mkstemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/tv_proto_oracle_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        path_ = name;
        std::size_t off = 0;
        // write may take fewer bytes than asked, so the loop goes on from off. Empty content skips
        // it and leaves an empty file, which is what runProtoc needs for the error output.
        while (off < content.size()) {
            const ssize_t n = write(fd, content.data() + off, content.size() - off);
            if (n <= 0)
                break;
            off += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    // A copy would hold the same path, and the first of the two objects to die would remove the
    // file under the other.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // An empty file inserts no characters, which sets the stream's fail bit, but str() still
    // returns an empty string.
    out << in.rdbuf();
    return out.str();
}

// Runs protoc with `args`, its standard input from `input`; returns its
// standard output, or fails the test when protoc fails. protoc's own notes
// (it, too, reports CP1251 in string fields) are shown only on failure.
std::string runProtoc(const std::string& args, const std::string& input)
{
    // Both files must outlive the child process and the readFile call in the failure message; they
    // are removed when the function returns.
    TempFile in(input);
    TempFile err("");
    // The paths are in single quotes to survive spaces in the shell, while args stays unquoted so
    // that one string can carry an option and a file name.
    const std::string cmd = std::string("'") + TV_PROTOC + "' -I'" + TV_SCHEMA_DIR + "' " + args + " < '" +
                            in.path() + "' 2> '" + err.path() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string out;
    char buf[4096];
    std::size_t n;
    // Binary output may hold NUL bytes, so each piece is appended with its length. fread returns 0
    // at the end of the output.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    // pclose waits for protoc to end, so the error file is complete when it is read for the
    // message.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << cmd << "\n" << readFile(err.path());
    return out;
}

struct OracleCase {
    const char* label;
    std::string type;
    const char* file;
    const char* text;     // the message in text format
    const char* rawDump;  // what `protoc --decode_raw` shows for our bytes
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.label; }

// The raw dump knows no field types, so a negative varint appears as its unsigned 64-bit value:
// Code -5 is 2^64 - 5 = 18446744073709551611, and DiscountSum -100 ends in 516 instead of 616.
const OracleCase kOracleCases[] = {
    {"version_answer", "PrAnswGetEcrVer_T", "ecr_common.proto",
     R"(Err { Code: -5 Message: "\312\340\361\361\340" }
        VerProto: 3 EcrModelNameStr: "VM-2" EcrFwVerStr: "1.2"
        EcrFwBuildDateTimeStr: "01.02.2024" EcrFwBuild: 77 EcrLocalStr: "ru"
        EcrCodePageStr: "1251" KKTSerialNumber: "\312\312\322 0001" CfgVer: 2)",
     R"(1 {
  1: 18446744073709551611
  2: "\312\340\361\361\340"
}
2: 3
3: "VM-2"
4: "1.2"
5: "01.02.2024"
6: 77
7: "ru"
8: "1251"
10: "\312\312\322 0001"
11: 2
)"},
    {"header_text", "PrCfgTextHdr_T", "ecr_cfg.proto",
     R"(Type: 1 CountStrings: 2
        Strings { Num: 1 Font: 2 Str: "\317\360\350\342\345\362" }
        Strings { Num: 2 Font: 1 Str: "" })",
     R"(2: 1
3: 2
4 {
  1: 1
  2: 2
  3: "\317\360\350\342\345\362"
}
4 {
  1: 2
  2: 1
  3: ""
}
)"},
    {"fr2_ticket_oper", "lumo.trexch.fr2.PrCmdTicketOper", "ecr_fr_mode_trv.proto",
     R"(RequestID: 17 SessionID: "s1" Name: "\306\353\345\341" Price: 12345
        Count: 1000 SumWithDiscount: 12245 TaxNum: 1 DiscountSum: -100)",
     R"(1: 17
2: "s1"
3: "\306\353\345\341"
4: 12345
6: 1000
7: 12245
8: 1
22: 18446744073709551516
)"},
    {"fr3_table_param", "lumo.trexch.fr3.PrAnswGetTableParamKKT", "ecr_fr3_mode_trv.proto",
     R"(RequestID: 5 Err { Code: 0 } KKTSerialNumber: "SN-0001" Model: "M"
        FirmwareVersion: "1" FirmwareDate { Date { Day: 1 Month: 2 Year: 2024 } }
        KKTDate { Time { Hour: 10 Min: 30 } } FNSerialNumber: "FN"
        Cpl: 1 Cpl: 2 Cpl: 3 MaxGoodsSum: 1 MaxCheckSum: 2 MaxGoodsQty: 3
        FFDVersionFN: 4 FFDVersionKKT: 4 RegRest: 30)",
     R"(1: 5
2 {
  1: 0
}
3: "SN-0001"
4: "M"
5: "1"
6 {
  1 {
    1: 1
    2: 2
    3: 2024
  }
}
7 {
  2 {
    1: 10
    2: 30
  }
}
8: "FN"
9: 1
9: 2
9: 3
10: 1
11: 2
12: 3
13: 4
14: 4
16: 30
)"},
};

class ProtoProtocOracle : public testing::TestWithParam<OracleCase> {
protected:
    std::unique_ptr<google::protobuf::Message> fromText(const std::string& text)
    {
        auto msg = prototest::newMessage(GetParam().type);
        google::protobuf::LogSilencer quiet;  // CP1251 in string fields is expected
        EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, msg.get())) << GetParam().label;
        return msg;
    }

    // SerializeToString checks required fields, so the text of each row has to set them all.
    std::string ours()
    {
        auto msg = fromText(GetParam().text);
        // The silencer inside fromText ended when that call returned, so writing the CP1251
        // strings needs its own.
        google::protobuf::LogSilencer quiet;
        std::string bytes;
        EXPECT_TRUE(msg->SerializeToString(&bytes));
        return bytes;
    }
};

TEST_P(ProtoProtocOracle, EncodesAsProtocDoes)
{
    const std::string bytes = ours();
    // protoc gets the row's text itself, not a text printed from our message, so the two encoders
    // share nothing but the input.
    const std::string theirs =
        runProtoc("--encode=" + GetParam().type + " " + GetParam().file, GetParam().text);
    EXPECT_EQ(prototest::toHex(bytes), prototest::toHex(theirs));
}

TEST_P(ProtoProtocOracle, RawDecodeShowsTheFields)
{
    // The comparison is textual, so rawDump must match the field order, the two-space indent and
    // the final newline.
    EXPECT_EQ(runProtoc("--decode_raw", ours()), GetParam().rawDump);
}

TEST_P(ProtoProtocOracle, ProtocDecodesBackToTheSameMessage)
{
    const std::string text = runProtoc("--decode=" + GetParam().type + " " + GetParam().file, ours());
    auto theirs = fromText(text);
    auto expected = fromText(GetParam().text);
    // The messages are compared field by field, so the layout protoc chooses for its text does not
    // matter.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*theirs, *expected)) << text;
}

// The label becomes the last part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ProtoProtocOracle, testing::ValuesIn(kOracleCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
