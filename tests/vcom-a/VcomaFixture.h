#pragma once
// A VelmHolder connected over loopback TCP to the Vcom register emulator,
// with the fiscal pipes installed and the link's waits shortened.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/vcom/VelmHolder.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/support/ThreadCount.h"

namespace vcoma {

// The link's waits at 1/20: the start-up wait becomes 0.5 s, the answer
// waits 1 s.
inline constexpr lumo::trexch::VcomTimeScale kFast{1, 20};

// A version answer of an fr2 register built on 01.03.2024.
vcomemu::VersionInfo fr2Version();
// The same for fr3 (protocol 10).
vcomemu::VersionInfo fr3Version();

using tvtest::threadCount;
// Waits until the process has at most `n` threads; returns the last count.
std::size_t waitThreadsAtMost(std::size_t n);

class VcomaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the holder and runs the link start-up, as the registry does.
    void openHolder();
    lumo::trexch::VelmServiceLayer& layer();

    vcomemu::VcomEmulator emu_;
    std::shared_ptr<vcomemu::FiscalModel> fiscal_;
    std::shared_ptr<lumo::trexch::VelmHolder> holder_;
};

}  // namespace vcoma
