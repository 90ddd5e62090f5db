#pragma once
// The stores of the standalone emulator program (TYPE 10): the date-time
// store answers from a running register clock, which a written date-time
// store sets; the configuration and goods stores keep what was written last.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/emulators/vcom/VcomEmulator.h"

namespace vcomemu {

// The register's clock: local time that runs with the host's and can be set.
class RegisterClock {
public:
    // Starts at `start` (local time), or at the host's time.
    explicit RegisterClock(std::optional<std::time_t> start = std::nullopt);
    std::time_t now() const;
    void set(std::time_t t);

private:
    mutable std::mutex mutex_;
    std::int64_t offset_ = 0;  // seconds ahead of the host's clock
};

// "YYYY-MM-DDTHH:MM:SS" as local time; nullopt when it is not one.
std::optional<std::time_t> parseLocalTime(const std::string& text);

// A store image of one date-time block (section code 3) for `t`, local time.
Bytes dateTimeStore(std::time_t t);
// The time a written date-time store carries; nullopt when it holds none.
std::optional<std::time_t> timeOfStore(const Bytes& image);

class ProgramStores : public PipeHandler {
public:
    explicit ProgramStores(std::shared_ptr<RegisterClock> clock) : clock_(std::move(clock)) {}
    std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) override;
    ReadAnswer onRead(RegisterLink& link, std::uint16_t cmd) override;

private:
    std::shared_ptr<RegisterClock> clock_;
    std::mutex mutex_;
    std::map<std::uint16_t, Bytes> stores_;
};

}  // namespace vcomemu
