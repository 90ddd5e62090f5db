#pragma once
// The Vcom register emulator as the end-to-end tests meet it. Header-only:
// the programs that include it link the emulator themselves.

#include <cstdint>
#include <memory>

#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"

namespace tvtest {

// Puts the fiscal model on the emulator's fr2 and fr3 pipes: the register
// reports `verProto`, was built on 01.03.2024 (the service reads the build
// date as day.month.year), is on shift 41 with document 300 last, and its
// user's password is `password`.
inline std::shared_ptr<vcomemu::FiscalModel> installFiscalRegister(vcomemu::VcomEmulator& emu,
                                                                   std::uint32_t verProto,
                                                                   const char* password)
{
    vcomemu::VersionInfo version;
    version.verProto = verProto;
    version.fwBuildDateTime = "01.03.2024";
    emu.setVersion(version);
    std::shared_ptr<vcomemu::FiscalModel> fiscal = vcomemu::installFiscalPipes(emu);
    auto state = fiscal->state();
    state.password = password;
    state.shiftNumber = 41;
    state.documentNumber = 300;
    fiscal->setState(state);
    return fiscal;
}

} // namespace tvtest
