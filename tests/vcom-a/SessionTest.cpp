// The register's session and the round trip every operation shares:
// opening and closing the session on fr2 and fr3, a register outside
// fiscal-register mode, the protocol gates, the register's Err turned into
// code and text, answers of other requests dropped, and pipes that are
// always released.
#include <regex>

#include "devices/vcom/VcomRoundTrip.h"
#include "tests/vcom-a/VcomaFixture.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace vcoma {
namespace {

using lumo::trexch::ResetCheckResult;
using lumo::trexch::VcomPipeFrTrv;
using lumo::trexch::VcomPipeFrTrvAnsw;
using vcomemu::Bytes;
using vcomemu::Direction;

// The default password is the one the fixture's register accepts; the wrong-password test passes
// another. The record serves as input and output, since the calls write the session id, result and
// description into it.
ResetCheckResult credentials(const std::string& password = "30")
{
    ResetCheckResult rec;
    rec.userNumber = 1;
    rec.userPassword = password;
    return rec;
}

// Counts frames of every kind received on the pipe since the emulator started, for comparison
// before and after a call.
std::size_t framesOnPipe(vcomemu::VcomEmulator& emu, std::uint16_t pipe)
{
    return emu.journal().count(vcomemu::Journal::match(Direction::Received, std::nullopt, pipe));
}

class SessionTest : public VcomaTest {
protected:
    // The check caches the protocol version that the session calls then go by. A test must
    // therefore set the version before calling this.
    void openChecked()
    {
        openHolder();
        ASSERT_EQ(holder_->CheckDevice(), 0);
    }

    // The register answers TicketReset (fr2) with this Err.
    void answerResetWith(int code, std::optional<std::string> message)
    {
        // The handler runs after this method has returned, so it holds its own copies of the code
        // and the message.
        emu_.functions(60)->onTransferOf(
            108, [code, message](vcomemu::RegisterLink& link, const Bytes& payload) -> std::optional<std::uint8_t> {
                lumo::trexch::fr2::PrCmdCommonSession request;
                request.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
                lumo::trexch::fr2::PrAnswCommon answer;
                // The answer must repeat the number of the request. An answer with another number
                // is dropped, and the operation would then end in a timeout instead of the wanted
                // Err.
                answer.set_requestid(request.requestid());
                // Err is present even for code 0, which lets a test check that a zero code with a
                // message still means success.
                answer.mutable_err()->set_code(code);
                if (message)
                    answer.mutable_err()->set_message(*message);
                const std::string bytes = answer.SerializeAsString();
                // The answer is sent by the handler itself, through 70 and not through the 60
                // where the request arrived. The nullopt returned after it adds no status of its
                // own.
                link.sendTransfer(70, 108, Bytes(bytes.begin(), bytes.end()));
                return std::nullopt;
            });
    }

    // True when no pipe of the fr2 pair is left registered.
    bool fr2PipesFree()
    {
        auto core = holder_->core();
        auto request = VcomPipeFrTrv::create(core);
        auto answer = VcomPipeFrTrvAnsw::create(core);
        // Registering a pipe that is still taken fails, so a pair left behind by an operation
        // shows up here. Both are unregistered afterwards whatever the outcome, so that the probe
        // does not block the next operation.
        const bool free = core->pipe_reg(request) && core->pipe_reg(answer);
        core->pipe_unreg(request);
        core->pipe_unreg(answer);
        return free;
    }
};

// The texts are exact, and `ffd` is empty in the rows where the session is refused.
struct OpenRow {
    vcomemu::VersionInfo version;
    int result;
    std::string description;
    std::string ffd;
};

class OpenSessionTest : public SessionTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(OpenSessionTest, FollowsTheProtocolVersion)
{
    // Set before the holder is opened, because the device check inside openChecked caches the
    // version and OpenSession decides by it.
    emu_.setVersion(GetParam().version);
    openChecked();
    ResetCheckResult rec = credentials();
    EXPECT_EQ(layer().OpenSession(rec), GetParam().result);
    EXPECT_EQ(rec.result, GetParam().result);
    EXPECT_EQ(rec.description, GetParam().description);
    EXPECT_EQ(rec.ffdTotalVersion, GetParam().ffd);
    if (GetParam().result == 0) {
        EXPECT_EQ(rec.sessionId, "sess-1-7f3a");
        // The program date is the register's build date, 01.03.2024, rewritten as year-month-day.
        EXPECT_EQ(rec.programDate, "2024-03-01");
    } else {
        EXPECT_EQ(rec.sessionId, "");
    }
}

vcomemu::VersionInfo withProto(std::uint32_t verProto, const char* date = "01.03.2024")
{
    auto v = fr2Version();
    v.verProto = verProto;
    v.fwBuildDateTime = date;
    return v;
}

// The two generations in use give format versions 1.05 and 1.2. Protocol 0x10000 built on
// 27.02.2020 is one day too old to be raised to 0x20000 and gives 3009. 0x30000 gives 3007
// although it is lower than the accepted 0xA0001 of fr3, so the test is not a plain upper limit.
INSTANTIATE_TEST_SUITE_P(
    Versions, OpenSessionTest,
    ::testing::Values(OpenRow{fr2Version(), 0, "Успешное выполнение команды", "1.05"},
                      OpenRow{fr3Version(), 0, "Успешное выполнение команды", "1.2"},
                      OpenRow{withProto(0x10000, "27.02.2020"), 3009,
                              "Необходимо обновить ПО ККТ для работы со службой", ""},
                      OpenRow{withProto(0x30000), 3007, "Для работы с этой ККТ нужно обновить службу TILVARD", ""}));

TEST_F(SessionTest, WrongPasswordGivesTheRegistersCode)
{
    openChecked();
    ResetCheckResult rec = credentials("99");
    // The register's own code is returned unchanged, and the session id and program date stay
    // empty.
    EXPECT_EQ(layer().OpenSession(rec), vcomemu::fiscalerr::kBadPassword);
    EXPECT_EQ(rec.sessionId, "");
    EXPECT_EQ(rec.programDate, "");
    // The release of the pipes matters most on failures, where an early return could leave them
    // registered and block the next operation.
    EXPECT_TRUE(fr2PipesFree());
}

TEST_F(SessionTest, RegisterOutsideFiscalModeGetsALocalSession)
{
    // Without a handler on pipe 60 the register does not take fiscal requests. OpenSession treats
    // this as success and makes up a session id of its own, six digits, a plus and three digits,
    // such as 123456+789.
    emu_.removeHandler(60);
    openChecked();
    ResetCheckResult rec = credentials();
    EXPECT_EQ(layer().OpenSession(rec), 0);
    EXPECT_TRUE(std::regex_match(rec.sessionId, std::regex(R"(\d{6}\+\d{3})"))) << rec.sessionId;
    EXPECT_EQ(rec.programDate, "2024-03-01");
    EXPECT_TRUE(fr2PipesFree());

    const std::size_t sent = framesOnPipe(emu_, 60);
    // A local session is unknown to the register, so closing it succeeds without sending a frame
    // on pipe 60.
    EXPECT_EQ(layer().CloseSession(rec.sessionId), 0);
    EXPECT_EQ(framesOnPipe(emu_, 60), sent);
}

TEST_F(SessionTest, CloseSessionEndsTheRegistersSession)
{
    openChecked();
    ResetCheckResult rec = credentials();
    ASSERT_EQ(layer().OpenSession(rec), 0);
    // Looked up in the register's model and not in the service's answer, so the pair of checks
    // shows that the session really opened and closed there.
    EXPECT_FALSE(fiscal_->state().sessionId.empty());
    EXPECT_EQ(layer().CloseSession(rec.sessionId), 0);
    EXPECT_TRUE(fiscal_->state().sessionId.empty());
    EXPECT_TRUE(fr2PipesFree());
}

TEST_F(SessionTest, ResetCheckCarriesTheSessionAndFreshRequestNumbers)
{
    openChecked();
    ResetCheckResult rec = credentials();
    ASSERT_EQ(layer().OpenSession(rec), 0);
    EXPECT_EQ(layer().ResetCheck(rec), 0);
    EXPECT_EQ(layer().ResetCheck(rec), 0);
    const auto requests = fiscal_->requests();
    // One open and two resets. The size is checked fatally because the indexes below subtract from
    // an unsigned number, which would wrap around on a short list.
    ASSERT_GE(requests.size(), 3u);
    const auto& a = requests[requests.size() - 2];
    const auto& b = requests[requests.size() - 1];
    EXPECT_EQ(a.cmd, 108);
    ASSERT_TRUE(a.requestId && b.requestId);
    // Numbers rise by one for each request of the process. The difference is exactly 1 here
    // because no other holder sends anything in between.
    EXPECT_EQ(*b.requestId, *a.requestId + 1);
}

TEST_F(SessionTest, AnswerOfAnotherRequestIsDropped)
{
    openChecked();
    ResetCheckResult rec = credentials();
    ASSERT_EQ(layer().OpenSession(rec), 0);
    // The register first sends an answer with a foreign request number. ResetCheck has to skip it
    // and keep waiting for its own, or it would take the wrong answer for the result.
    fiscal_->strayAnswerFirst(7);
    EXPECT_EQ(layer().ResetCheck(rec), 0);
    EXPECT_EQ(rec.description, "Успешное выполнение команды");
}

TEST_F(SessionTest, SilentRegisterTimesOutAndTheNextOperationWorks)
{
    openChecked();
    ResetCheckResult rec = credentials();
    ASSERT_EQ(layer().OpenSession(rec), 0);
    fiscal_->silentNext();
    EXPECT_EQ(layer().ResetCheck(rec), -217);
    EXPECT_EQ(rec.description, "Ошибка физического обмена : Канал: Таймаут");
    EXPECT_TRUE(fr2PipesFree());
    // The same session still works after the timeout. This needs the pipes to have been released,
    // and the late state of the failed exchange must not disturb the next one.
    EXPECT_EQ(layer().ResetCheck(rec), 0);
}

// A `message` of nullopt is an Err without a text, for which the service has to supply one from
// the code.
struct ErrRow {
    int code;
    std::optional<std::string> message;
    std::string description;
};

class RegisterErrorTest : public SessionTest, public ::testing::WithParamInterface<ErrRow> {};

TEST_P(RegisterErrorTest, BecomesTheResult)
{
    openChecked();
    answerResetWith(GetParam().code, GetParam().message);
    ResetCheckResult rec = credentials();
    // The session id is set by hand, since the handler answers without checking it and no session
    // has to be opened.
    rec.sessionId = "s";
    EXPECT_EQ(layer().ResetCheck(rec), GetParam().code);
    EXPECT_EQ(rec.description, GetParam().description);
    EXPECT_TRUE(fr2PipesFree());
}

// A known code without a message gets the service's own text, and an unknown one, 480, a general
// text with the number. The register's message takes precedence over that text: it comes in CP1251
// capitals, and its carriage return becomes a space and the letters after the first become small.
// With code 0 the message is ignored.
INSTANTIATE_TEST_SUITE_P(
    Errs, RegisterErrorTest,
    ::testing::Values(ErrRow{479, std::nullopt, "Не запрограммирован оператор"},
                      ErrRow{479, std::string("\xCD\xC5\xD2\r\xC1\xD3\xCC\xC0\xC3\xC8"), "Нет бумаги"},
                      ErrRow{480, std::nullopt, "Неизвестная ошибка 480"},
                      ErrRow{0, std::string("IGNORED"), "Успешное выполнение команды"}));

TEST_F(SessionTest, ResetWithoutTheFiscalPipeIsNotFiscalMode)
{
    emu_.removeHandler(60);
    openChecked();
    ResetCheckResult rec = credentials();
    rec.sessionId = "s";
    // The same missing pipe that OpenSession answers with a local session is an error for a reset.
    EXPECT_EQ(layer().ResetCheck(rec), -504);
    EXPECT_EQ(rec.description, "Касса не в режиме ФР");
}

TEST_F(SessionTest, RoundTripHelperStampsTheRequest)
{
    openChecked();
    ResetCheckResult rec = credentials();
    ASSERT_EQ(layer().OpenSession(rec), 0);
    lumo::trexch::VcomFr2Pipes pipes(holder_->core());
    lumo::trexch::fr2::PrCmdCommonSession request;
    lumo::trexch::fr2::PrAnswGetStatusKKT answer;
    int result = -1;
    std::string description;
    // The request is passed in empty. run() stamps it with the session id and a fresh request
    // number, sends and receives through the two given member functions, and fills in the answer.
    EXPECT_EQ(lumo::trexch::VcomRoundTrip(layer(), result, description)
                  .run(pipes, &VcomPipeFrTrv::SendGetStatusKKT, &VcomPipeFrTrvAnsw::RecvGetStatusKKT, request,
                       rec.sessionId, answer),
              0);
    EXPECT_EQ(request.sessionid(), rec.sessionId);
    // Equal numbers show that the answer belongs to this request and that the caller can see the
    // stamped number afterwards.
    EXPECT_EQ(answer.requestid(), request.requestid());
}

}  // namespace
}  // namespace vcoma

namespace vcoma {
namespace {

TEST_F(SessionTest, Fr3SessionResetAndClose)
{
    emu_.setVersion(fr3Version());
    openChecked();
    ResetCheckResult rec = credentials();
    ASSERT_EQ(layer().OpenSession(rec), 0);
    EXPECT_EQ(rec.ffdTotalVersion, "1.2");
    EXPECT_EQ(layer().ResetCheck(rec), 0);
    EXPECT_EQ(layer().CloseSession(rec.sessionId), 0);
    const auto requests = fiscal_->requests();
    // The exact size makes the indexes below valid and shows that the device check sends no fiscal
    // request. The order is open, reset (108), close (102).
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests)
        EXPECT_EQ(r.generation, vcomemu::Generation::Fr3);
    EXPECT_EQ(requests[1].cmd, 108);
    EXPECT_EQ(requests[2].cmd, 102);
    EXPECT_TRUE(fiscal_->state().sessionId.empty());
}

TEST_F(SessionTest, CloseReportsTheLinkNotTheRegistersErr)
{
    openChecked();
    // The register answers with its Err; the close reports the link only.
    EXPECT_EQ(layer().CloseSession("not-open"), 0);
    EXPECT_EQ(fiscal_->requests().back().cmd, 102);
}

TEST_F(SessionTest, TwoHoldersShareOneRequestCounter)
{
    // A second register with its own fiscal model, so that the requests of the two holders are
    // recorded separately.
    vcomemu::VcomEmulator other;
    ASSERT_TRUE(other.startTcp());
    other.setVersion(fr2Version());
    auto otherFiscal = vcomemu::installFiscalPipes(other);
    auto second = std::make_shared<lumo::trexch::VelmHolder>(static_cast<int>(other.tcpPort()), "127.0.0.1", false,
                                                             "", "", kFast);
    ASSERT_TRUE(other.waitConnected(std::chrono::seconds(5)));
    ASSERT_TRUE(second->RefreshDeviceInfo());
    ASSERT_EQ(second->CheckDevice(), 0);
    openChecked();

    // The cast is to a reference, so a service layer of another type throws and fails the test
    // here.
    auto& secondLayer = dynamic_cast<lumo::trexch::VelmServiceLayer&>(*second->serviceLayer());
    ResetCheckResult a = credentials();
    ResetCheckResult b = credentials();
    // The order of these three calls is the test. If the first open takes number n, the other
    // holder's open takes n + 1 and the reset n + 2. Separate counters would give the first
    // register n and n + 1.
    ASSERT_EQ(layer().OpenSession(a), 0);
    ASSERT_EQ(secondLayer.OpenSession(b), 0);
    ASSERT_EQ(layer().ResetCheck(a), 0);
    const auto mine = fiscal_->requests();
    ASSERT_EQ(mine.size(), 2u);
    // The other register's request took the number between ours.
    EXPECT_EQ(*mine[1].requestId, *mine[0].requestId + 2);
    EXPECT_EQ(*otherFiscal->requests()[0].requestId, *mine[0].requestId + 1);
    // The holder is released before its register stops, so its tear-down still has a peer.
    // `secondLayer` refers into it and must not be used from here on.
    second.reset();
    other.stop();
}

}  // namespace
}  // namespace vcoma
