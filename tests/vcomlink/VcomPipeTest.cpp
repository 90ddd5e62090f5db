// The pipe base and the service pipes over an in-memory link: retries and
// their pauses, waits and their deadline extension, result codes, the link
// start-up and a register restart seen by a waiting pipe.

#include "MemoryLink.h"

#include "link/VcomServicePipes.h"
#include "link/VcomPbText.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

#include <gtest/gtest.h>

using namespace lumo::trexch;
using namespace vcomtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Times given to the pipes shrink to a tenth under this scale, so a pause of 500 ms lasts 50 ms.
// Lower bounds in the tests that use it must be written in scaled time.
const VcomTimeScale kTenth(1, 10);

// Byte i is (i * 17 + 5) mod 256: 5, 22, 39 and so on, with 260 wrapping to 4 at i = 15. A shorter
// pattern is a prefix of a longer one, so comparisons tell two patterns apart by their length.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 17 + 5);
    return b;
}

// The size is narrowed to 32 bits, which is ample for test images of at most some hundred bytes.
ByteChunk as_chunk(const Bytes& b) { return ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size())); }

// A short register->host transfer (one block and the end), sent at once.
std::vector<Frame> transfer(std::uint16_t pipe, std::uint16_t cmd, const Bytes& data)
{
    // The block starts at offset 0 and carries all the data, so the end frame's length and CRC
    // cover just that block. An answer built here is well formed as a transfer, whatever its bytes
    // mean to the reader.
    return {Frame::block(pipe, cmd, 0, data),
            Frame::blockEnd(pipe, cmd, static_cast<std::uint32_t>(data.size()), vcomemu::crc32(data))};
}

Bytes version_answer()
{
    // Every field the serialiser may insist on is filled in here. The message with only verproto
    // set, used further down, is not initialised.
    PrAnswGetEcrVer_T v;
    v.mutable_err()->set_code(0);
    v.set_verproto(3);
    v.set_ecrmodelnamestr("245K");
    v.set_ecrfwverstr("1.0");
    v.set_ecrfwbuilddatetimestr("2024");
    v.set_ecrfwbuild(7);
    v.set_ecrlocalstr("ru");
    v.set_ecrcodepagestr("\xD0\xF3\xF1");  // CP1251 bytes, not UTF-8
    std::string s;
    v.SerializeToString(&s);
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(VcomPipe, SendDataRepeatsOnStatus6ThenReportsBusy)
{
    MemoryLink link(kTenth);
    // Each CMD_SEND is refused with status 6 on the pipe it came from. Other frames get no answer,
    // so only these refusals can drive the repetition.
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        if (f.is(VcomId::CmdSend))
            return {Frame::statusOf(f.pipe, 6)};
        return {};
    });
    auto pipe = VcomPipeFirmware::create(link.core);
    link.core->pipe_reg(pipe);
    const auto t0 = Clock::now();
    // The unscaled pauses are 500, 450 and so on down to 50 ms, 55 x 50 = 2750 ms together. The
    // gaps between ten sends add up to only 2700 ms, so the 275 ms bound also needs the last 50 ms
    // pause, after the tenth refusal and before kBusy is returned.
    EXPECT_EQ(pipe->SendCmd1(as_chunk(pattern(100))), VcomPipe::kBusy);
    // Pauses of (11 - n) x 50 ms, scaled to a tenth: 275 ms in all.
    EXPECT_GE(Clock::now() - t0, milliseconds(275));
    EXPECT_EQ(link.port->written(VcomId::CmdSend).size(), 10u);
    // Attempt n + 1 starts no sooner than (11 - n) x 5 ms after attempt n.
    const auto times = link.port->written_times(VcomId::CmdSend);
    // A fatal check, because the loop below indexes the list.
    ASSERT_EQ(times.size(), 10u);
    // Nine gaps lie between ten sends: the first must be at least 50 ms and the ninth at least 10
    // ms. Checking each one shows that the pauses shrink from attempt to attempt, which the total
    // alone would not.
    for (std::size_t n = 1; n < times.size(); ++n)
        EXPECT_GE(times[n] - times[n - 1], milliseconds(5 * (11 - static_cast<int>(n)))) << n;
    link.core->pipe_unreg(pipe);
}

// Reads have their own repeat status, 2, where sends repeat on 6. The limit of ten attempts and
// the final kBusy are the same.
TEST(VcomPipe, GetDataRepeatsOnStatus2ThenReportsBusy)
{
    MemoryLink link(kTenth);
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        if (f.is(VcomId::CmdRead))
            return {Frame::statusOf(f.pipe, 2)};
        return {};
    });
    auto pipe = VcomPipeCfg::create(link.core);
    link.core->pipe_reg(pipe);
    ByteChunk out;
    const auto t0 = Clock::now();
    EXPECT_EQ(pipe->ReadConfig(out), VcomPipe::kBusy);
    // At a tenth of the normal time, 100 ms stands for at least one second of pauses over the ten
    // reads.
    EXPECT_GE(Clock::now() - t0, milliseconds(100));
    EXPECT_EQ(link.port->written(VcomId::CmdRead).size(), 10u);
    link.core->pipe_unreg(pipe);
}

TEST(VcomPipe, OtherRegisterResultsEndTheCallAtOnce)
{
    MemoryLink link(kTenth);
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        if (f.is(VcomId::CmdSend))
            return {Frame::statusOf(f.pipe, 1)};
        return {};
    });
    auto pipe = VcomPipeFirmware::create(link.core);
    link.core->pipe_reg(pipe);
    // Status 1 is not a repeat status for a send, so the register's number comes back unchanged as
    // the result and no second CMD_SEND is written.
    EXPECT_EQ(pipe->SendCmd1(as_chunk(pattern(10))), 1);
    EXPECT_EQ(link.port->written(VcomId::CmdSend).size(), 1u);
    link.core->pipe_unreg(pipe);
}

TEST(VcomPipe, WriteConfigWithEmptyImageSendsNothing)
{
    MemoryLink link(kTenth);
    auto pipe = VcomPipeCfg::create(link.core);
    link.core->pipe_reg(pipe);
    // A default chunk and an allocated chunk of length 0 must be treated alike. Both calls return
    // kTimeout without waiting for a register, as no frame ever leaves the host.
    EXPECT_EQ(pipe->WriteConfig(ByteChunk{}), VcomPipe::kTimeout);
    EXPECT_EQ(pipe->WriteDateTime(ByteChunk::allocate(0)), VcomPipe::kTimeout);
    EXPECT_TRUE(link.port->written().empty());
    link.core->pipe_unreg(pipe);
}

TEST(VcomPipe, VersionAnswerParsed)
{
    MemoryLink link;
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        // Only a read on pipe 1 gets the version message; everything else goes to the general
        // accepting responder. A request sent on another pipe would therefore not bring the
        // version back.
        if (f.is(VcomId::CmdRead) && f.pipe == 1)
            return transfer(1, f.cmd, version_answer());
        return accept_all(f);
    });
    auto pipe = VcomPipeCommon::create(link.core);
    link.core->pipe_reg(pipe);
    PrAnswGetEcrVer_T ver;
    ASSERT_EQ(pipe->GetEcrVer(ver), 0);
    EXPECT_EQ(ver.ecrmodelnamestr(), "245K");
    // The code page bytes are not valid UTF-8, so this comparison shows that they pass through
    // serialising, transfer and parsing unchanged.
    EXPECT_EQ(ver.ecrcodepagestr(), "\xD0\xF3\xF1");
    EXPECT_EQ(ver.ecrfwbuild(), 7u);
    link.core->pipe_unreg(pipe);
}

TEST(VcomPipe, UnparsableAnswerIsAParseErrorWithoutRepetition)
{
    MemoryLink link;
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        // Three 0xFF bytes are a field tag that never ends, since each has its continuation bit
        // set, so protobuf rejects them. Length and CRC are right, so the failure arises in
        // parsing and not in the transfer.
        if (f.is(VcomId::CmdRead))
            return transfer(1, f.cmd, Bytes{0xFF, 0xFF, 0xFF});
        return {};
    });
    auto pipe = VcomPipeCommon::create(link.core);
    link.core->pipe_reg(pipe);
    PrAnswGetEcrVer_T ver;
    EXPECT_EQ(pipe->GetEcrVer(ver), VcomPipe::kParseError);
    // One read only: an answer that arrived whole but cannot be parsed is final, unlike a busy
    // status.
    EXPECT_EQ(link.port->written(VcomId::CmdRead).size(), 1u);
    link.core->pipe_unreg(pipe);
}

// A message that lacks a required field goes out as it is; the register's
// answer (here a refusal with status 7) is the result.
TEST(VcomPipe, MessageLackingRequiredFieldsGoesOutAsItIs)
{
    MemoryLink link;
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        if (f.is(VcomId::CmdSend))
            return {Frame::statusOf(f.pipe, 7)};
        return {};
    });
    auto pipe = VcomPipeCommon::create(link.core);
    link.core->pipe_reg(pipe);
    PrAnswGetEcrVer_T incomplete;  // required fields missing
    incomplete.set_verproto(1);
    // Guards the premise of the test: were the message complete, the checks below would prove
    // nothing about missing fields.
    ASSERT_FALSE(incomplete.IsInitialized());
    EXPECT_EQ(pipe->SendData(incomplete, 1), 7);
    const auto sent = link.port->written(VcomId::CmdSend);
    ASSERT_EQ(sent.size(), 1u);
    // SerializePartialAsString skips the check for required fields, so it gives the expected bytes
    // of an incomplete message. The payload must match them exactly, with nothing added or
    // dropped.
    EXPECT_EQ(std::string(sent[0].payload.begin(), sent[0].payload.end()), incomplete.SerializePartialAsString());
    link.core->pipe_unreg(pipe);
}

TEST(VcomPipe, WaitAnswerSkipsOtherCommands)
{
    MemoryLink link;
    auto pipe = VcomPipeCfg::create(link.core);
    // The pipe is not registered here; data is pushed into it directly, as if the link had
    // delivered it. An answer to command 5 is already waiting when the wait for command 7 begins.
    pipe->push_data(as_chunk(pattern(3)), 5);
    ByteChunk out;
    EXPECT_EQ(pipe->wait_answer(out, 7, 30, 0), VcomPipe::kTimeout);
    // The short sleep lets the wait below begin first, so both pushes normally reach a pipe that
    // is already waiting. The wait must pass over the answer to 5 and take the one to 7.
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(10));
        pipe->push_data(as_chunk(pattern(4)), 5);
        pipe->push_data(as_chunk(pattern(6)), 7);  // replaces the unread 5
    });
    // EXPECT and not ASSERT, because a fatal failure would leave the function with the thread
    // still joinable, and its destructor would end the program.
    EXPECT_EQ(pipe->wait_answer(out, 7, 2000, 0), 0);
    later.join();
    EXPECT_EQ(Bytes(out.bytes(), out.bytes() + out.len), pattern(6));
}

TEST(VcomPipe, StatusZeroDoesNotEndAnAnswerWait)
{
    MemoryLink link;
    auto pipe = VcomPipeCfg::create(link.core);
    // A zero status only says that the command was accepted. The answer data is still to come, so
    // the wait goes on and runs out after 30 ms.
    pipe->push_status(0);
    ByteChunk out;
    EXPECT_EQ(pipe->wait_answer(out, 7, 30, 0), VcomPipe::kTimeout);
    // A non-zero status means that no answer will follow, so it ends the wait and becomes its
    // result. It is pushed before the wait begins and must still be found there.
    pipe->push_status(5);
    EXPECT_EQ(pipe->wait_answer(out, 7, 1000, 0), 5);
}

// One run of the deadline test: the extension in milliseconds passed to wait_status, and the
// result the wait must then give.
struct ExtensionCase {
    std::uint32_t extension;
    int expected;
};

class VcomPipeExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(VcomPipeExtension, ProgressMovesTheDeadlineOnlyLater)
{
    MemoryLink link;
    auto pipe = VcomPipeCfg::create(link.core);
    // The wait starts with a deadline of 200 ms; progress comes at 150 ms and status 0 at 300 ms.
    // With extension 400 the deadline moves to 550 ms and the status is in time. With 20 it would
    // fall at 170 ms, before the present one, so 200 ms stands and the status is late.
    std::thread reg([&] {
        std::this_thread::sleep_for(milliseconds(150));
        pipe->push_progress(3);
        std::this_thread::sleep_for(milliseconds(150));
        pipe->push_status(0);
    });
    EXPECT_EQ(pipe->wait_status(200, GetParam().extension), GetParam().expected);
    // In the timeout cases the thread still has a status to push about 100 ms after the wait has
    // ended, so it must finish before the pipe it holds by reference goes away.
    reg.join();
}

// The last argument names each case by its extension, such as extension400. GoogleTest needs these
// names to be unique, so two cases with the same extension would clash.
INSTANTIATE_TEST_SUITE_P(VcomExtensions, VcomPipeExtension,
                         ::testing::Values(ExtensionCase{0, VcomPipe::kTimeout},      // never moves
                                           ExtensionCase{20, VcomPipe::kTimeout},     // would be earlier
                                           ExtensionCase{400, VcomPipe::kOk}),        // 150 + 400 > 300
                         [](const auto& info) { return "extension" + std::to_string(info.param.extension); });

TEST(VcomPipe, ActionResult)
{
    MemoryLink link(kTenth);
    auto pipe = VcomPipeCommon::create(link.core);
    ByteChunk out;
    // Starts as true so that the first call can be seen to clear it when no result comes.
    bool inProgress = true;
    EXPECT_FALSE(pipe->get_action_result(out, 1000, inProgress));
    EXPECT_FALSE(inProgress);
    // An interim result makes the call return false just like a timeout. The flag is what tells
    // the two apart: true here, false when nothing arrived.
    pipe->push_action_result(ByteChunk{}, true);
    EXPECT_FALSE(pipe->get_action_result(out, 1000, inProgress));
    EXPECT_TRUE(inProgress);
    pipe->push_action_result(as_chunk(pattern(5)), false);
    EXPECT_TRUE(pipe->get_action_result(out, 1000, inProgress));
    EXPECT_EQ(out.len, 5u);
    // The final result was taken by the call before, so a second call finds nothing: a result is
    // delivered once.
    EXPECT_FALSE(pipe->get_action_result(out, 1000, inProgress));
}

// Zero and negative numbers are the host's own results, with the channel prefix; positive ones
// come under the Vcom prefix. A number without a text of its own, such as -7 or 9, gets the
// unknown-error text of its side.
TEST(VcomPipe, ResultTexts)
{
    EXPECT_STREQ(VcomPipe::result_text(0), "Канал: Успешное выполнение");
    EXPECT_STREQ(VcomPipe::result_text(-4), "Канал: Операция прервана хостом");
    EXPECT_STREQ(VcomPipe::result_text(-7), "Канал: Неизвестная ошибка");
    EXPECT_STREQ(VcomPipe::result_text(9), "Vcom: Неизвестная ошибка");
    EXPECT_STREQ(VcomPipe::result_text(0x101), "Vcom: Канал не зарегистрирован");
}

TEST(VcomBroadcast, StartUpSendsOneFrameAndSucceedsOnStatus0)
{
    MemoryLink link;
    link.port->set_responder(accept_all);
    auto bc = VcomPipeBroadcast::create(link.core);
    link.core->pipe_reg(bc);
    EXPECT_TRUE(bc->StartUp(100, 100, 0, 512, 1000));
    auto su = link.port->written(VcomId::Startup);
    ASSERT_EQ(su.size(), 1u);
    // The start-up goes out on pipe 0. The fourth and fifth arguments of StartUp, 512 and 1000,
    // must arrive in the frame as packet size and timeout.
    EXPECT_EQ(su[0].pipe, 0);
    EXPECT_EQ(su[0].pktSize, 512);
    EXPECT_EQ(su[0].timeOut, 1000u);
}

TEST(VcomBroadcast, NonZeroAnswerFailsUnlessAZeroFollows)
{
    MemoryLink link(VcomTimeScale(1, 50));  // 200 ms instead of 10 s
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        if (f.is(VcomId::Startup))
            return {Frame::statusOf(0, 5)};
        return {};
    });
    auto bc = VcomPipeBroadcast::create(link.core);
    link.core->pipe_reg(bc);
    // Status 5 alone does not end the start-up; it keeps waiting for a zero until the scaled 200
    // ms have passed, and then fails.
    EXPECT_FALSE(bc->StartUp(100, 100, 0, 512, 1000));
    link.port->set_responder([](const Frame& f) -> std::vector<Frame> {
        // Now a zero follows the 5 in the same answer. The call succeeds, so the earlier non-zero
        // status is not held against it. The same pipe object is used again after its failed
        // start-up.
        if (f.is(VcomId::Startup))
            return {Frame::statusOf(0, 5), Frame::statusOf(0, 0)};
        return {};
    });
    EXPECT_TRUE(bc->StartUp(100, 100, 0, 512, 1000));
}

TEST(VcomBroadcast, RegisterRestartMakesAWaitingPipeRepeat)
{
    MemoryLink link;
    std::atomic<int> reads{0};
    // The first read on pipe 10 is met with a start-up frame from the register and no data. Only
    // the second gets the 300-byte image, so ReadConfig can succeed only by repeating its request.
    link.port->set_responder([&](const Frame& f) -> std::vector<Frame> {
        if (f.is(VcomId::CmdRead) && f.pipe == 10) {
            if (++reads == 1)
                return {Frame::startup(0)};  // restarts instead of answering
            return transfer(10, f.cmd, pattern(300));
        }
        return {};
    });
    // The broadcast pipe is registered alongside the configuration pipe because the register's
    // start-up concerns the whole link and not one pipe.
    auto bc = VcomPipeBroadcast::create(link.core);
    link.core->pipe_reg(bc);
    auto cfg = VcomPipeCfg::create(link.core);
    link.core->pipe_reg(cfg);
    ByteChunk image;
    ASSERT_EQ(cfg->ReadConfig(image), 0);
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(Bytes(image.bytes(), image.bytes() + image.len), pattern(300));
    // The host must acknowledge the restart once, with status 0 on pipe 0. The configuration
    // pipe's repeated read adds no status of its own.
    auto st = link.port->written(VcomId::Status);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].pipe, 0);
    EXPECT_EQ(st[0].result, 0);
    link.core->pipe_unreg(cfg);
}

TEST(VcomPbText, SecretsAreMasked)
{
    PrDataUser_T user;
    user.set_num(3);
    user.set_passw("123456");
    user.set_name("\xC8\xE2\xE0\xED");  // CP1251 text stays as bytes
    const std::string text = vcom_pb_text(user);
    // The password must appear nowhere in the text, while its field name stays, followed by a
    // fixed mask that does not give away the length. Other fields, such as Num, keep their values.
    EXPECT_EQ(text.find("123456"), std::string::npos) << text;
    EXPECT_NE(text.find("Passw: \"***\""), std::string::npos) << text;
    EXPECT_NE(text.find("Num: 3"), std::string::npos) << text;
}

// A row of the operation table: the call to make, and the frame kind and command number it must
// put on the wire. Writes are recognised by CMD_END because each transfer closes with exactly one.
struct CfgOpCase {
    const char* name;
    std::function<int(VcomPipeCfg&)> op;
    VcomId sent;         // CMD_READ for reads, CMD_END for writes
    std::uint16_t cmd;
};

TEST(VcomPipeCfg, EachOperationUsesItsCommandOnTheConfigurationPipe)
{
    const Bytes image = pattern(700);
    ByteChunk out;
    // Reading and writing the same data share a command number, such as 7 for the configuration;
    // only the frame kind differs. The lambdas hold out and image by reference, so both are
    // declared before the table.
    const CfgOpCase cases[] = {
        {"ReadConfig", [&](VcomPipeCfg& p) { return p.ReadConfig(out); }, VcomId::CmdRead, 7},
        {"ReadDateTime", [&](VcomPipeCfg& p) { return p.ReadDateTime(out); }, VcomId::CmdRead, 5},
        {"ReadGoods", [&](VcomPipeCfg& p) { return p.ReadGoods(out); }, VcomId::CmdRead, 8},
        {"ReadSales", [&](VcomPipeCfg& p) { return p.ReadSales(out); }, VcomId::CmdRead, 4},
        {"WriteConfig", [&](VcomPipeCfg& p) { return p.WriteConfig(as_chunk(image)); }, VcomId::CmdEnd, 7},
        {"WriteDateTime", [&](VcomPipeCfg& p) { return p.WriteDateTime(as_chunk(image)); }, VcomId::CmdEnd, 5},
        {"WriteGoods", [&](VcomPipeCfg& p) { return p.WriteGoods(as_chunk(image)); }, VcomId::CmdEnd, 8},
    };
    MemoryLink link;
    link.port->set_responder([&](const Frame& f) -> std::vector<Frame> {
        // The answer echoes the command of the request, so a read with the wrong number would
        // still succeed. The check of the sent frame is what catches it.
        if (f.is(VcomId::CmdRead))
            return transfer(10, f.cmd, image);
        return accept_all(f);
    });
    for (const auto& c : cases) {
        // Each operation gets a fresh pipe, and the record of written frames is cleared, so that
        // the count of one below concerns this operation alone.
        auto cfg = VcomPipeCfg::create(link.core);
        ASSERT_TRUE(link.core->pipe_reg(cfg));
        link.port->clear();
        EXPECT_EQ(c.op(*cfg), 0) << c.name;
        auto sent = link.port->written(c.sent);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].pipe, 10) << c.name;
        EXPECT_EQ(sent[0].cmd, c.cmd) << c.name;
        link.core->pipe_unreg(cfg);
    }
}

TEST(VcomPipeFirmware, CommandsOneAndTwoOnTheFirmwarePipe)
{
    MemoryLink link;
    link.port->set_responder(accept_all);
    auto fw = VcomPipeFirmware::create(link.core);
    link.core->pipe_reg(fw);
    EXPECT_EQ(fw->SendCmd1(as_chunk(pattern(1000))), 0);
    EXPECT_EQ(fw->SendCmd2(as_chunk(pattern(1000))), 0);
    // The end frames are kept in the order written, so the first belongs to SendCmd1 and the
    // second to SendCmd2. Both must go out on pipe 11 and differ in the command.
    auto ends = link.port->written(VcomId::CmdEnd);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].pipe, 11);
    EXPECT_EQ(ends[0].cmd, 1);
    EXPECT_EQ(ends[1].cmd, 2);
    link.core->pipe_unreg(fw);
}
