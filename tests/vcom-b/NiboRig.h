#pragma once
// A VelmNiboMode over loopback TCP to the Vcom register emulator, built the
// way the holder builds it, with the link's times at a tenth. The fr2 and fr3
// request pipes of the register go through ScriptedFiscal, which records
// every request and answers it with the answer a test installed for its
// command, or else with the emulator's own fiscal model.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "devices/vcom/VelmNiboMode.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "link/PortExchTCP_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace vcomb {

using namespace lumo::trexch;
using Msg = google::protobuf::Message;

inline constexpr std::uint32_t kFr2 = 0x20102;
inline constexpr std::uint32_t kFr3 = 0xA0003;
inline constexpr const char* kSession = "S-42";

struct SeenRequest {
    std::uint16_t pipe = 0;
    std::uint16_t cmd = 0;
    std::string payload;
};

class ScriptedFiscal : public vcomemu::PipeHandler {
public:
    ScriptedFiscal(std::uint16_t pipe, std::shared_ptr<vcomemu::PipeHandler> model, std::shared_ptr<class Script> script)
        : pipe_(pipe), model_(std::move(model)), script_(std::move(script)) {}
    std::optional<std::uint8_t> onTransfer(vcomemu::RegisterLink& link, std::uint16_t cmd,
                                           const vcomemu::Bytes& payload) override;

private:
    std::uint16_t pipe_;
    std::shared_ptr<vcomemu::PipeHandler> model_;
    std::shared_ptr<Script> script_;
};

// Installed answers and the journal of requests, shared by both pipes.
class Script {
public:
    // Every later request of `cmd` gets a copy of `answer` with its RequestID.
    void answer(std::uint16_t cmd, const Msg& answer);
    // Requests of `cmd` get no answer at all.
    void silence(std::uint16_t cmd);
    std::vector<SeenRequest> requests() const;
    std::size_t count(std::uint16_t cmd) const;
    // The last request of `cmd`, parsed; fails the test when there is none.
    template <class M>
    M last(std::uint16_t cmd) const
    {
        M m;
        for (const auto& r : requests()) {
            if (r.cmd == cmd) {
                EXPECT_TRUE(m.ParseFromString(r.payload)) << "request " << cmd << " does not parse";
            }
        }
        EXPECT_GT(count(cmd), 0u) << "no request " << cmd;
        return m;
    }

    // For ScriptedFiscal: records and picks the answer; nullopt = the model's.
    enum class Reply { model, scripted, none };
    Reply take(std::uint16_t pipe, std::uint16_t cmd, const std::string& payload, std::string& answer);

private:
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::map<std::uint16_t, std::shared_ptr<Msg>> answers_;
    std::map<std::uint16_t, bool> silent_;
};

// The RequestID of a request on the wire: field 1, or field 1 of the header
// message in field 1.
std::optional<std::uint32_t> requestIdOf(const std::string& payload);

struct NiboRig {
    explicit NiboRig(std::uint32_t verProto, std::string buildDate = "01.03.2024");
    ~NiboRig();

    std::shared_ptr<VelmNiboMode> fresh(); // another command set on the same link

    vcomemu::VcomEmulator emu;
    std::shared_ptr<vcomemu::FiscalModel> fiscal;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<PortExchTCP_Sync> port;
    std::shared_ptr<PortRW_FIFO> fifo;
    std::shared_ptr<VcomCore> core;
    std::shared_ptr<VelmServiceLayer> service;
    std::shared_ptr<VelmNiboMode> mode;
};

// An Err with a code and, when given, a CP1251 message.
template <class Answ>
Answ withErr(Answ a, int code, const std::string& message = {})
{
    a.mutable_err()->set_code(code);
    if (!message.empty())
        a.mutable_err()->set_message(message);
    return a;
}

template <class R>
R withSession(R rec)
{
    rec.sessionId = kSession;
    return rec;
}

void setDateTime(PrDateTime_T& dt, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                 std::optional<unsigned> s = std::nullopt);

} // namespace vcomb
