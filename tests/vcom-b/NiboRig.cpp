/*
 * Builds the test rig: a register emulator on loopback TCP and, talking to it, the chain of port,
 * FIFO, core, service layer and command set. A request that reaches ScriptedFiscal::onTransfer
 * goes to Script::take, which journals it and chooses between silence, an installed answer and the
 * emulator's model. Both pipes share one Script, so answers are keyed by command and not by pipe.
 * Order matters in the constructor: the scripted handlers are in place before the emulator starts,
 * and the default ticket answers come last, so a test's own answer() replaces them.
 */
#include "tests/vcom-b/NiboRig.h"

#include "tests/support/RegisterConfig.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <chrono>
#include <thread>

namespace vcomb {

using google::protobuf::FieldDescriptor;

namespace {
constexpr VcomTimeScale kScale{1, 10};
constexpr std::uint16_t kFr2Cmd = 60, kFr2Answ = 70, kFr3Cmd = 80, kFr3Answ = 90;

// Decodes a base-128 varint at s[i], lowest seven bits first, and leaves i behind the last byte
// read: AC 02 gives 0x2C + (2 << 7) = 300. It fails when the string ends inside the number or when
// ten bytes in a row carry the high bit.
bool readVarint(const std::string& s, std::size_t& i, std::uint64_t& v)
{
    v = 0;
    for (int shift = 0; i < s.size() && shift < 64; shift += 7) {
        const auto b = static_cast<std::uint8_t>(s[i++]);
        v |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}
} // namespace

std::optional<std::uint32_t> requestIdOf(const std::string& payload)
{
    std::size_t i = 0;
    std::uint64_t key = 0, v = 0;
    // A key is (field number << 3) | wire type, so a payload that starts with another field than 1
    // has no ID here.
    if (!readVarint(payload, i, key) || (key >> 3) != 1)
        return std::nullopt;
    if ((key & 7) == 0 && readVarint(payload, i, v))
        return static_cast<std::uint32_t>(v);
    // Wire type 2 is a nested message: 0A 02 08 07 leaves i = 2 and v = 2, and the recursion reads
    // 08 07 as ID 7. A header longer than the rest of the payload gives nullopt.
    if ((key & 7) == 2 && readVarint(payload, i, v) && i + v <= payload.size())
        return requestIdOf(payload.substr(i, v));
    return std::nullopt;
}

void Script::answer(std::uint16_t cmd, const Msg& answer)
{
    // New() makes an empty message of the same concrete type, so the script owns its answer after
    // the caller's object is gone.
    std::shared_ptr<Msg> copy(answer.New());
    copy->CopyFrom(answer);
    tvtest::fillRequired(*copy);
    std::lock_guard lock(mutex_);
    answers_[cmd] = std::move(copy);
}

void Script::silence(std::uint16_t cmd)
{
    std::lock_guard lock(mutex_);
    // take() looks here before it looks at the answers, so silence wins over an installed answer,
    // and nothing sets the flag back.
    silent_[cmd] = true;
}

std::vector<SeenRequest> Script::requests() const
{
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t Script::count(std::uint16_t cmd) const
{
    std::size_t n = 0;
    // requests() takes the mutex and returns a copy; locking here as well would deadlock, since
    // std::mutex is not recursive.
    for (const auto& r : requests())
        n += r.cmd == cmd;
    return n;
}

Script::Reply Script::take(std::uint16_t pipe, std::uint16_t cmd, const std::string& payload, std::string& out)
{
    std::lock_guard lock(mutex_);
    // Recorded before the choice, so silenced requests and those left to the model count too.
    seen_.push_back({pipe, cmd, payload});
    if (silent_[cmd])
        return Reply::none;
    const auto it = answers_.find(cmd);
    if (it == answers_.end())
        return Reply::model;
    std::unique_ptr<Msg> a(it->second->New());
    a->CopyFrom(*it->second);
    // The answer types differ, so the field is found by name: an installed answer needs a
    // top-level uint32 RequestID. A request without a readable ID is answered with 0.
    const auto* f = a->GetDescriptor()->FindFieldByName("RequestID");
    a->GetReflection()->SetUInt32(a.get(), f, requestIdOf(payload).value_or(0));
    out = a->SerializeAsString();
    return Reply::scripted;
}

std::optional<std::uint8_t> ScriptedFiscal::onTransfer(vcomemu::RegisterLink& link, std::uint16_t cmd,
                                                       const vcomemu::Bytes& payload)
{
    std::string answer;
    switch (script_->take(pipe_, cmd, std::string(payload.begin(), payload.end()), answer)) {
    case Script::Reply::model: return model_->onTransfer(link, cmd, payload);
    case Script::Reply::none: return std::nullopt;
    case Script::Reply::scripted:
        // The answer leaves on the pipe paired with the request's: 60 answers on 70, 80 on 90. It
        // is sent here directly, hence the nullopt afterwards, as for silence.
        link.sendTransfer(pipe_ == kFr2Cmd ? kFr2Answ : kFr3Answ, cmd,
                          vcomemu::Bytes(answer.begin(), answer.end()));
        return std::nullopt;
    }
    return std::nullopt;
}

void setDateTime(PrDateTime_T& dt, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                 std::optional<unsigned> s)
{
    dt.mutable_date()->set_year(y);
    dt.mutable_date()->set_month(mo);
    dt.mutable_date()->set_day(d);
    dt.mutable_time()->set_hour(h);
    dt.mutable_time()->set_min(mi);
    if (s)
        dt.mutable_time()->set_sec(*s);
}

NiboRig::NiboRig(std::uint32_t verProto, std::string buildDate)
{
    vcomemu::VersionInfo version;
    version.verProto = verProto;
    version.fwBuildDateTime = buildDate;
    emu.setVersion(version);
    fiscal = vcomemu::installFiscalPipes(emu);
    auto state = fiscal->state();
    state.sessionId.assign(kSession, kSession + std::string(kSession).size());
    fiscal->setState(state);
    // The model's pipes stay behind the scripted ones.
    emu.setHandler(kFr2Cmd, std::make_shared<ScriptedFiscal>(
                                kFr2Cmd, std::make_shared<vcomemu::FiscalPipe>(vcomemu::Generation::Fr2, fiscal), script));
    emu.setHandler(kFr3Cmd, std::make_shared<ScriptedFiscal>(
                                kFr3Cmd, std::make_shared<vcomemu::FiscalPipe>(vcomemu::Generation::Fr3, fiscal), script));
    // EXPECT and not ASSERT, because ASSERT contains a return with a value type that a constructor
    // cannot use.
    EXPECT_TRUE(emu.startTcp());
    port = PortExchTCP_Sync::create(emu.tcpPort(), "127.0.0.1", kScale);
    port->start();
    fifo = PortRW_FIFO::create(port, kScale);
    fifo->start();
    core = VcomCore::create(fifo, kScale);
    core->init();
    EXPECT_TRUE(emu.waitConnected(std::chrono::milliseconds(5000)));
    // Waits up to 500 * 2 ms, about a second, for TestPort() to give 0; running out raises no
    // failure by itself.
    for (int i = 0; i < 500 && port->TestPort() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    service = VelmServiceLayer::create(core);
    std::string base, text;
    EXPECT_EQ(service->ReadEcrVersions(base, text), 0) << text;
    mode = VelmNiboMode::create(core, service);
    // The emulator's model refuses positions outside its own receipt; the
    // receipt tests talk about one step at a time, so the steps succeed
    // unless a test says otherwise.
    if (verProto >> 16 == 10) {
        // The upper half of the version picks the family: 0xA0003 >> 16 is 10 and takes fr3
        // messages, while 0x20102 and 0x30000 fall to fr2.
        script->answer(105, fr3::PrAnswTicketOpen{});
        script->answer(106, fr3::PrAnswTicketOper{});
        script->answer(107, fr3::PrAnswTicketClose{});
    } else {
        script->answer(105, fr2::PrAnswTicketOpen{});
        script->answer(106, fr2::PrAnswTicketOper{});
        script->answer(107, fr2::PrAnswTicketClose{});
    }
}

NiboRig::~NiboRig()
{
    // Takedown runs against the order of construction: what was created on the core is released
    // before deinit(), and the emulator stops last. Command sets from fresh() belong to the caller
    // and are not reset here.
    mode.reset();
    service.reset();
    core->deinit();
    emu.stop();
}

std::shared_ptr<VelmNiboMode> NiboRig::fresh()
{
    return VelmNiboMode::create(core, service);
}

} // namespace vcomb
