#pragma once
// The register's service pipes: start-up (TYPE 0), version (TYPE 1), the
// configuration, date-time, goods and sales stores (TYPE 10) and firmware
// (TYPE 11).

#include <memory>
#include <mutex>

#include "tests/emulators/vcom/VcomEmulator.h"

namespace vcomemu {

// What the register keeps between requests; shared by the pipes and the
// emulator's public accessors.
struct RegisterModel {
    mutable std::mutex mutex;
    RegisterState state;
    VersionInfo version;
    Counters counters;
};

class BroadcastPipe : public PipeHandler {
public:
    std::optional<std::uint8_t> onStartup(RegisterLink& link, const Frame& startup) override;
};

class CommonPipe : public PipeHandler {
public:
    explicit CommonPipe(std::shared_ptr<RegisterModel> model) : model_(std::move(model)) {}
    ReadAnswer onRead(RegisterLink& link, std::uint16_t cmd) override;

private:
    std::shared_ptr<RegisterModel> model_;
};

class CfgPipe : public PipeHandler {
public:
    explicit CfgPipe(std::shared_ptr<RegisterModel> model) : model_(std::move(model)) {}
    std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) override;
    ReadAnswer onRead(RegisterLink& link, std::uint16_t cmd) override;

private:
    std::shared_ptr<RegisterModel> model_;
};

class FirmwarePipe : public PipeHandler {
public:
    explicit FirmwarePipe(std::shared_ptr<RegisterModel> model) : model_(std::move(model)) {}
    std::optional<std::uint8_t> onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) override;

private:
    std::shared_ptr<RegisterModel> model_;
};

}  // namespace vcomemu
