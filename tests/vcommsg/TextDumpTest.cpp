// Message dumps in the log never show a secret in clear: passwords, keys,
// tokens, certificates and the register's own session id read "***".

#include "common/Logger.h"
#include "link/VcomPbText.h"
#include "link/VcomPipeFr3Trv.h"
#include "tests/vcommsg/MsgRig.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vcommsg;
namespace fs = std::filesystem;

namespace {

// The values are long and unusual, so a plain substring search cannot hit them by chance in a
// field name or a number.
const std::string kPassword = "pw-Zq81x";
const std::string kSession = "sess-Hk42-secret";

// The dump is a callable because each row builds a message of a different type, while the loop
// needs only the resulting text.
struct Case {
    const char* name;
    std::function<std::string()> dump;  // the message's dump
    std::string secret;                  // must not appear
    std::string visible;                 // an ordinary field that must
};

// Reads the whole file. One that cannot be opened gives an empty string rather than an error, so a
// caller that checks for absent text must also check that something expected is there.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

}  // namespace

TEST(VcommsgTextDump, SecretsAreMasked)
{
    const Case cases[] = {
        {"fr2 session open: password",
         [] {
             fr2::PrCmdSessionOpen m;
             m.set_requestid(1);
             m.set_usernum(7);
             m.set_userpasswd(kPassword);
             return vcom_pb_text(m);
         },
         kPassword, "UserNum: 7"},
        {"fr3 session open answer: session id",
         [] {
             fr3::PrAnswSessionOpen m;
             m.set_requestid(2);
             m.mutable_err()->set_code(0);
             m.set_sessionid(kSession);
             return vcom_pb_text(m);
         },
         kSession, "RequestID: 2"},
        {"fr3 ticket operation: session id",
         [] {
             fr3::PrCmdTicketOper m;
             m.set_requestid(3);
             m.set_sessionid(kSession);
             m.set_name("Bread");
             return vcom_pb_text(m);
         },
         kSession, "Bread"},
        {"fr2 shift open: session id in the query parameters",
         [] {
             fr2::PrCmdShiftOpen m;
             m.mutable_queryparams()->set_requestid(4);
             m.mutable_queryparams()->set_sessionid(kSession);
             // The name sits one message deeper than the session id, so this row also shows that
             // masking the id leaves its nested neighbours readable.
             m.mutable_queryparams()->mutable_userparam()->set_cashiername("Petrov");
             return vcom_pb_text(m);
         },
         kSession, "Petrov"},
        {"fr3 print text: session id in the query parameters",
         [] {
             fr3::PrCmdPrintTextString m;
             m.mutable_queryparams()->set_requestid(5);
             m.mutable_queryparams()->set_sessionid(kSession);
             m.set_text("hello");
             return vcom_pb_text(m);
         },
         kSession, "hello"},
    };
    for (const auto& c : cases) {
        const std::string text = c.dump();
        // The three checks need each other. The first alone would pass on an empty dump, the
        // second proves that the secret field was printed as a mask, and the third that masking
        // did not swallow ordinary fields. For the first row, pw-Zq81x must be absent while "***"
        // and UserNum: 7 are present.
        EXPECT_EQ(text.find(c.secret), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find("\"***\""), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find(c.visible), std::string::npos) << c.name << "\n" << text;
    }
}

TEST(VcommsgTextDump, RoundTripLeavesNoSecretInTheLog)
{
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("vcommsg-text-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string log = (dir / "dump.log").string();
    Logger::Get().Open(log);
    {
        MsgRig rig;
        // The state is copied, changed and put back, so only the password differs from what the
        // rig set up.
        auto state = rig.fiscal->state();
        state.password = kPassword;
        rig.fiscal->setState(state);
        auto rp = rig.pipe<VcomPipeFr3Trv>();
        auto ap = rig.pipe<VcomPipeFr3TrvAnsw>();
        fr3::PrCmdSessionOpen so;
        const auto id = vcom_next_request_id();
        so.set_requestid(id);
        so.set_usernum(1);
        so.set_userpasswd(kPassword);
        ASSERT_EQ(rp->SendSessionOpen(so), 0);
        fr3::PrAnswSessionOpen sa;
        ASSERT_EQ(ap->RecvSessionOpen(id, sa), 0);
        ASSERT_EQ(sa.err().code(), 0);
        const std::string sid = sa.sessionid();
        // An empty id would be found at position 0 of any text, and the last check would then fail
        // without any leak.
        ASSERT_FALSE(sid.empty());

        // The second exchange sends the session id in a request, so the log is tested for it in
        // both directions.
        fr3::PrCmdCommonSession st;
        const auto id2 = vcom_next_request_id();
        st.set_requestid(id2);
        st.set_sessionid(sid);
        ASSERT_EQ(rp->SendGetStatusKKT(st), 0);
        fr3::PrAnswGetStatusKKT sta;
        ASSERT_EQ(ap->RecvGetStatusKKT(id2, sta), 0);
        // The log is closed before it is read back, so that the search covers all that was
        // written.
        Logger::Get().Close();

        const std::string text = read_file(log);
        EXPECT_NE(text.find("PARAMS"), std::string::npos);  // the requests were dumped
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_EQ(text.find(sid), std::string::npos);
    }
    fs::remove_all(dir);
}
