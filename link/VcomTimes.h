#pragma once
// Every time-out, pause and spacing of the Vcom link, with its production
// value, in one table. Tests never edit this table: they hand a VcomTimeScale
// to the objects they build, which shrinks the values it is applied to.

#include <chrono>
#include <cstdint>

namespace lumo::trexch {

using Millis = std::chrono::milliseconds;

struct VcomTimes {
    // Ports (serial and TCP).
    static constexpr Millis kWriteSpacing{10};          // between two writes
    static constexpr Millis kThreadStopWait{2000};      // ports, frame cutter
    static constexpr Millis kSerialDeviceCheck{50};     // device-gone check
    static constexpr Millis kSerialWriteBase{10};       // write bound: base ...
    static constexpr Millis kSerialWritePerByte{10};    // ... plus per byte
    static constexpr Millis kTcpConnectWaitOnWrite{100};
    static constexpr Millis kTcpWriteDeadline{2000};    // peer stopped reading
    static constexpr Millis kTcpReconnectFirst{50};     // after a failed attempt
    static constexpr Millis kTcpReconnectMax{1000};
    static constexpr Millis kTcpLogPeriod{1000};        // repeated failure lines
    static constexpr Millis kResetWriteDelayBack{100};  // ACK lets next frame go

    // Link core.
    static constexpr Millis kReadRequestFetch{1000};    // CMD_READ answer fetch
    static constexpr Millis kBlockAckPause{10};         // before each block ACK
    static constexpr Millis kStopAsyncWait{1000};

    // Pipes.
    static constexpr Millis kStartUpWait{10000};
    static constexpr Millis kSendDataTimeout{20000};    // message form
    static constexpr Millis kGetDataTimeout{20000};     // per attempt
    static constexpr Millis kSendRetryStep{50};         // pause (11 - n) x step
    static constexpr Millis kGetRetryPause{100};
    static constexpr int kRetryAttempts = 10;

    // Service pipes: time-out per attempt and deadline extension.
    static constexpr Millis kCfgReadTimeout{20000};
    static constexpr Millis kCfgReadExtension{2000};
    static constexpr Millis kGoodsReadExtension{20000};
    static constexpr Millis kCfgWriteTimeout{20000};
    static constexpr Millis kCfgWriteExtension{2000};
    static constexpr Millis kGoodsWriteTimeout{90000};
    static constexpr Millis kFirmwareTimeout{15000};
    static constexpr Millis kFirmwareExtension{2000};

    // Polling period of every loop that polls; never scaled.
    static constexpr Millis kPollPeriod{1};
};

// Applied to the values of VcomTimes by the objects that wait. Production
// objects keep the identity scale.
class VcomTimeScale {
public:
    constexpr VcomTimeScale() = default;
    constexpr VcomTimeScale(std::uint32_t num, std::uint32_t den)
        : num_(num), den_(den == 0 ? 1 : den) {}

    constexpr Millis operator()(Millis production) const
    {
        return Millis(production.count() * static_cast<std::int64_t>(num_) /
                      static_cast<std::int64_t>(den_));
    }
    constexpr bool is_identity() const { return num_ == den_; }

private:
    std::uint32_t num_ = 1;
    std::uint32_t den_ = 1;
};

}  // namespace lumo::trexch
