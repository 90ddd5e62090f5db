// The protobuf library's reports reach our log, not stderr, and CP1251
// texts in string fields become notes at the detailed level.

#include "velmkkm/protobuffer/ProtobufLog.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

#include <gtest/gtest.h>

namespace {

// Checks the level and wording that describeProtobufLog gives a library report, then lets real
// reports run through the installed routing. The table rows feed the parameterized test, which
// passes message_lite.cc and 123 for every row, so these reappear in the expected texts that carry
// a location. The last test stands apart: with stderr captured, it writes and parses messages that
// make the library complain, and then looks at what was captured.
struct LogCase {
    google::protobuf::LogLevel level;
    const char* message;
    int expectedLevel;
    const char* expectedText;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.message; }

const LogCase kLogCases[] = {
    {google::protobuf::LOGLEVEL_ERROR,
     "String field 'PrAnswGetEcrVer_T.KKTSerialNumber' contains invalid UTF-8 data when "
     "serializing a protocol buffer. Use the 'bytes' type if you intend to send raw bytes. ",
     2,
     "ProtobufLog::write() NOTE CP1251 text in a string field: String field "
     "'PrAnswGetEcrVer_T.KKTSerialNumber' contains invalid UTF-8 data when serializing a "
     "protocol buffer. Use the 'bytes' type if you intend to send raw bytes. "},
    {google::protobuf::LOGLEVEL_ERROR,
     "Can't parse message of type \"PrDate_T\" because it is missing required fields: Year", 1,
     "ProtobufLog::write() ERROR message_lite.cc:123 Can't parse message of type \"PrDate_T\" "
     "because it is missing required fields: Year"},
    {google::protobuf::LOGLEVEL_WARNING, "w", 1, "ProtobufLog::write() WARNING message_lite.cc:123 w"},
};

class ProtoLogRoute : public testing::TestWithParam<LogCase> {};

TEST_P(ProtoLogRoute, Describes)
{
    const LogCase& c = GetParam();
    const ProtobufLogEntry e = describeProtobufLog(c.level, "message_lite.cc", 123, c.message);
    EXPECT_EQ(e.level, c.expectedLevel);
    EXPECT_EQ(e.text, c.expectedText);
}

INSTANTIATE_TEST_SUITE_P(Reports, ProtoLogRoute, testing::ValuesIn(kLogCases));

TEST(ProtoLogRoute, Cp1251StringIsNotReportedOnStderr)
{
    // The routing must be in place before the first message is written, so that the reports
    // provoked below go through it.
    routeProtobufLog();
    PrError_T err;
    err.set_code(0);
    PrAnswGetEcrVer_T ver;
    *ver.mutable_err() = err;
    ver.set_verproto(3);
    ver.set_ecrmodelnamestr("m");
    ver.set_ecrfwverstr("1");
    ver.set_ecrfwbuilddatetimestr("d");
    ver.set_ecrfwbuild(1);
    ver.set_ecrlocalstr("ru");
    ver.set_ecrcodepagestr("1251");
    // 0xCA opens a two-byte UTF-8 sequence, but another 0xCA cannot continue it, so the text is
    // invalid UTF-8.
    ver.set_kktserialnumber("\xCA\xCA\xD2 0001");

    testing::internal::CaptureStderr();
    std::string bytes;
    const bool written = ver.SerializeToString(&bytes);
    PrAnswGetEcrVer_T back;
    const bool read = back.ParseFromString(bytes);
    PrDate_T incomplete;
    // These bytes set field 1 to 1 and nothing else. Year is required, so the parse fails and a
    // missing-field report is raised.
    const bool incompleteRead = incomplete.ParseFromString(std::string("\x08\x01", 2));
    const std::string err_out = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(written);
    EXPECT_TRUE(read);
    EXPECT_FALSE(incompleteRead);
    EXPECT_EQ(back.kktserialnumber(), ver.kktserialnumber());
    // The library's default handler puts "libprotobuf" in each line it prints, so finding that
    // word means a report bypassed the routing.
    EXPECT_EQ(err_out.find("libprotobuf"), std::string::npos) << err_out;
}

}  // namespace
