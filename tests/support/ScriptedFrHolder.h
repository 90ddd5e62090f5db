// The FR-family holder and family the handler tests put in front of their
// recording registers: a "211K" on any serial port whose device-information
// refresh, port check and device check answer from the test's script.
// Derived holders install the command sets and the service layer the test
// records through.
#pragma once

#include <memory>
#include <string>

#include "devices/fr/Holder.h"
#include "service/HolderRegistry.h"

namespace tvtest {

// `Register` has "calls", "refreshCount" and "portValid".
template <class Register>
class ScriptedFrHolder : public lumo::trexch::Holder {
public:
    ScriptedFrHolder(const std::string& port, std::shared_ptr<Register> reg)
        : Holder(port, 115200, false, std::string(), std::string()), reg_(std::move(reg))
    {
        model_ = "211K";
    }

    bool RefreshDeviceInfo() override
    {
        ++reg_->refreshCount;
        reg_->calls.push_back("RefreshDeviceInfo");
        return true;
    }
    bool PortIsValid() override { return reg_->portValid; }
    int CheckDevice() override { return 0; }

protected:
    std::shared_ptr<Register> reg_;
};

// Makes a `FakeHolder(port, reg)` for every serial OpenSession.
template <class FakeHolder, class Register>
class ScriptedFrFamily final : public tilvard::HolderFamily {
public:
    explicit ScriptedFrFamily(std::shared_ptr<Register> reg) : reg_(std::move(reg)) {}
    std::shared_ptr<lumo::trexch::Holder> makeSerial(const std::string& port, int, bool,
                                                     const std::string&,
                                                     const std::string&) const override
    {
        return std::make_shared<FakeHolder>(port, reg_);
    }

private:
    std::shared_ptr<Register> reg_;
};

} // namespace tvtest
